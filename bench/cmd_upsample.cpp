// matting_bench upsample: the affine colour-model upsampling of a reduced alpha. Every photo is
// solved at half its size by the closed-form solve with its trimap as constraints, and the alpha is
// carried to full size (the photo enlarged K times with --scale K, so 2K times the solved size) by
// computeUpsampled_a1a2a3b_memorySave; the timing covers that call alone. Errors are measured
// against the ground truth enlarged the same way, over the trimap's unknown pixels.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_common.h"
#include "commands.h"
#include "ops/affine_upsample.h"
#include "solvers/cf_matt.h"

namespace bench {
namespace {

struct Options {
    std::string data;
    int trimap = 1;
    int scale = 1;
    std::vector<std::string> only;
};

bool parse(const std::vector<std::string>& args, Options& o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--trimap" && hasValue) {
            o.trimap = std::stoi(args[++i]);
            if (o.trimap != 1 && o.trimap != 2)
                return false;
        } else if (a == "--only" && hasValue) {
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

// Closed-form alpha of a photo at half its size (area-averaged colours, nearest trimap).
// Returns false when the solve fails.
bool solveHalf(const Photo& p, cv::Mat& halfColour, cv::Mat& halfAlpha, const std::string& name)
{
    const cv::Size half(std::max(1, p.image.cols / 2), std::max(1, p.image.rows / 2));
    cv::Mat image, trimap;
    cv::resize(p.image, image, half, 0, 0, cv::INTER_AREA);
    cv::resize(p.trimap, trimap, half, 0, 0, cv::INTER_NEAREST);
    cv::Mat map;
    trimapToConstraints(trimap, map, halfAlpha);
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    unsigned char* planes[3] = {channels[0].data, channels[1].data, channels[2].data};
    try {
        CFMatt solver;
        solver.CompAlphaMap(planes, static_cast<int>(channels[0].step), map.cols, map.rows,
                            map.data, static_cast<int>(map.step), halfAlpha.data,
                            static_cast<int>(halfAlpha.step));
    } catch (int code) {
        std::cerr << name << ": half-size solve failed with code " << code << "\n";
        return false;
    }
    cv::cvtColor(image, halfColour, cv::COLOR_BGR2BGRA);
    return true;
}

}  // namespace

int runUpsample(const std::vector<std::string>& args)
{
    Options o;
    try {
        if (!parse(args, o))
            throw std::invalid_argument("bad arguments");
    } catch (const std::exception&) {
        std::cerr << "usage: matting_bench upsample DATA [--trimap 1|2] [--only NAME,NAME] "
                     "[--scale K]\n";
        return 2;
    }
    const std::vector<std::string> names = listPhotos(o.data, o.only);
    if (names.empty()) {
        std::cerr << "no photos in " << o.data << "/image\n";
        return 1;
    }

    double sumSad = 0, sumMse = 0, sumSeconds = 0;
    int done = 0, measured = 0, failed = 0;
    for (const std::string& name : names) {
        Photo p;
        try {
            p = loadPhoto(o.data, name, o.trimap);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            ++failed;
            continue;
        }
        cv::Mat halfColour, halfAlpha;
        if (!solveHalf(p, halfColour, halfAlpha, name)) {
            ++failed;
            continue;
        }
        enlarge(p, o.scale);
        cv::Mat fullColour;
        cv::cvtColor(p.image, fullColour, cv::COLOR_BGR2BGRA);
        cv::Mat fullAlpha(fullColour.size(), CV_8UC1);

        const double start = nowSeconds();
        computeUpsampled_a1a2a3b_memorySave(halfAlpha, halfColour, fullColour, fullAlpha);
        const double seconds = nowSeconds() - start;

        sumSeconds += seconds;
        ++done;
        const double megapixels = fullColour.total() / 1e6;
        if (!p.gt.empty()) {
            const Errors e = matteErrors(fullAlpha, p.gt, p.trimap);
            sumSad += e.sad;
            sumMse += e.mse;
            ++measured;
            std::printf("%s size=%dx%d mpix=%.1f seconds=%.3f sad=%.3f mse=%.5f\n", name.c_str(),
                        fullColour.cols, fullColour.rows, megapixels, seconds, e.sad, e.mse);
        } else {
            std::printf("%s size=%dx%d mpix=%.1f seconds=%.3f\n", name.c_str(), fullColour.cols,
                        fullColour.rows, megapixels, seconds);
        }
        std::fflush(stdout);
    }
    if (done > 0) {
        std::printf("mean: seconds=%.3f", sumSeconds / done);
        if (measured > 0)
            std::printf(" sad=%.3f mse=%.5f", sumSad / measured, sumMse / measured);
        std::printf("\n");
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace bench
