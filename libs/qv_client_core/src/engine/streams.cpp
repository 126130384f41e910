// The stream list: one summary per stream, cached by the log's generation.

#include <algorithm>
#include <cstdlib>

#include "qv_client_core/engine/branch_steps.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "single_borrow.hpp"

namespace qv_client_core {

using namespace qv_model;

namespace {

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json optional_json(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::uint64_t time_of(const Event* event) { return event ? event->header().hlc.wall_ms : 0; }


}  // namespace

nlohmann::ordered_json to_json(const StreamSummary& s) {
  nlohmann::ordered_json waits = nlohmann::ordered_json::array();
  for (const auto& wait : s.waits) waits.push_back(engine::waits::to_json(wait));
  return {
      {"id", s.id},
      {"title", s.title},
      {"project", optional_json(s.project)},
      {"repo", optional_json(s.repo)},
      {"eventCount", s.event_count},
      {"updatedMs", s.updated_ms},
      {"own", s.own},
      {"branch", optional_json(s.branch)},
      {"target", optional_json(s.target)},
      {"landed", s.landed},
      {"landWhenReady", s.land_when_ready},
      {"branchGone", s.branch_gone},
      {"hidden", s.hidden},
      {"review", optional_json(s.review)},
      {"checkout", optional_json(s.checkout)},
      {"lastResultMs", optional_json(s.last_result_ms)},
      {"lastPeerMs", optional_json(s.last_peer_ms)},
      {"createdMs", s.created_ms},
      {"continues", optional_json(s.continues)},
      {"steps", s.steps},
      {"earlier", s.earlier},
      {"unlinked", s.unlinked},
      {"waits", std::move(waits)},
  };
}

StreamSummary Engine::summary(const StreamLog& log) {
  SingleBorrow borrowed(summaries_borrowed_, "summary");
  auto context = std::make_tuple(device(), account_, author_);
  if (summaries_.context != context) {
    summaries_.entries.clear();
    summaries_.context = context;
  } else if (auto cached = summaries_.entries.find(log.stream());
             cached != summaries_.entries.end() && cached->second.first == log.generation()) {
    return cached->second.second;
  }

  StreamSummary s;
  auto meta = meta_event(log, true);
  s.own = owned(log, device(), account_);
  if (auto ends = log.entries_of(KnownKind::turn_end); !ends.empty()) {
    s.last_result_ms = log.at(ends.back()).header().hlc.wall_ms;
  }
  const Kind peer_kinds[] = {KnownKind::comment, KnownKind::chat, KnownKind::review, KnownKind::agent_request};
  auto peers = log.ordered_of_kinds(peer_kinds);
  for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
    if ((*it)->header().author == author_) continue;
    s.last_peer_ms = (*it)->header().hlc.wall_ms;
    break;
  }
  s.landed = engine::track::commits_of(log).landed();
  if (!s.landed) {
    if (auto intents = log.entries_of(KnownKind::land_intent); !intents.empty()) {
      auto intent = qv_log::decoded<LandIntent>(log, log.at(intents.back()));
      s.land_when_ready = intent && (intent->state == "on" || intent->state == "stuck" || intent->state == "resumed");
    }
    if (!s.own) s.review = engine::review::digest_of(log).state_for(author_);
  }
  s.id = log.stream().to_string();
  if (meta) {
    s.title = meta->title;
    s.project = meta->project;
    s.repo = meta->repo;
    s.target = meta->target;
    s.continues = meta->continues;
    s.took_branch_ms = meta->took_branch_ms;
  }
  s.event_count = log.size();
  s.updated_ms = time_of(log.last());
  s.created_ms = time_of(log.first());
  s.branch = engine::track::branch_of(log);
  s.waits = engine::waits::waits_of(log, s.own, s.landed, s.review);

  summaries_.entries.insert_or_assign(log.stream(), std::pair{log.generation(), s});
  return s;
}

StreamMarks Engine::stream_marks() {
  StreamMarks marks;
  auto read = [&](std::string_view prefix, std::set<std::string>& into) {
    auto rows = store_.settings_under(prefix);
    if (!rows) return;  // marks are a nicety: the list is still right without them
    for (auto& [rest, value] : *rows) into.insert(std::move(rest));
  };
  read("hidden:", marks.hidden);
  read("branch_gone:", marks.branch_gone);
  return marks;
}

std::vector<StreamSummary> Engine::streams() {
  std::vector<StreamSummary> list;
  list.reserve(logs_.size());
  for (const auto& [id, log] : logs_) list.push_back(summary(log));
  auto forgotten = store_.forgotten_projects();
  std::map<std::string, std::string> checkouts;
  if (auto pending = store_.settings_under("checkout.pending:")) {
    for (auto& [rest, value] : *pending) checkouts.emplace(std::move(rest), std::move(value));
  }
  StreamMarks marks = stream_marks();
  for (StreamSummary& s : list) {
    s.branch_gone = marks.branch_gone.contains(s.id);
    s.hidden = marks.hidden.contains(s.id) || (s.project && forgotten && forgotten->contains(*s.project));
    if (auto checkout = checkouts.find(s.id); checkout != checkouts.end()) s.checkout = checkout->second;
  }
  engine::branch_steps::link(list);
  std::stable_sort(list.begin(), list.end(), [](const StreamSummary& a, const StreamSummary& b) {
    if (a.updated_ms != b.updated_ms) return a.updated_ms > b.updated_ms;
    return a.id < b.id;
  });
  return list;
}

}  // namespace qv_client_core
