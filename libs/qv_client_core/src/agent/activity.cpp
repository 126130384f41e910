// What a stream's agent is doing right now, read from the hub's live state
// without asking the agent.

#include "qv_client_core/agent/hub.hpp"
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
  auto file = tail::log_file_of(command, folder);
  if (!file) return std::nullopt;
  return std::pair(qv_model::utf8::lossy(file->string()), tail::tail_lines(*file, kTailWidth));
}

}  // namespace agent

nlohmann::ordered_json ActivityView::to_json() const {
  return {
      {"state", state},
      {"detail", or_null(detail)},
      {"sinceMs", or_null(since_ms)},
      {"heardMs", or_null(heard_ms)},
      {"log", or_null(log)},
      {"tail", tail},
      {"wakeMs", or_null(wake_ms)},
      {"turn", or_null(turn)},
      {"agents", nlohmann::ordered_json::array()},
  };
}

ActivityView AgentHub::activity(const std::string& stream) {
  {
    auto preparing = preparing_.lock();
    if (auto found = preparing->find(stream); found != preparing->end()) {
      return ActivityView{.state = "working", .detail = "Summarizing “" + found->second + "” for this step"};
    }
  }
  // A check run is under way for as long as its slot is kept; the turn slot only while it is claimed.
  auto [active, checking] = turn_slot(stream);
  if (!active || !active->handler || (!checking && !active->busy.load())) {
    if (coming_.lock()->contains(stream)) return ActivityView{.state = "working", .detail = "Starting the agent"};
    return {};
  }
  const TurnHandler& handler = *active->handler;
  auto turn = active->handler->activity();
  if (!turn) return ActivityView{.state = "working"};

  ActivityView view{.state = "working", .since_ms = turn->started_ms, .turn = turn->turn_id};
  // What the agent said before this turn began is not news of it.
  if (std::uint64_t heard = handler.heard_ms.load(); heard != 0 && heard >= turn->started_ms) view.heard_ms = heard;
  if (!turn->call) return view;
  view.state = "tool";
  view.detail = turn->call;
  if (turn->command) {
    if (auto log = agent::tailed(*turn->command, handler.folder())) {
      view.log = std::move(log->first);
      view.tail = std::move(log->second);
    }
  }
  return view;
}

}  // namespace qv_client_core
