// Why a change was made, as the explainer tells it, kept in the stream so
// that the same question is not asked twice.

#include "qv_client_core/agent/explain.hpp"

#include <algorithm>

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::agent {

HubResult<std::string> explain_change(HubCore& core, const std::string& stream, const std::string& target,
                                      const std::string& question) {
  if (!target.starts_with("why:") || qv_model::utf8::trim(question).empty()) {
    return std::unexpected(HubError::no_question());
  }
  std::optional<std::string> model;
  {
    auto engine = core.engine->lock();
    if (auto meta = engine->meta(stream); !meta) return std::unexpected(HubError(meta.error()));
    auto config = engine->last_config(stream);
    if (!config) return std::unexpected(HubError(config.error()));
    auto choice = std::ranges::find(*config, "model", &qv_model::ConfigChoice::id);
    if (choice != config->end()) model = choice->value + " " + choice->label;
  }
  // One tier below the stream's own model answers quickly enough while the
  // author waits; it can still take minutes, so no lock is held meanwhile.
  auto answer = core.explainer->ask(question, context::summarizer::Below{context::summarizer::stream_tier(model)});
  if (!answer) return std::unexpected(HubError(answer.error()));
  std::string text(qv_model::utf8::trim(answer->text));
  {
    auto engine = core.engine->lock();
    qv_model::Annotation note{.target = target, .text = text, .model = answer->model};
    if (auto recorded = engine->record(stream, note, TxnId::new_(), now_ms()); !recorded) {
      return std::unexpected(HubError(recorded.error()));
    }
  }
  if (core.sink) core.sink->stream_changed(stream);
  return text;
}

}  // namespace qv_client_core::agent
