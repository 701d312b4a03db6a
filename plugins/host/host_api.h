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

/* ---- Automation ------------------------------------------------------------------------ */

/* Four-character codes and type identifiers of the host's automation: event, class, key,
 * enumeration and value identifiers are 32-bit codes; texts turn into codes through the action
 * control suite's stringIDToTypeID. */
typedef uint32_t HostTypeID;

/* An action descriptor: a map of typed values by key, kept in insertion order. */
typedef struct HostDescriptorData* HostDescriptor;
/* An action reference: which object of the document an event or a get is about. */
typedef struct HostReferenceData* HostReference;
/* A host text. */
typedef struct HostTextData* HostText;

/* The action descriptor suite (version 3; version 2 offers the same table). Every procedure
 * answers 0 or an error code. Erasing an absent key succeeds. */
#define kHostActionDescriptorSuite "df135115-c769-11d0-8079-00c04fd7ec47"
#define kHostActionDescriptorSuiteVersion 3
#define kHostActionDescriptorSuitePrevVersion 2

typedef struct HostActionDescriptorSuite {
  int32_t (*make)(HostDescriptor* descriptor);
  int32_t (*free)(HostDescriptor descriptor);
  /* A new descriptor from a handle made by asHandle; the handle stays the caller's. */
  int32_t (*handleToDescriptor)(HostHandle handle, HostDescriptor* descriptor);
  /* A new handle holding the descriptor; the caller disposes of it. */
  int32_t (*asHandle)(HostDescriptor descriptor, HostHandle* handle);
  int32_t (*hasKey)(HostDescriptor descriptor, HostTypeID key, uint8_t* has);
  int32_t (*erase)(HostDescriptor descriptor, HostTypeID key);
  int32_t (*getBoolean)(HostDescriptor descriptor, HostTypeID key, uint8_t* value);
  int32_t (*putBoolean)(HostDescriptor descriptor, HostTypeID key, uint8_t value);
  int32_t (*getInteger)(HostDescriptor descriptor, HostTypeID key, int32_t* value);
  int32_t (*putInteger)(HostDescriptor descriptor, HostTypeID key, int32_t value);
  /* Copies the text, cut to `size` bytes with its terminating null. */
  int32_t (*getString)(HostDescriptor descriptor, HostTypeID key, char* text, uint32_t size);
  int32_t (*putString)(HostDescriptor descriptor, HostTypeID key, const char* text);
  int32_t (*putClass)(HostDescriptor descriptor, HostTypeID key, HostTypeID classID);
  int32_t (*putEnumerated)(HostDescriptor descriptor, HostTypeID key, HostTypeID type,
                           HostTypeID value);
  int32_t (*putReference)(HostDescriptor descriptor, HostTypeID key, HostReference reference);
} HostActionDescriptorSuite;

/* The action list suite: a host that has it records and plays events. */
#define kHostActionListSuite "zo.host.action-list"
#define kHostActionListSuiteVersion 1

/* Called by the host after it recorded an event the notifier was added for. */
typedef void (*HostNotifyProc)(HostTypeID event, HostDescriptor descriptor, int32_t mode,
                               void* data);
/* Called by the host inside a suspended history state; 0 or an error code. */
typedef int32_t (*HostSuspendedProc)(void* context);

enum {
  kHostDialogDisplay = 1, /* the host shows the played plug-in's dialog */
  kHostDialogSilent = 2
};

/* The action control suite (version 2). */
#define kHostActionControlSuite "bc1e4d70-f953-11d0-8d9f-00c04fd5f7ee"
#define kHostActionControlSuiteVersion 2

typedef struct HostActionControlSuite {
  int32_t (*stringIDToTypeID)(const char* text, HostTypeID* id);
  int32_t (*addNotify)(void* pluginRef, HostTypeID event, HostNotifyProc proc, void* data);
  /* Plays `event` with `descriptor`; *result gets a descriptor the caller frees (may be null). */
  int32_t (*play)(HostDescriptor* result, HostTypeID event, HostDescriptor descriptor,
                  int32_t dialogOptions);
  /* The descriptor of the referenced object; the caller frees it. */
  int32_t (*get)(HostDescriptor* result, HostReference reference);
  /* Runs `proc` so that everything it changes becomes one history state named `name`. */
  int32_t (*suspendHistory)(HostReference document, HostSuspendedProc proc, void* context,
                            HostText name);
} HostActionControlSuite;

/* The action reference suite (version 3). */
#define kHostActionReferenceSuite "df135117-c769-11d0-8079-00c04fd7ec47"
#define kHostActionReferenceSuiteVersion 3

typedef struct HostActionReferenceSuite {
  int32_t (*make)(HostReference* reference);
  int32_t (*free)(HostReference reference);
  int32_t (*putClass)(HostReference reference, HostTypeID classID);
  int32_t (*putEnumerated)(HostReference reference, HostTypeID classID, HostTypeID type,
                           HostTypeID value);
  int32_t (*putName)(HostReference reference, HostTypeID classID, const char* name);
  int32_t (*putIdentifier)(HostReference reference, HostTypeID classID, uint32_t identifier);
} HostActionReferenceSuite;

/* The handle suite (version 2). */
#define kHostHandleSuite "Photoshop Handle Suite for Plug-ins"
#define kHostHandleSuiteVersion 2

typedef struct HostHandleSuite {
  void (*dispose)(HostHandle handle);
} HostHandleSuite;

/* The text suite (version 1). */
#define kHostTextSuite "AS ZString Suite"
#define kHostTextSuiteVersion 1

typedef struct HostTextSuite {
  /* A host text of the first `length` bytes of `text`. */
  int32_t (*makeFromCString)(const char* text, uint32_t length, HostText* result);
  int32_t (*release)(HostText text);
} HostTextSuite;

/* Codes of the automation events, classes, keys and values the plug-ins use. */
#define HOST_CODE(a, b, c, d)                                                  \
  ((HostTypeID)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | \
                (uint32_t)(d)))
enum {
  kHostEventDuplicate = HOST_CODE('D', 'p', 'l', 'c'),
  kHostEventMake = HOST_CODE('M', 'k', ' ', ' '),
  kHostEventSelect = HOST_CODE('s', 'l', 'c', 't'),
  kHostEventDelete = HOST_CODE('D', 'l', 't', ' '),
  kHostClassDocument = HOST_CODE('D', 'c', 'm', 'n'),
  kHostClassLayer = HOST_CODE('L', 'y', 'r', ' '),
  kHostClassChannel = HOST_CODE('C', 'h', 'n', 'l'),
  kHostClassHistoryState = HOST_CODE('H', 's', 't', 'S'),
  kHostTypeOrdinal = HOST_CODE('O', 'r', 'd', 'n'),
  kHostTypeChannel = HOST_CODE('C', 'h', 'n', 'l'),
  kHostTypeUserMask = HOST_CODE('U', 's', 'r', 'M'),
  kHostValueTarget = HOST_CODE('T', 'r', 'g', 't'),
  kHostValueLast = HOST_CODE('L', 's', 't', ' '),
  kHostValueMask = HOST_CODE('M', 's', 'k', ' '),
  kHostValueRGB = HOST_CODE('R', 'G', 'B', ' '),
  kHostValueRevealAll = HOST_CODE('R', 'v', 'l', 'A'),
  kHostKeyTarget = HOST_CODE('n', 'u', 'l', 'l'),
  kHostKeyVersion = HOST_CODE('V', 'r', 's', 'n'),
  kHostKeyNew = HOST_CODE('N', 'w', ' ', ' '),
  kHostKeyAt = HOST_CODE('A', 't', ' ', ' '),
  kHostKeyUsing = HOST_CODE('U', 's', 'n', 'g'),
  kHostKeyMakeVisible = HOST_CODE('M', 'k', 'V', 's'),
  kHostKeyName = HOST_CODE('N', 'm', ' ', ' '),
  kHostKeyLayerID = HOST_CODE('L', 'y', 'r', 'I')
};

/* What the host passes to an automation plug-in's entry. */
typedef struct HostAutomationMessage {
  HostBasicSuite* sSPBasic;
  void* pluginRef;
} HostAutomationMessage;

#define kHostCallerInterface "SP Interface"
#define kHostSelectorStartup "Startup"
#define kHostSelectorAbout "About"

/* The entry of an automation plug-in: `caller` and `selector` say why it is called; answers 0
 * or an error code. */
typedef int32_t (*AutoPluginMainProc)(const char* caller, const char* selector, void* message);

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
