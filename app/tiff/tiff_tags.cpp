// tiff_tags.cpp - copying libtiff custom tags and reading IFD pointers.
#include "tiff_tags.h"

#include <algorithm>

namespace zotiff {

// Finds the reader's field for `tag` and registers it on the writer if the writer lacks one. It
// then picks one of four copy paths by how libtiff passes the values: with a count, as text, as
// one value, or as a fixed array. A tag the reader has no field for, or whose value it cannot get,
// is skipped with an empty answer rather than a failure.
QString copyCustomTag(TIFF* in, TIFF* out, std::uint32_t tag, bool sampleCountKept)
{
  const QString failed = QStringLiteral("tag %1 cannot be written back").arg(tag);
  const TIFFField* field = TIFFFieldWithTag(in, tag);
  if (!field) return QString();
  if (!TIFFFieldWithTag(out, tag)) {
    // An unknown tag: the writer learns it as the reader did.
    TIFFFieldInfo info{};
    info.field_tag = tag;
    // TIFF_VARIABLE2 with passcount 1 makes the writer take a count and a pointer, whatever count
    // width the reader's field uses; the count-size check further down settles which width the
    // writer ended up with.
    info.field_readcount = TIFF_VARIABLE2;
    info.field_writecount = TIFF_VARIABLE2;
    info.field_type = TIFFFieldDataType(field);
    info.field_bit = FIELD_CUSTOM;
    info.field_oktochange = 1;
    info.field_passcount = 1;
    info.field_name = const_cast<char*>(TIFFFieldName(field));
    // TIFFMergeFieldInfo answers nonzero when it fails, so the copy ends there with the tag's
    // failure text.
    if (TIFFMergeFieldInfo(out, &info, 1) != 0) return failed;
  }
  const TIFFDataType type = TIFFFieldDataType(field);
  const int readCount = TIFFFieldReadCount(field);
  // Turns a libtiff success flag into either the empty answer or the failure text that every path
  // shares.
  auto done = [&](bool ok) { return ok ? QString() : failed; };
  if (TIFFFieldPassCount(field)) {
    void* data = nullptr;
    std::uint32_t count = 0;
    // The reader's field decides whether its count comes back as 32 or 16 bits; reading it into
    // the wrong width would fill only part of `count`.
    if (TIFFFieldSetGetCountSize(field) == 4) {
      if (!TIFFGetField(in, tag, &count, &data)) return QString();
    } else {
      std::uint16_t count16 = 0;
      if (!TIFFGetField(in, tag, &count16, &data)) return QString();
      count = count16;
    }
    // libtiff cannot write an entry without values.
    if (count == 0 || !data) return QStringLiteral("tag %1 holds no value").arg(tag);
    // The writer's field may not match the reader's, so the writer's own count width decides
    // whether the count goes as 32 bits or as an int. A count over 65535 cannot go as 16 bits, so
    // it fails rather than being cut short.
    if (TIFFFieldSetGetCountSize(TIFFFieldWithTag(out, tag)) == 4)
      return done(TIFFSetField(out, tag, count, data) != 0);
    return done(count <= 0xffff && TIFFSetField(out, tag, int(count), data) != 0);
  }
  if (type == TIFF_ASCII) {
    char* text = nullptr;
    // A text the reader does not have is nothing to copy, not a failure.
    if (!TIFFGetField(in, tag, &text) || !text) return QString();
    return done(TIFFSetField(out, tag, text) != 0);
  }
  if (readCount == 1) {
    // For one value, its C width rather than its TIFF type decides the variable it is read into,
    // because libtiff hands rationals back as float or double.
    const int size = TIFFFieldSetGetSize(field);
    const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
                      type == TIFF_DOUBLE;
    if (real && size == 4) {
      float value = 0;
      // A value that cannot be read leaves nothing to copy and counts as done; a float is passed
      // on as a double.
      return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, double(value)) != 0);
    }
    if (real) {
      double value = 0;
      return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0);
    }
    // Integers go by width: 1- and 2-byte values are passed as int, as variadic arguments are
    // promoted, and 4- and 8-byte values are passed as they are.
    switch (size) {
      case 1: {
        std::uint8_t value = 0;
        return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, int(value)) != 0);
      }
      case 2: {
        std::uint16_t value = 0;
        return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, int(value)) != 0);
      }
      case 4: {
        std::uint32_t value = 0;
        return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0);
      }
      default: {
        std::uint64_t value = 0;
        return done(!TIFFGetField(in, tag, &value) || TIFFSetField(out, tag, value) != 0);
      }
    }
  }
  // A fixed number of values, or one a sample: passed as an array.
  if (readCount == TIFF_SPP && !sampleCountKept) return QString();
  // Without a passed count, a variable-length value has no known length here, so it is left out
  // rather than copied.
  if (readCount == TIFF_VARIABLE || readCount == TIFF_VARIABLE2) return QString();
  void* data = nullptr;
  if (!TIFFGetField(in, tag, &data) || !data) return QString();
  return done(TIFFSetField(out, tag, data) != 0);
}

// Walks libtiff's list of the custom tags of the reader's current directory in list order and
// stops at the first tag that cannot be written back.
QString copyCustomTags(TIFF* in, TIFF* out, bool sampleCountKept,
                       std::initializer_list<std::uint32_t> skipped)
{
  for (int i = 0, n = TIFFGetTagListCount(in); i < n; ++i) {
    const std::uint32_t tag = TIFFGetTagListEntry(in, i);
    if (std::find(skipped.begin(), skipped.end(), tag) != skipped.end()) continue;
    const QString failure = copyCustomTag(in, out, tag, sampleCountKept);
    if (!failure.isEmpty()) return failure;
  }
  return QString();
}

// A pointer libtiff defines comes back through one TIFFGetField straight into the 64-bit offset.
// One read as a counted unknown tag is taken only when it holds exactly one value of LONG or IFD
// (4 bytes) or LONG8 or IFD8 (8 bytes), widened to 64 bits.
bool ifdPointer(TIFF* tif, std::uint32_t tag, std::uint64_t* offset)
{
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  if (!field) return false;
  if (!TIFFFieldPassCount(field)) return TIFFGetField(tif, tag, offset) != 0;
  void* data = nullptr;
  std::uint32_t count = 0;
  if (TIFFFieldSetGetCountSize(field) == 4) {
    if (!TIFFGetField(tif, tag, &count, &data)) return false;
  } else {
    std::uint16_t count16 = 0;
    if (!TIFFGetField(tif, tag, &count16, &data)) return false;
    count = count16;
  }
  if (count != 1 || !data) return false;
  switch (TIFFFieldDataType(field)) {
    case TIFF_LONG:
    case TIFF_IFD:
      *offset = *static_cast<const std::uint32_t*>(data);
      return true;
    case TIFF_LONG8:
    case TIFF_IFD8:
      *offset = *static_cast<const std::uint64_t*>(data);
      return true;
    default:
      return false;
  }
}

// Writes the interoperability pointer into the output's current (EXIF) directory.
bool setInteropPointer(TIFF* out, std::uint64_t offset)
{
  // The pointer's type follows the output: IFD8 in a BigTIFF, LONG in a classic file.
  const bool big = TIFFIsBigTIFF(out) != 0;
  if (!TIFFFieldWithTag(out, TIFFTAG_INTEROPERABILITYIFD)) {
    TIFFFieldInfo info{};
    info.field_tag = TIFFTAG_INTEROPERABILITYIFD;
    info.field_readcount = TIFF_VARIABLE2;
    info.field_writecount = TIFF_VARIABLE2;
    info.field_type = big ? TIFF_IFD8 : TIFF_LONG;
    info.field_bit = FIELD_CUSTOM;
    info.field_oktochange = 1;
    info.field_passcount = 1;
    info.field_name = const_cast<char*>("InteroperabilityIFD");
    if (TIFFMergeFieldInfo(out, &info, 1) != 0) return false;
  }
  const TIFFField* field = TIFFFieldWithTag(out, TIFFTAG_INTEROPERABILITYIFD);
  // A field libtiff defines itself takes the offset with no count.
  if (!TIFFFieldPassCount(field)) return TIFFSetField(out, TIFFTAG_INTEROPERABILITYIFD, offset);
  // An 8-byte field gets the offset as it is, and a 4-byte one gets it cut to 32 bits. An offset
  // that does not survive the cut fails instead of pointing elsewhere: 0x100000000 cuts to 0,
  // which differs, so the answer is false.
  const std::uint32_t offset32 = std::uint32_t(offset);
  const void* value = TIFFFieldDataType(field) == TIFF_IFD8 || TIFFFieldDataType(field) == TIFF_LONG8
                          ? static_cast<const void*>(&offset)
                          : static_cast<const void*>(&offset32);
  if (value == &offset32 && offset32 != offset) return false;
  // The count goes at the width the field expects: a 32-bit value, or an int for a 16-bit count.
  return TIFFFieldSetGetCountSize(field) == 4
             ? TIFFSetField(out, TIFFTAG_INTEROPERABILITYIFD, std::uint32_t(1), value) != 0
             : TIFFSetField(out, TIFFTAG_INTEROPERABILITYIFD, 1, value) != 0;
}


}  // namespace zotiff
