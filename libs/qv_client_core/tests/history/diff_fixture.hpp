#pragma once
// An engine whose stream works in a throw-away repository, with helpers that
// record turns as the hub would: a snapshot before, the agent's writes, a
// snapshot after, and the turn's file changes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../engine/engine_fixture.hpp"
#include "qv_client_core/history/diff.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/payload.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::testing {

using qv_testing::git;
using qv_testing::write_file;

// git for the test's own local submodules, which git refuses over the file protocol unless told.
inline std::string git_files_allowed(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
  return git(folder, std::move(args));
}

class DiffFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    history::diff::forget_recent();
  }

  qv_git::Repo repo() {
    auto opened = qv_git::Repo::open(world_.repo);
    if (!opened) throw std::runtime_error(opened.error().text());
    return *opened;
  }

  // A stream driven here that works in the repository.
  std::string work_stream(std::uint64_t now_ms = 1000) {
    auto made = engine().new_stream("work", world_.repo.string(), std::nullopt, std::nullopt, now_ms);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }

  std::string snapshot() {
    qv_git::Repo opened = repo();
    auto head = opened.head();
    auto taken = opened.snapshot(qv_git::SnapshotOptions{}, head ? *head : std::nullopt, "turn");
    if (!taken) throw std::runtime_error(taken.error().text());
    return taken->commit.text();
  }

  template <qv_model::WritableBody R>
  void record(const std::string& stream, const R& body, std::uint64_t now_ms) {
    auto recorded = engine().record(stream, body, qv_model::TxnId::new_(), now_ms);
    if (!recorded) throw std::runtime_error(recorded.error().text());
  }

  // One agent turn that writes `files` (an empty text removes the file); its snapshots.
  std::pair<std::string, std::string> turn(const std::string& stream, const std::string& id,
                                           const std::map<std::string, std::string>& files, std::uint64_t now_ms) {
    std::string before = snapshot();
    record(stream,
           qv_model::TurnStart{.turn_id = id, .agent = "agent", .snapshot_before = before,
                               .head = git(world_.repo, {"rev-parse", "HEAD"})},
           now_ms);
    for (const auto& [path, text] : files) {
      if (text.empty()) {
        fs::remove(world_.repo / path);
      } else {
        write_file(world_.repo / path, text);
      }
      record(stream, qv_model::FileChange{.turn_id = id, .path = path, .op = "M", .source = "agent"}, now_ms + 1);
    }
    std::string after = snapshot();
    record(stream, qv_model::TurnEnd{.turn_id = id, .snapshot_after = after}, now_ms + 2);
    return {before, after};
  }

  std::vector<std::string> paths(const history::diff::DiffView& view) {
    std::vector<std::string> out;
    for (const auto& file : view.files) out.push_back(file.path);
    return out;
  }

  // The stream's diff for `scope`, computed as the stream diff command does.
  history::diff::DiffView diff_of(const std::string& stream, const history::diff::DiffScope& scope) {
    auto range = history::diff::diff_range(engine(), stream, scope);
    if (!range) throw std::runtime_error(range.error().text());
    auto view = history::diff::compute(*range);
    if (!view) throw std::runtime_error(view.error().text());
    return *view;
  }

  qv_testing::GitWorld world_;
};

}  // namespace qv_client_core::testing
