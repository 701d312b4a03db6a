#include "bench_common.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace bench {

std::vector<std::string> listPhotos(const std::string& data, const std::vector<std::string>& only)
{
  std::vector<std::string> names;
  const std::filesystem::path dir = std::filesystem::path(data) / "image";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".png") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  if (only.empty()) return names;
  std::vector<std::string> chosen;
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

Photo loadPhoto(const std::string& data, const std::string& name, int trimapNumber)
{
  const std::filesystem::path root(data);
  Photo p;
  p.name = name;
  p.image = readOrThrow(root / "image" / (name + ".png"), cv::IMREAD_COLOR);
  cv::Mat t = readOrThrow(root / ("trimap" + std::to_string(trimapNumber)) / (name + ".png"),
                          cv::IMREAD_GRAYSCALE);
  p.trimap.create(t.size(), CV_8UC1);
  for (int y = 0; y < t.rows; ++y) {
    for (int x = 0; x < t.cols; ++x) {
      const unsigned char v = t.at<unsigned char>(y, x);
      p.trimap.at<unsigned char>(y, x) = v < 64 ? kCut : v > 192 ? kKeep : kCompute;
    }
  }
  const std::filesystem::path gt = root / "gt" / (name + ".png");
  if (std::filesystem::exists(gt)) p.gt = readOrThrow(gt, cv::IMREAD_GRAYSCALE);
  if (p.trimap.size() != p.image.size() || (!p.gt.empty() && p.gt.size() != p.image.size())) {
    throw std::runtime_error("sizes differ for " + name);
  }
  return p;
}

void enlarge(Photo& photo, int k)
{
  if (k <= 1) return;
  const cv::Size size(photo.image.cols * k, photo.image.rows * k);
  cv::Mat image, trimap, gt;
  cv::resize(photo.image, image, size, 0, 0, cv::INTER_CUBIC);
  cv::resize(photo.trimap, trimap, size, 0, 0, cv::INTER_NEAREST);
  if (!photo.gt.empty()) cv::resize(photo.gt, gt, size, 0, 0, cv::INTER_NEAREST);
  photo.image = image;
  photo.trimap = trimap;
  photo.gt = gt;
}

void trimapToConstraints(const cv::Mat& trimap, cv::Mat& map, cv::Mat& alpha)
{
  map.create(trimap.size(), CV_8UC1);
  alpha.create(trimap.size(), CV_8UC1);
  for (int y = 0; y < trimap.rows; ++y) {
    for (int x = 0; x < trimap.cols; ++x) {
      const unsigned char t = trimap.at<unsigned char>(y, x);
      map.at<unsigned char>(y, x) = t == kCompute ? 0 : 255;
      alpha.at<unsigned char>(y, x) = t == kKeep ? 255 : 0;
    }
  }
}

Errors matteErrors(const cv::Mat& alpha, const cv::Mat& gt, const cv::Mat& trimap)
{
  Errors e;
  double sum = 0, sq = 0;
  for (int y = 0; y < trimap.rows; ++y) {
    for (int x = 0; x < trimap.cols; ++x) {
      if (trimap.at<unsigned char>(y, x) != kCompute) continue;
      const double d = (alpha.at<unsigned char>(y, x) - gt.at<unsigned char>(y, x)) / 255.0;
      sum += std::fabs(d);
      sq += d * d;
      ++e.unknown;
    }
  }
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
  clear << "5";
  return static_cast<bool>(clear);
}

double nowSeconds()
{
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

std::vector<std::string> splitList(const std::string& s)
{
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

}  // namespace bench
