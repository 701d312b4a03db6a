// matting_bench: speed and quality of the engine's matting on photos with ground truth.
// Usage: matting_bench SUBCOMMAND ARGS...; each subcommand lives in its own cmd_*.cpp.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "solvers/limits.h"

namespace {

struct Command {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
  const char* usage;
};

const Command kCommands[] = {
    {"cf", &bench::runClosedForm,
     "cf DATA [--trimap 1|2] [--only NAME,NAME] [--scale K] [--strips N,N] [--transpose]"},
    {"cf-reference", &bench::runClosedFormReference, "cf-reference DIR"},
    {"upsample", &bench::runUpsample,
     "upsample DATA [--trimap 1|2] [--only NAME,NAME] [--scale K]"},
    {"strategy", &bench::runStrategy,
     "strategy DATA --mode hq|std|quick [--trimap 1|2] [--only NAME,NAME] [--scale K] "
     "[--strips N,N] [--transpose]"},
    {"recover", &bench::runRecover, "recover DATA [--only NAME,NAME] [--scale K]"},
    {"compute", &bench::runCompute,
     "compute DATA --mode hq|std [--trimap 1|2] [--only NAME,NAME] [--scale K] [--recover] "
     "[--save DIR] [--strips N,N] [--transpose]"},
    {"recover-compare", &bench::runRecoverCompare, "recover-compare DIR_A DIR_B"},
};

int usage()
{
  std::cerr << "usage: matting_bench SUBCOMMAND ARGS\n";
  for (const Command& c : kCommands) std::cerr << "  matting_bench " << c.usage << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 2) return usage();
  applyEngineThreadPolicy();  // the engine's thread set-up, as when the library is loaded
  // Every command runs inside the engine's thread scope, as the product's computes do: internal
  // strategies and solvers called here directly then wait asleep, not spinning, and measure what
  // the exported entries would.
  const EngineThreadsScope threads;
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(args);
  }
  std::cerr << "unknown subcommand " << argv[1] << "\n";
  return usage();
}
