// A long-lived reader left unused for the pool's idle time is ended, and the
// next read starts another; one in use is not ended under its reader.

#include "../../src/driver/reader_pool.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <span>
#include <thread>

#include "git_fixture.hpp"

namespace qv_git::testing {
namespace {

using namespace std::chrono_literals;

class IdleReader : public driver::LongLivedGit {
 public:
  using LongLivedGit::LongLivedGit;
};

// Whether the process `pid` ends within a minute, told by the kernel as it ends.
bool ends(int pid) {
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (handle < 0) return errno == ESRCH;  // gone already
  pollfd wait{.fd = handle, .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&wait, 1, 60'000);
  } while (ready < 0 && errno == EINTR);
  ::close(handle);
  return ready == 1;
}

TEST(ReaderPoolTest, AReaderUnusedForTheIdleTimeEndsAndTheNextReadStartsAnother) {
  TempDir dir;
  const fs::path at = dir.path() / "work";
  fs::create_directories(at);
  git(at, {"init", "-q", "-b", "main"});
  auto repo = Repo::open(at);
  ASSERT_TRUE(repo) << repo.error().text();
  // Never destroyed, as the program's own: its keeper thread may outlive the test's last look.
  static auto& pool = *new driver::ReaderPool<IdleReader>("test-readers", 200ms);
  auto start = [&](const driver::FolderMark& mark) -> std::shared_ptr<IdleReader> {
    auto command = repo->command({"cat-file", "--batch-command", "--buffer"});
    command.stdin_ = process::Stdio::pipe;
    auto child = process::spawn(command);
    if (!child) return nullptr;
    return std::make_shared<IdleReader>(std::move(*child), mark);
  };

  auto first = pool.acquire("work", at, start);
  ASSERT_TRUE(first);
  const int first_pid = first->pid();
  pool.release("work", first);
  first.reset();
  EXPECT_TRUE(ends(first_pid));
  EXPECT_EQ(pool.open(), 0u);

  auto second = pool.acquire("work", at, start);
  ASSERT_TRUE(second);
  EXPECT_NE(second->pid(), first_pid);
  const int second_pid = second->pid();
  pool.release("work", second);
  second.reset();
  EXPECT_TRUE(ends(second_pid));
}

// Asks one line and waits for it back: `cat` answers it, a git gone silent does not.
class EchoReader : public driver::LongLivedGit {
 public:
  using LongLivedGit::LongLivedGit;
  bool ask() {
    return guarded([&]() -> std::optional<bool> {
      std::string heard;
      std::uint8_t chunk[64];
      const bool answered = talk(
          "ping\n", [&] { return heard == "ping\n"; }, [&] { return std::span<std::uint8_t>(chunk, sizeof chunk); },
          [&](std::span<std::uint8_t> into, std::size_t n) {
            heard.append(reinterpret_cast<const char*>(into.data()), n);
            return true;
          });
      if (!answered) return std::nullopt;
      return true;
    }).has_value();
  }
};

// What the readers of these tests run in place of git: one that answers, one
// that reads and never answers, one that ends only when killed.
enum class Behaves { answers, silent, stubborn };

std::function<std::shared_ptr<EchoReader>(const driver::FolderMark&)> starting(Behaves behaves) {
  return [behaves](const driver::FolderMark& mark) -> std::shared_ptr<EchoReader> {
    process::Command command{.program = "sh", .stdin_ = process::Stdio::pipe, .stderr_ = process::Stdio::null};
    command.args = {"-c", behaves == Behaves::answers ? "exec cat"
                          : behaves == Behaves::silent ? "cat > /dev/null"
                                                       : "trap '' TERM HUP PIPE; exec sleep 100000"};
    auto child = process::spawn(command);
    if (!child) return nullptr;
    return std::make_shared<EchoReader>(std::move(*child), mark);
  };
}

// A quiet limit short enough for a test, for the test's life.
struct ShortQuiet {
  ShortQuiet() { driver::quiet_limit_ms = 200; }
  ~ShortQuiet() { driver::quiet_limit_ms = 20'000; }
};

TEST(ReaderPoolTest, AReaderGoneSilentLeavesItsRepositoryToOneShotsForAPauseThatDoublesUntilAReaderAnswers) {
  TempDir dir;
  const fs::path at = dir.path() / "work", other = dir.path() / "other";
  fs::create_directories(at);
  fs::create_directories(other);
  ShortQuiet quiet;
  using Pool = driver::ReaderPool<EchoReader>;
  static auto& pool = *new Pool("test-pauses", 200ms, 300ms);
  // One exchange through a reader of `key`, whether it answered; none when the pool gave no reader.
  auto exchange = [&](const std::string& key, const fs::path& root, Behaves behaves) -> std::optional<bool> {
    auto reader = pool.acquire(key, root, starting(behaves));
    if (!reader) return std::nullopt;
    const bool answered = reader->ask();
    pool.release(key, reader);
    return answered;
  };
  auto until_over = [&](const std::string& key) {
    while (Pool::Clock::now() < pool.pause_of(key)->until) std::this_thread::sleep_for(10ms);
  };

  EXPECT_EQ(exchange("work", at, Behaves::silent), std::optional(false));
  ASSERT_TRUE(pool.pause_of("work"));
  EXPECT_EQ(pool.pause_of("work")->length, 300ms);
  EXPECT_EQ(exchange("work", at, Behaves::answers), std::nullopt) << "paused: the caller asks a git of its own";
  EXPECT_EQ(exchange(std::string("work") + '\0' + "--other-kind", at, Behaves::answers), std::nullopt)
      << "every reader of the repository";
  EXPECT_EQ(exchange("other", other, Behaves::answers), std::optional(true)) << "another repository reads on";

  until_over("work");
  EXPECT_EQ(exchange("work", at, Behaves::silent), std::optional(false)) << "tried again after the pause";
  EXPECT_EQ(pool.pause_of("work")->length, 600ms);
  until_over("work");
  auto reader = pool.acquire("work", at, starting(Behaves::answers));
  ASSERT_TRUE(reader);
  const int pid = reader->pid();
  EXPECT_TRUE(reader->ask());
  pool.release("work", reader);
  reader.reset();
  EXPECT_TRUE(ends(pid));
  EXPECT_FALSE(pool.pause_of("work")) << "a reader that answered and lived to its idle end";
  EXPECT_EQ(exchange("work", at, Behaves::silent), std::optional(false));
  EXPECT_EQ(pool.pause_of("work")->length, 300ms) << "from the first pause again";
  pool.close_all();
}

TEST(ReaderPoolTest, EveryReaderEndsAfterItsIdleTimeThoughOneOfThemIgnoresTheEndOfItsInput) {
  TempDir dir;
  const fs::path at = dir.path() / "work";
  fs::create_directories(at);
  static auto& pool = *new driver::ReaderPool<EchoReader>("test-stubborn", 200ms);
  auto stubborn = pool.acquire("stubborn", at, starting(Behaves::stubborn));
  auto sound = pool.acquire("sound", at, starting(Behaves::answers));
  ASSERT_TRUE(stubborn && sound);
  EXPECT_TRUE(sound->ask());
  const int pids[] = {stubborn->pid(), sound->pid()};
  pool.release("stubborn", stubborn);
  pool.release("sound", sound);
  stubborn.reset();
  sound.reset();
  for (int pid : pids) {
    const bool ended = ends(pid);
    EXPECT_TRUE(ended) << pid;
    if (!ended) ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(pool.open(), 0u);
}

}  // namespace
}  // namespace qv_git::testing
