// tiff_pages_support.h - what the tests of pages behind a photo share: the sample photo, files of
// several pages written through libtiff, and a photo opened and saved as a user would, its second
// save compared with its first.
#ifndef TIFF_PAGES_SUPPORT_H
#define TIFF_PAGES_SUPPORT_H

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace zotifftest {

// The sample photo (a real one: a cat on a blanket, 451 x 300) as ARGB32; null when it cannot be
// read.
QImage samplePhoto();

// A page of the file written: its picture, and how it is stored.
struct Page {
  QImage picture;
  bool jpeg = false;       // JPEG compressed (YCbCr, subsampled 2 x 2), else LZW
  std::uint32_t kind = 0;  // its NewSubfileType; 0: none written
  bool subIfd = false;     // a SubIFD of the first page, rather than a page of the chain
  int quality = 75;        // the JPEG quality
};

// Writes `pages` as one TIFF, each a directory without NewSubfileType or PageNumber unless its
// kind is given, as tools that join files and Pillow write them; those marked subIfd (next to
// the first) as SubIFDs of the first page, as cameras and raw converters write thumbnails. False
// when libtiff cannot (no JPEG codec among the causes).
bool writePages(const QString& path, const std::vector<Page>& pages);

// The directories in the file's chain.
int pagesOf(const QString& path);

// Opens the photo at `path`: answers "loaded: <notes>", after checking that its picture is
// `first`, that a save leaves one page of it, and that the saved photo saved again gives the
// same bytes; or the reason it was refused (the file then unchanged).
std::string openAndSaveAsUser(const QString& path, const QImage& first);

// What opening answers for a photo of `n` previews, and for a file of `n` pages refused.
std::string previewsLoaded(int n);
std::string severalPages(int n);

// Runs `command` through the shell, its output dropped; false when it fails or the tool is
// missing (the caller then says it skipped).
bool run(const std::string& command);

// `path` quoted for the shell.
std::string quoted(const QString& path);

}  // namespace zotifftest

#endif
