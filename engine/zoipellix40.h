/*
 * zoipellix40.h - the C interface of the masking engine (libzoipellix40.so.1).
 *
 * Every entry runs synchronously on the caller's thread; the engine keeps a little
 * process-wide state between calls (quick-mode switch, progress object, last-error ring),
 * so it is not re-entrant and must be called from one thread at a time.
 * All pixel planes and request records belong to the caller: the engine reads and writes
 * them only during a call and never frees or keeps them.
 */
#ifndef ZOIPELLIX40_H
#define ZOIPELLIX40_H

#include <stdint.h>

#if defined(ZO_BUILDING_ENGINE)
#define ZO_API __attribute__((visibility("default")))
#else
#define ZO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Quick mode: stores the low 8 bits of `on`; a non-zero byte makes every later compute
 * answer from a decimated whole-image compute until quick mode is switched off again. */
ZO_API void zoSetQuickMode(int32_t on);

/* ---- Last-error ring -------------------------------------------------------------------
 * The compute paths leave a trail of short texts in a 40960-byte ring. */

/* Appends `text` (zero-terminated) to the ring; a null text is ignored. */
ZO_API void copyErrMsg(const char* text);
/* Empties the ring. */
ZO_API void clearErrMsg(void);
/* The ring's text, zero-terminated; valid until the next engine call. */
ZO_API const char* getErrMsg(void);

#ifdef __cplusplus
}
#endif

#endif /* ZOIPELLIX40_H */
