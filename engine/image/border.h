// Border and half-image helpers shared by the filters, the matting solver and the 2x resamplers:
// copying or setting the border bands of an image, replicating an image's edge pixels outward into
// its border, copying an image into a larger one with replicated edges, and moving every second
// pixel between a full-size image and a half-size one. None of them allocates.
//
// Band geometry. A band geometry with widths bx (columns) and by (rows) over W x H pixels means
// four rectangles: top = rows 0..by-1 and bottom = rows H-by..H-1 across all W columns, left =
// columns 0..bx-1 and right = columns W-bx..W-1 down all H rows. For images, positions are relative
// to each image's roiData with each image's own step, and W x H is the SOURCE's full size, so both
// images must hold W x H pixels from their region origin. Band widths must not exceed the size
// (0 <= bx <= W, 0 <= by <= H); a width of 0 gives an empty band. Nothing here checks bounds:
// callers keep every band inside the buffers.
//
// Argument orders differ between the helpers on purpose (they follow their callers):
// imageCopyBorder(.., bx, by), the float imageCopyBorder(.., top, bottom, left, right),
// imageExtendBorder(.., left, top, right, bottom), extendBorder(.., top, bottom, left, right).
#pragma once

#include "image/img.h"
#include "image/prim/prim.h"

// Copies the four bands from source to destination, in the order top, bottom, left, right.
void imageCopyBorder(IMG<unsigned char, 1>& source, IMG<unsigned char, 1>& destination, int bx,
                     int by);
void imageCopyBorder(IMG<short, 1>& source, IMG<short, 1>& destination, int bx, int by);
void imageCopyBorder(IMG<unsigned short, 1>& source, IMG<unsigned short, 1>& destination, int bx,
                     int by);
// The same with four separate widths (top and bottom in rows, left and right in columns); a band
// whose width is 0 or less is skipped.
void imageCopyBorder(IMG<float, 1>& source, IMG<float, 1>& destination, int top, int bottom,
                     int left, int right);
// The same as the first form on raw buffers (steps in bytes), W and H from size.
void imageCopyBorder(short* source, int sourceStep, short* destination, int destinationStep,
                     zo::prim::Size size, int bx, int by);

// Sets the four bands (of the image's full size, from roiData) to value.
void imageSetBorder(IMG<unsigned char, 1>& image, unsigned char value, int bx, int by);

// Edge replication inside the image's region (W = roiW, H = roiH, origin roiData), whose interior
// is columns left..W-right-1 and rows top..H-bottom-1:
// 1. rows 0..top-1 become copies of row top;
// 2. rows H-bottom..H-1 become copies of row H-bottom-1;
// 3. in every row 0..H-1, columns 0..left-1 take the pixel at column left;
// 4. in every row, columns W-right..W-1 take the pixel at column W-right-1.
// A width of 0 or less skips its step. Rows go first, so the corners take the interior's corner
// pixels. A pixel of a three-channel image is replicated whole. The interior must not be empty.
void imageExtendBorder(IMG<unsigned char, 1>& image, int left, int top, int right, int bottom);
void imageExtendBorder(IMG<short, 1>& image, int left, int top, int right, int bottom);
void imageExtendBorder(IMG<unsigned short, 1>& image, int left, int top, int right, int bottom);
void imageExtendBorder(IMG<float, 1>& image, int left, int top, int right, int bottom);
void imageExtendBorder(IMG<float, 3>& image, int left, int top, int right, int bottom);

// The same four steps on a raw buffer of size.width x size.height pixels (step in bytes), with the
// widths in the order top, bottom, left, right; the column steps run only when the height is at
// least 1. extendBorder3C works on three interleaved 8-bit channels, a pixel replicated whole.
void extendBorder(unsigned char* buffer, int step, zo::prim::Size size, int top, int bottom,
                  int left, int right);
void extendBorder(float* buffer, int step, zo::prim::Size size, int top, int bottom, int left,
                  int right);
void extendBorder3C(unsigned char* buffer, int step, zo::prim::Size size, int top, int bottom,
                    int left, int right);

// Copies the top-left block common to both whole images (min of the full widths by min of the full
// heights, from data, ignoring the regions) and fills the rest of the destination by replication:
// rows below the block repeat its last row, then in every destination row the columns right of the
// block repeat its last column. Nothing happens when the block is empty.
void imageCopyExt(const IMG<float, 1>& source, IMG<float, 1>& destination);

// half(j, i) = full(ox + 2j, oy + 2i) for i < min(full.roiH / 2, half.roiH) and
// j < min(full.roiW / 2, half.roiW), positions relative to the regions (divisions truncate).
// The caller keeps the sampled pixels inside full's buffer. Rows run as a parallel loop. Returns 1.
int getHalfImage(IMG<unsigned char, 1>& full, int ox, int oy, IMG<unsigned char, 1>& half);
int getHalfImage(IMG<float, 1>& full, int ox, int oy, IMG<float, 1>& half);

// The reverse: full(ox + 2j, oy + 2i) = half(j, i) over the same ranges; every other pixel of full
// is left as it was, so exactly one pixel of each covered 2 x 2 block is written. Returns 1.
int putHalfImage(IMG<unsigned char, 1>& half, IMG<unsigned char, 1>& full, int ox, int oy);
int putHalfImage(IMG<float, 1>& half, IMG<float, 1>& full, int ox, int oy);
