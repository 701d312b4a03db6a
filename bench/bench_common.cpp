/*
 * Provides the shared plumbing of the matting benches: command-line parsing, loading a data
 * folder's photos with their trimaps and optional ground truths, and turning them into strip,
 * transposed or enlarged variants. It also converts trimaps into solver inputs and measures error,
 * peak memory and time. runOverPhotos ties these together. It lists the photos under data/image,
 * loads each one and passes every variant from photoVariants to the caller's measure function. It
 * prints one line per measurement and ends with the means. Trimaps are snapped on load to the
 * three values kCut, kKeep and kCompute, which every later helper compares against exactly.
 */
#include "bench_common.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "solvers/cf_matt.h"

namespace bench {

bool parseOptions(const std::vector<std::string>& args, Options& o, const FlagParser& own)
{
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      const bool hasValue = i + 1 < args.size();
      if (a == "--trimap" && hasValue) {
        // stoi throws on a non-number, which the catch below turns into a failed parse; only the
        // trimap1 and trimap2 folders can be chosen.
        o.trimap = std::stoi(args[++i]);
        if (o.trimap != 1 && o.trimap != 2) return false;
      } else if (a == "--only" && hasValue) {
        o.only = splitList(args[++i]);
      } else if (a == "--scale" && hasValue) {
        o.scale = std::stoi(args[++i]);
        if (o.scale < 1) return false;
      } else if (!a.empty() && a[0] != '-' && o.data.empty()) {
        o.data = a;
      } else {
        // The caller's parser returns how many arguments it consumed, and 0 or less fails the
        // parse. The loop's ++i adds one more, so used - 1 is skipped here: a flag with one value
        // returns 2 and moves i one extra step.
        const int used = own ? own(args, i) : 0;
        if (used <= 0) return false;
        i += static_cast<size_t>(used) - 1;
      }
    }
  } catch (const std::exception&) {  // a number that does not parse
    return false;
  }
  // A parse without a data folder fails even when every flag was valid.
  return !o.data.empty();
}

FlagParser stripFlags(Options& o, const FlagParser& own)
{
  // o is held by reference, so the Options must outlive the returned parser, while own is captured
  // by value. Flags this lambda does not know go on to own.
  return [&o, own](const std::vector<std::string>& args, size_t i) -> int {
    if (args[i] == "--transpose") {
      o.transpose = true;
      return 1;
    }
    // "--strips 64,256" asks for variants of 64 and 256 rows. A part below 1, or a list with no
    // parts, rejects the flag. A non-numeric part throws, which parseOptions turns into a failed
    // parse.
    if (args[i] == "--strips" && i + 1 < args.size()) {
      o.strips.clear();
      for (const std::string& part : splitList(args[i + 1])) {
        const int rows = std::stoi(part);
        if (rows < 1) return 0;
        o.strips.push_back(rows);
      }
      return o.strips.empty() ? 0 : 2;
    }
    return own ? own(args, i) : 0;
  };
}

namespace {

// The first row of the band of `rows` rows with the most pixels to compute among the bands that
// hold a keep and a cut pixel; -1 when no band holds both.
int bestStrip(const cv::Mat& trimap, int rows)
{
  const int h = trimap.rows;
  if (rows > h) return -1;
  // These are per-row counts of each trimap value, summed over bands below.
  std::vector<int> unknown(h), keep(h), cut(h);
  for (int y = 0; y < h; ++y) {
    const unsigned char* t = trimap.ptr<unsigned char>(y);
    for (int x = 0; x < trimap.cols; ++x) {
      unknown[y] += t[x] == kCompute;
      keep[y] += t[x] == kKeep;
      cut[y] += t[x] == kCut;
    }
  }
  int best = -1;
  long bestUnknown = -1;
  // Running sums over the last `rows` rows: each row is added as it enters and subtracted `rows`
  // steps later.
  long u = 0, k = 0, c = 0;
  for (int y = 0; y < h; ++y) {
    u += unknown[y];
    k += keep[y];
    c += cut[y];
    if (y >= rows) {
      u -= unknown[y - rows];
      k -= keep[y - rows];
      c -= cut[y - rows];
    }
    // Only full windows are considered, and the strict > keeps the topmost band among ties. With
    // rows=3 and h=5, windows end at y=2, 3 and 4, and start at rows 0, 1 and 2.
    if (y + 1 >= rows && k > 0 && c > 0 && u > bestUnknown) {
      bestUnknown = u;
      best = y + 1 - rows;
    }
  }
  return best;
}

Photo transposed(const Photo& p)
{
  Photo t;
  t.name = p.name + "-t";
  cv::transpose(p.image, t.image);
  cv::transpose(p.trimap, t.trimap);
  if (!p.gt.empty()) cv::transpose(p.gt, t.gt);
  return t;
}

}  // namespace

std::vector<Photo> photoVariants(const Photo& photo, const Options& o)
{
  std::vector<Photo> out;
  // Without --strips the single variant is the photo itself.
  if (o.strips.empty()) {
    out.push_back(photo);
  } else {
    for (int rows : o.strips) {
      const int y = bestStrip(photo.trimap, rows);
      if (y < 0) {
        std::cerr << photo.name << ": no band of " << rows
                  << " rows holds a keep and a cut pixel\n";
        continue;
      }
      const cv::Rect band(0, y, photo.image.cols, rows);
      Photo s;
      s.name = photo.name + "-s" + std::to_string(rows);
      // clone gives each strip its own pixels instead of a view into the full photo.
      s.image = photo.image(band).clone();
      s.trimap = photo.trimap(band).clone();
      if (!photo.gt.empty()) s.gt = photo.gt(band).clone();
      out.push_back(std::move(s));
    }
  }
  // Transposing also applies to strips, whose names then end in "-sN-t".
  if (o.transpose)
    for (Photo& p : out) p = transposed(p);
  return out;
}

std::vector<std::string> listPhotos(const std::string& data, const std::vector<std::string>& only)
{
  std::vector<std::string> names;
  const std::filesystem::path dir = std::filesystem::path(data) / "image";
  std::error_code ec;
  // The error_code form makes a missing folder yield an empty list instead of throwing.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".png") names.push_back(e.path().stem().string());
  }
  // Sorting makes the run order independent of the directory listing.
  std::sort(names.begin(), names.end());
  if (only.empty()) return names;
  std::vector<std::string> chosen;
  // Names keep the order --only gave; unknown ones are reported and dropped.
  for (const std::string& n : only) {
    if (std::find(names.begin(), names.end(), n) != names.end()) {
      chosen.push_back(n);
    } else {
      std::cerr << "no photo named " << n << " in " << dir.string() << "\n";
    }
  }
  return chosen;
}

namespace {

cv::Mat readOrThrow(const std::filesystem::path& path, int flags)
{
  cv::Mat m = cv::imread(path.string(), flags);
  if (m.empty()) throw std::runtime_error("cannot read " + path.string());
  return m;
}

}  // namespace

cv::Mat snapTrimap(const cv::Mat& trimap)
{
  cv::Mat snapped(trimap.size(), CV_8UC1);
  for (int y = 0; y < trimap.rows; ++y) {
    const unsigned char* t = trimap.ptr<unsigned char>(y);
    unsigned char* s = snapped.ptr<unsigned char>(y);
    // Values below 64 become cut, values above 192 become keep, and 64 to 192 become compute, so
    // in-between trimap greys still end up as one of the three values.
    for (int x = 0; x < trimap.cols; ++x) s[x] = t[x] < 64 ? kCut : t[x] > 192 ? kKeep : kCompute;
  }
  return snapped;
}

Photo loadPhoto(const std::string& data, const std::string& name, int trimapNumber)
{
  const std::filesystem::path root(data);
  Photo p;
  p.name = name;
  p.image = readOrThrow(root / "image" / (name + ".png"), cv::IMREAD_COLOR);
  cv::Mat t = readOrThrow(root / ("trimap" + std::to_string(trimapNumber)) / (name + ".png"),
                          cv::IMREAD_GRAYSCALE);
  p.trimap = snapTrimap(t);
  const std::filesystem::path gt = root / "gt" / (name + ".png");
  if (std::filesystem::exists(gt)) p.gt = readOrThrow(gt, cv::IMREAD_GRAYSCALE);
  if (p.trimap.size() != p.image.size() || (!p.gt.empty() && p.gt.size() != p.image.size())) {
    throw std::runtime_error("sizes differ for " + name);
  }
  return p;
}

void enlarge(Photo& photo, int k)
{
  // A factor of 1 or less leaves the photo unchanged.
  if (k <= 1) return;
  const cv::Size size(photo.image.cols * k, photo.image.rows * k);
  cv::Mat image, trimap, gt;
  // The image uses cubic interpolation, while the trimap and ground truth use nearest so they keep
  // only their original values.
  cv::resize(photo.image, image, size, 0, 0, cv::INTER_CUBIC);
  cv::resize(photo.trimap, trimap, size, 0, 0, cv::INTER_NEAREST);
  if (!photo.gt.empty()) cv::resize(photo.gt, gt, size, 0, 0, cv::INTER_NEAREST);
  photo.image = image;
  photo.trimap = trimap;
  // gt stays empty when the photo had none.
  photo.gt = gt;
}

void trimapToConstraints(const cv::Mat& trimap, cv::Mat& map, cv::Mat& alpha)
{
  map.create(trimap.size(), CV_8UC1);
  alpha.create(trimap.size(), CV_8UC1);
  for (int y = 0; y < trimap.rows; ++y) {
    for (int x = 0; x < trimap.cols; ++x) {
      const unsigned char t = trimap.at<unsigned char>(y, x);
      // In the map, 0 marks pixels to solve and 255 fixed ones. The alpha gives each fixed pixel
      // its value: 255 for keep, and 0 for cut and for pixels to compute.
      map.at<unsigned char>(y, x) = t == kCompute ? 0 : 255;
      alpha.at<unsigned char>(y, x) = t == kKeep ? 255 : 0;
    }
  }
}

cv::Mat trimapToMap(const cv::Mat& trimap)
{
  cv::Mat map(trimap.size(), CV_8UC1);
  for (int y = 0; y < trimap.rows; ++y) {
    const unsigned char* t = trimap.ptr<unsigned char>(y);
    unsigned char* m = map.ptr<unsigned char>(y);
    for (int x = 0; x < trimap.cols; ++x)
      m[x] = t[x] == kCut ? ZO_MAP_CUT : t[x] == kKeep ? ZO_MAP_KEEP : ZO_MAP_COMPUTE;
  }
  return map;
}

ZOPSStructMsk2 wholePhotoRequest(cv::Mat& bgra, cv::Mat& map, cv::Mat& aux, cv::Mat& output)
{
  ZOPSStructMsk2 req;
  // Zeroing first leaves output and aux with zero fields when their Mats are empty.
  std::memset(&req, 0, sizeof req);
  req.image = bgra.data;
  req.imageStride = static_cast<int32_t>(bgra.step);
  req.map = map.data;
  req.mapStride = static_cast<int32_t>(map.step);
  if (!output.empty()) {
    req.output = output.data;
    req.outputStride = static_cast<int32_t>(output.step);
  }
  if (!aux.empty()) {
    req.aux = aux.data;
    req.auxStride = static_cast<int32_t>(aux.step);
  }
  // The region of interest is the whole image.
  req.width = req.roiWidth = bgra.cols;
  req.height = req.roiHeight = bgra.rows;
  return req;
}

void solveClosedForm(const cv::Mat& bgr, cv::Mat& map, cv::Mat& alpha)
{
  std::vector<cv::Mat> channels;
  cv::split(bgr, channels);
  // The stride of the first plane serves all three, since split gives them the same size and type.
  unsigned char* planes[3] = {channels[0].data, channels[1].data, channels[2].data};
  CFMatt solver;
  solver.CompAlphaMap(planes, static_cast<int>(channels[0].step), map.cols, map.rows, map.data,
                      static_cast<int>(map.step), alpha.data, static_cast<int>(alpha.step));
}

Errors matteErrors(const cv::Mat& alpha, const cv::Mat& gt, const cv::Mat& trimap)
{
  Errors e;
  double sum = 0, sq = 0;
  for (int y = 0; y < trimap.rows; ++y) {
    for (int x = 0; x < trimap.cols; ++x) {
      // Only pixels to compute are scored.
      if (trimap.at<unsigned char>(y, x) != kCompute) continue;
      const double d = (alpha.at<unsigned char>(y, x) - gt.at<unsigned char>(y, x)) / 255.0;
      sum += std::fabs(d);
      sq += d * d;
      ++e.unknown;
    }
  }
  // SAD is on alpha scaled to 0..1 and reported in thousands: 2000 pixels each off by 255 give
  // 2.0. MSE is per scored pixel, or 0 when there is none.
  e.sad = sum / 1000.0;
  e.mse = e.unknown > 0 ? sq / static_cast<double>(e.unknown) : 0.0;
  return e;
}

double meanAbsDifference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
  double sum = 0;
  long count = 0;
  for (int y = 0; y < a.rows; ++y) {
    for (int x = 0; x < a.cols; ++x) {
      // An empty mask counts every pixel.
      if (!mask.empty() && mask.at<unsigned char>(y, x) == 0) continue;
      sum += std::abs(a.at<unsigned char>(y, x) - b.at<unsigned char>(y, x));
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

double peakResidentMb()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is the peak resident size in kB, so 204800 kB gives 200 MB. The result is 0 when the
    // file or the line is absent.
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream in(line.substr(6));
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
  }
  return 0.0;
}

bool resetPeakResident()
{
  std::ofstream clear("/proc/self/clear_refs");
  if (!clear) return false;
  // On Linux, writing 5 to clear_refs resets the peak resident figure, so a later peakResidentMb
  // measures from here. The function answers false when the file cannot be opened or written.
  clear << "5";
  return static_cast<bool>(clear);
}

double nowSeconds()
{
  using Clock = std::chrono::steady_clock;
  // The steady clock's epoch is arbitrary, so only differences between two calls mean anything.
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

std::vector<std::string> splitList(const std::string& s)
{
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) {
    // Empty parts are skipped: "a,,b" gives a and b.
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

int runOverPhotos(const Options& o,
                  const std::function<std::optional<Measurement>(Photo&)>& measure)
{
  const std::vector<std::string> names = listPhotos(o.data, o.only);
  if (names.empty()) {
    std::cerr << "no photos in " << o.data << "/image\n";
    return 1;
  }
  double sumSeconds = 0, sumPeak = 0, sumSad = 0, sumMse = 0;
  int done = 0, withPeak = 0, withErrors = 0, failed = 0;
  std::vector<std::string> extraNames;
  std::map<std::string, double> extraSums;
  for (const std::string& name : names) {
    Photo p;
    try {
      // A photo that fails to load counts as a failure and is skipped.
      p = loadPhoto(o.data, name, o.trimap);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      ++failed;
      continue;
    }
    for (Photo& variant : photoVariants(p, o)) {
      // An empty result from measure counts as a failure.
      const std::optional<Measurement> m = measure(variant);
      if (!m) {
        ++failed;
        continue;
      }
      ++done;
      sumSeconds += m->seconds;
      std::printf("%s %s seconds=%.3f", variant.name.c_str(), m->label.c_str(), m->seconds);
      if (m->peakMb) {
        sumPeak += *m->peakMb;
        ++withPeak;
        std::printf(" peak_mb=%.0f", *m->peakMb);
      }
      if (m->errors) {
        sumSad += m->errors->sad;
        sumMse += m->errors->mse;
        ++withErrors;
        std::printf(" sad=%.3f mse=%.5f", m->errors->sad, m->errors->mse);
      }
      for (const auto& [key, value] : m->extra) {
        // extraNames keeps the order in which keys were first seen, for the mean line.
        if (extraSums.count(key) == 0) extraNames.push_back(key);
        extraSums[key] += value;
        std::printf(" %s=%.3f", key.c_str(), value);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (done > 0) {
    std::printf("mean:");
    if (withErrors > 0) std::printf(" sad=%.3f mse=%.5f", sumSad / withErrors, sumMse / withErrors);
    std::printf(" seconds=%.3f", sumSeconds / done);
    if (withPeak > 0) std::printf(" peak_mb=%.0f", sumPeak / withPeak);
    for (const std::string& key : extraNames)
      std::printf(" %s=%.3f", key.c_str(), extraSums[key] / done);
    std::printf("\n");
  }
  // Status 0 only when nothing failed and at least one variant was measured.
  return failed == 0 && done > 0 ? 0 : 1;
}

}  // namespace bench
