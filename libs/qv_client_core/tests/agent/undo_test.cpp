// Undoing a stream's turns: each file comes back as the turn found it unless
// something changed it since, and the undo is recorded and reported.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/history/steps.hpp"
#include "qv_client_core/review/undo_target.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_client_core/agent/slots.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core {
namespace {

namespace fs = std::filesystem;
using testing::git;
using testing::HubFixture;
using testing::read_file;
using testing::write_file;
using Edit = std::function<void(const fs::path& dir)>;

// The edit for a step in which no file changes. Calling an empty std::function throws
// std::bad_function_call, so the case tables name this function instead of leaving an Edit empty.
void nothing(const fs::path&) {}

// Writes finished turns straight into the history without running an agent, so a test decides
// exactly what a turn changed and what changed after it. The order is new_stream, then record_turn
// once per turn, then the undo through a hub; undoable tells which turn the next undo would take.
class HubUndo : public HubFixture {
 protected:
  std::string new_stream() {
    auto made = engine_->lock()->create_stream("", repo_.string(), 1000);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }

  // A finished turn of `stream` whose work is `edit`, between two snapshots
  // taken as a turn takes them; its id.
  std::string record_turn(const std::string& stream, const Edit& edit, const fs::path& dir) {
    // The whole repository is opened and snapshotted, whatever `dir` is; `dir` only tells the edit
    // where to write. That is why the recorded paths start at the repository's root.
    auto repo = qv_git::Repo::open(repo_);
    if (!repo) throw std::runtime_error(repo.error().text());
    const std::string ref = qv_git::snapshot::stream_ref(stream);
    // Where the stream's ref stood before the turn is used twice: as the parent of the start
    // snapshot, and as the old value handed to update_ref once the end snapshot is made.
    auto parent = repo->resolve(ref);
    // One transaction id covers the start, the file changes and the end, and its text is also the
    // turn's id, so the tests can compare it with what the undo reports.
    TxnId txn = TxnId::new_();
    const std::string turn = txn.to_string();
    // Whatever was on disk before this line belongs to the start snapshot and not to the turn. The
    // edit has to run between the two snapshots, and the end takes the start as its parent, so the
    // stream's ref later leads from the end back through the start.
    auto before = repo->snapshot({}, *parent, "turn " + turn + " start");
    edit(dir);
    auto after = repo->snapshot({}, before->commit, "turn " + turn + " end");
    // A failure throws because gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns a string.
    if (!after || !repo->update_ref(ref, after->commit, *parent)) throw std::runtime_error("no snapshot");
    // The file changes come from comparing the two trees, so a file that the edit touched but left
    // with the same content is not recorded.
    auto changes = repo->snapshot_changes(before->tree, after->tree);
    auto engine = engine_->lock();
    auto record = [&](const auto& body) {
      if (!engine->record(stream, body, txn, 2000)) throw std::runtime_error("not recorded");
    };
    record(qv_model::TurnStart{.turn_id = turn, .agent = "fake", .snapshot_before = before->commit.text()});
    for (const auto& change : *changes) record(agent::file_change(change, turn, "agent"));
    record(qv_model::TurnEnd{.turn_id = turn, .snapshot_after = after->commit.text(), .stop_reason = "end_turn"});
    return turn;
  }

  // The outer * unwraps the result of the lookup; what remains is the id of the turn an undo would
  // take, or none when no turn is left.
  std::optional<std::string> undoable(const std::string& stream) { return *review::undoable_turn(*engine_->lock(), stream); }
};

// A missing file gives none and an empty file gives "", so an expectation can tell a deleted file
// from an emptied one.
std::optional<std::string> content(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return testing::read_file(path);
}

// A file goes back only if it still is what the turn left. In "changed since" it reads "one"
// before, "two" at the turn's end and "mine" at the undo; "mine" is not "two", so it stays and is
// listed as kept.
TEST_F(HubUndo, EachFileComesBackUnlessItChangedSinceTheTurn) {
  struct Case {
    std::string name;
    // `before` ends up in the start snapshot and `turn` in the difference between the two. `since`
    // runs after the end snapshot, so nothing records it and only the files on disk can show it.
    Edit before, turn, since;
    std::vector<std::string> restored, kept;
    std::map<std::string, std::optional<std::string>> files;  // after the undo; none: no file
  };
  // The strings are captured by value because the parameters are gone when the returned edit runs.
  auto put = [](std::string file, std::string text) {
    return [=](const fs::path& dir) { testing::write_file(dir / file, text); };
  };
  auto drop = [](std::string file) { return [=](const fs::path& dir) { fs::remove(dir / file); }; };
  // Order matters for "a folder now": the file d.txt must be gone before a folder of the same name
  // can take its place.
  auto then = [](Edit first, Edit second) {
    return [=](const fs::path& dir) {
      first(dir);
      second(dir);
    };
  };
  auto move = [](std::string from, std::string to) {
    return [=](const fs::path& dir) { fs::rename(dir / from, dir / to); };
  };
  // Git pairs a deleted and an added file by their content. Once paired, the rename is a single
  // change listed under its new name, so the case expects only f.txt in `restored` although e.txt
  // returns as well.
  const std::string lines = "a line long enough\nfor git to see\nthe file moved\n";
  // A rename is undone as a whole or not at all. When e.txt has been taken by "mine", moving back
  // would overwrite it, so f.txt stays too and is the one path listed as kept.
  const std::vector<Case> cases = {
      {"modified", put("a.txt", "one"), put("a.txt", "two"), nothing, {"a.txt"}, {}, {{"a.txt", "one"}}},
      {"added", nothing, put("b.txt", "new"), nothing, {"b.txt"}, {}, {{"b.txt", std::nullopt}}},
      {"deleted", put("c.txt", "old"), drop("c.txt"), nothing, {"c.txt"}, {}, {{"c.txt", "old"}}},
      {"changed since", put("a.txt", "one"), put("a.txt", "two"), put("a.txt", "mine"), {}, {"a.txt"},
       {{"a.txt", "mine"}}},
      {"removed since", nothing, put("b.txt", "new"), drop("b.txt"), {}, {"b.txt"}, {{"b.txt", std::nullopt}}},
      {"re-created since", put("c.txt", "old"), drop("c.txt"), put("c.txt", "mine"), {}, {"c.txt"},
       {{"c.txt", "mine"}}},
      {"a folder now", nothing, put("d.txt", "new"), then(drop("d.txt"), put("d.txt/inside", "kept")), {}, {"d.txt"},
       {{"d.txt/inside", "kept"}}},
      {"renamed", put("e.txt", lines), move("e.txt", "f.txt"), nothing, {"f.txt"}, {},
       {{"e.txt", lines}, {"f.txt", std::nullopt}}},
      {"renamed, old name taken since", put("e.txt", lines), move("e.txt", "f.txt"), put("e.txt", "mine"), {},
       {"f.txt"}, {{"e.txt", "mine"}, {"f.txt", lines}}},
      // Recorded as UTF-8 with U+FFFD for the odd byte; undone on the file's own name.
      {"not UTF-8, added", nothing, put("caf\xE9.txt", "new"), nothing, {"caf\uFFFD.txt"}, {},
       {{"caf\xE9.txt", std::nullopt}}},
      {"not UTF-8, modified", put("caf\xE9.txt", "one"), put("caf\xE9.txt", "two"), nothing, {"caf\uFFFD.txt"}, {},
       {{"caf\xE9.txt", "one"}}},
  };
  auto hub = make_hub();
  for (const Case& c : cases) {
    const fs::path dir = repo_ / c.name;
    fs::create_directories(dir);
    c.before(dir);
    // With a stream of its own, each case has exactly one turn to undo, whatever the cases before
    // it recorded.
    std::string stream = new_stream();
    std::string turn = record_turn(stream, c.turn, dir);
    c.since(dir);

    auto undone = hub->undo_last_turn(stream);
    ASSERT_TRUE(undone) << c.name << ": " << undone.error().text();
    // The undo reports paths from the repository's root with forward slashes: b.txt of the case
    // "added" is expected as "added/b.txt".
    auto in_dir = [&](const std::vector<std::string>& names) {
      std::vector<std::string> paths;
      for (const auto& name : names) paths.push_back(c.name + "/" + name);
      return paths;
    };
    EXPECT_EQ(undone->turn, turn) << c.name;
    EXPECT_EQ(undone->restored, in_dir(c.restored)) << c.name;
    EXPECT_EQ(undone->kept, in_dir(c.kept)) << c.name;
    for (const auto& [file, expected] : c.files) EXPECT_EQ(content(dir / file), expected) << c.name << " " << file;
    // The turn counts as undone even when all its files were kept, so it is not offered a second
    // time.
    EXPECT_EQ(undoable(stream), std::nullopt) << c.name;
  }
}

// The start snapshot leaves a large untracked file out; the agent's shell makes
// it small, so the end holds it. Nothing holds what it was: the undo keeps it
// and says why, and the turn's end names it.
TEST_F(HubUndo, AFileWhoseEarlierContentNoSnapshotHoldsIsKept) {
  // The size goes from 11,534,336 bytes to the 8 of "replaced". The start tree lacks the file and
  // the end tree has it, which by the trees alone looks like a file the turn added, and undoing an
  // added file deletes it.
  const std::string big(11 * 1024 * 1024, 'x');
  write_file(repo_ / "big.csv", big);
  auto hub = make_hub();
  // This turn goes through the hub's own runner because record_turn writes no `skipped` list, and
  // that list is what is checked here.
  auto ran = hub->turns().run_turn_as(stream_, "shell big.csv replaced", {});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->skipped, std::vector<std::string>{"big.csv"});
  ASSERT_EQ(read_file(repo_ / "big.csv"), "replaced");
  EXPECT_EQ(records<qv_model::TurnEnd>().back().skipped, std::vector<std::string>{"big.csv"});

  auto undone = hub->undo_last_turn(stream_);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(undone->restored, std::vector<std::string>{});
  EXPECT_EQ(undone->kept, std::vector<std::string>{
                              "big.csv (the snapshot before the turn left it out, so what it held then is not kept)"});
  EXPECT_EQ(read_file(repo_ / "big.csv"), "replaced");
  // The recorded event holds the bare path; the reason in brackets is only in the reply to the
  // caller.
  EXPECT_EQ(records<qv_model::TurnReverted>().back().kept, std::vector<std::string>{"big.csv"});
}

TEST_F(HubUndo, FilesInsideADirtySubmoduleComeBackThereAndItsGitStateStays) {
  const fs::path origin = home_.path() / "origin";
  fs::create_directories(origin);
  git(origin, {"init", "-q", "-b", "main"});
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(origin / name, "committed\n");
  git(origin, {"add", "-A"});
  git(origin, {"commit", "-q", "-m", "sub"});
  // Git refuses by default to clone a submodule over the file protocol, so adding one from a local
  // folder needs this setting.
  git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", origin.string(), "sub"});
  git(repo_, {"commit", "-q", "-m", "with sub"});
  const fs::path sub = repo_ / "sub";
  // Work of the author's in the submodule, which the turn found there.
  write_file(sub / "a.txt", "the author's\n");
  // b.txt is staged while a.txt is changed on disk only. The submodule's index thus differs from
  // both its commit and its files, and an undo that went through that index would show up in
  // git_state.
  write_file(sub / "b.txt", "the author's\n");
  git(sub, {"add", "b.txt"});
  // What the submodule's index stages and where its refs point; the superproject's index too.
  auto git_state = [&] {
    // symbolic-ref is asked besides rev-parse because a HEAD detached at the same commit would
    // give the same hash. The superproject's ls-files shows the commit it has staged for `sub`.
    return std::vector<std::string>{git(sub, {"ls-files", "-s"}), git(sub, {"diff", "--cached"}),
                                    git(sub, {"for-each-ref"}), git(sub, {"symbolic-ref", "HEAD"}),
                                    git(sub, {"rev-parse", "HEAD"}), git(repo_, {"ls-files", "-s"})};
  };
  const auto before = git_state();

  auto hub = make_hub();
  std::string stream = new_stream();
  std::string turn = record_turn(
      stream,
      [](const fs::path& dir) {
        write_file(dir / "a.txt", "the agent's\n");
        write_file(dir / "b.txt", "the agent's\n");
        fs::remove(dir / "c.txt");
        write_file(dir / "new/d.txt", "the agent's\n");
      },
      sub);
  write_file(sub / "b.txt", "changed since\n");

  auto undone = hub->undo_last_turn(stream);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(undone->turn, turn);
  EXPECT_EQ(undone->restored, (std::vector<std::string>{"sub/a.txt", "sub/c.txt", "sub/new/d.txt"}));
  EXPECT_EQ(undone->kept, (std::vector<std::string>{"sub/b.txt"}));
  // a.txt returns to the author's uncommitted text and not to the submodule's commit, because the
  // start snapshot is what counts. c.txt gets the committed text only because the author had not
  // touched it.
  EXPECT_EQ(content(sub / "a.txt"), "the author's\n");
  EXPECT_EQ(content(sub / "b.txt"), "changed since\n");
  EXPECT_EQ(content(sub / "c.txt"), "committed\n");
  EXPECT_EQ(content(sub / "new/d.txt"), std::nullopt);
  EXPECT_EQ(git_state(), before);
}

// Both turns write notes.md, so the undos must run in reverse: the file goes from "two" to "one"
// and then disappears, since the first turn had added it.
TEST_F(HubUndo, UndoTakesTheTurnsBackNewestFirstAndThenHasNoneLeft) {
  auto hub = make_hub();
  const std::string& stream = stream_;
  std::string first = record_turn(stream, [](const fs::path& dir) { testing::write_file(dir / "notes.md", "one"); }, repo_);
  std::string second = record_turn(stream, [](const fs::path& dir) { testing::write_file(dir / "notes.md", "two"); }, repo_);
  ASSERT_TRUE(hub->slots().slot(stream, repo_));
  EXPECT_EQ(undoable(stream), second);

  auto undone = hub->undo_last_turn(stream);
  ASSERT_TRUE(undone) << undone.error().text();
  // The dumped texts are compared, so the order of the keys counts too. `kept` is spelled as an
  // explicit array because an empty {} would become null.
  EXPECT_EQ(undone->to_json().dump(),
            nlohmann::ordered_json({{"turn", second}, {"restored", {"notes.md"}}, {"kept", nlohmann::json::array()}}).dump());
  EXPECT_EQ(testing::read_file(repo_ / "notes.md"), "one");
  const std::vector<qv_model::TurnReverted> reverted = {{.turn_id = second, .restored = {"notes.md"}, .kept = {}}};
  EXPECT_EQ(records<qv_model::TurnReverted>(), reverted);
  EXPECT_TRUE(sink_->has_line("stream-changed " + stream));
  // The stream's ref holds the restored tree, so the next turn sees no edit of the author's.
  const std::string ref = qv_git::snapshot::stream_ref(stream);
  EXPECT_EQ(testing::git(repo_, {"log", "-1", "--format=%s", ref}), "undo " + second);
  EXPECT_EQ(testing::git(repo_, {"show", ref + ":notes.md"}), "one");
  EXPECT_FALSE(hub->slots().session(stream)) << "the session that saw the undone turn is let go";

  EXPECT_EQ(undoable(stream), first);
  ASSERT_TRUE(hub->undo_last_turn(stream));
  EXPECT_FALSE(fs::exists(repo_ / "notes.md"));
  EXPECT_EQ(undoable(stream), std::nullopt);
  auto none = hub->undo_last_turn(stream);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "there is no finished turn to undo");
}

// The undone turn ends with a.txt and b.txt, and the next one starts without them. That difference
// comes from the undo and must not appear as an edit step; only what the author changed in between
// may.
TEST_F(HubUndo, TheStepsAfterAnUndoShowItAsTheUndoneTurnAndNotAsWorkByHand) {
  struct Case {
    std::string name;
    Edit since;                       // after the turn, before its undo
    std::vector<std::string> by_hand;  // the paths of the step between the undone turn and the next one
  };
  const std::vector<Case> cases = {
      {"everything put back", nothing, {}},
      {"a file changed since is kept and is the author's", [](const fs::path& dir) { write_file(dir / "b.txt", "mine"); },
       {"b.txt"}},
  };
  auto hub = make_hub();
  for (const Case& c : cases) {
    const fs::path dir = repo_ / c.name;
    fs::create_directories(dir);
    std::string stream = new_stream();
    std::string undone = record_turn(
        stream,
        [](const fs::path& at) {
          write_file(at / "a.txt", "the agent's");
          write_file(at / "b.txt", "the agent's");
        },
        dir);
    c.since(dir);
    ASSERT_TRUE(hub->undo_last_turn(stream)) << c.name;
    std::string next = record_turn(stream, [](const fs::path& at) { write_file(at / "c.txt", "next"); }, dir);

    auto ranges = history::steps::step_ranges(*engine_->lock(), stream);
    ASSERT_TRUE(ranges) << c.name << ": " << ranges.error().text();
    auto views = history::steps::compute_steps(ranges->steps, ranges->landed_tree);
    ASSERT_TRUE(views) << c.name << ": " << views.error().text();
    std::vector<std::string> keys, by_hand;
    for (const history::steps::StepView& view : *views) {
      // A turn's step is known by the turn's id. The test has no id to expect for an edit step, so
      // its kind takes the place of the key.
      keys.push_back(view.range.kind == "edit" ? "edit" : view.range.key);
      if (view.range.kind != "edit") continue;
      // The case's folder and the slash after it are cut off, so the paths compare with the bare
      // names in the table.
      for (const auto& file : view.diff.files) by_hand.push_back(file.path.substr(c.name.size() + 1));
    }
    std::vector<std::string> expected = {undone, next};
    // Work by hand lies between the two turns, so "edit" becomes the second of three steps.
    if (!c.by_hand.empty()) expected.insert(expected.begin() + 1, "edit");
    EXPECT_EQ(keys, expected) << c.name;
    EXPECT_EQ(by_hand, c.by_hand) << c.name;
    ASSERT_FALSE(views->empty());
    EXPECT_TRUE(views->front().range.undone) << c.name;
  }
}

TEST_F(HubUndo, RefusalsChangeNothing) {
  auto hub = make_hub();
  auto unknown = hub->undo_last_turn("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream nope");

  // A turn under way is passed over: the finished one behind it would be the target, but not while the agent works.
  std::string turn = record_turn(stream_, [](const fs::path& dir) { testing::write_file(dir / "notes.md", "one"); }, repo_);
  start_and_hear(hub, "wait", "waiting");
  EXPECT_EQ(undoable(stream_), turn);
  // Counted only once the waiting turn is under way, so that its own start event does not look
  // like something the refused undo wrote.
  std::size_t before = event_count();
  auto busy = hub->undo_last_turn(stream_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), "the agent is already working on this stream");
  EXPECT_EQ(event_count(), before);
  EXPECT_EQ(testing::read_file(repo_ / "notes.md"), "one");
  ASSERT_TRUE(hub->cancel(stream_));
  // The cancelled turn must have ended before the hub and the fixture go away.
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
}

TEST_F(HubUndo, AStreamWithoutARepositoryRecordsTheUndoAlone) {
  auto hub = make_hub();
  std::string stream;
  {
    // The inner block gives the engine back before the hub is asked, because the undo works on the
    // same engine.
    auto engine = engine_->lock();
    stream = engine->create_stream("loose", std::nullopt, 1000)->id;
    TxnId txn = TxnId::new_();
    ASSERT_TRUE(engine->record(stream, qv_model::TurnStart{.turn_id = "t1", .agent = "fake"}, txn, 2000));
    // Neither record names a snapshot and the stream has no repository, so there are no files to
    // compare: the turn is marked as undone and both lists stay empty.
    ASSERT_TRUE(engine->record(stream, qv_model::TurnEnd{.turn_id = "t1"}, txn, 2000));
  }
  auto undone = hub->undo_last_turn(stream);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(undone->turn, "t1");
  EXPECT_TRUE(undone->restored.empty() && undone->kept.empty());
}

}  // namespace
}  // namespace qv_client_core
