#pragma once
// Where the commands' task and pool work runs: bounded pools of named worker
// threads, one for tasks, one for blocking work and one for the readings that
// may take long, each taking its jobs from one queue in arrival order.
//
// A pool command's task has nothing to do but hand its work to the blocking
// pool and await the result. Without coroutines that await would hold a task
// thread for as long as git, a download or an agent start takes, so a pool
// job goes to the blocking pool at once and answers from there: the task
// threads stay free for tasks, which is what the await is for.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"

namespace quorvell::worker_pools {

// One pool: at most `threads` workers named `name`, started as the queue
// needs them. A job that throws is reported through the threads' failure hook
// and its worker takes the next job.
class WorkerPool {
 public:
  WorkerPool(std::string name, std::size_t threads);
  // Jobs that have not started are dropped unrun; the running ones are
  // finished and their workers joined.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void push(std::function<void()> job);

 private:
  void work();

  const std::string name_;
  const std::size_t bound_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::jthread> workers_;
  std::size_t idle_ = 0;  // workers waiting for a job
  bool closing_ = false;
};

struct Sizes {
  std::size_t tasks = 0;
  std::size_t blocking = 0;
  std::size_t readings = 1;
};

// Task bodies mostly compute and take short locks, so the cores bound them;
// a few wait on an agent inside their task, hence the floor. Blocking jobs
// mostly wait on git, the disk, the network or agent processes, so many may
// wait at once; the bound keeps a burst of the page's reads from starting a
// git process per call. Readings run one at a time under the reading lock
// whatever their number, so a few threads serve them as fast as many would.
Sizes default_sizes();

class WorkerPools final : public commands::Executor {
 public:
  explicit WorkerPools(Sizes sizes = default_sizes());
  void spawn(commands::Runs runs, std::function<void()> job) override;

 private:
  WorkerPool tasks_;
  WorkerPool blocking_;
  WorkerPool readings_;
};

}  // namespace quorvell::worker_pools
