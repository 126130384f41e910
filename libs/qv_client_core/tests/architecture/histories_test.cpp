// A commit's history: the log of its latest 2,000 commits without merges, read
// from git once per commit and then shared from memory.

#include "qv_client_core/architecture/histories.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"

namespace qv_client_core::architecture {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;

// Feeds the whole stream to one git process, so thousands of commits cost a single start. A failed
// ASSERT ends this helper only; the calling test records the failure and goes on.
void fast_import(const fs::path& repo, const std::string& stream) {
  auto opened = qv_git::Repo::open(repo);
  ASSERT_TRUE(opened) << opened.error().text();
  auto made =
      opened->run_with_input({"fast-import", "--quiet"},
                             qv_model::ByteView(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
  ASSERT_TRUE(made) << made.error().text();
  // fast-import writes objects and refs but touches neither the index nor the working tree, so the
  // checkout has to be brought to the new main by hand.
  git(repo, {"reset", "-q", "--hard", "main"});
}

// Text of one fast-import commit on main. Its parent is the branch's tip in the stream, and
// `merge` adds a second one. Commit times rise by a second per number, so log order follows the
// numbers. The message must be exactly the three bytes that "data 3" announces, hence the last
// digit only: number 2100 gives "c0" and a newline.
std::string commit_of(int number, const std::vector<std::string>& paths, const std::string& merge = "") {
  std::string stream = "commit refs/heads/main\ncommitter Test <test@example.test> " +
                       std::to_string(1700000000 + number) + " +0000\ndata 3\nc" + std::to_string(number % 10) + "\n";
  // The stream's grammar wants the merge line after the message and before the file changes.
  if (!merge.empty()) stream += "merge " + merge + "\n";
  for (const auto& path : paths) {
    // The number as content makes every commit really change the file; equal content would leave
    // the path out of the log. Number 12 writes "12" and a newline, announced as three bytes.
    const std::string content = std::to_string(number) + "\n";
    stream += "M 100644 inline " + path + "\ndata " + std::to_string(content.size()) + "\n" + content;
  }
  return stream + "\n";
}

// 2,100 commits on top of the world's first: hot.rs in every second, cold.rs in
// every tenth, a/x.rs with b/y.rs in every fifth, and other.rs in the rest.
void long_history(const fs::path& repo) {
  // Starts the imported line at the existing HEAD. Without this the first imported commit would
  // have no parent, and the world's first commit would not be part of main's history.
  std::string stream = "reset refs/heads/main\nfrom " + git(repo, {"rev-parse", "HEAD"}) + "\n\n";
  for (int number = 1; number <= 2100; ++number) {
    // Number 7 changes other.rs alone, number 5 the a and b files, and number 10 all but other.rs.
    // The latest 2,000 commits are numbers 101 to 2100, which hold 1,000 even numbers, 400
    // multiples of five and 200 multiples of ten.
    std::vector<std::string> paths;
    if (number % 2 == 0) paths.push_back("hot.rs");
    if (number % 10 == 0) paths.push_back("cold.rs");
    if (number % 5 == 0) paths.insert(paths.end(), {"a/x.rs", "b/y.rs"});
    if (paths.empty()) paths.push_back("other.rs");
    stream += commit_of(number, paths);
  }
  fast_import(repo, stream);
}

// `changes` runs parallel to `files`, so a path's index in one is its index in the other. A path
// the history does not hold counts as 0, which is how the tables below say that a file must be
// absent.
std::uint32_t churn(const qv_arch::History& history, const std::string& path) {
  auto found = std::ranges::find(history.files, path);
  return found == history.files.end() ? 0 : history.changes[found - history.files.begin()];
}

using qv_testing::git_runs;

// Each case shapes a fresh repository and then states how many commits the history must count and
// how often given files changed in them.
TEST(HistoryAt, ReadsTheLatestCommitsWithoutMerges) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& repo, const fs::path& home);
    std::uint32_t commits;
    std::vector<std::pair<std::string, std::uint32_t>> churns;
  };
  const std::vector<Case> cases{
      {"one commit", [](const fs::path&, const fs::path&) {}, 1, {{"README.md", 1}}},
      {"more than 2,000 commits: the latest 2,000",
       [](const fs::path& repo, const fs::path&) { long_history(repo); },
       2000,
       {{"hot.rs", 1000}, {"cold.rs", 200}, {"a/x.rs", 400}, {"README.md", 0}}},
      {"merges only on the branch, of a side line of one commit",
       [](const fs::path& repo, const fs::path&) {
         // The side commit names no parent, so it is a root of its own that holds side.rs alone.
         // Its mark lets the merges below refer to it.
         std::string stream =
             "commit refs/heads/side\nmark :1\ncommitter Test <test@example.test> 1700000000 +0000\n"
             "data 4\nside\nM 100644 inline side.rs\ndata 2\ns\n\n";
         stream += "reset refs/heads/main\nfrom " + git(repo, {"rev-parse", "HEAD"}) + "\n\n";
         // Each of the three commits has the previous main commit and the side commit as parents.
         // All three are left out as merges, and merged.rs, changed nowhere else, goes with them.
         // The first commit and the side commit remain, hence 2.
         for (int number = 1; number <= 3; ++number) stream += commit_of(number, {"merged.rs"}, ":1");
         fast_import(repo, stream);
       },
       2,
       {{"README.md", 1}, {"side.rs", 1}, {"merged.rs", 0}}},
      {"a shallow clone",
       [](const fs::path& repo, const fs::path& home) {
         long_history(repo);
         const fs::path shallow = home / "shallow";
         git(home, {"clone", "-q", "--depth", "20", "file://" + repo.string(), shallow.string()});
         // The clone takes the place of the full repository, so the loop below opens the same path
         // in every case. The old folder must go first, as a rename does not replace a folder with
         // contents.
         fs::remove_all(repo);
         fs::rename(shallow, repo);
       },
       20,
       // The clone's oldest commit has no parent there, so git lists its whole tree.
       {{"hot.rs", 10 + 1}, {"cold.rs", 2 + 1}, {"a/x.rs", 4 + 1}, {"README.md", 1}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    qv_testing::GitWorld world;
    test.make(world.repo, world.home.path());
    auto repo = qv_git::Repo::open(world.repo);
    ASSERT_TRUE(repo) << repo.error().text();
    // HEAD is asked for after the case has run, since most cases move the branch.
    const auto history = history_at(*repo, git(world.repo, {"rev-parse", "HEAD"}));
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->commits, test.commits);
    for (const auto& [path, expected] : test.churns) EXPECT_EQ(churn(*history, path), expected) << path;
  }
}

// Takes a history read from git through both of the analyses built on it, so that the counts and
// the pairing of files are checked on real log output.
TEST(HistoryAt, ALongHistoryGivesItsHotSpotsAndTheFilesThatChangeTogether) {
  qv_testing::GitWorld world;
  long_history(world.repo);
  auto repo = qv_git::Repo::open(world.repo);
  ASSERT_TRUE(repo) << repo.error().text();
  const auto history = history_at(*repo, git(world.repo, {"rev-parse", "HEAD"}));
  ASSERT_NE(history, nullptr);

  // Crates a and b that do not depend on each other, and the top folder's crate,
  // which depends on both (cold.rs changes with their files every time).
  std::vector<qv_arch::Module> modules;
  // The empty name stands for the top folder, whose module gets "." in its id and a build file
  // without a folder in front.
  for (const char* dir : {"", "a", "b"}) {
    const std::string name = *dir == 0 ? "top" : dir;
    modules.push_back({.id = std::string("cargo:") + (*dir == 0 ? "." : dir),
                       .name = name,
                       .dir = dir,
                       .build_file = (*dir == 0 ? "" : std::string(dir) + "/") + "Cargo.toml",
                       .kind = qv_arch::Kind::library,
                       .ecosystem = qv_arch::Ecosystem::cargo});
  }
  const auto graph = qv_arch::Graph::new_(modules, {{"cargo:.", "cargo:a"}, {"cargo:.", "cargo:b"}});
  qv_arch::code::resolve::CodeGraph code;
  for (const char* path : {"hot.rs", "cold.rs", "other.rs"}) code.modules[path] = "cargo:.";
  code.modules["a/x.rs"] = "cargo:a";
  code.modules["b/y.rs"] = "cargo:b";
  // other.rs and b/y.rs get no functions and so no complexity, which leaves three possible hot
  // spots. With equal complexity the order follows churn alone: 1,000, then 400, then 200.
  for (const char* path : {"hot.rs", "cold.rs", "a/x.rs"}) {
    code.functions[path].push_back({.function = {.name = "f", .start = 1, .end = 10, .complexity = 3}});
  }

  const auto spots = qv_arch::graph::history::hotspots(*history, graph, code);
  ASSERT_EQ(spots.size(), 3u);
  // The score is churn times complexity, here 1,000 times 3.
  EXPECT_EQ(spots[0], (qv_arch::Hotspot{.path = "hot.rs", .churn = 1000, .complexity = 3, .score = 3000}));
  EXPECT_EQ(spots[1].path, "a/x.rs");
  EXPECT_EQ(spots[2].path, "cold.rs");

  const auto together = qv_arch::graph::history::changes_together(*history, graph, code);
  // hot.rs and cold.rs also change together, but inside one crate, and cold.rs with a/x.rs or
  // b/y.rs crosses a declared dependency. Only the pair from a and b has no dependency to explain
  // it.
  ASSERT_EQ(together.size(), 1u);
  EXPECT_EQ(together[0].message,
            "a/x.rs and b/y.rs changed together in 400 of 400 commits, though a and b do not depend on each other");
}

// The expected number of git runs tells two kinds of refusal apart: a well-formed id costs one run
// that fails, while other text is turned away before git starts.
TEST(HistoryAt, NoHistoryWhereGitHasNoLogOrTheTextIsNoCommitId) {
  qv_testing::GitWorld world;
  const fs::path empty = world.home.path() / "empty";
  fs::create_directories(empty);
  git(empty, {"init", "-q"});
  auto fresh = qv_git::Repo::open(empty);
  ASSERT_TRUE(fresh) << fresh.error().text();
  auto repo = qv_git::Repo::open(world.repo);
  ASSERT_TRUE(repo) << repo.error().text();
  // A real commit id, but of the other repository; the empty one does not have it.
  const std::string head = git(world.repo, {"rev-parse", "HEAD"});

  struct Case {
    const char* name;
    const qv_git::Repo* repo;
    std::string commit;
    std::size_t runs;
  };
  const std::vector<Case> cases{
      {"a repository without commits", &*fresh, head, 1},
      {"an id that names no commit", &*repo, std::string(40, 'a'), 1},
      {"a revision name", &*repo, "HEAD", 0},
      {"an option", &*repo, "--output=" + (world.home.path() / "written").string(), 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::size_t runs = git_runs(world.home.path(), [&] { EXPECT_EQ(history_at(*test.repo, test.commit), nullptr); });
    EXPECT_EQ(runs, test.runs);
    // The second request costs as many runs as the first, so a failure is not remembered and a
    // commit that arrives later can still be read.
    EXPECT_EQ(git_runs(world.home.path(), [&] { history_at(*test.repo, test.commit); }), test.runs)
        << "a failed read keeps nothing";
  }
  // Had the option reached git log, git would have created this file.
  EXPECT_FALSE(fs::exists(world.home.path() / "written"));
}

// Makes one commit more than the memory holds, so that reading them all in turn pushes out exactly
// the first.
TEST(HistoryAt, ReadOncePerCommitWhileKept) {
  qv_testing::GitWorld world;
  const int kept = static_cast<int>(kKeptHistories);
  for (int number = 1; number <= kept; ++number) {
    qv_testing::write_file(world.repo / "file.rs", std::to_string(number) + "\n");
    git(world.repo, {"add", "-A"});
    git(world.repo, {"commit", "-q", "-m", "change"});
  }
  auto repo = qv_git::Repo::open(world.repo);
  ASSERT_TRUE(repo) << repo.error().text();
  std::vector<std::string> commits;
  // Collects the ids from the oldest to the newest, so commits[0] is the world's first commit,
  // with a history of one.
  for (int back = kept; back >= 0; --back)
    commits.push_back(git(world.repo, {"rev-parse", "HEAD~" + std::to_string(back)}));

  SharedHistory first;
  EXPECT_EQ(git_runs(world.home.path(), [&] { first = history_at(*repo, commits[0]); }), 1u);
  SharedHistory again;
  EXPECT_EQ(git_runs(world.home.path(), [&] { again = history_at(*repo, " " + commits[0] + "\n"); }), 0u)
      << "the same commit, however written, is found in memory";
  // Compares the pointers, not the contents: both callers must hold the same object.
  EXPECT_EQ(again, first) << "one shared history";
  EXPECT_EQ(again->commits, 1u);

  // Four more commits: the first one's history is the oldest and leaves.
  for (std::size_t at = 1; at < commits.size(); ++at) {
    EXPECT_EQ(git_runs(world.home.path(), [&] { history_at(*repo, commits[at]); }), 1u) << at;
  }
  // The newest history is still in memory, while the first one, pushed out by the others, costs a
  // new git run.
  EXPECT_EQ(git_runs(world.home.path(), [&] { history_at(*repo, commits.back()); }), 0u);
  EXPECT_EQ(git_runs(world.home.path(), [&] { history_at(*repo, commits[0]); }), 1u);
}

}  // namespace
}  // namespace qv_client_core::architecture
