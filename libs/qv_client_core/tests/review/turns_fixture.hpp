#pragma once
// A stream filled with turns event by event, as a table of cases writes them.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::testing {

using TurnEvent = std::variant<qv_model::TurnStart, qv_model::TurnEnd, qv_model::TurnReverted, qv_model::Prompt,
                               qv_model::FileChange, qv_model::ContextSummary, qv_model::Detour,
                               qv_model::GateResult, qv_model::AgentMessage, qv_model::SessionForked,
                               qv_model::CommitObserved>;

inline qv_model::TurnStart turn_start(std::string turn, std::optional<std::string> session = std::nullopt) {
  return {.turn_id = turn, .agent = "fake", .snapshot_before = "before " + turn, .session = std::move(session)};
}
inline qv_model::TurnEnd turn_end(std::string turn, std::optional<std::string> error = std::nullopt,
                             std::string stop_reason = "end_turn") {
  return {.turn_id = turn, .stop_reason = std::move(stop_reason), .error = std::move(error),
          .last_message_id = "m-" + turn};
}
inline qv_model::TurnReverted revert(std::string turn) { return {.turn_id = std::move(turn)}; }
inline qv_model::Prompt prompt(std::string turn, std::string text) {
  return {.turn_id = std::move(turn), .text = std::move(text)};
}
inline qv_model::FileChange change(std::string turn, std::string path) {
  return {.turn_id = std::move(turn), .path = std::move(path), .op = "M", .source = "agent"};
}
// The branch watcher's word of a commit of the stream's branch: "created" on it, "merged" into the target.
inline qv_model::CommitObserved observed(std::string sha, std::string relation) {
  return {.sha = std::move(sha), .subject = "work", .branch = "main", .relation = std::move(relation)};
}
inline qv_model::ContextSummary summary() { return {.text = "so far"}; }
// A whole finished turn: its start, prompt and end.
inline std::vector<TurnEvent> turn(const std::string& id, const std::string& asked = "go",
                                   std::optional<std::string> error = std::nullopt,
                                   std::optional<std::string> session = std::nullopt) {
  return {turn_start(id, session), prompt(id, asked), turn_end(id, error)};
}

class TurnsFixture : public EngineFixture {
 protected:
  // A new stream holding `events`, recorded a millisecond apart from `kNow` on.
  std::string stream_of(const std::vector<TurnEvent>& events) {
    std::string stream = new_stream();
    add(stream, events);
    return stream;
  }
  void add(const std::string& stream, const std::vector<TurnEvent>& events) {
    for (const TurnEvent& event : events) {
      std::visit(
          [&](const auto& body) {
            if (!engine().record(stream, body, qv_model::TxnId::new_(), kNow + clock_++)) {
              throw std::runtime_error("not recorded");
            }
          },
          event);
    }
  }
  std::uint64_t clock_ = 0;
};

// The stream's records of one kind, as recorded, in log order.
template <qv_model::Body R>
std::vector<R> recorded(Engine& engine, const std::string& stream) {
  std::vector<R> found;
  const StreamLog& log = **engine.log(stream);
  for (const qv_model::Event* event : log.ordered_of(R::KIND)) found.push_back(*qv_log::decoded<R>(log, *event));
  return found;
}

// The events of several lists, one after another.
inline std::vector<TurnEvent> joined(std::initializer_list<std::vector<TurnEvent>> parts) {
  std::vector<TurnEvent> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace qv_client_core::testing
