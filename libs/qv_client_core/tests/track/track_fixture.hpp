#pragma once
// A checkout cloned from a local bare origin, so that work targets
// "origin/main" as in a real checkout, and a second clone of the same origin
// that plays the teammate or the server side; an engine shared behind its
// lock as the branch watcher uses it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/checkout_fixture.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/observe.hpp"

namespace qv_client_core::testing {

class TrackFixture : public CheckoutFixture {
 protected:
  void SetUp() override {
    CheckoutFixture::SetUp();
    const fs::path home = fs::canonical(world_.home.path());
    origin_ = home / "origin.git";
    git(home, {"clone", "-q", "--bare", world_.repo.string(), origin_.string()});
    git(home, {"clone", "-q", origin_.string(), (home / "mine").string()});
    git(home, {"clone", "-q", origin_.string(), (home / "theirs").string()});
    repo_ = home / "mine";
    theirs_ = home / "theirs";
    share();
  }

  // git whose failure the test expects now and then, such as deleting what may not be there.
  static void try_git(const fs::path& folder, const std::vector<std::string>& args) {
    (void)qv_testing::git_may_fail(folder, args);
  }
  // The engine behind its lock, as the program holds it.
  void share() { shared_ = std::make_unique<qv_model::Locked<Engine>>("engine lock", std::move(*engine_)); }
  // Stops and starts the program over the same store.
  void restart() {
    shared_.reset();
    start();
    share();
  }
  Engine& locked_engine() { return *shared_->lock(); }

  std::string stream_on(const std::string& branch, std::uint64_t now = 5000) {
    auto made = track::create_stream_on(*shared_->lock(), repo_.string(), branch,
                                        {engine::track::StreamStart::NewBranch{branch, "origin/main"}}, now);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }
  // A commit in `folder` of `path` with `text`; its id.
  std::string commit(const fs::path& folder, const std::string& path, const std::string& text,
                     const std::string& message) {
    write_file(folder / path, text);
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", message});
    return git(folder, {"rev-parse", "HEAD"});
  }
  std::string commit(const std::string& path, const std::string& text, const std::string& message) {
    return commit(repo_, path, text, message);
  }
  // One look at the checkout; the streams it changed.
  std::vector<std::string> look_now() {
    auto looked = track::observe(*shared_, repo_.string(), ++now_);
    EXPECT_TRUE(looked) << looked.error().text();
    return looked ? looked->second : std::vector<std::string>{};
  }
  // What the stream's log says of its commits now.
  engine::track::Commits commits(const std::string& stream) {
    return engine::track::commits_of(**shared_->lock()->log(stream));
  }
  template <class R>
  std::vector<R> records(const std::string& stream) {
    auto locked = shared_->lock();
    const StreamLog& log = **locked->log(stream);
    std::vector<R> found;
    for (const Event* event : log.ordered_of(R::KIND)) {
      if (auto body = qv_log::decoded<R>(log, *event)) found.push_back(*body);
    }
    return found;
  }
  // The stream's commit events in log order: "created <sha>", "merged <sha>",
  // "dropped <sha>", or "<cause> <old>,<old> -> <new>".
  std::vector<std::string> commit_events(const std::string& stream) {
    auto locked = shared_->lock();
    const StreamLog& log = **locked->log(stream);
    std::vector<std::string> found;
    const qv_model::Kind kinds[] = {qv_model::KnownKind::commit_observed, qv_model::KnownKind::rewrite};
    for (const Event* event : log.ordered_of_kinds(kinds)) {
      if (auto seen = qv_log::decoded<qv_model::CommitObserved>(log, *event)) {
        found.push_back(seen->relation + " " + seen->sha);
      } else if (auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event)) {
        std::string old;
        for (const std::string& id : rewrite->old) old += (old.empty() ? "" : ",") + id;
        found.push_back(rewrite->cause + " " + old + " -> " + rewrite->new_);
      }
    }
    return found;
  }
  std::size_t event_count(const std::string& stream) { return (*shared_->lock()->log(stream))->size(); }

  fs::path origin_;
  fs::path theirs_;
  std::unique_ptr<qv_model::Locked<Engine>> shared_;
  std::uint64_t now_ = 100'000;
};

}  // namespace qv_client_core::testing
