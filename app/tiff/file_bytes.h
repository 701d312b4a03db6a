// file_bytes.h - the bytes of a file as the maker notes' walks ask for them: a function that reads
// a span of the file, whether it lies in memory or on disk.
#ifndef FILE_BYTES_H
#define FILE_BYTES_H

#include <QByteArray>

#include <cstdint>
#include <functional>

namespace zotiff {

// Reads `size` bytes of the file at `offset` into `bytes`; false when they do not lie inside it.
using FileBytes = std::function<bool(std::uint64_t offset, std::uint64_t size, QByteArray* bytes)>;

}  // namespace zotiff

#endif
