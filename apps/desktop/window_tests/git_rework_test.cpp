// Reworking a branch's history from the Git tab in the real window under Xvfb:
// two streams share one branch, the second its next step, and the author
// rewords, folds, drops and brings back, reverts and copies their commits; then
// takes commits from another branch, and settles a merge's conflicts. The test
// runs git only as a terminal would (the streams' commits, the other branches)
// and reads the store once the program has stopped: every record in it is the
// program's own, made by the commands and the branch watcher.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git_tab_window.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/payload.hpp"
#include "stopped_store.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace git_window;
using nlohmann::json;
using qv_testing::git;
using qv_testing::write_file;

// Calls one command through the page's line to the program, as the page does.
constexpr const char* kCall = R"(
  const [command, args, done] = arguments;
  const handler = window.webkit.messageHandlers.quorvell;
  handler.postMessage(JSON.stringify({command, args})).then((reply) => done(JSON.parse(reply)), (error) => done({error: String(error)}));
)";

// The short id the branch log shows for the commit row with this subject, or null.
constexpr const char* kShortOf = R"(
  const [subject] = arguments;
  const row = [...document.querySelectorAll(".git-tab ol.git-commits .git-commit")].find(
    (r) => r.querySelector(".subject")?.textContent.trim() === subject);
  return row ? row.querySelector(".sha").textContent.trim() : null;
)";

// Picks `value` in the select labelled `label` inside `css`, as a user's pick does.
constexpr const char* kPick = R"(
  const [css, label, value] = arguments;
  const select = document.querySelector(css + " select[aria-label='" + label + "']");
  if (!select || ![...select.options].some((o) => o.value === value)) return false;
  select.value = value;
  select.dispatchEvent(new Event("change", { bubbles: true }));
  return true;
)";

// The button named `label` in the conflicts view's row of `path`.
constexpr const char* kConflictButton = R"(
  const [path, label] = arguments;
  const row = [...document.querySelectorAll(".git-tab section.conflicts-view li.conflict")].find(
    (r) => (r.querySelector(".file, .name")?.textContent ?? "").trim() === path);
  return row ? [...row.querySelectorAll("button")].find((b) => !b.disabled && b.textContent.trim() === label) ?? null : null;
)";

// One stream as the stopped program left it in its store: its commit records
// as "relation sha" and its rewrites as "cause old,old -> new", in log order.
struct StreamTexts {
  std::string title;
  std::vector<std::string> commits;
  std::vector<std::string> rewrites;
};

class GitReworkWindow : public GitTabWindow {
 protected:
  void before_start() override { give_origin(); }

  json call(const std::string& command, const json& args) {
    return session_->command("POST", "/execute/async", json{{"script", kCall}, {"args", json::array({command, args})}});
  }

  std::string stream_id(const std::string& title) {
    const json streams = call("list_streams", json::object());
    if (!streams.contains("ok")) throw std::runtime_error("list_streams: " + streams.dump());
    for (const json& stream : streams["ok"]) {
      if (stream["title"] == title) return stream["id"].get<std::string>();
    }
    throw std::runtime_error("no stream " + title);
  }

  // The agent writes a file in its turn, and the author commits it in a terminal; the new id.
  std::string agent_writes_and_author_commits(const std::string& file, const std::string& subject, int turn) {
    ask("write " + file + " " + subject, turn);
    commit(world_.repo, file, subject);
    return git(world_.repo, {"rev-parse", "HEAD"});
  }

  // Until `check` holds, asking the page again and again.
  template <class Check>
  void wait_until(const std::string& what, Check&& check, std::chrono::milliseconds limit = kSeen) {
    for (auto until = std::chrono::steady_clock::now() + limit; !check();) {
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("never came: " + what);
      std::this_thread::sleep_for(200ms);
    }
  }

  // Until the branch log lists these subjects, newest first.
  void wait_for_subjects(const std::vector<std::string>& subjects) {
    json shown;
    try {
      wait_until("the subjects " + json(subjects).dump(), [&] { return (shown = session_->script(kSubjects)) == json(subjects); });
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string(error.what()) + ", shown " + shown.dump());
    }
  }

  std::string short_of(const std::string& subject) {
    std::string found;
    wait_until("a row for " + subject, [&] {
      const json shown = session_->script(kShortOf, json::array({subject}));
      if (shown.is_string()) found = shown.get<std::string>();
      return !found.empty();
    });
    return found;
  }

  // Picks `item` in the "⋯" menu of the commit row with this subject; the row's short id.
  std::string act_on(const std::string& subject, const std::string& item) {
    const std::string id = short_of(subject);
    click_on(".git-tab .git-commit button.menu-button[aria-label='Actions for " + id + "']");
    click_on(".git-tab .menu-list [role=menuitem]", item, "name");
    return id;
  }

  void pick(const std::string& css, const std::string& label, const std::string& value) {
    wait_until(label + " " + value, [&] { return session_->script(kPick, json::array({css, label, value})) == json(true); });
  }

  void notice_says(const std::string& text) { find(".git-tab .undo-notice", text, "has", kSeen); }
  bool notice_has_undo() { return count(".git-tab .undo-notice button", "Undo") > 0; }

  // Shows the stream's transcript until it holds `n` entries with `text`.
  void wait_for_entries(const std::string& title, const std::string& text, int n) {
    open_stream(title);
    wait_for_count(".entry", text, n, kSeen);
  }
  // Another step of the shown stream is one press on its trail; any other stream is found in the sidebar.
  void open_stream(const std::string& title) {
    click_on(".tabs [role=tab]", "Stream", "has");
    find(".stream-header .stream-title", "", "any");
    if (count(".stream-header .stream-title", title) > 0) return;
    if (count(".stream-header .step-trail button", title) > 0) {
      click_on(".stream-header .step-trail button", title, "has");
    } else {
      show(title);
    }
    find(".stream-header .stream-title", title, "has");
  }

  // Until the shown transcript holds the watcher's record of the commit.
  void wait_for_commit_entry(const std::string& sha, const std::string& subject) {
    find(".entry", sha.substr(0, 7) + " " + subject, "has", kSeen);
  }

  // Every stream in the store of the stopped program, by title, read without writing anything.
  std::map<std::string, StreamTexts> recorded() {
    auto loaded = testing::stopped_store(data_).load_streams();
    if (!loaded) throw std::runtime_error(loaded.error().text());
    std::map<std::string, StreamTexts> streams;
    for (const qv_log::stream_log::StreamLog& log : loaded->logs) {
      StreamTexts stream;
      for (const qv_model::Event* event : log.ordered()) {
        const qv_model::Kind& kind = event->header().kind;
        if (kind == qv_model::KnownKind::stream_meta) {
          if (auto meta = qv_log::decoded<qv_model::StreamMeta>(log, *event)) stream.title = meta->title;
        } else if (kind == qv_model::KnownKind::commit_observed) {
          if (auto seen = qv_log::decoded<qv_model::CommitObserved>(log, *event)) stream.commits.push_back(seen->relation + " " + seen->sha);
        } else if (kind == qv_model::KnownKind::rewrite) {
          if (auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event)) {
            std::string old;
            for (const std::string& id : rewrite->old) old += (old.empty() ? "" : ",") + id;
            stream.rewrites.push_back(rewrite->cause + " " + old + " -> " + rewrite->new_);
          }
        }
      }
      streams[stream.title] = stream;
    }
    return streams;
  }

  std::string rev(const std::string& revision) { return git(world_.repo, {"rev-parse", revision}); }

  // Opens "Take from another branch…" from the branch bar and reads `branch` in it.
  void take_from(const std::string& branch) {
    click_on(".git-tab .branch-bar button.menu-button[aria-label='More git actions']");
    click_on(".git-tab .branch-bar .menu-list [role=menuitem]", "Take from another branch…", "name");
    find(".take-dialog", "", "any");
    pick(".take-dialog", "From", branch);
  }

  // The other branch, as a teammate's or a terminal's work leaves it: its commits on top of main.
  void other_branch(const std::string& branch, const std::vector<std::pair<std::string, std::string>>& commits) {
    git(world_.repo, {"switch", "-q", "-c", branch, "main"});
    for (const auto& [file, subject] : commits) {
      write_file(world_.repo / file, subject + " from " + branch + "\n");
      commit(world_.repo, file, subject);
    }
    git(world_.repo, {"switch", "-q", "main"});
  }
};

// Each a suite of its own, so that each has the time limit of one.
class GitRework : public GitReworkWindow {};
class GitTake : public GitReworkWindow {
 protected:
  void before_start() override {
    give_origin();
    other_branch("feature", {{"f1.txt", "F 1"}, {"f2.txt", "F 2"}, {"f3.txt", "F 3"}});
  }
};
class GitMergeConflicts : public GitReworkWindow {
 protected:
  void before_start() override {
    give_origin();
    other_branch("feature", {{"a.txt", "Their a"}, {"b.txt", "Their b"}});
  }
};

TEST_F(GitRework, RewordFoldDropRevertAndCopyAreRecordedOnTheStreamsThatMadeTheCommits) {
  // Stream A's three commits, then its next step B on the same branch makes two.
  open_checkout_and_start("Stream A");
  std::vector<std::string> made;
  for (int i = 1; i <= 3; ++i) made.push_back(agent_writes_and_author_commits("a" + std::to_string(i) + ".txt", "A " + std::to_string(i), i));
  wait_for_commit_entry(made[2], "A 3");
  const json next = call("next_step", {{"stream", stream_id("Stream A")}, {"title", "Stream B"}, {"summary", false}, {"agent", nullptr}});
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  find(".stream-header .stream-title", "Stream B", "has");
  for (int i = 1; i <= 2; ++i) made.push_back(agent_writes_and_author_commits("b" + std::to_string(i) + ".txt", "B " + std::to_string(i), i));
  wait_for_commit_entry(made[4], "B 2");

  open_git_tab();
  wait_for_subjects({"B 2", "B 1", "A 3", "A 2", "A 1"});
  find(".git-tab ol.git-commits .git-commit .badge.stream", "◆ Stream A", "has", kSeen);

  // The second reworded: the dialog starts from its message.
  const std::string second = act_on("A 2", "Reword…");
  const std::string box = find(".git-dialog textarea:enabled", "", "any", kSeen);
  EXPECT_EQ(session_->script("return document.querySelector('.git-dialog textarea').value;"), "A 2");
  empty(box);
  session_->type(box, "A 2, reworded");
  click_on(".git-dialog button", "Save the message", "name");
  notice_says("Reworded " + second + ".");
  EXPECT_TRUE(notice_has_undo());
  wait_for_subjects({"B 2", "B 1", "A 3", "A 2, reworded", "A 1"});
  const std::vector<std::string> reworded = {rev("HEAD~3"), rev("HEAD~2"), rev("HEAD~1"), rev("HEAD")};
  // The command recorded the reword on A, which made the commit.
  wait_for_entries("Stream A", "Amended into " + reworded[0].substr(0, 7), 1);
  // The watcher records the replayed ones on the branch's stream before the next change.
  wait_for_entries("Stream B", "Rebased into " + reworded[3].substr(0, 7), 1);
  open_git_tab();

  // The fourth folded into the third, which keeps its message.
  const std::string fourth = act_on("B 1", "Squash into the one before");
  notice_says("Squashed " + fourth + " into the one before.");
  EXPECT_TRUE(notice_has_undo());
  wait_for_subjects({"B 2", "A 3", "A 2, reworded", "A 1"});
  const std::string folded = rev("HEAD~1");
  const std::string fifth = rev("HEAD");
  shoot_part("git-fold-undo.png", {".git-tab .undo-notice", ".git-tab ol.git-commits"});
  wait_for_entries("Stream B", "Rebased into " + fifth.substr(0, 7), 1);
  open_git_tab();

  // The fifth dropped, seen dropped, and brought back with Undo.
  const std::string dropped = act_on("B 2", "Drop");
  notice_says("Dropped " + dropped + ".");
  wait_for_subjects({"A 3", "A 2, reworded", "A 1"});
  wait_for_entries("Stream B", "left the branch", 1);
  open_git_tab();
  click_on(".git-tab .undo-notice button", "Undo", "name");
  wait_for_subjects({"B 2", "A 3", "A 2, reworded", "A 1"});
  EXPECT_EQ(rev("HEAD"), fifth) << "the very commit is back";
  // Seen back on the branch: a commit entry beside the rebase's that first named it.
  wait_for_entries("Stream B", fifth.substr(0, 7) + " B 2", 2);
  open_git_tab();

  // The first reverted by a new commit.
  const std::string first = act_on("A 1", "Revert");
  notice_says("Reverted " + first + ".");
  wait_for_subjects({"Revert \"A 1\"", "B 2", "A 3", "A 2, reworded", "A 1"});
  const std::string revert = rev("HEAD");
  EXPECT_FALSE(fs::exists(world_.repo / "a1.txt"));

  // One copied to a new branch from the target; the checkout stays, and there is nothing to undo.
  const std::string third = act_on("A 3", "Copy to another branch…");
  find(".git-dialog", "This checkout stays on its branch.", "has");
  pick(".git-dialog", "To", std::string("\0new", 4));
  type("Branch name", "copied");
  click_on(".git-dialog button", "Copy", "name");
  // A notice without an Undo goes by itself after a while, so it is read as soon as it shows.
  notice_says("Copied " + third + " to copied as ");
  const json copied = session_->script(R"(
    const notice = document.querySelector(".git-tab .undo-notice");
    return [notice.querySelector("span").textContent, [...notice.querySelectorAll("button")].map((b) => b.textContent)];
  )");
  const std::string copy = rev("copied");
  EXPECT_EQ(copied, json::array({"Copied " + third + " to copied as " + copy.substr(0, 7) + ".", json::array({"Dismiss"})}));
  EXPECT_EQ(rev("copied~1"), rev("origin/main"));
  EXPECT_EQ(git(world_.repo, {"log", "-1", "--format=%s", "copied"}), "A 3");
  EXPECT_EQ(rev("HEAD"), revert);
  open_stream("Stream B");
  wait_for_commit_entry(revert, "Revert \"A 1\"");
  stop_program();

  const auto streams = recorded();
  const StreamTexts& a = streams.at("Stream A");
  const StreamTexts& b = streams.at("Stream B");
  EXPECT_EQ(a.commits, (std::vector<std::string>{"created " + made[0], "created " + made[1], "created " + made[2]}));
  const std::string fold = "squash " + reworded[1] + "," + reworded[2] + " -> " + folded;
  EXPECT_EQ(a.rewrites, (std::vector<std::string>{"amend " + made[1] + " -> " + reworded[0], fold}));
  EXPECT_EQ(b.rewrites, (std::vector<std::string>{"rebase " + made[1] + " -> " + reworded[0],
                                                  "rebase " + made[2] + " -> " + reworded[1],
                                                  "rebase " + made[3] + " -> " + reworded[2],
                                                  "rebase " + made[4] + " -> " + reworded[3], fold,
                                                  "rebase " + reworded[3] + " -> " + fifth}));
  EXPECT_EQ(b.commits, (std::vector<std::string>{"inherited " + made[0], "inherited " + made[1], "inherited " + made[2],
                                                 "created " + made[3], "created " + made[4], "dropped " + fifth,
                                                 "created " + fifth, "created " + revert}));
}

TEST_F(GitTake, TwoCommitsCheckedInAnyOrderAreCherryPickedOldestFirst) {
  open_checkout_and_start("Taker");
  const std::string own = agent_writes_and_author_commits("own.txt", "Own work", 1);
  wait_for_commit_entry(own, "Own work");
  open_git_tab();
  wait_for_subjects({"Own work"});

  take_from("feature");
  // The newest is checked first; the oldest of the branch after it.
  find(".take-dialog ul.picks", "F 2", "has", kSeen);
  const std::vector<std::string> listed =
      session_->script("return [...document.querySelectorAll('.take-dialog ul.picks .subject')].map((s) => s.textContent);");
  EXPECT_EQ(listed, (std::vector<std::string>{"F 3", "F 2", "F 1"}));
  const std::string short3 = session_->script("return document.querySelector('.take-dialog ul.picks .sha').textContent;");
  const std::string short1 =
      session_->script("return [...document.querySelectorAll('.take-dialog ul.picks .sha')].at(-1).textContent;");
  click_on(".take-dialog input[aria-label='Take " + short3 + "']");
  click_on(".take-dialog input[aria-label='Take " + short1 + "']");
  click_on(".take-dialog button", "Cherry-pick 2 commits", "name");
  notice_says("Cherry-picked 2 commits.");
  EXPECT_TRUE(notice_has_undo());
  wait_for_count(".take-dialog", "", 0);
  wait_for_subjects({"F 3", "F 1", "Own work"});
  EXPECT_EQ(git(world_.repo, {"diff", "--name-only", "HEAD~2", "HEAD~1"}), "f1.txt") << "the oldest is applied first";
  EXPECT_EQ(git(world_.repo, {"diff", "--name-only", "HEAD~1", "HEAD"}), "f3.txt");
  EXPECT_FALSE(fs::exists(world_.repo / "f2.txt"));
  EXPECT_EQ(git(world_.repo, {"rev-parse", "HEAD~3"}), git(world_.repo, {"rev-parse", "main"}));
  // The watcher records them on the stream.
  open_stream("Taker");
  wait_for_commit_entry(git(world_.repo, {"rev-parse", "HEAD"}), "F 3");
  wait_for_commit_entry(git(world_.repo, {"rev-parse", "HEAD~1"}), "F 1");
}

TEST_F(GitMergeConflicts, AMergeThatConflictsIsSettledSideBySideAfterTheAgentWasAsked) {
  open_checkout_and_start("Merger");
  ask("write a.txt my a", 1);
  ask("write b.txt my b", 2);
  git(world_.repo, {"add", "--", "a.txt", "b.txt"});
  git(world_.repo, {"commit", "-q", "-m", "My a and b"});
  wait_for_commit_entry(rev("HEAD"), "My a and b");
  const std::string mine = rev("HEAD");
  open_git_tab();
  wait_for_subjects({"My a and b"});

  take_from("feature");
  find(".take-dialog ul.picks", "Their b", "has", kSeen);
  click_on(".take-dialog button", "Merge the whole branch", "name");
  wait_for_card("Resolve 2 conflicts");
  find(".git-tab .git-output pre", "Stopped on conflicts: a.txt, b.txt", "has");
  find(".git-tab section.conflicts-view .git-row.conflict", "a.txt", "has");
  find(".git-tab section.conflicts-view .git-row.conflict", "b.txt", "has");
  EXPECT_EQ(card_buttons(), (std::vector<std::string>{"Continue", "Ask the agent", "Abort"}));

  // The agent is asked on its own stream, which the window shows, with the operation and the paths.
  click_on(".git-tab section.next-step button", "Ask the agent", "name");
  find(".stream-header .stream-title", "Merger", "has");
  const std::string prompt =
      "A git merge stopped on conflicts in a.txt, b.txt. Resolve them keeping what both sides meant, run the tests that "
      "cover those files, then continue the merge (GIT_EDITOR=true so git keeps its message).";
  wait_for_count(".entry.prompt", prompt, 1, kSeen);
  wait_for_count(".entry.turn-end", "", 3, kSeen);
  // The scripted agent answers a prompt it has no script for so: it got this one.
  find(".entry", "unknown command", "has");
  EXPECT_EQ(git(world_.repo, {"diff", "--name-only", "--diff-filter=U"}), "a.txt\nb.txt") << "the agent changed nothing";

  // Mine for a.txt, the other side for b.txt, then the merge goes on.
  open_git_tab();
  wait_for_card("Resolve 2 conflicts");
  until_fresh([&] { session_->click(session_->wait_for_element("Take mine for a.txt", kConflictButton, json::array({"a.txt", "Take mine"}), kSeen)); });
  // A path settled leaves the list of conflicts.
  wait_for_card("Resolve 1 conflict");
  wait_for_count(".git-tab section.conflicts-view .git-row.conflict", "a.txt", 0, kSeen);
  until_fresh([&] {
    session_->click(session_->wait_for_element("Take feature's for b.txt", kConflictButton, json::array({"b.txt", "Take feature’s"}), kSeen));
  });
  wait_for_card("Go on with the merge");
  find(".git-tab section.conflicts-view", "No conflict is left.", "has", kSeen);
  shoot_part("git-conflicts-resolved.png", {".git-tab section.next-step", ".git-tab section.conflicts-view"});
  click_on(".git-tab section.next-step button", "Continue", "name");
  notice_says("The merge is done.");
  EXPECT_EQ(qv_testing::read_file(world_.repo / "a.txt"), "my a");
  EXPECT_EQ(qv_testing::read_file(world_.repo / "b.txt"), "Their b from feature\n");
  EXPECT_EQ(rev("HEAD^1"), mine);
  EXPECT_EQ(rev("HEAD^2"), rev("feature"));
  EXPECT_EQ(git(world_.repo, {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace quorvell
