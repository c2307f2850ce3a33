#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halcyon::store {

// A fixed set of threads taking jobs in order from a queue of bounded length,
// so a burst of work waits in line or is refused instead of piling up.
class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::size_t max_waiting);
  // Finishes the jobs already queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; false (and the job dropped) when max_waiting jobs are
  // already waiting for a thread, or the pool is shutting down.
  bool try_submit(std::function<void()> job);
  // Jobs queued and not yet started.
  std::size_t waiting() const;
  // Refuses new jobs, runs those queued and joins the threads. Idempotent.
  void shutdown();

 private:
  void work();

  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t max_waiting_;
  bool stopping_ = false;
  std::mutex join_mu_;
  std::vector<std::thread> threads_;
};

}  // namespace halcyon::store
