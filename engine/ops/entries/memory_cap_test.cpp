// Memory caps: under any address-space cap an exported entry either succeeds or answers with its
// memory code (an entry that may throw: lets a memory exception reach the host's catch); it never
// hangs and never ends its host.
//
// Each case runs memory_cap_child, which caps its own address space at its size plus the case's
// headroom and calls the entry (see memory_cap_child.cpp). The parent only waits: a generous
// watchdog turns a child that never ends into a failure, it does not time anything. A child that
// dies (a signal, or the OpenMP runtime ending the process) fails the case too.
//
// Built twice: memory_cap_test holds the photos of a few megapixels and the shaping of a
// 16-megapixel alpha plane; memory_cap_slow_test (ZO_MEMCAP_LARGE) the 24-megapixel photos, which
// take gigabytes and minutes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zoipellix40.h"

extern char** environ;

namespace {

// Far beyond the time any case takes on a busy machine; only a hang reaches it.
constexpr int kWatchdogSeconds = 600;

// A headroom at which every entry must succeed.
constexpr int kAmpleHeadroomMb = 4000;

struct CapCase {
  const char* entry;  // compute, compute-recover or cells
  int width, height;
  int headroomMb;
};

std::ostream& operator<<(std::ostream& os, const CapCase& c)
{
  return os << c.entry << " " << c.width << "x" << c.height << " +" << c.headroomMb << "MB";
}

struct ChildOutcome {
  bool finished = false;  // ended before the watchdog
  int status = 0;         // waitpid status
  std::string out;        // what the child printed
};

// Runs the child with `args` and collects its output; kills it when the watchdog expires.
ChildOutcome runChild(const std::vector<std::string>& args)
{
  ChildOutcome outcome;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWatchdogSeconds);
  bool open = true;
  while (open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count() < 1000 ? left.count() : 1000));
    if (ready <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      open = false;
    } else {
      outcome.out.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  if (open) {
    kill(pid, SIGKILL);  // the watchdog expired: the child hangs
    waitpid(pid, &outcome.status, 0);
    return outcome;
  }
  // The output closed: the child is ending; wait for it within the same deadline.
  while (true) {
    const pid_t done = waitpid(pid, &outcome.status, WNOHANG);
    if (done == pid) {
      outcome.finished = true;
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &outcome.status, 0);
      return outcome;
    }
    usleep(20000);
  }
}

class MemoryCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(MemoryCapTest, AnswersWithResultOrMemoryCode)
{
  const CapCase& c = GetParam();
  const ChildOutcome o = runChild({ZO_MEMCAP_CHILD, c.entry, std::to_string(c.width),
                                   std::to_string(c.height), std::to_string(c.headroomMb)});
  ASSERT_TRUE(o.finished) << "the entry did not end within " << kWatchdogSeconds << " s";
  ASSERT_TRUE(WIFEXITED(o.status))
      << "the child died, signal " << (WIFSIGNALED(o.status) ? WTERMSIG(o.status) : 0);
  ASSERT_EQ(WEXITSTATUS(o.status), 0) << "the process was ended; output: " << o.out;
  if (o.out.rfind("skip", 0) == 0) {
    GTEST_SKIP() << "address-space caps need a build without sanitizers";
  }

  int result = 0, decodes = 0, guards = 0;
  ASSERT_EQ(
      std::sscanf(o.out.c_str(), "result %d decodes %d guards %d", &result, &decodes, &guards), 3)
      << o.out;
  const bool cells = std::string(c.entry) == "cells";
  // The memory codes: the compute's (memory text, image allocation, solver memory) and the
  // recovery's (memory ran out, image allocation, solver memory).
  const std::set<int> allowed =
      cells ? std::set<int>{ZO_OK, ZO_ERR_TOO_LARGE, ZO_ERR_IMAGE_ALLOC, ZO_ERR_SOLVER_MEMORY}
            : std::set<int>{ZO_OK, ZO_ERR_OUT_OF_MEMORY, ZO_ERR_IMAGE_ALLOC, ZO_ERR_SOLVER_MEMORY};
  EXPECT_EQ(allowed.count(result), 1u) << "result " << result;
  if (c.headroomMb >= kAmpleHeadroomMb) {
    EXPECT_EQ(result, ZO_OK);
  }
  EXPECT_EQ(decodes, 1) << "the map holds odd values that are not the user's marks";
  EXPECT_EQ(guards, 1) << "bytes outside the caller's planes changed";
}

std::vector<CapCase> cases()
{
  std::vector<CapCase> all;
#ifdef ZO_MEMCAP_LARGE
  const int sizes[][2] = {{6000, 4000}};
  const int headrooms[] = {20, 60, 100, 140, 200, 400};
  const char* entries[] = {"compute", "compute-recover", "cells"};
#else
  const int sizes[][2] = {{1500, 1000}, {2000, 1500}};
  const int headrooms[] = {20, 30, 60, 100, 200, 400, kAmpleHeadroomMb};
  const char* entries[] = {"compute", "compute-recover", "cells"};
#endif
  for (const auto& s : sizes)
    for (const char* e : entries)
      for (int h : headrooms) all.push_back({e, s[0], s[1], h});
  return all;
}

std::string caseName(const ::testing::TestParamInfo<CapCase>& info)
{
  std::string entry = info.param.entry;
  for (char& ch : entry)
    if (ch == '-') ch = '_';
  return entry + "_" + std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
         "_" + std::to_string(info.param.headroomMb) + "MB";
}

#ifdef ZO_MEMCAP_LARGE
INSTANTIATE_TEST_SUITE_P(LargePhotoCaps, MemoryCapTest, ::testing::ValuesIn(cases()), caseName);
#else
INSTANTIATE_TEST_SUITE_P(Caps, MemoryCapTest, ::testing::ValuesIn(cases()), caseName);
#endif

#ifndef ZO_MEMCAP_LARGE
// The shaping of a large alpha plane with a window as wide as the plane: each band of rows over
// the engine's team asks the image library for a buffer of the window's height. A band that
// cannot have its buffer must not end the host (an exception may not leave an OpenMP region,
// the runtime then ends the process); the host's catch gets the memory exception instead, as for
// a plane small enough to be shaped whole.
struct ShapingCapCase {
  int edgeShift;
  int headroomMb;
};

std::ostream& operator<<(std::ostream& os, const ShapingCapCase& c)
{
  return os << "edge shift " << c.edgeShift << " +" << c.headroomMb << "MB";
}

class ShapingCapTest : public ::testing::TestWithParam<ShapingCapCase> {};

TEST_P(ShapingCapTest, FailedBandReachesTheHostsCatch)
{
  constexpr int kSide = 4096;
  const ShapingCapCase& c = GetParam();
  const ChildOutcome o =
      runChild({ZO_MEMCAP_CHILD, "scale", std::to_string(kSide), std::to_string(kSide),
                std::to_string(c.headroomMb), std::to_string(c.edgeShift)});
  ASSERT_TRUE(o.finished) << "the entry did not end within " << kWatchdogSeconds << " s";
  ASSERT_TRUE(WIFEXITED(o.status))
      << "the child died, signal " << (WIFSIGNALED(o.status) ? WTERMSIG(o.status) : 0)
      << " (SIGABRT: an exception left a parallel region)";
  ASSERT_EQ(WEXITSTATUS(o.status), 0) << "the process was ended; output: " << o.out;
  if (o.out.rfind("skip", 0) == 0) {
    GTEST_SKIP() << "address-space caps need a build without sanitizers";
  }

  // "result R guards G" or "caught KIND guards G".
  const size_t split = o.out.rfind(" guards ");
  ASSERT_NE(split, std::string::npos) << o.out;
  const std::string outcome = o.out.substr(0, split);
  const int guards = std::atoi(o.out.c_str() + split + 8);
  if (outcome.rfind("result ", 0) == 0) {
    EXPECT_EQ(std::atoi(outcome.c_str() + 7), ZO_OK) << o.out;
  } else {
    ASSERT_EQ(outcome.rfind("caught ", 0), 0u) << o.out;
    // What the header lets pass from an entry that may throw when memory runs out.
    const std::string kind = outcome.substr(7);
    const std::set<std::string> memory = {"bad_alloc", "image-library-memory", "int 102"};
    EXPECT_EQ(memory.count(kind), 1u) << "the host caught " << kind;
    EXPECT_LT(c.headroomMb, kAmpleHeadroomMb) << "failed with ample memory: " << kind;
  }
  EXPECT_EQ(guards, 1) << "bytes outside the caller's plane changed";
}

std::vector<ShapingCapCase> shapingCases()
{
  std::vector<ShapingCapCase> all;
  for (int shift : {4001, -4001})
    for (int h : {20, 60, 100, 150, 300, 600, kAmpleHeadroomMb}) all.push_back({shift, h});
  return all;
}

std::string shapingCaseName(const ::testing::TestParamInfo<ShapingCapCase>& info)
{
  const int shift = info.param.edgeShift;
  return std::string(shift < 0 ? "shrink" : "grow") + std::to_string(shift < 0 ? -shift : shift) +
         "_" + std::to_string(info.param.headroomMb) + "MB";
}

INSTANTIATE_TEST_SUITE_P(Caps, ShapingCapTest, ::testing::ValuesIn(shapingCases()),
                         shapingCaseName);
#endif

}  // namespace
