// What a stream's agent is doing right now, read from the hub's live state
// without asking the agent.

#include "qv_client_core/agent/activity.hpp"

#include "live_work.hpp"
#include "qv_client_core/agent/background_work.hpp"
#include "qv_client_core/agent/continuing.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/agent/tail.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {
namespace {

// Lines of a command's log are cut to this many characters.
constexpr std::size_t kTailWidth = 160;

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

namespace agent {

std::optional<std::pair<std::string, std::vector<std::string>>> tailed(std::string_view command,
                                                                       const std::filesystem::path& folder) {
  // A command without a log file that can be made out gives nullopt, and the callers then simply
  // leave the log and its tail unset.
  auto file = tail::log_file_of(command, folder);
  if (!file) return std::nullopt;
  return std::pair(qv_model::utf8::lossy(file->string()), tail::tail_lines(*file, kTailWidth));
}

}  // namespace agent

nlohmann::ordered_json ActivityView::to_json() const {
  // Unset values are written as null and not left out, so every key is there in each state.
  return {
      {"state", state},
      {"detail", or_null(detail)},
      {"sinceMs", or_null(since_ms)},
      {"heardMs", or_null(heard_ms)},
      {"log", or_null(log)},
      {"tail", tail},
      {"wakeMs", or_null(wake_ms)},
      {"turn", or_null(turn)},
      {"agents", agents},
  };
}

namespace agent {

// At least one count must be above zero. 1 and 2 give "1 agent and 2 workflows working"; 0 and 1
// give "1 workflow working".
std::string working_runs(std::size_t agents, std::size_t workflows) {
  auto part = [](std::size_t count, std::string_view word) {
    return count == 1 ? "1 " + std::string(word) : std::to_string(count) + " " + std::string(word) + "s";
  };
  if (agents > 0 && workflows > 0) return part(agents, "agent") + " and " + part(workflows, "workflow") + " working";
  return (agents > 0 ? part(agents, "agent") : part(workflows, "workflow")) + " working";
}

namespace {

// The "armed" activity: the agent looks at a check again at a known time.
ActivityView armed(HubCore& core, const std::string& stream);

}  // namespace

// The cases are tried in a fixed order and the first that fits is the answer: a summary being
// prepared, runs at work without a turn of another kind, the current turn, an agent starting up,
// kept background commands, and last a check due later. Moving one changes what is shown when
// several hold at once.
ActivityView activity(AgentHub& hub, const std::string& stream) {
  std::shared_ptr<Slot> own = hub.slots().of(stream);
  std::vector<LiveRun> runs = live_runs_of(hub, stream, own);
  // Every return goes through this, so the stream's runs are listed whatever state is reported,
  // those that have ended included.
  auto with_runs = [&](ActivityView view) {
    for (const LiveRun& run : runs) view.agents.push_back(run.view);
    return view;
  };
  if (auto preparing = hub.continuing().preparing(stream)) {
    return with_runs({.state = "working", .detail = "Summarizing “" + *preparing + "” for this step"});
  }
  // A check run is under way for as long as its slot is kept; the turn slot only while it is claimed.
  auto [active, checking] = hub.slots().turn_slot(stream);
  // Clears the slot when it has no handler, or when it is a turn slot that nobody has claimed, so
  // the code below may take a non-null active to be at work and to have a handler.
  if (active && (!active->handler || (!checking && !active->busy.load()))) active = nullptr;

  std::size_t agents = 0, workflows = 0;
  std::optional<std::uint64_t> earliest;
  for (const LiveRun& run : runs) {
    // A run that has ended stays in the list of agents but counts neither for the wording nor for
    // the start time.
    if (run.ended_ms) continue;
    ++(run.kind == "workflow" ? workflows : agents);
    // The first run sets the value and later ones can only lower it: starts at 500 and then 300
    // give 300.
    earliest = std::min(earliest.value_or(run.started_ms), run.started_ms);
  }
  bool own_turn_runs = own && own->handler && own->handler->own_turn.load();
  // With an active turn, the runs decide the state only when own_turn is set on the stream's own
  // handler. Otherwise the turn is reported below and the runs are just listed beside it.
  if (agents + workflows > 0 && (!active || own_turn_runs)) {
    return with_runs({.state = "background", .detail = working_runs(agents, workflows), .since_ms = earliest});
  }

  if (active) {
    const TurnHandler& handler = *active->handler;
    auto turn = active->handler->activity();
    // The slot can be busy while the handler has no turn to describe, so only the bare state is
    // given.
    if (!turn) return with_runs({.state = "working"});
    ActivityView view{.state = "working", .since_ms = turn->started_ms, .turn = turn->turn_id};
    // What the agent said before this turn began is not news of it.
    if (std::uint64_t heard = handler.heard_ms.load(); heard != 0 && heard >= turn->started_ms) view.heard_ms = heard;
    if (!turn->call) return with_runs(std::move(view));
    view.state = "tool";
    view.detail = turn->call;
    // Only a call that carries a command can have a log to follow; for others the name of the call
    // is all there is.
    if (turn->command) {
      if (auto log = tailed(*turn->command, handler.folder())) {
        view.log = std::move(log->first);
        view.tail = std::move(log->second);
      }
    }
    return with_runs(std::move(view));
  }
  bool starting_up = false;
  std::shared_ptr<qv_agent::client::Starting> starting;
  // Both values are copied out of the record, and the shared pointer keeps the starting agent
  // alive, so install() can be asked after the callback has returned.
  hub.core().streams.with(stream, [&](const StreamRecord& record) {
    starting_up = record.coming.runs > 0;
    starting = record.coming.starting;
  });
  if (starting_up) {
    // npm's own lines tell how the install of the agent's package goes.
    if (auto install = starting ? starting->install() : std::nullopt) {
      return with_runs(
          {.state = "working", .detail = "Installing " + install->agent + "…", .log = "npm", .tail = install->lines});
    }
    return with_runs({.state = "working", .detail = "Starting the agent"});
  }

  if (std::vector<background::BackgroundTask> kept = hub.background_work().background(stream); !kept.empty()) {
    // Several commands may be kept, but only the first is described.
    const background::BackgroundTask& first = kept.front();
    ActivityView view{.state = "background", .detail = first.command, .since_ms = first.since_ms, .turn = first.turn};
    std::optional<std::string> folder;
    {
      // The block ends the engine lock before the log file is read below, so slow disk work does
      // not hold up others who need the engine. The folder is copied out for that reason.
      auto engine = hub.core().engine->lock();
      auto log = engine->log(stream);
      // The repository folder is looked up only for a stream owned by this device and account. For
      // others the command is still named, but without a log.
      if (log && owned(**log, engine->device(), engine->account())) {
        if (auto repo = engine->stream_repo(stream)) folder = *repo;
      }
    }
    if (folder) {
      if (auto log = tailed(first.command, *folder)) {
        view.log = std::move(log->first);
        view.tail = std::move(log->second);
      }
    }
    return with_runs(std::move(view));
  }
  return with_runs(armed(hub.core(), stream));
}

namespace {

// An empty view means there is nothing to wait for: the log cannot be read, the stream belongs to
// another device or account, it has landed, or no check has a coming time.
ActivityView armed(HubCore& core, const std::string& stream) {
  auto engine = core.engine->lock();
  auto log = engine->log(stream);
  if (!log || !owned(**log, engine->device(), engine->account())) return {};
  if (engine::track::commits_of(**log).landed()) return {};
  const std::uint64_t now = now_ms();
  auto status = review::review_status(*engine, stream, now);
  if (!status) return {};
  // A waiting resolution is shown ahead of the checks, and without a wake time.
  if (status->resolution_waiting) return {.state = "armed", .detail = status->resolution_waiting};
  // The pointers lead into status, which lives to the end of the function, so the views are not
  // copied.
  std::vector<const review::CheckView*> candidates;
  for (const review::CheckView& check : status->checks) candidates.push_back(&check);
  if (status->landing) candidates.push_back(&*status->landing);
  if (status->resolution) candidates.push_back(&*status->resolution);
  const review::CheckView* next = nullptr;
  for (const review::CheckView* check : candidates) {
    // Only pending checks whose time still lies ahead are kept. With now at 1000 and times of 900,
    // 1500 and 1200, the first is skipped and 1200 is chosen. On a tie the earlier candidate
    // stays, so a listed check comes before the landing and the resolution.
    if (check->state != "pending" || !check->recheck_ms || *check->recheck_ms <= now) continue;
    if (!next || *check->recheck_ms < *next->recheck_ms) next = check;
  }
  if (!next) return {};
  return {.state = "armed", .detail = "Its agent looks at the check “" + next->name + "” again.", .wake_ms = next->recheck_ms};
}

}  // namespace

}  // namespace agent

}  // namespace qv_client_core
