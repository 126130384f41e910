#pragma once
// An engine over a store file, as a start of the program makes it.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <utility>

#include "git_setup.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/locked.hpp"
#include "qv_store/store.hpp"

namespace qv_bench {

// The store file opened and prepared: write-ahead log, schema, device id.
inline qv_store::Store open_store(const std::filesystem::path& file) {
  auto connection = qv_store::open_file(file);
  if (!connection) throw std::runtime_error("open store: " + connection.error().text());
  auto store = qv_store::Store::init(std::move(*connection));
  if (!store) throw std::runtime_error("init store: " + store.error().text());
  return std::move(*store);
}

inline qv_client_core::Engine open_engine(const std::filesystem::path& file) {
  qv_store::Store store = open_store(file);
  auto loaded = store.load_streams();
  if (!loaded) throw std::runtime_error("load: " + loaded.error().text());
  return qv_client_core::Engine(std::move(store), "me", std::nullopt, std::move(loaded->logs));
}

// The engine behind its "engine lock", shared as the program shares it.
inline std::shared_ptr<qv_model::Locked<qv_client_core::Engine>> shared(qv_client_core::Engine engine) {
  return std::make_shared<qv_model::Locked<qv_client_core::Engine>>("engine lock", std::move(engine));
}

// Records each commit of `range` in `root`, oldest first, as made on "topic"
// by the streams in turn, with the subject "Topic step " and its number.
inline void record_made(qv_client_core::Engine& engine, const std::filesystem::path& root, const std::string& range,
                        const std::vector<std::string>& streams, std::uint64_t now) {
  std::string listed = git(root, {"rev-list", "--reverse", range});
  std::size_t at = 0;
  for (std::size_t start = 0; start < listed.size(); ++at) {
    auto end = listed.find('\n', start);
    std::string sha = listed.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? listed.size() : end + 1;
    qv_model::CommitObserved observed{.sha = sha, .subject = "Topic step " + std::to_string(at), .branch = "topic",
                                      .relation = "created"};
    auto recorded = engine.record(streams[at % streams.size()], observed, qv_model::TxnId::new_(), now + at);
    must(recorded.has_value(), "record commit");
  }
}

}  // namespace qv_bench
