#pragma once
// An engine over a store file, as a start of the program makes it.

#include <filesystem>
#include <optional>

#include "qv_client_core/engine/engine.hpp"
#include "qv_store/store.hpp"

namespace qv_bench {

inline qv_client_core::Engine open_engine(const std::filesystem::path& file) {
  auto connection = qv_store::open_file(file);
  if (!connection) throw std::runtime_error("open store: " + connection.error().text());
  auto store = qv_store::Store::init(std::move(*connection));
  if (!store) throw std::runtime_error("init store: " + store.error().text());
  auto loaded = store->load_streams();
  if (!loaded) throw std::runtime_error("load: " + loaded.error().text());
  return qv_client_core::Engine(std::move(*store), "me", std::nullopt, std::move(loaded->logs));
}

}  // namespace qv_bench
