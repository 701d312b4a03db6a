// tag_names.h - the names of the tags a photo's directories hold, for the words of a refusal.
//
// A reason names a tag as the TIFF, EXIF and GPS standards do ("Software", "ExtraSamples",
// "DateTimeOriginal", "GPSLatitude"), never by its number alone: the tables here hold TIFF's
// baseline and extension tags with the private ones photos commonly carry (XMP, IPTC, ICC
// profile, Photoshop's), the EXIF tags, the GPS tags and the interoperability tags. A tag no
// table names is "tag" and its number. libtiff's own names for the tags it reports ("Photometric",
// "Tag 33434") lead to the same names.
#ifndef TAG_NAMES_H
#define TAG_NAMES_H

#include <QString>

#include <cstdint>

#include "stored_block.h"

namespace zotiff {

// The name of `tag` in a directory of kind `block` (a StoredBlock of stored_block.h): TIFF's
// and EXIF's names in the main directory, the EXIF block and any other directory, GPS names in
// the GPS block, interoperability names in the interoperability block; "tag 65000" for a tag
// none of them names.
QString tagName(int block, std::uint16_t tag);

// The number of the main directory's tag that libtiff calls `name` (its own field name, the
// TIFF or EXIF name, or "Tag 33434" for one it does not know); -1 for a name none of these is.
int tagNumber(const QString& name);

}  // namespace zotiff

#endif
