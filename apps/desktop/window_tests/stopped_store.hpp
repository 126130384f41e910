// The store that a stopped program left behind, for a suite to read what the
// program recorded by itself.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <utility>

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

}  // namespace quorvell::testing
