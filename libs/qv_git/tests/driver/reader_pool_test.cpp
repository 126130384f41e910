// A long-lived reader left unused for the pool's idle time is ended, and the
// next read starts another; one in use is not ended under its reader.

#include "../../src/driver/reader_pool.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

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

}  // namespace
}  // namespace qv_git::testing
