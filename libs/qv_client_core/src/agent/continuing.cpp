// A new stream that goes on with another's work: it starts from a handoff
// summary of the old stream's history, recorded as its origin.

#include <algorithm>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/context/context.hpp"
#include "qv_client_core/context/summarizer.hpp"

namespace qv_client_core {

HubResult<summarizer::Answer> AgentHub::handoff_summary(const std::string& stream) {
  std::optional<std::string> history;
  {
    auto engine = engine_->lock();
    auto current = engine->current_summary(stream);
    if (!current) return std::unexpected(HubError(current.error()));
    // The latest summary stands while nothing but annotations came after it; later
    // turns are summarized with it, so their work is not left out. With one,
    // the history is not needed, and the lock is let go sooner.
    if (*current) return summarizer::Answer{.text = (*current)->text, .model = (*current)->model};
    auto plan = engine->context_for(stream, context::kFresh);
    if (!plan) return std::unexpected(HubError(plan.error()));
    history = std::move(plan->text);
  }
  if (!history) return std::unexpected(HubError::nothing_to_summarize());
  // The summarizer can take minutes, so it is asked with no lock held.
  auto answer = summarizer_->handoff(*history);
  if (!answer) return std::unexpected(HubError(answer.error()));
  return std::move(*answer);
}

HubResult<StreamSummary> AgentHub::new_stream_from(const std::string& stream, const std::string& workspace) {
  std::string title;
  {
    auto engine = engine_->lock();
    auto streams = engine->streams();
    if (auto found = std::ranges::find(streams, stream, &StreamSummary::id); found != streams.end()) {
      title = found->title;
    }
  }
  auto summary = handoff_summary(stream);
  if (!summary) return std::unexpected(std::move(summary.error()));

  auto engine = engine_->lock();
  auto made = engine->create_stream("", workspace, now_ms());
  if (!made) return std::unexpected(HubError(made.error()));
  qv_model::StreamOrigin origin{
      .from_stream = stream, .from_title = title, .summary = summary->text, .model = summary->model};
  if (auto recorded = engine->record(made->id, origin, TxnId::new_(), now_ms()); !recorded) {
    return std::unexpected(HubError(recorded.error()));
  }
  if (auto waiting = engine->wait_for_branch(workspace, made->id); !waiting) {
    return std::unexpected(HubError(waiting.error()));
  }
  auto streams = engine->streams();
  if (auto found = std::ranges::find(streams, made->id, &StreamSummary::id); found != streams.end()) return *found;
  return std::move(*made);
}

}  // namespace qv_client_core
