#include "qv_client_core/track/watch.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_client_core/track/observe.hpp"
#include "qv_client_core/track/seen_late.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::track {
namespace {

// The folders git ignores in the work tree, relative, each ending in "/".
std::optional<std::set<std::string>> ignored_folders(const std::string& path) {
  auto repo = qv_git::Repo::open(path);
  if (!repo) return std::nullopt;
  auto listed = repo->output(
      repo->command({"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"}));
  if (!listed) return std::nullopt;
  std::set<std::string> folders;
  std::string_view rest(reinterpret_cast<const char*>(listed->data()), listed->size());
  while (!rest.empty()) {
    std::string_view entry = rest.substr(0, rest.find('\0'));
    rest.remove_prefix(std::min(entry.size() + 1, rest.size()));
    if (entry.ends_with('/')) folders.emplace(entry);
  }
  return folders;
}

// A work tree no watch hears: whether its status reads as it was last told.
bool same_digest(const std::string& path, const std::map<std::string, track::workspace::WorkspaceState>& sent) {
  auto last = sent.find(path);
  if (last == sent.end()) return false;
  auto repo = qv_git::Repo::open(path);
  if (!repo) return false;
  auto digest = repo->without_fsmonitor().status_digest();
  return digest && *digest == last->second.digest;
}

}  // namespace

void Watcher::hear(std::function<void()> wake) {
  on_change = std::move(wake);
  if (changes) changes->set_wake(on_change);
}

void Watcher::pass() {
  if (!listening) {
    listening = true;
    changes = ChangeWatch::start();
    if (changes) changes->set_wake(on_change);
  }
  // Each checkout with what a look there reads of the store, as it is now.
  std::vector<std::pair<std::string, std::string>> listed;
  {
    auto locked = engine->lock();
    auto projects = locked->projects();
    std::vector<StreamSummary> streams;
    if (projects && !projects->empty()) streams = locked->streams();
    if (projects) {
      for (const engine::project::ProjectView& project : *projects) {
        for (const engine::project::WorkspaceView& workspace : project.workspaces) {
          // A folder listed twice is looked at once.
          if (workspace.exists && std::ranges::find(listed, workspace.path, &std::pair<std::string, std::string>::first) ==
                                      listed.end()) {
            listed.emplace_back(workspace.path, store_side(*locked, workspace.path, project.id, streams));
          }
        }
      }
    }
  }
  auto is_listed = [&](const std::string& path) {
    return std::ranges::find(listed, path, &std::pair<std::string, std::string>::first) != listed.end();
  };
  // A checkout no longer in any project is no longer watched.
  if (changes) {
    for (const std::string& path : changes->followed()) {
      if (is_listed(path)) continue;
      changes->forget(path);
      seen_late().set(path, std::nullopt);
    }
  }
  std::erase_if(settled, [&](const auto& item) { return !is_listed(item.first); });
  std::erase_if(spaced, [&](const auto& item) { return !is_listed(item.first); });

  for (const auto& [path, store] : listed) {
    // A checkout under git work of the window is left for a later pass; that work records what it did.
    auto held = checkout_locks().try_hold(path);
    if (!held) continue;
    if (seen.insert(path).second) {
      if (auto repo = qv_git::Repo::open(path)) (void)repo->migrate_refs();
    }
    const ChangeWatch::Changes heard = changes ? changes->take(path) : ChangeWatch::Changes{};
    const std::optional<bool> work_tree_heard = changes ? changes->work_tree(path) : std::nullopt;
    // The user looked at a checkout whose changes are seen late: its status is read now.
    const bool quiet = !heard.git && !heard.work_tree && !seen_late().take_look(path);
    auto spacing = spaced.find(path);
    if (quiet && spacing != spaced.end() && Clock::now() < spacing->second.next) continue;
    std::optional<Fingerprint> print = fingerprint(path);
    if (print && !print->racy && quiet) {
      auto last = settled.find(path);
      // A work tree watched, whole or in part, tells what moved in it; one
      // without watches is read, and the status tells.
      if (last != settled.end() && same_stamps(last->second.git, *print) && last->second.store == store &&
          (work_tree_heard || same_digest(path, sent))) {
        if (spacing != spaced.end()) {
          spacing->second.gap = std::min(spacing->second.gap * 2, kLatePassesMost);
          spacing->second.next = Clock::now() + spacing->second.gap;
        }
        continue;
      }
    }
    settled.erase(path);
    if (changes && print) {
      changes->follow_git(path, print->folders);
      // Watched before the look, so that an edit during it is heard.
      if (!work_tree_heard || heard.ignores) {
        if (auto ignored = ignored_folders(path)) changes->follow_work_tree(path, std::move(*ignored));
      }
    }
    // Told to the window with the look's state.
    const std::optional<std::string> late = changes ? changes->not_watched(path) : std::nullopt;
    seen_late().set(path, late);
    if (late) {
      spaced.insert_or_assign(path, Spacing{Clock::now() + kWatchPeriod, kWatchPeriod});
    } else {
      spaced.erase(path);
    }
    auto looked = look(*engine, path, now_ms());
    if (!looked) continue;  // tried again on the next pass
    if (!looked->planned && print && !print->racy) settled.insert_or_assign(path, Settled{std::move(*print), store});
    for (const std::string& stream : looked->changed) sink->stream_changed(stream);
    auto last = sent.find(path);
    if (last != sent.end() && last->second == looked->state) continue;
    sink->workspace_changed(track::workspace::to_json(looked->state));
    sent.insert_or_assign(path, std::move(looked->state));
  }
}

void watch_loop(Watcher& watcher, engine::wake::WakeReceiver& wakes, std::chrono::milliseconds period,
                const std::function<void()>& after_pass) {
  watcher.hear(wakes.nudger());
  while (true) {
    watcher.pass();
    if (after_pass) after_pass();
    if (wakes.wait_for(period) == engine::wake::WakeReceiver::Wait::closed) {
      watcher.hear({});
      return;
    }
    // A burst of wakes is one more pass.
    wakes.drain();
  }
}

std::expected<WatchService, std::string> WatchService::spawned(engine::wake::Waker waker, bool started) {
  if (!started) return std::unexpected(std::string("spawn watch thread"));
  return WatchService(std::move(waker));
}

WatchService WatchService::start(std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink) {
  auto [waker, receiver] = engine::wake::channel();
  return engine::wake::start_service<WatchService>(
      "watch", std::move(waker),
      [watcher = Watcher{std::move(engine), std::move(sink)}, receiver = std::move(receiver)]() mutable {
        watch_loop(watcher, receiver, kWatchPeriod);
      });
}

}  // namespace qv_client_core::track
