#pragma once
// An engine over a real store beside a throw-away git repository, for the
// engine's work on checkouts, branches and projects.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/engine_fixture.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/track/workspace_state.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::testing {

using qv_testing::git;
using qv_testing::write_file;

class CheckoutFixture : public EngineFixture {
 protected:
  // The key of the project the repository belongs to.
  std::string key() { return "git:" + git(repo_, {"rev-list", "--max-parents=0", "HEAD"}); }
  std::optional<std::string> setting(const std::string& key) {
    auto value = engine().store().setting(key);
    if (!value) throw std::runtime_error(value.error().text());
    return *value;
  }
  // A folder under the private home, made with the files given.
  fs::path folder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    fs::path made = fs::canonical(world_.home.path()) / name;
    fs::create_directories(made);
    for (const auto& [path, content] : files) write_file(made / path, content);
    return made;
  }
  std::size_t stream_count() { return engine().logs().size(); }
  // One look at the repository, as the branch watcher takes it.
  engine::track::Checkout look() {
    auto repo = qv_git::Repo::open(repo_);
    if (!repo) throw std::runtime_error(repo.error().text());
    engine::track::Checkout checkout{.repo = *repo,
                                     .workspace = repo->root().string(),
                                     .key = key(),
                                     .branch = *repo->branch(),
                                     .target = *repo->default_target()};
    checkout.on_target = engine::workspace::on_target(checkout.branch, checkout.target);
    return checkout;
  }

  qv_testing::GitWorld world_;
  fs::path& repo_ = world_.repo;
};

}  // namespace qv_client_core::testing
