// The Changes panel's commands: a new folder's files, what ignore rules would
// cover, writing them, and the check of the installed git.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/commands_fixture.hpp"
#include "commands/ignores.hpp"

namespace quorvell::commands {
namespace {

using testing::OpenedCheckoutFixture;
using qv_testing::git;
using qv_testing::write_file;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a search in the result finds nothing
// in a missing file too.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CommandsIgnores : public OpenedCheckoutFixture {};

// The refusal shared by the tests below; the folder appears in it exactly as the caller wrote it.
std::string unknown(const fs::path& folder) {
  return folder.string() + " is not a checkout of a project this program knows; open it first";
}

TEST_F(CommandsIgnores, NewFilesListsTheFoldersUntrackedFilesThatAreNotIgnoredSorted) {
  // The rules are committed first, so that .gitignore is tracked and only the files made
  // afterwards are new.
  write_file(repo_ / ".gitignore", "*.log\n");
  git(repo_, {"add", ".gitignore"});
  git(repo_, {"commit", "-q", "-m", "rules"});
  write_file(repo_ / "out" / "b.txt", "b\n");
  write_file(repo_ / "out" / "a" / "c.txt", "c\n");
  write_file(repo_ / "out" / "run.log", "log\n");
  write_file(repo_ / "other.txt", "other\n");

  // run.log is ignored and other.txt lies outside the folder. Paths are relative to the root, not
  // to the folder, and "out/a/c.txt" sorts before "out/b.txt".
  EXPECT_EQ(answer("new_files", {{"root", repo_.string()}, {"folder", "out"}}), Json::parse(R"(["out/a/c.txt","out/b.txt"])"));
  fs::path outside = world_.home.path() / "not-a-repo";
  fs::create_directories(outside);
  Reply failed = call("new_files", {{"root", outside.string()}, {"folder", "x"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), unknown(outside));
}

TEST_F(CommandsIgnores, NewFilesReadsOnlyAFolderInsideTheTopFolderOfARepositoryAndTakesItLiterally) {
  write_file(repo_ / "out" / "b.txt", "b\n");
  // A folder really named "out*" next to "out": read as a pattern, the name would match both and
  // bring in out/b.txt.
  write_file(repo_ / "out*" / "c.txt", "c\n");
  fs::path outside = world_.home.path() / "elsewhere";
  write_file(outside / "private.txt", "p\n");
  git(outside, {"init", "-q", "-b", "main"});

  EXPECT_EQ(answer("new_files", {{"root", repo_.string()}, {"folder", "out*/"}}), Json::parse(R"(["out*/c.txt"])"))
      << "a folder is no pattern";
  // ":(glob)" is git's own prefix for pattern matching. Taken literally it names a folder that
  // does not exist, which gives an empty list and no error.
  EXPECT_EQ(answer("new_files", {{"root", repo_.string()}, {"folder", ":(glob)*/"}}), Json::array());
  struct Case {
    std::string root;
    std::string folder;
    std::string error;
  };
  // In turn: a root below the top folder, two ways out through "..", an absolute path, and no
  // folder at all. The last message starts with a space because the empty name stands before it.
  const Case refused[] = {
      {(repo_ / "out").string(), "b.txt", (repo_ / "out").string() + " is not the top folder of a checkout or of one of its submodules"},
      {repo_.string(), "../elsewhere/", "../elsewhere/ is no folder inside the repository"},
      {repo_.string(), "out/../../elsewhere", "out/../../elsewhere is no folder inside the repository"},
      {repo_.string(), outside.string(), outside.string() + " is no folder inside the repository"},
      {repo_.string(), "", " is no folder inside the repository"},
  };
  for (const Case& c : refused) {
    Reply failed = call("new_files", {{"root", c.root}, {"folder", c.folder}});
    ASSERT_FALSE(failed) << c.folder;
    EXPECT_EQ(failed.error().text(), c.error);
  }
}

TEST_F(CommandsIgnores, ARootIsAKnownCheckoutOrOneOfItsSubmodulesAndNothingElseIsReadOrWritten) {
  const fs::path home = fs::canonical(world_.home.path());
  const fs::path lib_origin = home / "lib-origin";
  write_file(lib_origin / "lib.txt", "lib\n");
  git(lib_origin, {"init", "-q", "-b", "main"});
  git(lib_origin, {"add", "-A"});
  git(lib_origin, {"commit", "-q", "-m", "lib"});
  git(repo_, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib_origin.string(), "lib"});
  git(repo_, {"commit", "-q", "-m", "add lib"});
  // The file is new to the submodule only, so it can be found just when lib itself is taken as the
  // root.
  write_file(repo_ / "lib" / "out" / "made.txt", "made\n");
  // A repository of its own inside the checkout's folder that the index does not record.
  const fs::path inner = repo_ / "vendored";
  write_file(inner / "out" / "x.txt", "x\n");
  git(inner, {"init", "-q", "-b", "main"});
  const fs::path stranger = home / "stranger";
  write_file(stranger / "out" / "x.txt", "x\n");
  git(stranger, {"init", "-q", "-b", "main"});

  EXPECT_EQ(answer("new_files", {{"root", (repo_ / "lib").string()}, {"folder", "out/"}}), Json::parse(R"(["out/made.txt"])"));
  EXPECT_EQ(answer("ignore_preview", {{"root", (repo_ / "lib").string()}, {"patterns", {"out/"}}}), Json::parse("[[1,0]]"));
  // The rule goes into the submodule's own .gitignore, not the one of the checkout around it.
  EXPECT_EQ(answer("add_ignores", {{"root", (repo_ / "lib").string()}, {"patterns", {"out/"}}, {"local", false}}),
            Json((repo_ / "lib" / ".gitignore").string()));

  // An unrelated repository, one inside the checkout that the index does not record, a folder that
  // does not exist, and the folder holding the test's home. All four get the same refusal.
  for (const fs::path& root : {stranger, inner, home / "no-such-folder", home}) {
    // Each row is a command and its arguments. add_ignores comes twice, since the shared and the
    // local file are separate places to write.
    const Json calls[][2] = {
        {"new_files", {{"root", root.string()}, {"folder", "out/"}}},
        {"ignore_preview", {{"root", root.string()}, {"patterns", {"out/"}}}},
        {"add_ignores", {{"root", root.string()}, {"patterns", {"out/"}}, {"local", false}}},
        {"add_ignores", {{"root", root.string()}, {"patterns", {"out/"}}, {"local", true}}},
    };
    for (const auto& [name, arguments] : calls) {
      Reply refused = call(name.get<std::string>(), arguments);
      ASSERT_FALSE(refused) << name << " " << root;
      EXPECT_EQ(refused.error().text(), unknown(root)) << name;
    }
  }
  // A refusal alone would not show that nothing was written, so both files a rule could land in
  // are looked at in the two real repositories.
  for (const fs::path& repository : {stranger, inner}) {
    EXPECT_FALSE(fs::exists(repository / ".gitignore")) << repository;
    EXPECT_EQ(read_text(repository / ".git" / "info" / "exclude").find("out/"), std::string::npos) << repository;
  }
}

TEST_F(CommandsIgnores, IgnorePreviewAnswersOnePairPerPatternInTheOrderGiven) {
  write_file(repo_ / "kept.txt", "kept\n");
  git(repo_, {"add", "kept.txt"});
  git(repo_, {"commit", "-q", "-m", "kept"});
  write_file(repo_ / "a.log", "a\n");
  write_file(repo_ / "b.log", "b\n");
  write_file(repo_ / "new.txt", "new\n");

  // Each pair counts new files first and tracked files second: "*.txt" covers new.txt and the
  // committed kept.txt, "*.log" two new files. A pattern that matches nothing keeps its place as
  // [0,0], so answers can be matched to patterns by index.
  EXPECT_EQ(answer("ignore_preview", {{"root", repo_.string()}, {"patterns", {"*.txt", "*.log", "nothing-*"}}}),
            Json::parse("[[1,1],[2,0],[0,0]]"));
  EXPECT_EQ(answer("ignore_preview", {{"root", repo_.string()}, {"patterns", Json::array()}}), Json::array());
}

TEST_F(CommandsIgnores, AddIgnoresWritesTheChosenFileAndAnswersItsPathEvenWhenNothingIsNew) {
  write_file(repo_ / ".gitignore", "build/");
  fs::path shared = repo_ / ".gitignore";

  EXPECT_EQ(answer("add_ignores", {{"root", repo_.string()}, {"patterns", {"build/", " *.tmp ", ""}}, {"local", false}}),
            Json(shared.string()));
  // "build/" is already there and is not repeated, " *.tmp " loses its spaces, and the empty
  // pattern is dropped.
  EXPECT_EQ(read_text(shared), "build/\n*.tmp\n");
  EXPECT_EQ(answer("add_ignores", {{"root", repo_.string()}, {"patterns", {"*.tmp"}}, {"local", false}}),
            Json(shared.string()));
  EXPECT_EQ(read_text(shared), "build/\n*.tmp\n");

  Json local = answer("add_ignores", {{"root", repo_.string()}, {"patterns", {"/mine"}}, {"local", true}});
  ASSERT_TRUE(local.is_string());
  EXPECT_EQ(fs::path(local.get<std::string>()).filename(), "exclude");
  // A search and not a full comparison, because git may have put its own comment lines into this
  // file when the repository was made.
  EXPECT_NE(read_text(local.get<std::string>()).find("/mine\n"), std::string::npos);
  EXPECT_EQ(read_text(shared), "build/\n*.tmp\n");

  // Written as it stands, the second pattern would become two lines, and "!secret" would be a rule
  // that takes files back out of the ignored ones.
  Reply several = call("add_ignores", {{"root", repo_.string()}, {"patterns", {"ok", "x\n!secret"}}, {"local", false}});
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().text(), "an ignore rule cannot hold a line break or a NUL byte");
  // The valid "ok" is not written either: one bad pattern stops the whole call before the file
  // changes.
  EXPECT_EQ(read_text(shared), "build/\n*.tmp\n");
}

TEST(GitCheck, NamesTheProblemOfEachVersionAnswer) {
  struct Case {
    qv_git::Result<std::string> version;
    Json expected;
  };
  // Version parts must compare as numbers and may be only two, as in 3.0. A version that is too
  // old appears in the detail only, while "version" stays null.
  const std::vector<Case> cases = {
      {qv_git::repo::judge_version("git version 2.39.5"),
       Json::parse(R"({"version":"2.39.5","problem":null,"detail":null,"needed":"2.38"})")},
      {qv_git::repo::judge_version("git version 3.0"), Json::parse(R"({"version":"3.0","problem":null,"detail":null,"needed":"2.38"})")},
      {qv_git::repo::judge_version("git version 2.37.1"),
       Json::parse(R"({"version":null,"problem":"old","detail":"git 2.37.1 is older than the required 2.38","needed":"2.38"})")},
      {qv_git::repo::judge_version("hello"),
       Json::parse(R"({"version":null,"problem":"missing","detail":"unexpected git output from git --version","needed":"2.38"})")},
      {std::unexpected(qv_git::GitError::spawn("No such file or directory")), Json()},
  };
  for (const Case& c : cases) {
    Json check = git_check_of(c.version);
    // A null expectation marks the case where git could not be started. Its detail is compared
    // with the error's own text, so the wording is not repeated here.
    if (c.expected.is_null()) {
      EXPECT_EQ(check["problem"], "missing");
      EXPECT_EQ(check["version"], nullptr);
      EXPECT_EQ(check["detail"], c.version.error().text());
      continue;
    }
    EXPECT_EQ(check, c.expected) << check.dump();
  }
}

}  // namespace
}  // namespace quorvell::commands
