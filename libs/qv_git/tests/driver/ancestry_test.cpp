// Merge bases and ancestry walked in the process answer as git's command line
// does, over every kind of repository, and start no git of their own.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "../../src/driver/ancestry.hpp"
#include "../../src/driver/object_reader.hpp"
#include "driver/git_starts.hpp"
#include "git_fixture.hpp"
#include "qv_testing/git_kinds.hpp"
#include "qv_testing/scoped_env.hpp"

namespace qv_git::testing {
namespace {

// Commit dates of the shapes below, in seconds after `epoch`: by default before
// the commits of a kind, which are made now, so that a parent is newer than its child.
constexpr std::int64_t kPast = 1'700'000'000;
// After the commits of a kind: every parent older than its children.
constexpr std::int64_t kFuture = 2'000'000'000;

// git in `folder` with both its dates fixed at `when` seconds.
void git_at(const fs::path& folder, int when, std::vector<std::string> args, std::int64_t epoch = kPast) {
  process::Command command{.program = "git"};
  command.args = {"-C", folder.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  const std::string date = fmt::format("@{} +0000", epoch + when);
  command.set_env("LC_ALL", "C").set_env("GIT_AUTHOR_DATE", date).set_env("GIT_COMMITTER_DATE", date);
  auto run = process::run(command);
  ASSERT_TRUE(run && run->status.success()) << fmt::format("git {}", fmt::join(args, " "));
}

void commit_at(const fs::path& at, int when, const std::string& file, std::int64_t epoch = kPast) {
  write_file(at / file, file + "\n");
  git(at, {"add", file});
  git_at(at, when, {"commit", "-q", "-m", file}, epoch);
}

// Branches `a` and `b` from `start` with a commit each, at the times given,
// and their criss-cross merges `a`m and `b`m, both at `merged`.
void criss_cross(const fs::path& at, const std::string& start, const std::string& a, int a_when,
                 const std::string& b, int b_when, int merged, std::int64_t epoch) {
  git(at, {"checkout", "-q", "-b", a, start});
  commit_at(at, a_when, a + "1", epoch);
  git(at, {"checkout", "-q", "-b", b, start});
  commit_at(at, b_when, b + "1", epoch);
  git(at, {"checkout", "-q", "-b", a + "m", a});
  git_at(at, merged, {"merge", "-q", "--no-ff", "-m", a + "m", b}, epoch);
  git(at, {"checkout", "-q", "-b", b + "m", b});
  git_at(at, merged + 1, {"merge", "-q", "--no-ff", "-m", b + "m", a}, epoch);
}

// Two criss-cross merges over the checked-out commit (xm/ym with bases of two
// dates, pm/qm with bases of one date) and a history of its own (lone).
void add_shapes(const fs::path& at, std::int64_t epoch = kPast) {
  const std::string start = git(at, {"rev-parse", "HEAD"});
  const std::string branch = git(at, {"rev-parse", "--abbrev-ref", "HEAD"});
  criss_cross(at, start, "x", 10, "y", 20, 30, epoch);
  criss_cross(at, start, "p", 50, "q", 50, 60, epoch);
  git(at, {"checkout", "-q", "--orphan", "lone"});
  commit_at(at, 70, "lone", epoch);
  git(at, {"checkout", "-q", branch == "HEAD" ? start : branch});
}

const std::vector<std::string> kRevisions = {
    "HEAD", "main", "topic", "v1", "light", "origin/main", "origin/topic", "x", "y", "xm", "ym", "pm", "qm", "lone",
    "HEAD~1", "HEAD^{tree}", "no-such-ref", "origin/xm", "origin/ym", "origin/pm"};

struct Answers {
  std::vector<std::string> merge_bases;  // per ordered pair: the base, "" for none
  std::vector<bool> ancestors;           // per ordered pair
  std::vector<std::string> ranges;       // per ordered pair a, b: "a..b" listed oldest first, "error" for none
  std::vector<std::string> merges;       // per ordered pair a, b: whether "a..b" holds a merge, "error" for none
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

Answers ours_ranges(const Repo& repo) {
  Answers answers;
  for (const auto& a : kRevisions) {
    for (const auto& b : kRevisions) {
      auto listed = repo.rev_list(a + ".." + b);
      answers.ranges.push_back(listed ? joined(*listed) : "error");
      auto merges = repo.has_merges(a + ".." + b);
      answers.merges.push_back(merges ? (*merges ? "yes" : "no") : "error");
    }
  }
  return answers;
}

Answers gits_ranges(const fs::path& at) {
  Answers answers;
  for (const auto& a : kRevisions) {
    for (const auto& b : kRevisions) {
      process::Command listing{.program = "git", .args = {"-C", at.string(), "rev-list", "--reverse", a + ".." + b}};
      auto listed = process::run(listing);
      answers.ranges.push_back(listed && listed->status.success() ? std::string(listed->out.begin(), listed->out.end())
                                                                  : "error");
      process::Command merges{.program = "git",
                              .args = {"-C", at.string(), "rev-list", "--merges", "--max-count=1", a + ".." + b}};
      auto found = process::run(merges);
      answers.merges.push_back(!found || !found->status.success() ? "error" : found->out.empty() ? "no" : "yes");
    }
  }
  return answers;
}

Answers ours(const Repo& repo) {
  Answers answers;
  for (const auto& a : kRevisions) {
    for (const auto& b : kRevisions) {
      auto base = repo.merge_base(a, b);
      EXPECT_TRUE(base) << base.error().text();
      answers.merge_bases.push_back(base && *base ? (*base)->text() : "");
      auto ancestor = repo.is_ancestor(a, b);
      EXPECT_TRUE(ancestor) << ancestor.error().text();
      answers.ancestors.push_back(ancestor && *ancestor);
    }
  }
  return answers;
}

Answers gits(const fs::path& at) {
  Answers answers;
  for (const auto& a : kRevisions) {
    for (const auto& b : kRevisions) {
      process::Command base{.program = "git", .args = {"-C", at.string(), "merge-base", a, b}};
      auto said = process::run(base);
      std::string text = said && said->status.success() ? std::string(said->out.begin(), said->out.end()) : "";
      while (text.ends_with('\n')) text.pop_back();
      answers.merge_bases.push_back(text);
      process::Command ancestor{.program = "git", .args = {"-C", at.string(), "merge-base", "--is-ancestor", a, b}};
      auto told = process::run(ancestor);
      answers.ancestors.push_back(told && told->status.success());
    }
  }
  return answers;
}

// Each answer of the pair a, b that both sides gave.
void expect_same(const Answers& found, const Answers& expected) {
  ASSERT_EQ(found.merge_bases.size(), expected.merge_bases.size());
  ASSERT_EQ(found.ranges.size(), expected.ranges.size());
  for (std::size_t i = 0; i < std::max(found.merge_bases.size(), found.ranges.size()); ++i) {
    SCOPED_TRACE(fmt::format("{} {}", kRevisions[i / kRevisions.size()], kRevisions[i % kRevisions.size()]));
    if (i < found.merge_bases.size()) {
      EXPECT_EQ(found.merge_bases[i], expected.merge_bases[i]);
      EXPECT_EQ(found.ancestors[i], expected.ancestors[i]);
    }
    if (i < found.ranges.size()) {
      EXPECT_EQ(found.ranges[i], expected.ranges[i]);
      EXPECT_EQ(found.merges[i], expected.merges[i]);
    }
  }
}

Repo opened(const fs::path& at) {
  auto repo = Repo::open(at);
  if (!repo) throw std::runtime_error(repo.error().text());
  return *repo;
}

// What `read` gives, with the git commands it started written to `trace`.
template <class Read>
auto traced(const fs::path& trace, Read read) {
  qv_testing::ScopedEnv env;
  env.set("GIT_TRACE2_EVENT", trace.string());
  return read();
}

class AncestryKindsTest : public ::testing::TestWithParam<qv_testing::GitKind> {};

TEST_P(AncestryKindsTest, AnswersAsGitsMergeBaseWithoutStartingIt) {
  TempDir dir;
  const fs::path at = GetParam().make(dir.path() / "kind");
  add_shapes(at);
  Repo repo = opened(at);
  const Answers found = traced(dir.path() / "trace", [&] { return ours(repo); });
  expect_same(found, gits(at));
  // Only the two bases of one date go to git: which one it prints follows its own queue.
  EXPECT_EQ(started_with(dir.path() / "trace", "merge-base"), 2u);
}

TEST_P(AncestryKindsTest, ListsRangesAsGitsRevListAndWalksALineWithoutIt) {
  TempDir dir;
  const fs::path at = GetParam().make(dir.path() / "kind");
  add_shapes(at);
  Repo repo = opened(at);
  expect_same(ours_ranges(repo), gits_ranges(at));
  {
    qv_testing::ScopedEnv env;
    env.set("GIT_TRACE2_EVENT", (dir.path() / "trace").string());
    for (const char* range : {"HEAD..x", "HEAD..HEAD", "HEAD..xm^1"}) {
      EXPECT_TRUE(repo.rev_list(range)) << range;
      EXPECT_FALSE(repo.has_merges(range).value_or(true)) << range;
    }
  }
  EXPECT_EQ(started_with(dir.path() / "trace", "rev-list"), 0u);
}

// Per ordered pair a, b: "a..b" counted, and "a...b" counted per side; "error" for none.
struct Counts {
  std::vector<std::string> between;
  std::vector<std::string> apart;
};

Counts our_counts(const Repo& repo) {
  Counts counts;
  for (const auto& a : kRevisions) {
    for (const auto& b : kRevisions) {
      auto between = repo.count_between(a, b);
      counts.between.push_back(between ? std::to_string(*between) : "error");
      auto apart = repo.ahead_behind(a, b);
      counts.apart.push_back(apart ? fmt::format("{}\t{}", apart->first, apart->second) : "error");
    }
  }
  return counts;
}

std::string counted_by_git(const fs::path& at, std::vector<std::string> args) {
  process::Command command{.program = "git", .args = {"-C", at.string(), "rev-list", "--count"}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto run = process::run(command);
  if (!run || !run->status.success()) return "error";
  std::string text(run->out.begin(), run->out.end());
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

Counts gits_counts(const fs::path& at) {
  Counts counts;
  for (const auto& a : kRevisions) {
    for (const auto& b : kRevisions) {
      counts.between.push_back(counted_by_git(at, {a + ".." + b}));
      counts.apart.push_back(counted_by_git(at, {"--left-right", a + "..." + b}));
    }
  }
  return counts;
}

void expect_same(const Counts& found, const Counts& expected) {
  ASSERT_EQ(found.between.size(), expected.between.size());
  for (std::size_t i = 0; i < found.between.size(); ++i) {
    SCOPED_TRACE(fmt::format("{} {}", kRevisions[i / kRevisions.size()], kRevisions[i % kRevisions.size()]));
    EXPECT_EQ(found.between[i], expected.between[i]);
    EXPECT_EQ(found.apart[i], expected.apart[i]);
  }
}

// Merges, a side with no common base and equal refs among the pairs; only a
// revision that names no commit leaves its pair to git, which words the error.
TEST_P(AncestryKindsTest, CountsCommitsApartAsGitsRevListWithoutStartingIt) {
  TempDir dir;
  const fs::path at = GetParam().make(dir.path() / "kind");
  add_shapes(at, kFuture);
  Repo repo = opened(at);
  const Counts found = traced(dir.path() / "trace", [&] { return our_counts(repo); });
  expect_same(found, gits_counts(at));
  std::size_t naming_no_commit = 0;
  for (const auto& revision : kRevisions) {
    process::Command peel{.program = "git",
                          .args = {"-C", at.string(), "rev-parse", "-q", "--verify", revision + "^{commit}"}};
    auto peeled = process::run(peel);
    if (!peeled || !peeled->status.success()) ++naming_no_commit;
  }
  const std::size_t pairs_to_git = 2 * naming_no_commit * kRevisions.size() - naming_no_commit * naming_no_commit;
  EXPECT_EQ(started_with(dir.path() / "trace", "rev-list"), 2 * pairs_to_git);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AncestryKindsTest, ::testing::ValuesIn(qv_testing::git_kinds()),
                         qv_testing::git_kind_name);

class AncestryTest : public ::testing::Test {
 protected:
  fs::path made() {
    const fs::path at = dir_.path() / "work";
    fs::create_directories(at);
    git(at, {"init", "-q", "-b", "main"});
    commit_at(at, 0, "first");
    add_shapes(at);
    return at;
  }
  TempDir dir_;
};

// What git reads in place of a commit's own parents: the walk leaves those repositories to git.
TEST_F(AncestryTest, ReplacedParentsAndGraftsAnswerAsGit) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"replace ref", [](const fs::path& at) { git(at, {"replace", "--graft", "y", "lone"}); }},
      {"packed replace ref",
       [](const fs::path& at) {
         git(at, {"replace", "--graft", "x", "lone"});
         git(at, {"pack-refs", "--all", "--prune"});
       }},
      {"grafts file",
       [](const fs::path& at) {
         write_file(at / ".git" / "info" / "grafts", git(at, {"rev-parse", "x"}) + "\n");
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const fs::path at = dir_.path() / each.name;
    fs::create_directories(at);
    git(at, {"init", "-q", "-b", "main"});
    commit_at(at, 0, "first", kFuture);
    add_shapes(at, kFuture);
    Repo repo = opened(at);
    (void)ours(repo);  // the commits are cached before their parents are replaced
    (void)our_counts(repo);
    each.change(at);
    expect_same(ours(repo), gits(at));
    expect_same(ours_ranges(repo), gits_ranges(at));
    expect_same(our_counts(repo), gits_counts(at));
  }
}

TEST_F(AncestryTest, AKilledReaderGivesGitsAnswer) {
  const fs::path at = made();
  Repo repo = opened(at);
  ASSERT_TRUE(repo.merge_base("xm", "main"));
  auto pid = driver::reader_pid(repo);
  ASSERT_TRUE(pid);
  ::kill(*pid, SIGKILL);
  expect_same(ours(repo), gits(at));
}

TEST_F(AncestryTest, ManyThreadsGetOneThreadsAnswers) {
  const fs::path at = made();
  Repo repo = opened(at);
  const Answers expected = gits(at);
  std::vector<std::jthread> threads;
  std::vector<std::string> wrong(16);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 64; ++round) {
        const std::size_t i = (t * 64 + round) * 7 % expected.merge_bases.size();
        auto base = repo.merge_base(kRevisions[i / kRevisions.size()], kRevisions[i % kRevisions.size()]);
        auto ancestor = repo.is_ancestor(kRevisions[i / kRevisions.size()], kRevisions[i % kRevisions.size()]);
        if (!base || (*base ? (*base)->text() : "") != expected.merge_bases[i] || !ancestor ||
            *ancestor != expected.ancestors[i]) {
          wrong[t] = fmt::format("pair {}", i);
        }
      }
    });
  }
  threads.clear();
  for (const auto& each : wrong) EXPECT_EQ(each, "");
}

// A shallow boundary deepened later moves the answer as it moves git's.
TEST_F(AncestryTest, FollowsTheShallowBoundaryAsItMoves) {
  const fs::path origin = made();
  const fs::path clone = dir_.path() / "clone";
  git(dir_.path(), {"clone", "-q", "--depth", "1", "--no-single-branch", "file://" + origin.string(), clone.string()});
  Repo repo = opened(clone);
  expect_same(ours(repo), gits(clone));
  git(clone, {"fetch", "-q", "--deepen", "2"});
  expect_same(ours(repo), gits(clone));
}

// Where a parent is newer than its child, git's own rule of when to stop
// decides what it counts: the counts are git's.
TEST_F(AncestryTest, CountsOverAParentNewerThanItsChildAreGits) {
  const fs::path at = made();
  Repo repo = opened(at);
  const Counts found = traced(dir_.path() / "trace", [&] { return our_counts(repo); });
  expect_same(found, gits_counts(at));
  EXPECT_GT(started_with(dir_.path() / "trace", "rev-list"), 0u);
}

// A walk that would visit more commits than its bound leaves the question to
// git, which gives the same answers.
TEST_F(AncestryTest, AWalkPastItsBoundAsksGitForTheSameAnswer) {
  const fs::path at = dir_.path() / "long";
  fs::create_directories(at);
  git(at, {"init", "-q", "-b", "main"});
  for (int i = 0; i < 12; ++i) commit_at(at, i, "c" + std::to_string(i), kFuture);
  git(at, {"branch", "old", "main~10"});
  git(at, {"checkout", "-q", "-b", "side", "main~11"});
  commit_at(at, 20, "side", kFuture);
  Repo repo = opened(at);
  struct Read {
    std::string name;
    std::string command;  // the git command a walk past its bound starts
    std::function<std::string()> answer;
  };
  const std::vector<Read> reads = {
      {"count", "rev-list", [&] { return std::to_string(repo.count_between("old", "main").value_or(99)); }},
      {"apart", "rev-list",
       [&] {
         auto apart = repo.ahead_behind("side", "main").value_or(std::pair(99u, 99u));
         return fmt::format("{} {}", apart.first, apart.second);
       }},
      {"merge base", "merge-base",
       [&] {
         auto base = repo.merge_base("side", "main");
         return base && *base ? (*base)->text() : "none";
       }},
      {"ancestor", "merge-base", [&] { return repo.is_ancestor("side~1", "main").value_or(false) ? "yes" : "no"; }},
      {"line", "rev-list", [&] { return fmt::format("{}", fmt::join(repo.rev_list("old..main").value_or(std::vector<std::string>{}), " ")); }},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.name);
    const std::string within = read.answer();
    driver::set_walk_bound(5);
    const std::string past = traced(dir_.path() / (read.name + ".trace"), read.answer);
    driver::set_walk_bound(0);
    EXPECT_EQ(past, within);
    EXPECT_GT(started_with(dir_.path() / (read.name + ".trace"), read.command), 0u);
  }
  EXPECT_EQ(repo.count_between("old", "main").value_or(0), 10u);
  EXPECT_EQ(repo.ahead_behind("side", "main").value_or(std::pair(0u, 0u)), std::pair(1u, 11u));
}

}  // namespace
}  // namespace qv_git::testing
