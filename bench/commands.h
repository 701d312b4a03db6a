// The subcommands of matting_bench. Each takes the arguments after its name and returns the
// process exit status (0 success, 1 a failed run, 2 a usage error).
#pragma once

#include <string>
#include <vector>

namespace bench {

// matting_bench cf DATA [--trimap 1|2] [--only NAME,NAME] [--scale K] [--strips N,N] [--transpose]
// Closed-form solve of every photo over the whole image with the trimap as constraints. --strips
// and --transpose measure strips cut from the photos, or the photos transposed (photoVariants in
// bench_common.h); strategy and compute take them too.
int runClosedForm(const std::vector<std::string>& args);

// matting_bench cf-reference DIR
// Closed-form solve of the reference photo, compared with the reference implementation's alpha.
int runClosedFormReference(const std::vector<std::string>& args);

// matting_bench upsample DATA [--trimap 1|2] [--only NAME,NAME] [--scale K]
// Half-size closed-form solve, then the affine colour-model upsampling to full size (timed).
int runUpsample(const std::vector<std::string>& args);

// matting_bench recover DATA [--only NAME,NAME] [--scale K]
// zoRecoverForegroundCell on every photo with its ground-truth alpha as the map (timed).
int runRecover(const std::vector<std::string>& args);

// matting_bench strategy DATA --mode hq|std|quick [--trimap 1|2] [--only NAME,NAME] [--scale K]
// [--strips N,N] [--transpose]
// One compute strategy (tree-split at high or half resolution, or quick mode) over whole photos.
int runStrategy(const std::vector<std::string>& args);

// matting_bench compute DATA --mode hq|std [--trimap 1|2] [--only NAME,NAME] [--scale K]
// [--recover] [--save DIR] [--strips N,N] [--transpose] The exported compute on whole photos, the
// request built as the application builds it; --save keeps each photo's output and computed map in
// DIR.
int runCompute(const std::vector<std::string>& args);

// matting_bench recover-compare DIR_A DIR_B
// Byte agreement of two `compute --save` runs: over the colour bytes of every photo saved in both,
// the share within 1 level and the largest difference.
int runRecoverCompare(const std::vector<std::string>& args);

}  // namespace bench
