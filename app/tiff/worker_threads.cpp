// worker_threads.cpp - starting a photo's worker threads, fewer when the system refuses more.
#include "worker_threads.h"

#include <cerrno>
#include <new>
#include <system_error>

// Starts worker threads one at a time, stopping at the first start that the system refuses, so the
// caller gets the count that really run. When the test hook below is set and answers true, start()
// throws the same std::system_error that std::thread throws.
bool (*gZoThreadStartFault)(int index) = nullptr;

namespace zotiff {

int WorkerThreads::start(int wanted, const std::function<void(int)>& work)
{
  int started = 0;
  for (int i = 0; i < wanted; ++i) {
    try {
      if (gZoThreadStartFault && gZoThreadStartFault(i))
        throw std::system_error(EAGAIN, std::generic_category(), "thread start refused");
      // Growing the vector first means a failed allocation is caught as bad_alloc before any
      // thread is created for it.
      threads_.reserve(threads_.size() + 1);
      threads_.emplace_back(work, i);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
    ++started;
  }
  return started;
}

void WorkerThreads::join()
{
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace zotiff
