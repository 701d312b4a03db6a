// The check of a settings file before QtCore's QSettings reads it.
//
// QSettings keeps typed values in its INI files as "@Variant(...)" (and "@DateTime(...)"): the
// bytes of a QDataStream. Reading any key of a section decodes every value of that section, and
// writing decodes them all; a container's element count is taken from the file and its memory
// reserved before a single element is read. A value of seventy bytes can so ask for gigabytes.
// This module finds, without Qt, the lines of a settings file whose values cannot be decoded
// within their own size: a count larger than the bytes left, a type that is not known to be
// bounded, nesting deeper than kMaxNesting, or text the check cannot read exactly as QtCore
// does. It follows QtCore's INI reading (lines, quotes, escapes, lists) byte for byte.
#pragma once

#include <cstddef>
#include <vector>

namespace zo::prefs {

// A line of the file: bytes [begin, end).
struct LineSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Containers nested deeper than this make a value unusable.
inline constexpr int kMaxNesting = 32;

// The lines of the settings text `data` (`size` bytes) whose values are unusable, in file order.
// Cost: linear in the size of the text.
std::vector<LineSpan> unusableValueLines(const char* data, std::size_t size);

}  // namespace zo::prefs
