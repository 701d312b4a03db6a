// Shared pieces of matting_bench: reading a photo with its trimap and ground truth from a data
// folder laid out as DATA/image/NAME.png, DATA/trimap1/NAME.png, DATA/trimap2/NAME.png and
// DATA/gt/NAME.png; turning a trimap into the solver's constraints; the error measures; peak
// resident memory; and the summary line.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace bench {

// Trimap codes: 0 cut (background), 128 compute, 255 keep (foreground).
constexpr unsigned char kCut = 0;
constexpr unsigned char kCompute = 128;
constexpr unsigned char kKeep = 255;

struct Photo {
  std::string name;
  cv::Mat image;   // 8-bit, three channels (B, G, R)
  cv::Mat trimap;  // 8-bit, one channel, values 0 / 128 / 255
  cv::Mat gt;      // 8-bit, one channel; empty when the folder has no ground truth
};

// Names (without .png) of the photos in DATA/image, sorted; restricted to `only` when it is not
// empty. Names in `only` that do not exist are reported on stderr and skipped.
std::vector<std::string> listPhotos(const std::string& data, const std::vector<std::string>& only);

// Reads one photo with trimap `trimapNumber` (1 or 2). Throws std::runtime_error with the path when
// a file is missing or unreadable or when the sizes differ. Trimap values are snapped to the three
// codes (below 64 cut, above 192 keep, otherwise compute).
Photo loadPhoto(const std::string& data, const std::string& name, int trimapNumber);

// Enlarges image (cubic) and trimap and ground truth (nearest) k times.
void enlarge(Photo& photo, int k);

// The solver's maps of a trimap: `map` is 0 where alpha is to be computed and 255 where it is known;
// `alpha` holds the known alpha (255 keep, 0 cut; 0 at the pixels to compute).
void trimapToConstraints(const cv::Mat& trimap, cv::Mat& map, cv::Mat& alpha);

struct Errors {
  double sad = 0;  // sum |a - gt| / 1000 over the unknown pixels, alpha in [0, 1]
  double mse = 0;  // mean (a - gt)^2 over the unknown pixels
  long unknown = 0;
};

// The errors of `alpha` against `gt` over the pixels where `trimap` is kCompute.
Errors matteErrors(const cv::Mat& alpha, const cv::Mat& gt, const cv::Mat& trimap);

// Mean absolute difference in levels between two 8-bit planes over the pixels where `mask` is
// nonzero (all pixels when mask is empty).
double meanAbsDifference(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask);

// Peak resident memory of the process in MB since the last resetPeakResident (or process start).
double peakResidentMb();
// Starts a new peak measurement (Linux: writes 5 to /proc/self/clear_refs); false if unsupported.
bool resetPeakResident();

// Wall-clock seconds since an arbitrary origin.
double nowSeconds();

// Splits "A,B,C" into its parts (empty parts dropped).
std::vector<std::string> splitList(const std::string& s);

}  // namespace bench
