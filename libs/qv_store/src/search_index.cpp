// The store's full-text index: which events were offered to it, the rows of
// those that had text, and the search over them with snippets.

#include <nlohmann/json.hpp>

#include <limits>

#include "qv_model/utf8.hpp"
#include "qv_store/store.hpp"
#include "try.hpp"

namespace qv_store {
namespace {

// Each word a quoted prefix term, its own quotes doubled so that none ends the term.
std::string match_expression(const std::vector<std::string>& words) {
  std::string expression;
  for (const auto& word : words) {
    if (!expression.empty()) expression += ' ';
    expression += '"';
    for (char c : word) {
      if (c == '"') expression += '"';
      expression += c;
    }
    expression += "\"*";
  }
  return expression;
}

}  // namespace

Result<void> Store::index(const std::vector<SearchEntry>& entries) {
  if (entries.empty() || !search_ready_) return {};
  auto transaction = QV_TRY(Transaction::begin(connection_));
  QV_TRY(index_rows(entries));
  return transaction.commit();
}

Result<void> Store::index_rows(std::span<const SearchEntry> entries) {
  auto offered = QV_TRY(connection_.cached("INSERT INTO search_seen (event) VALUES (?1) ON CONFLICT DO NOTHING"));
  auto row = QV_TRY(
      connection_.cached("INSERT INTO search (text, stream, event, kind, at, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  for (const auto& entry : entries) {
    offered->reset();
    QV_TRY(offered->bind_blob(1, entry.event.bytes).run());
    // An event offered before adds nothing, even when it now comes with text.
    if (connection_.changes() == 0) continue;
    if (!entry.text || qv_model::utf8::trim(*entry.text).empty()) continue;
    row->reset();
    QV_TRY(row->bind_text(1, *entry.text)
               .bind_text(2, entry.stream.to_string())
               .bind_text(3, entry.event.to_hex())
               .bind_text(4, entry.kind)
               .bind_int(5, entry.at)
               .bind_blob(6, entry.payload.bytes)
               .run());
  }
  return {};
}

Result<std::set<Hash32>> Store::search_seen() {
  std::set<Hash32> seen;
  if (!search_ready_) return seen;
  auto rows = QV_TRY(connection_.prepare("SELECT event FROM search_seen"));
  while (QV_TRY(rows.step())) {
    auto value = rows.column_bytes(0);
    if (rows.column_type(0) != SQLITE_BLOB || value.size() != 32) continue;
    Hash32 event;
    std::ranges::copy(value, event.bytes.begin());
    seen.insert(event);
  }
  return seen;
}

Result<std::vector<SearchHit>> Store::search(const std::vector<std::string>& words,
                                             const std::optional<std::vector<std::string>>& streams,
                                             std::uint64_t limit) {
  std::vector<SearchHit> hits;
  if (words.empty() || !search_ready_) return hits;
  auto rows = QV_TRY(connection_.prepare(
      "SELECT stream, event, kind, at, snippet(search, 0, '', '', '…', 24) FROM search "
      "WHERE search MATCH ?1 AND (?2 IS NULL OR stream IN (SELECT value FROM json_each(?2))) "
      "ORDER BY at DESC LIMIT ?3"));
  rows.bind_text(1, match_expression(words));
  if (streams) {
    // Ids that are not valid UTF-8 are replaced, not refused: they then match nothing.
    rows.bind_text(2, nlohmann::json(*streams).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } else {
    rows.bind_null(2);
  }
  rows.bind_int(3, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max())));
  while (QV_TRY(rows.step())) {
    hits.push_back({
        .stream = std::string(rows.column_text(0)),
        .event = std::string(rows.column_text(1)),
        .kind = std::string(rows.column_text(2)),
        .at = rows.column_int(3),
        .snippet = std::string(rows.column_text(4)),
    });
  }
  return hits;
}

}  // namespace qv_store
