/* The host interface of the photo-editor plug-ins.
 *
 * A photo editor (the host) loads a plug-in module, reads its description through
 * PluginDescribe and calls its entry once per step of a run. This header holds everything the
 * host and a plug-in share: the entry points, the selectors, the filter and about records with
 * their rectangles and plane requests, the memory handles, the descriptor parameters with their
 * read procedures, the basic suite through which further suites are acquired, the result codes
 * and the image modes. It is plain C with fixed-width fields so that both sides agree on the
 * layout whatever compiles them.
 *
 * Memory the host passes (records, planes, handles, suites) belongs to the host; a plug-in never
 * frees it, and keeps nothing of it beyond the call except the handles the host keeps for it. */
#ifndef ZO_HOST_API_H
#define ZO_HOST_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ---------------------------------------------------------------------- */

enum {
  kHostNoError = 0,
  kHostUserCancelled = -128,      /* every failure of a filter run, user cancel included */
  kHostOutOfMemory = -108,        /* a handle cannot be allocated or locked */
  kHostMissingHandle = -30100,    /* a handle is missing when the filter locks them */
  kHostUnsupportedMode = -30101   /* the document's image mode is not supported */
};

/* Basic-suite answers ('S!Fd' and 'Parm' as four-character codes). */
#define kHostSuiteNotFound ((int32_t)0x53214664)
#define kHostBadParameter ((int32_t)0x5061726D)

/* ---- Image modes ----------------------------------------------------------------------- */

enum {
  kHostModeBitmap = 0,  /* one byte a sample */
  kHostModeGrey = 1,    /* one colour plane, one byte a sample */
  kHostModeRGB = 3,     /* three colour planes, one byte a sample */
  kHostModeLab = 9,     /* three planes, not RGB */
  kHostModeRGB48 = 11,  /* three colour planes, 16-bit samples 0..32768 */
  kHostModeRGB96 = 20   /* three colour planes, 32-bit float samples */
};

/* ---- Selectors ------------------------------------------------------------------------- */

enum {
  kFilterSelectorAbout = 0,
  kFilterSelectorParameters = 1,
  kFilterSelectorPrepare = 2,
  kFilterSelectorStart = 3,
  kFilterSelectorContinue = 4,
  kFilterSelectorFinish = 5
};

/* ---- Rectangles ------------------------------------------------------------------------ */

/* width = right - left, height = bottom - top; an all-zero rectangle is empty. */
typedef struct HostRect16 {
  int16_t top, left, bottom, right;
} HostRect16;

typedef struct HostRect32 {
  int32_t top, left, bottom, right;
} HostRect32;

/* ---- Handles --------------------------------------------------------------------------- */

/* A block of memory that the host allocates, keeps and moves. Its address is known only while
 * it is locked. Locking is not counted: a second lock is harmless and one unlock unlocks. */
typedef struct HostHandleBlock* HostHandle;

typedef struct HostHandleProcs {
  /* A new handle of `size` bytes, zero-filled; null when it cannot be allocated. */
  HostHandle (*newHandle)(int32_t size);
  /* Frees the handle; a null handle is ignored. */
  void (*disposeHandle)(HostHandle handle);
  /* The handle's size in bytes; 0 for a null handle. */
  int32_t (*getHandleSize)(HostHandle handle);
  /* Locks the handle and answers the address of its bytes; null when it cannot be locked. */
  char* (*lockHandle)(HostHandle handle, uint8_t moveHigh);
  /* Unlocks the handle; the address answered by the lock is no longer valid. */
  void (*unlockHandle)(HostHandle handle);
} HostHandleProcs;

/* ---- Descriptors ----------------------------------------------------------------------- */

/* A descriptor is a host handle of keyed values that the host records with a plug-in's call
 * and passes back when it plays the call again. The plug-in reads it through these procedures. */
typedef struct HostReadTokenData* HostReadToken;

typedef struct HostReadDescriptorProcs {
  /* Opens `descriptor` for reading the keys listed in `keys` (0-terminated). The handle stays
   * the caller's. Null when it cannot be opened. */
  HostReadToken (*openReadDescriptor)(HostHandle descriptor, const uint32_t* keys);
  /* Frees the token; answers 0 or the first error met while reading. */
  int16_t (*closeReadDescriptor)(HostReadToken token);
  /* Moves to the next key: 1 with its key, type and flags, 0 after the last one. */
  uint8_t (*getKey)(HostReadToken token, uint32_t* key, uint32_t* type, int32_t* flags);
  /* Reads the current key's value as a boolean; 0 or an error code. */
  int16_t (*getBoolean)(HostReadToken token, uint8_t* value);
} HostReadDescriptorProcs;

enum {
  kHostPlayDontDisplay = 0,
  kHostPlayDisplay = 1,  /* show the plug-in's dialog */
  kHostPlaySilent = 2
};

typedef struct HostDescriptorParameters {
  int16_t playInfo;    /* kHostPlay* */
  int16_t recordInfo;
  HostHandle descriptor; /* may be null; the host records whatever handle is here after finish */
  HostReadDescriptorProcs* readDescriptorProcs;
  void* writeDescriptorProcs;
} HostDescriptorParameters;

/* ---- Suites ---------------------------------------------------------------------------- */

/* The basic suite: the plug-in acquires the host's further suites by name and version. */
typedef struct HostBasicSuite {
  /* 0 with *suite set, or kHostSuiteNotFound. */
  int32_t (*acquireSuite)(const char* name, int32_t version, const void** suite);
  int32_t (*releaseSuite)(const char* name, int32_t version);
  /* 1 when the two texts are equal. */
  uint8_t (*isEqual)(const char* a, const char* b);
} HostBasicSuite;

/* The file-list suite; the plug-ins use it to open a web address in the user's browser. */
#define kHostFileListSuite "zo.host.file-list"
#define kHostFileListSuiteVersion 4

typedef struct HostFileListSuite {
  /* Opens `url` in the user's web browser; 0 or an error code. */
  int32_t (*browseUrl)(const char* url);
} HostFileListSuite;

/* ---- Records --------------------------------------------------------------------------- */

/* Offered by a host that handles documents larger than 16-bit coordinates reach. When the
 * filter record's bigDocumentData is set, a plug-in sets PluginUsing32BitCoordinates to 1 and
 * from then on reads and writes only the 32-bit rectangles. */
typedef struct HostBigDocument {
  uint8_t PluginUsing32BitCoordinates;
  HostRect32 filterRect32;
  HostRect32 inRect32;
  HostRect32 outRect32;
  HostRect32 maskRect32;
} HostBigDocument;

typedef struct FilterRecord {
  HostBasicSuite* sSPBasic;
  HostHandleProcs* handleProcs;
  HostHandle parameters;      /* the plug-in's settings, kept by the host between runs */
  int16_t imageMode;          /* kHostMode* */

  /* The area the filter works on (the selection's bounds within the layer). */
  HostRect16 filterRect;

  /* Plane requests: the plug-in sets the rectangles and plane ranges, then calls advanceState
   * (or returns from the selector). The host then delivers the input planes, interleaved, at
   * inData with inRowBytes per row, and an output buffer at outData, prefilled with the current
   * samples, which it writes into the document at the next advanceState or when the selector
   * returns. An empty rectangle requests nothing. */
  HostRect16 inRect;
  HostRect16 outRect;
  HostRect16 maskRect;
  int16_t inLoPlane, inHiPlane;
  int16_t outLoPlane, outHiPlane;
  void* inData;
  int32_t inRowBytes;
  void* outData;
  int32_t outRowBytes;
  /* Delivers the requested planes now; 0 or an error code (the request was not served). */
  int16_t (*advanceState)(void);

  int32_t maxSpace;           /* memory the host lets the filter use, in bytes */
  int32_t bufferSpace;        /* memory the filter asks the host to set aside, in bytes */

  /* The layer: colour planes, then its transparency plane, then its layer mask. */
  int16_t inLayerPlanes;       /* colour planes of the input layer */
  int16_t inTransparencyMask;  /* 1 when the input layer has transparency (0: background layer) */
  int16_t inLayerMasks;        /* layer masks of the input layer */
  int16_t outLayerPlanes;
  int16_t outTransparencyMask; /* 0 when the layer's transparency is locked */

  uint8_t supportsPadding;
  int16_t inputPadding;       /* kHostPaddingRefuse: samples outside the image are an error */
  int16_t outputPadding;
  uint8_t samplingSupport;
  int32_t inputRate;          /* 16.16 fixed point; 0x10000 = every sample */

  HostDescriptorParameters* descriptorParameters;
  HostBigDocument* bigDocumentData;
} FilterRecord;

#define kHostPaddingRefuse ((int16_t)-3)

typedef struct AboutRecord {
  HostBasicSuite* sSPBasic;
  void* plugInRef;
} AboutRecord;

/* ---- Entry points ---------------------------------------------------------------------- */

/* What the host reads before it calls a plug-in. */
typedef struct PluginDescription {
  const char* name;       /* shown in the host's menu */
  const char* kind;       /* "Filter" */
  const char* category;
  const char* eventId;    /* the text identifier (a UUID) of the event the host records */
  const char* entryName;  /* the name of the entry the host calls */
} PluginDescription;

/* The entry of a filter plug-in: `record` is an AboutRecord for kFilterSelectorAbout and a
 * FilterRecord otherwise; `data` points at a word that the host keeps for the plug-in for as long
 * as it runs; `*result` is 0 when called and holds the call's result code on return. */
typedef void (*PluginMainProc)(int16_t selector, void* record, intptr_t* data, int16_t* result);
typedef const PluginDescription* (*PluginDescribeProc)(void);

#ifdef __cplusplus
}
#endif

#endif /* ZO_HOST_API_H */
