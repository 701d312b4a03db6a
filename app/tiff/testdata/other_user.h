// other_user.h - for tests: work done as another user than the one running the test, as a second
// user of a shared folder would do it.
#ifndef OTHER_USER_H
#define OTHER_USER_H

#include <functional>

// The user and group the work runs as: "nobody" on Debian.
constexpr unsigned kZoOtherUser = 65534;

// Runs `work` in a child process that has become user and group kZoOtherUser (which takes
// root), and answers the child's exit status: what `work` answered, 99 when the child could not
// become that user, -1 when it did not exit.
int zoAsOtherUser(const std::function<int()>& work);

#endif
