// save_hooks.h - the points where a test reaches into a save: a fault made at a block written
// into a file in place (file_io's writes) and the steps a save passes (file_replace). Both are
// unset in the application.
#ifndef SAVE_HOOKS_H
#define SAVE_HOOKS_H

#include <cstdint>

// For tests: when set, called before each block written into an existing file in place (and
// before each block put back), with the block's offset and whether it puts old contents back;
// an answer other than 0 makes that write fail with that errno value. Unset in the application.
extern int (*gZoInPlaceWriteFault)(std::int64_t offset, bool puttingBack);

// The points of a save that gZoSaveStep is called at, in the order a save passes them.
enum class ZoSaveStep {
  kStarted,           // nothing done yet: the name is not yet looked at
  kOpened,            // the file opened and checked; nothing written
  kTemporaryWritten,  // the new contents in a temporary file that has no name yet
  kTemporaryNamed,    // that file under its hidden name, before it takes the file's name
  kReplaced,          // the new file under the file's name (the old one, where the two names
                      // were exchanged, still under the hidden name)
  kCopyKept,          // in place: the old contents' copy kept and named; the file not yet written
  kWritten,           // in place: the new contents written and synced; the copy not yet removed
};

// For tests: when set, called at each of those points (a test stops the process there). Unset
// in the application.
extern void (*gZoSaveStep)(ZoSaveStep step);

#endif
