#pragma once
// The long-lived git readers of a kind, by key (a repository, and what else
// sets one reader apart). Their processes are started by a keeper thread,
// which lives only while a reader is open and sleeps until the next one falls
// idle: a git started with a parent-death signal ends with the thread that
// started it, and the threads that read come and go.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "qv_git/process.hpp"
#include "qv_model/idle.hpp"
#include "qv_model/threads.hpp"

namespace qv_git::driver {

// What tells that the repository was deleted, or its `.git` replaced, since
// its reader started: a reader would go on answering from what it had open.
struct FolderMark {
  dev_t root_device = 0;
  ino_t root_inode = 0;
  bool has_dot_git = false;
  dev_t dot_git_device = 0;
  ino_t dot_git_inode = 0;
  mode_t dot_git_type = 0;
  std::int64_t dot_git_mtime = 0;  // ns; a `.git` file rewritten to point elsewhere
  friend bool operator==(const FolderMark&, const FolderMark&) = default;
};

inline std::optional<FolderMark> mark_of(const std::filesystem::path& root) {
  struct stat at {};
  if (::stat(root.c_str(), &at) != 0 || !S_ISDIR(at.st_mode)) return std::nullopt;
  FolderMark mark{.root_device = at.st_dev, .root_inode = at.st_ino};
  struct stat dot_git {};
  if (::stat((root / ".git").c_str(), &dot_git) == 0) {
    mark.has_dot_git = true;
    mark.dot_git_device = dot_git.st_dev;
    mark.dot_git_inode = dot_git.st_ino;
    mark.dot_git_type = dot_git.st_mode & S_IFMT;
    // A `.git` folder's own time moves with every lock git takes in it; only a file's says where it points.
    if (S_ISREG(dot_git.st_mode)) {
      mark.dot_git_mtime = std::int64_t(dot_git.st_mtim.tv_sec) * 1'000'000'000 + dot_git.st_mtim.tv_nsec;
    }
  }
  return mark;
}

// How long an exchange may go without the reader taking or giving a byte
// before it counts as stuck; tests shorten it.
inline std::atomic<std::int64_t> quiet_limit_ms{20'000};

// How an exchange with a long-lived reader ended.
enum class Talk { answered, broke, silent };

// One exchange with a long-lived reader: `request` written to `in` (set
// non-blocking) while its answers are read from `out`, since a reader stops
// reading once its output fills the pipe. Each read goes into `space()` and is
// handed to `took`, which gives false for what does not parse. Answered when
// all is written and `done()`; broke when the reader did or the answer did not
// parse; silent when it went `quiet` long without taking or giving a byte.
template <class Done, class Space, class Took>
Talk converse(int in, int out, std::string_view request, Done done, Space space, Took took,
              std::optional<std::chrono::milliseconds> quiet = std::nullopt) {
  using Clock = std::chrono::steady_clock;
  std::size_t written = 0;
  process::PipeSignalGuard guard;
  auto heard = Clock::now();
  while (written < request.size() || !done()) {
    pollfd fds[2];
    nfds_t count = 0;
    int in_slot = -1;
    if (written < request.size()) {
      in_slot = static_cast<int>(count);
      fds[count++] = {in, POLLOUT, 0};
    }
    const int out_slot = static_cast<int>(count);
    fds[count++] = {out, POLLIN, 0};
    int wait = -1;
    if (quiet) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(heard + *quiet - Clock::now());
      // A reader that holds the lock and never answers would hold up every read of its repository.
      if (left.count() <= 0) return Talk::silent;
      wait = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
    }
    int ready = ::poll(fds, count, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Talk::broke;
    }
    if (ready == 0) continue;
    if (in_slot >= 0 && fds[in_slot].revents) {
      ssize_t n = ::write(in, request.data() + written, request.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        heard = Clock::now();
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return Talk::broke;
    }
    if (fds[out_slot].revents) {
      std::span<std::uint8_t> into = space();
      ssize_t n = ::read(out, into.data(), into.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return Talk::broke;
      heard = Clock::now();
      if (!took(into, static_cast<std::size_t>(n))) return Talk::broke;
    }
  }
  return Talk::answered;
}

// A long-lived git asked by one thread at a time. An exchange that fails ends
// it: its pipes may be out of step, so the next read starts another.
class LongLivedGit {
 public:
  // How long a sound reader has, once its input is closed, to end before it is killed.
  static constexpr std::chrono::seconds kEndGrace{5};

  LongLivedGit(process::Child child, FolderMark mark) : child_(std::move(child)), mark_(mark) {
    ::fcntl(child_.stdin_fd(), F_SETFL, ::fcntl(child_.stdin_fd(), F_GETFL) | O_NONBLOCK);
  }
  LongLivedGit(const LongLivedGit&) = delete;
  LongLivedGit& operator=(const LongLivedGit&) = delete;
  ~LongLivedGit() {
    // A reader that broke may be stuck writing what nobody reads; a sound one
    // ends at the end of its input, and one that does not is killed all the
    // same: no git outlives its reader, and ending one holds nobody up long.
    if (!broken_) {
      close_input();
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(closed_at_ + kEndGrace - Clock::now());
      auto ended = child_.wait_for(std::max(left, std::chrono::milliseconds(0)));
      if (!ended || *ended) return;
    }
    ::kill(child_.pid(), SIGKILL);
  }

  int pid() const { return child_.pid(); }
  bool broken() const { return broken_; }
  // An exchange found it silent past the quiet limit, which is what ended it.
  bool silent() const { return silent_; }
  // It answered an exchange in full.
  bool answered() const { return answered_; }
  // Marks a reader nobody will use, so that its end kills it.
  void abandon() { broken_ = true; }
  // Tells a reader nobody will use that no more is asked, so that readers
  // ended together end at once rather than one after another.
  void close_input() {
    if (child_.stdin_fd() < 0) return;
    child_.close_stdin();
    closed_at_ = Clock::now();
  }
  const FolderMark& mark() const { return mark_; }

 protected:
  using Clock = std::chrono::steady_clock;

  // `exchange()` (an optional answer) under the reader's lock; none marks the reader broken.
  template <class Exchange>
  auto guarded(Exchange exchange) -> decltype(exchange()) {
    std::lock_guard hold(lock_);
    if (broken_) return std::nullopt;
    return kept(exchange());
  }
  // The same, or none at once while another thread's exchange holds the
  // reader: for a caller that would rather ask a git of its own than wait.
  template <class Exchange>
  auto guarded_unless_busy(Exchange exchange) -> decltype(exchange()) {
    std::unique_lock hold(lock_, std::try_to_lock);
    if (!hold.owns_lock() || broken_) return std::nullopt;
    return kept(exchange());
  }
  // `converse` over the reader's pipes, with the quiet limit; false unless answered.
  template <class Done, class Space, class Took>
  bool talk(std::string_view request, Done done, Space space, Took took) {
    const Talk how = converse(child_.stdin_fd(), child_.stdout_fd(), request, done, space, took,
                              std::chrono::milliseconds(quiet_limit_ms.load()));
    if (how == Talk::silent) silent_ = true;
    return how == Talk::answered;
  }

 private:
  template <class Answer>
  Answer kept(Answer answer) {
    if (!answer) broken_ = true;
    if (answer) answered_ = true;
    return answer;
  }

  std::mutex lock_;  // held for a whole exchange
  process::Child child_;
  FolderMark mark_;
  std::atomic<bool> broken_ = false;
  std::atomic<bool> silent_ = false;
  std::atomic<bool> answered_ = false;
  Clock::time_point closed_at_;
};

// `Reader` is a LongLivedGit; one that broke is ended once nobody uses it.
// A key begins with the root of the reader's repository; whatever else sets
// a reader apart follows a NUL, which never stands in a path.
template <class Reader>
class ReaderPool {
 public:
  using Clock = std::chrono::steady_clock;
  // A reader left unused this long is ended; the next read starts another.
  static constexpr Clock::duration kIdle = std::chrono::seconds(30);
  // After a reader of a repository went silent, the reads of that repository
  // are left to one-shot gits this long, twice as long after each silence
  // until a reader of it answers and lives to its idle end: a git that hangs
  // costs one wait, not one a read.
  static constexpr Clock::duration kFirstPause = std::chrono::seconds(30);
  static constexpr Clock::duration kLongestPause = std::chrono::hours(1);
  // Programs that open hundreds of repositories keep this many readers at most,
  // the least recently used ended first. Enough for a window on a few dozen
  // checkouts, each with a reader for its patch ids, one for its diffs and
  // one for its changes, never to end one its next pass starts again.
  static constexpr std::size_t kMaxReaders = 64;

  explicit ReaderPool(std::string keeper_name, Clock::duration idle = kIdle, Clock::duration first_pause = kFirstPause)
      : keeper_name_(std::move(keeper_name)), idle_(idle), first_pause_(first_pause) {}

  // The reader of `key`, of the repository at `root`, else one made by `start`
  // on the keeper thread; none when it cannot start, the repository is gone or
  // its readers are paused after a silence. A reader whose repository was
  // replaced since it started is ended.
  std::shared_ptr<Reader> acquire(const std::string& key, const std::filesystem::path& root,
                                  std::function<std::shared_ptr<Reader>(const FolderMark&)> start) {
    const auto mark = mark_of(root);
    std::vector<std::shared_ptr<Reader>> ended;  // ended outside the lock
    std::unique_lock lock(mutex_);
    if (paused(key)) return nullptr;
    if (auto found = slots_.find(key); found != slots_.end()) {
      if (!found->second.reader->broken() && mark && found->second.reader->mark() == *mark) {
        ++found->second.busy;
        found->second.last_used = Clock::now();
        return found->second.reader;
      }
      ended.push_back(std::move(found->second.reader));
      slots_.erase(found);
    }
    if (!mark) return nullptr;
    std::promise<std::shared_ptr<Reader>> started;
    auto reader = started.get_future();
    starts_.push_back([this, &started, key, mark = *mark, start = std::move(start)] {
      auto made = start(mark);
      std::unique_lock relock(mutex_);
      if (!made) {
        started.set_value(nullptr);
        return;
      }
      if (auto found = slots_.find(key); found != slots_.end()) {
        // Another thread started one meanwhile: this one ends unused.
        ++found->second.busy;
        found->second.last_used = Clock::now();
        auto theirs = found->second.reader;
        relock.unlock();
        // Never asked anything, it is ended rather than waited for: the
        // keeper that waits on a git slow to end would hold up every start.
        made->abandon();
        made.reset();
        started.set_value(std::move(theirs));
        return;
      }
      slots_.emplace(key, Slot{.reader = made, .last_used = Clock::now(), .busy = 1});
      std::shared_ptr<Reader> evicted;
      if (slots_.size() > kMaxReaders) {
        auto oldest = std::ranges::min_element(
            slots_, [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
        evicted = std::move(oldest->second.reader);
        slots_.erase(oldest);
      }
      relock.unlock();
      // Waited for before the reader is handed over, so that the cap holds when a read returns.
      evicted.reset();
      started.set_value(made);
    });
    wake_keeper();
    lock.unlock();
    ended.clear();
    return reader.get();
  }

  // A reader of `key`'s repository that no exchange holds, with the key it
  // was acquired under: `key` itself, or one of the `most` - 1 spares beside
  // it, so that callers on several threads each read through one of their own
  // rather than wait their turn at one. An open idle one comes first, then a
  // key with none open. None while every one is busy or being acquired, since
  // a caller queued at a busy reader would wait as long as that reader does,
  // stuck or not.
  std::pair<std::string, std::shared_ptr<Reader>> acquire_idle(
      const std::string& key, std::size_t most, const std::filesystem::path& root,
      std::function<std::shared_ptr<Reader>(const FolderMark&)> start) {
    std::optional<std::string> chosen;
    {
      std::lock_guard lock(mutex_);
      if (paused(key)) return {};
      std::optional<std::string> unopened;
      for (std::size_t spare = 0; spare < std::max<std::size_t>(most, 1) && !chosen; ++spare) {
        // A NUL never stands in a repository's path, so no other key is a spare's.
        std::string each = spare == 0 ? key : key + '\0' + std::to_string(spare);
        if (claimed_.contains(each)) continue;
        auto found = slots_.find(each);
        // A broken one is replaced at its acquiring, as if none were open.
        if (found == slots_.end() || found->second.reader->broken()) {
          if (!unopened) unopened = std::move(each);
        } else if (found->second.busy == 0) {
          chosen = std::move(each);
        }
      }
      if (!chosen) chosen = std::move(unopened);
      if (!chosen) return {};
      // Until it counts as busy, no other caller chooses it.
      claimed_.insert(*chosen);
    }
    auto reader = acquire(*chosen, root, std::move(start));
    std::lock_guard lock(mutex_);
    claimed_.erase(*chosen);
    return {std::move(*chosen), std::move(reader)};
  }

  void release(const std::string& key, const std::shared_ptr<Reader>& reader) {
    std::shared_ptr<Reader> ended;
    std::lock_guard lock(mutex_);
    if (reader->silent()) pause(key);
    auto found = slots_.find(key);
    if (found == slots_.end() || found->second.reader != reader) return;
    --found->second.busy;
    found->second.last_used = Clock::now();
    if (reader->broken() && found->second.busy == 0) {
      ended = std::move(found->second.reader);
      slots_.erase(found);
    }
  }

  std::size_t open() {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }

  // Ends every reader, and forgets the pauses: the next read starts one again.
  void close_all() {
    std::map<std::string, Slot> ended;
    std::lock_guard lock(mutex_);
    ended.swap(slots_);
    pauses_.clear();
    for (auto& [key, slot] : ended) {
      if (slot.busy == 0) slot.reader->close_input();
    }
    keeper_wake_.notify_all();
  }

  struct Pause {
    Clock::time_point until;
    Clock::duration length;  // of the last one, which the next silence doubles
  };
  // The last pause of the readers of `key`'s repository, over or not; none
  // since a reader of it answered and lived to its idle end.
  std::optional<Pause> pause_of(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = pauses_.find(repository_of(key));
    if (found == pauses_.end()) return std::nullopt;
    return found->second;
  }

  // The process ids of the readers whose keys `wanted` takes.
  std::vector<int> pids(const std::function<bool(const std::string&)>& wanted) {
    std::lock_guard lock(mutex_);
    std::vector<int> found;
    for (const auto& [key, slot] : slots_) {
      if (wanted(key)) found.push_back(slot.reader->pid());
    }
    return found;
  }

 private:
  struct Slot {
    std::shared_ptr<Reader> reader;
    Clock::time_point last_used;
    int busy = 0;  // exchanges under way or waiting for the reader's lock
  };

  static std::string repository_of(const std::string& key) { return key.substr(0, key.find('\0')); }

  // Called with `mutex_` held.
  bool paused(const std::string& key) const {
    auto found = pauses_.find(repository_of(key));
    return found != pauses_.end() && Clock::now() < found->second.until;
  }

  // Called with `mutex_` held. Readers that were open beside the silent one
  // and go silent in turn are the same hang: one pause lengthens once.
  void pause(const std::string& key) {
    const auto now = Clock::now();
    auto [found, first] = pauses_.try_emplace(repository_of(key), Pause{now + first_pause_, first_pause_});
    if (first || now < found->second.until) return;
    found->second.length = std::min<Clock::duration>(found->second.length * 2, kLongestPause);
    found->second.until = now + found->second.length;
  }

  // Called with `mutex_` held.
  void wake_keeper() {
    if (keeper_running_) {
      keeper_wake_.notify_all();
      return;
    }
    keeper_running_ = true;
    qv_model::spawn_detached(keeper_name_, [this] { keep(); });
  }

  void keep() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (!starts_.empty()) {
        auto start = std::move(starts_.front());
        starts_.erase(starts_.begin());
        lock.unlock();
        start();
        lock.lock();
      }
      auto now = Clock::now();
      std::vector<std::shared_ptr<Reader>> ended;
      auto next = Clock::time_point::max();
      for (auto slot = slots_.begin(); slot != slots_.end();) {
        auto deadline = slot->second.last_used + idle_;
        if (slot->second.busy == 0 && deadline <= now) {
          const Reader& reader = *slot->second.reader;
          // A reader that answered and lived to its idle end tells that its git works again.
          if (reader.answered() && !reader.broken()) {
            auto pause = pauses_.find(repository_of(slot->first));
            if (pause != pauses_.end() && pause->second.until <= now) pauses_.erase(pause);
          }
          ended.push_back(std::move(slot->second.reader));
          slot = slots_.erase(slot);
          continue;
        }
        next = std::min(next, std::max(deadline, now + std::min<Clock::duration>(idle_, std::chrono::seconds(1))));
        ++slot;
      }
      if (!ended.empty()) {
        lock.unlock();
        for (auto& reader : ended) reader->close_input();
        ended.clear();
        lock.lock();
        continue;
      }
      // With no reader open the thread ends; its readers would end with it.
      // Nothing was read for the idle time: the reads are over, and what they
      // freed goes back to the system.
      if (slots_.empty() && starts_.empty()) {
        keeper_running_ = false;
        lock.unlock();
        qv_model::give_back_heap();
        return;
      }
      if (!starts_.empty()) continue;
      keeper_wake_.wait_until(lock, next);
    }
  }

  const std::string keeper_name_;
  const Clock::duration idle_;
  const Clock::duration first_pause_;
  std::mutex mutex_;
  std::condition_variable keeper_wake_;
  std::map<std::string, Slot> slots_;
  std::vector<std::function<void()>> starts_;
  std::set<std::string> claimed_;  // chosen by `acquire_idle`, not yet busy
  std::map<std::string, Pause> pauses_;  // by repository root, after a reader of it went silent
  bool keeper_running_ = false;
};

}  // namespace qv_git::driver
