// tiff_codecs.h - what the photo code knows of TIFF compressions and colour spaces: which
// codecs write back what they read, how far a codec's bytes can expand, and the words for those
// it refuses.
#ifndef TIFF_CODECS_H
#define TIFF_CODECS_H

#include <QString>

#include <cstdint>

namespace zotiff {

// Whether `compression` is lossless and its codec, as built into libtiff here, writes 8-bit
// RGB(A) as well as it reads it; anything else (JPEG, CCITT, JBIG, WebP, ...) would change or
// could not hold the samples written back.
bool keepableCompression(std::uint16_t compression);

// The most bytes that one byte of a codec's data can decode to: a strip or tile that claims more
// samples than its byte count times this cannot hold them.
std::uint64_t maxExpansion(std::uint16_t compression);

// The most bytes the codec can write for a block of `bytes` decoded bytes in `rows` rows, when
// nothing in them compresses: a bound, not an estimate, for deciding whether a photo's file can
// be written in a format of limited size.
std::uint64_t worstEncodedBytes(std::uint16_t compression, std::uint64_t bytes, std::uint64_t rows);

// Whether the codec takes a Predictor.
bool takesPredictor(std::uint16_t compression);

// Words for a compression ("JPEG compression") or a colour space ("CMYK colours") the photo code
// refuses.
QString compressionName(std::uint16_t compression);
QString photometricName(std::uint16_t photometric);

// Decoded strips and tiles up to this size are read whole; larger strips row by row, so that a
// photo stored as one strip needs no second copy of itself.
constexpr std::uint64_t kWholeBlockBytes = 64u << 20;

// The nearest tile side libtiff can write (a multiple of 16) to `side`.
std::uint32_t writableTileSide(std::uint32_t side);

// A maker note that keeps its place leaves the space in front of it to the photo's own bytes,
// and whole strips fill it only as far as they fit: strips larger than this are cut, at row
// boundaries, into strips of at most this many decoded bytes when a note leaves at least as much
// space. 64 KB strips leave at most 64 KB unused in front of the note (a photo of one 2.4 MB
// strip left the whole space empty).
constexpr std::uint64_t kCutStripBytes = 64u << 10;

// The most strips a plane is cut into: a larger picture's strips hold more than kCutStripBytes,
// so that the strips' places and sizes, and what a codec adds to each, stay a small part of it.
constexpr std::uint64_t kMostCutStrips = 1024;

// The rows of a strip of a picture of `height` rows of `rowBytes` decoded bytes each, cut to hold
// at most kCutStripBytes, or a kMostCutStrips-th of the picture when that is more: `rows` when
// they fit, else as many as fit, one at least.
std::uint32_t cutStripRows(std::uint64_t rowBytes, std::uint32_t rows, std::uint32_t height);

}  // namespace zotiff

#endif
