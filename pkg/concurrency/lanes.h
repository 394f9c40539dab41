// A fixed number of threads, the lanes, that run jobs one at a time each, in the order the
// jobs were queued.
//
// Meant for work whose throughput falls when more of it runs at once (writers of shared
// rows queue on their locks). A lane that finishes a job takes the next queued one at once,
// on the thread it already runs on: the hand-over from one job to the next costs no wake-up
// of another thread, which a plain limit on how many run at once (a semaphore, turns) costs
// on every job.
//
// The caller waits, blocking its thread, until its job has ended; a caller whose job has not
// started yet may stop waiting through its stop token, and the job is then never run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace concurrency {

class Lanes {
 public:
  // Starts `count` (at least 1) threads, named `name` (at most 15 characters are kept).
  Lanes(std::size_t count, const std::string& name);
  // Runs the jobs still queued, then ends the threads.
  ~Lanes();
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  // Queues `job` and waits until it has run on a lane; an exception it throws is rethrown
  // here. Returns false, without running it, when `stop` is requested before a lane takes
  // it up; once taken up, the job runs to its end and run() waits for it.
  bool run(const std::function<void()>& job, std::stop_token stop = {});

  // Jobs queued and not yet taken up by a lane.
  std::size_t queued();

 private:
  struct Job;
  void serve();

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job*> queue_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace concurrency
