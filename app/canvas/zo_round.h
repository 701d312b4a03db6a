// The application's rounding of real coordinates to whole pixels.
//
// Canvas transforms, zoom steps and pan offsets round with halves going toward positive infinity
// (2.5 gives 3, -2.5 gives -2), so that a position and its mirror image round the same way on
// screen. Qt 6's qRound rounds halves away from zero (-2.5 gives -3) and must not be used in
// their place. The main window uses the same helper for its zoom arithmetic.
#pragma once

// Rounds d to the nearest integer, halves toward positive infinity:
//   d >= 0: trunc(d + 0.5);  d < 0: trunc(d - trunc(d - 1) + 0.5) + trunc(d - 1).
// d must lie inside the range of int (the canvas never rounds anything near that range).
int zoRound(double d);
