/*
 * Runs stub login shells against the code that picks up environment variables from the user's
 * shell, and checks what comes back. A stub is a script in a temporary directory, named by SHELL,
 * that records its arguments and process id in files there, so a test can tell afterwards whether,
 * how and how often it ran. read_login_environment() starts the shell anew on each call, so its
 * tests change the environment and call again in this process. additions() and var() keep one
 * result for the whole process, so their tests run in a child process.
 */
#include "qv_agent/login_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv_testing/temp_dir.hpp"
#include "scoped_env.hpp"

namespace qv_agent::login_env {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Variables = std::vector<Variable>;

const std::string kStart(kStartMarker);
const std::string kEnd(kEndMarker);

// Nothing is special to the shell inside single quotes but the quote itself, so each one closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. Newlines and $ pass
// through unchanged.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? "'\\''"s : std::string(1, c);
  return out + "'";
}

// Shell lines that print a block holding `pieces`, as the real command would.
std::string block(const std::vector<std::string>& pieces) {
  // printf repeats its format for each argument, so every piece ends in a NUL: block({"A=1"})
  // prints the start marker, A=1 and the end marker, each followed by one. The markers go in
  // unquoted and so must hold nothing special to the shell.
  std::string line = "printf '%s\\0' " + kStart;
  for (const auto& piece : pieces) line += " " + shell_quoted(piece);
  return line + " " + kEnd + "\n";
}

// A file that can't be opened reads as empty text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in login shell: it notes its first three arguments (once per run)
// and its process id, then runs `body`.
class LoginEnvTest : public ::testing::Test {
 protected:
  fs::path stub(std::string_view body, std::string_view name = "shell") {
    fs::path path = temp_.path() / name;
    // The arguments are appended, so two runs leave two lines; the process id is overwritten, so
    // only the latest stays. The stream is a temporary that closes at the end of the statement, so
    // the script is complete before anything can run it.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"$1 $2 $3\" >> " << shell_quoted(ran().string()) << "\n"
                        << "echo $$ > " << shell_quoted((temp_.path() / "pid").string()) << "\n"
                        << body << "\n";
    fs::permissions(path, fs::perms(0755));
    return path;
  }
  // SHELL names a stub and the switch is left unset.
  void use_stub(std::string_view body) {
    env_.set("SHELL", stub(body).string()).set("QUORVELL_LOGIN_SHELL", std::nullopt);
  }
  fs::path ran() const { return temp_.path() / "ran"; }

  qv_testing::TempDir temp_;
  testing::ScopedEnv env_;
};

TEST(LoginEnvPrintedTest, FindsTheBlockBetweenTheMarkers) {
  struct Case {
    std::string output;
    std::optional<std::vector<std::string>> expected;
  };
  // The s suffix keeps the NULs inside the literals. An empty block gives an empty list, while no
  // whole block gives nullopt. A marker counts only as a piece of its own, so X before the end
  // marker or after the start marker spoils it; the NUL after the end marker may be missing, and
  // the first of two blocks wins.
  const Case cases[] = {
      {kStart + "\0A=1\0B=2\0"s + kEnd + "\0"s, std::vector<std::string>{"A=1", "B=2"}},
      {"Welcome!\nlast login: today\n" + kStart + "\0A=1\0"s + kEnd + "\0"s, std::vector<std::string>{"A=1"}},
      {kStart + "\0A=1\0"s + kEnd, std::vector<std::string>{"A=1"}},
      {kStart + "\0"s + kEnd + "\0"s, std::vector<std::string>{}},
      {kStart + "\0A=1\0"s + kEnd + "\0"s + kStart + "\0B=2\0"s + kEnd, std::vector<std::string>{"A=1"}},
      {kStart + "\0A=1\0"s, std::nullopt},
      {kStart + "\0A=1\0X"s + kEnd + "\0"s, std::nullopt},
      {"A=1\0"s + kEnd + "\0"s, std::nullopt},
      {kStart + "X\0A=1\0"s + kEnd, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.output));
    EXPECT_EQ(printed(c.output), c.expected);
  }
}

TEST_F(LoginEnvTest, RunsTheShellOnlyWhenSwitchedOnAndSet) {
  struct Case {
    std::optional<std::string> switch_;
    std::optional<std::string> shell;  // "stub" for the stand-in
    bool runs;
  };
  const Case cases[] = {
      {"off", "stub", false},   {"OFF", "stub", true},       {"off ", "stub", true},
      {std::nullopt, "stub", true}, {std::nullopt, std::nullopt, false}, {std::nullopt, "", false},
      {std::nullopt, (fs::path("/nonexistent") / "shell").string(), false},
  };
  fs::path shell = stub(block({"QV_LOGIN_ONLY=yes"}));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.switch_) + " " + ::testing::PrintToString(c.shell));
    // The record outlives a case, so an earlier run would otherwise count for this one.
    fs::remove(ran());
    testing::ScopedEnv env;
    env.set("QUORVELL_LOGIN_SHELL", c.switch_)
        .set("SHELL", c.shell == "stub" ? std::optional(shell.string()) : c.shell)
        .set("QV_LOGIN_ONLY", std::nullopt);
    auto got = read_login_environment();
    EXPECT_EQ(fs::exists(ran()), c.runs && c.shell == "stub");
    EXPECT_EQ(got, (c.runs ? Variables{{"QV_LOGIN_ONLY", "yes"}} : Variables{}));
  }
}

TEST_F(LoginEnvTest, RunsTheRealCommandAsALoginShell) {
  env_.set("PATH", "/usr/bin:/bin").set("QV_EXPORTED", std::nullopt);
  // The command follows -l -i -c as the fourth argument. Passing it to a real sh makes it print
  // the environment with the export in it.
  use_stub("export QV_EXPORTED='from login'\nexec /bin/sh -c \"$4\"");
  auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(read_login_environment(), (Variables{{"QV_EXPORTED", "from login"}}));
  // A shell that exits is not waited for until the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_EQ(read_text(ran()), "-l -i -c\n");
}

TEST_F(LoginEnvTest, AddsOnlyWhatTheProgramLacks) {
  // Names the program already has are not added, so SHLVL, PWD and the like are unset here: their
  // absence from the result then shows that they are left out by name.
  env_.set("QV_NEW", std::nullopt)
      .set("QV_MULTI", std::nullopt)
      .set("QV_A", std::nullopt)
      .set("QV_BOTH", "own")
      .set("QV_SAME", "same")
      .set("SHLVL", std::nullopt)
      .set("PWD", std::nullopt)
      .set("_", std::nullopt)
      .set("OLDPWD", std::nullopt)
      .set("PS1", std::nullopt)
      .set("COLUMNS", std::nullopt);
  // NUL separators let a value hold a newline, and the first = splits name from value, so QV_A=B=C
  // gives B=C.
  use_stub("echo 'a banner from .profile'\n" +
           block({"QV_NEW=new", "QV_BOTH=login", "QV_SAME=same", "QV_MULTI=line one\nline two", "QV_A=B=C",
                  "noequals", "=nameless", "SHLVL=3", "PWD=/x", "_=/usr/bin/env", "OLDPWD=/y", "PS1=$ ",
                  "COLUMNS=80"}));
  EXPECT_EQ(read_login_environment(),
            (Variables{{"QV_NEW", "new"}, {"QV_MULTI", "line one\nline two"}, {"QV_A", "B=C"}}));
}

TEST_F(LoginEnvTest, MergesPathWithTheShellsEntriesFirst) {
  struct Case {
    std::optional<std::string> own, login;
    std::optional<std::string> added;
  };
  // The shell's entries come first, then the program's own that are not there yet, with empty and
  // repeated entries dropped: /a::/a:/usr/bin with /usr/bin:/bin gives /a:/usr/bin:/bin. A result
  // equal to the program's own PATH is no addition, but a mere change of order is.
  const Case cases[] = {
      {"/usr/bin:/bin", "/opt/tools/bin:/usr/bin:", "/opt/tools/bin:/usr/bin:/bin"},
      {"/usr/bin:/bin", "/usr/bin", std::nullopt},
      {"/usr/bin:/bin", "/bin:/usr/bin", "/bin:/usr/bin"},
      {"/usr/bin:/bin", "/a::/a:/usr/bin", "/a:/usr/bin:/bin"},
      {std::nullopt, "/opt/x", "/opt/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own.value_or("(unset)") + " + " + *c.login);
    testing::ScopedEnv env;
    env.set("PATH", c.own);
    use_stub(block({"PATH=" + *c.login}));
    auto expected = c.added ? Variables{{"PATH", *c.added}} : Variables{};
    EXPECT_EQ(read_login_environment(), expected);
  }
}

TEST_F(LoginEnvTest, ShellsWithoutAWholeBlockAddNothing) {
  struct Case {
    std::string body;
    Variables expected;
  };
  // A start marker without its end yields nothing, even after a complete variable; a whole block
  // counts whatever the exit status.
  const Case cases[] = {
      {"exit 0", {}},
      {"head -c 65536 /dev/urandom", {}},
      {"printf '%s\\0' " + kStart + " QV_NEW=new", {}},
      {block({"QV_NEW=new"}) + "exit 3", {{"QV_NEW", "new"}}},
  };
  env_.set("QV_NEW", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    use_stub(c.body);
    EXPECT_EQ(read_login_environment(), c.expected);
  }
}

// Each case runs into the 4-second deadline.
TEST_F(LoginEnvTest, AHangingShellIsKilledAtTheDeadline) {
  struct Case {
    std::string body;
    Variables expected;
  };
  // exec keeps the process id the stub noted, so the id checked below is that of the hanging
  // program. A whole block printed before the hang is still used, and endless output does not put
  // off the deadline.
  const Case cases[] = {
      {block({"QV_NEW=new"}) + "exec sleep 60", {{"QV_NEW", "new"}}},
      {"printf '%s\\0' " + kStart + " QV_NEW=new\nexec sleep 60", {}},
      {"exec yes garbage", {}},
  };
  env_.set("QV_NEW", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    use_stub(c.body);
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(read_login_environment(), c.expected);
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(3900));
    EXPECT_LT(took, std::chrono::seconds(8));
    pid_t shell = std::stoi(read_text(temp_.path() / "pid"));
    // Signal 0 only asks whether the process exists. An unreaped one still does, so -1 means it
    // was both killed and waited for.
    EXPECT_EQ(::kill(shell, 0), -1) << "the shell is still there";
  }
}

// `additions` is computed once per process, so these run in a fresh one.
class LoginEnvDeathTest : public LoginEnvTest {
 protected:
  // This style starts the test binary again for the child rather than only forking, so the child
  // inherits no additions computed by earlier tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void expect_in_fresh_process(const std::function<bool()>& body) {
    // _exit runs no destructors, so the child removes its temporary directory by hand.
    EXPECT_EXIT(
        {
          bool passed = body();
          fs::remove_all(temp_.path());
          ::_exit(passed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
};

TEST_F(LoginEnvDeathTest, AdditionsAreComputedOnceAndLookedAtFirst) {
  expect_in_fresh_process([&] {
    env_.set("QV_LOGIN_ONLY", std::nullopt).set("QV_OWN", "own").set("PATH", "/usr/bin:/bin");
    use_stub(block({"QV_LOGIN_ONLY=login", "QV_OWN=login", "PATH=/opt/tools/bin"}));
    preload_login_environment();
    std::vector<std::optional<std::string>> seen(4);
    {
      // Leaving this scope joins the threads, so every element is written before it is read below.
      std::vector<std::jthread> lookups;
      for (auto& value : seen) lookups.emplace_back([&value] { value = var("QV_LOGIN_ONLY"); });
    }
    // Later changes are never seen, and the additions win over them.
    use_stub(block({"QV_LATER=later"}));
    env_.set("QV_LOGIN_ONLY", "set later");
    bool passed = true;
    // The parent sees just the exit code and stderr, so each failure is printed and folded into
    // one result while the remaining checks go on.
    auto check = [&](bool ok, const char* what) {
      if (!ok) std::fprintf(stderr, "failed: %s\n", what);
      passed = passed && ok;
    };
    for (const auto& value : seen) check(value == "login", "every caller sees the addition");
    check(var("QV_OWN") == "own", "the program's own value stays in force");
    check(var("QV_NOWHERE_AT_ALL") == std::nullopt, "an unknown name gives nothing");
    check(var("PATH") == "/opt/tools/bin:/usr/bin:/bin", "the merged PATH");
    check(var("QV_LOGIN_ONLY") == "login", "the addition over a later own value");
    check(var("QV_LATER") == std::nullopt, "no second run");
    check(additions() == Variables{{"QV_LOGIN_ONLY", "login"}, {"PATH", "/opt/tools/bin:/usr/bin:/bin"}},
          "the additions");
    // One line for the preload, four threads and all later lookups together.
    check(read_text(ran()) == "-l -i -c\n", "the shell ran once");
    return passed;
  });
}

TEST_F(LoginEnvDeathTest, SwitchedOffNothingIsAdded) {
  expect_in_fresh_process([&] {
    // Set by hand because use_stub would clear the switch.
    env_.set("SHELL", stub(block({"QV_LOGIN_ONLY=login"})).string())
        .set("QUORVELL_LOGIN_SHELL", "off")
        .set("QV_OWN", "own");
    return additions().empty() && var("QV_OWN") == "own" && var("QV_LOGIN_ONLY") == std::nullopt &&
           !fs::exists(ran());
  });
}

}  // namespace
}  // namespace qv_agent::login_env
