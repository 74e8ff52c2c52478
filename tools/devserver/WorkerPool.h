#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace devserver {

// The server's request workers. A request, its head read, waits for a worker only when
// `maxWorkers` are busy: otherwise an idle worker takes it or a new one starts. Workers stay until
// shutdown().
class WorkerPool : public httplib::TaskQueue {
 public:
  explicit WorkerPool(std::size_t maxWorkers);
  ~WorkerPool() override;

  void enqueue(std::function<void()> job) override { (void)enqueue(std::move(job), SIZE_MAX); }
  // Queues the job unless it would wait for a worker behind `maxWaiting` others; false then, and
  // the job is dropped. A job still waiting for a worker at `due` is taken out by expire(), which
  // runs `expired` in its place. Any thread.
  bool enqueue(std::function<void()> job, std::size_t maxWaiting,
               std::optional<double> due = std::nullopt, std::function<void()> expired = {});
  // Takes out the jobs that wait for a worker past their due time (`now` on the caller's clock)
  // and runs their `expired` on this thread. Any thread.
  void expire(double now);
  // Jobs waiting for a worker.
  std::size_t waiting() const;
  // Whether every worker there may be is busy: a job queued now waits.
  bool allBusy() const;
  // Runs what was queued, then joins every worker. Called once, by the server's listen thread.
  void shutdown() override;

 private:
  struct Job {
    std::function<void()> run;
    std::optional<double> due;
    std::function<void()> expired;
  };
  void work();

  const std::size_t maxWorkers_;
  // Guards jobs_, workers_, idle_ and stopping_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  // Jobs in jobs_ with a due time.
  std::size_t jobsDue_ = 0;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace devserver
