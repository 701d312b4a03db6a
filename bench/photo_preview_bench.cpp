// photo_preview_bench: what a photo's previews cost its opening, beside the same photo without
// them, run side by side in one process.
//
// Usage:
//   photo_preview_bench [--rounds N] WITH WITHOUT [WITH WITHOUT ...]
//     Loads each pair of files (a photo with its previews, the same photo without them) N times
//     (5 by default), the rounds interleaved, and prints each file's median and best time, what
//     loading said (its notes, or the reason it was refused) and the median of each pair's
//     ratios, round by round (a round's pair loaded one after the other, so that a machine whose
//     speed drifts moves both).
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
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  std::vector<std::vector<double>> times(size_t(files.size()));
  std::vector<std::string> said(size_t(files.size()));
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < files.size(); ++i)
      times[size_t(i)].push_back(timedLoad(files[i], &said[size_t(i)]));
  for (int i = 0; i < files.size(); i += 2) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r)
      ratios.push_back(times[size_t(i)][size_t(r)] / times[size_t(i + 1)][size_t(r)]);
    for (int j : {i, i + 1})
      std::printf("%s: median %.3f s, best %.3f s, %s\n", qPrintable(files[j]),
                  median(times[size_t(j)]),
                  *std::min_element(times[size_t(j)].begin(), times[size_t(j)].end()),
                  said[size_t(j)].c_str());
    std::printf("  ratio %.2f (median of %d rounds)\n", median(ratios), rounds);
  }
  return 0;
}
