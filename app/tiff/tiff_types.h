// tiff_types.h - TIFF's value types with the width of one value of each, and numbers read and
// written in either byte order.
//
// The one table of types and the one byte-order reader of the photo code: the directory reader
// and writer, the maker-note code and the tests' own walker of a file all count value bytes and
// read offsets through here, so that a type added or a width mended holds for all of them. Header
// only, so that test support links nothing of the application for it.
#ifndef TIFF_TYPES_H
#define TIFF_TYPES_H

#include <cstdint>
#include <iterator>

namespace zotiff {

// TIFF's types by number (BigTIFF adds LONG8, SLONG8 and IFD8).
enum TiffType : std::uint16_t {
  kTypeByte = 1,
  kTypeAscii = 2,
  kTypeShort = 3,
  kTypeLong = 4,
  kTypeRational = 5,
  kTypeSByte = 6,
  kTypeUndefined = 7,
  kTypeSShort = 8,
  kTypeSLong = 9,
  kTypeSRational = 10,
  kTypeFloat = 11,
  kTypeDouble = 12,
  kTypeIfd = 13,
  kTypeLong8 = 16,
  kTypeSLong8 = 17,
  kTypeIfd8 = 18,
};

// What one value of a type is: its size in bytes, and whether it is an unsigned whole number
// (BYTE, SHORT, LONG, LONG8, and the offsets IFD and IFD8).
struct TypeShape {
  unsigned width;
  bool unsignedWhole;
};

// The shape of each type by its number; {0, false} where TIFF defines none.
constexpr TypeShape kTypeShapes[] = {
    {0, false}, {1, true},  {1, false}, {2, true}, {4, true},  {8, false}, {1, false},
    {1, false}, {2, false}, {4, false}, {8, false}, {4, false}, {8, false}, {4, true},
    {0, false}, {0, false}, {8, true},  {8, false}, {8, true},
};

// The size in bytes of one value of type `type` (8 for a RATIONAL: numerator and denominator);
// 0 for a number TIFF defines no type for.
constexpr unsigned typeWidth(std::uint16_t type)
{
  return type < std::size(kTypeShapes) ? kTypeShapes[type].width : 0;
}

// Whether the values of type `type` are unsigned whole numbers of typeWidth() bytes: BYTE, SHORT,
// LONG, LONG8, IFD and IFD8.
constexpr bool isUnsignedWhole(std::uint16_t type)
{
  return type < std::size(kTypeShapes) && kTypeShapes[type].unsignedWhole;
}

// The unsigned number of `width` bytes (1 to 8) at `p`, in big- or little-endian order.
inline std::uint64_t readNumber(const std::uint8_t* p, unsigned width, bool bigEndian)
{
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= std::uint64_t(p[i]) << (8 * (bigEndian ? width - 1 - i : i));
  return value;
}

// Stores the low `width` bytes (1 to 8) of `value` at `p`, in big- or little-endian order.
inline void writeNumber(std::uint8_t* p, std::uint64_t value, unsigned width, bool bigEndian)
{
  for (unsigned i = 0; i < width; ++i)
    p[i] = std::uint8_t(value >> (8 * (bigEndian ? width - 1 - i : i)));
}

// The same over char bytes, as QByteArray holds them.
inline std::uint64_t readNumber(const char* p, unsigned width, bool bigEndian)
{
  return readNumber(reinterpret_cast<const std::uint8_t*>(p), width, bigEndian);
}
inline void writeNumber(char* p, std::uint64_t value, unsigned width, bool bigEndian)
{
  writeNumber(reinterpret_cast<std::uint8_t*>(p), value, width, bigEndian);
}

}  // namespace zotiff

#endif
