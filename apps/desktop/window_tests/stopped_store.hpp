// The store that a stopped program left behind, for a suite to read what the
// program recorded by itself.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"

namespace quorvell::testing {

// Read-only, but not as an unchanging file: what the write-ahead log beside it holds counts too.
inline qv_store::Store stopped_store(const std::filesystem::path& data) {
  auto connection = qv_store::Connection::open("file://" + (data / "quorvell.sqlite3").string() + "?mode=ro",
                                               qv_store::sqlite::kReadOnlyFlags, qv_store::sqlite::kBusyTimeout);
  if (!connection) throw std::runtime_error(connection.error().text());
  auto store = qv_store::Store::init(std::move(*connection));
  if (!store) throw std::runtime_error(store.error().text());
  return std::move(*store);
}

// The log of the stream titled `title` in the stopped program's store.
inline qv_log::stream_log::StreamLog stopped_log(const std::filesystem::path& data, const std::string& title) {
  auto loaded = stopped_store(data).load_streams();
  if (!loaded) throw std::runtime_error(loaded.error().text());
  for (auto& log : loaded->logs) {
    auto metas = log.ordered_of(qv_model::KnownKind::stream_meta);
    if (metas.empty()) continue;
    auto meta = qv_log::decoded<qv_model::StreamMeta>(log, *metas.front());
    if (meta && meta->title == title) return std::move(log);
  }
  throw std::runtime_error("no stream " + title + " in the store");
}

}  // namespace quorvell::testing
