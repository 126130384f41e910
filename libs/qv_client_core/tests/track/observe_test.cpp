// One look at a checkout: branches renamed, deleted and made again, landings
// found where the branch shows nothing, and checkouts a look cannot read.

#include "qv_client_core/track/observe.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/followed.hpp"
#include "qv_client_core/track/plan.hpp"
#include "track/track_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using engine::track::Went;

// Changes real git clones in ways a user or a teammate might, looks at them, and compares the
// streams reported and the events recorded with what is expected. The fixture holds the clones,
// the shared engine and a clock that moves on with direct looks, and what one look records is the
// starting point of the next. Several tests therefore look again with nothing changed and expect
// silence. The last group calls the search for landed commits directly, to check its limits
// without a whole look.
class Looks : public TrackFixture {};

TEST_F(Looks, FindBranchesRenamedGoneAndBack) {
  struct Step {
    std::string name;
    std::function<void()> act;
    std::vector<std::pair<std::string, Went>> went;  // for the stream "s"
    bool gone_after;
  };
  std::string stream;
  // The table is written before the stream exists, so its rows say "s" and this puts the real id
  // in when a row is compared.
  auto as = [&](std::vector<std::pair<std::string, Went>> went) {
    for (auto& item : went) item.first = stream;
    return went;
  };
  // Each step starts from the state the one before left in git and in the engine. A branch counts
  // as gone only once both the local branch and the origin's are missing, so the first deletion
  // reports nothing and the second reports Gone.
  const std::vector<Step> steps = {
      {"the branch is there", [] {}, {}, false},
      {"deleted here but kept at the origin",
       [&] {
         // Puts a copy of the branch at the origin, which is what keeps the stream from being gone
         // after the local delete.
         git(repo_, {"push", "-q", "origin", "feature"});
         git(repo_, {"switch", "-q", "main"});
         git(repo_, {"branch", "-q", "-D", "feature"});
       },
       {}, false},
      {"deleted at the origin too",
       [&] {
         git(repo_, {"push", "-q", "origin", "--delete", "feature"});
         git(repo_, {"fetch", "-q", "--prune"});
       },
       {{"s", Went{Went::Kind::Gone, {}}}}, true},
      {"still gone: nothing more", [] {}, {}, true},
      {"made again", [&] { git(repo_, {"switch", "-q", "-c", "feature"}); }, {{"s", Went{Went::Kind::Back, {}}}}, false},
      {"renamed in git", [&] { git(repo_, {"branch", "-m", "feature", "parser"}); },
       {{"s", Went{Went::Kind::Renamed, "parser"}}}, false},
  };
  // Filled in before any step runs. The lambda holds it by reference, so it sees this id and not
  // the empty string.
  stream = stream_on("feature");
  commit("a.txt", "a\n", "one");
  // Records the branch and its commit first, so the steps report only what they change themselves.
  look_now();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    engine::track::Checkout checkout = look();
    std::vector<engine::track::HereStream> here;
    {
      // The lock lasts for this block only. The streams are copied into `here` for the comparison
      // that follows.
      auto locked = shared_->lock();
      std::vector<std::string> changed;
      auto found = track::followed_streams(*locked, checkout, std::nullopt, now_, changed);
      ASSERT_TRUE(found);
      here = found->second;
    }
    // The last argument is true when a branch is checked out that no stream holds. After the
    // rename that is "parser", which lets the missing "feature" be read as renamed instead of
    // gone.
    auto found = track::branches_come_or_gone(checkout, here, checkout.branch && !track::stream_of_branch(locked_engine(), 
                                                                                     checkout.key, checkout.workspace,
                                                                                     checkout.branch.value_or("")));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, as(step.went));
    // This look writes the change into the engine, so it has to come after the comparison. Done
    // earlier, the change would already be known and the expected entry would be missing.
    look_now();
    EXPECT_EQ(locked_engine().branch_gone(stream).value(), step.gone_after);
  }
  EXPECT_EQ(locked_engine().meta(stream)->branch, "parser") << "followed under its new name";
  EXPECT_EQ(look_now(), std::vector<std::string>{});
}

TEST_F(Looks, WithoutRemotesABranchMissingHereIsGone) {
  repo_ = world_.repo;  // the first repository, which has no remote
  auto made = track::create_stream_on(*shared_->lock(), repo_.string(), "",
                                      {engine::track::StreamStart::NewBranch{"feature", "main"}}, 5000);
  ASSERT_TRUE(made);
  commit("a.txt", "a\n", "one");
  look_now();
  git(repo_, {"switch", "-q", "main"});
  git(repo_, {"branch", "-q", "-D", "feature"});
  // One local delete is enough here. With an origin that still had the branch, the same delete
  // would report nothing.
  EXPECT_EQ(look_now(), std::vector<std::string>{made->id});
  EXPECT_TRUE(locked_engine().branch_gone(made->id).value());
}

TEST_F(Looks, ALandingFoundWhileTheProgramWasStoppedIsNoDeletedBranch) {
  const std::string stream = stream_on("feature");
  const std::string one = commit("a.txt", "a\n", "one");
  git(repo_, {"push", "-q", "origin", "feature"});
  look_now();
  // Drops the shared engine, so nothing is watching while the branch is merged and deleted.
  shared_.reset();
  // Merged and deleted at both ends while the program is stopped.
  git(theirs_, {"fetch", "-q"});
  // The merge commit keeps the original commit in main's history under its own id, which is why
  // the events below name the same id on both sides.
  git(theirs_, {"merge", "-q", "--no-ff", "-m", "Merge feature", "origin/feature"});
  // Pushes main and deletes "feature" at the origin in one go; an empty left side before the colon
  // means delete.
  git(theirs_, {"push", "-q", "origin", "main", ":feature"});
  git(repo_, {"switch", "-q", "main"});
  git(repo_, {"branch", "-q", "-D", "feature"});
  git(repo_, {"fetch", "-q", "--prune"});
  start();
  share();
  EXPECT_EQ(look_now(), std::vector<std::string>{stream});
  EXPECT_TRUE(commits(stream).landed());
  // The branch is missing at both ends, which would otherwise read as gone. The landing found in
  // the same look takes precedence.
  EXPECT_FALSE(locked_engine().branch_gone(stream).value());
  // The merged commit is found on the target by its authorship: it is its own landing.
  EXPECT_EQ(commit_events(stream),
            (std::vector<std::string>{"created " + one, "found " + one + " -> " + one, "merged " + one}));
  // Started again, a minute of looks records nothing new.
  restart();
  // Counted after the restart, so that only events from the looks below could change it.
  const std::size_t count = event_count(stream);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(look_now(), std::vector<std::string>{});
  EXPECT_EQ(event_count(stream), count);
  EXPECT_FALSE(locked_engine().branch_gone(stream).value());
}

TEST_F(Looks, ACheckoutThatCannotBeReadFailsAloneAndRecordsNothing) {
  const std::string stream = stream_on("feature");
  commit("a.txt", "a\n", "one");
  look_now();
  const std::size_t count = event_count(stream);
  const fs::path home = fs::canonical(world_.home.path());
  fs::create_directories(home / "plain");
  const fs::path empty = home / "empty";
  // No branch name is given, so the "main" expected below relies on git's default branch name
  // being main here.
  git(home, {"init", "-q", empty.string()});
  // The commit on "feature" is already recorded, so looking at this checkout without a branch has
  // nothing to add.
  git(repo_, {"switch", "-q", "--detach"});
  // The teammate's clone, stopped half-way through a rebase on a conflict.
  commit(theirs_, "a.txt", "theirs\n", "on main");
  // Branches off before the teammate's last commit, so both sides add a.txt with different text
  // and the rebase has to stop.
  git(theirs_, {"switch", "-q", "-c", "side", "HEAD~1"});
  commit(theirs_, "a.txt", "side\n", "on the side");
  // The rebase is meant to fail, so it goes through try_git.
  try_git(theirs_, {"rebase", "-q", "main"});
  // Proves that the rebase really stopped half-way; without this the last case could pass on an
  // ordinary checkout.
  ASSERT_TRUE(fs::exists(theirs_ / ".git" / "rebase-merge"));
  struct Case {
    std::string name;
    fs::path path;
    bool fails;
  };
  // The first three have no working tree git can read, so the look returns an error. The others
  // are readable but unusual, and the look succeeds with nothing to record.
  const std::vector<Case> cases = {
      {"a folder that is gone", home / "missing", true},
      {"a folder that is no repository", home / "plain", true},
      {"a bare repository", origin_, true},
      {"a repository without commits", empty, false},
      {"a detached HEAD", repo_, false},
      {"in the middle of a rebase", theirs_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto looked = track::observe(*shared_, c.path.string(), ++now_);
    EXPECT_EQ(!looked, c.fails) << (looked ? std::string("looked") : looked.error().text());
    if (looked) {
      EXPECT_EQ(looked->second, std::vector<std::string>{});
      // In a repository without commits HEAD already names main. A detached HEAD has no branch,
      // and a rebase in progress detaches HEAD as well.
      EXPECT_EQ(looked->first.branch, c.path == empty ? std::optional<std::string>("main") : std::nullopt);
      EXPECT_EQ(looked->first.branch_taken, c.path == empty) << "main is where work lands";
    } else {
      EXPECT_TRUE(looked.error().text().starts_with("git: ")) << looked.error().text();
    }
  }
  // Covers the six cases together: neither a failed look nor an empty one may add to the stream.
  EXPECT_EQ(event_count(stream), count);
}

TEST_F(Looks, AStreamWaitingForABranchTakesTheNextNewOne) {
  // A stream started this way has no branch yet. It is tied to the checkout and waits.
  auto later =
      track::create_stream_on(*shared_->lock(), repo_.string(), "later", {engine::track::StreamStart::Later{}}, 5000);
  ASSERT_TRUE(later);
  auto looked = track::observe(*shared_, repo_.string(), ++now_);
  ASSERT_TRUE(looked);
  // The look reports the waiting stream for this checkout while main is checked out, but does not
  // give it main.
  EXPECT_EQ(looked->first.stream, later->id) << "it waits here";
  EXPECT_TRUE(looked->first.branch_taken) << "main is where work lands";
  git(repo_, {"switch", "-q", "-c", "later-work"});
  looked = track::observe(*shared_, repo_.string(), ++now_);
  ASSERT_TRUE(looked);
  // The new branch is bound during the look itself, without a call to bind_branch.
  EXPECT_EQ(looked->second, std::vector<std::string>{later->id});
  EXPECT_EQ(locked_engine().meta(later->id)->branch, "later-work");
  EXPECT_TRUE(looked->first.branch_taken);
  EXPECT_EQ(looked->first.stream, later->id);
}

TEST_F(Looks, ABranchNameGitRefusesIsNotFollowed) {
  const std::string stream = stream_on("feature");
  commit("a.txt", "a\n", "one");
  // Binding takes the name as it is, so the look has to check it before handing it to git. As an
  // argument, --output=x would be read as an option that names a file to write.
  ASSERT_TRUE(track::bind_branch(locked_engine(), stream, "--output=x", std::nullopt, 6000));
  EXPECT_FALSE(track::checked_branch(look().repo, "--output=x"));
  // Two dots mean a range of commits to git and are not allowed in a branch name.
  EXPECT_FALSE(track::checked_branch(look().repo, "a..b"));
  EXPECT_TRUE(track::checked_branch(look().repo, "feature/ünïcode"));
  // The stream now follows only the refused name, so even the commit on "feature" goes unrecorded.
  EXPECT_EQ(look_now(), std::vector<std::string>{});
  EXPECT_TRUE(commit_events(stream).empty());
  // This file would appear if git had taken the name as its output option.
  EXPECT_FALSE(fs::exists(repo_ / "x"));
}

TEST_F(Looks, BranchNamesWithSlashesOrBytesNotUTF8AreFollowedByTheirOwnRef) {
  struct Case {
    std::string branch;  // as git holds it
    std::string shown;   // as the stream names it
  };
  // The last name holds the single byte E9, which is not valid UTF-8, so the stream shows U+FFFD
  // in its place. The shown name then matches no ref, and the look has to find the branch by git's
  // own bytes.
  const std::vector<Case> cases = {
      {"feature/parser", "feature/parser"},
      {"naïve/ünïcode", "naïve/ünïcode"},
      {"caf\xE9-latin1", "caf\uFFFD-latin1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Each branch starts at origin/main, so every stream has exactly one commit of its own.
    git(repo_, {"switch", "-q", "-c", c.branch, "origin/main"});
    auto made = track::create_stream_on(*shared_->lock(), repo_.string(), c.shown,
                                        {engine::track::StreamStart::CurrentBranch{}}, 5000);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->branch, c.shown);
    const std::string sha = commit("a.txt", c.shown + "\n", "on " + c.shown);
    // The streams of earlier cases are still followed, so this also shows that they stay quiet
    // while another branch moves.
    EXPECT_EQ(look_now(), std::vector<std::string>{made->id});
    EXPECT_EQ(commit_events(made->id), std::vector<std::string>{"created " + sha});
    EXPECT_EQ(records<qv_model::BranchHead>(made->id).size(), 1u);
    // Looking up the shown name in place of the real ref would find nothing for the last case and
    // mark the branch gone.
    EXPECT_FALSE(locked_engine().branch_gone(made->id).value()) << "the branch is there";
    EXPECT_EQ(look_now(), std::vector<std::string>{}) << "and nothing more while it stands still";
  }
}

TEST_F(Looks, TwoCheckoutsOfOneProjectOnOneBranchLeaveTheStreamAsItsOwnCheckoutHasIt) {
  const std::string stream = stream_on("feature");
  const std::string one = commit("a.txt", "a\n", "one");
  git(repo_, {"push", "-q", "origin", "feature"});
  git(theirs_, {"fetch", "-q"});
  git(theirs_, {"switch", "-q", "feature"});
  // Committed after the teammate's clone took the branch, so that clone stays at "one" while this
  // checkout is at "two".
  const std::string two = commit("b.txt", "b\n", "two");  // here only
  for (int pass = 0; pass < 4; ++pass) {
    // Alternates between the checkouts for eight looks, ending on the one that is behind. If each
    // look took its folder's tip as the truth, the head would swing between the two commits and
    // add events every time.
    for (const fs::path& folder : {repo_, theirs_}) ASSERT_TRUE(track::observe(*shared_, folder.string(), ++now_));
  }
  EXPECT_EQ(commit_events(stream), (std::vector<std::string>{"created " + one, "created " + two}));
  EXPECT_EQ(records<qv_model::BranchHead>(stream).back().head, two);
}

TEST_F(Looks, NeverStartTheMonitorCommandWrittenIntoTheCheckout) {
  const std::string stream = stream_on("feature");
  commit("a.txt", "a\n", "one");
  const fs::path home = fs::canonical(world_.home.path());
  const fs::path marker = home / "monitor-ran";
  write_file(home / "monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(home / "monitor.sh", fs::perms::owner_all);
  // Git runs the program named in this setting to ask which files changed, for example during a
  // status.
  git(repo_, {"config", "core.fsmonitor", (home / "monitor.sh").string()});
  // A control run: it shows that the setting works in this repository, so the missing marker after
  // the look means something.
  git(repo_, {"status", "--porcelain"});
  ASSERT_TRUE(fs::exists(marker)) << "git itself runs it";
  // Removed so that the check after the look cannot see the marker from the control run.
  fs::remove(marker);
  // The stream is reported, so the look did read the repository and did not just skip it.
  EXPECT_EQ(look_now(), std::vector<std::string>{stream});
  EXPECT_FALSE(fs::exists(marker)) << "a look runs every few seconds";
}

TEST_F(Looks, ABranchLongerThanTheLookReadsKeepsItsOlderCommits) {
  const std::string stream = stream_on("feature");
  std::string pile;
  for (int i = 0; i < 1001; ++i) {
    // The declared length must match the message exactly: for i = 7 the text is "step " plus
    // "007", 8 bytes, and the remainder keeps i = 1000 at three digits. Only the first commit
    // names a parent, with ^0 because fast-import does not let a branch start from itself by plain
    // name; the rest follow on from it.
    pile += "commit refs/heads/feature\ncommitter N <n@example.test> " + std::to_string(1'700'000'000 + i) +
            " +0000\ndata 8\nstep " + std::to_string(i % 1000 + 1000).substr(1) + "\n" +
            (i == 0 ? "from refs/heads/feature^0\n" : "") + "\n";
  }
  // One git process makes all 1001 commits. They change no files, so the checked-out working tree
  // still matches the moved branch.
  auto made = look().repo.run_with_input(
      {"fast-import", "--quiet"}, qv_model::ByteView(reinterpret_cast<const std::uint8_t*>(pile.data()), pile.size()));
  ASSERT_TRUE(made) << made.error().text();
  look_now();
  EXPECT_EQ(commits(stream).live.size(), track::kBranchCommits) << "the newest the look reads";
  const std::size_t count = event_count(stream);
  // Pushes the oldest commit the look had read out of its window, which is the moment it could be
  // mistaken for a rewritten one.
  git(repo_, {"commit", "-q", "--allow-empty", "-m", "one more"});
  const std::string next = git(repo_, {"rev-parse", "HEAD"});
  look_now();
  const auto events = commit_events(stream);
  EXPECT_EQ(events.back(), "created " + next) << "a new commit, not a rewrite of the one the look no longer reads";
  EXPECT_EQ(std::ranges::count_if(events, [](const std::string& e) { return !e.starts_with("created "); }), 0);
  // The commit that slid out of the window stays live beside the new one, so the count grows by
  // one instead of holding at the limit.
  EXPECT_EQ(commits(stream).live.size(), track::kBranchCommits + 1);
  EXPECT_LE(event_count(stream), count + 2) << "the commit and the branch head";
}

TEST_F(Looks, ATargetThatIsGoneOrAShallowHistoryRecordsNothingAgainAndAgain) {
  const fs::path home = fs::canonical(world_.home.path());
  struct Case {
    std::string name;
    std::function<void()> setup;  // in the clone, with a stream on "feature" and one commit recorded
  };
  const std::vector<Case> cases = {
      {"the target does not resolve", [&] { git(repo_, {"update-ref", "-d", "refs/remotes/origin/main"}); }},
      {"a shallow clone without the merge base",
       [&] {
         // With two new commits on main and a fetch of depth 1, the clone gets the new tip without
         // the history that joins it to its own base, so no merge base can be found.
         for (int i = 0; i < 2; ++i) commit(theirs_, "t" + std::to_string(i) + ".txt", "t\n", "theirs");
         git(theirs_, {"push", "-q", "origin", "main"});
         git(repo_, {"fetch", "-q", "--depth", "1", "origin", "main"});
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    repo_ = home / ("shallow-" + std::to_string(i));
    git(home, {"clone", "-q", "--depth", "1", "file://" + origin_.string(), repo_.string()});
    const std::string stream = stream_on("feature");
    commit("f.txt", "f\n", "work");
    look_now();
    const std::size_t count = event_count(stream);
    cases[i].setup();
    for (int pass = 0; pass < 3; ++pass) look_now();
    // A first look after the change may record up to two events; this allows for that and the
    // check below rules out repeats.
    EXPECT_LE(event_count(stream), count + 2) << "once at most, then nothing";
    const std::size_t settled = event_count(stream);
    look_now();
    EXPECT_EQ(event_count(stream), settled);
    EXPECT_FALSE(locked_engine().branch_gone(stream).value());
  }
}

TEST_F(Looks, ACheckoutInAFolderWithSpacesIsLookedAt) {
  const fs::path spaced = fs::canonical(world_.home.path()) / "my checkouts" / "the app";
  // Git creates the missing parent folder too, so both the parent and the checkout have a space in
  // their names.
  git(world_.home.path(), {"clone", "-q", origin_.string(), spaced.string()});
  repo_ = spaced;
  const std::string stream = stream_on("feature");
  const std::string sha = commit("a.txt", "a\n", "one");
  EXPECT_EQ(look_now(), std::vector<std::string>{stream});
  EXPECT_EQ(commit_events(stream), std::vector<std::string>{"created " + sha});
}

// Calls track::landed_elsewhere with a chosen target commit, base and fingerprint, so that how far
// it searches and how much it computes can be checked apart from a look.
class LandedElsewhere : public TrackFixture {};

TEST_F(LandedElsewhere, SearchesBoundedHistoryAndComputesEachFingerprintOnce) {
  const std::string stream = stream_on("feature");
  commit("a.txt", "a\n", "one");
  look_now();
  engine::track::Commits recorded = commits(stream);
  ASSERT_EQ(recorded.live.size(), 1u);
  const std::string id = recorded.live[0];
  git(repo_, {"push", "-q", "origin", "feature"});
  git(theirs_, {"fetch", "-q"});
  for (int i = 0; i < 3; ++i) commit(theirs_, "n" + std::to_string(i) + ".txt", "n\n", "noise");
  // The copy has another parent and so another id, which means it cannot be found on the target by
  // comparing ids. It is also the last commit pushed, so the expected landing is the target's tip.
  git(theirs_, {"cherry-pick", id});
  git(theirs_, {"push", "-q", "origin", "main"});
  git(repo_, {"fetch", "-q"});
  const qv_git::Repo repo = look().repo;
  const std::string target = git(repo_, {"rev-parse", "origin/main"});

  // A base the repository lacks: the target's recent history is searched.
  auto found = track::landed_elsewhere(repo, recorded, {id}, target, std::string(40, 'e'), std::nullopt);
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(std::get<engine::track::Change::Landed>((*found)[0].value).onto.sha, target);
  // With no commits to look for there is nothing to find, whatever the target holds.
  EXPECT_TRUE(track::landed_elsewhere(repo, recorded, {}, target, std::nullopt, std::nullopt)->empty());

  // A fingerprint that nothing makes: every commit with a parent is measured, once per run.
  engine::track::Commits unknown;
  // The counter keeps running across calls, so the test works with the difference from here.
  const std::size_t before = track::fingerprints_computed();
  auto none = track::landed_elsewhere(repo, unknown, {id}, target, std::nullopt, std::string(64, '0'));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const std::size_t measured = track::fingerprints_computed() - before;
  EXPECT_EQ(measured, 4u + 0u) << "three noise commits and the copy; the root has no parent";
  // The same search again must leave the difference at 4, which shows that the fingerprints are
  // kept between calls.
  ASSERT_TRUE(track::landed_elsewhere(repo, unknown, {id}, target, std::nullopt, std::string(64, '0')));
  EXPECT_EQ(track::fingerprints_computed() - before, measured);
}

TEST_F(LandedElsewhere, LooksNoFurtherBackThanTheLast500TargetCommits) {
  const std::string stream = stream_on("feature");
  commit("a.txt", "a\n", "one");
  look_now();
  const engine::track::Commits recorded = commits(stream);
  const std::string id = recorded.live.at(0);
  git(repo_, {"switch", "-q", "-c", "long", "origin/main"});
  git(repo_, {"cherry-pick", id});
  const qv_git::Repo repo = look().repo;
  // Commits on top of the copy, made in one git run.
  auto pile = [&](int count) {
    std::string stream_text;
    for (int i = 0; i < count; ++i) {
      stream_text += "commit refs/heads/long\ncommitter N <n@example.test> " + std::to_string(1'700'000'000 + i) +
                     " +0000\ndata 5\nnoise\n" + (i == 0 ? "from refs/heads/long^0\n" : "") + "\n";
    }
    auto made = repo.run_with_input({"fast-import", "--quiet"},
                                    qv_model::ByteView(reinterpret_cast<const std::uint8_t*>(stream_text.data()),
                                                       stream_text.size()));
    ASSERT_TRUE(made) << made.error().text();
  };
  struct Case {
    int more;
    std::size_t found;
  };
  // With 499 commits on top the copy is the 500th from the tip and is found. One more makes it the
  // 501st, outside the search.
  for (const Case& c : std::vector<Case>{{499, 1}, {1, 0}}) {
    SCOPED_TRACE(c.more);
    pile(c.more);
    // The tip is read again for each case because pile has just moved the branch.
    auto found = track::landed_elsewhere(repo, recorded, {id}, git(repo_, {"rev-parse", "long"}), std::nullopt,
                                         std::nullopt);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->size(), c.found);
  }
}

TEST_F(LandedElsewhere, ARootCommitIsNeverASquashMatch) {
  // A commit whose change from the empty tree is the root commit's whole change.
  const std::string empty_tree = git(repo_, {"hash-object", "-t", "tree", "/dev/null"});
  const std::string empty = git(repo_, {"commit-tree", empty_tree, "-m", "empty"});
  // Gives the commit the same files as HEAD but the empty commit as its parent, so its change adds
  // the whole tree, just as a root commit does.
  const std::string same = git(repo_, {"commit-tree", "HEAD~0^{tree}", "-p", empty, "-m", "same"});
  const qv_git::Repo repo = look().repo;
  auto fingerprint = repo.fingerprint(*qv_git::Oid::parse(empty), *qv_git::Oid::parse(same));
  ASSERT_TRUE(fingerprint);
  const std::string root = git(repo_, {"rev-parse", "origin/main"});
  // Left empty, so no recorded commit can match and only the fingerprint could produce a landing.
  engine::track::Commits recorded;
  auto found = track::landed_elsewhere(repo, recorded, {std::string(40, 'a')}, root, std::nullopt,
                                       fingerprint->to_hex());
  ASSERT_TRUE(found) << found.error().text();
  // A root commit has no parent to compare with, so it is not measured and the equal change does
  // not count as a match.
  EXPECT_TRUE(found->empty());
}

}  // namespace
}  // namespace qv_client_core::testing
