/*
 * Checks how commits are read from git's log output, first on hand-made records given to
 * log_record, then through Repo on real repositories. Many of those commits are written as raw
 * objects, because git commit would not let a test choose every byte of a name, time or message.
 * Where two calls read the same commits, such as log and log_each, they are held to the same
 * answer. Ranges, ancestry, patch ids and the exact error texts are covered with small histories
 * built in each test.
 */
#include "qv_git/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "git_fixture.hpp"
#include "qv_git/repo.hpp"

namespace qv_git::ops {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// CommitInfo. Without it a failed comparison would not show the fields in readable form.
void PrintTo(const CommitInfo& c, std::ostream* out) {
  *out << "{" << c.sha << " " << c.short_ << " [" << c.subject << "] " << c.author << " <" << c.email << "> "
       << c.time_ms << " " << c.authored << " " << c.committed << " " << c.message_hash << "}";
}
}  // namespace qv_git::ops

namespace qv_git::testing {
namespace {

using ops::CommitInfo;
using ops::LogFilter;

// This id is only parsed and compared, not looked up, so no such commit has to exist.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

// A record as git writes it for the log format, after the 0x1E of the record before.
std::string record(std::vector<std::string> fields) {
  // Fields are joined by 0x1F with none after the last, so nine fields hold eight separators. A
  // 0x1F beyond those belongs to the message, which comes last.
  std::string text = "\n";
  for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "\x1f" : "") + fields[i];
  return text;
}

TEST(LogRecord, ReadsTheNineFields) {
  const std::string empty_hash = "af1349b9f5f9a1a6a0404dea36dcc949";  // BLAKE3 of nothing
  struct Case {
    const char* name;
    std::string text;
    std::optional<CommitInfo> commit;  // none: the record gives nothing
    std::string message;
    // Set for a record whose time field is empty: the commit is still returned, with 0 in that
    // field, and marked so that the time can be read in another way.
    bool times_unread = false;
  };
  // The hash is of the message without its final line breaks, although the record below ends in
  // two of them.
  CommitInfo plain{.sha = kSha, .short_ = "0123456", .subject = "Subject", .author = "Ana", .email = "ana@x.test",
                   .message_hash = ops::message_hash("Subject\n\nBody"), .time_ms = 1700000000000,
                   .authored = 1700000000, .committed = 1700000100};
  auto with = [&](auto change) {
    CommitInfo commit = plain;
    change(commit);
    return commit;
  };
  const std::vector<std::string> fields = {kSha, "0123456", "Subject", "Ana", "1700000000", "ana@x.test",
                                           "1700000000", "1700000100", "Subject\n\nBody\n\n"};
  // Replaces one field by its position: 3 is the author name, 4 the author time that becomes
  // time_ms, 6 the author seconds, 7 the committer seconds and 8 the message. Fields 4 and 6 hold
  // the same time but are parsed apart, so a change to 4 moves time_ms and leaves authored alone.
  auto changed = [&](std::size_t index, std::string value) {
    auto copy = fields;
    copy[index] = std::move(value);
    return record(copy);
  };
  // Field 4 is multiplied by 1000, so "-86400" gives -86400000, and 9223372036854775807, which
  // fits 64 bits as seconds, overflows as milliseconds and loses the whole record. An empty time
  // is tolerated, but text that is no number is not. One leading plus is accepted, two are not.
  const Case cases[] = {
      {"whole record", record(fields), plain, "Subject\n\nBody"},
      {"first record, without a line break before it", record(fields).substr(1), plain, "Subject\n\nBody"},
      {"eight fields: no message", record({fields.begin(), fields.end() - 1}),
       with([&](CommitInfo& c) { c.message_hash = empty_hash; }), ""},
      {"the message keeps 0x1F", changed(8, "Subject\n\na\x1f" "b\x1f"),
       with([](CommitInfo& c) { c.message_hash = ops::message_hash("Subject\n\na\x1f" "b\x1f"); }),
       "Subject\n\na\x1f" "b\x1f"},
      {"names keep their spaces", changed(3, " Ana  María "), with([](CommitInfo& c) { c.author = " Ana  María "; }),
       "Subject\n\nBody"},
      {"a leading plus", changed(7, "+1700000100"), plain, "Subject\n\nBody"},
      {"times before 1970 are read", changed(4, "-86400") ,
       with([](CommitInfo& c) { c.time_ms = -86400000; }), "Subject\n\nBody"},
      {"negative author seconds", changed(6, "-86400"), with([](CommitInfo& c) { c.authored = -86400; }),
       "Subject\n\nBody"},
      {"a time git left out is read later", changed(7, ""), with([](CommitInfo& c) { c.committed = 0; }),
       "Subject\n\nBody", true},
      {"author milliseconds out of range", changed(4, "9223372036854775807"), std::nullopt, ""},
      {"author time not a number", changed(4, "soon"), std::nullopt, ""},
      {"author seconds not a number", changed(6, "17e8"), std::nullopt, ""},
      {"committer time not a number", changed(7, "--1"), std::nullopt, ""},
      {"two plus signs", changed(7, "++1"), std::nullopt, ""},
      {"seven fields", record({fields.begin(), fields.end() - 2}), std::nullopt, ""},
      {"only white space", "\n \n", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ops::log_record(c.text);
    ASSERT_EQ(got.has_value(), c.commit.has_value());
    if (!got) continue;
    EXPECT_EQ(got->commit, *c.commit);
    EXPECT_EQ(got->message, c.message);
    EXPECT_EQ(got->times_unread, c.times_unread);
  }
}

TEST(LogRecord, MessageHashAndAuthorship) {
  EXPECT_EQ(ops::message_hash(""), "af1349b9f5f9a1a6a0404dea36dcc949");
  // White space at the end does not count towards the hash, but a space at the start does, as the
  // next check shows.
  EXPECT_EQ(ops::message_hash("fix it\n\n\n  \n"), ops::message_hash("fix it"));
  EXPECT_NE(ops::message_hash("fix it"), ops::message_hash(" fix it"));

  struct Case {
    std::int64_t authored;
    std::string key;
  };
  // The literals are split after \x1f because a hex escape takes in every hex digit that follows
  // it. A time of 0 is written out as "0" and not treated as missing.
  const Case cases[] = {
      {1700000000, "a@x.test\x1f" "1700000000\x1f" "h"},
      {7, "a@x.test\x1f" "7\x1f" "h"},
      {0, "a@x.test\x1f" "0\x1f" "h"},
      {-86400, "a@x.test\x1f" "-86400\x1f" "h"},
  };
  for (const auto& c : cases) {
    CommitInfo commit{.email = "a@x.test", .message_hash = "h", .authored = c.authored};
    EXPECT_EQ(commit.authorship(), c.key);
  }
}

// Commits written as raw objects, so that every name, time and message is exactly as a case says.
class LogTest : public RepoFixture {
 protected:
  void SetUp() override {
    RepoFixture::SetUp();
    commit_files({{"a.txt", "a\n"}}, "base");
    // Every raw commit reuses this tree, so it holds just the base commit's a.txt, whatever its
    // parent holds.
    tree_ = git(root_, {"rev-parse", "HEAD^{tree}"});
  }

  // A commit on top of `parent` (none: a root), with raw author and committer lines.
  std::string raw_commit(const std::optional<std::string>& parent, const std::string& author,
                         const std::string& committer, const std::string& message) {
    std::string object = "tree " + tree_ + "\n";
    if (parent) object += "parent " + *parent + "\n";
    // The blank line ends the headers and the message follows as given, with no line break added,
    // which is what makes a truly empty message possible.
    object += "author " + author + "\ncommitter " + committer + "\n\n" + message;
    fs::path file = dir_.path() / "object";
    write_file(file, object);
    // This stores the object and returns its id but moves no branch. A test that wants to log by
    // branch name has to point a ref at the id itself.
    return git(root_, {"hash-object", "-t", "commit", "-w", file.string()});
  }

  std::string rev(const std::string& revision) { return git(root_, {"rev-parse", revision}); }

  std::string tree_;
};

TEST_F(LogTest, ReadsWhatGitPrintsForAwkwardCommits) {
  struct Case {
    const char* name;
    std::string author;     // raw "name <email> time zone"
    std::string committer;
    std::string message;    // raw message bytes
    // What git prints, which can differ from the raw bytes: the invalid byte 0xFF comes back as
    // the replacement character EF BF BD, a subject over two lines is joined by a space, and line
    // breaks at the end are gone.
    std::string want_author, want_email, want_subject, want_message;
    std::int64_t authored, committed;
  };
  const Case cases[] = {
      {"plain", "Ana Lima <ana@x.test> 1700000000 +0100", "C <c@x.test> 1700000100 +0000", "Plain subject\n\nBody\n",
       "Ana Lima", "ana@x.test", "Plain subject", "Plain subject\n\nBody", 1700000000, 1700000100},
      {"quotes", "O'Brien \"the Quoter\" <ob@x.test> 1 +0000", "C <c@x.test> 2 +0000", "Say \"hi\" and 'bye'\n",
       "O'Brien \"the Quoter\"", "ob@x.test", "Say \"hi\" and 'bye'", "Say \"hi\" and 'bye'", 1, 2},
      {"non-ASCII", "Núñez 李雷 🚀 <núñez@x.test> 5 +0900", "C <c@x.test> 6 +0000", "Ünïcödé ✓\n", "Núñez 李雷 🚀",
       "núñez@x.test", "Ünïcödé ✓", "Ünïcödé ✓", 5, 6},
      {"invalid UTF-8", "Bad\xff Byte <b@x.test> 7 +0000", "C <c@x.test> 8 +0000", "subject \xfe\n",
       "Bad\xef\xbf\xbd Byte", "b@x.test", "subject \xef\xbf\xbd", "subject \xef\xbf\xbd", 7, 8},
      {"subject over two lines", "A <a@x.test> 9 +0000", "C <c@x.test> 10 +0000", "first line\nsecond line\n\nbody\n",
       "A", "a@x.test", "first line second line", "first line\nsecond line\n\nbody", 9, 10},
      {"separator in the body", "A <a@x.test> 11 +0000", "C <c@x.test> 12 +0000", "s\n\nleft\x1fright\n", "A",
       "a@x.test", "s", "s\n\nleft\x1fright", 11, 12},
      {"trailing blank lines", "A <a@x.test> 13 +0000", "C <c@x.test> 14 +0000", "tidy\n\n\n\n", "A", "a@x.test", "tidy",
       "tidy", 13, 14},
      {"empty message", "A <a@x.test> 15 +0000", "C <c@x.test> 16 +0000", "", "A", "a@x.test", "", "", 15, 16},
      {"the first second", "A <a@x.test> 0 +0000", "C <c@x.test> 0 +0000", "epoch\n", "A", "a@x.test", "epoch",
       "epoch", 0, 0},
      {"before 1970", "Old Timer <old@x.test> -100000 +0000", "C <c@x.test> -200 -0100", "from the sixties\n",
       "Old Timer", "old@x.test", "from the sixties", "from the sixties", -100000, -200},
      {"author before 1970 only", "A <a@x.test> -1 +0000", "C <c@x.test> 17 +0000", "mixed\n", "A", "a@x.test", "mixed",
       "mixed", -1, 17},
  };
  std::optional<std::string> parent;
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    // Each commit becomes the parent of the next, which makes one straight line. Git reaches a
    // parent only through its child, so the log runs from the last case to the first even though
    // the commit times jump back before 1970.
    parent = raw_commit(parent, c.author, c.committer, c.message);
    ids.push_back(*parent);
  }
  git(root_, {"update-ref", "refs/heads/awkward", *parent});
  Repo repo = open();

  auto commits = ok(repo.log("awkward", 100));
  std::vector<std::pair<CommitInfo, std::string>> streamed;
  ok(repo.log_each("awkward", {}, [&](CommitInfo commit, std::string message) {
    streamed.emplace_back(std::move(commit), std::move(message));
    return true;
  }));
  ASSERT_EQ(commits.size(), std::size(cases));
  ASSERT_EQ(streamed.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Case and id are both taken from the far end with the same index, so commits[0] is checked
    // against the last case.
    const Case& c = cases[std::size(cases) - 1 - i];  // newest first
    SCOPED_TRACE(c.name);
    const std::string& id = ids[std::size(cases) - 1 - i];
    // The short id is asked from git, since its length depends on the repository. The milliseconds
    // are the author time times 1000, so -100000 becomes -100000000.
    CommitInfo want{.sha = id, .short_ = git(root_, {"rev-parse", "--short", id}), .subject = c.want_subject,
                    .author = c.want_author, .email = c.want_email, .message_hash = ops::message_hash(c.want_message),
                    .time_ms = c.authored * 1000, .authored = c.authored, .committed = c.committed};
    EXPECT_EQ(commits[i], want);
    EXPECT_EQ(streamed[i].first, want);
    EXPECT_EQ(streamed[i].second, c.want_message);
  }
}

TEST_F(LogTest, ACommitWithoutReadableTimesIsLeftOutAndTheOthersKept) {
  std::string before = raw_commit(std::nullopt, "A <a@x.test> 1 +0000", "C <c@x.test> 1 +0000", "before\n");
  write_file(dir_.path() / "broken", "tree " + tree_ + "\nparent " + before +
                                        "\nauthor A <a@x.test> soon +0000\ncommitter C <c@x.test> later +0000\n\nbroken\n");
  // Without --literally git checks the object's format and would refuse times such as "soon".
  std::string broken = git(root_, {"hash-object", "-t", "commit", "-w", "--literally", (dir_.path() / "broken").string()});
  // The unreadable commit sits between two good ones, so the reader has to pass over it to reach
  // "before".
  std::string after = raw_commit(broken, "A <a@x.test> 3 +0000", "C <c@x.test> 3 +0000", "after\n");
  git(root_, {"update-ref", "refs/heads/broken", after});
  Repo repo = open();

  std::vector<std::string> logged, streamed;
  for (const auto& commit : ok(repo.log("broken", 10))) logged.push_back(commit.subject);
  ok(repo.log_each("broken", {}, [&](CommitInfo commit, std::string) {
    streamed.push_back(commit.subject);
    return true;
  }));
  EXPECT_EQ(logged, (std::vector<std::string>{"after", "before"}));
  EXPECT_EQ(streamed, logged);
}

TEST_F(LogTest, LimitsAndRanges) {
  for (int i = 1; i <= 4; ++i) commit_files({{"a.txt", std::to_string(i)}}, "c" + std::to_string(i));
  Repo repo = open();
  auto subjects = [](const std::vector<CommitInfo>& commits) {
    std::vector<std::string> out;
    for (const auto& c : commits) out.push_back(c.subject);
    return out;
  };
  using Subjects = std::vector<std::string>;
  EXPECT_EQ(subjects(ok(repo.log("HEAD", 3))), (Subjects{"c4", "c3", "c2"}));
  EXPECT_EQ(subjects(ok(repo.log("HEAD~3..HEAD", 10))), (Subjects{"c4", "c3", "c2"}));
  // A limit of 0 means no commits, not an unlimited log.
  EXPECT_EQ(subjects(ok(repo.log("HEAD", 0))), Subjects{});
  // The range holds c2, c3 and c4. The limit of 2 first keeps the newest, c4 and c3, and only then
  // is the order turned round.
  EXPECT_EQ(subjects(ok(repo.commits_since("HEAD~3", "HEAD", 2))), (Subjects{"c3", "c4"}));  // the newest, oldest first

  std::string files = ok(repo.files_log("HEAD", 2));
  // Each commit starts with 0x1E and an empty line before its file names. The line break after the
  // last name is cut from the output.
  EXPECT_EQ(files, "\x1e\n\na.txt\n\x1e\n\na.txt");
}

TEST_F(LogTest, StreamedLogFiltersAndStops) {
  auto commit_as = [&](const std::string& name, const std::string& path, const std::string& subject) {
    write_file(root_ / path, subject);
    git(root_, {"add", "-A"});
    git(root_, {"-c", "user.name=" + name, "-c", "user.email=" + name.substr(0, 3) + "@x.test", "commit", "-q", "-m",
                subject});
  };
  // The plus signs and brackets have a meaning in a regular expression: unescaped, the filter text
  // would not match this very name. The second name resembles it but must stay out of the result.
  commit_as("C++ Dev (bot)", "lib/one.c", "bot one");
  commit_as("Cxx Dev bot", "lib/two.c", "lookalike");
  commit_as("Ana", "*.txt", "star file");
  commit_as("Ana", "b.txt", "plain file");
  commit_as("c++ dev (BOT)", "lib/three.c", "bot two");
  Repo repo = open();

  struct Case {
    const char* name;
    LogFilter filter;
    std::vector<std::string> subjects;
  };
  // Author and path are trimmed, and a blank one does not filter. As a pattern, "*.txt" would also
  // find b.txt and a.txt. Skip counts matching commits: "dev" matches bot two, lookalike and bot
  // one, and skipping one leaves the last two.
  const Case cases[] = {
      {"everything", {}, {"bot two", "plain file", "star file", "lookalike", "bot one", "base"}},
      {"author as literal text, any case", {.author = "  c++ DEV (bot) "}, {"bot two", "bot one"}},
      {"author of only white space", {.author = " \t"}, {"bot two", "plain file", "star file", "lookalike", "bot one", "base"}},
      {"author by e-mail", {.author = "Ana@"}, {"plain file", "star file"}},
      {"path names one file, not a pattern", {.path = " *.txt "}, {"star file"}},
      {"path of a folder", {.path = "lib"}, {"bot two", "lookalike", "bot one"}},
      {"blank path", {.path = " "}, {"bot two", "plain file", "star file", "lookalike", "bot one", "base"}},
      {"skip", {.skip = 4}, {"bot one", "base"}},
      {"skip with author", {.author = "dev", .skip = 1}, {"lookalike", "bot one"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    ok(repo.log_each("HEAD", c.filter, [&](CommitInfo commit, std::string) {
      got.push_back(commit.subject);
      return true;
    }));
    EXPECT_EQ(got, c.subjects);
  }

  // Stopping ends git early and is still a success.
  std::vector<std::string> first;
  ok(repo.log_each("HEAD", {}, [&](CommitInfo commit, std::string) {
    first.push_back(commit.subject);
    return false;
  }));
  EXPECT_EQ(first, std::vector<std::string>{"bot two"});
}

TEST_F(LogTest, StoppingALongLogEndsGit) {
  // More output than a pipe holds, so git is still writing when the reader stops.
  std::optional<std::string> parent;
  // Four messages of 300000 bytes make about 1.2 MB, while a pipe on Linux holds 64 KiB by
  // default.
  for (int i = 0; i < 4; ++i) {
    parent = raw_commit(parent, "A <a@x.test> 1 +0000", "C <c@x.test> 1 +0000",
                        "commit " + std::to_string(i) + "\n\n" + std::string(300000, 'x') + "\n");
  }
  git(root_, {"update-ref", "refs/heads/long", *parent});
  Repo repo = open();
  int seen = 0;
  // The first call compares 1 < 2 and goes on, the second compares 2 < 2 and stops, so a third
  // call would mean that the stop was not obeyed.
  ok(repo.log_each("long", {}, [&](CommitInfo, std::string) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

TEST_F(LogTest, MergeBasesAncestryAndCounts) {
  // The history built here forks at base: main has one commit of its own and side has two, while
  // lonely starts from a root of its own and shares nothing with either.
  std::string base = rev("HEAD");
  commit_files({{"a.txt", "main 1"}}, "main 1");
  git(root_, {"switch", "-q", "-c", "side", base});
  commit_files({{"s.txt", "1"}}, "side 1");
  commit_files({{"s.txt", "2"}}, "side 2");
  git(root_, {"switch", "-q", "--orphan", "lonely"});
  commit_files({{"l.txt", "l"}}, "lonely");
  // The test has to end up on side, because branch_commits names only the other branch and takes
  // the checked-out one as the branch to list.
  git(root_, {"switch", "-q", "side"});
  Repo repo = open();

  // A failed call and an answer of "no commit" both become nullopt here, so the checks below do
  // not tell one from the other.
  auto id = [](const Result<std::optional<Oid>>& found) -> std::optional<std::string> {
    if (!found || !*found) return std::nullopt;
    return (*found)->text();
  };
  EXPECT_EQ(id(repo.merge_base("main", "side")), base);
  EXPECT_EQ(id(repo.merge_base("main", "lonely")), std::nullopt);
  EXPECT_EQ(id(repo.merge_base("main", "no-such-branch")), std::nullopt);
  EXPECT_EQ(id(repo.merge_base("--all", "main")), std::nullopt);  // a revision, never an option

  struct Ancestry {
    const char* a;
    const char* b;
    bool expected;
  };
  // A commit counts as its own ancestor. An unknown name, or one that looks like an option, gives
  // the answer false and not an error.
  const Ancestry ancestry[] = {
      {"main~1", "side", true}, {"main", "side", false}, {"side", "side", true}, {"nothing", "side", false},
      {"--help", "side", false},
  };
  for (const auto& c : ancestry) EXPECT_EQ(ok(repo.is_ancestor(c.a, c.b)), c.expected) << c.a << " " << c.b;

  // The count is of commits that the second revision has and the first lacks, so swapping the
  // names changes it from 2 to 1.
  EXPECT_EQ(ok(repo.count_between("main", "side")), 2u);
  EXPECT_EQ(ok(repo.count_between("side", "main")), 1u);
  EXPECT_EQ(ok(repo.count_between("side", "side")), 0u);

  auto subjects = [](const std::vector<CommitInfo>& commits) {
    std::vector<std::string> out;
    for (const auto& c : commits) out.push_back(c.subject);
    return out;
  };
  using Subjects = std::vector<std::string>;
  EXPECT_EQ(subjects(ok(repo.commits_since("main", "side", 10))), (Subjects{"side 1", "side 2"}));
  EXPECT_EQ(subjects(ok(repo.branch_commits("main", 10))), (Subjects{"side 1", "side 2"}));
  EXPECT_EQ(subjects(ok(repo.branch_commits("main", 1))), (Subjects{"side 2"}));
  // lonely does have a commit that main lacks, yet the result is empty: without a shared ancestor
  // there is no point to count from.
  EXPECT_TRUE(ok(repo.commits_since("main", "lonely", 10)).empty());
  EXPECT_TRUE(ok(repo.branch_commits("lonely", 10)).empty());
}

TEST_F(LogTest, PatchIdsFindTheSameChangeUnderAnotherId) {
  std::string base = rev("HEAD");
  commit_files({{"b.txt", "change\n"}}, "the change");
  std::string original = rev("HEAD");
  git(root_, {"commit", "-q", "--allow-empty", "-m", "nothing"});
  std::string empty = rev("HEAD");
  git(root_, {"switch", "-q", "-c", "other", base});
  // This commit gives the picked one another parent. Picked straight onto base within the same
  // second, the change could come out as the very same commit, and there would be no second id to
  // compare.
  commit_files({{"c.txt", "elsewhere\n"}}, "elsewhere");
  git(root_, {"cherry-pick", original});
  std::string picked = rev("HEAD");
  Repo repo = open();

  auto pairs = ok(repo.patch_ids({original, empty, picked}));
  // The pairs keep the order asked for but skip commits without a patch, so a position in the
  // result does not match the position in the request.
  ASSERT_EQ(pairs.size(), 2u);  // the empty commit has no patch
  EXPECT_EQ(pairs[0].first, original);
  EXPECT_EQ(pairs[1].first, picked);
  EXPECT_EQ(pairs[0].second.size(), 40u);
  EXPECT_EQ(pairs[0].second, pairs[1].second);
}

// One show read for both must give what the log and patch-id give apart, for
// messages that read like a patch or like the next commit's header too.
TEST_F(LogTest, CommitsWithPatchIdsReadAsTheLogAndPatchIdsDo) {
  const std::string base = rev("HEAD");
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::pair<std::string, std::string>> files;  // none: an empty commit
  };
  const Case cases[] = {
      {"a change", "Change b\n\nwith a body\n", {{"b.txt", "b\n"}}},
      {"a body that reads as a patch", "Patch-like\n\ndiff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-b\n+x\n",
       {{"b.txt", "b, again\n"}}},
      {"a body that reads as the next header", "Header-like\n\ncommit " + base + "\n", {{"c.txt", "c\n"}}},
      {"no change at all", "Nothing\n", {}},
      {"a separator in the body", "Separated\n\nleft\x1fright\n", {{"d.txt", "d\n"}}},
  };
  // The base commit takes place 0, so the case at index i ends up at ids[i + 1]. The fixed
  // positions checked at the end of the test rest on this.
  std::vector<std::string> ids = {base};
  for (const Case& c : cases) {
    for (const auto& [path, text] : c.files) write_file(root_ / path, text);
    write_file(dir_.path() / "message", c.message);
    git(root_, {"add", "-A"});
    // The message is stored byte for byte with --cleanup=verbatim, and --allow-empty lets the case
    // without files make a commit.
    git(root_, {"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-F", (dir_.path() / "message").string()});
    ids.push_back(rev("HEAD"));
  }
  // The raw commit carries the tree of the base commit, so against its parent it removes b.txt,
  // c.txt and d.txt. It therefore has a patch, besides its times before 1970.
  ids.push_back(raw_commit(ids.back(), "Old Timer <old@x.test> -100000 +0000", "C <c@x.test> -200 -0100", "before 1970\n"));
  Repo repo = open();

  const auto read = ok(repo.commits_with_patch_ids(ids));
  const auto patches = ok(repo.patch_ids(ids));
  ASSERT_EQ(read.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    auto logged = ok(repo.log(ids[i], 1));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(read[i].commit, logged.front());
    // patch_ids leaves out commits without a patch, so the match is made by id; a commit that is
    // not found must have no patch in the combined reading either.
    auto patch = std::ranges::find(patches, ids[i], &std::pair<std::string, std::string>::first);
    EXPECT_EQ(read[i].patch, patch == patches.end() ? std::nullopt : std::optional(patch->second));
  }
  // Place 4 is the case "no change at all", and place 2 the one whose body reads as a patch, which
  // must still get a patch id from its real change.
  EXPECT_FALSE(read[4].patch) << "the empty commit has no patch";
  EXPECT_TRUE(read[2].patch);
  EXPECT_TRUE(ok(repo.commits_with_patch_ids({})).empty());
}

TEST_F(LogTest, ErrorTexts) {
  Repo repo = open();
  // Takes the result of any of these calls, whatever its value type, and makes success visible as
  // text, so that an unexpected success fails the comparison.
  auto text_of = [](auto result) { return result ? std::string("(no error)") : result.error().text(); };
  struct Case {
    const char* name;
    std::string got;
    std::string expected;
  };
  const std::string format(ops::kLogFormat);
  // The git calls run while this array is being filled, not in the loop after it. The texts also
  // show how arguments are built: a blank author adds no option, "a.b" is escaped to "a\.b", and
  // paths get the :(literal) prefix, so "-p" stays a path.
  const Case cases[] = {
      {"log", text_of(repo.log("nope", 5)),
       "git log --no-color " + format + " -n5 --end-of-options nope -- failed (Some(128)): fatal: bad revision 'nope'"},
      {"log of an option-like range", text_of(repo.log("--all", 5)),
       "git log --no-color " + format + " -n5 --end-of-options --all -- failed (Some(128)): fatal: bad revision '--all'"},
      {"streamed log", text_of(repo.log_each("nope", {.author = " \t", .path = "a.txt"}, [](CommitInfo, std::string) { return true; })),
       "git log --no-color " + format +
           " --end-of-options nope -- :(literal)a.txt failed (Some(128)): fatal: bad revision 'nope'"},
      {"streamed log with every filter",
       text_of(repo.log_each("nope", {.author = "a.b", .path = "-p", .skip = 2}, [](CommitInfo, std::string) { return true; })),
       "git log --no-color " + format +
           " --author=a\\.b --regexp-ignore-case --extended-regexp --skip=2 --end-of-options nope -- :(literal)-p failed "
           "(Some(128)): fatal: bad revision 'nope'"},
      {"files log", text_of(repo.files_log("nope", 1)),
       "git log --no-merges --no-renames --name-only --format=%x1e -n1 --end-of-options nope -- failed (Some(128)): "
       "fatal: bad revision 'nope'"},
      {"count", text_of(repo.count_between("nope", "HEAD")),
       "git rev-list --count --end-of-options nope..HEAD -- failed (Some(128)): fatal: bad revision 'nope..HEAD'"},
      {"patch ids", text_of(repo.patch_ids({"nope"})),
       "git -c diff.suppressBlankEmpty=false -c diff.noprefix=false -c diff.mnemonicPrefix=false show --format=commit "
       "%H --patch --no-color --no-ext-diff --no-textconv --no-relative -M --diff-algorithm=myers -U3 "
       "--inter-hunk-context=0 --indent-heuristic --src-prefix=a/ --dst-prefix=b/ --end-of-options nope -- failed "
       "(Some(128)): fatal: bad revision 'nope'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

  // This has to come after the array above, whose calls need a git that can be found, and before
  // the next one, whose calls must fail to start it.
  NoGitOnPath no_git_on_path;
  auto callback = [](CommitInfo, std::string) { return true; };
  const std::string no_git = "cannot run git: No such file or directory (os error 2)";
  // An empty list of commits succeeds even here, which shows that git is not started for it.
  const Case spawn_cases[] = {
      {"log", text_of(repo.log("HEAD", 1)), no_git},
      {"streamed log", text_of(repo.log_each("HEAD", {}, callback)), no_git},
      {"merge base", text_of(repo.merge_base("HEAD", "HEAD")), no_git},
      {"ancestry", text_of(repo.is_ancestor("HEAD", "HEAD")), no_git},
      {"patch ids", text_of(repo.patch_ids({"HEAD"})), no_git},
      {"no commits: nothing to run", text_of(repo.patch_ids({})), "(no error)"},
  };
  for (const auto& c : spawn_cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

}  // namespace
}  // namespace qv_git::testing
