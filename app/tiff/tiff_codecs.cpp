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

// The worst a codec does with bytes it cannot compress:
//   PackBits: libtiff codes row by row; a literal run of at most 128 bytes costs one more byte.
//   LZW: one code of at most 12 bits for each byte, and a clear code each time the table fills.
//   Deflate: zlib's stored blocks, 5 bytes for each 16 KB or less, and 6 bytes of zlib wrapper.
//   Zstandard: ZSTD_compressBound, below n + n/256 + 64 KB.
//   LZMA: LZMA2's uncompressed chunks, 3 bytes for each 64 KB, and the xz headers and index.
// Each bound is rounded up generously: deciding on it only needs it to be safe.
std::uint64_t worstEncodedBytes(std::uint16_t compression, std::uint64_t bytes, std::uint64_t rows)
{
  switch (compression) {
    case COMPRESSION_NONE:
      return bytes;
    case COMPRESSION_PACKBITS:
      return bytes + bytes / 128 + rows + 16;
    case COMPRESSION_LZW:
      return bytes + bytes / 2 + bytes / 1024 + 16;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return bytes + bytes / 1024 + 64;
    case COMPRESSION_ZSTD:
      return bytes + bytes / 128 + (std::uint64_t(64) << 10);
    case COMPRESSION_LZMA:
      return bytes + bytes / 1024 + 4096;
    default:
      return bytes * 2 + 4096;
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
      return QStringLiteral("compression type %1").arg(compression);
  }
}

QString photometricName(std::uint16_t photometric)
{
  switch (photometric) {
    case PHOTOMETRIC_SEPARATED:
      return QStringLiteral("CMYK colours");
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return QStringLiteral("Lab colours");
    case PHOTOMETRIC_YCBCR:
      return QStringLiteral("YCbCr colours");
    case PHOTOMETRIC_MASK:
      return QStringLiteral("a transparency mask");
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return QStringLiteral("LogLuv colours");
    default:
      return QStringLiteral("colours of the unknown kind %1").arg(photometric);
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

std::uint32_t cutStripRows(std::uint64_t rowBytes, std::uint32_t rows, std::uint32_t height)
{
  const std::uint64_t most = std::max(kCutStripBytes, rowBytes * height / kMostCutStrips);
  if (rowBytes == 0 || std::uint64_t(rows) * rowBytes <= most) return rows;
  return std::uint32_t(std::max<std::uint64_t>(1, most / rowBytes));
}

}  // namespace zotiff
