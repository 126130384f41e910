// Streams on a checkout's branches: started on a new branch, on the one
// checked out, or waiting for the next; and which stream follows a branch.

#include <gtest/gtest.h>

#include <variant>

#include "engine/checkout_fixture.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/workspace_state.hpp"

namespace qv_client_core::testing {
namespace {

using engine::track::StreamStart;

class BranchesTest : public CheckoutFixture {
 protected:
  // Works the branch out from the stream's log. The result is dereferenced unchecked, so the
  // stream must exist.
  std::optional<std::string> branch_of(const std::string& stream) {
    return engine::track::branch_of(**engine().log(stream));
  }
  // Starts a stream without a branch in the current checkout, which leaves it pending there until
  // a branch is bound to it.
  std::string waiting_stream() {
    auto made = track::create_stream_on(engine(), repo_.string(), "", {StreamStart::Later{}}, 5000);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }
};

TEST_F(BranchesTest, EachStartGivesTheStreamItsBranchOrARefusal) {
  struct Case {
    // Runs in the same repository as the cases before it, so what they left behind counts.
    std::vector<std::string> setup;  // git arguments run first, when any
    StreamStart start;
    std::optional<std::string> branch;  // of the new stream
    std::optional<std::string> error;
  };
  // The order matters. The second case leaves "topic" checked out with a stream of its own, which
  // is exactly why the third is refused. The last one starts on the detached HEAD of the case
  // before it, and a start that waits for a branch accepts that.
  const std::vector<Case> cases = {
      {{}, {StreamStart::NewBranch{" feature ", "main"}}, "feature", std::nullopt},
      {{"switch", "-q", "-c", "topic"}, {StreamStart::CurrentBranch{}}, "topic", std::nullopt},
      {{}, {StreamStart::CurrentBranch{}}, std::nullopt, "topic already has a stream; start on a new branch"},
      {{"switch", "-q", "main"}, {StreamStart::CurrentBranch{}}, std::nullopt,
       "git: main is where work lands; start on a new branch"},
      {{"switch", "-q", "--detach"}, {StreamStart::CurrentBranch{}}, std::nullopt, "git: HEAD is detached"},
      {{}, {StreamStart::Later{}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.value_or(c.branch.value_or("later")));
    if (!c.setup.empty()) git(repo_, c.setup);
    // Taken anew for each case, since the streams of earlier cases stay; a refused start must
    // leave the count where it was.
    std::size_t before = stream_count();
    auto made = track::create_stream_on(engine(), repo_.string(), " Work ", c.start, 5000);
    if (c.error) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().text(), *c.error);
      EXPECT_EQ(stream_count(), before);
      continue;
    }
    ASSERT_TRUE(made) << made.error().text();
    // The title is trimmed, as is the branch name " feature " in the first case.
    EXPECT_EQ(made->title, "Work");
    EXPECT_EQ(made->repo, repo_.string());
    EXPECT_EQ(made->project, key());
    EXPECT_EQ(made->branch, c.branch);
    // The target comes with the branch: a stream that is still waiting has neither.
    EXPECT_EQ(made->target, c.branch ? std::optional<std::string>("main") : std::nullopt);
  }
}

TEST_F(BranchesTest, AStreamStartedLaterWaitsForTheNextBranchOfItsCheckout) {
  fs::create_directories(repo_ / "src");
  // Started from a subfolder, yet both settings below are stored under the root of the checkout,
  // so any folder inside shares one wait.
  auto first = track::create_stream_on(engine(), (repo_ / "src").string(), "", {StreamStart::Later{}}, 5000);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(setting("workspace.pending:" + repo_.string()), first->id);
  // Remembers the branch the wait began on, so that this branch is not later taken for a new one.
  EXPECT_EQ(setting("workspace.pending-from:" + repo_.string()), "main");

  git(repo_, {"switch", "-q", "--detach"});
  auto second = track::create_stream_on(engine(), repo_.string(), "", {StreamStart::Later{}}, 6000);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(setting("workspace.pending:" + repo_.string()), second->id) << "the later wait takes the place";
  // On a detached HEAD there is no branch to remember, and the "main" of the first wait must not
  // linger for the second.
  EXPECT_EQ(setting("workspace.pending-from:" + repo_.string()), std::nullopt);
}

TEST_F(BranchesTest, ANewBranchThatCannotBeMadeIsRefusedWithItsReason) {
  git(repo_, {"branch", "feature"});
  // The name is trimmed before it is compared with the target, so " main " is refused as well. The
  // last case passes the checks on the name and fails in git itself, so errors are matched by
  // their start only.
  const std::vector<std::pair<StreamStart::NewBranch, std::string>> refused = {
      {{"feature", "main"}, "A branch named feature exists already; pick another name."},
      {{"my branch", "main"}, "A branch name cannot hold spaces."},
      {{" main ", "main"}, "main is where work lands; give the new branch a name of its own."},
      {{"other", "no-such-start"}, "git: git switch"},
  };
  for (const auto& [start, error] : refused) {
    auto made = track::create_stream_on(engine(), repo_.string(), "", {start}, 5000);
    ASSERT_FALSE(made) << start.branch;
    EXPECT_TRUE(made.error().text().starts_with(error)) << made.error().text();
  }
  // The refusals leave nothing behind: no stream was recorded and the checkout is still on main.
  EXPECT_EQ(stream_count(), 0u);
  EXPECT_EQ(git(repo_, {"branch", "--show-current"}), "main");
}

TEST_F(BranchesTest, ANewBranchNameIsJudgedBeforeAnythingIsMade) {
  git(repo_, {"branch", "feature"});
  auto repo = qv_git::Repo::open(repo_.string());
  ASSERT_TRUE(repo) << repo.error().text();
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"feature/new", std::nullopt},
      {" topic ", std::nullopt},
      {"feature", "A branch named feature exists already; pick another name."},
      {"main", "main is where work lands; give the new branch a name of its own."},
      {"my branch", "A branch name cannot hold spaces."},
  };
  for (const auto& [name, problem] : cases) {
    // Two layers: the outer result fails when the question could not be answered, while the inner
    // value is the objection to the name, or nothing when there is none.
    auto judged = track::workspace::new_branch_problem(*repo, name);
    ASSERT_TRUE(judged) << judged.error().text();
    EXPECT_EQ(*judged, problem) << name;
  }
}

TEST_F(BranchesTest, TheStreamOfABranchIsTheOneHereThenTheOneUpdatedLast) {
  fs::path clone = world_.home.path() / "clone";
  // The clone counts as the same project as the original, so the two checkouts differ only by
  // their root in the cases below.
  git(world_.home.path(), {"clone", "-q", repo_.string(), clone.string()});
  // Creates a stream in the folder and binds it to the branch at the given time; that time decides
  // which stream was updated last.
  auto on = [&](const fs::path& folder, const std::string& branch, std::uint64_t at) {
    auto made = engine().create_stream(branch, folder.string(), 1000);
    if (!made) throw std::runtime_error(made.error().text());
    if (!track::bind_branch(engine(), made->id, branch, std::nullopt, at)) throw std::runtime_error("bind");
    return made->id;
  };
  // In the original checkout "feature" has streams from 3000 and 4000, and the later one wins
  // there, although the clone's stream from 9000 is newer. The one from 9500 is the newest of all
  // but sits on another branch, so it must never be picked.
  std::string elsewhere = on(clone, "feature", 9000);
  on(repo_, "feature", 3000);
  std::string here = on(repo_, "feature", 4000);
  on(repo_, "other", 9500);
  struct Case {
    std::string project, root, branch;
    std::optional<std::string> stream;
  };
  // An unknown checkout has no stream of its own, so the newest of the project's "feature" streams
  // is taken: 9000 over 4000. Another project key finds nothing, even with a matching root and
  // branch.
  const std::vector<Case> cases = {
      {key(), repo_.string(), "feature", here},
      {key(), clone.string(), "feature", elsewhere},
      {key(), "/no/such/checkout", "feature", elsewhere},
      {key(), repo_.string(), "missing", std::nullopt},
      {"git:0000", repo_.string(), "feature", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(track::stream_of_branch(engine(), c.project, c.root, c.branch), c.stream) << c.root << " " << c.branch;
  }
}

TEST_F(BranchesTest, AWaitingStreamTakesOnlyABranchCheckedOutSinceItsWaitBegan) {
  struct Look {
    // Empty for a look at an unchanged checkout.
    std::vector<std::string> git;       // run before the look
    std::optional<std::string> branch;  // of the stream after it
  };
  struct Case {
    std::vector<std::string> before_wait;
    std::vector<Look> looks;
  };
  // Passing through other states does not reset the wait: in the first case b is still refused
  // after a detached HEAD and main, because it is where the wait began.
  const std::vector<Case> cases = {
      // Begun on b: b again, a detached HEAD and the target bind nothing; c does.
      {{"switch", "-q", "-c", "b"},
       {{{}, std::nullopt},
        {{"switch", "-q", "--detach"}, std::nullopt},
        {{"switch", "-q", "main"}, std::nullopt},
        {{"switch", "-q", "b"}, std::nullopt},
        {{"switch", "-q", "-c", "c"}, "c"}}},
      // Begun detached: the target binds nothing, the first other branch does.
      {{"switch", "-q", "--detach"},
       {{{"switch", "-q", "main"}, std::nullopt}, {{"switch", "-q", "-c", "d"}, "d"}}},
  };
  for (const Case& c : cases) {
    // Runs before the stream is made, as the wait records the branch that is checked out at that
    // moment.
    git(repo_, c.before_wait);
    std::string stream = waiting_stream();
    for (const Look& step : c.looks) {
      SCOPED_TRACE(step.git.empty() ? "no change" : step.git.back());
      if (!step.git.empty()) git(repo_, step.git);
      // Read afresh before each look, the way the stream is handed on from the settings to the
      // lookup.
      auto pending = track::pending(engine(), repo_.string());
      ASSERT_TRUE(pending);
      std::vector<std::string> changed;
      // Fills `changed` with the streams it altered, here only the one it has just bound.
      auto found = track::checkout_stream(engine(), look(), *pending, 7000, changed);
      ASSERT_TRUE(found) << found.error().text();
      // The waiting stream is the answer at every look, also before it has a branch.
      EXPECT_EQ(*found, stream);
      EXPECT_EQ(branch_of(stream), step.branch);
      EXPECT_EQ(changed, step.branch ? std::vector<std::string>{stream} : std::vector<std::string>());
      // Binding ends the wait, so the setting goes in the same step; until then it must stay for
      // the next look.
      EXPECT_EQ(setting("workspace.pending:" + repo_.string()),
                step.branch ? std::nullopt : std::optional<std::string>(stream));
    }
    EXPECT_EQ(engine().meta(stream)->target, "main");
    // Bound, the stream is found as the stream of its branch, with nothing pending.
    std::vector<std::string> changed;
    EXPECT_EQ(*track::checkout_stream(engine(), look(), std::nullopt, 8000, changed), stream);
    // Puts the checkout back on main, so the next case does not start on the branch this one made.
    git(repo_, {"switch", "-q", "main"});
  }
}

TEST_F(BranchesTest, InACloneOfABareOriginTheBranchLandsOnTheRemotesMainLine) {
  fs::path origin = world_.home.path() / "origin.git";
  git(world_.home.path(), {"clone", "-q", "--bare", repo_.string(), origin.string()});
  git(world_.home.path(), {"clone", "-q", origin.string(), (world_.home.path() / "mine").string()});
  // From here on the fixture works in the clone instead of the original. The path is made
  // canonical so that symbolic links in it cannot make the same folder look like two.
  repo_ = fs::canonical(world_.home.path() / "mine");
  std::string stream = waiting_stream();
  std::vector<std::string> changed;
  // The pending stream is passed in directly, without going through the settings.
  EXPECT_EQ(*track::checkout_stream(engine(), look(), stream, 7000, changed), stream);
  EXPECT_EQ(branch_of(stream), std::nullopt) << "main is where work lands";
  git(repo_, {"switch", "-q", "-c", "fix"});
  EXPECT_EQ(*track::checkout_stream(engine(), look(), stream, 7000, changed), stream);
  EXPECT_EQ(branch_of(stream), "fix");
  // The clone has a remote, so the work is aimed at origin/main, where a repository without one
  // gives plain "main".
  EXPECT_EQ(engine().meta(stream)->target, "origin/main");
}

TEST_F(BranchesTest, TheStreamOfTheBranchComesBeforeThePendingOne) {
  auto following = track::create_stream_on(engine(), repo_.string(), "", {StreamStart::NewBranch{"feature", "main"}}, 5000);
  ASSERT_TRUE(following);
  // Starting on a new branch has switched the checkout to "feature". Going back to main lets the
  // second wait begin there, so that "feature" would count as a new branch for it.
  git(repo_, {"switch", "-q", "main"});
  std::string waiting = waiting_stream();
  git(repo_, {"switch", "-q", "feature"});
  std::vector<std::string> changed;
  // Two streams could claim the branch; the one already bound to it wins. The waiting one is not
  // altered and goes on waiting.
  EXPECT_EQ(*track::checkout_stream(engine(), look(), waiting, 7000, changed), following->id);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(branch_of(waiting), std::nullopt);
  // On the target nothing is looked up: no stream follows the main line.
  git(repo_, {"switch", "-q", "main"});
  EXPECT_EQ(*track::checkout_stream(engine(), look(), std::nullopt, 7000, changed), std::nullopt);
}

TEST_F(BranchesTest, APendingStreamCountsOnlyWhileItIsKnownOursAndWithoutABranch) {
  const std::string root = repo_.string();
  const std::string key = "workspace.pending:" + root;
  std::string mine = waiting_stream();
  EXPECT_EQ(*track::pending(engine(), root), mine);

  // Four reasons to ignore a pending stream: it belongs to a teammate, it already has a branch,
  // its id is unknown, or the text is not an id at all.
  std::string theirs = teammate_stream({.title = "theirs", .repo = root});
  std::string bound = new_stream();
  ASSERT_TRUE(track::bind_branch(engine(), bound, "topic", std::nullopt, 6000));
  const std::vector<std::string> ignored = {theirs, bound, "0190a000-0000-7000-8000-000000000099", "not an id"};
  for (const std::string& stream : ignored) {
    // Storing accepts any text, even "not an id"; the judgement is made when the value is read.
    ASSERT_TRUE(track::set_pending(engine(), root, stream));
    EXPECT_EQ(*track::pending(engine(), root), std::nullopt) << stream;
    // Reading has no side effect: an ignored value is passed over, not deleted.
    EXPECT_EQ(setting(key), stream) << "the setting stays";
  }
  // Passing nothing removes the setting altogether, rather than leaving an empty value.
  ASSERT_TRUE(track::set_pending(engine(), root, std::nullopt));
  EXPECT_EQ(setting(key), std::nullopt);
  EXPECT_EQ(*track::pending(engine(), root), std::nullopt);
}

}  // namespace
}  // namespace qv_client_core::testing
