// The desktop application as a child process of the host.
//
// The filter starts the application beside the plug-in module (the executable "quarnpellix4" in
// the folder of the module's real path) with posix_spawn: no code of the host runs in the child
// between the split and the new program, so a lock held by another thread of the host cannot
// stall it, and a missing program is reported to the caller instead of leaving a copy of the host
// running. The child is always reaped: by the poll once it ended by itself, or by terminate.
#pragma once

#include <cstdint>
#include <string>

// Name of the application's executable in the plug-in's folder.
inline constexpr char kApplicationFileName[] = "quarnpellix4";

// Path of the application: the folder of the real path of the module holding this code, then
// "/quarnpellix4". Empty when the module's path cannot be found.
std::string applicationPath();

class CZOProcess {
 public:
  CZOProcess() = default;
  CZOProcess(const CZOProcess&) = delete;
  CZOProcess& operator=(const CZOProcess&) = delete;

  // Starts `path` with the argument vector `argv` (null-terminated) and the host's environment.
  // False when `path` is not a regular executable file or the program cannot be started.
  bool launch(const char* path, char** argv);

  // Non-blocking wait: false while the child runs; true once it has ended (and is reaped) or
  // when the wait fails (the child is no longer ours to wait for).
  bool hasEnded();

  // Writes the pid and a line end to standard output, then kills the child unless it has been
  // reaped already, and reaps it.
  void terminate();

  std::int32_t pid = 0;
  std::int32_t waitStatus = 0;

 private:
  bool gone = false;  // reaped, or no longer ours: its pid may belong to another process
};
