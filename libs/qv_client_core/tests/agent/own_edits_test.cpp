// Edits the author saves from the window: written into the stream's checkout
// and recorded as the author's own, never the agent's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_git/repo.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_client_core/agent/slots.hpp"

namespace qv_client_core {
namespace {

namespace fs = std::filesystem;
using context::edit::FileWrite;
using testing::git;
using testing::HubFixture;
using testing::read_file;
using testing::write_file;

// Sets what a save leaves on disk apart from what it leaves on the stream's snapshot ref. The
// helpers read each of the two directly, without going through the hub.
class HubOwnEdits : public HubFixture {
 protected:
  // A finished turn of the scripted agent, which leaves snapshots on the stream's ref.
  void finish_a_turn(const std::shared_ptr<AgentHub>& hub) {
    // Waiting for the outcome matters twice over: the snapshots must be there, and a save is
    // refused while a turn is working.
    ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
    ASSERT_TRUE(sink_->wait_for_outcomes(1));
  }
  // Taken from the file as it is at the moment of the call, so a version kept from earlier turns
  // stale once the file changes.
  std::string version(const std::string& path) { return context::edit::version_of(read_file(repo_ / path)); }
  std::string snapshot_message() {
    return git(repo_, {"log", "-1", "--format=%s", qv_git::snapshot::stream_ref(stream_)});
  }
};

TEST_F(HubOwnEdits, ASaveIsRecordedAsTheAuthorsEditNamingTheFilesInOrder) {
  auto hub = make_hub();
  // Written before the turn, so the snapshot already holds `b.txt` and the save changes a known
  // file, while `a.txt` is new.
  write_file(repo_ / "b.txt", "b\n");
  finish_a_turn(hub);
  const std::string before = git(repo_, {"rev-parse", qv_git::snapshot::stream_ref(stream_)});

  // `b.txt` is given first on purpose, to tell the order of the request from an order by path. The
  // empty version goes with a file that is not on disk yet.
  auto saved = hub->save_edits(stream_, {{.path = "b.txt", .version = version("b.txt"), .text = "b, mine\n"},
                                         {.path = "a.txt", .version = "", .text = "a\n"}});
  ASSERT_TRUE(saved) << saved.error().text();
  // The answer keeps the order of the request and gives each file the version of its new text,
  // which is the version a next save has to name.
  EXPECT_EQ(*saved, (std::vector<context::edit::DiskFile>{{"b.txt", "b, mine\n", context::edit::version_of("b, mine\n")},
                                                 {"a.txt", "a\n", context::edit::version_of("a\n")}}));
  EXPECT_EQ(read_file(repo_ / "b.txt"), "b, mine\n");
  EXPECT_EQ(snapshot_message(), "edited in the diff");

  auto edits = records<qv_model::HumanEdit>();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].written, (std::vector<std::string>{"b.txt", "a.txt"}));
  // The edit spans from the ref as the turn left it to the ref as the save left it.
  EXPECT_EQ(edits[0].snapshot_before, before);
  EXPECT_EQ(edits[0].snapshot_after, git(repo_, {"rev-parse", qv_git::snapshot::stream_ref(stream_)}));
  std::vector<std::pair<std::string, std::string>> changes;
  for (const auto& change : records<qv_model::FileChange>()) {
    // The turn may have recorded changes as the agent's own; only what the save added is of
    // interest here.
    if (change.source == "agent") continue;
    // The author's change belongs to no turn, although one has just ended.
    EXPECT_EQ(change.turn_id, std::nullopt) << change.path;
    changes.emplace_back(change.path, change.source);
  }
  // The changes come ordered by path, `a.txt` before `b.txt`, unlike `written` above.
  EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{{"a.txt", "human"}, {"b.txt", "human"}}));
  // One edit covers the whole save and stands before the changes of its two files.
  EXPECT_EQ(kinds_since("human_edit"), (std::vector<std::string>{"human_edit", "file_change", "file_change"}));
  EXPECT_TRUE(sink_->has_line("stream-changed " + stream_));
}

TEST_F(HubOwnEdits, WithoutASnapshotYetTheFilesAreWrittenAndNothingIsRecorded) {
  auto hub = make_hub();
  // No turn has run, so the stream has no snapshot against which the author's change could be
  // told.
  const std::size_t events = event_count();
  auto saved = hub->save_edits(stream_, {{.path = "README.md", .version = version("README.md"), .text = "mine\n"}});
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(read_file(repo_ / "README.md"), "mine\n");
  EXPECT_EQ(event_count(), events);
  // With nothing recorded, the window has nothing to fetch anew, so no notice goes out.
  EXPECT_FALSE(sink_->has_line("stream-changed " + stream_));
}

TEST_F(HubOwnEdits, SavingWhatTheSnapshotHoldsMovesTheRefAndRecordsNothing) {
  auto hub = make_hub();
  finish_a_turn(hub);
  const std::size_t events = event_count();
  const std::string before = git(repo_, {"rev-parse", qv_git::snapshot::stream_ref(stream_)});
  // The text is the one the snapshot already has, so the file is written without any change to its
  // content.
  auto saved = hub->save_edits(stream_, {{.path = "README.md", .version = version("README.md"), .text = "hello\n"}});
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(snapshot_message(), "edited in the diff");
  // The ref moves all the same, to a new snapshot with the same content. A moved ref alone is
  // therefore no sign of a recorded edit.
  EXPECT_NE(git(repo_, {"rev-parse", qv_git::snapshot::stream_ref(stream_)}), before);
  EXPECT_EQ(event_count(), events);
}

TEST_F(HubOwnEdits, CommitsPulledMeanwhileAreNotTheAuthorsEdit) {
  auto hub = make_hub();
  // Both files are committed with their old text before the turn, so the snapshot and the branch
  // agree on them at first.
  write_file(repo_ / "pulled.txt", "old\n");
  write_file(repo_ / "mine.txt", "old\n");
  git(repo_, {"add", "-A"});
  git(repo_, {"commit", "-q", "-m", "two files"});
  finish_a_turn(hub);
  // Committed after the snapshot was taken: `pulled.txt` now differs from the snapshot but not
  // from the branch's newest commit.
  write_file(repo_ / "pulled.txt", "from a teammate\n");
  git(repo_, {"commit", "-q", "-am", "pulled"});

  // The text saved for `pulled.txt` is what the pulled commit already put there, so the save
  // brings nothing of the author's to it.
  auto saved = hub->save_edits(stream_, {{.path = "mine.txt", .version = version("mine.txt"), .text = "mine\n"},
                                         {.path = "pulled.txt", .version = version("pulled.txt"), .text = "from a teammate\n"}});
  ASSERT_TRUE(saved) << saved.error().text();
  auto edits = records<qv_model::HumanEdit>();
  ASSERT_EQ(edits.size(), 1u);
  // `written` names every file the request wrote, even one that ends up without a change of the
  // author's.
  EXPECT_EQ(edits[0].written, (std::vector<std::string>{"mine.txt", "pulled.txt"}));
  std::vector<std::string> human;
  for (const auto& change : records<qv_model::FileChange>()) {
    if (change.source == "human") human.push_back(change.path);
  }
  // Measured against the snapshot alone, `pulled.txt` would appear here too. The commit explains
  // its difference, which leaves `mine.txt`.
  EXPECT_EQ(human, std::vector<std::string>{"mine.txt"});
  // The save notices the pulled commit without recording the move of the branch itself.
  EXPECT_TRUE(records<qv_model::HeadMoved>().empty());
}

TEST_F(HubOwnEdits, RefusalsWriteAndRecordNothing) {
  auto hub = make_hub();
  finish_a_turn(hub);
  // Kept from before the next line changes the file, which makes it the stale version of the first
  // case.
  const std::string readme = version("README.md");
  write_file(repo_ / "README.md", "changed by the agent\n");
  const std::size_t events = event_count();

  struct Case {
    std::string name;
    // A function and not a list, so that a version is read from disk when the case runs and not
    // when the table is built.
    std::function<std::vector<FileWrite>()> writes;
    std::function<void()> before;
    std::string error;
  };
  // The branch case comes last because its record and its checkout stay in force: any case after
  // it would meet the wrong branch as well.
  const std::vector<Case> cases = {
      {"stale version", [&] { return std::vector<FileWrite>{{.path = "README.md", .version = readme, .text = "x\n"}}; },
       [] {}, "README.md changed on disk since it was opened"},
      {"outside the checkout", [] { return std::vector<FileWrite>{{.path = "../x", .version = "", .text = "x\n"}}; },
       [] {}, "../x is not a path in the checkout"},
      {"another branch",
       [&] { return std::vector<FileWrite>{{.path = "README.md", .version = version("README.md"), .text = "x\n"}}; },
       [&] {
         // The record ties the stream to `b1` while the checkout moves to `b2`. The file's version
         // is current, so the branch is the only ground left for refusing.
         ASSERT_TRUE(engine_->lock()->record(stream_, qv_model::StreamMeta{.title = "", .repo = repo_.string(), .branch = "b1"},
                                             TxnId::new_(), 5000));
         git(repo_, {"checkout", "-q", "-b", "b2"});
       },
       "the checkout is on another branch now; switch it to b1 to edit the stream's files"},
  };
  for (const Case& c : cases) {
    // Runs ahead of `writes`, so that the versions are read from the state the case has set up.
    c.before();
    auto saved = hub->save_edits(stream_, c.writes());
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().text(), c.error);
    EXPECT_EQ(read_file(repo_ / "README.md"), "changed by the agent\n") << c.name;
  }
  EXPECT_EQ(event_count(), events + 1);  // the branch record alone
  // From the checkout, `../x` leads to its parent folder, so that is where a wrongly written file
  // would turn up.
  EXPECT_FALSE(fs::exists(repo_.parent_path() / "x"));
}

TEST_F(HubOwnEdits, ASaveWaitsForNoTurnAndLeavesTheTurnsFlag) {
  auto hub = make_hub();
  // The "wait" turn stays under way until it is cancelled, so the save surely meets a working
  // agent.
  start_and_hear(hub, "wait", "waiting");
  auto saved = hub->save_edits(stream_, {{.path = "a.txt", .version = "", .text = "a\n"}});
  ASSERT_FALSE(saved);
  // The refusal comes at once; a save that waited for the turn would hang here, since the cancel
  // comes only later.
  EXPECT_EQ(saved.error().text(), "the agent is already working on this stream");
  EXPECT_FALSE(fs::exists(repo_ / "a.txt"));
  // A refused save must not clear the busy flag, which belongs to the turn: cleared, it would let
  // a second turn start beside the first.
  EXPECT_TRUE(hub->slots().slot_busy(stream_));
  ASSERT_TRUE(hub->cancel(stream_));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));

  // Once the turn is over the slot is free, and a save leaves it free again.
  ASSERT_TRUE(hub->save_edits(stream_, {{.path = "a.txt", .version = "", .text = "a\n"}}));
  EXPECT_FALSE(hub->slots().slot_busy(stream_));
}

}  // namespace
}  // namespace qv_client_core
