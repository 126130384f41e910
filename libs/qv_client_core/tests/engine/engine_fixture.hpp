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

  qv_model::Event save_sealed(std::expected<std::pair<qv_model::Event, qv_model::Payload>, qv_model::CodecError> sealed) {
    if (!sealed) throw std::runtime_error(sealed.error().text());
    if (auto saved = engine().store().save(sealed->first, &sealed->second); !saved) {
      throw std::runtime_error(saved.error().text());
    }
    start();
    return sealed->first;
  }

  fs::path file() const { return folder_.path() / "quorvell.sqlite3"; }
  Engine& engine() { return *engine_; }

  // A new stream without a checkout; its id text.
  std::string new_stream(const std::string& title = "a stream", std::uint64_t now_ms = 1000) {
    auto made = engine().new_stream(title, std::nullopt, std::nullopt, std::nullopt, now_ms);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }

  // A teammate's stream, its metadata written into the store as the sync would
  // have and the engine started again; its id text.
  std::string teammate_stream(const qv_model::StreamMeta& meta, std::uint64_t now_ms = 1000) {
    StreamLog log(qv_model::StreamId::new_());
    save_sealed(log.seal_next(teammate_, *qv_model::to_payload(meta), qv_model::KnownKind::stream_meta, "ada",
                              qv_model::TxnId::new_(), now_ms));
    return log.stream().to_string();
  }
  // The teammate's next event in a stream this engine holds, written the same way.
  template <qv_model::WritableBody R>
  qv_model::Event teammate_event(const std::string& stream, const R& body, std::uint64_t now_ms = 5000) {
    auto log = engine().log(stream);
    if (!log) throw std::runtime_error(log.error().text());
    return save_sealed((*log)->seal_next(teammate_, *qv_model::to_payload(body), R::KIND, "ada",
                                         qv_model::TxnId::new_(), now_ms));
  }

  qv_model::DeviceId teammate_ = qv_model::DeviceId::new_();
  TempFolder folder_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace qv_client_core::testing
