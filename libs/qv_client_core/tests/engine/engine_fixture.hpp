#pragma once
// An engine over a real store file in a temporary folder, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qv_client_core/engine/engine.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::testing {

namespace fs = std::filesystem;

using TempFolder = qv_testing::TempDir;

using qv_testing::open_store;

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // (Re)builds the engine from the store file, as a start of the program does.
  void start(std::string author = "me", std::optional<std::string> account = std::nullopt) {
    engine_.reset();
    qv_store::Store store = open_store(file());
    auto loaded = store.load_streams();
    if (!loaded) throw std::runtime_error(loaded.error().text());
    engine_ = std::make_unique<Engine>(std::move(store), std::move(author), std::move(account),
                                       std::move(loaded->logs));
  }

  fs::path file() const { return folder_.path() / "quorvell.sqlite3"; }
  Engine& engine() { return *engine_; }

  // A new stream without a checkout; its id text.
  std::string new_stream(const std::string& title = "a stream", std::uint64_t now_ms = 1000) {
    auto made = engine().new_stream(title, std::nullopt, std::nullopt, std::nullopt, now_ms);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }

  TempFolder folder_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace qv_client_core::testing
