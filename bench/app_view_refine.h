// The refine command of app_view_bench: a file run on a photo scaled to 24 MP.
#pragma once

// Scales the photo and its trimap (0 cut, 255 keep, anything else compute) to 5840 x 4110,
// writes the photo as an LZW TIFF into a temporary folder and edits it through the
// application's file run, offscreen. Prints the figures; answers the process's exit status (0
// also when the photo or the trimap is missing: the bench then only says so).
int runRefineBench(int argc, char** argv, const char* photoPath, const char* trimapPath);
