// stored_directories.h - a TIFF's directories as its bytes store them, read past libtiff.
//
// libtiff holds RATIONAL and SRATIONAL values as floats and keeps texts only up to their first
// NUL, and its field lists differ from what files hold; the photo code reads the entries this
// way to keep them exactly as stored.
#ifndef STORED_DIRECTORIES_H
#define STORED_DIRECTORIES_H

#include <QByteArray>

#include <tiffio.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace zotiff {

// The directories a photo's entries are kept from.
enum StoredBlock { kMainBlock, kExifBlock, kGpsBlock, kInteropBlock };

inline const char* blockName(int block)
{
  switch (block) {
    case kExifBlock: return "EXIF block";
    case kGpsBlock: return "GPS block";
    case kInteropBlock: return "EXIF interoperability block";
    default: return "main directory";
  }
}

inline bool isRational(std::uint16_t type)
{
  return type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
}

class StoredDirectories {
 public:
  // Reads `size` bytes at `offset` into `data`; false past the end of the file.
  using Reader = std::function<bool(std::uint64_t offset, void* data, std::uint64_t size)>;

  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint64_t count;
    std::uint64_t valuesAt;  // where its values lie: inside the entry when they fit there
    std::uint64_t at;        // where the entry lies
  };

  // A file of `size` bytes in the given byte order and format, read through `read`.
  StoredDirectories(Reader read, std::uint64_t size, bool bigEndian, bool bigTiff)
      : read_(std::move(read)), size_(size), bigEndian_(bigEndian), bigTiff_(bigTiff)
  {
  }

  // The offset of the first directory, as the header gives it; 0 when it cannot be read.
  std::uint64_t firstDirectory() const
  {
    std::uint64_t offset = 0;
    return number(bigTiff_ ? 8 : 4, bigTiff_ ? 8 : 4, &offset) ? offset : 0;
  }

  // The entries of the directory at `offset`; false when it does not lie inside the file.
  bool entries(std::uint64_t offset, std::vector<Entry>* entries) const
  {
    const unsigned countSize = bigTiff_ ? 8 : 2;
    const unsigned entrySize = bigTiff_ ? 20 : 12;
    std::uint64_t count = 0;
    if (!number(offset, countSize, &count) || count > 0xffff) return false;
    QByteArray bytes(int(count * entrySize), Qt::Uninitialized);
    if (!readInside(offset + countSize, bytes.data(), std::uint64_t(bytes.size()))) return false;
    entries->clear();
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto* e = reinterpret_cast<const std::uint8_t*>(bytes.constData()) + i * entrySize;
      const std::uint64_t at = offset + countSize + i * entrySize;
      Entry entry{std::uint16_t(decode(e, 2)), std::uint16_t(decode(e + 2, 2)),
                  decode(e + 4, bigTiff_ ? 8 : 4), at + (bigTiff_ ? 12 : 8), at};
      const unsigned inside = bigTiff_ ? 8 : 4;  // the bytes of values an entry holds itself
      if (entry.count > inside / typeSize(entry.type))
        entry.valuesAt = decode(e + (bigTiff_ ? 12 : 8), inside);
      entries->push_back(entry);
    }
    return true;
  }

  // The directory offset held by the one-value entry `tag` among `entries`; 0 when none.
  std::uint64_t pointer(const std::vector<Entry>& entries, std::uint16_t tag) const
  {
    for (const Entry& e : entries) {
      if (e.tag != tag || e.count != 1) continue;
      const unsigned size = typeSize(e.type);
      const bool offsetType = e.type == TIFF_LONG || e.type == TIFF_IFD || e.type == TIFF_LONG8 ||
                              e.type == TIFF_IFD8;
      std::uint64_t offset = 0;
      return offsetType && number(e.valuesAt, size, &offset) ? offset : 0;
    }
    return 0;
  }

  // The values of `e` as stored (RATIONAL and SRATIONAL: pairs of 32-bit numbers, ASCII: its
  // bytes); empty when they lie past the end.
  QByteArray values(const Entry& e) const
  {
    const std::uint64_t size = typeSize(e.type);
    if (e.count == 0 || e.count > size_ / size || e.count * size > (std::uint64_t(1) << 30))
      return QByteArray();
    QByteArray bytes(int(e.count * size), Qt::Uninitialized);
    return readInside(e.valuesAt, bytes.data(), std::uint64_t(bytes.size())) ? bytes
                                                                              : QByteArray();
  }

  // Makes the entry at `entry` of `bytes` hold `values` of its type: inside the entry when they
  // fit there, else appended to the file.
  void setValues(QByteArray& bytes, std::uint64_t entry, std::uint16_t type,
                 const QByteArray& values) const
  {
    const unsigned inside = bigTiff_ ? 8 : 4;
    const std::uint64_t count = std::uint64_t(values.size()) / typeSize(type);
    const std::uint64_t field = entry + (bigTiff_ ? 12 : 8);
    encode(bytes, entry + 4, count, inside);
    if (std::uint64_t(values.size()) <= inside) {
      bytes.replace(int(field), int(inside), values.leftJustified(int(inside), '\0'));
      return;
    }
    if (bytes.size() % 2) bytes.append('\0');
    encode(bytes, field, std::uint64_t(bytes.size()), inside);
    bytes.append(values);
  }

  // Value `index` of stored pairs of a RATIONAL or SRATIONAL entry, as libtiff reads it (0
  // for a zero denominator).
  double rational(const QByteArray& pairs, std::uint16_t type, int index) const
  {
    const auto* p = reinterpret_cast<const std::uint8_t*>(pairs.constData()) + 8 * index;
    const std::uint32_t numerator = std::uint32_t(decode(p, 4));
    const std::uint32_t denominator = std::uint32_t(decode(p + 4, 4));
    if (denominator == 0) return 0;
    if (type == TIFF_SRATIONAL)
      return double(std::int32_t(numerator)) / double(std::int32_t(denominator));
    return double(numerator) / double(denominator);
  }

 private:
  static unsigned typeSize(std::uint16_t type)
  {
    const int size = TIFFDataWidth(TIFFDataType(type));
    return size > 0 ? unsigned(size) : 1;
  }

  void encode(QByteArray& bytes, std::uint64_t at, std::uint64_t value, unsigned size) const
  {
    for (unsigned i = 0; i < size; ++i) {
      const unsigned shift = 8 * (bigEndian_ ? size - 1 - i : i);
      bytes[int(at + i)] = char((value >> shift) & 0xff);
    }
  }

  std::uint64_t decode(const std::uint8_t* p, unsigned size) const
  {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      const unsigned shift = 8 * (bigEndian_ ? size - 1 - i : i);
      value |= std::uint64_t(p[i]) << shift;
    }
    return value;
  }

  bool readInside(std::uint64_t at, void* data, std::uint64_t size) const
  {
    return at <= size_ && size <= size_ - at && read_(at, data, size);
  }

  bool number(std::uint64_t at, unsigned size, std::uint64_t* value) const
  {
    std::uint8_t bytes[8];
    if (size > sizeof bytes || !readInside(at, bytes, size)) return false;
    *value = decode(bytes, size);
    return true;
  }

  Reader read_;
  std::uint64_t size_;
  bool bigEndian_;
  bool bigTiff_;
};

// Calls `visit` with every entry of the main directory at `main` and of the EXIF and GPS blocks
// at `exif` and `gps` (0 for none), and of the interoperability block the EXIF block points at.
// False when one of them cannot be read.
bool forEachStoredEntry(
    const StoredDirectories& file, std::uint64_t main, std::uint64_t exif, std::uint64_t gps,
    const std::function<void(int block, const StoredDirectories::Entry&)>& visit);

}  // namespace zotiff

#endif
