// block_encoder.cpp - compressing a photo's blocks on several threads.
#include "block_encoder.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "tiff_codecs.h"
#include "tiff_handles.h"
#include "worker_threads.h"

namespace zotiff {

namespace {

// A scratch TIFF in memory with the layout and codec of the writer `out`, which compresses
// one strip or tile at a time for a thread of its own: the bytes it gives for a block are the
// bytes `out` would write for it (same codec, predictor, fill order and block size), so that
// blocks compressed by several such encoders can be written into `out` raw, in order.
class BlockEncoder {
 public:
  explicit BlockEncoder(TIFF* out)
  {
    tif_ = openMemoryWriter("block", out, &memory_, &messages_);
    if (!tif_) return;
    headerBytes_ = memory_.bytes.size();
    std::uint32_t u32 = 0, u32b = 0;
    std::uint16_t u16 = 0, compression = 0, planar = 0;
    bool ok = TIFFGetField(out, TIFFTAG_IMAGEWIDTH, &u32) &&
              TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, u32) &&
              TIFFGetField(out, TIFFTAG_IMAGELENGTH, &u32) &&
              TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, u32) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_BITSPERSAMPLE, &u16) &&
              TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, u16) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_SAMPLESPERPIXEL, &u16) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, u16) &&
              TIFFGetField(out, TIFFTAG_PHOTOMETRIC, &u16) &&
              TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, u16) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_PLANARCONFIG, &planar) &&
              TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, planar) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_FILLORDER, &u16) &&
              TIFFSetField(tif_, TIFFTAG_FILLORDER, u16) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_SAMPLEFORMAT, &u16) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, u16) &&
              TIFFGetFieldDefaulted(out, TIFFTAG_COMPRESSION, &compression) &&
              TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression);
    if (ok && takesPredictor(compression) && TIFFGetFieldDefaulted(out, TIFFTAG_PREDICTOR, &u16))
      ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, u16);
    if (ok && TIFFIsTiled(out)) {
      ok = TIFFGetField(out, TIFFTAG_TILEWIDTH, &u32) &&
           TIFFGetField(out, TIFFTAG_TILELENGTH, &u32b) &&
           TIFFSetField(tif_, TIFFTAG_TILEWIDTH, u32) &&
           TIFFSetField(tif_, TIFFTAG_TILELENGTH, u32b);
    } else if (ok) {
      ok = TIFFGetFieldDefaulted(out, TIFFTAG_ROWSPERSTRIP, &u32) &&
           TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, u32);
    }
    // The same blocks, numbered the same way.
    ok = ok && TIFFIsTiled(tif_) == TIFFIsTiled(out) &&
         (TIFFIsTiled(out) ? TIFFNumberOfTiles(tif_) == TIFFNumberOfTiles(out)
                           : TIFFNumberOfStrips(tif_) == TIFFNumberOfStrips(out));
    if (!ok) {
      TIFFClose(tif_);
      tif_ = nullptr;
    }
  }
  ~BlockEncoder()
  {
    if (tif_) TIFFClose(tif_);
  }
  BlockEncoder(const BlockEncoder&) = delete;
  BlockEncoder& operator=(const BlockEncoder&) = delete;

  bool valid() const { return tif_ != nullptr; }

  // Compresses block `index` (a strip or a tile), `size` decoded bytes at `data`, into `encoded`.
  bool encode(std::uint32_t index, std::uint8_t* data, tmsize_t size,
              std::vector<std::uint8_t>* encoded)
  {
    // Each block is appended behind the header, where the one before it was: the scratch
    // file never holds more than one block.
    memory_.bytes.truncate(headerBytes_);
    const tmsize_t written = TIFFIsTiled(tif_) ? TIFFWriteEncodedTile(tif_, index, data, size)
                                               : TIFFWriteEncodedStrip(tif_, index, data, size);
    if (written < 0) return false;
    const std::uint64_t offset = TIFFGetStrileOffset(tif_, index);
    const std::uint64_t count = TIFFGetStrileByteCount(tif_, index);
    if (offset < std::uint64_t(headerBytes_) ||
        offset + count > std::uint64_t(memory_.bytes.size()))
      return false;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(memory_.bytes.constData()) + offset;
    encoded->assign(begin, begin + count);
    return true;
  }

 private:
  MemoryFile memory_;
  qint64 headerBytes_ = 0;
  ZoTiffMessages messages_;
  TIFF* tif_ = nullptr;
};

}  // namespace

bool writeBlocksInParallel(TIFF* out, size_t count, const std::vector<std::uint32_t>& index,
                           std::uint64_t blockBytes,
                           const std::function<tmsize_t(size_t, std::uint8_t*)>& fill, int threads)
{
  std::vector<std::unique_ptr<BlockEncoder>> encoders;
  for (int i = 0; i < threads; ++i) {
    auto encoder = std::make_unique<BlockEncoder>(out);
    if (!encoder->valid()) break;
    encoders.push_back(std::move(encoder));
  }
  if (encoders.empty()) return false;

  struct Slot {
    std::vector<std::uint8_t> bytes;
    bool ready = false;
  };
  std::vector<Slot> compressed(count);
  std::mutex mutex;
  std::condition_variable changed;
  bool failed = false;  // under `mutex`
  bool outOfMemory = false;
  std::atomic<size_t> next{0};
  auto stop = [&](bool memory) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      failed = true;
      outOfMemory = outOfMemory || memory;
    }
    changed.notify_all();
  };
  auto work = [&](BlockEncoder* encoder) {
    try {
      std::vector<std::uint8_t> block(static_cast<size_t>(blockBytes));
      std::vector<std::uint8_t> encoded;
      for (size_t i = next++; i < count; i = next++) {
        const tmsize_t size = fill(i, block.data());
        if (!encoder->encode(index[i], block.data(), size, &encoded)) return stop(false);
        {
          const std::lock_guard<std::mutex> lock(mutex);
          if (failed) return;
          compressed[i].bytes = std::move(encoded);
          compressed[i].ready = true;
        }
        changed.notify_all();
        encoded = std::vector<std::uint8_t>();
      }
    } catch (const std::bad_alloc&) {
      stop(true);
    } catch (...) {
      stop(false);
    }
  };
  const bool tiled = TIFFIsTiled(out);
  auto writeRaw = [&](size_t i, std::vector<std::uint8_t>& bytes) {
    const tmsize_t written =
        tiled ? TIFFWriteRawTile(out, index[i], bytes.data(), tmsize_t(bytes.size()))
              : TIFFWriteRawStrip(out, index[i], bytes.data(), tmsize_t(bytes.size()));
    return written == tmsize_t(bytes.size());
  };
  // Joined before the state above goes, whichever way this function ends.
  WorkerThreads workers;
  const int started =
      workers.start(int(encoders.size()), [&](int i) { work(encoders[size_t(i)].get()); });
  if (started == 0) {
    // Not one thread could be started: this thread compresses the blocks itself, in order, into
    // the same file.
    std::vector<std::uint8_t> block(static_cast<size_t>(blockBytes));
    std::vector<std::uint8_t> encoded;
    for (size_t i = 0; i < count; ++i) {
      const tmsize_t size = fill(i, block.data());
      if (!encoders.front()->encode(index[i], block.data(), size, &encoded) ||
          !writeRaw(i, encoded))
        return false;
    }
    return true;
  }

  bool ok = true;
  for (size_t i = 0; i < count && ok; ++i) {
    std::vector<std::uint8_t> bytes;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return compressed[i].ready || failed; });
      if (!compressed[i].ready) break;
      bytes = std::move(compressed[i].bytes);
    }
    ok = writeRaw(i, bytes);
  }
  if (!ok) stop(false);
  workers.join();
  if (outOfMemory) throw std::bad_alloc();
  return ok && !failed;
}

}  // namespace zotiff
