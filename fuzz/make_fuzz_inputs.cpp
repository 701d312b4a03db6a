// make_fuzz_inputs <out-folder> <seed-number> <count> <max-length> <seed-folder>...
//
// Writes the inputs of a fixed-seed fuzz run (input_maker.h) into <out-folder>, which must exist:
// input-000000, input-000001, ... (<count> of them), then
// - run.list: the seeds (folder by folder, each in the byte order of its names), then the made
//   inputs, one path a line: the files the fuzz target runs, in this order;
// - run.expected: the list of inputs the target writes when ZO_FUZZ_INPUT_LOG names a file
//   (input_log.cpp), for the same files, to compare with the one a run wrote.
// Exits 2 on a wrong command line or no seeds, 1 when a file cannot be read or written.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input_maker.h"

namespace {

bool number(const char* text, std::uint64_t* value)
{
  if (!*text || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  *value = std::strtoull(text, &end, 10);
  return *end == '\0' && errno == 0;
}

void writeFile(const std::string& path, const char* data, std::size_t size)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(data, std::streamsize(size));
  file.close();
  if (!file) throw std::runtime_error(path + " cannot be written");
}

}  // namespace

int main(int argc, char** argv)
{
  std::uint64_t seedNumber = 0, count = 0, maxLength = 0;
  if (argc < 6 || !number(argv[2], &seedNumber) || !number(argv[3], &count) ||
      !number(argv[4], &maxLength) || maxLength == 0) {
    std::fprintf(stderr,
                 "usage: make_fuzz_inputs <out-folder> <seed-number> <count> <max-length> "
                 "<seed-folder>...\n");
    return 2;
  }
  const std::string out = argv[1];
  try {
    const std::vector<zo::fuzz::Seed> seeds =
        zo::fuzz::readSeeds({argv + 5, argv + argc}, std::size_t(maxLength));
    if (seeds.empty()) {
      std::fprintf(stderr, "make_fuzz_inputs: no seeds\n");
      return 2;
    }
    std::string list, expected;
    std::uint64_t n = 0;
    auto add = [&](const std::string& path, const zo::fuzz::Bytes& bytes) {
      list += path + "\n";
      char line[64];
      std::snprintf(line, sizeof line, "%" PRIu64 " %zu %016" PRIx64 "\n", n++, bytes.size(),
                    zo::fuzz::fnv1a64(bytes.data(), bytes.size()));
      expected += line;
    };
    for (const zo::fuzz::Seed& seed : seeds) add(seed.path, seed.bytes);
    for (std::uint64_t i = 0; i < count; ++i) {
      const zo::fuzz::Bytes input = zo::fuzz::makeInput(seeds, seedNumber, i, maxLength);
      char name[32];
      std::snprintf(name, sizeof name, "/input-%06" PRIu64, i);
      writeFile(out + name, reinterpret_cast<const char*>(input.data()), input.size());
      add(out + name, input);
    }
    writeFile(out + "/run.list", list.data(), list.size());
    writeFile(out + "/run.expected", expected.data(), expected.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_inputs: %s\n", e.what());
    return 1;
  }
  return 0;
}
