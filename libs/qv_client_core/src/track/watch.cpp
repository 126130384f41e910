#include "qv_client_core/track/watch.hpp"

#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_client_core/track/observe.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::track {
namespace {

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

void Watcher::pass() {
  std::vector<std::string> paths;
  {
    auto locked = engine->lock();
    auto projects = locked->projects();
    if (projects) {
      for (const project::ProjectView& project : *projects) {
        for (const project::WorkspaceView& workspace : project.workspaces) {
          // A folder listed twice is looked at once.
          if (workspace.exists && std::find(paths.begin(), paths.end(), workspace.path) == paths.end()) {
            paths.push_back(workspace.path);
          }
        }
      }
    }
  }
  for (const std::string& path : paths) {
    // A checkout under git work of the window is left for a later pass; that work records what it did.
    auto held = checkout_locks().try_hold(path);
    if (!held) continue;
    if (seen.insert(path).second) {
      if (auto repo = qv_git::Repo::open(path)) (void)repo->migrate_refs();
    }
    auto looked = observe(*engine, path, now_ms());
    if (!looked) continue;  // tried again on the next pass
    for (const std::string& stream : looked->second) sink->stream_changed(stream);
    auto last = sent.find(path);
    if (last != sent.end() && last->second == looked->first) continue;
    sink->workspace_changed(workspace::to_json(looked->first));
    sent.insert_or_assign(path, std::move(looked->first));
  }
}

void watch_loop(Watcher& watcher, wake::WakeReceiver& wakes, std::chrono::milliseconds period,
                const std::function<void()>& after_pass) {
  while (true) {
    watcher.pass();
    if (after_pass) after_pass();
    if (wakes.wait_for(period) == wake::WakeReceiver::Wait::closed) return;
    // A burst of wakes is one more pass.
    wakes.drain();
  }
}

std::expected<WatchService, std::string> WatchService::spawned(wake::Waker waker, bool started) {
  if (!started) return std::unexpected(std::string("spawn watch thread"));
  return WatchService(std::move(waker));
}

WatchService WatchService::start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink) {
  auto [waker, receiver] = wake::channel();
  return wake::start_service<WatchService>(
      "watch", std::move(waker),
      [watcher = Watcher{std::move(engine), std::move(sink), {}, {}}, receiver = std::move(receiver)]() mutable {
        watch_loop(watcher, receiver, kWatchPeriod);
      });
}

}  // namespace qv_client_core::track
