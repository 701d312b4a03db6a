// stored_block.h - the kinds of directory a photo holds: its main directory, its EXIF, GPS and
// interoperability blocks, any other. The directories as stored (stored_directories.h) tell
// which tags of each are pointers by it, and the names of tags (tag_names.h) which table names
// a tag of it; both include this, neither the other.
#ifndef STORED_BLOCK_H
#define STORED_BLOCK_H

namespace zotiff {

// The kind of a directory in a photo, for the words of a reason and which tags are pointers.
enum StoredBlock { kMainBlock, kExifBlock, kGpsBlock, kInteropBlock, kOtherBlock };

}  // namespace zotiff

#endif
