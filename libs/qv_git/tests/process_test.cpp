/*
 * Starts real programs through spawn and run, then checks what a child inherits and how a failed
 * start is told. A sleeping child's open descriptors are read out of /proc, a shell reports the
 * limit it was given, and unusable programs and folders are handed to run. The tests need Linux's
 * /proc, and sleep, sh and true on PATH.
 */
#include "qv_git/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qv_git::process {
namespace {

namespace fs = std::filesystem;

// The descriptors a process holds, by number, as /proc lists them once it
// sleeps: until then the loader may still hold a library it opened.
std::vector<int> descriptors_of(pid_t pid) {
  // wchan names the kernel function a process is blocked in. For sleep that name contains
  // "nanosleep", which shows that loading is over. The wait is bounded: 10000 tries of 1 ms, about
  // ten seconds, after which the list is read anyway.
  const fs::path wchan = fs::path("/proc") / std::to_string(pid) / "wchan";
  for (int tries = 0; tries < 10000; ++tries) {
    // Declared anew on each turn, so a failed read leaves it empty and counts as "not asleep yet".
    std::string waits;
    std::ifstream(wchan) >> waits;
    if (waits.find("nanosleep") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<int> numbers;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd")) {
    numbers.push_back(std::stoi(entry.path().filename().string()));
  }
  // Directory order is unspecified; sorted numbers can be compared with {0, 1, 2}.
  std::ranges::sort(numbers);
  return numbers;
}

// Opened as a library might open them, without close-on-exec.
struct Careless {
  int file = ::open("/dev/null", O_RDONLY);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe[2] = {-1, -1};
  Careless() { (void)::pipe(pipe); }
  ~Careless() {
    for (int fd : {file, listener, pipe[0], pipe[1]}) ::close(fd);
  }
};

TEST(Process, AChildHoldsOnlyItsStandardStreamsWhateverThisProgramHasOpen) {
  Careless open_here;
  ASSERT_GE(open_here.file, 0);
  ASSERT_GE(open_here.listener, 0);
  ASSERT_GE(open_here.pipe[0], 0);
  struct Case {
    std::string what;
    Stdio streams;
  };
  // A null stream is still an open descriptor, so the child holds exactly three in each case.
  const Case cases[] = {{"pipes", Stdio::pipe}, {"nothing", Stdio::null}, {"this program's", Stdio::inherit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto child = spawn({.program = "sleep", .args = {"600"}, .stdin_ = c.streams, .stdout_ = c.streams,
                        .stderr_ = c.streams});
    // Started means the program runs: a failed exec would have been the answer.
    ASSERT_TRUE(child) << describe(child.error());
    // A mismatch does not end the test here, so the kill below still runs and no sleep lingers for
    // ten minutes.
    EXPECT_EQ(descriptors_of(child->pid()), (std::vector<int>{0, 1, 2}));
    ::kill(child->pid(), SIGKILL);
  }
}

TEST(Process, ARaisedDescriptorLimitIsThisProgramsAloneAndChildrenKeepTheOneBefore) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max <= 1024) GTEST_SKIP() << "no room above the usual limit to raise it into";
  const rlim_t hard = files.rlim_max;
  // Starting from a known soft limit makes the raise visible: with a hard limit of 4096, this
  // program goes from 1024 to 4096 while the child must still print 1024.
  files.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  raise_descriptor_limit();
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_EQ(files.rlim_cur, hard);
  auto child = run({.program = "sh", .args = {"-c", "ulimit -Sn"}});
  ASSERT_TRUE(child) << describe(child.error().error);
  EXPECT_EQ(std::string(child->out.begin(), child->out.end()), "1024\n");
}

TEST(Process, AProgramThatCannotStartIsAnErrorOfTheStart) {
  struct Case {
    std::string program;
    std::errc error;
  };
  // /dev/null exists but is not executable, hence the different error.
  const Case cases[] = {{"no-such-program-anywhere", std::errc::no_such_file_or_directory},
                        {"/no/such/program", std::errc::no_such_file_or_directory},
                        {"/dev/null", std::errc::permission_denied}};
  for (const Case& c : cases) {
    auto run_at = run({.program = c.program});
    ASSERT_FALSE(run_at) << c.program;
    EXPECT_EQ(run_at.error().stage, Stage::start) << c.program;
    EXPECT_TRUE(run_at.error().error == c.error) << c.program << ": " << describe(run_at.error().error);
  }
  // The program itself exists, so "no such file" can only be about the folder.
  auto missing_folder = run({.program = "true", .cwd = "/no/such/folder"});
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().error == std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace qv_git::process
