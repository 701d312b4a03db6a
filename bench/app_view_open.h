// The open command of app_view_bench: what a photo's previews cost the user opening it.
#pragma once

// app_view_bench open [--rounds N] WITH WITHOUT [WITH WITHOUT ...]: opens each file through the
// application's file run in a process of its own, offscreen, N times (5 by default) with the
// rounds interleaved, and prints each file's median and best time from the file run's start
// until the window has painted the photo, and the median of each pair's ratios round by round.
// Each file is opened from a copy in a temporary folder, so the files given are never touched.
int runOpenBench(int argc, char** argv);

// app_view_bench open-once FILE: one such open; prints "OPEN ms=..." (or what the run said
// instead) and cancels the run.
int runOpenOnce(int argc, char** argv);
