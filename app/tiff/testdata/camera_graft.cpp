/*
 * Builds a classic TIFF photo by putting 8-bit RGB pixels and a new main directory after an EXIF
 * block that is otherwise left as it is. zoGraftExifBlock checks three things first: the header,
 * that the old IFD0 fits inside the block, and that the pixel count matches the size. It then
 * keeps the old IFD0 entries that leftOut lets through, taking only the first of each tag, and
 * adds ten layout entries built by makeEntry. All entries are sorted by tag and written into one
 * zero-filled array: block, strip, directory, then the BitsPerSample values. One ByteOrder carries
 * the block's byte order to every read and write, so new entries match the kept ones, and every
 * failure goes through refuse.
 */
#include "camera_graft.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tiff_types.h"

namespace {

constexpr std::uint16_t kShort = zotiff::kTypeShort;
constexpr std::uint16_t kLong = zotiff::kTypeLong;

enum : std::uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kT4Options = 292,
  kT6Options = 293,
  kPredictor = 317,
  kTileWidth = 322,
  kTileByteCounts = 325,
  kSubIfds = 330,
  kExtraSamples = 338,
  kSampleFormat = 339,
  kSMinSampleValue = 340,
  kSMaxSampleValue = 341,
  kJpegTables = 347,
  kJpegProc = 512,
  kJpegAcTables = 521,
  kYCbCrSubSampling = 530,
};

// Old IFD0 entries left out of the new one: the tags the new IFD0 sets itself, and those that
// describe the thumbnail or a layout of the samples other than one uncompressed RGB strip.
bool leftOut(std::uint16_t tag)
{
  switch (tag) {
    case kImageWidth: case kImageLength: case kBitsPerSample: case kCompression:
    case kPhotometric: case kStripOffsets: case kSamplesPerPixel: case kRowsPerStrip:
    case kStripByteCounts: case kPlanarConfiguration:
    case kFillOrder: case kT4Options: case kT6Options: case kPredictor: case kSubIfds:
    case kExtraSamples: case kSampleFormat: case kSMinSampleValue: case kSMaxSampleValue:
    case kJpegTables: case kYCbCrSubSampling:
      return true;
    default:
      // Tags 322 to 325 and 512 to 521 are dropped as whole ranges, so any tag between those
      // bounds is left out too.
      return (tag >= kTileWidth && tag <= kTileByteCounts) ||
             (tag >= kJpegProc && tag <= kJpegAcTables);
  }
}

// Reads and writes integers in the block's byte order.
class ByteOrder {
 public:
  explicit ByteOrder(bool bigEndian) : bigEndian_(bigEndian) {}

  std::uint32_t read(const char* at, int bytes) const
  {
    return std::uint32_t(zotiff::readNumber(at, unsigned(bytes), bigEndian_));
  }
  void write(char* at, std::uint32_t value, int bytes) const
  {
    zotiff::writeNumber(at, value, unsigned(bytes), bigEndian_);
  }

 private:
  bool bigEndian_;
};

// One directory entry as its 12 bytes in the block's byte order.
struct Entry {
  // The tag is kept beside the raw bytes so entries can be checked for repeats and sorted without
  // decoding them again.
  std::uint16_t tag = 0;
  std::array<char, 12> bytes{};
};

// The caller chooses whether `value` is the value itself or an offset; BitsPerSample's three
// SHORTs need six bytes, more than the field holds, so the caller passes the offset where they are
// written.
Entry makeEntry(const ByteOrder& order, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                std::uint32_t value)
{
  Entry entry;
  entry.tag = tag;
  order.write(entry.bytes.data(), tag, 2);
  order.write(entry.bytes.data() + 2, type, 2);
  order.write(entry.bytes.data() + 4, count, 4);
  // A single SHORT sits in the first two bytes of the value field, in either byte order.
  if (type == kShort && count == 1)
    order.write(entry.bytes.data() + 8, value, 2);
  else
    order.write(entry.bytes.data() + 8, value, 4);
  return entry;
}

// `error` may be null, and then the empty array is the only sign of failure.
QByteArray refuse(QString* error, const QString& reason)
{
  if (error)
    *error = reason;
  return {};
}

}  // namespace

QByteArray zoGraftExifBlock(const QByteArray& exifBlock, int width, int height,
                            const QByteArray& rgbPixels, QString* error)
{
  const qsizetype blockSize = exifBlock.size();
  const char* block = exifBlock.constData();
  // Both checks need all eight header bytes, so the first-directory offset at byte 4 can be read;
  // only version 42 passes, so a BigTIFF header is refused here.
  const bool little = blockSize >= 8 && std::memcmp(block, "II*\0", 4) == 0;
  const bool big = blockSize >= 8 && std::memcmp(block, "MM\0*", 4) == 0;
  if (!little && !big)
    return refuse(error, QStringLiteral("the EXIF block does not start with a classic TIFF "
                                        "header"));
  const ByteOrder order(big);
  const std::uint32_t oldIfd0 = order.read(block + 4, 4);
  // The offset must leave IFD0's two-byte count inside the block: in a 130-byte block the highest
  // offset accepted is 128.
  if (oldIfd0 < 8 || oldIfd0 > blockSize - 2)
    return refuse(error, QStringLiteral("IFD0 of the EXIF block lies outside it (offset %1 of %2 "
                                        "bytes)").arg(oldIfd0).arg(blockSize));
  const std::uint32_t oldCount = order.read(block + oldIfd0, 2);
  // The count is widened before the multiply, so the entries plus the four-byte next-directory
  // offset are measured without wrapping.
  if (oldIfd0 + 2 + 12 * qsizetype(oldCount) + 4 > blockSize)
    return refuse(error, QStringLiteral("IFD0 of the EXIF block (%1 entries at offset %2) runs "
                                        "past its end (%3 bytes)")
                             .arg(oldCount).arg(oldIfd0).arg(blockSize));
  // The product is taken in 64 bits, and 5 x 3 pixels need exactly 45 bytes; a zero or negative
  // side is refused before the product counts.
  if (width < 1 || height < 1 || qint64(width) * height * 3 != rgbPixels.size())
    return refuse(error, QStringLiteral("%1 bytes of pixels do not make %2 x %3 RGB pixels")
                             .arg(rgbPixels.size()).arg(width).arg(height));

  std::vector<Entry> entries;
  for (std::uint32_t i = 0; i < oldCount; ++i) {
    Entry entry;
    std::memcpy(entry.bytes.data(), block + oldIfd0 + 2 + 12 * i, 12);
    entry.tag = static_cast<std::uint16_t>(order.read(entry.bytes.data(), 2));
    // Only the first entry of a repeated tag is kept. The count is a 16-bit field, so this linear
    // search stays bounded.
    const bool repeated = std::any_of(entries.begin(), entries.end(),
                                      [&](const Entry& e) { return e.tag == entry.tag; });
    if (!leftOut(entry.tag) && !repeated)
      entries.push_back(entry);
  }

  // The strip starts right at the end of the block, so no byte of the block moves.
  const qint64 stripOffset = blockSize;
  const qint64 stripBytes = rgbPixels.size();
  // Rounded up to even: a 1001-byte block with 44 pixel bytes ends at 1045, so the directory goes
  // at 1046 and the byte between stays 0.
  const qint64 newIfd0 = (stripOffset + stripBytes + 1) / 2 * 2;
  // Ten is the number of layout entries pushed below.
  const qint64 newCount = qint64(entries.size()) + 10;
  const qint64 bitsOffset = newIfd0 + 2 + 12 * newCount + 4;
  // Six bytes follow the directory for the three BitsPerSample values.
  const qint64 total = bitsOffset + 6;
  // The entry count must fit the directory's two-byte count, and every offset, up to the end of
  // the photo, must fit a 32-bit field.
  if (newCount > 0xffff || total > qint64(std::numeric_limits<std::uint32_t>::max()))
    return refuse(error, QStringLiteral("the photo would not fit a classic TIFF"));

  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  entries.push_back(makeEntry(order, kImageWidth, kLong, 1, w));
  entries.push_back(makeEntry(order, kImageLength, kLong, 1, h));
  entries.push_back(makeEntry(order, kBitsPerSample, kShort, 3, std::uint32_t(bitsOffset)));
  entries.push_back(makeEntry(order, kCompression, kShort, 1, 1));
  entries.push_back(makeEntry(order, kPhotometric, kShort, 1, 2));
  entries.push_back(makeEntry(order, kStripOffsets, kLong, 1, std::uint32_t(stripOffset)));
  entries.push_back(makeEntry(order, kSamplesPerPixel, kShort, 1, 3));
  entries.push_back(makeEntry(order, kRowsPerStrip, kLong, 1, h));
  entries.push_back(makeEntry(order, kStripByteCounts, kLong, 1, std::uint32_t(stripBytes)));
  entries.push_back(makeEntry(order, kPlanarConfiguration, kShort, 1, 1));
  // Every tag added here is one that leftOut drops, and repeats were skipped above, so after the
  // sort the tags rise strictly, in the ascending order TIFF readers expect.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.tag < b.tag; });

  // The zero fill supplies the pad byte before the directory and the next-directory offset, which
  // nothing below writes.
  QByteArray photo(total, '\0');
  char* out = photo.data();
  std::memcpy(out, block, blockSize);
  // Only bytes 4 to 7 of the copied block change; the old IFD0 stays in place, no longer linked
  // from the header.
  order.write(out + 4, std::uint32_t(newIfd0), 4);
  std::memcpy(out + stripOffset, rgbPixels.constData(), stripBytes);
  order.write(out + newIfd0, std::uint32_t(newCount), 2);
  for (std::size_t i = 0; i < entries.size(); ++i)
    std::memcpy(out + newIfd0 + 2 + 12 * i, entries[i].bytes.data(), 12);
  // The next-directory offset after the entries stays 0.
  for (int sample = 0; sample < 3; ++sample)
    order.write(out + bitsOffset + 2 * sample, 8, 2);
  // Success clears a reason left in `error` by an earlier call.
  if (error)
    error->clear();
  return photo;
}
