// worker_threads.h - the threads a photo's parallel decoding and encoding start, and what
// happens when the system cannot start as many as asked: the work goes on with fewer.
//
// A thread that cannot be started (std::thread throws std::system_error when the process has
// reached its limit of threads or of memory for their stacks) is not a failure of the work: the
// threads already started and the calling thread share it. Every thread started is joined
// before the object is destroyed, also while an exception unwinds, so that no joinable thread
// is ever destroyed (which would end the program).
#ifndef WORKER_THREADS_H
#define WORKER_THREADS_H

#include <functional>
#include <thread>
#include <vector>

namespace zotiff {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Starts up to `wanted` threads, thread i running work(i), and answers how many started: the
  // first that cannot be started ends the starting (the ones after it would fail the same way).
  // `work` must not throw, and must stay valid until join().
  int start(int wanted, const std::function<void(int)>& work);

  // Waits for every thread started to end. Safe to call more than once.
  void join();

 private:
  std::vector<std::thread> threads_;
};

}  // namespace zotiff

// For tests: when set, called before each thread WorkerThreads::start is about to start, with
// the thread's index among that call's threads; an answer of true makes that start fail as
// std::thread fails when the system has no room for another thread. Unset in the application.
extern bool (*gZoThreadStartFault)(int index);

#endif
