// other_user.cpp - a child process as another user.
#include "other_user.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

int zoAsOtherUser(const std::function<int()>& work)
{
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first: once the user is no longer root, the process could not change
    // its group any more.
    if (::setresgid(kZoOtherUser, kZoOtherUser, kZoOtherUser) != 0 ||
        ::setresuid(kZoOtherUser, kZoOtherUser, kZoOtherUser) != 0)
      ::_exit(99);
    ::_exit(work());
  }
  if (child < 0) return -1;
  int status = 0;
  // A wait cut short by a signal is retried, so the status read is the child's real one.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
