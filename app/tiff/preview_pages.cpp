// preview_pages.cpp - the pictures behind the first page, gathered by their size and marks and
// proved previews by their pixels, level by level.
#include "preview_pages.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include <tiffio.h>

#include "page_reductions.h"
#include "reduced_page.h"
#include "tiff_codecs.h"
#include "tiff_handles.h"
#include "worker_threads.h"

namespace zotiff {

namespace {

// What tells a directory's picture as a page or a preview.
struct PictureShape {
  std::uint32_t width = 0, height = 0;
  // Marked as a page of several: the page flag of NewSubfileType, or a PageNumber giving two
  // pages or more (tools that join files give 0, "not known").
  bool page = false;
  bool reduced = false;  // marked as a reduced-resolution picture
};

// The shape of the current directory's picture.
PictureShape pictureShape(TIFF* tif)
{
  PictureShape shape;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &shape.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &shape.height);
  std::uint32_t kind = 0;
  std::uint16_t number = 0, pages = 0;
  const bool marked = TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) != 0;
  shape.page = (marked && (kind & FILETYPE_PAGE)) ||
               (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &pages) && pages >= 2);
  shape.reduced = marked && (kind & FILETYPE_REDUCEDIMAGE);
  return shape;
}

// Whether an unmarked directory behind the first, of picture `other`, may be a thumbnail of the
// first one's picture `first`, as raw converters write one without marking it reduced-resolution:
// neither is marked as a page, it is at most half as wide and half as high, and it has the same
// shape, its sides within one pixel of the first's scaled down (160 x 106 of 350 x 233). A
// smaller picture of another shape, or one marked as a page, stays a page: several pages are
// refused rather than one of them dropped.
bool previewOfFirst(const PictureShape& first, const PictureShape& other)
{
  if (first.page || other.page || !other.width || !other.height) return false;
  if (std::uint64_t(other.width) * 2 > first.width || std::uint64_t(other.height) * 2 > first.height)
    return false;
  // |w' h - h' w| <= max(w, h): the thumbnail's sides each within a pixel of the scaled ones.
  const std::int64_t across = std::int64_t(other.width) * first.height;
  const std::int64_t down = std::int64_t(other.height) * first.width;
  return std::abs(across - down) <= std::int64_t(std::max(first.width, first.height));
}

// Whether a picture marked as a reduced-resolution one, or one beneath the first page, may be a
// preview of the first page's `first`: not marked as a page, no larger on either side, and
// smaller, or of its size when marked reduced (a copy its writer calls reduced). Its shape may
// differ (a camera's thumbnail of another shape, the photo inside bars).
bool reducedOfFirst(const PictureShape& first, const PictureShape& other)
{
  return !first.page && !other.page && other.width && other.height &&
         other.width <= first.width && other.height <= first.height &&
         (other.reduced ||
          std::uint64_t(other.width) * other.height < std::uint64_t(first.width) * first.height);
}

// The first page's SubIFDs.
std::vector<std::uint64_t> subIfdsOf(TIFF* tif)
{
  std::uint16_t count = 0;
  std::uint64_t* offsets = nullptr;
  if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) && offsets)
    return std::vector<std::uint64_t>(offsets, offsets + count);
  return {};
}

QString notAPreview(std::size_t beneath, std::size_t subIfds)
{
  return QStringLiteral("a picture stored beneath the photo (SubIFD %1 of %2) cannot be kept, and "
                        "it is not a preview of the photo: save it as a photo of its own first, "
                        "or remove it with a TIFF tool")
      .arg(beneath + 1)
      .arg(subIfds);
}

// Makes the directory of `page` the current one of `tif`; false when libtiff cannot read it.
bool selectPage(TIFF* tif, const PreviewPage& page)
{
  return page.subIfd ? TIFFSetSubDirectory(tif, page.subIfd) != 0
                     : TIFFSetDirectory(tif, tdir_t(page.directory)) != 0;
}

// How the block of the current directory at (x, y), a strip or a tile, is stored in each of
// its `planes`.
enum class BlockStorage { kStored, kEmpty, kPartlyEmpty };

BlockStorage blockStorage(TIFF* tif, bool tiled, std::uint16_t planes, std::uint32_t x,
                          std::uint32_t y)
{
  std::uint16_t empty = 0;
  for (std::uint16_t plane = 0; plane < planes; ++plane) {
    const std::uint32_t number =
        tiled ? TIFFComputeTile(tif, x, y, 0, plane) : TIFFComputeStrip(tif, y, plane);
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, number, &error);
    const std::uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif, number, &error);
    // One that cannot be told is left to the reader, which then tells what it cannot decode.
    if (!error && !offset && !count) ++empty;
  }
  return empty == 0 ? BlockStorage::kStored
                    : empty == planes ? BlockStorage::kEmpty : BlockStorage::kPartlyEmpty;
}

// The pixel `p` of libtiff's RGBA reader (R, G, B and A from the lowest byte up) in Qt's order.
inline QRgb qtPixel(std::uint32_t p)
{
  return qRgba(int(TIFFGetR(p)), int(TIFFGetG(p)), int(TIFFGetB(p)), int(TIFFGetA(p)));
}

// Reads the picture of `page` (current in `tif`, rows from the top in its file) into `raster`
// (width x height, rows from the top, in Qt's pixels, each turned as it is copied from the
// reader's block rather than in a pass of its own) strip by strip or tile by
// tile, on several threads for a large one, each through a handle of its own on `file`: a 4224 x
// 4224 LZW overview took 0.7 s on one core of the build machine. A strip or tile stored empty
// (neither place nor bytes, as GDAL stores one that holds nothing, which libtiff's reader
// refuses) is the zero samples it stands for: black, transparent where the picture has alpha.
// False when a block cannot be decoded, or when only some of the planes of a separate-plane
// picture store it empty (libtiff's reader takes every plane of a block or none).
bool readBlocks(TIFF* tif, const PhotoFile* file, const PreviewPage& page, std::uint32_t width,
                std::uint32_t height, std::uint32_t* raster)
{
  const bool tiled = TIFFIsTiled(tif) != 0;
  std::uint32_t blockWidth = width, blockHeight = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockHeight);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &blockHeight);
    blockHeight = std::min(blockHeight, height);
  }
  if (!blockWidth || !blockHeight || std::uint64_t(blockWidth) * blockHeight > (1u << 28)) return false;
  std::uint16_t extras = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &extraTypes);
  const std::uint32_t empty = extras ? 0u : 0xff000000u;
  std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const std::uint16_t planes =
      planar == PLANARCONFIG_SEPARATE ? std::max<std::uint16_t>(samples, 1) : 1;
  struct Block {
    std::uint32_t x, y;
  };
  std::vector<Block> blocks;
  for (std::uint32_t y = 0; y < height; y += blockHeight)
    for (std::uint32_t x = 0; x < width; x += blockWidth) blocks.push_back({x, y});
  std::vector<std::unique_ptr<ReadHandle>> helpers;
  if (file && std::uint64_t(width) * height >= (1u << 20) && blocks.size() >= 16) {
    const int wanted = std::min(std::max(1, QThread::idealThreadCount()), 8) - 1;
    for (int i = 0; i < wanted; ++i) {
      auto helper = std::make_unique<ReadHandle>(file, TIFFFileName(tif));
      if (!helper->tif || !selectPage(helper->tif, page)) break;
      decodeEveryByteChecked(helper->tif);
      helpers.push_back(std::move(helper));
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&](TIFF* t) {
    std::vector<std::uint32_t> buffer(size_t(blockWidth) * blockHeight);
    for (size_t i = next++; i < blocks.size() && !failed; i = next++) {
      const Block& b = blocks[i];
      const std::uint32_t rows = std::min(blockHeight, height - b.y);
      const std::uint32_t columns = std::min(blockWidth, width - b.x);
      const BlockStorage storage = blockStorage(t, tiled, planes, b.x, b.y);
      const bool stored = storage != BlockStorage::kEmpty;
      // The reader answers a block's rows from its bottom up: a tile's full height, a strip's
      // rows of the picture.
      const bool read =
          storage == BlockStorage::kEmpty ||
          (storage == BlockStorage::kStored &&
           (tiled ? TIFFReadRGBATileExt(t, b.x, b.y, buffer.data(), 1)
                  : TIFFReadRGBAStripExt(t, b.y, buffer.data(), 1)));
      if (!read) {
        failed = true;
        break;
      }
      const std::uint32_t held = tiled ? blockHeight : rows;
      for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint32_t* out = raster + size_t(b.y + r) * width + b.x;
        if (!stored) {
          std::fill(out, out + columns, empty);
          continue;
        }
        const std::uint32_t* in = buffer.data() + size_t(held - 1 - r) * blockWidth;
        std::transform(in, in + columns, out, qtPixel);
      }
    }
  };
  try {
    WorkerThreads threads;
    threads.start(int(helpers.size()), [&](int i) { work(helpers[size_t(i)]->tif); });
    work(tif);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return !failed;
}

// The picture of `preview` in a file of `fileSize` bytes through libtiff's RGBA reader (any
// colour space and compression it decodes, JPEG and old-style JPEG included), premultiplied, in
// the order the file stores its rows and columns; null when it cannot be decoded whole. A page
// whose strips, tiles or JPEG stream lie outside the file, or whose bytes cannot hold a byte a
// pixel by its codec's most expansion, is not decoded: its picture is never allocated. Leaves
// `tif` in that directory.
QImage decodedPage(TIFF* tif, const PhotoFile* file, const PreviewPage& preview,
                   std::uint64_t fileSize)
{
  if (!selectPage(tif, preview)) return QImage();
  decodeEveryByteChecked(tif);
  std::uint32_t width = 0, height = 0;
  std::uint16_t orientation = ORIENTATION_TOPLEFT, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  char message[1024] = "";
  if (!width || !height || width > 1000000 || height > 1000000 || !TIFFRGBAImageOK(tif, message))
    return QImage();
  std::uint64_t bytes = 0;
  bool stream = false;
  if (compression == COMPRESSION_OJPEG) {
    // An old-style JPEG picture may be one JPEG stream, named apart from its strips (which a
    // camera's thumbnail often leaves out).
    std::uint64_t offset = 0, count = 0;
    if (TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &offset) &&
        TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &count) && offset) {
      if (offset > fileSize || count > fileSize - offset) return QImage();
      bytes = count;
      stream = true;
    }
  }
  const std::uint32_t blocks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  bool emptyBlocks = false;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
    const std::uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &error);
    if (stream && (error || (!offset && !count))) continue;  // no strips beside the stream
    if (!error && !offset && !count) {
      emptyBlocks = true;
      continue;
    }
    if (error || offset > fileSize || count > fileSize - offset) return QImage();
    bytes = std::min(bytes + count, fileSize);  // blocks that share bytes count them once at most
  }
  if (bytes * maxExpansion(compression) < std::uint64_t(width) * std::uint64_t(height))
    return QImage();
  QImage page = largePicture(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
  if (page.isNull()) return QImage();
  // Asked in its own orientation, the reader turns nothing. Its pixels hold R, G, B and A from
  // the lowest byte up: turned into Qt's order in place (readBlocks turns them as it copies).
  auto* raster = reinterpret_cast<std::uint32_t*>(page.bits());
  if (orientation == ORIENTATION_TOPLEFT && !stream)
    return readBlocks(tif, file, preview, width, height, raster) ? page : QImage();
  if (emptyBlocks || !TIFFReadRGBAImageOriented(tif, width, height, raster, orientation, 1))
    return QImage();
  for (std::uint32_t y = 0; y < height; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(page.scanLine(int(y)));
    std::transform(row, row + width, row, qtPixel);
  }
  return page;
}

// The words of a page that cannot be shown to be a preview: `decoded` when its pixels were read.
QString refusalOf(TIFF* tif, const PreviewPage& page, bool decoded, std::size_t subIfds,
                  std::uint32_t directories)
{
  if (decoded)
    return page.subIfd ? notAPreview(page.beneath, subIfds) : severalPagesRefusal(directories);
  std::uint16_t compression = COMPRESSION_NONE;
  if (selectPage(tif, page)) TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // What the page is stored with, when the reader has no decoder for it.
  const QString stored =
      compression == COMPRESSION_NONE ? QStringLiteral("its samples") : compressionName(compression);
  if (page.subIfd)
    return QStringLiteral("a picture stored beneath the photo (SubIFD %1 of %2) cannot be kept, "
                          "and its pixels (%3) cannot be decoded here to show that it is a "
                          "preview of the photo: save it as a photo of its own first, or remove "
                          "it with a TIFF tool")
        .arg(page.beneath + 1)
        .arg(subIfds)
        .arg(stored);
  return QStringLiteral("several pages cannot be kept (a file of %1 pages; the pixels of page %2 "
                        "(%3) cannot be decoded here to show that it is a preview of the first): "
                        "save each page as a photo of its own first")
      .arg(directories)
      .arg(page.directory + 1)
      .arg(stored);
}

// What the picture of `page` (in a file of `fileSize` bytes) is decoded from: the tags that shape
// its decoding, as bytes, and the place and size of each of its strips or tiles. Empty tags when
// it is not told by these alone (old-style JPEG, colour spaces not followed here) or its blocks
// do not lie inside the file. Two pages alike in these and in their blocks' bytes decode to the
// same picture.
struct StoredPicture {
  QByteArray tags;
  struct Block {
    std::uint64_t offset, count;
  };
  std::vector<Block> blocks;
};

StoredPicture storedPicture(TIFF* tif, const PreviewPage& page, std::uint64_t fileSize)
{
  StoredPicture stored;
  if (!selectPage(tif, page)) return stored;
  std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_OJPEG ||
      (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE &&
       photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_PALETTE &&
       photometric != PHOTOMETRIC_YCBCR))
    return stored;
  QByteArray tags;
  auto add = [&tags](const void* data, std::size_t size) {
    tags.append(static_cast<const char*>(data), qsizetype(size));
  };
  for (const std::uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP,
                                  TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH}) {
    std::uint32_t v = 0;
    TIFFGetField(tif, tag, &v);
    add(&v, sizeof v);
  }
  for (const std::uint32_t tag :
       {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_COMPRESSION,
        TIFFTAG_PLANARCONFIG, TIFFTAG_PREDICTOR, TIFFTAG_FILLORDER, TIFFTAG_SAMPLEFORMAT,
        TIFFTAG_ORIENTATION, TIFFTAG_YCBCRPOSITIONING}) {
    std::uint16_t v = 0;
    TIFFGetFieldDefaulted(tif, tag, &v);
    add(&v, sizeof v);
  }
  {
    std::uint16_t count = 0, horizontal = 0, vertical = 0;
    std::uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &types);
    add(&count, sizeof count);
    if (types) add(types, sizeof(std::uint16_t) * count);
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
    add(&horizontal, sizeof horizontal);
    add(&vertical, sizeof vertical);
    float* coefficients = nullptr;
    if (photometric == PHOTOMETRIC_YCBCR &&
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) && coefficients)
      add(coefficients, 3 * sizeof(float));
    float* blackWhite = nullptr;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &blackWhite) && blackWhite)
      add(blackWhite, 6 * sizeof(float));
    std::uint16_t bits = 8;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && bits <= 16 &&
        TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
      const std::size_t entries = std::size_t(1) << bits;
      add(red, entries * 2);
      add(green, entries * 2);
      add(blue, entries * 2);
    }
    std::uint32_t tablesSize = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesSize, &tables) && tables) {
      add(&tablesSize, sizeof tablesSize);
      add(tables, tablesSize);
    }
  }
  const std::uint32_t blocks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    int error = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
    const std::uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &error);
    if (error || offset > fileSize || count > fileSize - offset || count > (1u << 28))
      return StoredPicture();
    stored.blocks.push_back({offset, count});
  }
  stored.tags = tags;
  return stored;
}

// Whether two pages `a` and `b` are stored alike (storedPicture): the same tags, and strips or
// tiles of the same sizes holding the same bytes, compared byte for byte as read through `tif`'s
// own handle (whose reads the photo's digest takes, adding nothing for bytes it holds already:
// the proved page's blocks were read when it was decoded). Stops at the first block that
// differs.
bool storedAlike(TIFF* tif, const StoredPicture& a, const StoredPicture& b)
{
  if (a.tags.isEmpty() || a.tags != b.tags || a.blocks.size() != b.blocks.size()) return false;
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    const StoredPicture::Block &x = a.blocks[i], &y = b.blocks[i];
    // An empty block (no place, no bytes) stands for zeros: only another empty one is alike.
    if (x.count != y.count || (x.offset == 0 && x.count == 0) != (y.offset == 0 && y.count == 0))
      return false;
  }
  const auto read = handleReader(tif);
  std::vector<char> first, second;
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    const StoredPicture::Block &x = a.blocks[i], &y = b.blocks[i];
    if (x.offset == y.offset || x.count == 0) continue;
    try {
      first.resize(std::size_t(x.count));
      second.resize(std::size_t(y.count));
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!read(y.offset, second.data(), y.count) || !read(x.offset, first.data(), x.count) ||
        std::memcmp(first.data(), second.data(), std::size_t(x.count)) != 0)
      return false;
  }
  return true;
}

// A picture proved to show the photo as a whole (not inside bars): a reference for smaller ones.
struct ProvedLevel {
  QImage picture;
  bool photo = false;
  bool toned = false;  // proved only in other tones than the photo's (marked reduced, stale)
};

}  // namespace

QString severalPagesRefusal(std::uint32_t directories)
{
  return QStringLiteral("several pages cannot be kept (a file of %1 pages): save each page as a "
                        "photo of its own first")
      .arg(directories);
}

PreviewGathering gatherPreviewPages(TIFF* tif, std::uint32_t directories, ZoTiffMessages* messages)
{
  PreviewGathering result;
  // What libtiff says of a directory read is about that one.
  auto fresh = [messages] {
    messages->lastError.clear();
    return true;
  };
  auto damaged = [&result] {
    result.damaged = true;
    return result;
  };
  auto refused = [&result](const QString& text) {
    result.refusal = text;
    result.pages.clear();
    return result;
  };
  const PictureShape first = pictureShape(tif);
  std::set<std::uint64_t> seen{TIFFCurrentDirOffset(tif)};
  // The pages of the chain: each holds no pictures beneath it that leaving it out would lose.
  for (std::uint32_t d = 1; d < directories; ++d) {
    if (fresh() && !TIFFSetDirectory(tif, tdir_t(d))) return damaged();
    seen.insert(TIFFCurrentDirOffset(tif));
    const PictureShape shape = pictureShape(tif);
    const bool maybe = shape.reduced ? reducedOfFirst(first, shape) : previewOfFirst(first, shape);
    if (!maybe || !subIfdsOf(tif).empty() || result.pages.size() >= kMostPreviewPages)
      return refused(severalPagesRefusal(directories));
    result.pages.push_back({d, 0, 0, shape.width, shape.height, shape.reduced});
  }
  if (fresh() && !TIFFSetDirectory(tif, 0)) return damaged();
  {
    std::uint32_t kind = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind);
    const std::vector<std::uint64_t> subIfds = subIfdsOf(tif);
    if ((directories > 1 || !subIfds.empty()) && (kind & FILETYPE_REDUCEDIMAGE))
      return refused(QStringLiteral("several pages cannot be kept (the first page is a preview of "
                                    "another): save the full-size page as a photo of its own "
                                    "first"));
    result.subIfds = subIfds.size();
  }
  // The pictures beneath the first page, and beneath those, and the chains that lead on from
  // them: each a candidate by its size.
  const std::vector<std::uint64_t> top = subIfdsOf(tif);
  for (std::size_t i = 0; i < top.size(); ++i) {
    std::vector<std::uint64_t> waiting{top[i]};
    while (!waiting.empty()) {
      const std::uint64_t offset = waiting.back();
      waiting.pop_back();
      if (!offset || (fresh() && !TIFFSetSubDirectory(tif, offset))) return damaged();
      if (!seen.insert(offset).second) return refused(notAPreview(i, top.size()));
      const PictureShape shape = pictureShape(tif);
      if (!reducedOfFirst(first, shape)) return refused(notAPreview(i, top.size()));
      if (result.pages.size() >= kMostPreviewPages)
        return refused(QStringLiteral("%1 pictures stored beneath the photo (SubIFDs) and behind "
                                      "it cannot be kept, more than a file's previews: save them "
                                      "as photos of their own first, or remove them with a TIFF "
                                      "tool")
                           .arg(result.pages.size() + 1));
      result.pages.push_back({0, offset, i, shape.width, shape.height, shape.reduced});
      const std::vector<std::uint64_t> below = subIfdsOf(tif);
      waiting.insert(waiting.end(), below.rbegin(), below.rend());
      if (!TIFFLastDirectory(tif)) {
        if (fresh() && !TIFFReadDirectory(tif)) return damaged();
        waiting.push_back(TIFFCurrentDirOffset(tif));
      }
    }
  }
  if (fresh() && !TIFFSetDirectory(tif, 0)) return damaged();
  return result;
}

QString provePreviewPages(TIFF* tif, const PhotoFile* file, std::uint64_t fileSize,
                          const QImage& photo,
                          const PreviewGathering& gathered, std::uint32_t directories)
{
  // The largest first: each level of a pyramid after the one above it.
  std::vector<PreviewPage> pages = gathered.pages;
  std::stable_sort(pages.begin(), pages.end(), [](const PreviewPage& a, const PreviewPage& b) {
    return std::uint64_t(a.width) * a.height > std::uint64_t(b.width) * b.height;
  });
  std::vector<ProvedLevel> proved{{photo, true}};
  // Pages stored byte for byte as one proved before (copies of one preview): how each proved
  // page that another candidate has the size of is stored, and whether it was proved with the
  // leeway of a page marked reduced (which an unmarked copy has not).
  struct ProvedBytes {
    StoredPicture stored;
    bool marked;
  };
  std::vector<ProvedBytes> provedBytes;
  auto sharesSize = [&](const PreviewPage& page) {
    return std::count_if(pages.begin(), pages.end(), [&](const PreviewPage& other) {
             return other.width == page.width && other.height == page.height;
           }) > 1;
  };
  for (const PreviewPage& page : pages) {
    StoredPicture stored;
    if (sharesSize(page)) stored = storedPicture(tif, page, fileSize);
    if (std::any_of(provedBytes.begin(), provedBytes.end(), [&](const ProvedBytes& p) {
          return (!p.marked || page.markedReduced) && storedAlike(tif, p.stored, stored);
        }))
      continue;
    const QImage picture = decodedPage(tif, file, page, fileSize);
    if (picture.isNull()) return refusalOf(tif, page, false, gathered.subIfds, directories);
    // The smallest proved picture at least the page's size on both sides, then the photo; for a
    // page whose tones must match, none proved only in other tones.
    const PageLeeway leeway{page.markedReduced};
    const ProvedLevel* above = &proved.front();
    for (const ProvedLevel& level : proved)
      if (level.picture.width() >= picture.width() && level.picture.height() >= picture.height() &&
          std::uint64_t(level.picture.width()) * level.picture.height() <
              std::uint64_t(above->picture.width()) * above->picture.height() &&
          (leeway.staleTones || !level.toned))
        above = &level;
    bool whole = false, toned = false;
    bool shows = showsReference(above->picture, picture, leeway, &whole, &toned);
    if (!shows && !above->photo) shows = showsReference(photo, picture, leeway, &whole, &toned);
    toned = toned || above->toned;
    if (!shows) return refusalOf(tif, page, true, gathered.subIfds, directories);
    if (!stored.tags.isEmpty()) provedBytes.push_back({std::move(stored), page.markedReduced});
    if (!whole) continue;
    // A proved level of a size proved before takes its place: a stack of copies of one size
    // holds one of them.
    const auto same = std::find_if(proved.begin() + 1, proved.end(), [&](const ProvedLevel& l) {
      return l.picture.size() == picture.size();
    });
    if (same != proved.end()) *same = {picture, false, toned};
    else proved.push_back({picture, false, toned});
  }
  return QString();
}

}  // namespace zotiff
