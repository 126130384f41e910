// What the running program records by itself about a stream's branch, in the
// real window under Xvfb: a squash-merge at the origin seen live, a merge made
// while the program was stopped seen at the next start, a waiting stream bound
// to the next new branch, a branch renamed, deleted and made again, a commit,
// an amend and a rename from a terminal each seen, and a restart that records
// nothing new. The test only runs git in the checkouts
// and works the window; everything shown comes from the branch watcher's own
// passes, and the store is only read once the program has stopped.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "program_window.hpp"
#include "qv_git/repo.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"
#include "stopped_store.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;
using qv_testing::write_file;

// A look of the watcher takes a few seconds on a loaded machine with
// sanitizers, and its period is three.
constexpr auto kWatched = 120s;

// Marks the page once: every state the program sends as "workspace-changed"
// is kept, and the first time the page shows a stream's branch as deleted is
// noted. A page loaded anew loses the mark.
constexpr const char* kMark = R"(
  if (window.__qvMarks) return;
  const marks = (window.__qvMarks = {heard: [], gone: null});
  const bridge = window.__quorvell;
  const receive = bridge.receive_all.bind(bridge);
  bridge.receive_all = (events) => {
    try {
      const flat = JSON.parse(events);
      for (let at = 0; at + 1 < flat.length; at += 2) {
        if (flat[at] === "workspace-changed") marks.heard.push(flat[at + 1]);
      }
    } catch (error) {}
    return receive(events);
  };
  const look = () => {
    if (marks.gone !== null) return;
    const tag = [...document.querySelectorAll(".stream-row .tag")].find((t) => t.textContent.trim() === "branch deleted");
    const shown = tag ? tag.closest(".stream-row") : document.querySelector(".gone-card");
    if (shown) marks.gone = shown.textContent.replace(/\s+/g, " ").trim() || "no text";
  };
  new MutationObserver(look).observe(document.documentElement, {childList: true, subtree: true, characterData: true});
  look();
)";
constexpr const char* kHeard = R"(
  const [workspace, digest] = arguments;
  if (!window.__qvMarks) return null;
  return window.__qvMarks.heard.some((state) => state && state.workspace === workspace && state.digest === digest);
)";
constexpr const char* kGoneShown = R"(
  return window.__qvMarks ? window.__qvMarks.gone : "the page was loaded anew, so it was replaced meanwhile";
)";

// The sidebar sections that list a stream with this title: "Streams" for the
// stream lists, else the label of the section it is in.
constexpr const char* kSectionsOf = R"(
  const [title] = arguments;
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  return [...document.querySelectorAll(".stream-row")]
    .filter((row) => row.getClientRects().length > 0 && words(row.querySelector(".row-title")?.textContent) === title)
    .map((row) => {
      const section = row.closest("section.section");
      return section ? words(section.querySelector(".section-bar .label")?.textContent) : "Streams";
    });
)";

constexpr const char* kFolded = R"(
  const [label] = arguments;
  return [...document.querySelectorAll("button.section-toggle")].some(
    (b) => b.querySelector(".label")?.textContent.trim() === label && b.getAttribute("aria-expanded") === "false");
)";

// One stream as the stopped program left it in its store.
struct StoredStream {
  std::string title;
  std::vector<std::string> events;  // kind and id, in the log's order
  std::vector<qv_model::Rewrite> rewrites;
  // Its commit records in the log's order: "<relation> <sha>" or "<cause> <old>,<old> -> <new>".
  std::vector<std::string> commits;
  bool branch_gone = false;
};

class TrackingBranches : public testing::ProgramWindow {
 protected:
  // The checkout lives behind a bare origin on this disk, and a second clone
  // of it plays the teammate and the server side.
  void before_start() override {
    git(world_.home.path(), {"clone", "-q", "--bare", world_.repo.string(), origin().string()});
    git(world_.repo, {"remote", "add", "origin", origin().string()});
    git(world_.repo, {"fetch", "-q", "origin"});
    git(world_.repo, {"branch", "-q", "--set-upstream-to", "origin/main"});
    git(world_.home.path(), {"clone", "-q", origin().string(), theirs().string()});
  }

  fs::path origin() const { return world_.home.path() / "remotes" / "work.git"; }
  fs::path theirs() const { return fs::weakly_canonical(world_.home.path()) / "theirs"; }

  // git's arguments under the teammate's own name, so that what the teammate
  // commits is never the user's commit by its authorship.
  static std::vector<std::string> teammate(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "user.name=Tea Mate", "-c", "user.email=teammate@example.test"});
    return args;
  }
  // git in the teammate's clone, as the teammate.
  std::string as_teammate(std::vector<std::string> args) { return git(theirs(), teammate(std::move(args))); }

  // The teammate squashes `branch` into main at the origin as one commit, and the user fetches.
  void squash_at_origin(const std::string& branch, const std::string& message) {
    as_teammate({"fetch", "-q", "origin"});
    as_teammate({"merge", "-q", "--squash", "origin/" + branch});
    as_teammate({"commit", "-q", "-m", message});
    as_teammate({"push", "-q", "origin", "main"});
    git(world_.repo, {"fetch", "-q", "origin"});
  }

  // A file written and committed in the checkout, as in a terminal; the new commit's id.
  std::string commit(const fs::path& checkout, const std::string& file, const std::string& content,
                     const std::string& message) {
    write_file(checkout / file, content);
    git(checkout, {"add", file});
    git(checkout, {"commit", "-q", "-m", message});
    return git(checkout, {"rev-parse", "HEAD"});
  }

  // Starts the program again over the same store, in a window of its own.
  void start_program() {
    ASSERT_NO_FATAL_FAILURE(open_window());
    find("nav.stream-lists", "", "any");
    mark_page();
  }

  void mark_page() { session_->script(kMark); }

  // Until `check` holds, asking the page again and again.
  template <class Check>
  void wait_until(const std::string& what, Check&& check, std::chrono::milliseconds limit = kWatched) {
    for (auto until = std::chrono::steady_clock::now() + limit; !check();) {
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("never came: " + what);
      std::this_thread::sleep_for(200ms);
    }
  }

  std::vector<std::string> sections_of(const std::string& title) {
    return session_->script(kSectionsOf, json::array({title})).get<std::vector<std::string>>();
  }
  // Until the sidebar lists the stream in `section` alone, unfolding that
  // section as a user would once it is there.
  void wait_for_section(const std::string& title, const std::string& section) {
    wait_until(title + " under " + section, [&] {
      if (session_->script(kFolded, json::array({section})) == json(true)) {
        until_fresh([&] { session_->click(find("button.section-toggle", section, "has")); });
      }
      return sections_of(title) == std::vector<std::string>{section};
    });
  }

  // Until the watcher has made one whole look at `checkout` that began after
  // this call: the checkout changes twice, and each time the window hears the
  // state that holds the change. The second look cannot have begun before the
  // first ended, and the first ended after the call.
  void whole_look_at(const fs::path& checkout) {
    for (int round = 0; round < 2; ++round) {
      write_file(checkout / ".looks" / std::to_string(++looks_), "looked\n");
      auto repo = qv_git::Repo::open(checkout.string());
      ASSERT_TRUE(repo);
      auto digest = repo->status_digest();
      ASSERT_TRUE(digest);
      wait_until("a look at " + checkout.string(), [&] {
        return session_->script(kHeard, json::array({checkout.string(), *digest})) == json(true);
      });
    }
  }

  // The page showed no stream's branch as deleted since it was marked.
  void expect_no_branch_shown_deleted() {
    json gone = session_->script(kGoneShown);
    EXPECT_TRUE(gone.is_null()) << "shown as deleted: " << gone.dump();
    EXPECT_EQ(count(".stream-row .tag", "branch deleted"), 0);
    EXPECT_EQ(count(".gone-card"), 0);
  }

  // Every stream in the store of the stopped program, by id, read without writing anything.
  std::map<std::string, StoredStream> recorded() {
    qv_store::Store store = testing::stopped_store(data_);
    auto loaded = store.load_streams();
    if (!loaded) throw std::runtime_error(loaded.error().text());
    auto gone = store.settings_under("branch_gone:");
    if (!gone) throw std::runtime_error(gone.error().text());
    std::map<std::string, StoredStream> streams;
    for (const qv_log::stream_log::StreamLog& log : loaded->logs) {
      StoredStream& stream = streams[log.stream().to_string()];
      for (const qv_model::Event* event : log.ordered()) {
        stream.events.push_back(std::string(event->header().kind.as_str()) + " " + event->id().to_hex());
        const qv_model::Kind& kind = event->header().kind;
        if (kind == qv_model::KnownKind::stream_meta) {
          if (auto meta = qv_log::decoded<qv_model::StreamMeta>(log, *event)) stream.title = meta->title;
        } else if (kind == qv_model::KnownKind::rewrite) {
          if (auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event)) {
            stream.rewrites.push_back(*rewrite);
            std::string old;
            for (const std::string& id : rewrite->old) old += (old.empty() ? "" : ",") + id;
            stream.commits.push_back(rewrite->cause + " " + old + " -> " + rewrite->new_);
          }
        } else if (kind == qv_model::KnownKind::commit_observed) {
          if (auto seen = qv_log::decoded<qv_model::CommitObserved>(log, *event)) {
            stream.commits.push_back(seen->relation + " " + seen->sha);
          }
        }
      }
    }
    // The mark is the setting's presence.
    for (const auto& [stream, value] : *gone) {
      if (auto found = streams.find(stream); found != streams.end()) found->second.branch_gone = true;
    }
    return streams;
  }
  static const StoredStream& titled(const std::map<std::string, StoredStream>& streams, const std::string& title) {
    for (const auto& [id, stream] : streams) {
      if (stream.title == title) return stream;
    }
    throw std::runtime_error("no stream " + title + " in the store");
  }

  int looks_ = 0;
};

// Each a suite of its own, so that each has the time limit of one.
class BranchLandings : public TrackingBranches {};
class BranchBindings : public TrackingBranches {};
class BranchFollowing : public TrackingBranches {};
class BranchRestarts : public TrackingBranches {};
class BranchChanges : public TrackingBranches {};

TEST_F(BranchLandings, ASquashMergeAtTheOriginIsSeenLiveAndTheBranchDeletedAfterwardsMarksNothing) {
  open_checkout_and_start("Lander");
  mark_page();
  commit(world_.repo, "lander.txt", "one\n", "Land the first part");
  commit(world_.repo, "lander.txt", "one\ntwo\n", "Land the second part");
  git(world_.repo, {"push", "-q", "-u", "origin", "lander"});
  find(".entry", "Land the first part", "has", kWatched);
  find(".entry", "Land the second part", "has", kWatched);
  wait_for_section("Lander", "Streams");

  squash_at_origin("lander", "Lander (#1)");
  wait_for_section("Lander", "Landed");
  find(".entry", "Squashed 2 commits into", "has", kWatched);
  find(".entry", "Lander (#1)", "has");
  save_screenshot("tracking-landed-live.png");

  // The branch goes at both ends: it landed, so that is no loss.
  git(world_.repo, {"push", "-q", "origin", "--delete", "lander"});
  git(world_.repo, {"switch", "-q", "main"});
  git(world_.repo, {"branch", "-q", "-D", "lander"});
  git(world_.repo, {"fetch", "-q", "--prune", "origin"});
  whole_look_at(world_.repo);
  wait_for_section("Lander", "Landed");
  expect_no_branch_shown_deleted();
  stop_program();

  const auto streams = recorded();
  const StoredStream& lander = titled(streams, "Lander");
  EXPECT_FALSE(lander.branch_gone);
  ASSERT_EQ(lander.rewrites.size(), 1u);
  EXPECT_EQ(lander.rewrites[0].cause, "squash") << "the landing's way";
  EXPECT_EQ(lander.rewrites[0].old.size(), 2u);
  EXPECT_EQ(lander.rewrites[0].new_, git(world_.repo, {"rev-parse", "origin/main"}));
}

// A landing of two commits is one entry in the stream. Once the stream's work
// is on the target, its turns cannot be undone, and no Undo is offered. Work
// may go on in the landed stream while the checkout is on the next stream's new
// branch: that branch's move is the next stream's, and the landed one tells
// nothing of it.
TEST_F(BranchLandings, ALandedStreamOffersNoUndoAndHearsNothingOfTheNextStreamsBranch) {
  open_checkout_and_start("Notes");
  mark_page();
  ask("write notes.txt the notes", 1);
  find(".entry.turn-end button", "Undo turn", "has");
  git(world_.repo, {"add", "notes.txt"});
  git(world_.repo, {"commit", "-q", "-m", "Add the notes"});
  const std::string head = commit(world_.repo, "guide.txt", "read the notes\n", "Add the guide");
  find(".entry", "Add the guide", "has", kWatched);
  git(world_.repo, {"push", "-q", "origin", "notes:main"});
  git(world_.repo, {"fetch", "-q", "origin"});
  wait_for_section("Notes", "Landed");
  find(".entry", head.substr(0, 7) + " is on", "has", kWatched);
  wait_for_count(".entry.turn-end button", "Undo turn", 0, kWatched);
  EXPECT_EQ(count(".entry", " is on "), 1) << "one landing, one entry";
  save_screenshot("landed-no-undo.png");

  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  start_on_new_branch("More notes");
  EXPECT_EQ(git(world_.repo, {"branch", "--show-current"}), "more-notes");
  show("Notes");
  ask("write later.txt more notes", 2);
  EXPECT_EQ(count(".entry", "Repository moved to"), 0);
  save_screenshot("landed-work-goes-on.png");
}

TEST_F(BranchLandings, ACommitCherryPickedOntoTheTargetIsRecordedAsLandedThereOnce) {
  open_checkout_and_start("Picker");
  mark_page();
  const std::string picked = commit(world_.repo, "picker.txt", "pick\n", "Pick the best part");
  git(world_.repo, {"push", "-q", "-u", "origin", "picker"});
  find(".entry", "Pick the best part", "has", kWatched);
  wait_for_section("Picker", "Streams");

  // The teammate copies the commit onto main over work of their own on the
  // same file, and resolves the clash by hand: the copy's change is another,
  // but its author, author time and message are the commit's.
  as_teammate({"fetch", "-q", "origin"});
  write_file(theirs() / "picker.txt", "theirs\n");
  as_teammate({"add", "picker.txt"});
  as_teammate({"commit", "-q", "-m", "Their own picker"});
  ASSERT_FALSE(qv_testing::git_may_fail(theirs(), teammate({"cherry-pick", "origin/picker"}))) << "the copy clashes";
  write_file(theirs() / "picker.txt", "theirs\npick\n");
  as_teammate({"add", "picker.txt"});
  as_teammate({"cherry-pick", "--continue", "--no-edit"});
  as_teammate({"push", "-q", "origin", "main"});
  git(world_.repo, {"fetch", "-q", "origin"});
  const std::string landed = git(world_.repo, {"rev-parse", "origin/main"});
  wait_for_section("Picker", "Landed");
  find(".entry", "is on main", "has", kWatched);
  save_screenshot("tracking-cherry-picked.png");
  // Later looks find nothing more to record.
  whole_look_at(world_.repo);
  stop_program();

  const auto streams = recorded();
  const StoredStream& picker = titled(streams, "Picker");
  EXPECT_EQ(picker.commits, (std::vector<std::string>{"created " + picked, "found " + picked + " -> " + landed,
                                                      "merged " + landed}));
}

TEST_F(BranchLandings, ABranchMergedAndDeletedWhileTheProgramIsStoppedShowsLandedAtTheNextStart) {
  open_checkout_and_start("Parser");
  commit(world_.repo, "parser.txt", "parse\n", "Parse the input");
  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  start_on_new_branch("Merger");
  commit(world_.repo, "merger.txt", "merge\n", "Merge the outputs");
  git(world_.repo, {"push", "-q", "-u", "origin", "merger"});
  find(".entry", "Merge the outputs", "has", kWatched);
  stop_program();

  // Merged and deleted at both ends while the program is stopped; the user goes back to the other stream.
  as_teammate({"fetch", "-q", "origin"});
  as_teammate({"merge", "-q", "--no-ff", "-m", "Merge branch merger", "origin/merger"});
  as_teammate({"push", "-q", "origin", "main", ":merger"});
  git(world_.repo, {"switch", "-q", "parser"});
  git(world_.repo, {"branch", "-q", "-D", "merger"});
  git(world_.repo, {"fetch", "-q", "--prune", "origin"});

  start_program();
  wait_for_section("Merger", "Landed");
  whole_look_at(world_.repo);
  wait_for_section("Merger", "Landed");
  wait_for_section("Parser", "Streams");
  expect_no_branch_shown_deleted();
  save_screenshot("tracking-landed-at-start.png");
  stop_program();

  const auto streams = recorded();
  EXPECT_FALSE(titled(streams, "Merger").branch_gone);
  EXPECT_FALSE(titled(streams, "Parser").branch_gone);
}

TEST_F(BranchBindings, AStreamWaitingInACheckoutOnMainIsBoundToTheNextNewBranchThere) {
  type("Path to a git checkout", world_.repo.string());
  session_->click(button("Open"));
  find(".checkout-picker .git-summary", "", "any");
  session_->click(button("New stream…"));
  until_fresh([&] { session_->click(find(".dialog.new-stream label.choice-label", "Decide later", "has")); });
  type("Title (optional; the first prompt names it otherwise)", "Later");
  session_->click(button("Start stream"));
  find(".stream-header", "Later", "has");

  // It gets the open checkout, which is on main: no branch to follow yet, so it waits.
  until_fresh([&] { session_->click(find(".tabs [role=tab]", "Git", "has")); });
  session_->click(button("Use an existing checkout…"));
  find(".dialog.move-stream code", world_.repo.string(), "has");
  session_->click(button("Move the stream here"));
  wait_for_count(".dialog.move-stream", "", 0);
  until_fresh([&] { session_->click(find(".tabs [role=tab]", "Stream", "has")); });
  find(".stream-header", "Later", "has");
  EXPECT_EQ(count(".stream-header .chip.branch"), 0);

  git(world_.repo, {"switch", "-q", "-c", "later-work"});
  find(".stream-header .chip.branch", "later-work", "has", kWatched);
  find(".stream-row", "checked out", "has");
  // The branch is the stream's now: the new-stream dialog does not offer it as free.
  session_->click(button("New stream…"));
  find(".dialog.new-stream label.choice-label", "On a new branch", "has");
  EXPECT_EQ(count(".dialog.new-stream label.choice-label", "On the checked-out branch"), 0);
  save_screenshot("tracking-bound-later.png");
  session_->click(button("Cancel", ".dialog.new-stream"));
  wait_for_count(".dialog.new-stream", "", 0);

  // A stream started in another checkout that is on main waits there the same way.
  const fs::path second = fs::weakly_canonical(world_.home.path()) / "work-two";
  git(world_.home.path(), {"clone", "-q", origin().string(), second.string()});
  session_->click(button("New stream…"));
  until_fresh([&] { session_->click(find(".dialog.new-stream label.choice-label", "In another folder", "has")); });
  type("Folder", second.string());
  type("Title (optional; the first prompt names it otherwise)", "Elsewhere");
  session_->click(button("Start stream"));
  find(".stream-header", "Elsewhere", "has");
  EXPECT_EQ(count(".stream-header .chip.branch"), 0);
  git(second, {"switch", "-q", "-c", "elsewhere-work"});
  find(".stream-header .chip.branch", "elsewhere-work", "has", kWatched);
  save_screenshot("tracking-bound-elsewhere.png");
  show("Later");
  find(".stream-header .chip.branch", "later-work", "has");
}

TEST_F(BranchFollowing, ABranchRenamedIsFollowedAndOneDeletedAtBothEndsShowsGoneUntilItIsMadeAgain) {
  open_checkout_and_start("Renamer");
  const std::string head = commit(world_.repo, "renamer.txt", "name\n", "Name things well");
  find(".entry", "Name things well", "has", kWatched);

  git(world_.repo, {"branch", "-m", "renamer", "parser-work"});
  find(".stream-header .chip.branch", "parser-work", "has", kWatched);
  find(".stream-item .chip.branch", "parser-work", "has");
  git(world_.repo, {"push", "-q", "-u", "origin", "parser-work"});

  // Deleted here first, while the origin keeps it, then at the origin too.
  git(world_.repo, {"switch", "-q", "main"});
  git(world_.repo, {"branch", "-q", "-D", "parser-work"});
  git(world_.repo, {"push", "-q", "origin", "--delete", "parser-work"});
  find(".stream-item .tag", "branch deleted", "has", kWatched);
  find(".gone-card", "Its branch parser-work was deleted without landing.", "has");
  save_screenshot("tracking-branch-gone.png");

  // Made again where it was: the stream has its branch back.
  git(world_.repo, {"switch", "-q", "-c", "parser-work", head});
  wait_for_count(".stream-item .tag", "branch deleted", 0, kWatched);
  wait_for_count(".gone-card", "", 0);
  find(".stream-header .chip.branch", "parser-work", "has");
  stop_program();

  EXPECT_FALSE(titled(recorded(), "Renamer").branch_gone);
}

// A commit and an amend each rewrite the branch's ref at its 41 bytes, and the
// rename to a name of the same length rewrites HEAD at its size: a watcher
// that told a change by the sizes of those files alone would miss every one.
TEST_F(BranchChanges, ACommitAnAmendAndARenameMadeInATerminalEachShowOnTheStreamsPage) {
  open_checkout_and_start("Waker");
  find(".stream-header .chip.branch", "waker", "has");

  const std::string made = commit(world_.repo, "waker.txt", "one\n", "Wake on a commit");
  find(".entry", made.substr(0, 7) + " Wake on a commit", "has", kWatched);

  write_file(world_.repo / "waker.txt", "one\ntwo\n");
  git(world_.repo, {"commit", "-q", "-a", "--amend", "-m", "Wake on an amend"});
  const std::string amended = git(world_.repo, {"rev-parse", "HEAD"});
  find(".entry", "Amended into " + amended.substr(0, 7) + " Wake on an amend", "has", kWatched);

  git(world_.repo, {"branch", "-m", "waker", "woken"});
  find(".stream-header .chip.branch", "woken", "has", kWatched);
  find(".stream-item .chip.branch", "woken", "has");
  save_screenshot("tracking-terminal-changes.png");
}

TEST_F(BranchRestarts, AMinuteOfPassesAfterARestartRecordsNothingNew) {
  open_checkout_and_start("Steady");
  commit(world_.repo, "steady.txt", "first\n", "Hold steady");
  find(".entry", "Hold steady", "has", kWatched);
  write_file(world_.repo / "steady.txt", "first, amended\n");
  git(world_.repo, {"commit", "-q", "-a", "--amend", "-m", "Hold steady, amended"});
  find(".entry", "Amended into", "has", kWatched);
  git(world_.repo, {"push", "-q", "-u", "origin", "steady"});

  // A second stream whose branch lands at the origin as one squashed commit.
  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  start_on_new_branch("Shipped");
  commit(world_.repo, "shipped.txt", "ship\n", "Ship it");
  git(world_.repo, {"push", "-q", "-u", "origin", "shipped"});
  find(".entry", "Ship it", "has", kWatched);
  squash_at_origin("shipped", "Shipped (#2)");
  wait_for_section("Shipped", "Landed");
  git(world_.repo, {"switch", "-q", "steady"});
  mark_page();
  whole_look_at(world_.repo);
  stop_program();
  const auto before = recorded();
  ASSERT_EQ(titled(before, "Steady").rewrites.size(), 1u);
  ASSERT_EQ(titled(before, "Shipped").rewrites.size(), 1u);

  start_program();
  wait_for_section("Shipped", "Landed");
  wait_for_section("Steady", "Streams");
  whole_look_at(world_.repo);
  // The one wait that is the point: a minute of passes, after which nothing may have changed.
  std::this_thread::sleep_for(60s);
  whole_look_at(world_.repo);
  stop_program();
  const auto after = recorded();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, stream] : before) {
    SCOPED_TRACE(stream.title);
    ASSERT_TRUE(after.contains(id));
    EXPECT_EQ(after.at(id).events, stream.events);
    EXPECT_EQ(after.at(id).branch_gone, stream.branch_gone);
  }
}

}  // namespace
}  // namespace quorvell
