// photo_preview_bench: what a photo's previews cost its opening, beside the same photo without
// them, run side by side in one process.
//
// Usage:
//   photo_preview_bench [--rounds N] WITH WITHOUT [WITH WITHOUT ...]
//     Loads each pair of files (a photo with its previews, the same photo without them) N times
//     (5 by default), the rounds interleaved, and prints each file's best time, what loading
//     said (its notes, or the reason it was refused) and the ratio of each pair.
//     bench/photo_previews.sh makes such pairs with gdaladdo and libtiff's tools.
//   photo_preview_bench --open FILE...
//     Loads each file once and prints its time and what loading said.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tiff_file.h"

namespace {

// Loads `path` once: the time in seconds, and what loading said into `said`.
double timedLoad(const QString& path, std::string* said)
{
  QElapsedTimer timer;
  timer.start();
  QString reason;
  const auto photo = ZoTiffPhoto::load(path, &reason);
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  if (!photo) *said = "refused: " + reason.toStdString();
  else *said = "loaded" + (photo->notes().isEmpty()
                               ? std::string()
                               : ": " + photo->notes().join(QStringLiteral("; ")).toStdString());
  return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
  int rounds = 5;
  bool open = false;
  QStringList files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--open")) open = true;
    else files << QFile::decodeName(argv[i]);
  }
  if (files.isEmpty() || (!open && files.size() % 2)) {
    std::fprintf(stderr, "usage: photo_preview_bench [--rounds N] WITH WITHOUT ...\n"
                         "       photo_preview_bench --open FILE...\n");
    return 2;
  }
  if (open) {
    for (const QString& f : files) {
      std::string said;
      const double s = timedLoad(f, &said);
      std::printf("%s: %.3f s, %s\n", qPrintable(f), s, said.c_str());
    }
    return 0;
  }
  std::vector<double> best(size_t(files.size()), std::numeric_limits<double>::max());
  std::vector<std::string> said(size_t(files.size()));
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < files.size(); ++i)
      best[size_t(i)] = std::min(best[size_t(i)], timedLoad(files[i], &said[size_t(i)]));
  for (int i = 0; i < files.size(); i += 2) {
    std::printf("%s: %.3f s, %s\n", qPrintable(files[i]), best[size_t(i)], said[size_t(i)].c_str());
    std::printf("%s: %.3f s, %s\n", qPrintable(files[i + 1]), best[size_t(i + 1)],
                said[size_t(i + 1)].c_str());
    std::printf("  ratio %.2f\n", best[size_t(i)] / best[size_t(i + 1)]);
  }
  return 0;
}
