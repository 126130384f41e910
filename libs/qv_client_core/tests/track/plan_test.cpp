// What one look records of a followed branch, on real clones of one origin:
// new, rewritten, merged, dropped and landed commits, and the branch head.

#include "qv_client_core/track/plan.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <map>
#include <sstream>

#include "qv_model/utf8.hpp"

#include "track/track_fixture.hpp"

namespace qv_client_core::testing {
namespace {

class Planning : public TrackFixture {
 protected:
  std::string head() { return git(repo_, {"rev-parse", "HEAD"}); }
  std::string head_of(const fs::path& folder, const std::string& rev) { return git(folder, {"rev-parse", rev}); }
  // The teammate takes main from the origin, changes it and pushes it back.
  void teammate(const std::function<void()>& work) {
    git(theirs_, {"fetch", "-q"});
    git(theirs_, {"merge", "-q", "--ff-only", "origin/main"});
    work();
    git(theirs_, {"push", "-q", "origin", "main"});
    git(repo_, {"fetch", "-q", "--prune"});
  }
  void teammate_commit() {
    ++theirs_made_;
    commit(theirs_, "theirs.txt", "theirs " + std::to_string(theirs_made_) + "\n", "their work");
  }
  // How the teammate copies a commit onto main: as git makes it, noting the
  // commit it came from in the message (-x), or after a clash with their own
  // work on the same file, resolved by hand.
  enum class Pick { plain, noted, clashing };
  // The teammate copies the first commit onto main, does `after` and pushes; what the look records then.
  std::vector<std::string> lands(const std::vector<std::string>& ids, const std::function<void()>& after,
                                 Pick pick = Pick::plain) {
    publish();
    teammate([&] {
      git(theirs_, {"fetch", "-q"});
      if (pick == Pick::clashing) {
        commit(theirs_, "one.txt", "theirs\n", "their one");
        try_git(theirs_, {"cherry-pick", ids[0]});
        write_file(theirs_ / "one.txt", "theirs and mine\n");
        git(theirs_, {"add", "one.txt"});
        git(theirs_, {"cherry-pick", "--continue", "--no-edit"});
      } else {
        teammate_commit();
        git(theirs_, pick == Pick::noted ? std::vector<std::string>{"cherry-pick", "-x", ids[0]}
                                         : std::vector<std::string>{"cherry-pick", ids[0]});
      }
      if (after) after();
    });
    const std::string onto = head_of(repo_, "origin/main");
    return {"found " + ids[0] + " -> " + onto, "merged " + onto};
  }
  int theirs_made_ = 0;
  void publish() { git(repo_, {"push", "-q", "origin", "feature"}); }
  void run_table();
};

// Every edge of planning, one case at a time on a fresh branch.
void Planning::run_table() {
  struct Case {
    std::string name;
    std::size_t commits = 1;           // made on the branch before the first look
    std::function<std::vector<std::string>(const std::vector<std::string>&)> act;  // given those ids, what it records
    bool landed = false;
  };
  const std::vector<Case> cases = {
      {"a new commit", 1,
       [&](const auto&) { return std::vector<std::string>{"created " + commit("b.txt", "b\n", "two")}; }},
      {"the last commit amended with new content, same subject", 1,
       [&](const auto& ids) {
         write_file(repo_ / "one.txt", "one, better\n");
         git(repo_, {"commit", "-q", "-a", "--amend", "--no-edit"});
         return std::vector<std::string>{"amend " + ids[0] + " -> " + head()};
       }},
      {"replayed unchanged onto a moved target", 1,
       [&](const auto& ids) {
         teammate([&] { teammate_commit(); });
         git(repo_, {"rebase", "-q", "origin/main"});
         return std::vector<std::string>{"rebase " + ids[0] + " -> " + head()};
       }},
      {"two commits squashed into one", 2,
       [&](const auto& ids) {
         git(repo_, {"reset", "-q", "--soft", "HEAD~2"});
         git(repo_, {"commit", "-q", "-m", "both"});
         return std::vector<std::string>{"squash " + ids[0] + "," + ids[1] + " -> " + head()};
       }},
      {"one dropped by an interactive rebase", 2,
       [&](const auto& ids) {
         git(repo_, {"-c", "sequence.editor=sed -i 2s/^pick/drop/", "rebase", "-q", "-i", "origin/main"});
         return std::vector<std::string>{"dropped " + ids[1]};
       }},
      {"merged into the target", 1,
       [&](const auto& ids) {
         publish();
         teammate([&] { git(theirs_, {"merge", "-q", "--ff-only", "origin/feature"}); });
         return std::vector<std::string>{"merged " + ids[0]};
       },
       true},
      {"landed as a copy with the same authorship", 1, [&](const auto& ids) { return lands(ids, {}); }, true},
      {"landed as a copy whose clash was resolved, found by its authorship alone", 1,
       [&](const auto& ids) { return lands(ids, {}, Pick::clashing); }, true},
      {"landed as a copy that names where it came from, found by its patch id", 1,
       [&](const auto& ids) { return lands(ids, {}, Pick::noted); }, true},
      {"landed reworded, found by its patch id", 1,
       [&](const auto& ids) {
         return lands(ids, [&] { git(theirs_, {"commit", "-q", "--amend", "-m", "reworded on landing"}); });
       },
       true},
      {"squash-merged, found by the change's fingerprint", 2,
       [&](const auto& ids) {
         publish();
         teammate([&] {
           teammate_commit();
           git(theirs_, {"fetch", "-q"});
           git(theirs_, {"merge", "-q", "--squash", "origin/feature"});
           git(theirs_, {"commit", "-q", "-m", "Feature (#1)"});
         });
         const std::string onto = head_of(repo_, "origin/main");
         return std::vector<std::string>{"squash " + ids[0] + "," + ids[1] + " -> " + onto, "merged " + onto};
       },
       true},
      {"landed, then the branch deleted here and at the origin", 1,
       [&](const auto& ids) {
         auto expected = lands(ids, [&] { git(theirs_, {"push", "-q", "origin", "--delete", "feature"}); });
         git(repo_, {"switch", "-q", "main"});
         git(repo_, {"branch", "-q", "-D", "feature"});
         git(repo_, {"fetch", "-q", "--prune"});
         return expected;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts on a new branch from the origin's main.
    git(repo_, {"switch", "-q", "main"});
    try_git(repo_, {"branch", "-q", "-D", "feature"});
    try_git(repo_, {"push", "-q", "origin", "--delete", "feature"});
    git(repo_, {"fetch", "-q", "--prune"});
    const std::string stream = stream_on("feature");
    std::vector<std::string> ids;
    const char* names[] = {"one", "two"};
    for (std::size_t i = 0; i < c.commits; ++i) ids.push_back(commit(std::string(names[i]) + ".txt", c.name + "\n", names[i]));
    look_now();
    const std::size_t before = commit_events(stream).size();
    ASSERT_EQ(before, c.commits);
    std::vector<std::string> expected = c.act(ids);
    EXPECT_EQ(look_now(), std::vector<std::string>{stream});
    std::vector<std::string> events = commit_events(stream);
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()), expected);
    EXPECT_EQ(commits(stream).landed(), c.landed);
    EXPECT_FALSE(locked_engine().branch_gone(stream).value()) << "a landed branch that went is no deleted one";
    // Looking again records nothing more.
    const std::size_t count = event_count(stream);
    EXPECT_EQ(look_now(), std::vector<std::string>{});
    EXPECT_EQ(event_count(stream), count);
    ASSERT_TRUE(locked_engine().remove_stream(stream));
  }
}

TEST_F(Planning, RecordsWhatHappenedToTheBranchSinceTheLastLook) { run_table(); }

TEST_F(Planning, RecordsTheSameWhenEveryStreamIsPlannedOnEveryLook) {
  // Without the memory of streams that stood still, looks record just the same.
  track::plan_quiet_streams(false);
  run_table();
  track::plan_quiet_streams(true);
}

TEST_F(Planning, RecordsABranchHeadOnlyWhenTheBranchHasWorkOfItsOwn) {
  const std::string stream = stream_on("feature");
  EXPECT_EQ(look_now(), std::vector<std::string>{});
  EXPECT_TRUE(records<qv_model::BranchHead>(stream).empty()) << "the head is its merge base";
  const std::string one = commit("a.txt", "a\n", "one");
  EXPECT_EQ(look_now(), std::vector<std::string>{stream});
  auto heads = records<qv_model::BranchHead>(stream);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].head, one);
  EXPECT_EQ(heads[0].target, "origin/main");
  EXPECT_EQ(git(repo_, {"rev-parse", "refs/quorvell/heads/" + stream}).empty(), false)
      << "the reviewed head stays reachable";

  // Without a target there is nothing to plan.
  engine::track::Checkout checkout = look();
  checkout.target.reset();
  std::vector<engine::track::Followed> followed{{stream, "feature", {}, std::nullopt}};
  auto planned = track::plan(checkout, followed, std::nullopt);
  ASSERT_TRUE(planned);
  EXPECT_TRUE(planned->heads.empty());
  EXPECT_TRUE(planned->records.empty());
}

TEST_F(Planning, ChangesThatKeepComingBackWhileNeitherHeadMovesAreRecordedTwiceThenLeftAlone) {
  const std::string stream = stream_on("feature");
  commit("a.txt", "a\n", "one");
  // A stream whose log never takes the change in: each plan brings it back.
  std::vector<engine::track::Followed> followed{{stream, "feature", {}, std::nullopt}};
  const engine::track::Checkout checkout = look();
  std::vector<std::size_t> recorded;
  ::testing::internal::CaptureStderr();
  for (int pass = 0; pass < 5; ++pass) recorded.push_back(track::plan(checkout, followed, std::nullopt)->records.size());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(recorded, (std::vector<std::size_t>{1, 1, 0, 0, 0}));
  const std::string line = "watch: stream " + stream + " keeps changing while its branch and target stand still at " +
                           head_of(repo_, "feature") + " " + head_of(repo_, "origin/main") + "; left alone\n";
  EXPECT_EQ(err, line) << "one line, once";
  // Once the branch moves, the change is worth recording again.
  commit("b.txt", "b\n", "two");
  EXPECT_EQ(track::plan(look(), followed, std::nullopt)->records.size(), 1u);
}

TEST_F(Planning, ARecordedCommitIdThatIsNoObjectIdNeverReachesGit) {
  const std::string stream = stream_on("feature");
  const std::string one = commit("a.txt", "a\n", "one");
  git(repo_, {"commit", "-q", "--amend", "-m", "one, amended"});
  // As a record from elsewhere might hold it: a live commit named by a revision, not by an id.
  engine::track::Commits recorded;
  recorded.live = {one, "HEAD~1"};
  std::vector<engine::track::Followed> followed{{stream, "feature", recorded, std::nullopt}};
  const engine::track::Checkout checkout = look();
  const fs::path trace = fs::canonical(world_.home.path()) / "trace.json";
  ::setenv("GIT_TRACE2_EVENT", trace.c_str(), 1);
  auto planned = track::plan(checkout, followed, std::nullopt);
  ::unsetenv("GIT_TRACE2_EVENT");
  ASSERT_TRUE(planned) << planned.error().text();
  ASSERT_EQ(planned->records.size(), 1u);
  EXPECT_EQ(planned->records[0].changes.size(), 1u) << "the amend, with the unknown name folded in";
  const std::string traced = qv_testing::read_file(trace);
  // The ids go to long-lived readers on their standard input, which no trace shows.
  EXPECT_NE(traced.find("\"event\":\"start\""), std::string::npos) << "the trace holds the commands";
  EXPECT_EQ(traced.find("HEAD~1"), std::string::npos);
}

// Two branch names that are not UTF-8 and read alike once made text: the
// first git lists keeps the name, however the refs are stored.
TEST_F(Planning, BranchRefsAreGitsListingWithTheFirstOfNamesThatReadAlike) {
  struct Case {
    std::string name;
    std::function<void()> store;
  };
  const std::string first = "refs/heads/caf\xe9";
  const std::string second = "refs/heads/caf\xff";
  const std::string one = commit("a.txt", "a\n", "one");
  const std::string two = commit("b.txt", "b\n", "two");
  auto both = [&](const std::string& a, const std::string& b) {
    git(repo_, {"update-ref", first, a});
    git(repo_, {"update-ref", second, b});
  };
  const std::vector<Case> cases = {
      {"both loose", [&] { both(one, two); }},
      {"both packed", [&] { both(two, one); git(repo_, {"pack-refs", "--all"}); }},
      {"packed, the second loose and newer", [&] {
         both(one, one);
         git(repo_, {"pack-refs", "--all"});
         git(repo_, {"update-ref", second, two});
       }},
      {"packed, the first loose and newer", [&] {
         both(two, two);
         git(repo_, {"pack-refs", "--all"});
         git(repo_, {"update-ref", first, one});
       }},
  };
  const fs::path trace = fs::canonical(world_.home.path()) / "refs-trace.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.store();
    std::map<std::string, std::string, std::less<>> by_git;
    std::istringstream listed(git(repo_, {"for-each-ref", "--format=%(objectname) %(refname)", "refs/heads/",
                                          "refs/remotes/"}));
    for (std::string line; std::getline(listed, line);) {
      by_git.emplace(qv_model::utf8::lossy(line.substr(line.find(' ') + 1)), line.substr(0, line.find(' ')));
    }
    auto repo = qv_git::Repo::open(repo_);
    ASSERT_TRUE(repo) << repo.error().text();
    fs::remove(trace);
    ::setenv("GIT_TRACE2_EVENT", trace.c_str(), 1);
    auto refs = engine::track::branch_refs(*repo);
    ::unsetenv("GIT_TRACE2_EVENT");
    ASSERT_TRUE(refs) << refs.error().text();
    EXPECT_EQ(refs->ids, by_git);
    EXPECT_EQ(refs->ids.at(qv_model::utf8::lossy(first)), git(repo_, {"rev-parse", first}));
    // Read from the git folder: no listing by git.
    const std::string traced = fs::exists(trace) ? qv_testing::read_file(trace) : "";
    EXPECT_EQ(traced.find("for-each-ref"), std::string::npos);
  }
}

TEST(WorthRecording, CountsOneKeyPassAfterPassAndForgetsOnAQuietPass) {
  struct Step {
    std::string key;
    std::size_t changes;
    bool worth;
  };
  const std::vector<Step> steps = {
      {"h1 t", 2, true}, {"h1 t", 2, true}, {"h1 t", 2, false}, {"h1 t", 1, false},
      {"h2 t", 1, true},  // the head moved
      {"h2 t", 1, true}, {"h2 t", 0, false},  // a quiet pass forgets
      {"h2 t", 1, true}, {"h2 t", 1, true}, {"h2 t", 1, false},
  };
  const std::string stream = "0190a000-0000-7000-8000-00000000f1f1";
  ::testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(track::worth_recording(stream, steps[i].key, steps[i].changes), steps[i].worth);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "watch: stream " + stream + " keeps changing while its branch and target stand still at h1 t; left alone\n";
  EXPECT_EQ(err, line + "watch: stream " + stream +
                     " keeps changing while its branch and target stand still at h2 t; left alone\n");
}

}  // namespace
}  // namespace qv_client_core::testing
