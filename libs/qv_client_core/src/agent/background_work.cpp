// Processes an agent leaves running after its turns: kept per stream and in
// the store, watched until they end, then told to the agent in a turn of its
// own; at start-up what the last run left is looked at again.

#include <algorithm>
#include <thread>

#include "qv_client_core/agent/background_work.hpp"

#include "live_work.hpp"
#include "qv_client_core/agent/follow_ups.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/open_questions.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/background/kept.hpp"
#include "qv_model/threads.hpp"

namespace qv_client_core::agent {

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
  StreamRecords& streams;
  std::string stream;
  ~Watching() {
    streams.with(stream, [](StreamRecord& record) { record.background.watching = false; });
  }
};

// The tasks of `tasks` whose process has ended; the process table is read with no lock held.
std::vector<BackgroundTask> ended_of(const std::vector<BackgroundTask>& tasks) {
  std::vector<BackgroundTask> ended;
  for (const BackgroundTask& task : tasks) {
    if (!same_process_alive(task)) ended.push_back(task);
  }
  return ended;
}

// Takes `ended` out of the record's tasks; what is left.
std::vector<BackgroundTask> without(StreamRecord& record, const std::vector<BackgroundTask>& ended) {
  std::erase_if(record.background.tasks,
                [&](const BackgroundTask& task) { return std::ranges::find(ended, task) != ended.end(); });
  return record.background.tasks;
}

}  // namespace

std::vector<BackgroundTask> BackgroundWork::background(const std::string& stream) {
  return core_.streams.with(stream, [](const StreamRecord& record) { return record.background.tasks; });
}

std::optional<std::pair<std::string, std::string>> BackgroundWork::take_woken(const std::string& stream) {
  return core_.streams.with(stream, [](StreamRecord& record) { return std::exchange(record.woken, {}); });
}

void BackgroundWork::store_background(const std::string& stream) {
  // Written as the record holds the list now, under the engine lock: of two
  // writers the later one writes the later list.
  auto engine = core_.engine->lock();
  auto tasks = background(stream);
  (void)background::keep_background(*engine, stream, tasks);
}

void BackgroundWork::keep_left_running(const std::string& stream, background::Watch watch, std::uint64_t since_ms,
                                 const std::string& turn) {
  std::vector<BackgroundTask> left = background::Watch::finish(std::move(watch), since_ms, turn);
  std::vector<BackgroundTask> ended = ended_of(background(stream));
  core_.streams.with(stream, [&](StreamRecord& record) {
    std::vector<BackgroundTask>& tasks = record.background.tasks;
    without(record, ended);
    for (BackgroundTask& task : left) {
      if (std::ranges::none_of(tasks, [&](const BackgroundTask& old) { return old.pid == task.pid; })) {
        tasks.push_back(std::move(task));
      }
    }
  });
  store_background(stream);
}

void BackgroundWork::watch_background(const std::string& stream) {
  bool starts = core_.streams.with(stream, [](StreamRecord& record) {
    return !record.background.tasks.empty() && !std::exchange(record.background.watching, true);
  });
  if (!starts) return;
  try {
    qv_model::spawn_detached("agent-background", [hub = hub_.shared_from_this(), stream] {
      hub->background_work().watch_left_running(stream);
    });
  } catch (const std::system_error&) {
    core_.streams.with(stream, [](StreamRecord& record) { record.background.watching = false; });
  }
}

void BackgroundWork::watch_left_running(const std::string& stream) {
  Watching guard{core_.streams, stream};
  // Looks at: the processes a turn left running, only while one of them is
  // alive (their /proc entries); the thread ends with the last of them.
  for (;;) {
    std::this_thread::sleep_for(kLook);
    if (!core_.engine->lock()->log(stream)) {
      forget(stream, {});
      return;
    }
    std::vector<BackgroundTask> kept = background(stream);
    if (kept.empty()) return;
    std::vector<BackgroundTask> ended = ended_of(kept);
    if (ended.empty()) continue;
    std::vector<BackgroundTask> alive =
        core_.streams.with(stream, [&](StreamRecord& record) { return without(record, ended); });
    store_background(stream);
    core_.sink->stream_changed(stream);
    if (!alive.empty()) continue;
    if (!hub_.is_busy(stream)) {
      tell_ended(stream, ended, "What you left running in the background has finished: ",
                 ". Check how it went and carry on with what you were doing.");
    }
    return;
  }
}

void BackgroundWork::tell_ended(const std::string& stream, const std::vector<BackgroundTask>& ended,
                                std::string_view opening, std::string_view closing) {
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
  core_.streams.with(stream, [&](StreamRecord& record) {
    record.woken = std::pair(std::move(commands), earliest->turn.value_or(""));
  });
  std::string message = std::string(opening) + command_list(ended) + std::string(closing);
  // Refused (the agent is busy again): the note waits for the stream's next turn.
  (void)hub_.follow_ups().start_turn(stream, std::move(message), {});
}

bool BackgroundWork::works_beside_turn(const std::string& stream) {
  std::shared_ptr<Slot> slot;
  bool works = core_.streams.with(stream, [&](const StreamRecord& record) {
    slot = record.slots.slot;
    return !record.background.tasks.empty() || record.woken || record.background.watching;
  });
  if (works) return true;
  if (slot && slot->handler && slot->handler->wake_pending.load()) return true;
  auto runs = live_runs_of(hub_, stream, slot);
  return std::ranges::any_of(runs, [](const agent::LiveRun& run) { return !run.ended_ms; });
}

bool BackgroundWork::still_works(const std::string& stream) {
  return hub_.is_busy(stream) || !hub_.queued(stream).empty() || works_beside_turn(stream);
}

void BackgroundWork::resume_background() {
  std::vector<std::pair<std::string, std::vector<BackgroundTask>>> stored;
  {
    auto engine = core_.engine->lock();
    for (const StreamSummary& summary : engine->streams()) {
      if (!summary.own || summary.landed) continue;
      auto tasks = background::kept_background(*engine, summary.id);
      if (!tasks.empty()) stored.emplace_back(summary.id, std::move(tasks));
    }
  }
  for (auto& [stream, tasks] : stored) {
    if (!background(stream).empty()) continue;
    std::vector<BackgroundTask> running, gone;
    for (BackgroundTask& task : tasks) (background::still_runs(task) ? running : gone).push_back(std::move(task));
    core_.streams.with(stream, [&](StreamRecord& record) { record.background.tasks = running; });
    store_background(stream);
    if (!running.empty()) {
      core_.sink->stream_changed(stream);
      watch_background(stream);
    } else if (!hub_.is_busy(stream)) {
      tell_ended(stream, gone, "Quorvell was closed while what you left running in the background had not finished: ",
                 ". It is no longer running; closing the app most likely stopped it. Check how far it got, start it "
                 "again if it is still needed, and carry on with what you were doing.");
    }
  }
  std::vector<std::string> asking;
  {
    auto engine = core_.engine->lock();
    for (const StreamSummary& summary : engine->streams()) {
      if (!summary.own || summary.landed) continue;
      if (auto open = questions::has_open_questions(*engine, summary.id); open && *open) asking.push_back(summary.id);
    }
  }
  for (const std::string& stream : asking) hub_.questions().watch_questions(stream);
}

void BackgroundWork::forget(const std::string& stream, std::vector<BackgroundTask> tasks) {
  hub_.slots().drop_slot(stream);
  core_.streams.with(stream, [&](StreamRecord& record) {
    for (BackgroundTask& task : record.background.tasks) tasks.push_back(std::move(task));
    record.background.tasks.clear();
    record.woken.reset();
  });
  hub_.follow_ups().drop_queued(stream);
  (void)background::end_leftovers(stream, tasks);
}

}  // namespace qv_client_core::agent
