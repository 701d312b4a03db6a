/*
 * Finds the application beside the module holding this code (dladdr on one of its functions, real
 * path resolved), starts it with posix_spawn and tracks it through `gone`: once the child is
 * reaped or lost, no later call waits on or signals its pid.
 */
#include "zo_process.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zotrace.h"

extern char** environ;

std::string applicationPath()
{
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&applicationPath), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return {};
  std::string path = resolved;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1) + kApplicationFileName;
}

bool CZOProcess::launch(const char* path, char** argv)
{
  struct stat st {};
  // A null, missing, non-regular or non-executable path is refused before anything is spawned, so
  // no child exists to reap.
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, X_OK) != 0) {
    ZOTRACE("ZA-launch(), not an executable file", path);
    return false;
  }
  pid_t child = 0;
  const int error = posix_spawn(&child, path, nullptr, nullptr, argv, environ);
  pid = error == 0 ? child : -1;
  ZOTRACE("ZA-launch(), posix_spawn()", static_cast<int>(pid));
  if (error != 0) return false;
  gone = false;
  return true;
}

bool CZOProcess::hasEnded()
{
  if (gone) return true;
  int status = 0;
  const pid_t answer = waitpid(pid, &status, WNOHANG);
  if (answer == 0) return false;
  // Interrupted waits count as still running; any other failure marks the child gone without a
  // status.
  if (answer < 0 && errno == EINTR) return false;
  if (answer > 0) waitStatus = status;
  gone = true;
  return true;
}

void CZOProcess::terminate()
{
  std::printf("%d\n", static_cast<int>(pid));
  std::fflush(stdout);
  if (gone || pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  pid_t answer;
  do {
    // Retries only interrupted waits, so a signal arriving meanwhile does not leave the killed
    // child unreaped.
    answer = waitpid(pid, &status, 0);
  } while (answer < 0 && errno == EINTR);
  if (answer > 0) waitStatus = status;
  gone = true;
}
