// matting_bench cf: the closed-form alpha solve over whole photos, constrained by their trimaps.
// With --scale K the errors are left out: the enlarged ground truth is only nearest-sampled.
#include <iostream>
#include <string>
#include <vector>

#include "bench_common.h"
#include "commands.h"

namespace bench {

int runClosedForm(const std::vector<std::string>& args)
{
  Options o;
  if (!parseOptions(args, o, stripFlags(o))) {
    std::cerr << "usage: matting_bench cf DATA [--trimap 1|2] [--only NAME,NAME] [--scale K] "
                 "[--strips N,N] [--transpose]\n";
    return 2;
  }
  return runOverPhotos(o, [&](Photo& p) -> std::optional<Measurement> {
    enlarge(p, o.scale);
    cv::Mat map, alpha;
    trimapToConstraints(p.trimap, map, alpha);
    Measurement m;
    m.label = "unknown=" + std::to_string(cv::countNonZero(map == 0));
    try {
      timed(m, [&] {
        solveClosedForm(p.image, map, alpha);
        return 0;
      });
    } catch (int code) {
      std::cerr << p.name << ": solve failed with code " << code << "\n";
      return std::nullopt;
    }
    if (o.scale == 1 && !p.gt.empty()) m.errors = matteErrors(alpha, p.gt, p.trimap);
    return m;
  });
}

}  // namespace bench
