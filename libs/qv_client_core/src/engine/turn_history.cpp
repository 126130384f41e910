// What a stream's earlier turns leave for its next agent session, and the
// stream's metadata as the hub reads and writes it.

#include <algorithm>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/engine/secrets.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {

using qv_model::KnownKind;

// Walks back from the newest start and skips those that do not decode. An empty optional means
// that no turn start could be read; an error means that the log was not found.
EngineResult<std::optional<qv_model::TurnStart>> Engine::last_turn_start(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  auto starts = log.entries_of(KnownKind::turn_start);
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    if (auto start = qv_log::decoded<qv_model::TurnStart>(log, log.at(*it))) return std::optional(std::move(*start));
  }
  return std::optional<qv_model::TurnStart>();
}

// A fork is pending until a turn starts after it, so the walk back ends at the first turn start.
// The kind is read from the header, so a start whose payload cannot be decoded ends it too.
EngineResult<std::optional<qv_model::SessionForked>> Engine::pending_fork(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  const qv_model::Kind kinds[] = {KnownKind::session_forked, KnownKind::turn_start};
  auto events = log.ordered_of_kinds(kinds);
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if ((*it)->header().kind == KnownKind::turn_start) break;
    if (auto fork = qv_log::decoded<qv_model::SessionForked>(log, **it)) return std::optional(std::move(*fork));
  }
  return std::optional<qv_model::SessionForked>();
}

EngineResult<qv_model::StreamMeta> Engine::meta(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  auto latest = meta_event(**found, true);
  // A stream without metadata reads as default values, not as an error.
  return latest ? std::move(*latest) : qv_model::StreamMeta{};
}

// Records the whole metadata as a new event under a transaction of its own. A caller that wants to
// change one field must start from meta(), as rename_stream does, or the other fields are replaced
// as well.
EngineResult<StreamSummary> Engine::write_meta(std::string_view stream, const qv_model::StreamMeta& meta,
                                              std::uint64_t now_ms) {
  StreamLog* log = find(stream);
  if (!log) return std::unexpected(EngineError::unknown_stream(stream));
  if (auto recorded = record_into(*log, meta, TxnId::new_(), now_ms); !recorded) return std::unexpected(recorded.error());
  return summary(*log);
}

EngineResult<StreamSummary> Engine::rename_stream(std::string_view stream, std::string_view title, std::uint64_t now_ms) {
  auto current = meta(stream);
  if (!current) return std::unexpected(current.error());
  // A title of blanks alone becomes empty, which lets title_if_untitled name the stream again.
  current->title = std::string(qv_model::utf8::trim(title));
  return write_meta(stream, *current, now_ms);
}

// Leaves an existing title alone and counts that as success.
EngineResult<void> Engine::title_if_untitled(std::string_view stream, std::string_view text, std::uint64_t now_ms) {
  auto current = meta(stream);
  if (!current) return std::unexpected(current.error());
  if (!current->title.empty()) return {};
  auto renamed = rename_stream(stream, engine::project::auto_title(text), now_ms);
  if (!renamed) return std::unexpected(renamed.error());
  return {};
}

namespace engine::project {

// Takes the first line that is not blank, masks secrets in it and shortens it to at most 60 code
// points plus an ellipsis.
std::string auto_title(std::string_view text) {
  std::string candidate;
  // The bound includes text.size(), so empty text gets one round with an empty line and then
  // stops. For "\n\nFix login" the starts are 0, 1 and 2, and the third line is taken.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto trimmed = qv_model::utf8::trim(line); !trimmed.empty()) {
      candidate = std::string(trimmed);
      break;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (candidate.empty()) return "Untitled";
  // A title is shown and shared everywhere; a secret pasted into a first prompt stays out of it.
  candidate = redact::mask_secrets(candidate);
  // Code points: count the bytes that do not continue a sequence.
  std::size_t count = 0, cut = candidate.size();
  // Secrets are masked before this cut; the other way round, half a secret could be left that no
  // longer looks like one.
  for (std::size_t at = 0; at < candidate.size(); ++at) {
    if ((static_cast<unsigned char>(candidate[at]) & 0xc0) == 0x80) continue;
    // Reached at the first byte of the 61st code point, so the cut never splits a sequence, and a
    // title of exactly 60 stays whole.
    if (count == 60) {
      cut = at;
      break;
    }
    ++count;
  }
  if (cut == candidate.size()) return candidate;
  std::string kept = candidate.substr(0, cut);
  // Goes back to the last space only if at least 31 bytes remain: a space at byte 55 shortens the
  // title to 55 bytes, one at byte 20 leaves the cut within the word.
  if (std::size_t space = kept.rfind(' '); space != std::string::npos && space >= 31) kept.resize(space);
  return std::string(qv_model::utf8::trim_end(kept)) + "…";
}

}  // namespace engine::project

}  // namespace qv_client_core
