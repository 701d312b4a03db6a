// image_utils_bench: speed of the exported image utilities and the background composition on a
// synthetic 6000 x 4000 photo, each function beside its OpenCV twin. Names are
// Family/function for the engine's functions and Family/opencv_<call> for the twins; the engine
// runs on its OpenMP threads, the twins on OpenCV's own threads (one per core).
//
//   image_utils_bench [--benchmark_filter=Filters/] [--benchmark_repetitions=3]
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image/img.h"
#include "solvers/limits.h"
#include "zoipellix40.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;

// The synthetic photo: smooth colour gradients with a disc, stripes and noise, 8-bit RGB.
const cv::Mat& photo()
{
  // Built once, on the first call, and shared by every benchmark; seeding the generator with 7
  // gives the same pixels on every run.
  static const cv::Mat rgb = [] {
    cv::Mat m(kH, kW, CV_8UC3);
    cv::RNG rng(7);
    for (int y = 0; y < kH; ++y) {
      auto* row = m.ptr<cv::Vec3b>(y);
      for (int x = 0; x < kW; ++x) {
        // Distance from the image centre (3000, 2000); pixels closer than 1500 fall inside the
        // disc.
        const double d = std::hypot(x - 3000.0, y - 2000.0);
        // Alternate 40-pixel columns get 30 added: x = 45 gives 45 / 40 = 1, so 30, while x = 85
        // gives 2, so 0.
        const int stripe = ((x / 40) % 2) * 30;
        // Integer arithmetic; saturate_cast clamps the sum, e.g. x = 5999 gives 254 + 30 + noise,
        // which is cut to 255. The noise from uniform(-8, 8) lies in [-8, 8).
        row[x] = cv::Vec3b(cv::saturate_cast<uint8_t>(x * 255 / kW + stripe + rng.uniform(-8, 8)),
                           cv::saturate_cast<uint8_t>(y * 255 / kH + rng.uniform(-8, 8)),
                           cv::saturate_cast<uint8_t>(d < 1500 ? 220 : 40 + rng.uniform(0, 16)));
      }
    }
    return m;
  }();
  return rgb;
}

// Runs OpenCV's operations on its own threads for the lifetime of the object (the engine runs
// OpenCV sequentially inside its own loops).
struct OpenCvThreads {
  // OpenCV gets one thread per processor that OpenMP reports while the benchmark runs.
  OpenCvThreads() { cv::setNumThreads(omp_get_num_procs()); }
  // Back to 0, which makes OpenCV run sequentially again, so the engine's benchmarks that follow
  // are not affected.
  ~OpenCvThreads() { cv::setNumThreads(0); }
};

// Wraps the plane's ROI in place without copying, so OpenCV writes land in the GIMG; the Mat is
// valid only while g lives, and cv::Mat reads the step as a byte stride.
cv::Mat over(IMG<float, 1>& g)
{
  return cv::Mat(g.roiH, g.roiW, CV_32F, g.roiData, static_cast<size_t>(g.step));
}
cv::Mat over(IMG<short, 1>& g)
{
  return cv::Mat(g.roiH, g.roiW, CV_16S, g.roiData, static_cast<size_t>(g.step));
}

// Three float planes of the photo in [0, 1].
struct FloatPlanes {
  // list points into this object's own p, so a FloatPlanes must not be copied or moved, or list
  // would point at the source's planes.
  GIMG<float> p[3] = {GIMG<float>(kW, kH), GIMG<float>(kW, kH), GIMG<float>(kW, kH)};
  GIMG<float>* list[3] = {&p[0], &p[1], &p[2]};
  FloatPlanes()
  {
    std::vector<cv::Mat> ch;
    cv::split(photo(), ch);
    for (int k = 0; k < 3; ++k) {
      cv::Mat dst = over(p[k]);
      // dst already has the plane's size and type, so convertTo writes into the wrapped memory
      // instead of allocating a new buffer; the scale maps 0..255 to 0..1.
      ch[k].convertTo(dst, CV_32F, 1.0 / 255.0);
    }
  }
};

struct ShortPlanes {
  GIMG<short> p[3] = {GIMG<short>(kW, kH), GIMG<short>(kW, kH), GIMG<short>(kW, kH)};
  GIMG<short>* list[3] = {&p[0], &p[1], &p[2]};
  // Fills the planes from the 8-bit photo with 0 as the first argument; the 16-bit pack benchmark
  // passes 1 with 16-bit data.
  ShortPlanes() { zoRGBPSToP3(0, photo().data, static_cast<int>(photo().step), kW, kH, list); }
};

void configure(benchmark::internal::Benchmark* b)
{
  // Wall-clock time, because the work runs on many threads and CPU time would add up all of them.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Times f after one untimed call, so that the first writes into fresh output buffers (page faults
// that only the first call pays) are not counted; work storage a function allocates itself is.
template <class F>
void timed(benchmark::State& state, const F& f)
{
  f();
  // Every iteration reuses the same buffers, so functions that work in place run again on the
  // previous iteration's output.
  for (auto _ : state) f();
}

#define ZO_BENCH(fn, name) BENCHMARK(fn)->Name(name)->Apply(configure)

// ---- Filters
// --------------------------------------------------------------------------------------

const float kGauss7[7] = {0.0366328f, 0.111281f, 0.216745f, 0.270682f,
                          0.216745f,  0.111281f, 0.0366328f};

void guassFilterBench(benchmark::State& state)
{
  FloatPlanes f;
  timed(state, [&] { benchmark::DoNotOptimize(guassFilter(f.p[0], 1.5f, 1.5f)); });
}
ZO_BENCH(guassFilterBench, "Filters/guassFilter");

void sepFilterFloatBench(benchmark::State& state)
{
  FloatPlanes f;
  timed(state, [&] {
    // Reads plane 0 and writes plane 1 with the same 7 taps in both directions.
    benchmark::DoNotOptimize(ippSepFilter(f.p[0].roiData, f.p[0].step, f.p[1].roiData, f.p[1].step,
                                          ZoSize{kW, kH}, kGauss7, 7, kGauss7, 7, 1, 0.0f));
  });
}
ZO_BENCH(sepFilterFloatBench, "Filters/ippSepFilter_32f");

void sepFilterShortBench(benchmark::State& state)
{
  ShortPlanes s;
  // The taps sum to 64, the value passed beside them below; the OpenCV twin divides the same taps
  // by 64.
  const short k[7] = {1, 6, 15, 20, 15, 6, 1};
  timed(state, [&] {
    benchmark::DoNotOptimize(ippSepFilter(s.p[0].roiData, s.p[0].step, s.p[1].roiData, s.p[1].step,
                                          ZoSize{kW, kH}, k, 7, k, 7, 1, short{0}, short{64}));
  });
}
ZO_BENCH(sepFilterShortBench, "Filters/ippSepFilter_16s");

void sepFilter2DBench(benchmark::State& state)
{
  FloatPlanes f;
  OpenCvThreads threads;
  // Wraps kGauss7 without copying; the const_cast only satisfies the Mat constructor, and the
  // kernel is never written.
  const cv::Mat k(7, 1, CV_32F, const_cast<float*>(kGauss7));
  cv::Mat src = over(f.p[0]), dst = over(f.p[1]);
  timed(state, [&] {
    cv::sepFilter2D(src, dst, CV_32F, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  });
}
ZO_BENCH(sepFilter2DBench, "Filters/opencv_sepFilter2D");

void sepFilter2DShortBench(benchmark::State& state)
{
  ShortPlanes s;
  OpenCvThreads threads;
  const cv::Mat k = (cv::Mat_<float>(7, 1) << 1, 6, 15, 20, 15, 6, 1) / 64.0f;
  cv::Mat src = over(s.p[0]), dst = over(s.p[1]);
  timed(state, [&] {
    cv::sepFilter2D(src, dst, CV_16S, k, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
  });
}
ZO_BENCH(sepFilter2DShortBench, "Filters/opencv_sepFilter2D_16s");

void gauss5Bench(benchmark::State& state)
{
  std::vector<GIMG<float>*> planes;
  FloatPlanes f;
  // Five entries over three planes (0, 1, 2, 0, 1), so planes 0 and 1 are filtered twice in each
  // call; the five weights sum to 1.
  for (int i = 0; i < 5; ++i) planes.push_back(&f.p[i % 3]);
  float wt[5] = {0.1f, 0.2f, 0.4f, 0.2f, 0.1f};
  timed(state, [&] { benchmark::DoNotOptimize(FilterGauss5f_inPlace(planes.data(), 5, wt)); });
}
ZO_BENCH(gauss5Bench, "Filters/FilterGauss5f_inPlace");

void median16Bench(benchmark::State& state)
{
  ShortPlanes s;
  // The OpenCV twin below uses aperture 5; for the float version it uses aperture 3.
  timed(state, [&] { benchmark::DoNotOptimize(medianFilter(&s.p[0], 2)); });
}
ZO_BENCH(median16Bench, "Filters/medianFilter_16s");

void medianFloatBench(benchmark::State& state)
{
  FloatPlanes f;
  int radius[1] = {1};
  timed(state, [&] { benchmark::DoNotOptimize(medianFilter(f.list, 1, 1.0f, 0.0f, radius)); });
}
ZO_BENCH(medianFloatBench, "Filters/medianFilter_32f");

void medianBlurBench(benchmark::State& state)
{
  ShortPlanes s;
  OpenCvThreads threads;
  cv::Mat src = over(s.p[0]), dst = over(s.p[1]);
  // OpenCV's medianBlur accepts 16-bit and float input only with apertures 3 and 5.
  timed(state, [&] { cv::medianBlur(src, dst, 5); });
}
ZO_BENCH(medianBlurBench, "Filters/opencv_medianBlur");

void medianBlurFloatBench(benchmark::State& state)
{
  FloatPlanes f;
  OpenCvThreads threads;
  cv::Mat src = over(f.p[0]), dst = over(f.p[1]);
  timed(state, [&] { cv::medianBlur(src, dst, 3); });
}
ZO_BENCH(medianBlurFloatBench, "Filters/opencv_medianBlur_32f");

void sharpenBench(benchmark::State& state)
{
  FloatPlanes f;
  timed(state, [&] { benchmark::DoNotOptimize(ExtremeSharpen(f.p[0], 2)); });
}
ZO_BENCH(sharpenBench, "Filters/ExtremeSharpen");

void dilateBench(benchmark::State& state)
{
  // The twin of two sharpening iterations: two dilations and two erosions.
  FloatPlanes f;
  OpenCvThreads threads;
  // The results go to two separate planes; the source is never overwritten, so every iteration
  // sees the same input.
  cv::Mat src = over(f.p[0]), d = over(f.p[1]), e = over(f.p[2]);
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  timed(state, [&] {
    // Two iterations of a 3 x 3 rectangle for each operation.
    cv::dilate(src, d, k, cv::Point(-1, -1), 2);
    cv::erode(src, e, k, cv::Point(-1, -1), 2);
  });
}
ZO_BENCH(dilateBench, "Filters/opencv_dilate");

void kernelsBench(benchmark::State& state)
{
  // Allocation and freeing happen inside the timed call, so they are part of the time.
  timed(state, [&] {
    float k[17];
    computeGaussFilter(k, 17, 4.0f);
    unsigned char* g = creatGaussian2D_8u(4.0f, 15);
    int* m = creatGaussianMorph_32s(4.0f, 15, 100);
    // Using one element of each result keeps the optimiser from dropping the calls.
    benchmark::DoNotOptimize(k[0] + g[0] + m[0]);
    std::free(g);
    std::free(m);
  });
}
// No configure here, so this benchmark reports in the library's default unit and uses CPU time.
BENCHMARK(kernelsBench)->Name("Filters/gaussKernels");

// ---- Conversions
// ----------------------------------------------------------------------------------

void greyBench(benchmark::State& state)
{
  FloatPlanes f;
  GIMG<float> grey(kW, kH);
  timed(state, [&] { RGB2Gray(f.list, &grey); });
}
ZO_BENCH(greyBench, "Conversions/RGB2Gray");

void ycbcrBench(benchmark::State& state)
{
  FloatPlanes f;
  timed(state, [&] {
    // The round trip brings the planes back to RGB, so later iterations keep converting RGB rather
    // than converting earlier output again.
    RGB2YCbCr(f.list, false);
    YCbCr2RGB(f.list, false);
  });
}
ZO_BENCH(ycbcrBench, "Conversions/RGB2YCbCr+YCbCr2RGB");

void hlsBench(benchmark::State& state)
{
  FloatPlanes f;
  timed(state, [&] {
    RGB2HLS(f.list);
    HLS2RGB(f.list);
  });
}
ZO_BENCH(hlsBench, "Conversions/RGB2HLS+HLS2RGB");

void yuvBench(benchmark::State& state)
{
  ShortPlanes s;
  cv::Mat back(kH, kW, CV_8UC3);
  timed(state, [&] {
    // Converts the 8-bit photo into the short planes, then back into a separate 8-bit buffer.
    zoRGBToYUV(photo().data, static_cast<int>(photo().step), kW, kH, s.list);
    zoYUVToRGB(s.list, back.data, static_cast<int>(back.step), kW, kH);
  });
}
ZO_BENCH(yuvBench, "Conversions/zoRGBToYUV+zoYUVToRGB");

void yuvPlanesBench(benchmark::State& state)
{
  ShortPlanes s;
  timed(state, [&] {
    // Both conversions run in place on the same three planes.
    zoP3RGB2YUV(s.list);
    zoP3YUV2RGB(s.list);
  });
}
ZO_BENCH(yuvPlanesBench, "Conversions/zoP3RGB2YUV+zoP3YUV2RGB");

void signFlipBench(benchmark::State& state)
{
  ShortPlanes s;
  ZoSize size{kW, kH};
  timed(state,
        [&] { benchmark::DoNotOptimize(zoIppi16sTo16u(s.p[0].roiData, s.p[0].step, size)); });
}
ZO_BENCH(signFlipBench, "Conversions/zoIppi16sTo16u");

void cvtGreyBench(benchmark::State& state)
{
  cv::Mat rgb, grey;
  // Float in [0, 1], the same range as FloatPlanes, so the twin works on the engine's data range.
  photo().convertTo(rgb, CV_32FC3, 1.0 / 255.0);
  OpenCvThreads threads;
  timed(state, [&] { cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY); });
}
ZO_BENCH(cvtGreyBench, "Conversions/opencv_cvtColor_RGB2GRAY");

void cvtYcrcbBench(benchmark::State& state)
{
  cv::Mat rgb, ycc;
  photo().convertTo(rgb, CV_32FC3, 1.0 / 255.0);
  OpenCvThreads threads;
  timed(state, [&] {
    cv::cvtColor(rgb, ycc, cv::COLOR_RGB2YCrCb);
    cv::cvtColor(ycc, rgb, cv::COLOR_YCrCb2RGB);
  });
}
ZO_BENCH(cvtYcrcbBench, "Conversions/opencv_cvtColor_YCrCb");

void cvtHlsBench(benchmark::State& state)
{
  cv::Mat rgb, hls;
  photo().convertTo(rgb, CV_32FC3, 1.0 / 255.0);
  OpenCvThreads threads;
  timed(state, [&] {
    cv::cvtColor(rgb, hls, cv::COLOR_RGB2HLS);
    cv::cvtColor(hls, rgb, cv::COLOR_HLS2RGB);
  });
}
ZO_BENCH(cvtHlsBench, "Conversions/opencv_cvtColor_HLS");

void cvtYuvBench(benchmark::State& state)
{
  cv::Mat yuv, back;
  OpenCvThreads threads;
  timed(state, [&] {
    // The 8-bit photo is used directly, as in the engine's zoRGBToYUV benchmark.
    cv::cvtColor(photo(), yuv, cv::COLOR_RGB2YUV);
    cv::cvtColor(yuv, back, cv::COLOR_YUV2RGB);
  });
}
ZO_BENCH(cvtYuvBench, "Conversions/opencv_cvtColor_YUV");

// ---- Packing
// --------------------------------------------------------------------------------------

void packBench(benchmark::State& state)
{
  ShortPlanes s;
  cv::Mat back(kH, kW, CV_8UC3);
  timed(state, [&] {
    zoRGBPSToP3(0, photo().data, static_cast<int>(photo().step), kW, kH, s.list);
    zoRGBP3ToPS(s.list, 0, back.data, static_cast<int>(back.step), kW, kH);
  });
}
ZO_BENCH(packBench, "Packing/zoRGBPSToP3+zoRGBP3ToPS");

void pack16Bench(benchmark::State& state)
{
  ShortPlanes s;
  cv::Mat host;
  // A scale of 128 maps 255 to 32640, which fits in both signed and unsigned 16 bits; the planes
  // are written back into host itself.
  photo().convertTo(host, CV_16UC3, 128.0);
  timed(state, [&] {
    zoRGBPSToP3(1, host.data, static_cast<int>(host.step), kW, kH, s.list);
    zoRGBP3ToPS(s.list, 1, host.data, static_cast<int>(host.step), kW, kH);
  });
}
ZO_BENCH(pack16Bench, "Packing/zoRGBPSToP3+zoRGBP3ToPS_16u");

void oneChannelBench(benchmark::State& state)
{
  ShortPlanes s;
  cv::Mat back = photo().clone();
  timed(state, [&] {
    zoPSGet1Ch(0, photo().data, static_cast<int>(photo().step), kW, kH, s.p[0], 1);
    zoPSSet1Ch(0, back.data, static_cast<int>(back.step), kW, kH, s.p[0], 1);
  });
}
ZO_BENCH(oneChannelBench, "Packing/zoPSGet1Ch+zoPSSet1Ch");

void splitConvertBench(benchmark::State& state)
{
  ShortPlanes s;
  OpenCvThreads threads;
  std::vector<cv::Mat> ch(3), back(3);
  cv::Mat out;
  timed(state, [&] {
    cv::split(photo(), ch);
    for (int k = 0; k < 3; ++k) {
      cv::Mat dst = over(s.p[k]);
      // As in FloatPlanes, dst wraps the plane, so convertTo fills it in place; 255 * 128 = 32640
      // stays within the range of 16-bit signed values.
      ch[k].convertTo(dst, CV_16S, 128.0);
    }
    for (int k = 0; k < 3; ++k) over(s.p[k]).convertTo(back[k], CV_8U, 1.0 / 128.0);
    // back and out are allocated by the untimed first call, and later iterations reuse them.
    cv::merge(back, out);
  });
}
ZO_BENCH(splitConvertBench, "Packing/opencv_split+convertTo");

// ---- Drawing
// --------------------------------------------------------------------------------------

void lineBench(benchmark::State& state)
{
  cv::Mat plane(kH, kW, CV_8UC1, cv::Scalar(0));
  timed(state, [&] {
    // Twenty lines from the top edge toward the lower right; the OpenCV twin draws with thickness
    // 2 * arg + 1, which is 5 or 21 pixels for args 2 and 10.
    for (int i = 0; i < 20; ++i)
      drawLineW(plane.data, static_cast<int>(plane.step), kW, kH, 100 + i * 37, 50, kW - 200,
                kH - 100 - i * 91, static_cast<int>(state.range(0)), 255);
  });
}
BENCHMARK(lineBench)->Name("Drawing/drawLineW")->Arg(2)->Arg(10)->Apply(configure);

void circleBench(benchmark::State& state)
{
  cv::Mat plane(kH, kW, CV_8UC1, cv::Scalar(0));
  timed(state, [&] {
    // Centres lie at x = 0, 300, ..., 5700 on row 2000 with radius 400; the first disc is half
    // outside the image and neighbours overlap, because 300 is less than the 800 diameter.
    for (int i = 0; i < 20; ++i)
      drawCircle(plane.data, static_cast<int>(plane.step), kW, kH, 300 * i, 2000, 400, 255);
  });
}
ZO_BENCH(circleBench, "Drawing/drawCircle");

void cvLineBench(benchmark::State& state)
{
  cv::Mat plane(kH, kW, CV_8UC1, cv::Scalar(0));
  OpenCvThreads threads;
  timed(state, [&] {
    for (int i = 0; i < 20; ++i)
      cv::line(plane, cv::Point(100 + i * 37, 50), cv::Point(kW - 200, kH - 100 - i * 91), 255,
               2 * static_cast<int>(state.range(0)) + 1);
  });
}
BENCHMARK(cvLineBench)->Name("Drawing/opencv_line")->Arg(2)->Arg(10)->Apply(configure);

void cvCircleBench(benchmark::State& state)
{
  cv::Mat plane(kH, kW, CV_8UC1, cv::Scalar(0));
  OpenCvThreads threads;
  timed(state, [&] {
    // Filled discs, matching what the engine's circles are compared against.
    for (int i = 0; i < 20; ++i) cv::circle(plane, cv::Point(300 * i, 2000), 400, 255, cv::FILLED);
  });
}
ZO_BENCH(cvCircleBench, "Drawing/opencv_circle");

// ---- Composition
// ----------------------------------------------------------------------------------

struct CompositionScene {
  cv::Mat output, map, background;
  CompositionScene()
  {
    // The output is the photo as BGRA, and the map is 255 inside the same disc as the photo's disc
    // and 0 elsewhere.
    cv::cvtColor(photo(), output, cv::COLOR_RGB2BGRA);
    map = cv::Mat(kH, kW, CV_8UC1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        map.at<uint8_t>(y, x) =
            static_cast<uint8_t>(std::hypot(x - 3000.0, y - 2000.0) < 1500 ? 255 : 0);
    cv::Mat flipped;
    // Mirrored horizontally, so the background differs from the output at almost every pixel.
    cv::flip(photo(), flipped, 1);
    cv::cvtColor(flipped, background, cv::COLOR_RGB2BGRA);
  }
};

void loadBench(benchmark::State& state)
{
  CompositionScene s;
  timed(state, [&] {
    zoLoadBackground(s.output.data, static_cast<int>(s.output.step), kW, kH, s.map.data,
                     static_cast<int>(s.map.step), 255, 0, s.background.data,
                     static_cast<int>(s.background.step), kW, kH);
  });
}
ZO_BENCH(loadBench, "Composition/zoLoadBackground");

void showBench(benchmark::State& state)
{
  CompositionScene s;
  timed(state, [&] {
    // The 30.0 and 0.8 are the angle and scale that the OpenCV twin's rotation matrix uses below.
    zoShowImageComposition(s.output.data, static_cast<int>(s.output.step), kW, kH, s.map.data,
                           static_cast<int>(s.map.step), 30.0, 0.8, 255, 0, s.background.data,
                           static_cast<int>(s.background.step), kW, kH, 0, 0);
  });
}
ZO_BENCH(showBench, "Composition/zoShowImageComposition");

void warpBench(benchmark::State& state)
{
  CompositionScene s;
  OpenCvThreads threads;
  const cv::Mat M = cv::getRotationMatrix2D(cv::Point2f(kW / 2.0f, kH / 2.0f), 30.0, 0.8);
  // BORDER_TRANSPARENT leaves target pixels outside the warped source untouched, so target is
  // cleared once here rather than on every iteration.
  cv::Mat target(kH, kW, CV_8UC4, cv::Scalar::all(0));
  timed(state, [&] {
    cv::warpAffine(s.background, target, M, target.size(), cv::INTER_LINEAR,
                   cv::BORDER_TRANSPARENT);
  });
}
ZO_BENCH(warpBench, "Composition/opencv_warpAffine");

}  // namespace

int main(int argc, char** argv)
{
  applyEngineThreadPolicy();  // the engine's thread set-up, as when the library is loaded
  // The engine's functions run inside its thread scope, as the product's computes do, so that
  // their teams wait asleep between loops.
  const EngineThreadsScope threads;
  benchmark::Initialize(&argc, argv);
  // Any argument the library did not consume is reported and the run stops with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
