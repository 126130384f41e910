// Why a change was made, as the explainer tells it, kept in the stream so
// that the same question is not asked twice.

#include "qv_client_core/agent/hub.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

HubResult<std::string> AgentHub::explain_change(const std::string& stream, const std::string& target,
                                                const std::string& question) {
  if (!target.starts_with("why:") || qv_model::utf8::trim(question).empty()) {
    return std::unexpected(HubError::no_question());
  }
  {
    auto engine = engine_->lock();
    if (auto log = engine->log(stream); !log) return std::unexpected(HubError(log.error()));
  }
  // The explainer can take minutes, so it is asked with no lock held.
  auto answer = explainer_->ask(question, summarizer::Cheapest{});
  if (!answer) return std::unexpected(HubError(answer.error()));
  std::string text(qv_model::utf8::trim(answer->text));
  {
    auto engine = engine_->lock();
    qv_model::Annotation note{.target = target, .text = text, .model = answer->model};
    if (auto recorded = engine->record(stream, note, TxnId::new_(), now_ms()); !recorded) {
      return std::unexpected(HubError(recorded.error()));
    }
  }
  if (sink_) sink_->stream_changed(stream);
  return text;
}

}  // namespace qv_client_core
