// The zoom arithmetic of the canvases and the main window, without widgets.
//
// A canvas shows its image magnified by a zoom of widget pixels per image pixel. The fit zoom of
// a canvas is the largest unit fraction 1/n (never above 1) at which the image about fits it. The
// window's zoom commands step along a ladder of levels (1/6, 1/5, 1/4, 1/3, 1/2, 1, 2, 3, 4); a
// zoom counts as being at a level when it lies within 0.001 of it. The mouse wheel multiplies the
// zoom by 1/0.9 per notch away from the user and by 0.9 per notch towards the user; the wheel's
// deltas are gathered so that a high-resolution wheel or a touchpad (eighths of a degree, 15 to 60
// at a time) steps once per whole notch of 120, in the direction of the gathered delta.
#ifndef ZOOM_MATH_H
#define ZOOM_MATH_H

#include <QString>

#include <optional>

namespace zoom_math {

// The largest zoom of the canvases.
constexpr double kMaxZoom = 4.0;
// How far a zoom may lie from a level and still count as being at it.
constexpr double kLevelTolerance = 0.001;
// The wheel's factor per notch: zooming out multiplies by it, zooming in divides by it.
constexpr double kWheelFactor = 0.9;
// Wheel delta of one notch (eighths of a degree, 15 degrees).
constexpr int kNotchDelta = 120;

// The fit zoom of an image of imageWidth x imageHeight in a canvas of canvasWidth x
// canvasHeight: with r = min(canvasHeight / imageHeight, canvasWidth / imageWidth), 1.0 when r >
// 1 (a small image is never enlarged), else 1/n with n = trunc(1/r + 0.9) (an image that
// overflows by less than a tenth of a step keeps the larger zoom). A side of zero or less counts
// as 1 pixel, so a canvas before its first layout gets a small, usable zoom.
double fitZoom(int canvasWidth, int canvasHeight, int imageWidth, int imageHeight);

// True when z lies within kLevelTolerance of level.
bool atLevel(double z, double level);

// The level one step up from z: from below 1/6 to 1/6, from a level below 4 to the next one, from
// between two levels (a zoom the wheel left) to the upper one. Nothing (no step) at 4.0 or above.
std::optional<double> zoomInTarget(double z);
// The level one step down from z: from a level above 1/6 to the previous one, from between two
// levels to the lower one; at or below 1/6 the zoom stays. Nothing (no step) when z is at or below
// `lowest`, the canvas's lowest zoom. A step never goes below 1/6; the canvas bounds it by its
// lowest zoom besides.
std::optional<double> zoomOutTarget(double z, double lowest);

// The smallest level a canvas shows even where its fit zoom is larger: the zoom menu's 50 %.
constexpr double kLowestShownLevel = 0.5;
// The lowest zoom of a canvas with fit zoom `fit`: the fit zoom, or 1/2 where the fit zoom is
// larger (a picture smaller than the view can still be shown at half size).
double lowestZoom(double fit);

// The text the zoom button remembers after a step to n: "100%", "200%", "300%", "400%" or "50%"
// when n is at one of those levels, else `current` unchanged.
QString stepText(double n, const QString& current);
// The zoom in percent: z * 100 without decimals and "%" (1.2345 gives "123%", 1/3 "33%").
QString percentText(double z);
// What the zoom button shows at zoom z: "Fit" while the view follows the fit zoom (after Fit,
// and as the window opens), else percentText(z).
QString zoomBoxText(double z, bool followsFit);

// What the zoom toggle does.
enum class Toggle { Fit, Zoom400, Zoom300, Zoom200, Zoom100, Zoom50 };
// The toggle at zoom z with fit zoom `fit`: back to fit unless z is at fit; at fit, to the level
// named by the remembered text ("200%", "300%", "400%", "100%", "50%"), to 100 % for any other
// text (such as the first "Fit").
Toggle toggleTarget(double z, double fit, const QString& zoomText);

// The zoom after `notches` wheel notches from z (positive: in, each a division by kWheelFactor;
// negative: out, each a multiplication). Not bounded; the canvases bound it.
double wheelZoom(double z, int notches);

// Gathers wheel deltas into whole notches.
class WheelNotches {
 public:
  // Adds a vertical wheel delta (eighths of a degree, positive away from the user) and answers
  // the whole notches it completes, in its sign; what is left over waits for the next delta. A
  // delta against the direction of what waits cancels as much of it. Zero answers zero.
  int add(int delta);
  // What waits, in eighths of a degree.
  int pending() const { return rest; }

 private:
  int rest = 0;
};

// The side of the checkerboard squares behind the Keep and Cut views at a zoom, in image pixels:
// trunc(8 / zoom) when that exceeds 3, else 3 (the engine's rule, in the same single precision).
int checkerSquareSide(float zoom);

}  // namespace zoom_math

#endif  // ZOOM_MATH_H
