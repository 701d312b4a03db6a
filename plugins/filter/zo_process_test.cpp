// The application's child process: started without a shell, always reaped, never signalled
// once it has been reaped.
#include "zo_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "plugin_test_env.h"

namespace {

char kTrue[] = "true";
char kSleep[] = "sleep";
char kSeconds[] = "30";

TEST(ZoProcess, ChildThatEndedByItselfIsReapedAndNotKilled)
{
  CZOProcess process;
  char* argv[] = {kTrue, nullptr};
  ASSERT_TRUE(process.launch("/bin/true", argv));
  // Waits for its end; the bound only keeps a child that never ends from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!process.hasEnded() && std::chrono::steady_clock::now() < deadline) usleep(1000);
  ASSERT_TRUE(process.hasEnded());
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
  testing::internal::CaptureStdout();
  process.terminate();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(process.pid) + "\n");
  // The status is still the one of its own end: no kill reached it or a process under its pid.
  EXPECT_TRUE(WIFEXITED(process.waitStatus));
  EXPECT_EQ(WEXITSTATUS(process.waitStatus), 0);
}

TEST(ZoProcess, KilledChildIsReaped)
{
  CZOProcess process;
  char* argv[] = {kSleep, kSeconds, nullptr};
  ASSERT_TRUE(process.launch("/bin/sleep", argv));
  EXPECT_FALSE(process.hasEnded());
  testing::internal::CaptureStdout();
  process.terminate();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(WIFSIGNALED(process.waitStatus));
  EXPECT_EQ(WTERMSIG(process.waitStatus), SIGKILL);
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
  EXPECT_TRUE(process.hasEnded());
}

TEST(ZoProcess, LaunchNeedsARegularExecutableFile)
{
  char* argv[] = {kTrue, nullptr};
  char plain[] = "/tmp/zo_plugin_test_plainXXXXXX";
  const int fd = mkstemp(plain);
  ASSERT_GE(fd, 0);
  close(fd);  // mode 0600: not executable
  for (const char* path :
       {"/nonexistent/quarnpellix4", "/tmp", static_cast<const char*>(plain), "", "true"}) {
    CZOProcess process;
    EXPECT_FALSE(process.launch(path, argv)) << path;
  }
  unlink(plain);
  EXPECT_FALSE(CZOProcess().launch(nullptr, argv));
  EXPECT_FALSE(zo::plugintest::hasChildLeft());
}

TEST(ZoProcess, ApplicationLivesBesideTheModule)
{
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string folder = self;
  folder.resize(folder.rfind('/') + 1);
  EXPECT_EQ(applicationPath(), folder + "quarnpellix4");
}

}  // namespace
