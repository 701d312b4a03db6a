// block_encoder.h - a photo's strips or tiles compressed on several threads and written in order.
#ifndef BLOCK_ENCODER_H
#define BLOCK_ENCODER_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zotiff {

// Writes `count` blocks into `out` in their order: `fill(i, block)` gives the decoded bytes of
// block i into `block` (room for a whole block) and answers their size; `index[i]` is its strip
// or tile number. The blocks are compressed by up to `threads` threads, each with a scratch
// encoder of its own, while this thread writes the compressed blocks as they come, in order: the
// file is the one writing them one by one would give. When fewer threads can be started than
// asked, the ones started do the work; when none can, this thread compresses every block itself.
// Answers false when a block cannot be written; throws std::bad_alloc when memory runs out.
bool writeBlocksInParallel(TIFF* out, size_t count, const std::vector<std::uint32_t>& index,
                           std::uint64_t blockBytes,
                           const std::function<tmsize_t(size_t, std::uint8_t*)>& fill, int threads);

}  // namespace zotiff

#endif
