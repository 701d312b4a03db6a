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

namespace zotiff {

class StoredReader;

// The refusal of a file that libtiff could not open or one of whose directories it could not
// read, from its last error `error` (empty when it gave none): "damaged TIFF file (...)" for
// damage, or what cannot be edited with what to do about it. A tag is named as tag_names.h names
// it. Where libtiff's words only hint at the cause, `file` (when given; the photo's file) tells
// it from what the file stores: a value libtiff refuses as the main directory stores it (libtiff
// names the count of some tags' values, ExtraSamples', instead of the value), the tag stored
// with a type TIFF does not define, which of the picture's width, height and sample size is
// missing or 0, and why a directory that lies inside the file cannot be read. Without it, the
// refusal says only what libtiff's words tell.
QString plainOpenFailure(const QString& error, const StoredReader* file = nullptr);

// Why a strip or tile of `compression` could not be decoded, from libtiff's error while decoding
// it: "its data ends before its last row", "its LZW data is damaged", ...
QString plainDecodeFailure(const QString& error, std::uint16_t compression);

}  // namespace zotiff

#endif
