// matting_bench recover-compare: how far two runs of `compute --recover --save DIR` agree. For
// every NAME.png saved in both folders it compares bytes 0 to 2 of the pixels the recovery writes
// (the photo less its 3-pixel frame) and prints, per photo and over all of them, the share of bytes
// within 1 level, the number more than 3 levels apart and the largest difference; then the same
// over the recovered pixels alone (map from 5 to 250 in the first run's NAME.map.png), where the
// two runs can differ at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "commands.h"

namespace bench {
namespace {

struct Agreement {
  long long bytes = 0;
  long long within1 = 0;
  long long over3 = 0;
  int largest = 0;

  void add(int difference)
  {
    ++bytes;
    if (difference <= 1) ++within1;
    if (difference > 3) ++over3;
    largest = std::max(largest, difference);
  }
  void add(const Agreement& o)
  {
    bytes += o.bytes;
    within1 += o.within1;
    over3 += o.over3;
    largest = std::max(largest, o.largest);
  }
  double within1Percent() const { return bytes == 0 ? 100.0 : 100.0 * within1 / bytes; }
};

void print(const char* what, const Agreement& a)
{
  std::printf(" %s_bytes=%lld %s_within1=%.4f%% %s_over3=%lld %s_max=%d", what, a.bytes, what,
              a.within1Percent(), what, a.over3, what, a.largest);
}

}  // namespace

int runRecoverCompare(const std::vector<std::string>& args)
{
  if (args.size() != 2) {
    std::cerr << "usage: matting_bench recover-compare DIR_A DIR_B\n";
    return 2;
  }
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(args[0], ec)) {
    const std::string file = e.path().filename().string();
    if (e.path().extension() == ".png" && file.find(".map.") == std::string::npos)
      names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());

  Agreement allWritten, allRecovered;
  int compared = 0;
  for (const std::string& name : names) {
    const cv::Mat a =
        cv::imread((fs::path(args[0]) / (name + ".png")).string(), cv::IMREAD_UNCHANGED);
    const cv::Mat b =
        cv::imread((fs::path(args[1]) / (name + ".png")).string(), cv::IMREAD_UNCHANGED);
    const cv::Mat map =
        cv::imread((fs::path(args[0]) / (name + ".map.png")).string(), cv::IMREAD_UNCHANGED);
    if (b.empty()) {
      std::cerr << name << ": not in " << args[1] << "\n";
      continue;
    }
    if (a.size() != b.size() || a.type() != b.type() || a.channels() < 3) {
      std::cerr << name << ": the two outputs differ in size or kind\n";
      return 1;
    }
    const bool withMap = !map.empty() && map.size() == a.size() && map.type() == CV_8UC1;
    const int channels = a.channels();
    Agreement written, recovered;
    for (int y = 3; y <= a.rows - 4; ++y) {
      const uint8_t* ra = a.ptr<uint8_t>(y);
      const uint8_t* rb = b.ptr<uint8_t>(y);
      const uint8_t* rm = withMap ? map.ptr<uint8_t>(y) : nullptr;
      for (int x = 3; x <= a.cols - 4; ++x) {
        const bool band = rm != nullptr && rm[x] >= 5 && rm[x] <= 250;
        for (int c = 0; c < 3; ++c) {
          const int d = std::abs(int(ra[channels * x + c]) - int(rb[channels * x + c]));
          written.add(d);
          if (band) recovered.add(d);
        }
      }
    }
    std::printf("%s", name.c_str());
    print("written", written);
    if (withMap) print("recovered", recovered);
    std::printf("\n");
    allWritten.add(written);
    allRecovered.add(recovered);
    ++compared;
  }
  if (compared == 0) {
    std::cerr << "no photo saved in both " << args[0] << " and " << args[1] << "\n";
    return 1;
  }
  std::printf("all: photos=%d", compared);
  print("written", allWritten);
  print("recovered", allRecovered);
  std::printf("\n");
  return 0;
}

}  // namespace bench
