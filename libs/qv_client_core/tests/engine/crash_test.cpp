// A program killed while recording loses nothing it said it recorded.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <set>

#include "engine/engine_fixture.hpp"
#include "qv_git/process.hpp"

namespace qv_client_core {
namespace {

using testing::EngineFixture;

class CrashTest : public EngineFixture {};

TEST_F(CrashTest, KilledMidWayLosesNoRecordedEventAndEndsTheOpenTurnOnce) {
  engine_.reset();  // the child owns the store while it runs
  qv_git::process::Command command{.program = QV_RECORD_UNTIL_KILLED, .args = {file().string()}};
  command.stderr_ = qv_git::process::Stdio::inherit;
  auto child = qv_git::process::spawn(command);
  ASSERT_TRUE(child);

  // Read what the child reports until it has recorded a few hundred events, then kill it.
  std::string seen;
  std::set<std::string> recorded;
  std::string stream;
  char buffer[4096];
  while (recorded.size() < 300) {
    ssize_t got = ::read(child->stdout_fd(), buffer, sizeof buffer);
    ASSERT_GT(got, 0) << "the child stopped early";
    seen.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = seen.find('\n')) != std::string::npos) {
      std::string line = seen.substr(0, end);
      seen.erase(0, end + 1);
      if (line.starts_with("recorded ")) recorded.insert(line.substr(9));
      if (line.starts_with("stream ")) stream = line.substr(7);
    }
  }
  ::kill(child->pid(), SIGKILL);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);

  start();
  auto log = engine().log(stream);
  ASSERT_TRUE(log) << log.error().text();
  std::set<std::string> stored;
  for (const qv_model::Event* event : (*log)->ordered()) stored.insert(event->id().to_hex());
  for (const std::string& id : recorded) EXPECT_TRUE(stored.contains(id)) << id;

  auto closed = engine().close_interrupted_turns(1);
  ASSERT_TRUE(closed) << closed.error().text();
  EXPECT_EQ(*closed, 1u);
  start();
  EXPECT_EQ(*engine().close_interrupted_turns(2), 0u);
}

}  // namespace
}  // namespace qv_client_core
