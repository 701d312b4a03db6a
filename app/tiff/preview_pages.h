// preview_pages.h - the pictures behind a TIFF's first page that may be its previews, and the
// proof, level by level, that they are: the later directories of the file's chain and the
// pictures stored beneath the first page (its SubIFDs, and the SubIFDs and chains beneath
// those, as image editors store a pyramid).
//
// A picture is a candidate by its size and marks alone, decided before any pixel is decoded: a
// page marked reduced-resolution, and any picture beneath the first page, no larger than the
// photo on either side (of the photo's size only when marked reduced); an unmarked page of the
// chain only as raw converters write thumbnails, at most half as wide and half as high and of the
// photo's shape; none marked as a page of several. A file with another picture is refused before
// the photo is decoded.
//
// The candidates are then proved from the largest down: each is decoded and compared with the
// smallest picture already proved (the photo first) that is at least its size on both sides,
// and with the photo itself when that fails (reduced_page.h: any filter, sharpened, nearest
// neighbour, in uniform bars; in stale tones only when marked reduced). A level of a pyramid is
// thus compared with the level above it, which is small and decoded already, not with the whole
// photo; a pyramid of any depth is judged level by level. One candidate that does not show its
// reference refuses the file, in words that name it.
#ifndef PREVIEW_PAGES_H
#define PREVIEW_PAGES_H

#include <QImage>
#include <QString>

#include <cstdint>
#include <vector>

struct tiff;
struct ZoTiffMessages;

namespace zotiff {

struct PhotoFile;

// A picture behind the first page that is left out only when its pixels show the photo reduced.
struct PreviewPage {
  std::uint32_t directory = 0;  // in the file's chain, when subIfd is 0
  std::uint64_t subIfd = 0;     // the directory's offset, for a picture beneath the first page
  std::size_t beneath = 0;      // which of the first page's SubIFDs it lies beneath (0 first)
  std::uint32_t width = 0, height = 0;
  bool markedReduced = false;  // NewSubfileType's reduced-resolution bit
};

// What gathering the candidates found: the candidates, or a refusal (`damaged`: libtiff could
// not read a directory, its error then told by the caller).
struct PreviewGathering {
  std::vector<PreviewPage> pages;
  std::size_t subIfds = 0;  // SubIFDs of the first page
  QString refusal;
  bool damaged = false;
};

// The most pictures behind the first page that are looked at; a file of more is one of pages.
// Far beyond any pyramid (each level at most the one above: 1 x 1 after 32 halvings of the
// largest photo).
constexpr std::size_t kMostPreviewPages = 64;

// The candidates of the file `tif` holds (of `directories` directories in its chain), from the
// first page's tags and the directories' sizes and marks; leaves the first directory current.
// `messages` (tif's) holds, when a directory cannot be read, what libtiff said of it.
PreviewGathering gatherPreviewPages(tiff* tif, std::uint32_t directories,
                                    ZoTiffMessages* messages);

// Proves each of `pages` a preview of `photo` (the first page's picture, as loaded) from its
// pixels; answers an empty text, or the refusal naming the first that is not one (or cannot be
// decoded). `fileSize` bounds what a page's blocks may claim; a large page is decoded on several
// threads, through handles of their own on `file` (tif's file; none when null). Leaves `tif` in
// another directory.
QString provePreviewPages(tiff* tif, const PhotoFile* file, std::uint64_t fileSize,
                          const QImage& photo,
                          const PreviewGathering& gathered, std::uint32_t directories);

// The words of a file of `directories` pages refused as several pages.
QString severalPagesRefusal(std::uint32_t directories);

}  // namespace zotiff

#endif
