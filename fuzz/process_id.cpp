// The process id the code under test sees, the same in every run. The channel's lock records its
// holder's process id and compares it with the caller's; libFuzzer learns the values the code
// compares and writes them into new inputs, so with the system's id a run of a fixed seed would
// try other inputs each time. The lock is only ever taken within this one process, which the
// fixed id names as well as the real one. What must differ between runs at once (a folder's name)
// takes the real id from realProcessId().
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "fuzz_support.h"

extern "C" pid_t getpid()
{
  return 4242;
}

namespace zo::fuzz {

long realProcessId()
{
  return ::syscall(SYS_getpid);
}

}  // namespace zo::fuzz
