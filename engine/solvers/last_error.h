// The engine's last-error ring and its own exception code type.
//
// The ring is a 40960-byte trail of short texts that the compute paths append as they go
// (breadcrumbs around each strategy, the tree's per-leaf texts, the out-of-memory text) and that
// a caller can fetch. Texts run together with no separator; once the ring is full the oldest bytes
// are overwritten one by one. The exported functions copyErrMsg, clearErrMsg and getErrMsg are
// declared in zoipellix40.h. The ring is meant for the caller's one thread and does not lock;
// parallel regions do not append to it.
#pragma once

#include <cstdint>

#include "zoipellix40.h"

// Size of the ring in bytes.
constexpr int32_t kZoLastErrSize = 40960;

// The ring's storage, g_zoLastErrMsg_p (kZoLastErrSize bytes, exported data), is declared in
// zoipellix40.h: a zero-terminated text only after getErrMsg.
static_assert(sizeof g_zoLastErrMsg_p == kZoLastErrSize, "the ring's storage is the ring's size");
// The next position to write, 0 to 40959.
extern int32_t g_zoLastErrEnd;
// Set once the write position has wrapped around.
extern uint8_t g_zoLastErrIsWrap;

// The engine's code type for exceptions of its own. Values are thrown by value (not as integers,
// so entries that pass integers through treat them as exceptions of unknown type).
class ZoBase {
 public:
  enum ZORC : int32_t {
    kWorkImageAlloc =
        1,  // a working image object of the foreground extraction could not be created
    kDifferenceFilter = 6,  // a difference filter failed (a region narrower or lower than 3 pixels)
    kWorkVectorAlloc = 9,   // a difference, weight or scratch vector could not be created
    kTransposeTooLarge = 11,  // a matrix too large for the transpose (more than 25 bits of rows)
  };
  ZoBase() = default;
  ~ZoBase() = default;
};
