/*
 * Checks how a failure turns into text in the crash log, how an overlong log is cut, and which
 * failures get there. The first tests call the formatting, the cutting and the appending directly;
 * the later ones install the hooks with keep_crash_log and then make a thread or the process fail.
 * The hooks belong to the whole process, so the fixture must take the earlier terminate handler
 * before installing them and put it back afterwards.
 */
#include "crash_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "qv_client_core/checks/service.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/threads.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"
#include "test_files.hpp"

namespace quorvell::crash {
namespace {

namespace fs = std::filesystem;

using testing::read;
using testing::write;

TEST(CrashRecord, HasTheHeaderTheMessageAndTheBacktrace) {
  struct Case {
    Failure failure;
    std::string expected;
  };
  // A thread without a name is written as unnamed and a failure without a message as "a panic",
  // but an empty message stays empty. Header, message and backtrace each get a line end, so the
  // last case, with both texts empty, ends in three.
  const Case cases[] = {
      {{1700000000, "relay-spool", {"src/relay.cpp", 42}, "engine lock", "  0: frame a\n  1: frame b"},
       "== 1700000000 (seconds since 1970) \u00b7 Quorvell 0.1.0 \u00b7 thread relay-spool \u00b7 src/relay.cpp:42\n"
       "engine lock\n"
       "  0: frame a\n  1: frame b\n"},
      {{5, "", {"unknown", 0}, std::nullopt, "  0: f"},
       "== 5 (seconds since 1970) \u00b7 Quorvell 0.1.0 \u00b7 thread unnamed \u00b7 unknown:0\na panic\n  0: f\n"},
      {{0, "main", {"main.cpp", 7}, "", ""},
       "== 0 (seconds since 1970) \u00b7 Quorvell 0.1.0 \u00b7 thread main \u00b7 main.cpp:7\n\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(record(c.failure), c.expected);
  }
}

TEST(CrashRecord, NewerHalfStartsAtACharacter) {
  struct Case {
    std::string log;
    std::string expected;
  };
  // The cut starts at half the size in bytes, rounded down, and moves forward past the inside of a
  // character: three bytes are cut at 1, leaving "bc". In a, é, b the middle is byte 2, inside é,
  // so only b stays. That literal is in two pieces because a hex escape would take the following b
  // as one more digit.
  const Case cases[] = {
      {"", ""},
      {"abcd", "cd"},
      {"abc", "bc"},
      {"a\xc3\xa9"
       "b",
       "b"},                                // the middle is the second byte of "é": cut after it
      {"xxx\xe2\x82\xac", "\xe2\x82\xac"},  // the middle starts "€": kept whole
      {"x\xe2\x82\xac", ""},                // the middle is inside the last character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(newer_half(c.log), c.expected);
  }
}

TEST(CrashLogFile, IsHalvedOnlyPastItsLimit) {
  const std::string record = "== new record\n";
  // With a limit of 8 this would be aaa, é and bbbb, 9 bytes. Half of 9 is 4, the second byte of
  // é, so the cut moves to 5 and leaves the four b's.
  std::string middle_in_character = std::string(kLimit / 2 - 1, 'a') + "\xc3\xa9" + std::string(kLimit / 2, 'b');
  struct Case {
    std::string name;
    std::optional<std::string> log;  // none: no log yet
    std::string expected;
  };
  // The size is measured before the record is added: a log of exactly kLimit stays whole and ends
  // up longer than the limit, and one byte more makes it lose its older half. A log past the limit
  // that is not UTF-8 is dropped altogether, leaving just the new record.
  const Case cases[] = {
      {"none yet", std::nullopt, record},
      {"small", "older\n", "older\n" + record},
      {"exactly the limit", std::string(kLimit, 'a'), std::string(kLimit, 'a') + record},
      {"one byte past", std::string(kLimit / 2, 'a') + std::string(kLimit / 2 + 1, 'b'),
       std::string(kLimit / 2 + 1, 'b') + record},
      {"middle inside a character", middle_in_character, std::string(kLimit / 2, 'b') + record},
      {"not UTF-8", std::string(kLimit, 'a') + "\xff", record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::TempDir folder;
    fs::path log = folder.path() / kFileName;
    // With no text given no file is made, so append has to create it.
    if (c.log) write(log, *c.log);
    append(log, record);
    EXPECT_EQ(read(log), c.expected);
  }
}

// What failed may quote the user's prompts: even with no umask at all, no one else reads the log.
TEST(CrashLogFile, IsCreatedForItsOwnerAloneWhateverTheUmask) {
  qv_testing::TempDir folder;
  fs::path log = folder.path() / kFileName;
  // A umask of 0 takes no permission bits away, so the mode seen below is the one the file was
  // given by append. The umask belongs to the process, so the old one returns right after the
  // write.
  mode_t mask = ::umask(0);
  append(log, "record\n");
  ::umask(mask);
  struct stat seen {};
  ASSERT_EQ(::stat(log.c_str(), &seen), 0);
  // 07777 drops the file type from st_mode and keeps the permission and special bits.
  EXPECT_EQ(seen.st_mode & 07777, 0600u);
}

TEST(CrashLogFile, AFailedWriteIsIgnored) {
  qv_testing::TempDir folder;
  append(folder.path() / "missing" / kFileName, "record\n");  // must neither throw nor create the folder
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

// Keeps the log in a folder of its own and puts the process's hooks back afterwards.
class CrashHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, since keep_crash_log puts its own handler in place.
    terminate_before_ = std::get_terminate();
    keep_crash_log(folder_.path());
  }
  void TearDown() override {
    // The hooks write into this test's folder, so they must not outlive the test.
    qv_model::threads::set_failure_hook(nullptr);
    std::set_terminate(terminate_before_);
  }
  fs::path log() const { return folder_.path() / kFileName; }

  qv_testing::TempDir folder_;
  std::terminate_handler terminate_before_ = nullptr;
};

// As a thread started by qv_model::threads ends when its body fails.
void fail_as_threads_do(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    qv_model::threads::report_failure(failure.what());
  } catch (...) {
    // The record does not repeat this text: a thrown 42 is logged as "a panic".
    qv_model::threads::report_failure("unknown failure");
  }
}

TEST_F(CrashHookTest, AFailedThreadAppendsItsRecordAndStillReportsOnStandardError) {
  // The log names the line that calls fail, so that call must stay on the line directly after this
  // one; nothing may be put between them.
  const int fail_line = __LINE__ + 1;
  auto fail_here = [] { fail("cannot start the notices"); };
  std::string here = std::string(__FILE__) + ":" + std::to_string(fail_line);
  struct Case {
    std::string name;
    std::function<void(std::function<void()>)> run;  // runs the body on a thread of its kind
    std::function<void()> body;
    std::string header_tail;  // the header from the thread's name on, and the message
    std::string standard_error;
  };
  auto named = [](std::string name) {
    return [name](std::function<void()> body) { qv_model::spawn_named(name, [body] { fail_as_threads_do(body); }); };
  };
  // Joined before it returns, because the loop reads the log and the captured standard error right
  // after the run.
  auto unnamed = [](std::function<void()> body) { std::thread([body] { fail_as_threads_do(body); }).join(); };
  auto main_thread = [](std::function<void()> body) { fail_as_threads_do(body); };
  const Case cases[] = {
      {"named", named("relay-spool"), [] { throw std::runtime_error("engine lock"); },
       "thread relay-spool \u00b7 unknown:0\nengine lock\n", "thread relay-spool stopped: engine lock\n"},
      {"unnamed, no text", unnamed, [] { throw 42; }, "thread unnamed \u00b7 unknown:0\na panic\n",
       "thread unnamed stopped: a panic\n"},
      {"main, raised with its place", main_thread, fail_here,
       "thread main \u00b7 " + here + "\ncannot start the notices\n",
       "thread main stopped: cannot start the notices\n"},
  };
  std::string expected_log_start;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one log, so the new record is what follows the earlier text, and that text
    // must still be there unchanged.
    std::string before = read(log());
    ::testing::internal::CaptureStderr();
    c.run(c.body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.standard_error);

    std::string now = read(log());
    ASSERT_TRUE(now.starts_with(before)) << "an earlier record was lost";
    std::string added = now.substr(before.size());
    ASSERT_TRUE(added.starts_with("== ")) << added;
    auto header_end = added.find(" (seconds since 1970) \u00b7 Quorvell 0.1.0 \u00b7 ");
    ASSERT_NE(header_end, std::string::npos) << added;
    // The time differs from run to run, so it is only checked to be digits: 3 skips "== ", and the
    // number ends where the fixed text begins.
    EXPECT_EQ(added.substr(3, header_end - 3).find_first_not_of("0123456789"), std::string::npos);
    std::string rest =
        added.substr(header_end + std::string(" (seconds since 1970) \u00b7 Quorvell 0.1.0 \u00b7 ").size());
    EXPECT_TRUE(rest.starts_with(c.header_tail)) << rest;
    EXPECT_TRUE(rest.substr(c.header_tail.size()).starts_with("  0: ")) << "the backtrace follows the message";
    EXPECT_TRUE(rest.ends_with("\n"));
  }
}

// A lock left broken by a holder that failed ends the checks thread, and
// its record names the lock.
TEST_F(CrashHookTest, TheChecksThreadMeetingABrokenLockLeavesTheLocksName) {
  using qv_client_core::Engine;
  auto engine = std::make_shared<qv_model::Locked<Engine>>(
      "engine lock", Engine(qv_testing::open_store(folder_.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  try {
    // The guard is released while the exception unwinds, which is what marks the lock as broken;
    // the empty catch only keeps the exception from ending the test.
    auto held = engine->lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  // The checks thread fails in its own time, so the log is polled: at most 6000 looks 10 ms apart,
  // about a minute, ending as soon as the lock's name appears.
  auto service = qv_client_core::checks::CheckService::start(engine, nullptr, nullptr);
  // The record is the thread's last act; wait for it, not for a time.
  for (int looked = 0; looked < 6000 && !read(log()).contains("engine lock"); ++looked)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(read(log()).contains("thread checks \u00b7 ")) << read(log());
  EXPECT_TRUE(read(log()).contains("\nengine lock\n")) << read(log());
}

TEST_F(CrashHookTest, AnUncaughtFailureIsRecordedAndTheEarlierHandlerStillRuns) {
  // Forked, so that the child writes into this test's folder.
  std::string style = ::testing::FLAGS_gtest_death_test_style;
  ::testing::FLAGS_gtest_death_test_style = "fast";
  // The other style, threadsafe, starts the test program anew, and the child would then make a
  // folder of its own. The expected text is what the C++ library's own terminate handler prints,
  // so the handler that keep_crash_log replaces must still be called.
  EXPECT_DEATH(
      {
        keep_crash_log(folder_.path());
        try {
          throw std::runtime_error("Quorvell failed to start: no home folder for the app's data");
        } catch (...) {
          // Called inside the catch, so the exception is still the current one and the handler can
          // take its message.
          std::terminate();
        }
      },
      "terminate called after throwing");
  ::testing::FLAGS_gtest_death_test_style = style;
  std::string log_text = read(log());
  // A plain exception carries no place, hence unknown:0; frame 0 directly after the message shows
  // that the backtrace was written too.
  EXPECT_NE(log_text.find("\u00b7 thread main \u00b7 unknown:0\n"
                          "Quorvell failed to start: no home folder for the app's data\n  0: "),
            std::string::npos)
      << log_text;
}

}  // namespace
}  // namespace quorvell::crash
