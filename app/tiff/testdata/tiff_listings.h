// tiff_listings.h - what other programs and a plain reading of the bytes say a TIFF holds, for
// tests that compare a photo before and after it is written back.
#ifndef TIFF_LISTINGS_H
#define TIFF_LISTINGS_H

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// Whether the command `name` runs here (`name -h` or `name -ver` answers).
bool zoHaveTool(const char* name);

// exiftool's listing of every tag in every block as "[group] Name : value" lines, without the
// lines that tell what a written-back photo may change: the file's own facts, the samples and
// where they lie, and lines holding any text in `dropped`. `options` are exiftool's, e.g.
// "-a -G1 -s" or "-a -G1 -u -n -s" (unknown tags, numbers as stored). With `warnings`, exiftool's
// own warnings stay in the listing.
std::string zoExiftoolListing(const QString& path, const std::vector<std::string>& dropped,
                              const std::string& options = "-a -G1 -s", bool warnings = false);

// exiv2's listing of every tag (-pa) and its warnings, without the entries that tell where the
// samples, the blocks and the maker note lie and what the samples are, and without the maker
// note's bytes (their offsets move with it; the tags exiv2 reads from it are listed).
std::string zoExiv2Listing(const QString& path);

// Every entry of a file's main directory and of its EXIF, GPS and interoperability blocks as
// stored: its block, tag, type, count and value bytes, sorted. The entries that tell where the
// samples and blocks lie, and the sample kinds, are left out: a written-back photo changes them;
// with `noteBytes` false, a MakerNote is listed without its bytes (its offsets may move with it).
std::vector<std::string> zoStoredEntries(const QByteArray& bytes, bool noteBytes = true);

#endif
