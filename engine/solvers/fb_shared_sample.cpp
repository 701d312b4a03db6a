/*
 * Estimates foreground and background colours for the pixels whose mask byte is 0 and writes the
 * foreground estimate back over the image. extractF_SharedSample checks its arguments, converts
 * the image to floats in [0, 1] and builds F, B, spread and alpha planes, with alpha taken from
 * the map bytes over 255. sampleGathering then casts rays from each such pixel with a LineSet to
 * collect known foreground (map 255) and background (map 1) colours, keeps the pair of lowest
 * cost, and records the colour spread around each winner. sampleRefining must run after it, since
 * it reads those F, B and spread planes and blends the best pairs of a 15 x 15 window. Only
 * refinedF reaches the output bytes.
 */
#include "solvers/fb_shared_sample.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

constexpr int kRays = 4;
constexpr int kMaxSide = 65535;  // positions are stored in 16 bits
constexpr float kMinPfDenominator = 1e-8f;
constexpr float kSpreadScale = 0.04f;  // 1/25, whatever the clipping of the 5 x 5 window
constexpr int kSpreadRadius = 2;
constexpr int kShareRadius = 7;  // 15 x 15 refinement window
constexpr int kKept = 3;
// Sentinel for an empty kept slot in the refinement; any finite fit error below it enters the
// list.
constexpr float kNoCost = 1e30f;
constexpr float kMinPairDistance = 1e-30f;

const float* pixel(const IMG3<float>& image, int x, int y)
{
  return image.roiPixel(x, y);
}
float* pixel(IMG3<float>& image, int x, int y)
{
  return image.roiPixel(x, y);
}

float squaredDistance(const float* a, const float* b)
{
  float s = 0;
  for (int c = 0; c < 3; ++c) {
    const float d = a[c] - b[c];
    s += d * d;
  }
  return s;
}

// |I - (a F + (1 - a) B)|.
float fitError(const float* I, float a, const float* F, const float* B)
{
  float s = 0;
  for (int c = 0; c < 3; ++c) {
    const float d = I[c] - (a * F[c] + (1 - a) * B[c]);
    s += d * d;
  }
  return std::sqrt(s);
}

// 0.04 x the summed squared distance of the clipped 5 x 5 neighbourhood of (x, y) to its centre.
float spread(const IMG3<float>& image, int W, int H, int x, int y)
{
  const float* centre = pixel(image, x, y);
  float s = 0;
  for (int v = std::max(0, y - kSpreadRadius); v <= std::min(H - 1, y + kSpreadRadius); ++v)
    for (int u = std::max(0, x - kSpreadRadius); u <= std::min(W - 1, x + kSpreadRadius); ++u)
      s += squaredDistance(pixel(image, u, v), centre);
  return kSpreadScale * s;
}

// The coordinate reached along a ray, rounded by adding 0.5 and truncating toward zero; false when
// it lies outside [0, limit).
bool roundedInside(float value, int limit, int& out)
{
  // Examples: 2.4 gives 2.9 and so 2; -0.7 gives -0.2, which truncates to 0; -1.6 gives -1.1 and
  // is outside. The negated test also rejects NaN.
  const float r = value + 0.5f;
  if (!(r > -1.0f && r < static_cast<float>(limit))) return false;
  out = static_cast<int>(r);
  return true;
}

}  // namespace

// The mask and map are not read here; the slope table depends only on angles.
LineSet::LineSet(GIMG<unsigned char>& /*mask*/, GIMG<unsigned char>& /*map*/, int W, int H)
    : width(W), height(H)
{
  const float pi = static_cast<float>(4.0 * std::atan(1.0));
  sinQuarterPi = std::sin(pi / 4.0f);
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 9; ++j) {
        // Angle of ray q, turned by k x 30 and j x 10 degrees: q = 1, k = 2, j = 4 gives 90 + 60 +
        // 40 = 190 degrees. searchLine picks k from y mod 3 and j from x mod 9, so neighbouring
        // pixels cast their rays at different angles.
        const float angle = static_cast<float>(q) * (pi / 2.0f) +
                            static_cast<float>(k) * (pi / 6.0f) +
                            static_cast<float>(j) * (pi / 18.0f);
        slope[q][k][j] = std::tan(angle);
      }
}

void LineSet::searchLine(IMG3<float>& image, GIMG<unsigned char>& mask, GIMG<unsigned char>& map,
                         int x, int y, PixelInfo* fg, PixelInfo* bg, unsigned char* nF,
                         unsigned char* nB, int i)
{
  // haveF and haveB are cleared per ray, so each ray adds at most one sample of each kind; neither
  // count exceeds kRays, and the four slots starting at 4 i suffice.
  nF[i] = 0;
  nB[i] = 0;
  for (int q = 0; q < kRays; ++q) {
    const float t = slope[q][y % 3][x % 9];
    bool haveF = false, haveB = false;
    // Visits (u, v); returns false when the ray is done.
    auto visit = [&](int u, int v) {
      // Pixels of mask 0, the start pixel among them when it comes from extractF_SharedSample's
      // list, are passed over without ending the ray.
      if (mask.roiRow(v)[u] == 0) return true;
      const unsigned char m = map.roiRow(v)[u];
      PixelInfo* slot = nullptr;
      // Other map values give no sample; only the first foreground and the first background pixel
      // along the ray are kept.
      if (m == 255 && !haveF) {
        slot = &fg[4 * i + nF[i]++];
        haveF = true;
      } else if (m == 1 && !haveB) {
        slot = &bg[4 * i + nB[i]++];
        haveB = true;
      }
      if (slot != nullptr) {
        const float* c = pixel(image, u, v);
        slot->c[0] = c[0];
        slot->c[1] = c[1];
        slot->c[2] = c[2];
        slot->x = static_cast<uint16_t>(u);
        slot->y = static_cast<uint16_t>(v);
      }
      // The ray ends once it holds one sample of each kind, or when it leaves the image.
      return !(haveF && haveB);
    };
    // Shallow lines step one column at a time and compute the row from the slope; steep lines step
    // rows and divide by the slope, so the line is sampled once per column or per row.
    if (std::fabs(t) <= 1.0f) {
      // Rays 0 and 3 travel toward increasing x, rays 1 and 2 toward decreasing x.
      const int step = (q == 0 || q == 3) ? 1 : -1;
      for (int u = x; u >= 0 && u < width; u += step) {
        int v;
        if (!roundedInside(static_cast<float>(y) + static_cast<float>(u - x) * t, height, v)) break;
        if (!visit(u, v)) break;
      }
    } else {
      // Rays 0 and 1 travel toward decreasing y, rays 2 and 3 toward increasing y.
      const int step = (q == 0 || q == 1) ? -1 : 1;
      for (int v = y; v >= 0 && v < height; v += step) {
        int u;
        if (!roundedInside(static_cast<float>(x) + static_cast<float>(v - y) / t, width, u)) break;
        if (!visit(u, v)) break;
      }
    }
  }
}

float FBSeperationSharedSample::Eps(IMG3<float>& /*image*/, IMG3<float>& dX, IMG3<float>& dY,
                                    zo::prim::Point p, zo::prim::Point s)
{
  const int dx = s.x - p.x;
  const int dy = s.y - p.y;
  if (dx == 0 && dy == 0) return 0.0f;
  // Walks along the longer axis. For dx = 4, dy = 2 that is x, with slopeMinor 0.5 and weight 4 /
  // sqrt(20), about 0.894, the cosine of the line's angle to that axis.
  const bool alongX = std::abs(dx) >= std::abs(dy);
  const int major = alongX ? dx : dy;
  const float slopeMinor = static_cast<float>(alongX ? dy : dx) / static_cast<float>(major);
  const float weight = static_cast<float>(std::abs(major)) /
                       std::sqrt(static_cast<float>(dx) * dx + static_cast<float>(dy) * dy);
  const int dir = major > 0 ? 1 : -1;
  float sum = 0.0f;
  // Every second step from p, both ends included when the major distance is even. In the example a
  // = 0, 2, 4 and b = 0, 1, 2.
  for (int k = 0; k <= std::abs(major); k += 2) {
    const int a = dir * k;
    const int b = static_cast<int>(std::lround(static_cast<float>(a) * slopeMinor));
    const int u = alongX ? p.x + a : p.x + b;
    const int v = alongX ? p.y + b : p.y + a;
    const float* gMajor = alongX ? pixel(dX, u, v) : pixel(dY, u, v);
    const float* gMinor = alongX ? pixel(dY, u, v) : pixel(dX, u, v);
    float term = 0.0f;
    for (int c = 0; c < 3; ++c) {
      // Image gradient along the unnormalised direction (1, slopeMinor) in major / minor axes,
      // squared and summed over the three channels.
      const float d = gMajor[c] + slopeMinor * gMinor[c];
      term += d * d;
    }
    sum += weight * term;
  }
  // Returns the square of the weighted sum; the energy is 0 when s equals p.
  return sum * sum;
}

int FBSeperationSharedSample::sampleGathering(IMG3<float>& F, IMG3<float>& B, GIMG<float>& sF,
                                              GIMG<float>& sB, int W, int H, zo::prim::Point* list,
                                              int n, GIMG<unsigned char>& /*marks*/,
                                              IMG3<float>& image, GIMG<unsigned char>& mask,
                                              GIMG<unsigned char>& map, GIMG<float>& alpha)
{
  try {
    // Four slots per pixel for each kind, sized in size_t so that n x 4 is not formed in int; nF
    // and nB count the filled slots.
    std::vector<PixelInfo> fg(static_cast<size_t>(n) * kRays), bg(static_cast<size_t>(n) * kRays);
    std::vector<unsigned char> nF(static_cast<size_t>(n)), nB(static_cast<size_t>(n));
    LineSet lines(mask, map, W, H);
    for (int i = 0; i < n; ++i)
      lines.searchLine(image, mask, map, list[i].x, list[i].y, fg.data(), bg.data(), nF.data(),
                       nB.data(), i);

    // Half central differences along rows and columns; the outer frame stays 0.
    IMG3<float> dX(W, H), dY(W, H);
    // Rows are cleared over all 3 W floats first, so columns 0 and W - 1 of dX and rows 0 and H -
    // 1 of dY keep 0, since the loops below do not write them.
    for (int y = 0; y < H; ++y) {
      std::fill(dX.roiRow(y), dX.roiRow(y) + 3 * W, 0.0f);
      std::fill(dY.roiRow(y), dY.roiRow(y) + 3 * W, 0.0f);
    }
    for (int y = 0; y < H; ++y)
      for (int x = 1; x < W - 1; ++x)
        for (int c = 0; c < 3; ++c)
          pixel(dX, x, y)[c] = 0.5f * pixel(image, x + 1, y)[c] - 0.5f * pixel(image, x - 1, y)[c];
    for (int y = 1; y < H - 1; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          pixel(dY, x, y)[c] = 0.5f * pixel(image, x, y + 1)[c] - 0.5f * pixel(image, x, y - 1)[c];

    for (int i = 0; i < n; ++i) {
      // Pixels lacking either kind of sample keep the F and B values they already have.
      if (nF[i] == 0 || nB[i] == 0) continue;
      const zo::prim::Point p = list[i];
      const PixelInfo* fs = &fg[static_cast<size_t>(i) * kRays];
      const PixelInfo* bs = &bg[static_cast<size_t>(i) * kRays];
      float minEf = FLT_MAX, minEb = FLT_MAX;
      for (int k = 0; k < nF[i]; ++k)
        minEf = std::min(minEf, Eps(image, dX, dY, p, {fs[k].x, fs[k].y}));
      for (int k = 0; k < nB[i]; ++k)
        minEb = std::min(minEb, Eps(image, dX, dY, p, {bs[k].x, bs[k].y}));
      // PF grows when the background samples lie behind more gradient energy: minEf = 1, minEb = 3
      // gives 0.75. The floor on the denominator keeps PF finite when both energies are 0, and it
      // is then 0.
      const float PF = minEb / std::max(minEf + minEb, kMinPfDenominator);

      const float* I = pixel(image, p.x, p.y);
      float best = FLT_MAX;
      int bestF = -1, bestB = -1;
      for (int b = 0; b < nB[i]; ++b) {
        for (int f = 0; f < nF[i]; ++f) {
          const float* Fc = fs[f].c;
          const float* Bc = bs[b].c;
          float num = 0, den = 0;
          for (int c = 0; c < 3; ++c) {
            num += (I[c] - Bc[c]) * (Fc[c] - Bc[c]);
            den += (Fc[c] - Bc[c]) * (Fc[c] - Bc[c]);
          }
          const float alphaHat = num / den;  // no defined value for equal colours: never wins
          const float Df =
              std::hypot(static_cast<float>(fs[f].x - p.x), static_cast<float>(fs[f].y - p.y));
          const float Db =
              std::hypot(static_cast<float>(bs[b].x - p.x), static_cast<float>(bs[b].y - p.y));
          // N sums this pair's fit errors over the clipped 3 x 3 window, each pixel with its own
          // alpha.
          float N = 0;
          for (int v = std::max(0, p.y - 1); v <= std::min(H - 1, p.y + 1); ++v)
            for (int u = std::max(0, p.x - 1); u <= std::min(W - 1, p.x + 1); ++u)
              N += fitError(pixel(image, u, v), alpha.roiRow(v)[u], Fc, Bc);
          // A equals PF at alphaHat = 0 and 1 - PF at alphaHat = 1; with PF 0.75 and alphaHat 0.2,
          // A = 0.75 - 0.5 x 0.2 = 0.65.
          const float A = PF + (1 - 2 * PF) * alphaHat;
          const double n3 = static_cast<double>(N) * N * N;
          const double db2 = static_cast<double>(Db) * Db;
          // Cost is N cubed times A squared times Df times Db to the fourth, with the products
          // formed in double before the conversion to float.
          const float cost =
              static_cast<float>(n3 * (static_cast<double>(A) * A) * Df * (db2 * db2));
          // The strict comparison keeps the first pair on ties, and a NaN cost never replaces
          // best.
          if (cost < best) {
            best = cost;
            bestF = f;
            bestB = b;
          }
        }
      }
      // bestF stays -1 only when no pair gave a cost below FLT_MAX.
      if (bestF < 0) continue;
      const PixelInfo& wf = fs[bestF];
      const PixelInfo& wb = bs[bestB];
      float* outF = pixel(F, p.x, p.y);
      float* outB = pixel(B, p.x, p.y);
      for (int c = 0; c < 3; ++c) {
        outF[c] = wf.c[c];
        outB[c] = wb.c[c];
      }
      // The spreads are measured around the winning samples' own positions, not around p.
      sF.roiRow(p.y)[p.x] = spread(image, W, H, wf.x, wf.y);
      sB.roiRow(p.y)[p.x] = spread(image, W, H, wb.x, wb.y);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

void FBSeperationSharedSample::sampleRefining(IMG3<float>& image, IMG3<float>& F, IMG3<float>& B,
                                              GIMG<float>& sF, GIMG<float>& sB, int W, int H,
                                              zo::prim::Point* list, int n,
                                              GIMG<unsigned char>& /*marks*/, IMG3<float>& refinedF,
                                              IMG3<float>& refinedB, GIMG<float>& /*alpha*/,
                                              GIMG<float>& /*unused*/, GIMG<float>& alphaQ)
{
  for (int i = 0; i < n; ++i) {
    const zo::prim::Point p = list[i];
    const float* I = pixel(image, p.x, p.y);
    // The three lowest fit errors seen in the window, in ascending order, with their positions;
    // slots not filled keep kNoCost.
    float cost[kKept] = {kNoCost, kNoCost, kNoCost};
    zo::prim::Point kept[kKept];
    int count = 0;
    for (int v = std::max(0, p.y - kShareRadius); v <= std::min(H - 1, p.y + kShareRadius); ++v) {
      for (int u = std::max(0, p.x - kShareRadius); u <= std::min(W - 1, p.x + kShareRadius); ++u) {
        const float* Fq = pixel(F, u, v);
        const float* Bq = pixel(B, u, v);
        // Pairs whose F and B are equal are skipped, which excludes every pixel still holding its
        // own colour in both planes; the negated test also drops NaN.
        if (!(squaredDistance(Fq, Bq) >= kMinPairDistance)) continue;
        // Scores how well the neighbour's pair, mixed with the neighbour's alpha, explains this
        // pixel's colour.
        const float c = fitError(I, alphaQ.roiRow(v)[u], Fq, Bq);
        if (!(c < cost[kKept - 1])) continue;
        // Insertion into the sorted list: with costs 0.1, 0.3, 0.5 a new 0.2 shifts 0.3 into the
        // last slot and lands in slot 1, dropping 0.5.
        int slot = kKept - 1;
        while (slot > 0 && c < cost[slot - 1]) {
          cost[slot] = cost[slot - 1];
          kept[slot] = kept[slot - 1];
          --slot;
        }
        cost[slot] = c;
        kept[slot] = {u, v};
        // count is the number of leading slots holding real candidates, capped at kKept.
        count = std::min(count + 1, kKept);
      }
    }
    float meanF[3] = {0, 0, 0}, meanB[3] = {0, 0, 0}, spreadF = 0, spreadB = 0;
    for (int k = 0; k < count; ++k) {
      const float* Fq = pixel(F, kept[k].x, kept[k].y);
      const float* Bq = pixel(B, kept[k].x, kept[k].y);
      for (int c = 0; c < 3; ++c) {
        meanF[c] += Fq[c];
        meanB[c] += Bq[c];
      }
      spreadF += sF.roiRow(kept[k].y)[kept[k].x];
      spreadB += sB.roiRow(kept[k].y)[kept[k].x];
    }
    // With no candidate the means and spreads stay 0, so both outputs come out 0.
    if (count > 0) {
      for (int c = 0; c < 3; ++c) {
        meanF[c] /= static_cast<float>(count);
        meanB[c] /= static_cast<float>(count);
      }
      spreadF /= static_cast<float>(count);
      spreadB /= static_cast<float>(count);
    }
    float* outF = pixel(refinedF, p.x, p.y);
    float* outB = pixel(refinedB, p.x, p.y);
    // The pixel keeps its own colour when its squared distance to the candidates' mean is within
    // their mean spread; otherwise it takes the mean.
    const bool ownF = squaredDistance(I, meanF) <= spreadF;
    const bool ownB = squaredDistance(I, meanB) <= spreadB;
    for (int c = 0; c < 3; ++c) {
      outF[c] = ownF ? I[c] : meanF[c];
      outB[c] = ownB ? I[c] : meanB[c];
    }
  }
}

int FBSeperationSharedSample::extractF_SharedSample(unsigned char* image, int imageStride, int W,
                                                    int H, unsigned char* mask, int maskStride,
                                                    unsigned char* map, int mapStride)
{
  // Sides above 65535 would not fit the 16-bit sample positions.
  if (W < 0 || H < 0 || W > kMaxSide || H > kMaxSide) return -1;
  if (W == 0 || H == 0) return 0;
  if (image == nullptr || mask == nullptr || map == nullptr) return -1;
  // The product is formed in 64 bits so that a large W cannot overflow the stride check.
  if (int64_t{imageStride} < int64_t{W} * 3 || maskStride < W || mapStride < W) return -1;
  try {
    GIMG<unsigned char> maskImage(W, H, mask, maskStride);
    GIMG<unsigned char> mapImage(W, H, map, mapStride);
    std::vector<zo::prim::Point> list;
    // Pixels of mask 0 are the unknowns to estimate; all others serve only as known samples.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (maskImage.roiRow(y)[x] == 0) list.push_back({x, y});
    if (list.empty()) return 0;
    const int n = static_cast<int>(list.size());

    IMG3<float> colours(W, H), F(W, H), B(W, H), refinedF(W, H), refinedB(W, H);
    GIMG<float> alpha(W, H), sF(W, H), sB(W, H);
    GIMG<unsigned char> marks(W, H);
    // Every colour plane starts as the image itself, so pixels outside the list pass through F, B
    // and the output unchanged.
    for (int y = 0; y < H; ++y) {
      const unsigned char* src = image + static_cast<int64_t>(y) * imageStride;
      float* c = colours.roiRow(y);
      for (int k = 0; k < 3 * W; ++k) c[k] = src[k] / 255.0f;
      std::copy(c, c + 3 * W, F.roiRow(y));
      std::copy(c, c + 3 * W, B.roiRow(y));
      std::copy(c, c + 3 * W, refinedF.roiRow(y));
      std::copy(c, c + 3 * W, refinedB.roiRow(y));
      for (int x = 0; x < W; ++x) {
        alpha.roiRow(y)[x] = mapImage.roiRow(y)[x] / 255.0f;
        marks.roiRow(y)[x] = maskImage.roiRow(y)[x] == 0 ? 255 : 0;
      }
      std::fill(sF.roiRow(y), sF.roiRow(y) + W, 0.0f);
      std::fill(sB.roiRow(y), sB.roiRow(y) + W, 0.0f);
    }

    // A gathering that gave up part way has still left usable colours: pixels it did not reach
    // keep their own colour in both copies and serve as no candidate in the refinement.
    sampleGathering(F, B, sF, sB, W, H, list.data(), n, marks, colours, maskImage, mapImage, alpha);
    // The alpha plane is also passed as alphaQ, so neighbours' pairs are scored with alpha derived
    // from the map.
    sampleRefining(colours, F, B, sF, sB, W, H, list.data(), n, marks, refinedF, refinedB, alpha,
                   sF, alpha);

    for (int y = 0; y < H; ++y) {
      unsigned char* dst = image + static_cast<int64_t>(y) * imageStride;
      const float* c = refinedF.roiRow(y);
      for (int k = 0; k < 3 * W; ++k) {
        // Clamped to [0, 255] and rounded by nearbyint in the current rounding mode, ties to even
        // by default.
        const float v = std::clamp(c[k] * 255.0f, 0.0f, 255.0f);
        dst[k] = static_cast<unsigned char>(std::nearbyint(v));
      }
    }
    return 0;
  } catch (...) {
    return -1;
  }
}
