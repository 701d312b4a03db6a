#include "zoom_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zoom_math {

namespace {

// The ladder, lowest first.
constexpr double kLadder[] = {1.0 / 6, 1.0 / 5, 1.0 / 4, 1.0 / 3, 0.5, 1.0, 2.0, 3.0, 4.0};
constexpr int kLadderSize = int(sizeof(kLadder) / sizeof(kLadder[0]));

// The largest square side answered (a zoom near zero; the engine caps it higher, which no real
// zoom reaches).
constexpr int kMaxCheckerSide = 1 << 20;

}  // namespace

double fitZoom(int canvasWidth, int canvasHeight, int imageWidth, int imageHeight)
{
  const double cw = std::max(canvasWidth, 1), ch = std::max(canvasHeight, 1);
  const double iw = std::max(imageWidth, 1), ih = std::max(imageHeight, 1);
  const double r = std::min(ch / ih, cw / iw);
  if (r > 1.0) return 1.0;
  const double n = std::trunc(1.0 / r + 0.9);
  return 1.0 / n;
}

bool atLevel(double z, double level)
{
  return z - kLevelTolerance <= level && level <= z + kLevelTolerance;
}

std::optional<double> zoomInTarget(double z)
{
  if (z >= kMaxZoom) return std::nullopt;
  // The first level above z (beyond the tolerance): from a level the next one, from between two
  // levels (after the wheel) the upper one.
  for (const double level : kLadder)
    if (level > z + kLevelTolerance) return level;
  return std::nullopt;
}

std::optional<double> zoomOutTarget(double z, double lowest)
{
  if (z <= lowest) return std::nullopt;
  // The last level below z (beyond the tolerance); at or below 1/6 the zoom stays.
  for (int i = kLadderSize - 1; i >= 0; --i)
    if (kLadder[i] < z - kLevelTolerance) return kLadder[i];
  return z;
}

double lowestZoom(double fit)
{
  return std::min(fit, kLowestShownLevel);
}

QString stepText(double n, const QString& current)
{
  if (atLevel(n, 1.0)) return QStringLiteral("100%");
  if (atLevel(n, 2.0)) return QStringLiteral("200%");
  if (atLevel(n, 3.0)) return QStringLiteral("300%");
  if (atLevel(n, 4.0)) return QStringLiteral("400%");
  if (atLevel(n, 0.5)) return QStringLiteral("50%");
  return current;
}

QString percentText(double z)
{
  return QString::number(z * 100.0, 'f', 0) + QLatin1Char('%');
}

QString zoomBoxText(double z, bool followsFit)
{
  return followsFit ? QStringLiteral("Fit") : percentText(z);
}

Toggle toggleTarget(double z, double fit, const QString& zoomText)
{
  if (!atLevel(z, fit)) return Toggle::Fit;
  if (zoomText == QLatin1String("200%")) return Toggle::Zoom200;
  if (zoomText == QLatin1String("300%")) return Toggle::Zoom300;
  if (zoomText == QLatin1String("400%")) return Toggle::Zoom400;
  if (zoomText == QLatin1String("50%")) return Toggle::Zoom50;
  return Toggle::Zoom100;
}

double wheelZoom(double z, int notches)
{
  for (int i = 0; i < notches; ++i) z /= kWheelFactor;
  for (int i = 0; i > notches; --i) z *= kWheelFactor;
  return z;
}

int WheelNotches::add(int delta)
{
  // Deltas of real devices are small; a sum that would leave int's range starts again.
  const long long sum = static_cast<long long>(rest) + delta;
  if (sum > std::numeric_limits<int>::max() || sum < std::numeric_limits<int>::min()) {
    rest = 0;
    return 0;
  }
  rest = static_cast<int>(sum);
  const int notches = rest / kNotchDelta;  // toward zero: the rest keeps the sign of the sum
  rest -= notches * kNotchDelta;
  return notches;
}

int checkerSquareSide(float zoom)
{
  const float q = 8.0f / zoom;
  if (!(q > 3.0f)) return 3;
  if (q >= static_cast<float>(kMaxCheckerSide)) return kMaxCheckerSide;
  return static_cast<int>(q);
}

}  // namespace zoom_math
