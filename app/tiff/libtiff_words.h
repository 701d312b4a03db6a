// libtiff_words.h - plain reasons for what libtiff reports about a photo it cannot read.
//
// libtiff tells why it cannot open a file or decode a strip in its own words ("Sanity check on
// size of "BitsPerSample" value failed", "Using code not yet in table"). A refusal states the
// cause in the program's own words instead, and what to do where there is something; libtiff's
// text follows only where nothing better can be said, as the detail of the same cause.
#ifndef LIBTIFF_WORDS_H
#define LIBTIFF_WORDS_H

#include <QString>

#include <cstdint>
#include <functional>

namespace zotiff {

// The values a file stores for the main directory's tag `tag`, as text ("31489", "8, 8, 16");
// empty when they cannot be told.
using StoredValues = std::function<QString(int tag)>;

// The refusal of a file that libtiff could not open or one of whose directories it could not
// read, from its last error `error` (empty when it gave none): "damaged TIFF file (...)" for
// damage, or what cannot be edited with what to do about it. A tag is named as tag_names.h names
// it. A value libtiff refuses is told as `storedValues` (when given) finds it in the main
// directory: libtiff names the count of some tags' values (ExtraSamples) instead of the value.
QString plainOpenFailure(const QString& error, const StoredValues& storedValues = nullptr);

// Why a strip or tile of `compression` could not be decoded, from libtiff's error while decoding
// it: "its data ends before its last row", "its LZW data is damaged", ...
QString plainDecodeFailure(const QString& error, std::uint16_t compression);

}  // namespace zotiff

#endif
