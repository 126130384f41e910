// Processes an agent leaves running after its turns: kept per stream and in
// the store, watched until they end, then told to the agent in a turn of its
// own; at start-up what the last run left is looked at again.

#include <algorithm>
#include <thread>

#include "live_work.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/background/kept.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core {

namespace {

using namespace std::chrono_literals;
using background::BackgroundTask;

constexpr auto kLook = 2s;

// The pid still names the process that was kept: a stamped task is the
// same process only with the same start stamp, whatever it shows as its command.
bool same_process_alive(const BackgroundTask& task) {
  if (!background::os::alive(task.pid)) return false;
  return !task.started || background::os::start_stamp(task.pid) == task.started;
}

// Each command between backquotes, joined with ", ".
std::string command_list(const std::vector<BackgroundTask>& tasks) {
  std::string list;
  for (const BackgroundTask& task : tasks) {
    if (!list.empty()) list += ", ";
    list += "`" + task.command + "`";
  }
  return list;
}

// Takes the mark of the stream's watcher off when the watcher ends, however it ends.
struct Watching {
  qv_model::Locked<std::set<std::string>>& watching;
  std::string stream;
  ~Watching() { watching.lock()->erase(stream); }
};

}  // namespace

std::vector<BackgroundTask> AgentHub::background(const std::string& stream) {
  auto kept = background_.lock();
  auto found = kept->find(stream);
  return found == kept->end() ? std::vector<BackgroundTask>{} : found->second;
}

void AgentHub::keep_left_running(const std::string& stream, background::Watch watch, std::uint64_t since_ms,
                                 const std::string& turn) {
  auto kept = background_.lock();
  std::vector<BackgroundTask> tasks;
  if (auto found = kept->find(stream); found != kept->end()) {
    tasks = std::move(found->second);
    kept->erase(found);
  }
  std::erase_if(tasks, [](const BackgroundTask& task) { return !same_process_alive(task); });
  for (BackgroundTask& task : background::Watch::finish(std::move(watch), since_ms, turn)) {
    if (std::ranges::none_of(tasks, [&](const BackgroundTask& old) { return old.pid == task.pid; })) {
      tasks.push_back(std::move(task));
    }
  }
  (void)background::keep_background(*engine_->lock(), stream, tasks);
  if (!tasks.empty()) kept->emplace(stream, std::move(tasks));
}

void AgentHub::watch_background(const std::shared_ptr<AgentHub>& hub, const std::string& stream) {
  if (hub->background(stream).empty()) return;
  if (!hub->watching_.lock()->insert(stream).second) return;
  try {
    qv_model::spawn_detached("agent-background", [hub, stream] { hub->watch_left_running(stream); });
  } catch (const std::system_error&) {
    hub->watching_.lock()->erase(stream);
  }
}

void AgentHub::watch_left_running(const std::string& stream) {
  Watching guard{watching_, stream};
  // Looks at: the processes a turn left running, only while one of them is
  // alive (their /proc entries); the thread ends with the last of them.
  for (;;) {
    std::this_thread::sleep_for(kLook);
    if (!engine_->lock()->log(stream)) {
      forget(stream, {});
      return;
    }
    std::vector<BackgroundTask> alive, ended;
    {
      auto kept = background_.lock();
      auto found = kept->find(stream);
      if (found == kept->end()) return;
      for (BackgroundTask& task : found->second) (same_process_alive(task) ? alive : ended).push_back(std::move(task));
      if (alive.empty()) {
        kept->erase(found);
      } else {
        found->second = alive;
      }
    }
    if (ended.empty()) continue;
    (void)background::keep_background(*engine_->lock(), stream, alive);
    sink_->stream_changed(stream);
    if (!alive.empty()) continue;
    if (!is_busy(stream)) {
      tell_ended(shared_from_this(), stream, ended, "What you left running in the background has finished: ",
                 ". Check how it went and carry on with what you were doing.");
    }
    return;
  }
}

void AgentHub::tell_ended(const std::shared_ptr<AgentHub>& hub, const std::string& stream,
                          const std::vector<BackgroundTask>& ended, std::string_view opening,
                          std::string_view closing) {
  // The note names the turn that left the earliest of them running.
  const BackgroundTask* earliest = &ended.front();
  for (const BackgroundTask& task : ended) {
    if (task.since_ms < earliest->since_ms) earliest = &task;
  }
  std::string commands;
  for (const BackgroundTask& task : ended) {
    if (!commands.empty()) commands += '\n';
    commands += task.command;
  }
  hub->woken_.lock()->insert_or_assign(stream, std::pair(std::move(commands), earliest->turn.value_or("")));
  std::string message = std::string(opening) + command_list(ended) + std::string(closing);
  // Refused (the agent is busy again): the note waits for the stream's next turn.
  (void)start_turn(hub, stream, std::move(message), {});
}

bool AgentHub::works_beside_turn(const std::string& stream) {
  if (!background(stream).empty()) return true;
  if (woken_.lock()->contains(stream)) return true;
  if (watching_.lock()->contains(stream)) return true;
  std::shared_ptr<Slot> slot;
  {
    auto slots = slots_.lock();
    if (auto found = slots->find(stream); found != slots->end()) slot = found->second;
  }
  if (slot && slot->handler && slot->handler->wake_pending.load()) return true;
  auto runs = agent::live_runs_of(*this, stream, slot);
  return std::ranges::any_of(runs, [](const agent::LiveRun& run) { return !run.ended_ms; });
}

bool AgentHub::still_works(const std::string& stream) {
  return is_busy(stream) || !queued(stream).empty() || works_beside_turn(stream);
}

void AgentHub::resume_background(const std::shared_ptr<AgentHub>& hub) {
  std::vector<std::pair<std::string, std::vector<BackgroundTask>>> stored;
  {
    auto engine = hub->engine_->lock();
    for (const StreamSummary& summary : engine->streams()) {
      if (!summary.own || summary.landed) continue;
      auto tasks = background::kept_background(*engine, summary.id);
      if (!tasks.empty()) stored.emplace_back(summary.id, std::move(tasks));
    }
  }
  for (auto& [stream, tasks] : stored) {
    if (hub->background_.lock()->contains(stream)) continue;
    std::vector<BackgroundTask> running, gone;
    for (BackgroundTask& task : tasks) (background::still_runs(task) ? running : gone).push_back(std::move(task));
    (void)background::keep_background(*hub->engine_->lock(), stream, running);
    if (!running.empty()) {
      hub->background_.lock()->insert_or_assign(stream, std::move(running));
      hub->sink_->stream_changed(stream);
      watch_background(hub, stream);
    } else if (!hub->is_busy(stream)) {
      tell_ended(hub, stream, gone, "Quorvell was closed while what you left running in the background had not finished: ",
                 ". It is no longer running; closing the app most likely stopped it. Check how far it got, start it "
                 "again if it is still needed, and carry on with what you were doing.");
    }
  }
  std::vector<std::string> asking;
  {
    auto engine = hub->engine_->lock();
    for (const StreamSummary& summary : engine->streams()) {
      if (!summary.own || summary.landed) continue;
      if (auto open = questions::has_open_questions(*engine, summary.id); open && *open) asking.push_back(summary.id);
    }
  }
  for (const std::string& stream : asking) hub->watch_questions(stream);
}

void AgentHub::forget(const std::string& stream, std::vector<BackgroundTask> tasks) {
  drop_slot(stream);
  {
    auto kept = background_.lock();
    if (auto found = kept->find(stream); found != kept->end()) {
      for (BackgroundTask& task : found->second) tasks.push_back(std::move(task));
      kept->erase(found);
    }
  }
  woken_.lock()->erase(stream);
  drop_queued(stream);
  (void)background::end_leftovers(stream, tasks);
}

}  // namespace qv_client_core
