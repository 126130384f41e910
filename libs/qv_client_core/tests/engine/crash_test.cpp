// A program killed while recording loses nothing it said it recorded.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "engine/engine_fixture.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core {
namespace {

using testing::EngineFixture;

class CrashTest : public EngineFixture {};

// Takes the child's lines as they come until `take` has had enough of them.
void read_lines(qv_git::process::Child& child, const std::function<bool(const std::string&)>& take) {
  // Holds the unfinished end of a line between reads, since a read may stop anywhere: "recorded a"
  // and then "b\n" must give one line.
  std::string seen;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(child.stdout_fd(), buffer, sizeof buffer);
    // A failed ASSERT leaves only this function, so the callers check afterwards that they got
    // what they waited for.
    ASSERT_GT(got, 0) << "the child stopped early";
    seen.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = seen.find('\n')) != std::string::npos) {
      std::string line = seen.substr(0, end);
      seen.erase(0, end + 1);
      if (!take(line)) return;
    }
  }
}

TEST_F(CrashTest, KilledMidWayLosesNoRecordedEventAndEndsTheOpenTurnOnce) {
  engine_.reset();  // the child owns the store while it runs
  qv_git::process::Command command{.program = qv_testing::build::record_until_killed, .args = {file().string()}};
  command.stderr_ = qv_git::process::Stdio::inherit;
  auto child = qv_git::process::spawn(command);
  ASSERT_TRUE(child);

  // Read what the child reports until it has recorded a few hundred events, then kill it.
  std::set<std::string> recorded;
  std::string stream;
  read_lines(*child, [&](const std::string& line) {
    // The numbers cut off the prefixes: "recorded " has 9 characters and "stream " has 7.
    if (line.starts_with("recorded ")) recorded.insert(line.substr(9));
    if (line.starts_with("stream ")) stream = line.substr(7);
    // The ids are kept in a set, so a repeated one would not count towards the 300.
    return recorded.size() < 300;
  });
  ASSERT_EQ(recorded.size(), 300u);
  ::kill(child->pid(), SIGKILL);
  auto status = child->wait();
  ASSERT_TRUE(status);
  // Shows that the child was still running when the signal came and did not end by itself.
  EXPECT_EQ(status->signal, SIGKILL);

  sqlite3* db = nullptr;
  // The file is opened with SQLite directly, before start() lets the engine touch it, so the check
  // sees what the kill left behind.
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  // The statement has to go first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(check);
  sqlite3_close(db);

  start();
  auto log = engine().log(stream);
  ASSERT_TRUE(log) << log.error().text();
  std::set<std::string> stored;
  for (const qv_model::Event* event : (*log)->ordered()) stored.insert(event->id().to_hex());
  // Compared in one direction only. The child may have stored events whose lines were not read
  // before the kill, so the store can hold more than was reported.
  for (const std::string& id : recorded) EXPECT_TRUE(stored.contains(id)) << id;

  auto closed = engine().close_interrupted_turns(1);
  ASSERT_TRUE(closed) << closed.error().text();
  EXPECT_EQ(*closed, 1u);
  // After another start nothing is left to close, which shows that the end of the turn was stored
  // and not just held in memory.
  start();
  EXPECT_EQ(*engine().close_interrupted_turns(2), 0u);
}

// A prompt the program answered is kept though the program is killed before
// its agent started: the next start shows it as a turn that was not sent.
TEST_F(CrashTest, APromptAnsweredBeforeAKillComesBackAsNotSent) {
  engine_.reset();
  qv_testing::GitWorld world;
  qv_testing::TempDir data;
  const std::string prompt = "write notes.md two words";
  qv_git::process::Command command{.program = qv_testing::build::prompt_until_killed,
                                   .args = {file().string(), world.repo.string(), data.path().string(), prompt}};
  command.stderr_ = qv_git::process::Stdio::inherit;
  auto child = qv_git::process::spawn(command);
  ASSERT_TRUE(child);
  std::string stream;
  bool answered = false;
  read_lines(*child, [&](const std::string& line) {
    if (line.starts_with("stream ")) stream = line.substr(7);
    // Reading stops at the line "answered", so the kill comes after the program has accepted the
    // prompt.
    answered = line == "answered";
    return !answered;
  });
  ASSERT_TRUE(answered);
  ::kill(child->pid(), SIGKILL);
  ASSERT_TRUE(child->wait());

  start();
  ASSERT_TRUE(engine().close_interrupted_turns(1));
  auto unsent = engine().record_unsent_prompts(2);
  ASSERT_TRUE(unsent) << unsent.error().text();
  EXPECT_EQ(*unsent, 1u);
  const qv_log::StreamLog& log = **engine().log(stream);
  std::vector<std::string> prompts, errors;
  // Prompts and turn ends are collected in full, so the comparisons below also fail if the prompt
  // was recorded twice or a second turn end was added.
  for (const auto& entry : log.entries_of(qv_model::KnownKind::prompt)) {
    prompts.push_back(qv_log::decoded<qv_model::Prompt>(log, log.at(entry))->text);
  }
  for (const auto& entry : log.entries_of(qv_model::KnownKind::turn_end)) {
    errors.push_back(qv_log::decoded<qv_model::TurnEnd>(log, log.at(entry))->error.value_or(""));
  }
  EXPECT_EQ(prompts, std::vector<std::string>{prompt});
  EXPECT_EQ(errors, std::vector<std::string>{"not sent: Quorvell stopped before the agent took this prompt"});
  start();
  EXPECT_EQ(*engine().record_unsent_prompts(3), 0u) << "shown once";
}

// A prompt whose turn recorded it before the stop is not shown a second time.
TEST_F(CrashTest, AKeptPromptWhoseTurnRecordedItIsDroppedAtTheNextStart) {
  auto stream = engine().new_stream("s", std::nullopt, std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(stream);
  // Keeps the prompt as a setting, apart from the stream's events. The turn recorded next has the
  // same text, which leaves the kept copy with nothing to add.
  ASSERT_TRUE(engine().keep_sent_prompt(stream->id, "hello"));
  const qv_model::TxnId txn = qv_model::TxnId::new_();
  ASSERT_TRUE(engine().record(stream->id, qv_model::TurnStart{.turn_id = "t", .agent = "agent"}, txn, 1000));
  ASSERT_TRUE(engine().record(stream->id, qv_model::Prompt{.turn_id = "t", .text = "hello"}, txn, 1000));
  start();
  EXPECT_EQ(*engine().record_unsent_prompts(2), 0u);
  // Counting no unsent prompt is not enough: the kept setting must be gone too, or later starts
  // would find it again.
  EXPECT_EQ(engine().store().settings_under("prompt.sent:")->size(), 0u);
}

}  // namespace
}  // namespace qv_client_core
