#include "worker_pools.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "qv_model/threads.hpp"

namespace quorvell::worker_pools {

WorkerPool::WorkerPool(std::string name, std::size_t threads)
    : name_(std::move(name)), bound_(std::max<std::size_t>(threads, 1)) {}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard hold(lock_);
    closing_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // Their captures (reply handles among them) go outside the lock.
  dropped.clear();
  for (std::jthread& worker : workers_) worker.join();
}

void WorkerPool::push(std::function<void()> job) {
  std::lock_guard hold(lock_);
  queue_.push_back(std::move(job));
  // Each idle worker takes one job; only jobs beyond them need a new worker.
  if (queue_.size() > idle_ && workers_.size() < bound_) {
    try {
      workers_.push_back(qv_model::spawn_named(name_, [this] { work(); }));
    } catch (const std::system_error&) {
      // The workers already there take the job in turn; with none it would never run.
      if (workers_.empty()) {
        queue_.pop_back();
        throw;
      }
    }
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  std::unique_lock hold(lock_);
  for (;;) {
    ++idle_;
    wake_.wait(hold, [this] { return closing_ || !queue_.empty(); });
    --idle_;
    if (closing_) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    hold.unlock();
    qv_model::threads::run_reporting_failure(job);
    // Its captures go before the lock is taken again: they may hold much.
    job = nullptr;
    hold.lock();
  }
}

Sizes default_sizes() {
  std::size_t cores = std::thread::hardware_concurrency();
  return {.tasks = std::max<std::size_t>(cores, 4), .blocking = 32, .readings = 8};
}

WorkerPools::WorkerPools(Sizes sizes)
    : tasks_("task", sizes.tasks), blocking_("blocking", sizes.blocking), readings_("reading", sizes.readings) {}

void WorkerPools::spawn(commands::Runs runs, std::function<void()> job) {
  switch (runs) {
    case commands::Runs::pool: return blocking_.push(std::move(job));
    case commands::Runs::reading: return readings_.push(std::move(job));
    default: return tasks_.push(std::move(job));
  }
}

}  // namespace quorvell::worker_pools
