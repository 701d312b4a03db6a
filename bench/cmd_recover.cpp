// matting_bench recover: the ordinary foreground recovery of the exported interface
// (zoRecoverForegroundCell) on every photo, with the ground-truth alpha as the map, the photo as
// the image and a copy of the photo as the output, as the application hands them over. The
// timing covers the exported call alone; the peak memory is the process's peak during it.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "commands.h"
#include "zoipellix40.h"

namespace bench {
namespace {

struct Options {
    std::string data;
    int scale = 1;
    std::vector<std::string> only;
};

bool parse(const std::vector<std::string>& args, Options& o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--only" && hasValue) {
            o.only = splitList(args[++i]);
        } else if (a == "--scale" && hasValue) {
            o.scale = std::stoi(args[++i]);
            if (o.scale < 1)
                return false;
        } else if (!a.empty() && a[0] != '-' && o.data.empty()) {
            o.data = a;
        } else {
            return false;
        }
    }
    return !o.data.empty();
}

}  // namespace

int runRecover(const std::vector<std::string>& args)
{
    Options o;
    try {
        if (!parse(args, o))
            throw std::invalid_argument("bad arguments");
    } catch (const std::exception&) {
        std::cerr << "usage: matting_bench recover DATA [--only NAME,NAME] [--scale K]\n";
        return 2;
    }
    const std::vector<std::string> names = listPhotos(o.data, o.only);
    if (names.empty()) {
        std::cerr << "no photos in " << o.data << "/image\n";
        return 1;
    }

    double sumSeconds = 0, sumPeak = 0;
    int done = 0, failed = 0;
    for (const std::string& name : names) {
        Photo p;
        try {
            p = loadPhoto(o.data, name, 1);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            ++failed;
            continue;
        }
        if (p.gt.empty()) {
            std::cerr << name << ": no ground truth, skipped\n";
            continue;
        }
        enlarge(p, o.scale);
        cv::Mat image;
        cv::cvtColor(p.image, image, cv::COLOR_BGR2BGRA);
        cv::Mat output = image.clone();
        cv::Mat map = p.gt.clone();

        ZOPSStructMsk2 req;
        std::memset(&req, 0, sizeof req);
        req.image = image.data;
        req.imageStride = static_cast<int32_t>(image.step[0]);
        req.map = map.data;
        req.mapStride = static_cast<int32_t>(map.step[0]);
        req.output = output.data;
        req.outputStride = static_cast<int32_t>(output.step[0]);
        req.width = image.cols;
        req.height = image.rows;
        req.recoverAfter = 1;

        resetPeakResident();
        const double start = nowSeconds();
        const int32_t rc = zoRecoverForegroundCell(&req);
        const double seconds = nowSeconds() - start;
        const double peak = peakResidentMb();
        if (rc != ZO_OK) {
            std::cerr << name << ": zoRecoverForegroundCell returned " << rc << "\n";
            ++failed;
            continue;
        }
        sumSeconds += seconds;
        sumPeak += peak;
        ++done;
        std::printf("%s size=%dx%d mpix=%.1f seconds=%.3f peak_mb=%.0f\n", name.c_str(), image.cols,
                    image.rows, image.total() / 1e6, seconds, peak);
        std::fflush(stdout);
    }
    if (done > 0)
        std::printf("mean: seconds=%.3f peak_mb=%.0f\n", sumSeconds / done, sumPeak / done);
    return failed == 0 ? 0 : 1;
}

}  // namespace bench
