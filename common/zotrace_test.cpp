/*
 * Tests the trace functions in two layers: the ZOTRACE calls against the shared trace file, and
 * the file helpers and session header against files in a private scratch folder. SetUp records
 * whether the shared file existed and its length, so markedLines sees only text written since, and
 * TearDown deletes the file only when the test created it. Tests start and end with the switch
 * unset.
 */
#include "zotrace.h"

#include "zotrace_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The trace file is shared by every tracing process; each test marks its lines with its own
// process id and removes the file afterwards when it was not there before.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    std::error_code error;
    existed_ = fs::exists(zo::trace::kTraceFilePath, error);
    // Other processes may append to the same file, so only text past this length counts as this
    // test's.
    start_ = existed_ ? readText(zo::trace::kTraceFilePath).size() : 0;
    marker_ = "ZA-traceTest" + std::to_string(::getpid());
    // A folder per process id keeps concurrent test runs apart; removing a leftover first gives an
    // empty folder.
    scratch_ = fs::temp_directory_path() / ("zotest_trace_" + std::to_string(::getpid()));
    fs::remove_all(scratch_, error);
    fs::create_directory(scratch_);
    ::unsetenv(zo::trace::kTraceSwitch);
  }

  void TearDown() override
  {
    ::unsetenv(zo::trace::kTraceSwitch);
    if (!existed_) ::unlink(zo::trace::kTraceFilePath);
    std::error_code error;
    fs::remove_all(scratch_, error);
  }

  // The lines written since SetUp that carry this test's marker.
  std::vector<std::string> markedLines() const
  {
    const std::string all = readText(zo::trace::kTraceFilePath);
    std::vector<std::string> lines;
    // The min guards against the file having shrunk since SetUp, for example after another process
    // restarted a session with ZOTRACE_INIT.
    std::size_t begin = std::min(start_, all.size());
    while (begin < all.size()) {
      std::size_t end = all.find('\n', begin);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(begin, end - begin);
      if (line.find(marker_) != std::string::npos) lines.push_back(line);
      begin = end + 1;
    }
    return lines;
  }

  bool existed_ = false;
  std::size_t start_ = 0;
  std::string marker_;
  fs::path scratch_;
};

TEST_F(TraceTest, WritesTheFourFormsOnlyWhileTheSwitchIsSet)
{
  const std::string name = marker_;
  ZOTRACE(name.c_str(), "silent");
  ZOTRACE(name.c_str(), 1);
  EXPECT_TRUE(markedLines().empty());
  if (!existed_) {
    EXPECT_FALSE(fs::exists(zo::trace::kTraceFilePath));
  }

  ::setenv(zo::trace::kTraceSwitch, "", 1);  // presence counts, the value does not
  // Expected as "0x1234" through %p; 1.5 through %e becomes "1.500000e+00".
  ZOTRACE(name.c_str(), reinterpret_cast<const void*>(0x1234));
  ZOTRACE(name.c_str(), 1.5);
  ZOTRACE(name.c_str(), "begin");
  ZOTRACE(name.c_str(), -7);
  // A null text value is written as "(null)" rather than passed to %s.
  ZOTRACE(name.c_str(), static_cast<const char*>(nullptr));
  ::unsetenv(zo::trace::kTraceSwitch);
  // Written after the switch is removed, so it must not appear in expected.
  ZOTRACE(name.c_str(), "after");

  const std::vector<std::string> expected = {name + " - 0x1234", name + " - 1.500000e+00",
                                             name + " - begin", name + " - -7", name + " - (null)"};
  EXPECT_EQ(markedLines(), expected);

  struct stat status {};
  ASSERT_EQ(::lstat(zo::trace::kTraceFilePath, &status), 0);
  if (!existed_) {
    // Only checked when this test created the file, since an existing file keeps its own mode.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
}

TEST_F(TraceTest, AppendsWholeLinesAndCreatesThePrivateFile)
{
  // With the mask cleared the file's mode is exactly what open asked for, 0600.
  const mode_t previous = ::umask(0);
  const fs::path file = scratch_ / "trace.txt";
  EXPECT_TRUE(zo::trace::appendToFile(file.c_str(), "one\n"));
  EXPECT_TRUE(zo::trace::appendToFile(file.c_str(), "two\n"));
  ::umask(previous);
  EXPECT_EQ(readText(file), "one\ntwo\n");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  EXPECT_TRUE(zo::trace::replaceFile(file.c_str(), "fresh\n"));
  EXPECT_EQ(readText(file), "fresh\n");
}

TEST_F(TraceTest, NeverWritesThroughALinkOrIntoAMissingFolder)
{
  const fs::path target = scratch_ / "target.txt";
  {
    std::ofstream out(target);
    out << "precious\n";
  }
  const fs::path link = scratch_ / "link.txt";
  fs::create_symlink(target, link);
  // O_NOFOLLOW makes both opens fail on the link, so the target's content stays untouched.
  EXPECT_FALSE(zo::trace::appendToFile(link.c_str(), "line\n"));
  EXPECT_FALSE(zo::trace::replaceFile(link.c_str(), "line\n"));
  EXPECT_EQ(readText(target), "precious\n");

  const fs::path missing = scratch_ / "no" / "such" / "trace.txt";
  // O_CREAT creates only the file, not missing folders, so the open fails and nothing is created.
  EXPECT_FALSE(zo::trace::appendToFile(missing.c_str(), "line\n"));
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(TraceTest, SessionHeaderHasTheTitleAndTheSystemBlock)
{
  const std::string header = zo::trace::sessionHeader("ZAutoPellix Startup");
  const char* starts[] = {"ZAutoPellix Startup new session",
                          "System Information",
                          "==================",
                          "Processor Architecture: ",
                          "Model: ",
                          "OS Release: ",
                          "Number of CPUs: ",
                          "CPU Frequency: ",
                          "Physical Memory: ",
                          "Physical Memory: ",
                          "=================="};
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < header.size()) {
    const std::size_t end = header.find('\n', begin);
    ASSERT_NE(end, std::string::npos) << "every line ends with a line end";
    lines.push_back(header.substr(begin, end - begin));
    begin = end + 1;
  }
  // Eleven lines: title, heading, rule, seven value lines and the closing rule.
  ASSERT_EQ(lines.size(), std::size(starts));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // rfind with position 0 can only match at the start, so this is a starts-with check.
    EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
  }
  // Memory sizes are written in full, not cut to 32 bits.
  EXPECT_GT(std::atoll(lines[8].substr(std::string("Physical Memory: ").size()).c_str()), 0);
}

TEST_F(TraceTest, SessionStartDoesNothingWithoutTheSwitch)
{
  // Without the switch the header is not written, so an absent file stays absent and an existing
  // one keeps its length.
  ZOTRACE_INIT("ZAutoPellix Startup");
  if (!existed_) {
    EXPECT_FALSE(fs::exists(zo::trace::kTraceFilePath));
  } else {
    EXPECT_EQ(readText(zo::trace::kTraceFilePath).size(), start_);
  }
}

}  // namespace
