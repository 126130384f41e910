// The reads answered from the git folder itself give what git's command line
// gives, byte for byte, over every kind of repository, odd configuration and
// broken file, and start no git at all once the configuration has been read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../../src/driver/refs.hpp"
#include "git_fixture.hpp"
#include "qv_git/branches.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/tree.hpp"
#include "qv_model/utf8.hpp"
#include "qv_testing/git_kinds.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/scoped_env.hpp"

namespace qv_git::testing {
// Named, so that its helpers keep to themselves when tests are built together.
namespace git_folder_test {

// What git's command line answered.
struct Answer {
  std::optional<int> code;
  std::string out;  // standard output, trailing white space taken off
  std::string err;  // standard error as the driver words it
};

Answer ask_git(const fs::path& at, const std::vector<std::string>& args) {
  process::Command command{.program = "git"};
  command.args = {"-C", at.string()};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.set_env("LC_ALL", "C").set_env("GIT_OPTIONAL_LOCKS", "0");
  auto run = process::run(command);
  if (!run) return {.code = std::nullopt, .out = {}, .err = "git could not run"};
  std::string out = repo::lossy(run->out);
  out.resize(qv_model::utf8::trim_end(out).size());
  return {.code = run->status.code, .out = std::move(out), .err = repo::stderr_text(run->err)};
}

std::string failure(const std::vector<std::string>& args, const Answer& answer) {
  std::string joined;
  for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + arg;
  return "error: " + GitError::failed(joined, answer.code, answer.err).text();
}

// Each read as the driver's command-line path words its answer, and as the
// driver gives it: a value or an error's text.
std::string head_by_git(const fs::path& at, const std::string& revision) {
  Answer answer = ask_git(at, {"rev-parse", "--verify", "--quiet", "--end-of-options", revision});
  if (answer.code == 0) return answer.out;
  if (answer.code == 1) return "none";
  return failure({"rev-parse", revision}, answer);
}

std::string shown(const Result<std::optional<Oid>>& found) {
  if (!found) return "error: " + found.error().text();
  return *found ? (*found)->text() : "none";
}

std::string named_by_git(const fs::path& at, const std::vector<std::string>& args) {
  Answer answer = ask_git(at, args);
  return answer.code == 0 && !answer.out.empty() ? answer.out : "none";
}

std::string shown(const Result<std::optional<std::string>>& found) {
  if (!found) return "error: " + found.error().text();
  return *found ? **found : "none";
}

std::string shown(const Result<std::vector<tree::TreeLink>>& found) {
  if (!found) return "error: " + found.error().text();
  std::string listed;
  for (const auto& link : *found) listed += (listed.empty() ? "" : "\n") + link.commit.text() + " " + link.path;
  return listed;
}

// The submodule entries `ls-files -s -z` lists outside a conflict, as "id path".
std::string gitlinks_by_git(const fs::path& at) {
  Answer answer = ask_git(at, {"ls-files", "-s", "-z"});
  if (answer.code != 0) return failure({"ls-files", "-s", "-z"}, answer);
  std::string listed;
  std::istringstream records(answer.out);
  for (std::string record; std::getline(records, record, '\0');) {
    auto tab = record.find('\t');
    if (!record.starts_with("160000 ") || tab == std::string::npos || record.substr(tab - 2, 2) != " 0") continue;
    listed += (listed.empty() ? "" : "\n") + record.substr(7, tab - 9) + " " + record.substr(tab + 1);
  }
  return listed;
}

const std::vector<std::string> kPrefixes = {"refs/heads/", "refs/remotes/", "refs/tags/", "refs/quorvell/"};

std::string refs_by_git(const fs::path& at, const std::vector<std::string>& prefixes) {
  std::vector<std::string> args = {"for-each-ref", "--format=%(objectname) %(refname)", "--end-of-options"};
  args.insert(args.end(), prefixes.begin(), prefixes.end());
  Answer answer = ask_git(at, args);
  if (answer.code != 0) return failure(args, answer);
  return answer.out;
}

std::string shown(const Result<std::map<std::string, Oid>>& found) {
  if (!found) return "error: " + found.error().text();
  std::string listed;
  for (const auto& [name, id] : *found) listed += (listed.empty() ? "" : "\n") + id.text() + " " + name;
  return listed;
}

std::string remotes_by_git(const fs::path& at) {
  Answer answer = ask_git(at, {"remote"});
  if (answer.code != 0) return failure({"remote"}, answer);
  return answer.out;
}

std::string shown(const Result<std::vector<std::string>>& found) {
  if (!found) return "error: " + found.error().text();
  std::string listed;
  for (const auto& name : *found) listed += (listed.empty() ? "" : "\n") + name;
  return listed;
}

std::string url_by_git(const fs::path& at) {
  Answer answer = ask_git(at, {"remote", "get-url", "origin"});
  std::string url = answer.code == 0 ? ops::without_user_info(qv_model::utf8::trim(answer.out)) : "";
  return url.empty() ? "none" : url;
}

std::string url_of(const Result<repo::RepoIdentity>& identity) {
  if (!identity) return "error: " + identity.error().text();
  return identity->url.value_or("none");
}

std::string top_by_git(const fs::path& at) {
  Answer answer = ask_git(at, {"rev-parse", "--show-toplevel"});
  if (answer.code != 0) return failure({"rev-parse", "--show-toplevel"}, answer);
  return answer.out;
}

std::string top_of(const Result<Repo>& opened) {
  if (!opened) return "error: " + opened.error().text();
  return opened->root().string();
}

// The target as the driver's command line finds it: the remote's HEAD, else
// the first of the usual names that is a commit.
std::string target_by_git(const fs::path& at, const std::optional<std::string>& remote) {
  std::vector<std::string> candidates;
  if (remote) {
    std::string head = named_by_git(at, {"symbolic-ref", "--short", "-q", "refs/remotes/" + *remote + "/HEAD"});
    if (head != "none") return head;
    candidates = {*remote + "/main", *remote + "/master"};
  }
  candidates.insert(candidates.end(), {"main", "master"});
  for (const auto& candidate : candidates) {
    if (ask_git(at, {"rev-parse", "--verify", "--quiet", "--end-of-options", candidate + "^{commit}"}).code == 0) {
      return candidate;
    }
  }
  return "none";
}

// The operation in progress by the markers at the paths git gives for them.
std::string operation_by_git(const fs::path& at) {
  const std::vector<std::pair<std::string, std::string>> markers = {{"rebase-merge", "rebase"},
                                                                    {"rebase-apply", "rebase"},
                                                                    {"MERGE_HEAD", "merge"},
                                                                    {"CHERRY_PICK_HEAD", "cherry-pick"},
                                                                    {"REVERT_HEAD", "revert"}};
  std::vector<std::string> args = {"rev-parse"};
  for (const auto& [marker, name] : markers) args.insert(args.end(), {"--git-path", marker});
  const Answer paths = ask_git(at, args);
  if (paths.code != 0) return failure(args, paths);
  std::istringstream lines(paths.out);
  for (const auto& [marker, name] : markers) {
    std::string line;
    std::getline(lines, line);
    std::error_code error;
    if (fs::symlink_status(at / line, error).type() != fs::file_type::not_found && !error) return name;
  }
  return "none";
}

// Every read answered from the git folder, beside git's own answer.
struct Reads {
  std::vector<std::pair<std::string, std::string>> ours;
  std::vector<std::pair<std::string, std::string>> gits;
};

Reads reads_of(const Repo& repo, const std::vector<std::string>& names) {
  const fs::path& at = repo.root();
  Reads reads;
  auto add = [&](const std::string& what, std::string ours, std::string gits) {
    reads.ours.emplace_back(what, std::move(ours));
    reads.gits.emplace_back(what, std::move(gits));
  };
  add("branch", shown(repo.branch()), named_by_git(at, {"symbolic-ref", "--short", "-q", "HEAD"}));
  add("head", shown(repo.head()), head_by_git(at, "HEAD"));
  auto both = repo.head_and_branch();
  // Both read HEAD first, and fail as that read fails.
  const std::string head = head_by_git(at, "HEAD");
  const bool head_failed = head.starts_with("error: ");
  add("head and branch",
      both ? fmt::format("{} {}", both->first ? both->first->text() : "none", both->second.value_or("none"))
           : "error: " + both.error().text(),
      head_failed ? head : fmt::format("{} {}", head, named_by_git(at, {"symbolic-ref", "--short", "-q", "HEAD"})));
  add("upstream", shown(repo.upstream()), named_by_git(at, {"rev-parse", "--abbrev-ref", "@{upstream}"}));
  add("remotes", shown(repo.remote_names()), remotes_by_git(at));
  add("refs", shown(repo.refs_under(kPrefixes)), refs_by_git(at, kPrefixes));
  add("url", url_of(repo.identity()), head_failed ? head : url_by_git(at));
  add("gitlinks", shown(repo.gitlinks()), gitlinks_by_git(at));
  for (const auto& name : names) add("resolve " + name, shown(repo.resolve(name)), head_by_git(at, name));
  add("operation", shown(repo.operation()), operation_by_git(at));
  // The files of the checkout's own placed without asking git, where git places them.
  if (auto refs = driver::Refs::of(repo)) {
    for (const char* name : {"index", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge", "rebase-apply",
                             "rebase-merge/onto", "sequencer/todo"}) {
      auto placed = refs->own_file(name);
      const Answer path = ask_git(at, {"rev-parse", "--git-path", name});
      add(fmt::format("git path {}", name), placed ? fs::weakly_canonical(*placed).string() : "none",
          path.code == 0 ? fs::weakly_canonical(at / path.out).string() : "git failed");
    }
  }
  return reads;
}

// The full names of the refs the checkout has, and some it has not.
std::vector<std::string> names_in(const fs::path& at) {
  std::vector<std::string> names = {"refs/heads/missing", "refs/remotes/origin/HEAD", "refs/heads/main"};
  std::istringstream listed(ask_git(at, {"for-each-ref", "--format=%(refname)"}).out);
  for (std::string line; std::getline(listed, line);) names.push_back(line);
  return names;
}

// Names no reader may take as they stand: they go to git, which refuses them its own way.
const std::vector<std::string> kRefusedNames = {"refs/heads/../HEAD", "refs/heads/a b", "refs/heads/main\nrefs/heads/x",
                                                "refs/heads/-x", "refs/heads/main.lock", "refs/heads/main@{1}"};

class GitFolderReadsTest : public ::testing::TestWithParam<qv_testing::GitKind> {};

TEST_P(GitFolderReadsTest, AnswerAsGitAndStartNoGitOnceTheConfigurationIsKnown) {
  TempDir dir;
  const fs::path checkout = GetParam().make(dir.path() / "kind");
  at_rest(dir.path());
  at_rest(getenv("HOME"));
  const std::vector<std::string> names = names_in(checkout);

  // Found from the checkout and every folder in it, a submodule's included.
  for (const auto& entry : fs::recursive_directory_iterator(checkout)) {
    if (entry.is_directory() && entry.path().string().find("/.git") == std::string::npos) {
      EXPECT_EQ(top_of(Repo::open(entry.path())), top_by_git(entry.path())) << entry.path();
    }
  }
  auto opened = Repo::open(checkout / ".." / checkout.filename());
  EXPECT_EQ(top_of(opened), top_by_git(checkout));
  ASSERT_TRUE(opened);
  std::vector<std::string> all_names = names;
  all_names.insert(all_names.end(), kRefusedNames.begin(), kRefusedNames.end());
  const Reads first = reads_of(*opened, all_names);
  EXPECT_EQ(first.ours, first.gits);

  Result<Repo> again = std::unexpected(GitError::message("not opened"));
  Reads second;
  const std::size_t runs = qv_testing::git_runs(dir.path(), [&] {
    again = Repo::open(checkout);
    if (!again) return;
    auto repo = *again;
    (void)repo.branch(), (void)repo.head(), (void)repo.head_and_branch(), (void)repo.upstream();
    (void)repo.remote_names(), (void)repo.remote_choice(), (void)repo.refs_under(kPrefixes), (void)repo.identity();
    (void)repo.gitlinks();
    for (const auto& name : names) (void)repo.resolve(name);
    (void)repo.operation();
  });
  EXPECT_EQ(runs, 0u);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->root(), opened->root());

  auto choice = opened->remote_choice();
  ASSERT_TRUE(choice);
  EXPECT_EQ(shown(opened->default_target()), target_by_git(checkout, choice->remote));

  // Each marker of an operation in progress, put where git places it, is found there without git.
  for (const char* marker : {"rebase-merge", "rebase-apply", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
    SCOPED_TRACE(marker);
    const Answer placed = ask_git(checkout, {"rev-parse", "--git-path", marker});
    ASSERT_EQ(placed.code, 0);
    const fs::path file = checkout / placed.out;
    write_file(file, "\n");
    Result<std::optional<std::string>> found = std::optional<std::string>();
    EXPECT_EQ(qv_testing::git_runs(dir.path(), [&] { found = again->operation(); }), 0u);
    EXPECT_EQ(shown(found), operation_by_git(checkout));
    fs::remove(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GitFolderReadsTest, ::testing::ValuesIn(qv_testing::git_kinds()),
                         qv_testing::git_kind_name);

// Readers on many threads share the kept configuration and packed refs.
TEST(GitFolderThreadsTest, SixteenThreadsReadWhatOneReads) {
  TempDir dir;
  const fs::path checkout = qv_testing::git_kinds()[3].make(dir.path() / "kind");
  const Repo repo = ok(Repo::open(checkout));
  const std::vector<std::string> names = names_in(checkout);
  auto all_reads = [&] {
    std::vector<std::string> answers = {shown(repo.branch()), shown(repo.upstream()), shown(repo.refs_under(kPrefixes))};
    for (const auto& name : names) answers.push_back(shown(repo.resolve(name)));
    return answers;
  };
  const std::vector<std::string> alone = all_reads();
  std::vector<std::vector<std::string>> found(16);
  {
    std::vector<std::jthread> threads;
    for (auto& each : found) {
      threads.emplace_back([&] {
        for (int i = 0; i < 64 && each.empty(); ++i) {
          auto answers = all_reads();
          if (answers != alone) each = std::move(answers);
        }
      });
    }
  }
  for (const auto& each : found) EXPECT_TRUE(each.empty()) << ::testing::PrintToString(each);
}

// Configurations whose answers git finds through its includes and conditions,
// each changed after the first read so that the change must be seen.
class GitFolderConfigTest : public RepoFixture {};

TEST_F(GitFolderConfigTest, IncludesAndConditionsGiveGitsAnswerAndTheirChangesAreSeen) {
  // A HOME of the test's own, whose configuration the last step changes.
  const fs::path home = dir_.path() / "home";
  write_file(home / ".gitconfig", read_file(fs::path(getenv("HOME")) / ".gitconfig"));
  qv_testing::ScopedEnv env;
  env.set("HOME", home.string());
  commit_files({{"a.txt", "a\n"}});
  git(root_, {"branch", "side"});
  const fs::path origin = dir_.path() / "origin.git";
  git(dir_.path(), {"init", "-q", "--bare", origin.string()});
  git(root_, {"remote", "add", "origin", origin.string()});
  git(root_, {"push", "-q", "origin", "main", "side"});
  const fs::path shared = dir_.path() / "shared";
  write_file(shared / "by-path.inc", "[remote \"origin\"]\n\turl = https://user:secret@example.test/by-path.git\n");
  write_file(shared / "on-main.inc", "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n");
  write_file(shared / "on-side.inc", "[branch \"side\"]\n\tremote = origin\n\tmerge = refs/heads/side\n");
  write_file(shared / "by-gitdir.inc", "[remote \"mirror\"]\n\turl = /elsewhere\n");
  // Added by hand: "git config" would write the values in quotes it keeps.
  std::ofstream(root_ / ".git" / "config", std::ios::app)
      << "[include]\n\tpath = " << (shared / "by-path.inc").string() << "\n\tpath = ../missing.inc\n"
      << "[includeIf \"onbranch:main\"]\n\tpath = " << (shared / "on-main.inc").string() << "\n"
      << "[includeIf \"onbranch:side\"]\n\tpath = " << (shared / "on-side.inc").string() << "\n"
      << "[includeIf \"gitdir:" << root_.string() << "/\"]\n\tpath = " << (shared / "by-gitdir.inc").string() << "\n"
      << "[includeIf \"gitdir:/nowhere/\"]\n\tpath = " << (shared / "not-here.inc").string() << "\n";
  at_rest(dir_.path());
  const Repo repo = open();

  struct Step {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"as written", [] {}},
      {"an included file changed", [&] {
         write_file(shared / "by-path.inc", "[remote \"origin\"]\n\turl = https://example.test/changed.git\n");
       }},
      {"the branch switched", [&] { git(root_, {"switch", "-q", "side"}); }},
      {"an absent include made", [&] {
         write_file(dir_.path() / "missing.inc", "[remote \"late\"]\n\turl = /late\n");
       }},
      {"a condition's file made", [&] { write_file(shared / "not-here.inc", "[remote \"never\"]\n\turl = /never\n"); }},
      {"the user's configuration changed", [&] {
         std::ofstream(home / ".gitconfig", std::ios::app) << "[remote \"home\"]\n\turl = /home\n";
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // Settled, the change shows only through the files' stamps.
    at_rest(dir_.path());
    const Reads reads = reads_of(repo, {"refs/remotes/origin/main"});
    EXPECT_EQ(reads.ours, reads.gits);
  }
}

// Broken files and odd shapes: the answer or error text is git's own.
class GitFolderBadInputTest : public RepoFixture {};

TEST_F(GitFolderBadInputTest, EachGivesGitsAnswerOrErrorText) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& work)> spoil;
  };
  const std::vector<Case> cases = {
      {"a packed-refs with a broken line",
       [](const fs::path& work) {
         git(work, {"pack-refs", "--all"});
         std::ofstream(work / ".git" / "packed-refs", std::ios::app) << "this is not a ref line\n";
       }},
      {"a loose ref holding garbage",
       [](const fs::path& work) { write_file(work / ".git" / "refs" / "heads" / "topic", "garbage\n"); }},
      {"a loose ref of a short id",
       [](const fs::path& work) { write_file(work / ".git" / "refs" / "heads" / "topic", "abc123\n"); }},
      {"a loose ref to a missing object",
       [](const fs::path& work) {
         write_file(work / ".git" / "refs" / "heads" / "topic", std::string(40, 'e') + "\n");
       }},
      {"a packed ref to a missing object",
       [](const fs::path& work) {
         git(work, {"update-ref", "refs/heads/lost", "HEAD"});
         git(work, {"pack-refs", "--all"});
         std::string packed = read_file(work / ".git" / "packed-refs");
         const auto line = packed.find(" refs/heads/lost\n");
         ASSERT_NE(line, std::string::npos);
         packed.replace(line - 40, 40, std::string(40, 'e'));
         write_file(work / ".git" / "packed-refs", packed);
       }},
      {"HEAD at a missing ref", [](const fs::path& work) { write_file(work / ".git" / "HEAD", "ref: refs/heads/gone\n"); }},
      {"HEAD detached", [](const fs::path& work) { git(work, {"switch", "-q", "--detach", "topic"}); }},
      {"a symbolic ref to nothing",
       [](const fs::path& work) { git(work, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/gone"}); }},
      {"a tag of the branch's name",
       [](const fs::path& work) {
         git(work, {"tag", "main"});
         git(work, {"update-ref", "refs/remotes/main", "HEAD"});
       }},
      {"a branch whose name is not UTF-8",
       [](const fs::path& work) {
         git(work, {"switch", "-q", "-c", "caf\xe9"});
         git(work, {"push", "-q", "-u", "origin", "caf\xe9"});
       }},
      {"an upstream that is gone", [](const fs::path& work) { git(work, {"update-ref", "-d", "refs/remotes/origin/main"}); }},
      {"a fetch refspec of its own",
       [](const fs::path& work) {
         git(work, {"config", "--replace-all", "remote.origin.fetch", "+refs/heads/*:refs/remotes/mirror/*"});
       }},
      {"an unknown extension",
       [](const fs::path& work) {
         git(work, {"config", "core.repositoryformatversion", "1"});
         git(work, {"config", "extensions.somethingNew", "true"});
       }},
      {"a .git file pointing nowhere",
       [](const fs::path& work) {
         fs::remove_all(work / ".git");
         write_file(work / ".git", "gitdir: /nowhere/at/all\n");
       }},
      {"a .git folder replaced by a file", [](const fs::path& work) {
         fs::remove_all(work / ".git");
         write_file(work / ".git", "not a git file\n");
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const fs::path work = dir_.path() / ("case-" + std::to_string(&each - cases.data()));
    const fs::path origin = work.string() + "-origin.git";
    git(dir_.path(), {"init", "-q", "--bare", origin.string()});
    repo_with(work, {{"a.txt", "a\n"}});
    git(work, {"branch", "topic"});
    git(work, {"remote", "add", "origin", origin.string()});
    git(work, {"push", "-q", "-u", "origin", "main", "topic"});
    auto opened_before = Repo::open(work);
    ASSERT_TRUE(opened_before);
    const Repo repo = *opened_before;
    (void)repo.branch();  // the configuration read before the files break
    each.spoil(work);
    at_rest(work);
    EXPECT_EQ(top_of(Repo::open(work)), top_by_git(work));
    const Reads reads = reads_of(repo, {"refs/heads/topic", "refs/heads/main", "refs/remotes/origin/HEAD"});
    EXPECT_EQ(reads.ours, reads.gits);
  }
}

TEST_F(GitFolderBadInputTest, AFolderOfRefsThatCannotBeReadGivesGitsAnswer) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  commit_files({{"a.txt", "a\n"}});
  git(root_, {"branch", "topic"});
  const Repo repo = open();
  (void)repo.branch();
  const fs::path heads = root_ / ".git" / "refs" / "heads";
  fs::permissions(heads, fs::perms::none);
  const Reads reads = reads_of(repo, {"refs/heads/topic"});
  fs::permissions(heads, fs::perms::owner_all);
  EXPECT_EQ(reads.ours, reads.gits);
}

// Many refs, loose and packed, written as git writes them.
TEST_F(GitFolderBadInputTest, AHundredThousandRefsListAsGitListsThem) {
  commit_files({{"a.txt", "a\n"}});
  const std::string head = git(root_, {"rev-parse", "HEAD"});
  std::string packed = "# pack-refs with: peeled fully-peeled sorted \n";
  std::vector<std::string> names;
  for (int i = 0; i < 100'000; ++i) names.push_back(fmt::format("refs/quorvell/many/{:03}/{}", i % 1000, i));
  std::ranges::sort(names);
  for (const auto& name : names) packed += head + " " + name + "\n";
  write_file(root_ / ".git" / "packed-refs", packed);
  for (int i = 0; i < 100'000; i += 2) {
    write_file(root_ / ".git" / "refs" / "quorvell" / "loose" / fmt::format("{:03}", i % 1000) / std::to_string(i),
               head + "\n");
  }
  const Repo repo = open();
  EXPECT_EQ(shown(repo.refs_under({"refs/quorvell/"})), refs_by_git(root_, {"refs/quorvell/"}));
  EXPECT_EQ(shown(repo.resolve("refs/quorvell/many/007/7")), head);
}

}  // namespace git_folder_test
}  // namespace qv_git::testing
