/*
 * Runs the silent trace functions with ZOTRACE set and checks that the shared trace file neither
 * appears nor vanishes and gains no line with this process's marker.
 */
#include "zotrace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string traceText()
{
  std::ifstream in("/tmp/zotrace.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SilentTrace, WritesNothingEvenWithTheSwitchSet)
{
  const std::string marker = "ZA-silentTrace" + std::to_string(::getpid());
  const bool existed = ::access("/tmp/zotrace.txt", F_OK) == 0;
  const std::string before = traceText();
  ::setenv("ZOTRACE", "1", 1);
  ZOTRACE_INIT(marker.c_str());
  ZOTRACE(marker.c_str(), "text");
  ZOTRACE(marker.c_str(), 3);
  ZOTRACE(marker.c_str(), 2.0);
  ZOTRACE(marker.c_str(), static_cast<const void*>(&marker));
  ::unsetenv("ZOTRACE");
  EXPECT_EQ(::access("/tmp/zotrace.txt", F_OK) == 0, existed);
  // Searching only past the old length ignores marker text left by earlier runs under the same
  // process id.
  EXPECT_EQ(traceText().find(marker, before.size()), std::string::npos);
}

}  // namespace
