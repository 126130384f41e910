// New streams and chat messages.

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

EngineResult<StreamSummary> Engine::create_stream(std::string_view title, std::optional<std::string_view> folder,
                                                  std::uint64_t now_ms) {
  std::string_view trimmed = folder ? qv_model::utf8::trim(*folder) : std::string_view();
  // Without a folder, or with a blank one, the stream is made with no repo, project or remote.
  if (trimmed.empty()) return new_stream(title, std::nullopt, std::nullopt, std::nullopt, now_ms);
  auto checkout = engine::project::inspect(*folder);
  if (!checkout) return std::unexpected(checkout.error());
  // The workspace is recorded first, so an error here returns before any stream is made.
  if (auto recorded = record_workspace(*checkout, now_ms); !recorded) return std::unexpected(recorded.error());
  const auto& identity = checkout->identity;
  return new_stream(title, checkout->top, identity.key, identity.url, now_ms);
}

EngineResult<StreamSummary> Engine::new_stream(std::string_view title, std::optional<std::string> repo,
                                               std::optional<std::string> project, std::optional<std::string> remote,
                                               std::uint64_t now_ms) {
  StreamLog log(StreamId::new_());
  qv_model::StreamMeta meta{
      .title = std::string(qv_model::utf8::trim(title)),
      .repo = std::move(repo),
      .project = std::move(project),
      .owner = account_,
      .remote = std::move(remote),
  };
  // The first event goes into a local log, which enters logs_ only after that worked, so a failure
  // leaves no empty stream in the engine.
  if (auto first = record_into(log, meta, TxnId::new_(), now_ms); !first) return std::unexpected(first.error());
  // The id is taken here because the next statement moves from log.
  StreamId id = log.stream();
  auto [placed, inserted] = logs_.insert_or_assign(id, std::move(log));
  return summary(placed->second);
}

EngineResult<EventView> Engine::post_chat(std::string_view stream, std::string_view message, std::uint64_t now_ms) {
  // Checked after trimming: a message of spaces alone is refused before anything is recorded, and
  // " hi " is posted as "hi".
  std::string_view body = qv_model::utf8::trim(message);
  if (body.empty()) return std::unexpected(EngineError::empty_message());
  return record(stream, qv_model::Chat{.body = std::string(body)}, TxnId::new_(), now_ms);
}

}  // namespace qv_client_core
