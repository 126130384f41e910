#pragma once
// A store over a database file, for tests that need one and treat any failure
// to open it as the test's own failure.

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "qv_store/store.hpp"

namespace qv_testing {

inline qv_store::Store open_store(const std::filesystem::path& file) {
  auto connection = qv_store::open_file(file);
  if (!connection) throw std::runtime_error(connection.error().text());
  auto store = qv_store::Store::init(std::move(*connection));
  if (!store) throw std::runtime_error(store.error().text());
  return std::move(*store);
}

}  // namespace qv_testing
