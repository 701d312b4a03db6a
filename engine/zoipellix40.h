/*
 * zoipellix40.h - the C interface of the masking engine (libzoipellix40.so.1).
 *
 * Every entry runs synchronously on the caller's thread; the engine keeps a little
 * process-wide state between calls (quick-mode switch, progress object, last-error ring,
 * decimation setting), so it is not re-entrant and must be called from one thread at a time.
 * All pixel planes and request records belong to the caller: the engine reads and writes
 * them only during a call and never frees or keeps them after the call returns.
 *
 * Planes are given as the address of their first pixel, their bytes per line (stride) and
 * their size in pixels. 32-bit colour planes hold blue, green, red, alpha in bytes 0 to 3;
 * picked colours are three bytes red, green, blue. A plane must cover width x height pixels
 * at its stride; the entries check what they can (null planes, negative sizes, strides
 * shorter than a row) and answer ZO_ERR_BAD_ARGUMENT, or do nothing where they have no
 * result, without touching any plane.
 *
 * Entries documented as "may throw" let C++ exceptions of the engine pass to the caller
 * after releasing their work memory: the integer 102 when a work image cannot be allocated,
 * std::bad_alloc, or an exception of the image library.
 */
#ifndef ZOIPELLIX40_H
#define ZOIPELLIX40_H

#include <stddef.h>
#include <stdint.h>

#if defined(ZO_BUILDING_ENGINE)
#define ZO_API __attribute__((visibility("default")))
#else
#define ZO_API
#endif

#ifdef __cplusplus
#define ZO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ----------------------------------------------------------------------
 * Entries report by integer result codes. Integers thrown inside the engine (102, 121 to
 * 125, 108) are returned unchanged by the entries that catch. */
enum {
  ZO_OK = 1,                    /* success */
  ZO_OK_LOADED = 0,             /* success of the background loader */
  ZO_ERR_TOO_LARGE = -1,        /* matting system too large; in the recovery entries memory
                                   exhausted; in the flood fill no work buffer */
  ZO_ERR_BAD_ARGUMENT = -2,     /* null plane, negative size, stride shorter than a row or a
                                   parameter outside its range; nothing was touched */
  ZO_ERR_SEED_OUTSIDE = -3,     /* flood-fill seed outside the plane */
  ZO_ERR_NO_MARKS = -5,         /* the region lacks keep or cut marks */
  ZO_ERR_OUT_OF_MEMORY = -6,    /* memory exhausted, image-library error or unknown exception
                                   during a compute; the last-error ring holds the text */
  ZO_ERR_UNKNOWN = -1000,       /* any other exception in the recovery entries */
  ZO_ERR_IMAGE_ALLOC = 102,     /* a work image could not be allocated */
  ZO_ERR_GAUSS_KERNEL = 108,    /* a filter kernel could not be allocated */
  ZO_ERR_SOLVER_ANALYSIS = 121, /* the direct sparse solver failed in its analysis */
  ZO_ERR_SOLVER_FACTOR = 122,   /* ... in its factorisation */
  ZO_ERR_SOLVER_SOLVE = 123,    /* ... in its solve */
  ZO_ERR_SOLVER_MEMORY = 125    /* the direct sparse solver ran out of memory */
};

/* ---- The keep/cut/compute map ----------------------------------------------------------
 * One byte a pixel. Bit 0 set marks a value fixed by the user (keep 255, cut 1, or any
 * other odd value); the band to compute is painted as 126; computed alpha is stored even.
 * A compute decodes a value m into fixed = (m odd ? 255 : 0) and
 * value = (m with bit 0 cleared) with bit 0 set to bit 1 of m. */
enum { ZO_MAP_CUT = 1, ZO_MAP_KEEP = 255, ZO_MAP_COMPUTE = 126, ZO_MAP_FIXED_BIT = 1 };

/* Value codes of the brush and the flood fill: which map value they paint. */
enum {
  ZO_PAINT_CUT = 0,        /* paints 1 */
  ZO_PAINT_KEEP = 1,       /* paints 255 */
  ZO_PAINT_COMPUTE = 2,    /* paints 126 */
  ZO_PAINT_FIXED_VALUE = 3 /* brush only: paints the given value with bit 0 set */
                           /* any other code paints 0 */
};

/* Display modes of zoShowImageAlpha. */
enum {
  ZO_VIEW_IMAGE = 0,       /* nothing drawn */
  ZO_VIEW_TRIMAP = 1,      /* tinted overlay of the map */
  ZO_VIEW_FLAT_TRIMAP = 2, /* flat colours of the map */
  ZO_VIEW_KEEP = 3,        /* the image composed by alpha over a background */
  ZO_VIEW_CUT = 4,         /* the image composed by 255 - alpha over a background */
  ZO_VIEW_MASK = 5,        /* alpha as grey */
  ZO_VIEW_KEEP_ALT = 6     /* same as ZO_VIEW_KEEP */
};

/* ---- Request record --------------------------------------------------------------------
 * Progress callback carried by a request: receives the work done out of total and the
 * request's progData; its result is ignored (there is no cancel). */
typedef int (*ZoProgressProc)(int32_t done, int32_t total, void* data);

/* The request of the compute, recovery, hair and colour-range entries. Its layout is fixed
 * (160 bytes, x86-64); reserved bytes are never read or written by the engine. */
typedef struct ZOPSStructMsk2 {
  uint8_t* image; /* 32-bit source image: row 0, or the region's origin (hair, range) */
  int32_t imageStride;
  uint8_t reserved12[4];
  uint8_t* map; /* the 8-bit keep/cut/compute map; the compute writes alpha into it */
  int32_t mapStride;
  uint8_t reserved28[4];
  uint8_t* output; /* 32-bit output image for recovered foreground colours */
  int32_t outputStride;
  uint8_t reserved44[4];
  uint8_t* aux; /* 8-bit copy of the map as it stood before the call */
  int32_t auxStride;
  int32_t width; /* image size in pixels */
  int32_t height;
  int32_t roiX; /* region; the compute may enlarge it and writes it back */
  int32_t roiY;
  int32_t roiWidth;
  int32_t roiHeight;
  int32_t flags;        /* 4: local compute, merged into the previous alpha; else 0 (any other
                           non-zero value is the same local compute as 4) */
  uint8_t recoverAfter; /* non-zero: recover foreground colours after the compute */
  uint8_t reserved89[7];
  ZoProgressProc progProc; /* progress is reported only when progProc and progData are set */
  void* progData;
  const uint8_t* colorA; /* hair selection: picked foreground colour (red, green, blue) */
  const uint8_t* colorB; /* hair selection: picked background colour (red, green, blue) */
  uint8_t reserved128[24];
  int32_t mergeRule; /* local compute: 0 keeps the minimum of new and old alpha, 1 the max */
  uint8_t reserved156[4];
} ZOPSStructMsk2;

ZO_STATIC_ASSERT(sizeof(void*) == 8, "the request record is laid out for 64-bit pointers");
ZO_STATIC_ASSERT(sizeof(ZOPSStructMsk2) == 160, "ZOPSStructMsk2 is 160 bytes");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, image) == 0, "image at 0");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, imageStride) == 8, "imageStride at 8");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, map) == 16, "map at 16");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, mapStride) == 24, "mapStride at 24");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, output) == 32, "output at 32");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, outputStride) == 40, "outputStride at 40");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, aux) == 48, "aux at 48");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, auxStride) == 56, "auxStride at 56");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, width) == 60, "width at 60");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, height) == 64, "height at 64");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, roiX) == 68, "roiX at 68");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, roiY) == 72, "roiY at 72");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, roiWidth) == 76, "roiWidth at 76");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, roiHeight) == 80, "roiHeight at 80");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, flags) == 84, "flags at 84");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, recoverAfter) == 88, "recoverAfter at 88");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, progProc) == 96, "progProc at 96");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, progData) == 104, "progData at 104");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, colorA) == 112, "colorA at 112");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, colorB) == 120, "colorB at 120");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk2, mergeRule) == 152, "mergeRule at 152");

/* Rectangle of pixels: left column, top row, width, height. */
typedef struct ZoRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} ZoRect;

/* ---- Engine state ---------------------------------------------------------------------- */

/* Quick mode: stores the low 8 bits of `on`; a non-zero byte makes every later compute
 * answer from a decimated whole-image compute until quick mode is switched off again. */
ZO_API void zoSetQuickMode(int32_t on);

/* Quick compute: the whole image's alpha from a decimated compute, written over the whole map
 * (user marks keep their values, every other value becomes even; inside the request's region
 * the marks come from aux). Missing marks (fewer than 3 values to compute, no cut or no keep
 * mark in the image, or an empty region) leave the map as it was and still return ZO_OK.
 * The request is checked as by zoKeepCutToAlpha (ZO_ERR_BAD_ARGUMENT, nothing touched).
 * Returns ZO_OK, an integer code thrown inside the engine (e.g. 102), or ZO_ERR_OUT_OF_MEMORY
 * on memory exhaustion or any other failure (the last-error ring then holds the memory text).
 * Catches every exception. */
ZO_API int32_t zoComputeAlphaInQuickMode(ZOPSStructMsk2* request);

/* ---- Compute ------------------------------------------------------------------------------
 * The compute turns the keep, cut and compute marks of the request's region into soft alpha in
 * the map. It reads image (32-bit), map, aux, their strides, width, height, the region, flags,
 * recoverAfter (then also output) and mergeRule; no other field. A region partly outside the photo
 * is clipped to it; a region narrower or lower than 1500 pixels is enlarged; the region used is
 * written back into roiX, roiY, roiWidth and roiHeight. A non-null output must be a whole 32-bit
 * plane (width x height at outputStride) whether recoverAfter is set or not: the standard-quality
 * tree strategy (whole-photo computes, and local computes of regions above 937023 pixels) copies
 * the image's four bytes, byte 3 included, into output at every keep and cut pixel of the region
 * even without recovery; the recovery itself never changes byte 3. aux must hold the map as it
 * stood before
 * the call over the caller's region; the engine copies the map into aux over the enlarged region
 * (flags 0) or over the whole map (flags non-zero). When recoverAfter is set the foreground colours
 * of the region are then recovered into output. Afterwards every user mark of the region is back
 * (from aux) and every other value is even; with flags non-zero the new alpha is merged with the
 * previous one by mergeRule (0 the smaller, 1 the larger, other values no merge).
 *
 * Results: ZO_OK; ZO_ERR_BAD_ARGUMENT for a null request or plane, a negative size, a stride
 * shorter than a row, a non-null output that is not a whole plane or a region wholly outside the
 * photo (nothing touched); ZO_ERR_NO_MARKS for
 * an empty photo or region (nothing touched) and, without the local flag, when the enlarged region
 * lacks a keep or a cut mark or holds fewer than 3 values to compute; ZO_ERR_TOO_LARGE when the
 * system to solve would be too large; 102 and 121 to 125 as thrown inside; ZO_ERR_OUT_OF_MEMORY on
 * memory exhaustion or any other failure (the last-error ring then holds the text). On every
 * failure after the checks the enlarged region stays in the request and the map holds its marks
 * again and even values elsewhere. A failing recovery does not change the result. Both entries
 * catch every exception. */

/* The compute of the application: takes progProc and progData for its progress; with quick mode
 * on it answers with zoComputeAlphaInQuickMode instead (region neither enlarged nor recovered;
 * an empty photo or region then gives ZO_OK). mode 1 selects the high-quality strategies, every
 * other value the standard ones. */
ZO_API int32_t zoKeepCutToAlpha(ZOPSStructMsk2* request, int32_t mode);

/* The same compute without the quick-mode test and without progress: progProc and progData are
 * not read, and no earlier request's callback is called. */
ZO_API int32_t zoKeepCutToAlpha_imp(ZOPSStructMsk2* request, int32_t mode);

/* ---- View rendering ---------------------------------------------------------------------
 * The caller copies the image's pixels of a region into the 32-bit view first; these
 * entries then draw into it. Maps are only read. */

/* Renders one display mode (ZO_VIEW_*) of the map over a region of the view.
 * view, viewStride: the view at the region's first pixel; width, height: the region;
 * left, top: the region's position in the image (phase of the checkerboard);
 * blur, edgeShift, upper, lower: shaping of the displayed alpha as zoScaleAlpha with the
 * final switch off (only the low bytes of upper and lower count), applied to a copy of the
 * map region (a blur that is not finite is a bad argument); zoom: screen pixels per image
 * pixel (size of the checkerboard squares);
 * map, mapStride: the map at the region's first value; background: 3 bytes red, green, blue,
 * read by modes 3, 4 and 6 when the low byte of checkerboard is 0.
 * Modes outside 1 to 6 and an empty region draw nothing. Returns ZO_OK, or
 * ZO_ERR_BAD_ARGUMENT with nothing drawn. May throw. */
ZO_API int32_t zoShowImageAlpha(uint8_t* view, int32_t viewStride, int32_t width, int32_t height,
                                int32_t left, int32_t top, float blur, float zoom,
                                const uint8_t* map, int32_t mapStride, int32_t upper, int32_t lower,
                                int32_t edgeShift, int32_t mode, const uint8_t* background,
                                int32_t checkerboard);

/* Blends the colour bytes of `colours` into the view: view = trunc(view (1 - ratio) +
 * colour ratio) in single precision; alpha bytes stay. map and mapStride are not read.
 * Bad arguments leave the view untouched. Never throws. */
ZO_API void zoShowKeepBlend(uint8_t* view, int32_t viewStride, int32_t width, int32_t height,
                            const uint8_t* colours, int32_t coloursStride, float ratio,
                            const uint8_t* map, int32_t mapStride);

/* Lowers the saturation of a 32-bit image by its alpha, in place: where the map value m is
 * even the saturation S becomes trunc(S ((1 - amount) + amount (m / 255)^4)); pixels with
 * an odd (user-fixed) map value keep their saturation. A pixel whose saturation byte changes
 * passes through an 8-bit HLS round trip; every other pixel keeps its bytes exactly. Returns
 * ZO_OK, or ZO_ERR_BAD_ARGUMENT with nothing changed. May throw. */
ZO_API int32_t zoDesaturation(uint8_t* image, int32_t stride, int32_t width, int32_t height,
                              const uint8_t* map, int32_t mapStride, float amount);

/* ---- Alpha shaping ----------------------------------------------------------------------- */

/* Shapes an 8-bit alpha plane in place: stretches the values between lower and upper (low
 * bytes) to 0..255, grows (edgeShift > 0) or shrinks (< 0) the opaque area with a square
 * window of side |edgeShift|, box-blurs by `blur` (0 to 1) and, when `final` is non-zero,
 * puts back every value that was odd on entry and clears bit 0 of all others. When upper is
 * not above lower the stretch is a hard threshold: values above lower become 255, the rest 0.
 * A blur that is not finite is a bad argument. The box's side is set by the blur (and by the
 * plane's smaller side), never cut to the plane: a box wider than the plane gives the values at
 * the border more weight.
 * Returns ZO_OK, or ZO_ERR_BAD_ARGUMENT with nothing changed. May throw. */
ZO_API int32_t zoScaleAlpha(uint8_t* alpha, int32_t stride, int32_t width, int32_t height,
                            int32_t upper, int32_t lower, float blur, int32_t edgeShift,
                            int32_t final);

/* ---- Map editing ----------------------------------------------------------------------- */

/* Draws a brush stroke from (x0, y0) to (x1, y1) into an 8-bit plane, 8-connected, thickness
 * 2 radius + 1, clipped to the plane. End points may lie anywhere in the int range: the pixels
 * drawn are those of the exact segment (a segment reaching far beyond the plane is first cut,
 * exactly, to the plane grown by radius + 2). The value comes from `code` (ZO_PAINT_*): 1,
 * 255, 126, `value` with bit 0 set, or 0 for any other code. Returns ZO_OK, or ZO_ERR_BAD_ARGUMENT
 * (also for a radius outside 0 to 16383) with nothing drawn. May throw. */
ZO_API int32_t zoDrawLine8u(uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                            int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t radius,
                            uint8_t code, uint8_t value);

/* Flood fill of the map from a seed: the 8-connected area of the seed's class (cut marks 1,
 * keep marks 255, or any other value) becomes cut marks (code 0), keep marks (code 1) or the
 * band to compute (code 2); other codes change nothing. `filled`, when not null, receives the
 * bounding rectangle of the change (the whole map for code 2), all zeros when nothing
 * changed. A seed that already holds the code's value (1 for code 0, 255 for code 1, 126 for
 * code 2) changes nothing and leaves `filled` all zeros, even where other values of its class
 * (with code 2: any value but 1 and 255) are connected to it; the caller fills from a seed of
 * another value. thresholdHigh, thresholdLow and reserved are not read.
 * Returns ZO_OK, ZO_ERR_SEED_OUTSIDE, ZO_ERR_TOO_LARGE (no work buffer, map unchanged) or
 * ZO_ERR_BAD_ARGUMENT. May throw. */
ZO_API int32_t zoFloodFillAlpha(uint8_t* map, int32_t stride, int32_t width, int32_t height,
                                int32_t seedX, int32_t seedY, int32_t thresholdHigh,
                                int32_t thresholdLow, uint8_t code, int32_t reserved,
                                ZoRect* filled);

/* Bounding box, with a margin of 12 pixels, of the pixels of an 8-bit plane (is16Bit zero)
 * or an unsigned 16-bit plane (is16Bit non-zero, compared with the values times 128; stride
 * in bytes) that differ from both background values. The results go to x, boxWidth, y and
 * boxHeight (all zero when the box is lower than 24 rows), and to countA and countB, the
 * numbers of pixels inside the box equal to valueA and valueB (-1 when the box is empty),
 * when these are not null. `reserved` is not read. A 16-bit plane's stride must be even.
 * Returns ZO_OK, or ZO_ERR_BAD_ARGUMENT with no result written (ZO_ERR_OUT_OF_MEMORY for any
 * other failure). Never throws. */
ZO_API int32_t zoMaskBBox(int32_t is16Bit, const void* plane, int32_t stride, int32_t width,
                          int32_t height, int32_t* x, int32_t* boxWidth, int32_t* y,
                          int32_t* boxHeight, int32_t* countA, int32_t* countB, int32_t reserved,
                          int32_t valueA, int32_t valueB);

/* ---- Detail brushes ----------------------------------------------------------------------
 * Both take a request whose `image` (32-bit) and `map` point at the region's origin, with
 * their strides, `width` and `height` (the extent from that pixel), and the region's size in
 * `roiWidth` and `roiHeight`: when these are above 0 the extent is clipped to them, so the
 * entries never read or write outside the region even when `width` and `height` carry the
 * whole picture's size. Points are relative to the region's origin. The stroke from
 * (x0, y0) to (x1, y1) is 2 radius + 1 pixels thick and 8-connected; work happens in its
 * bounding box grown by the radius and clipped to the extent; a segment reaching far beyond the
 * extent is cut exactly first, so the pixels are those of the exact segment. The record is only
 * read.
 * Both return ZO_OK, or ZO_ERR_BAD_ARGUMENT with nothing changed for a null request, plane
 * or colour, a negative size, a stride shorter than a row of the extent or a radius outside
 * 0 to 16383. May throw (a work image that cannot be allocated) before the map is written. */

/* Hair brush: on the stroke, projects each pixel's colour onto the line from the picked
 * background colour (`colorB`) to the picked foreground colour (`colorA`) to get an alpha
 * (0 at the background colour, 1 at the foreground colour, clamped between), and writes the
 * values that are the least or the greatest of their 3 x 3 neighbourhood as user-fixed values
 * (bit 0 set); the other stroke pixels are left to the next compute. Nothing changes when a
 * point lies outside the extent, when the extent is empty or when the two colours are equal. */
ZO_API int32_t zoHairSelect(const ZOPSStructMsk2* request, int32_t x0, int32_t y0, int32_t x1,
                            int32_t y1, int32_t radius);

/* Colour-range brush: on the stroke, every map value with bit 0 clear whose pixel colour lies
 * within `tolerance` of `anchor` (3 bytes red, green, blue; the sum of the squared differences
 * strictly below tolerance squared) becomes a keep mark (255) when the low byte of `keep` is
 * non-zero, else a cut mark (1). Points outside the extent are accepted; the stroke is
 * clipped to it. */
ZO_API int32_t zoColorRangeSelect(const ZOPSStructMsk2* request, int32_t x0, int32_t y0, int32_t x1,
                                  int32_t y1, int32_t radius, const uint8_t* anchor,
                                  int32_t tolerance, int32_t keep);

/* ---- Foreground recovery ----------------------------------------------------------------
 * Both entries recover, over the whole image, the foreground colours behind partly
 * transparent pixels into `output`. They read the request's image (32-bit), map (the
 * current alpha, with the user's marks), output (32-bit, read and written), their strides,
 * width and height; the region, flags and recoverAfter are not read and the record is not
 * written. Pixels whose map value is above 251 or below 5 get the source colour. Byte 3 of
 * the output is never changed. Results: ZO_OK; ZO_ERR_BAD_ARGUMENT for a null request or
 * plane, a negative size or a stride shorter than a row (nothing touched); ZO_ERR_TOO_LARGE
 * when memory ran out; an integer thrown inside the engine (102, 121 to 125); ZO_ERR_UNKNOWN
 * for any other failure. They never throw. */

/* The ordinary recovery: solves at 0.18 of the image's size in cells and blends the result
 * into the output with weights from gaussianBlurTable (full weight at the centre, none at
 * the edges). Reports no progress. An image narrower or lower than 6 pixels gives
 * ZO_ERR_UNKNOWN. On a failure the output is unchanged. */
ZO_API int32_t zoRecoverForegroundCell(ZOPSStructMsk2* request);

/* The high-quality recovery: solves at full size in cells of 100 to 600 pixels, by the
 * image's size, and reports progress through the request's progProc and progData: each cell
 * takes an equal share, so the reports never go back and never exceed their total. After a
 * failure the cells finished before it stay written. */
ZO_API int32_t zoRecoverDuringComputeOnly(ZOPSStructMsk2* request);

/* ---- Last-error ring -------------------------------------------------------------------
 * The compute paths leave a trail of short texts in a 40960-byte ring. */

/* Appends `text` (zero-terminated) to the ring; a null text is ignored. */
ZO_API void copyErrMsg(const char* text);
/* Empties the ring. */
ZO_API void clearErrMsg(void);
/* The ring's text, zero-terminated; valid until the next engine call. */
ZO_API const char* getErrMsg(void);
/* The ring's storage, 40960 bytes; it holds a zero-terminated text only after getErrMsg. */
ZO_API extern char g_zoLastErrMsg_p[40960];

/* ---- Background composition ------------------------------------------------------------
 * Previews the cut-out over a new background. The output (4 bytes a pixel, blue, green,
 * red, alpha) holds the image on entry and the composition on return; the map has the
 * output's size. The blend weight is the map shaped by zoScaleAlpha with the two thresholds
 * (low bytes), no blur, no edge shift and the final switch off: a = shaped / 255, and each
 * colour byte becomes trunc(output a + background (1 - a)) in single precision; alpha bytes
 * stay. The background (4 bytes a pixel) is caller memory, only read. */

/* Lays the background, scaled down to fit when it is as wide or as high as the output
 * (bilinear, each side at least 1 pixel) and never enlarged, centred behind the output, and
 * remembers that centre ((width - 1) / 2, (height - 1) / 2) for zoShowImageComposition.
 * Returns ZO_OK_LOADED (also for an empty output or background: nothing changes), or
 * ZO_ERR_BAD_ARGUMENT with nothing touched for a null plane, a negative size or a stride
 * shorter than a row. May throw. */
ZO_API int32_t zoLoadBackground(uint8_t* output, int32_t outputStride, int32_t width,
                                int32_t height, const uint8_t* map, int32_t mapStride,
                                int32_t upper, int32_t lower, const uint8_t* background,
                                int32_t backgroundStride, int32_t backgroundWidth,
                                int32_t backgroundHeight);

/* Lays a copy of the background rotated by `angle` degrees (counter-clockwise) and scaled by
 * `scale` about its centre, never larger than the background on either side, with its
 * centre at the remembered centre moved by (offsetX, offsetY), clipped to the output. Only
 * pixels that the rotated background covers (its alpha byte non-zero) are blended. Bad
 * planes, an empty output or background, a scale not above 0 and a non-finite angle or
 * scale leave every plane untouched. May throw. */
ZO_API void zoShowImageComposition(uint8_t* output, int32_t outputStride, int32_t width,
                                   int32_t height, const uint8_t* map, int32_t mapStride,
                                   double angle, double scale, int32_t upper, int32_t lower,
                                   const uint8_t* background, int32_t backgroundStride,
                                   int32_t backgroundWidth, int32_t backgroundHeight,
                                   int32_t offsetX, int32_t offsetY);

/* ---- Colour-twist tables -----------------------------------------------------------------
 * Row c gives output channel c as in0 m[c][0] + in1 m[c][1] + in2 m[c][2] + m[c][3]
 * (RGB2YCbCr and YCbCr2RGB below); the ...NB tables are the same twists without the
 * offsets (fourth entries 0). */
ZO_API extern const float __rgb2ycbcr_wist[3][4];
ZO_API extern const float __rgb2ycbcr_wistNB[3][4];
ZO_API extern const float __ycbcr2rgb_wist[3][4];
ZO_API extern const float __ycbcr2rgb_wistNB[3][4];

/* ---- Data ---------------------------------------------------------------------------------
 * Centre-weighted blend weights, 13 rows by 13 columns stored row by row: 1 at the centre,
 * 0 on the outer frame and in columns 0, 1, 11 and 12. */
ZO_API extern const float gaussianBlurTable[169];

/* ---- Smart paint and the older request record ------------------------------------------- */

/* Smart paint: computes the alpha again around marks just painted, holding them fixed and freeing
 * the older marks next to them. The map must already hold the new marks and aux must hold them as
 * odd values (aux is otherwise even, e.g. 0, over the region). Reads image (32-bit), map, aux,
 * their strides, width, height and the region; output and recoverAfter are not read. The region is
 * clipped to the photo, grown as by the compute and written back; within a reach of trunc(1.2 r)
 * pixels (a square window, r below 0 counting as 0) of an odd aux value every map value loses its
 * user mark, then the new marks are fixed; the merged map is copied into aux over the region, flags
 * becomes 4 and the region is computed locally with the strategies' smoothing of strength s.
 * Afterwards every pixel of the region whose merged value is odd holds it, every other one is even,
 * and the decimation setting is back at 9. Progress is not reported.
 *
 * Results: ZO_OK; ZO_ERR_BAD_ARGUMENT for a null request or plane, a negative size, a stride
 * shorter than a row or a region wholly outside the photo, and ZO_ERR_NO_MARKS for an empty photo
 * or region (nothing touched in both cases); an integer thrown inside the engine unchanged (102,
 * ZO_ERR_TOO_LARGE, 121 to 125); ZO_ERR_OUT_OF_MEMORY on memory exhaustion or an image-library
 * error (the ring then holds the memory text) or any other failure (the ring then holds
 * "Unknown Engine Error."). After a failure the map's region holds the merged marks and even values
 * elsewhere. Catches every exception. */
ZO_API int32_t zoSmartPaintAlphaSmooth(ZOPSStructMsk2* request, int32_t r, float s);

/* The older request record of zoMaskAlpha: three separate 8-bit colour planes sharing one stride
 * and an 8-bit mask. Its layout is fixed (48 bytes, x86-64); reserved bytes are never read or
 * written by the engine. */
typedef struct ZOPSStructMsk {
  uint8_t reserved0[8];
  uint8_t** planes; /* three 8-bit colour planes of width x height */
  int32_t planeStride;
  uint8_t reserved20[4];
  uint8_t* mask; /* 8-bit trimap in, alpha out */
  int32_t maskStride;
  int32_t width; /* size in pixels */
  int32_t height;
  uint8_t reserved44[4];
} ZOPSStructMsk;

ZO_STATIC_ASSERT(sizeof(ZOPSStructMsk) == 48, "ZOPSStructMsk is 48 bytes");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk, planes) == 8, "planes at 8");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk, planeStride) == 16, "planeStride at 16");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk, mask) == 24, "mask at 24");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk, maskStride) == 32, "maskStride at 32");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk, width) == 36, "width at 36");
ZO_STATIC_ASSERT(offsetof(ZOPSStructMsk, height) == 40, "height at 40");

/* ---- Image utilities (C++) -----------------------------------------------------------------
 * Filters, colour conversions, host-buffer packing and drawing over the engine's image
 * containers (GIMG, IMG3 of engine/image/img.h, whose storage functions the library exports
 * too) and over raw buffers. None of the masking operations calls them. They keep their
 * names and overloads, so they have C++ linkage.
 *
 * A function covers the first image's region of interest (roiW x roiH from roiData); the
 * other images passed with it must cover that extent from their own region origin. Each
 * function checks its arguments once: a null pointer, a negative size, a stride shorter than
 * a row or an image smaller than the extent gives ZO_ERR_BAD_ARGUMENT with nothing written
 * (functions without a result then do nothing); ippSepFilter answers with its own statuses.
 * An image too small for a filter is left unchanged. Work images that cannot be allocated
 * throw the integer 102 before anything is written (ippSepFilter returns -9 instead).
 * Per-pixel work runs as parallel loops over rows; results do not depend on the number of
 * threads. */
#ifdef __cplusplus
}

template <class T>
class GIMG;
template <class T>
class IMG3;

/* Width and height of a region in pixels. */
struct ZoSize {
  int width;
  int height;
};

/* Statuses of ippSepFilter besides 0 (success). */
enum {
  ZO_SEP_ERR_BAD_ARG = -5, /* divisor 0 */
  ZO_SEP_ERR_SIZE = -6,    /* region or kernel length not above 0, or a kernel longer than
                              a side of the region in mirror or wrap mode */
  ZO_SEP_ERR_NULL = -8,    /* null buffer or kernel */
  ZO_SEP_ERR_MEMORY = -9,  /* work storage unavailable, or any other failure */
  ZO_SEP_ERR_STEP = -14,   /* bytes per line shorter than a row */
  ZO_SEP_ERR_BORDER = -121 /* border mode other than 0 to 3 */
};

/* -- Filters -- */

/* Gaussian kernel of n float taps centred on tap n / 2 (an even n has one tap more on the
 * left), exp(-x^2 / (2 sigma^2)) normalised to sum 1. A sigma of 0 (or not a number) gives the
 * unit impulse. n < 1 writes nothing. */
ZO_API void computeGaussFilter(float* kernel, int n, float sigma);
/* The same Gaussian times `scale`, truncated and saturated to 16-bit taps, not normalised.
 * Returns the sum of the taps (0 for n < 1, saturated to the int range). */
ZO_API int computeGaussFilter(short* kernel, int n, float sigma, int scale);
/* A new n x n kernel: byte trunc(255 exp(-((i - c)^2 + (j - c)^2) / (2 s))), c = n / 2 - 0.5.
 * Null for n <= 0 or s not above 0; throws the integer 108 when it cannot be allocated. The
 * caller releases it with free(). */
ZO_API unsigned char* creatGaussian2D_8u(float s, int n);
/* A new n x n kernel trunc((exp(d) - 1) scale) with d as above: 0 at the centre of an odd
 * kernel, falling toward -scale. Null and 108 as above; release with free(). */
ZO_API int* creatGaussianMorph_32s(float s, int n, int scale);
/* Separable Gaussian of a float image in place, vertical pass first; a pass runs when its
 * sigma is above 0.4 and the image is more than twice its half-width long on that axis. The
 * frame of half-widths is filtered along the frame only. Returns the larger half-width used,
 * 0 when nothing was done, or ZO_ERR_BAD_ARGUMENT. */
ZO_API int guassFilter(GIMG<float>& image, float sigmaX, float sigmaY);
/* Five-tap filter across a stack of `count` planes (not within a plane): plane i becomes
 * w2 p[i] + w0 p[i-2] + w1 p[i-1] + w3 p[i+1] + w4 p[i+2] from the unfiltered planes, for i = 2
 * to count - 3, in that order of operations. Fewer than five planes change nothing. Returns 0,
 * or ZO_ERR_BAD_ARGUMENT. */
ZO_API int FilterGauss5f_inPlace(GIMG<float>** planes, int count, float* weights);
ZO_API int FilterGauss5f_inPlace(IMG3<float>** images, int count, float* weights);
/* Separable convolution of a region: horizontal pass (anchor tap nH / 2, less 1 for an even
 * length), then vertical (anchor nV / 2, less 1 for an even length), borders by mode: 0 the
 * border value, 1 replicate, 2 mirror with the edge repeated, 3 wrap. Reads `source`, writes
 * `destination` (bytes per line for both). Returns 0 or a ZO_SEP_ERR_* status, with the
 * destination untouched on every refusal. */
ZO_API int ippSepFilter(const float* source, int sourceStep, float* destination,
                        int destinationStep, ZoSize region, const float* kernelV, int lengthV,
                        const float* kernelH, int lengthH, int borderMode, float borderValue);
/* The same on 16-bit samples; both passes sum in 64 bits, divide by `divisor` (rounded half to
 * even) and saturate to 16 bits. */
ZO_API int ippSepFilter(const short* source, int sourceStep, short* destination,
                        int destinationStep, ZoSize region, const short* kernelV, int lengthV,
                        const short* kernelH, int lengthH, int borderMode, short borderValue,
                        short divisor);
/* Median over a cross in place: the 3 x 3 cross for radius 1, the 5 x 5 cross above; the frame
 * of 1 (radius 1) or 2 pixels keeps its values and the region becomes the whole image. Radius
 * 0 or less changes nothing. Returns 1, or ZO_ERR_BAD_ARGUMENT. */
ZO_API int medianFilter(GIMG<short>* image, int radius);
/* Median of float planes through 16-bit samples: [lower, upper] maps onto -32717.5..32717.5,
 * so every filtered plane comes back quantised (not-a-number samples as the middle). Radius per
 * plane: 1 and 2 crosses, 3 to 5 squares of 7 to 11 (larger radii as 5); 0 or less keeps the
 * plane. Equal or non-finite bounds give ZO_ERR_BAD_ARGUMENT. Returns 1. */
ZO_API int medianFilter(GIMG<float>** planes, int count, float upper, float lower, int* radius);
/* Toggle sharpening: each pixel moves to its n-fold 3 x 3 dilation or erosion, whichever is
 * nearer (the dilation on ties), n = min(iterations, 32). Returns 1, or ZO_ERR_BAD_ARGUMENT. */
ZO_API int ExtremeSharpen(GIMG<float>& image, int iterations);

/* -- Colour conversions (float planes in place, first plane's extent) -- */

/* grey = 0.299 R + 0.587 G + 0.114 B. */
ZO_API void RGB2Gray(GIMG<float>& red, GIMG<float>& green, GIMG<float>& blue, GIMG<float>& grey);
ZO_API void RGB2Gray(GIMG<float>** planes, GIMG<float>* grey);
/* Colour twists by the tables above (the NB tables when withoutOffsets). Return 1. */
ZO_API int RGB2YCbCr(GIMG<float>** planes, bool withoutOffsets);
ZO_API int YCbCr2RGB(GIMG<float>** planes, bool withoutOffsets);
/* Double-hexcone HLS with every channel in [0, 1] and the hue a fraction of a turn; HLS2RGB
 * clamps its input to [0, 1] first. Return 1. */
ZO_API int RGB2HLS(GIMG<float>** planes);
ZO_API int HLS2RGB(GIMG<float>** planes);
/* Adds 0x8000 modulo 2^16 to every sample (signed to unsigned and back). Return 1. */
ZO_API int zoIppi16sTo16u(short* samples, int step, ZoSize& size);
ZO_API int zoIppi16uTo16s(short* samples, int step, ZoSize& size);
/* Interleaved RGB (8-bit, or signed 16-bit) into three 16-bit Y, U, V planes, the area
 * min(w, roiW) x min(h, roiH) centred in the planes' region. 8-bit: values times 128 and the
 * margins replicated from the area's edges; 16-bit: unscaled, margins kept. Return 1. */
ZO_API int zoRGBToYUV(unsigned char* buffer, int step, int w, int h, GIMG<short>** planes);
ZO_API int zoRGBToYUV(short* buffer, int step, int w, int h, GIMG<short>** planes);
/* The reverse, clamped to 0..255 or 0..32767. Return 1. */
ZO_API int zoYUVToRGB(GIMG<short>** planes, unsigned char* buffer, int step, int w, int h);
ZO_API int zoYUVToRGB(GIMG<short>** planes, short* buffer, int step, int w, int h);
/* RGB to YUV and back in place on three 16-bit planes, unscaled. Return 1. */
ZO_API int zoP3RGB2YUV(GIMG<short>** planes);
ZO_API int zoP3YUV2RGB(GIMG<short>** planes);
/* Noise deviations between RGB and YUV (three in, three out); the inverse never gives a NaN. */
ZO_API void zoSigmaRGBToYUV(float* rgb, float* yuv);
ZO_API void zoSigmaRGBToYUV_inv(float* yuv, float* rgb);

/* -- Host-buffer packing: interleaved RGB (depth 0: 8-bit, else unsigned 16-bit) and signed
 * 16-bit planes on 0..32767 (8-bit values times 128). The area is min(w, roiW) x
 * min(h, roiH); the three-channel functions centre it, the one-channel ones start at the
 * region's origin; channel indices are clamped to 0..2. Return 1. -- */
ZO_API int zoRGBPSToP3(int depth, void* buffer, int step, int w, int h, GIMG<short>** planes);
ZO_API int zoRGBP3ToPS(GIMG<short>** planes, int depth, void* buffer, int step, int w, int h);
ZO_API int zoPSGet1Ch(int depth, void* buffer, int step, int w, int h, GIMG<short>& plane,
                      int channel);
ZO_API int zoPSSet1Ch(int depth, void* buffer, int step, int w, int h, GIMG<short>& plane,
                      int channel);

/* -- Drawing into an 8-bit plane, clipped to it; the plane is never read. -- */

/* The span x0..x1 (either order) of row y. Returns 1 when something was drawn, else 0. */
ZO_API int drawHLine(unsigned char* plane, int step, int width, int height, int x0, int x1, int y,
                     unsigned char value);
/* A disc: row cy + i gets half-width trunc(sqrt(r^2 - i^2) + 0.49); radius 0 is one pixel.
 * Returns 0 for r < 0 or a radius-0 centre outside the plane, else 1. */
ZO_API int drawCircle(unsigned char* plane, int step, int width, int height, int cx, int cy, int r,
                      unsigned char value);
/* A line 2r + 1 wide as a trail of discs, one per step along the longer axis. Returns 1. */
ZO_API int drawLineW(unsigned char* plane, int step, int width, int height, int x0, int y0, int x1,
                     int y1, int r, unsigned char value);

extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* ---- Entries with C++ linkage -----------------------------------------------------------
 * These two are exported under their decorated (C++) names and can only be called from C++. */

/* Paints two strokes, 41 pixels thick, into the request's region (points relative to its top-left
 * corner): from (x1, y1) to (x2, y2) with the value c1 and from (x3, y3) to (x4, y4) with c3 into
 * the map, and both with 255 into aux; sets the decimation setting to min(region width / 100, 30)
 * and runs zoSmartPaintAlphaSmooth(request, 1, 1.0). c2, c4 and the fifth group are not read. The
 * request is checked first as by zoSmartPaintAlphaSmooth (nothing drawn on a refusal). Returns what
 * zoSmartPaintAlphaSmooth returns. */
ZO_API int32_t zoInit_Mask(ZOPSStructMsk2* request, int32_t x1, int32_t y1, uint8_t c1, int32_t x2,
                           int32_t y2, uint8_t c2, int32_t x3, int32_t y3, uint8_t c3, int32_t x4,
                           int32_t y4, uint8_t c4, int32_t x5, int32_t y5, uint8_t c5);

/* The older compute: turns the record's mask, a trimap (bgValue and below known background,
 * fgValue and above known foreground, values between to compute), into alpha by closed-form matting
 * with sharpening, cross bilateral smoothing and a contrast stretch of [low, high] onto 0..255
 * (high - low below 1 counts as 1). Works at full size, at half size or at a smaller size chosen
 * from the memory budget and `load`, and brings the result back guided by the colour planes. Only
 * pixels that were 0 or 255 before stay 0 or 255 (others become 1 or 254). high and low are clamped
 * to 0..255; the two reserved arguments are not read. No progress is reported.
 *
 * Results: ZO_OK (also for an empty image, nothing touched); ZO_ERR_BAD_ARGUMENT for a null record,
 * plane array, plane or mask, a negative size, a stride shorter than a row, fgValue not above
 * bgValue, fgValue or bgValue outside 0..255, or a load that is negative or not finite (nothing
 * touched); n - 1000 for an integer n thrown inside (e.g. -898 when a work image cannot be
 * allocated) and ZO_ERR_UNKNOWN for any other failure, the mask then as it was. Catches every
 * exception. */
ZO_API int32_t zoMaskAlpha(ZOPSStructMsk* request, int32_t reserved1, float load, int32_t fgValue,
                           int32_t bgValue, int32_t high, int32_t low, int32_t reserved2);
#endif

#endif /* ZOIPELLIX40_H */
