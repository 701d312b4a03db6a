// Shared pieces of matting_bench: reading a photo with its trimap and ground truth from a data
// folder laid out as DATA/image/NAME.png, DATA/trimap1/NAME.png, DATA/trimap2/NAME.png and
// DATA/gt/NAME.png; turning a trimap into the solver's constraints; the error measures; peak
// resident memory; and the summary line.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zoipellix40.h"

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

// Options of the photo subcommands: DATA [--trimap 1|2] [--only NAME,NAME] [--scale K], and, for
// the subcommands that take them (stripFlags), [--strips N,N] [--transpose].
struct Options {
  std::string data;
  int trimap = 1;
  int scale = 1;
  std::vector<std::string> only;
  // Row counts of the strips cut from each photo (empty: the whole photo); see photoVariants.
  std::vector<int> strips;
  // Each photo (or strip) transposed: rows become columns.
  bool transpose = false;
};

// A subcommand's own flag: offered every argument the shared options do not take, with its
// index; returns how many arguments it consumed (0: not its flag, a usage error).
using FlagParser = std::function<int(const std::vector<std::string>& args, size_t i)>;

// Parses the shared options and, through `own`, the subcommand's flags. False on a usage error
// (unknown flag, missing or invalid value, no DATA).
bool parseOptions(const std::vector<std::string>& args, Options& o, const FlagParser& own = {});

// The flags --strips N,N (row counts of at least 1) and --transpose into `o`, in front of the
// subcommand's own flags `own`.
FlagParser stripFlags(Options& o, const FlagParser& own = {});

// The photos a run measures for one photo read from the data folder: the photo itself, or with
// o.strips one strip per row count N, the full-width band of N rows that holds the most pixels to
// compute among those holding at least one keep and one cut pixel (the first such band on a tie;
// a photo without one is skipped with a note on stderr), named NAME-sN; with o.transpose each
// transposed, named with a further "-t".
std::vector<Photo> photoVariants(const Photo& photo, const Options& o);

// Names (without .png) of the photos in DATA/image, sorted; restricted to `only` when it is not
// empty. Names in `only` that do not exist are reported on stderr and skipped.
std::vector<std::string> listPhotos(const std::string& data, const std::vector<std::string>& only);

// A trimap snapped to the three codes: below 64 cut, above 192 keep, otherwise compute.
cv::Mat snapTrimap(const cv::Mat& trimap);

// Reads one photo with trimap `trimapNumber` (1 or 2). Throws std::runtime_error with the path when
// a file is missing or unreadable or when the sizes differ. The trimap is snapped (snapTrimap).
Photo loadPhoto(const std::string& data, const std::string& name, int trimapNumber);

// Enlarges image (cubic) and trimap and ground truth (nearest) k times.
void enlarge(Photo& photo, int k);

// The solver's maps of a trimap: `map` is 0 where alpha is to be computed and 255 where it is
// known; `alpha` holds the known alpha (255 keep, 0 cut; 0 at the pixels to compute).
void trimapToConstraints(const cv::Mat& trimap, cv::Mat& map, cv::Mat& alpha);

// The keep/cut/compute map of a trimap as the application paints it: cut 1, keep 255, band 126.
cv::Mat trimapToMap(const cv::Mat& trimap);

// A request over the whole photo, as the application fills it: the 32-bit BGRA image, the map,
// and, when they are not empty, the auxiliary copy of the map and the output image. Fields the
// caller does not set are zero.
ZOPSStructMsk2 wholePhotoRequest(cv::Mat& bgra, cv::Mat& map, cv::Mat& aux, cv::Mat& output);

// The closed-form solve of a BGR photo under `map` (0 unknown, 255 known) into `alpha`, which
// holds the known values on entry. Throws the solver's integer codes.
void solveClosedForm(const cv::Mat& bgr, cv::Mat& map, cv::Mat& alpha);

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

// What one photo's run measured, as printed on its line.
struct Measurement {
  std::string label;  // printed after the name, e.g. "unknown=38573" or "3200x2252"
  double seconds = 0;
  std::optional<double> peakMb;                       // peak resident memory during the timed call
  std::optional<Errors> errors;                       // against the ground truth, when there is one
  std::vector<std::pair<std::string, double>> extra;  // further timings, averaged on the mean line
};

// Runs `measure` on every photo that `o` names (as read and cut by photoVariants, not yet
// enlarged), printing a line per
// photo, `NAME LABEL seconds=T peak_mb=P sad=S mse=M EXTRA...`, and the mean line
// `mean: sad=S mse=M seconds=T peak_mb=P EXTRA...` (each field only where it was measured).
// `measure` returns nothing when the photo failed, after saying why on stderr. Returns the exit
// status: 0, or 1 when no photo was found or one failed.
int runOverPhotos(const Options& o,
                  const std::function<std::optional<Measurement>(Photo&)>& measure);

// Wraps a timed call: resets the peak, runs `call`, and fills seconds and peak memory.
template <typename Call>
auto timed(Measurement& m, Call&& call)
{
  resetPeakResident();
  const double start = nowSeconds();
  auto result = call();
  m.seconds = nowSeconds() - start;
  m.peakMb = peakResidentMb();
  return result;
}

}  // namespace bench
