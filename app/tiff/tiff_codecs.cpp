// tiff_codecs.cpp - the compressions and colour spaces the photo code keeps or refuses.
#include "tiff_codecs.h"

#include <tiffio.h>

#include <algorithm>

namespace zotiff {

bool keepableCompression(std::uint16_t compression)
{
  switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return TIFFIsCODECConfigured(compression) != 0;
    default:
      return false;
  }
}

// The most bytes that one byte of a codec's data can decode to. A strip or tile that claims more
// samples than its byte count times this cannot hold them: the file lies about its size.
//   PackBits: a two-byte run gives at most 128 bytes.
//   Deflate: 258 bytes a match of at most two bits, 1032 to 1 with the block overheads.
//   LZW: a code of at least 9 bits gives at most the 5119 entries of libtiff's table.
//   LZMA: a match of 273 bytes costs at least 14 range-coded decisions of 0.022 bits (its
//   probabilities stop at 2017/2048), about 7100 to 1; twice that.
//   Zstandard: a run-length block of 4 bytes gives at most 128 KiB.
std::uint64_t maxExpansion(std::uint16_t compression)
{
  switch (compression) {
    case COMPRESSION_NONE:
      return 1;
    case COMPRESSION_PACKBITS:
      return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return 1032;
    case COMPRESSION_LZW:
      return 5119 * 8 / 9 + 1;
    case COMPRESSION_LZMA:
      return 16384;
    default:
      return 32768;
  }
}

bool takesPredictor(std::uint16_t compression)
{
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD ||
         compression == COMPRESSION_LZMA;
}

QString compressionName(std::uint16_t compression)
{
  switch (compression) {
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG:
      return QStringLiteral("JPEG compression");
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_CCITTRLEW:
      return QStringLiteral("CCITT compression");
    case COMPRESSION_WEBP:
      return QStringLiteral("WebP compression");
    case COMPRESSION_JBIG:
      return QStringLiteral("JBIG compression");
    default:
      return QStringLiteral("compression %1").arg(compression);
  }
}

QString photometricName(std::uint16_t photometric)
{
  switch (photometric) {
    case PHOTOMETRIC_SEPARATED:
      return QStringLiteral("CMYK");
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return QStringLiteral("Lab");
    case PHOTOMETRIC_YCBCR:
      return QStringLiteral("YCbCr");
    case PHOTOMETRIC_MASK:
      return QStringLiteral("transparency-mask");
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return QStringLiteral("LogLuv");
    default:
      return QStringLiteral("photometric %1").arg(photometric);
  }
}

namespace {

// libtiff writes tile sides in multiples of 16 only.
constexpr std::uint32_t kTileStep = 16;

}  // namespace

std::uint32_t writableTileSide(std::uint32_t side)
{
  const std::uint32_t nearest = (side + kTileStep / 2) / kTileStep * kTileStep;
  return std::max(kTileStep, nearest);
}

}  // namespace zotiff
