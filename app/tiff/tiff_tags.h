// tiff_tags.h - copying tags between libtiff directories: the custom tags (texts, profiles,
// private and unknown tags) a photo's main directory carries, and the IFD pointers among them.
#ifndef TIFF_TAGS_H
#define TIFF_TAGS_H

#include <QString>

#include <tiffio.h>

#include <cstdint>
#include <initializer_list>

namespace zotiff {

// Copies one tag of the libtiff custom kind (every tag without a field of its own in libtiff's
// directory: texts, ICC profile, XMP, IPTC, Photoshop, private and unknown tags) from the
// input's current directory into the output's. A tag of one value a sample is copied only when
// `sampleCountKept`. Answers an empty text, or why the tag cannot be written.
QString copyCustomTag(TIFF* in, TIFF* out, std::uint32_t tag, bool sampleCountKept);

// Copies every tag of the input's current directory but `skipped` into the output's; answers the
// first failure's text, or an empty one.
QString copyCustomTags(TIFF* in, TIFF* out, bool sampleCountKept,
                       std::initializer_list<std::uint32_t> skipped);

// An IFD offset held in `tag` of the current directory. libtiff knows the EXIF and GPS pointers;
// the interoperability pointer it reads as an unknown tag of one value, of the file's type.
// False when the directory has no such one-value pointer.
bool ifdPointer(TIFF* tif, std::uint32_t tag, std::uint64_t* offset);

// Writes the interoperability pointer into the output's current (EXIF) directory.
bool setInteropPointer(TIFF* out, std::uint64_t offset);

}  // namespace zotiff

#endif
