// tiff_large_seeds.h - photos of up to a megabyte for the photo's fuzz target, made when the run
// starts rather than committed: a long chain of directories, a directory of as many entries as
// it may hold, and a block leading to thousands of directories.
#ifndef TIFF_LARGE_SEEDS_H
#define TIFF_LARGE_SEEDS_H

#include <string>

// Writes the large seeds into `folder` (which must exist), one file each; false when one cannot
// be written.
bool zoWriteLargeTiffSeeds(const std::string& folder);

#endif
