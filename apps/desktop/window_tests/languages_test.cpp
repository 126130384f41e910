// The languages list in the real window under Xvfb, asked through the page's
// own line as the Languages dialog asks it, over checkouts of real projects:
// a Cargo workspace of Debian's crates, an npm workspace of rxjs and three,
// Go's own source tree and python3.11's standard library. Each language's
// module count is held to the ecosystem's own tool over the same files:
// cargo metadata, npm query, go list and Python's package view. Small
// checkouts show the compilation database's lookup, a checkout without build
// files, and folders that are no repository.
//
// The big checkouts are made and committed once for the suite, and each
// tool's answer taken once; the program reads them at their head.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "program_window.hpp"
#include "qv_arch/readers/golang/read.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_model/utf8.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/cargo_workspace.hpp"
#include "qv_testing/npm_workspace.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::read_file;
using qv_testing::write_file;

// Reading Go's whole tree at its head takes a while with sanitizers on a
// loaded machine.
constexpr auto kAnswer = 240s;

// The list's order when every language has as many modules.
const std::vector<std::string> kBaseOrder{"Rust",   "JavaScript and TypeScript", "C and C++", "Go",
                                          "Python", "Java and Kotlin",           "C#, F# and Visual Basic"};

// A root manifest that is a package of its own counts as a module; npm never
// lists the root.
struct RootManifest {
  const char* name;
  std::string text;
  bool counts;
};
const RootManifest kRootManifests[] = {
    {"root without an entry", qv_testing::npm_workspace::kPrivateRoot, false},
    {"root with main", R"({"name": "scenes", "main": "./index.js", "workspaces": ["packages/*"]})", true},
};

struct Ran {
  bool ok = false;
  std::string out;
  std::string err;
};
Ran ran(qv_git::process::Command command) {
  auto done = qv_git::process::run(command);
  if (!done) return {false, "", command.program + " did not start"};
  return {done->status.success(), std::string(done->out.begin(), done->out.end()),
          std::string(done->err.begin(), done->err.end())};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// git for the suite's own commits, before any test's private home exists.
std::string suite_git(const fs::path& folder, std::vector<std::string> args) {
  qv_git::process::Command command{.program = "git", .args = {"-C", folder.string()}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) command.set_env(name, "Test Author");
  for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) command.set_env(name, "author@example.test");
  command.set_env("GIT_CONFIG_GLOBAL", "/dev/null");
  command.set_env("GIT_CONFIG_NOSYSTEM", "1");
  const Ran done = ran(command);
  if (!done.ok) throw std::runtime_error("git " + args.front() + " failed in " + folder.string() + ": " + done.err);
  return done.out;
}

void commit_all(const fs::path& folder, const std::string& message) {
  suite_git(folder, {"add", "-A"});
  suite_git(folder, {"commit", "-q", "--allow-empty", "-m", message});
}

// Copies a tree as it is, links as links, leaving out Python's byte-code caches.
void copy_tree(const fs::path& from, const fs::path& to) {
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path target = to / it->path().lexically_relative(from);
    if (it->is_symlink()) {
      fs::create_directories(target.parent_path());
      fs::copy_symlink(it->path(), target);
    } else if (it->is_directory()) {
      if (it->path().filename() == "__pycache__") {
        it.disable_recursion_pending();
        continue;
      }
      fs::create_directories(target);
    } else if (it->is_regular_file()) {
      fs::copy_file(it->path(), target);
    }
  }
}

// Go's own tree, as go list reads it: offline, for one fixed platform, so
// that the files a build takes do not depend on the machine.
const fs::path kGoRoot = "/usr/lib/go-1.19";
qv_git::process::Command go_list(const fs::path& cache, std::vector<std::string> args) {
  qv_git::process::Command command{.program = (kGoRoot / "bin/go").string(), .args = {"list"}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"GOROOT", kGoRoot.string()}, {"GOCACHE", (cache / "cache").string()}, {"GOPATH", (cache / "path").string()},
           {"GOENV", "off"}, {"GOPROXY", "off"}, {"GOFLAGS", "-mod=mod"}, {"GOWORK", "off"}, {"GOOS", "linux"},
           {"GOARCH", "amd64"}, {"CGO_ENABLED", "1"}}) {
    command.set_env(name, value);
  }
  return command;
}

// The module counts the outside tools give for the suite's checkouts.
struct Made {
  qv_testing::TempDir top;
  fs::path cargo, npm, go, python;
  std::size_t cargo_packages = 0;
  std::size_t go_packages = 0;      // what the Go reader should count, from go list and the counted rules
  std::size_t python_packages = 0;  // the top-level packages of Python's own view
};
Made* made = nullptr;

// Go: the packages go list has, less those it has that the reader leaves
// out by a rule, plus those the reader has that go list leaves out by a rule.
// The reader's packages are the folders of non-test .go files outside
// testdata and left-out folders, and not marked to be ignored.
std::size_t go_yardstick(const fs::path& checkout, const fs::path& cache) {
  std::map<std::string, std::size_t> built;  // go list's package to the files its build takes
  const Ran listed = ran(go_list(cache, {"-f", "{{.ImportPath}} {{len .GoFiles}} {{len .CgoFiles}}", "std", "cmd"}));
  if (!listed.ok) throw std::runtime_error("go list failed (scripts/setup installs golang-1.19): " + listed.err);
  for (const auto& line : lines_of(listed.out)) {
    std::istringstream words(line);
    std::string package;
    std::size_t go = 0, cgo = 0;
    words >> package >> go >> cgo;
    built[package] = go + cgo;
  }

  std::set<std::string> folders, modules;  // package folders by the reader's rule; folders with a go.mod
  // Paths as they are, not quoted.
  std::string listing = suite_git(checkout, {"ls-files", "-z"});
  std::ranges::replace(listing, '\0', '\n');
  for (const auto& path : lines_of(listing)) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    if (fs::path(path).filename() == "go.mod") modules.insert(folder);
    if (!path.ends_with(".go") || path.ends_with("_test.go") || qv_arch::readers::skipped(path)) continue;
    if (("/" + path).find("/testdata/") != std::string::npos) continue;
    if (qv_arch::readers::golang::ignored(read_file(checkout / path))) continue;
    folders.insert(folder);
  }

  std::map<std::string, int> counted;
  std::vector<std::string> unexplained;
  for (const auto& [package, files] : built) {
    if (folders.contains(package)) continue;
    if (qv_arch::readers::skipped(package + "/x.go")) {
      ++counted[package.find("vendor") != std::string::npos ? "go list's package under vendor, left out"
                                                             : "go list's package in a left-out obj folder"];
    } else if (files == 0) {
      ++counted["go list's package of test files only"];
    } else {
      unexplained.push_back("package only in go list: " + package);
    }
  }
  // Of the reader's packages that go list does not list, what go list says
  // when asked for each by its path.
  std::vector<std::string> asked;
  for (const auto& folder : folders) {
    if (built.contains(folder)) continue;
    bool third = false;
    for (const auto& module : modules) {
      third = third || (!module.empty() && module != "cmd" && folder.starts_with(module) &&
                        (folder.size() == module.size() || folder[module.size()] == '/'));
    }
    if (third) {
      ++counted["package of a third module"];
    } else {
      asked.push_back(folder);
    }
  }
  if (!asked.empty()) {
    std::vector<std::string> args{"-e", "-f", "{{.ImportPath}}|{{if .Error}}{{.Error}}{{else}}ok{{end}}"};
    args.insert(args.end(), asked.begin(), asked.end());
    std::map<std::string, std::string> answers;
    for (const auto& line : lines_of(ran(go_list(cache, args)).out)) {
      const auto bar = line.find('|');
      if (bar != std::string::npos) answers[line.substr(0, bar)] = line.substr(bar + 1);
    }
    for (const auto& folder : asked) {
      const std::string answer = answers.contains(folder) ? answers.at(folder) : "";
      // The reader reads only the ignore mark; go list leaves out a folder
      // whose every file is for another platform or tag, and builtin, which
      // only documents the language.
      if (answer.find("build constraints exclude all Go files") != std::string::npos) {
        ++counted["package whose every file is for another platform or tag"];
      } else if (folder == "builtin" && answer == "ok") {
        ++counted["builtin, left out of std"];
      } else {
        unexplained.push_back("package only by the reader's rule: " + folder + " (" + answer + ")");
      }
    }
  }
  std::cout << "go list std cmd: " << built.size() << " packages; by the reader's rule: " << folders.size() << "\n";
  for (const auto& [rule, count] : counted) std::cout << "  " << count << " differ by rule: " << rule << "\n";
  for (const auto& difference : unexplained) ADD_FAILURE() << difference;
  return folders.size();
}

class Languages : public testing::ProgramWindow {
 protected:
  static void SetUpTestSuite() {
    auto suite = std::make_unique<Made>();
    const fs::path top = suite->top.path();
    auto init = [&](const char* name) {
      const fs::path folder = top / name;
      fs::create_directories(folder);
      suite_git(folder, {"init", "-q", "-b", "main"});
      return folder;
    };

    suite->cargo = init("cargo");
    qv_testing::cargo_workspace::make(suite->cargo);
    commit_all(suite->cargo, "A workspace of six crates");
    qv_testing::TempDir cargo_home;
    const Ran metadata = ran(qv_git::process::Command{
        .program = "/usr/bin/cargo",  // Debian's
        .args = {"metadata", "--no-deps", "--offline", "--format-version", "1"},
        .env = {{"CARGO_HOME", cargo_home.path().string()}},
        .cwd = suite->cargo.string()});
    if (!metadata.ok) throw std::runtime_error("cargo metadata failed: " + metadata.err);
    suite->cargo_packages = json::parse(metadata.out).at("packages").size();

    suite->npm = init("npm");
    qv_testing::npm_workspace::make(suite->npm, qv_testing::build::corpora, kRootManifests[0].text);
    commit_all(suite->npm, "A workspace of rxjs, three and three of our own");

    suite->go = init("go");
    copy_tree(kGoRoot / "src", suite->go);
    commit_all(suite->go, "Go's own tree");
    qv_testing::TempDir go_cache;
    suite->go_packages = go_yardstick(suite->go, go_cache.path());

    suite->python = init("python");
    copy_tree("/usr/lib/python3.11", suite->python);
    commit_all(suite->python, "Python's standard library");
    // Python's own view of the packages, as the package checker takes it.
    static constexpr const char* kTops = R"(
import sys
sys.path.insert(0, sys.argv[1])
import check_python_packages
packages, _ = check_python_packages.python_view(sys.argv[2])
print(sum(1 for parts in packages if len(parts) == 1))
)";
    const Ran tops = ran(qv_git::process::Command{
        .program = "/usr/bin/python3.11",
        .args = {"-c", kTops, fs::path(qv_testing::build::rows_checker).parent_path().string(), suite->python.string()}});
    if (!tops.ok) throw std::runtime_error("Python's package view failed: " + tops.err);
    suite->python_packages = std::stoul(tops.out);

    std::cout << "cargo metadata: " << suite->cargo_packages << " packages; Python's view: "
              << suite->python_packages << " top-level packages\n";
    made = suite.release();
  }

  static void TearDownTestSuite() {
    delete made;
    made = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(made, nullptr) << "the suite's checkouts were not made";
    ProgramWindow::SetUp();
    if (HasFatalFailure()) return;
    find("nav.stream-lists", "", "any");
  }

  // The program's answer to `languages` for the folder, asked as the page
  // asks it, of a checkout it opened first: {"ok": [...]} or {"error": "..."}.
  // The answer is kept by the page and looked for until it is there, however
  // long the reading takes.
  json languages(const fs::path& workspace) {
    static constexpr const char* kAsk = R"(
      const [key, workspace] = arguments;
      const answers = (window.__qvLanguages ??= {});
      const send = (command, args) => window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify({command, args}));
      send("open_workspace", {path: workspace}).then(() => send("languages", {workspace}))
        .then((reply) => { answers[key] = JSON.parse(reply); },
              (error) => { answers[key] = {error: "the page's line failed: " + String(error)}; });
    )";
    const std::string key = std::to_string(++asked_);
    session_->script(kAsk, json::array({key, workspace.string()}));
    for (auto until = std::chrono::steady_clock::now() + kAnswer;;) {
      json answer = session_->script("return (window.__qvLanguages ?? {})[arguments[0]] ?? null;", json::array({key}));
      if (!answer.is_null()) return answer;
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("no answer for " + workspace.string());
      std::this_thread::sleep_for(100ms);
    }
  }

  // The list of an answer that must be one, each entry's name and count checked.
  json list_of(const json& answer, const std::string& what) {
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_array()) << what << ": " << answer.dump();
    if (!answer.contains("ok") || !answer["ok"].is_array()) return json::array();
    return answer["ok"];
  }

  int asked_ = 0;
};

std::map<std::string, std::int64_t> counts_of(const json& list) {
  std::map<std::string, std::int64_t> counts;
  for (const json& entry : list) counts[entry.at("name").get<std::string>()] = entry.at("modules").get<std::int64_t>();
  return counts;
}

std::vector<std::string> names_of(const json& list) {
  std::vector<std::string> names;
  for (const json& entry : list) names.push_back(entry.at("name").get<std::string>());
  return names;
}

// The seven languages, most modules first, ties in the base order.
std::vector<std::string> sorted_by_modules(const std::map<std::string, std::int64_t>& counts) {
  std::vector<std::string> names = kBaseOrder;
  std::ranges::stable_sort(names, std::greater{}, [&](const std::string& name) {
    return counts.contains(name) ? counts.at(name) : -1;
  });
  return names;
}

TEST_F(Languages, CountsEachEcosystemsModulesAsItsOwnToolDoes) {
  struct Case {
    const char* what;
    fs::path checkout;
    std::string language;
    std::size_t expected;
    const RootManifest* root = nullptr;  // written and committed first
  };
  std::vector<Case> cases{
      {"cargo metadata's packages", made->cargo, "Rust", made->cargo_packages},
      {"go list's packages, by the counted rules", made->go, "Go", made->go_packages},
      {"Python's top-level packages", made->python, "Python", made->python_packages},
  };
  for (const RootManifest& root : kRootManifests) {
    cases.push_back({root.name, made->npm, "JavaScript and TypeScript", 0, &root});
  }
  for (Case& c : cases) {
    if (c.root) {
      write_file(c.checkout / "package.json", c.root->text);
      commit_all(c.checkout, std::string("The root manifest: ") + c.root->name);
      // Offline with a cache of its own: the query reads only the tree.
      qv_testing::TempDir cache;
      const Ran query = ran(qv_git::process::Command{
          .program = "npm",
          .args = {"query", ".workspace", "--offline", "--no-update-notifier", "--cache", cache.path().string()},
          .cwd = c.checkout.string()});
      ASSERT_TRUE(query.ok) << "npm query failed (scripts/setup installs npm): " << query.err;
      c.expected = json::parse(query.out).size() + (c.root->counts ? 1 : 0);
    }
    const json list = list_of(languages(c.checkout), c.what);
    const auto counts = counts_of(list);
    ASSERT_TRUE(counts.contains(c.language)) << c.what << ": " << list.dump();
    EXPECT_EQ(counts.at(c.language), static_cast<std::int64_t>(c.expected)) << c.what;
    EXPECT_GT(c.expected, 0u) << c.what;
    EXPECT_EQ(names_of(list), sorted_by_modules(counts)) << c.what << ": " << list.dump();
    std::cout << c.what << ": " << c.language << " has " << counts.at(c.language) << " modules, the tool "
              << c.expected << "\n";
  }
}

TEST_F(Languages, FindsTheCompilationDatabaseAtTheTopOrOneFolderDown) {
  struct Case {
    const char* what;
    std::string where;  // none when empty
    bool fifo;
    bool found;
  };
  const Case cases[] = {
      {"none", "", false, false},
      {"at the top", "compile_commands.json", false, true},
      {"one folder down", "build/compile_commands.json", false, true},
      {"two folders down", "out/debug/compile_commands.json", false, false},
      // Never opened, so asking cannot block on it.
      {"a FIFO one folder down", "build/compile_commands.json", true, false},
  };
  const fs::path repo = world_.repo;
  for (const Case& c : cases) {
    fs::remove_all(repo / "build");
    fs::remove_all(repo / "out");
    fs::remove(repo / "compile_commands.json");
    if (!c.where.empty()) {
      fs::create_directories((repo / c.where).parent_path());
      if (c.fifo) {
        ASSERT_EQ(::mkfifo((repo / c.where).c_str(), 0600), 0) << c.what;
      } else {
        write_file(repo / c.where, "[]\n");
      }
    }
    const json list = list_of(languages(repo), c.what);
    std::vector<bool> found;
    for (const json& entry : list) {
      for (const json& tool : entry.at("tools")) {
        if (tool.at("name") == "compile_commands.json") {
          EXPECT_EQ(entry.at("name"), "C and C++") << c.what;
          found.push_back(tool.at("found").get<bool>());
        }
      }
    }
    EXPECT_EQ(found, std::vector<bool>{c.found}) << c.what << ": " << list.dump();
  }
}

TEST_F(Languages, ACheckoutWithoutBuildFilesHasNoModulesInAnyLanguage) {
  // Source files of several languages, but no build file of any.
  write_file(world_.repo / "main.rs", "fn main() {}\n");
  write_file(world_.repo / "tools/app.py", "print('hi')\n");
  write_file(world_.repo / "web/index.js", "export const a = 1;\n");
  write_file(world_.repo / "cmd/main.go", "package main\n\nfunc main() {}\n");
  write_file(world_.repo / "src/util.c", "int util(void) { return 0; }\n");
  qv_testing::git(world_.repo, {"add", "-A"});
  qv_testing::git(world_.repo, {"commit", "-q", "-m", "Loose code"});

  const json list = list_of(languages(world_.repo), "no build files");
  EXPECT_EQ(names_of(list), kBaseOrder) << list.dump();
  for (const json& entry : list) EXPECT_EQ(entry.at("modules"), 0) << entry.dump();
}

TEST_F(Languages, AFolderThatHoldsNoRepositoryIsRefusedBeforeGitLooksAroundIt) {
  qv_testing::TempDir outside;  // under the temporary folder, in no repository
  write_file(outside.path() / "notes.txt", "not a repository\n");
  // One opened while it was a checkout, whose repository went away since.
  const fs::path gone = outside.path() / "gone";
  fs::create_directories(gone);
  qv_testing::git(gone, {"init", "-q", "-b", "main"});
  qv_testing::git(gone, {"commit", "-q", "--allow-empty", "-m", "start"});
  ASSERT_TRUE(languages(gone).contains("ok"));
  fs::remove_all(gone / ".git");
  for (const fs::path& folder : {outside.path(), outside.path() / "missing", gone}) {
    EXPECT_EQ(languages(folder),
              json({{"error", folder.string() + " is not a checkout of a project this program knows; open it first"}}));
  }
}

}  // namespace
}  // namespace quorvell
