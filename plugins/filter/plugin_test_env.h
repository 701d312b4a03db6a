// Shared set-up of the plug-in tests: a USER (so the channels live in a folder of their own) and
// an XDG_CONFIG_HOME (so no user setting is read or written) of the test process alone, and the
// checks every run ends with: no channel file left, no child process left.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zoipc.h"

namespace zo::plugintest {

inline constexpr char kTestUser[] = "zo_plugin_test";

inline std::string channelFolder()
{
  return zo::ipc::userFolderPath() + "/Quarn_IPC";
}

// The process's settings folder, made by the first set-up.
inline std::string& settingsFolder()
{
  static std::string folder;
  return folder;
}

// At exit: the settings folder with what the runs wrote there, and the channel folders when
// the runs left them empty.
inline void removeTestFolders()
{
  if (!settingsFolder().empty()) {
    auto removeOne = [](const char* path, const struct stat*, int, FTW*) {
      std::remove(path);
      return 0;
    };
    nftw(settingsFolder().c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  rmdir(channelFolder().c_str());
  rmdir(zo::ipc::userFolderPath().c_str());
}

// Test processes run side by side (other tests of this build, other builds on the machine), so
// the user name holds the process id and the settings folder is a new one: no two processes
// share channels or settings. Runs at every set-up; the folders are made once per process.
inline void usePluginTestEnvironment()
{
  setenv("USER", (std::string(kTestUser) + "_" + std::to_string(getpid())).c_str(), 1);
  if (settingsFolder().empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/zo_plugin_test_xdg_XXXXXX";
    if (!mkdtemp(name.data())) {
      std::perror("plug-in tests: cannot make a settings folder");
      std::exit(2);
    }
    settingsFolder() = name;
    std::atexit(removeTestFolders);
  }
  setenv("XDG_CONFIG_HOME", settingsFolder().c_str(), 1);
  unsetenv("ZOTRACE");
}

// Entries in the channel folder (0 when it does not exist).
inline int channelFiles()
{
  DIR* dir = opendir(channelFolder().c_str());
  if (!dir) return 0;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(dir);
  return count;
}

// True when this process has a child, ended or not, that nobody has reaped.
inline bool hasChildLeft()
{
  int status = 0;
  return !(waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
}

}  // namespace zo::plugintest

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

namespace zo::plugintest {

// Watches the image channel's information segment from another thread and kills its lock holder
// with SIGKILL as soon as the application holds the lock (the last of the three it takes).
// Gives up after 60 s or when stopped.
class KillWhenLocked {
 public:
  KillWhenLocked() : thread_([this] { watch(); }) {}
  ~KillWhenLocked()
  {
    stop_ = true;
    thread_.join();
  }
  bool killed() const { return killed_; }

 private:
  void watch()
  {
    const std::string path = channelFolder() + "/__quarnPellix_argbInfo";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      std::ifstream file(path, std::ios::binary);
      unsigned char info[32] = {};
      if (file.read(reinterpret_cast<char*>(info), sizeof info)) {
        std::uint32_t word = 0;
        std::int32_t holder = 0;
        std::memcpy(&word, info + 8, 4);
        std::memcpy(&holder, info + 16, 4);
        if (word == 1 && holder > 0 && holder != getpid()) {
          kill(holder, SIGKILL);
          killed_ = true;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> killed_{false};
  std::thread thread_;
};

}  // namespace zo::plugintest
