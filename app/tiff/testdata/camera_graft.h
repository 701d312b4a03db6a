// camera_graft.h - a TIFF photo built around a real camera's EXIF block, for tests.
//
// The blocks in testdata/cameras/ (SOURCES.md there says where each comes from) are the
// TIFF-structured EXIF payloads of camera JPEGs: a TIFF header, IFD0 with the camera's tags, the
// EXIF block with its maker note, often more. Many maker notes hold offsets counted from that TIFF
// header (Canon's always do), so a photo made from a block must keep every byte of it where it
// was, or the notes read as garbage. zoGraftExifBlock() makes such a photo without libtiff: the
// block's bytes first, unchanged but for the header's offset of the first directory, then the
// pixels and a new main directory. The build defines ZO_CAMERA_FIXTURES_DIR, the folder of the
// blocks, for every target that links zo_camera_graft.
#ifndef CAMERA_GRAFT_H
#define CAMERA_GRAFT_H

#include <QByteArray>
#include <QString>

// Builds a classic TIFF photo, width x height pixels of 8-bit RGB, around `exifBlock`.
//
// `exifBlock` must start with a classic TIFF header ("II" or "MM", then 42) whose first-directory
// offset points at a directory (IFD0) lying wholly inside the block. `rgbPixels` holds the rows
// top to bottom, each pixel as red, green, blue bytes, exactly width * height * 3 bytes; width and
// height are at least 1.
//
// The photo is in the block's byte order and holds, in this order: the block's bytes at their own
// offsets, unchanged except bytes 4 to 7 (the first-directory offset); the pixels as one
// uncompressed strip; a new IFD0 at the next even offset, whose next-directory offset is 0 (IFD1,
// the thumbnail's directory, is no longer linked); then the three BitsPerSample values. The new
// IFD0, its entries sorted by tag, holds
//  - ImageWidth, ImageLength, BitsPerSample (8, 8, 8), Compression (1, none),
//    PhotometricInterpretation (2, RGB), StripOffsets, SamplesPerPixel (3), RowsPerStrip (the
//    height), StripByteCounts and PlanarConfiguration (1, interleaved), replacing any old entry of
//    these tags;
//  - every other entry of the old IFD0 as its 12 bytes stand, so values kept in the entry stay as
//    they were and values stored elsewhere are still found at their old offsets (the EXIF and GPS
//    block pointers among them); the first entry of a tag wins when the old IFD0 repeats one;
//  - but none of the old entries that describe the thumbnail or another layout of the samples:
//    FillOrder, T4Options, T6Options, Predictor, the tile tags (322 to 325), SubIFDs,
//    ExtraSamples, SampleFormat, SMinSampleValue, SMaxSampleValue, JPEGTables, the old-style JPEG
//    tags (512 to 521, JPEGInterchangeFormat and its length among them) and YCbCrSubSampling.
// The old IFD0 and everything it or the rest of the block points at stay in place, unlinked or
// still linked, as they were.
//
// Answers an empty array, with the reason in `error` when given, when the block is not such a
// TIFF start, its IFD0 does not fit inside it, the sizes do not match or are not positive, or the
// photo would not fit a classic TIFF (4 GiB). Costs one copy of the block and the pixels.
QByteArray zoGraftExifBlock(const QByteArray& exifBlock, int width, int height,
                            const QByteArray& rgbPixels, QString* error = nullptr);

#endif
