// The log file a command line writes to, and the last lines of such a file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qv_client_core/agent/tail.hpp"

namespace {

using namespace qv_client_core::tail;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Builds lines of an exact length. The count is of pieces and not bytes: 200 times "é" is 400
// bytes in UTF-8.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Sets HOME for one test and puts back what was there.
class WithHome {
 public:
  explicit WithHome(const char* home) {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    // A null home removes the variable, which is not the same as setting it to an empty string.
    if (home) {
      ::setenv("HOME", home, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Runs also when an assertion leaves the test early, so the changed HOME does not leak into
  // later tests.
  ~WithHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set before, in which case the destructor removes it again.
  std::optional<std::string> saved_;
};

// Relative targets are placed under "/w", so dev.log becomes /w/dev.log, while absolute ones stay
// as they are. An empty result means that no log file was found in the command.
std::optional<std::string> log_file_text(std::string_view command) {
  auto path = log_file_of(command, "/w");
  if (!path) return std::nullopt;
  return path->string();
}

TEST(LogFileOf, RedirectionForms) {
  WithHome home("/home/tester");
  struct Case {
    const char* command;
    std::optional<std::string> expected;
  };
  // Only "~/" stands for the home folder, so a bare "~" is a file name under /w. Quotes, brackets
  // and semicolons around a target are stripped, and if nothing remains, as with ';', it is
  // rejected. A plain ">" glued to the word before it, as in "a>b.log", is not taken as a
  // redirection.
  const Case cases[] = {
      {"npm run dev > dev.log 2>&1 &", "/w/dev.log"},
      {"make all 2>&1 | tee -a ~/b.log", "/home/tester/b.log"},
      {"make >/dev/null 2>err.txt", "/w/err.txt"},
      {"server &>> 'out.log';", "/w/out.log"},
      {"cmd >out 2>&1", "/w/out"},
      {"cmd >>a.log", "/w/a.log"},
      {"cmd >> /var/log/a.log", "/var/log/a.log"},
      {"cmd > logs/x.log", "/w/logs/x.log"},
      {"cmd &>all.log", "/w/all.log"},
      {"cmd &> all.log", "/w/all.log"},
      {"cmd 2> e.log", "/w/e.log"},
      {"cmd 2>>e.log", "/w/e.log"},
      // The longer form is tried first, so no ">" is left in the target.
      {"cmd &>>x", "/w/x"},
      {"cmd 2>>x", "/w/x"},
      {"cmd >>x", "/w/x"},
      {"cmd | tee log.txt", "/w/log.txt"},
      {"cmd | tee --append log.txt", "/w/log.txt"},
      {"(cmd > \"sub.log\");", "/w/sub.log"},
      // Quoting is not interpreted: the target is cut at the space.
      {"cmd > '~/x y.log'", "/home/tester/x"},
      {"cmd > ~", "/w/~"},
      {"cmd\u00a0>\u3000wide.log", "/w/wide.log"},
      {"cmd\t>\nnl.log", "/w/nl.log"},
      // A rejected target does not end the search.
      {"cmd 2>&1 >/dev/null >later.log", "/w/later.log"},
      {"cmd > '' > real.log", "/w/real.log"},
      {"echo hi > /dev/null", std::nullopt},
      {"echo hi >&2", std::nullopt},
      {"cmd 2>&1", std::nullopt},
      {"cmd 2>>&1", std::nullopt},
      {"cmd > -", std::nullopt},
      {"cmd &> &3", std::nullopt},
      {"cmd | tee", std::nullopt},
      {"cmd | tee -a", std::nullopt},
      {"cmd >", std::nullopt},
      {"cmd &>>", std::nullopt},
      {"cmd > ';'", std::nullopt},
      {"cmd 1>out.log", std::nullopt},
      {"a>b.log", std::nullopt},
      {"tees x.log", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(log_file_text(c.command), c.expected);
  }
}

// With no home to put in, "~/b.log" is treated like any other relative path.
TEST(LogFileOf, HomeNotSetLeavesTheTilde) {
  WithHome home(nullptr);
  EXPECT_EQ(log_file_text("cmd > ~/b.log"), "/w/~/b.log");
}

class TailLines : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv_tail_XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a string it can change. If it fails,
    // SetUp stops before folder_ is set and the test body is not run.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write_file(const std::string& content) {
    fs::path path = folder_ / "log.txt";
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the path is returned. Binary mode keeps "\r\n" as given, and each call replaces
    // the previous content.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path folder_;
};

TEST_F(TailLines, LastNonBlankLinesCutToWidth) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t width;
    Lines expected;
  };
  // The ellipsis counts towards the width: 200 characters at width 160 become 159 and "…". The
  // sizes around the limit are exact: 6 + 8185 + 1 bytes make 8192, and one more "x" makes 8193,
  // so reading starts inside "first". In the last case 5 + 6 + 8186 bytes make 8197, so reading
  // starts at byte 5, the "w" of "whole".
  const Case cases[] = {
      {"final newline", "a\nb\nc\n", 160, {"a", "b", "c"}},
      {"no final newline", "a\nb\nc", 160, {"a", "b", "c"}},
      {"empty file", "", 160, {}},
      {"only the last five", "1\n2\n3\n4\n5\n6\n7\n", 160, {"3", "4", "5", "6", "7"}},
      {"blank lines do not count", "1\n2\n3\n4\n5\n6\n\n   \n\t\n\n \n", 160, {"2", "3", "4", "5", "6"}},
      {"windows line ends", "one\r\ntwo\r\n", 160, {"one", "two"}},
      {"carriage returns inside removed, trailing space dropped", "a\rb  \n\r\n", 160, {"ab"}},
      {"leading space kept", "  indented\n", 160, {"  indented"}},
      {"200 characters at width 160", repeat("x", 200) + "\n", 160, {repeat("x", 159) + "…"}},
      {"exactly the width", repeat("x", 160) + "\n", 160, {repeat("x", 160)}},
      {"cut counts characters, not bytes", repeat("é", 200), 160, {repeat("é", 159) + "…"}},
      {"multibyte line within the width stays whole", repeat("é", 160), 160, {repeat("é", 160)}},
      {"invalid UTF-8 replaced", "ok\xff\n", 160, {"ok\uFFFD"}},
      {"exactly 8192 bytes: read whole", "first\n" + repeat("x", 8192 - 7) + "\n", 20,
       {"first", repeat("x", 19) + "…"}},
      {"8193 bytes: the cut first line is dropped", "first\n" + repeat("x", 8192 - 6) + "\n", 20,
       {repeat("x", 19) + "…"}},
      // The window begins exactly at "whole"; its first piece is dropped all the same.
      {"first piece dropped even when whole", "drop\nwhole\n" + repeat(" \n", 4093), 160, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tail_lines(write_file(c.content), c.width), c.expected);
  }
}

// Only the last 8,192 bytes are read: lines before them never count, even when
// the window holds fewer than five.
TEST_F(TailLines, LargeFileReadsOnlyItsEnd) {
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(tail_lines(write_file(content), 160),
            (Lines{"line 19995", "line 19996", "line 19997", "line 19998", "line 19999"}));

  // The blank lines take 10,000 bytes, more than the window, so "late" lies before it and only
  // blanks are read.
  std::string sparse = "early 1\nearly 2\nlate\n" + repeat(" \n", 5000);
  EXPECT_EQ(tail_lines(write_file(sparse), 160), Lines{});
}

// A file that cannot be read looks the same to the caller as an empty one: no lines and no error.
TEST_F(TailLines, UnreadableGivesNothing) {
  EXPECT_EQ(tail_lines(folder_ / "missing.log", 160), Lines{});
  EXPECT_EQ(tail_lines(folder_, 160), Lines{});  // a folder opens but does not read
}

}  // namespace
