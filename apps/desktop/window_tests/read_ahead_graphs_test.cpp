// The read-ahead of a stream's branch over an npm workspace of rxjs, three
// and packages of our own, in the real window under Xvfb: the page's polling
// sees each end's module graph read from its build files, then its sources,
// then its names linked, the after end first; a second commit reads the
// changed end alone, and only the blobs it changed; a restart links the code
// again from the stored facts without reading a source text. The test only
// runs git in the checkout and works the window; what it expects it counts
// from git's own listing of each tree.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "architecture_window.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/npm_workspace.hpp"

namespace quorvell {
namespace {

using namespace architecture_window;

constexpr const char* kTitle = "Read the stream package";

// Each end holds some 2,500 files of rxjs and three, read and linked with
// sanitizers, on a machine that may be busy with other builds.
constexpr auto kWorkspaceRead = 360s;

// The stream package's entry, which its manifest names, as main has it.
constexpr const char* kIndex = R"(import { map } from "rxjs";

export function doubled(source) {
  return source.pipe(map((value) => value * 2));
}
)";
constexpr const char* kIndexOnTheBranch = R"(import { map } from "rxjs";
export { evens } from "./operators.js";

export function doubled(source) {
  return source.pipe(map((value) => value * 2));
}
)";
constexpr const char* kOperators = R"(import { filter } from "rxjs";

export function evens(source) {
  return source.pipe(filter((value) => value % 2 === 0));
}
)";
constexpr const char* kOperatorsAgain = R"(import { filter } from "rxjs";

export function evens(source) {
  return source.pipe(filter((value) => value % 2 === 0));
}

export function odds(source) {
  return source.pipe(filter((value) => value % 2 === 1));
}
)";

std::string parent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Folders no reader reads: installed and vendored packages, the build output
// of Cargo, Maven and .NET anywhere, and a dist or build folder at the top.
bool left_out(const std::string& path) {
  static const std::set<std::string> anywhere{"node_modules", "vendor", "third_party", "target",
                                              ".yarn",        "site-packages", "obj"};
  std::size_t at = 0;
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', at)) {
    const std::string folder = path.substr(at, slash - at);
    if (anywhere.contains(folder) || (at == 0 && (folder == "dist" || folder == "build"))) return true;
    at = slash + 1;
  }
  return false;
}

// The files the readers take as build files: Cargo's, npm's, pnpm's and Go's
// manifests by name, and Go and Python code, from which the Go and Python
// readers take packages and imports (Go's test files and testdata aside).
// The other readers take none yet.
bool build_file(const std::string& path) {
  const std::string name = name_of(path);
  if (name == "Cargo.toml" || name == "package.json" || name == "pnpm-workspace.yaml" || name == "go.mod" ||
      name == "go.work" || path.ends_with(".py")) {
    return true;
  }
  return path.ends_with(".go") && !path.ends_with("_test.go") && ("/" + path).find("/testdata/") == std::string::npos;
}

// What the page heard of each end's reading, step to the totals heard.
using Steps = std::map<std::string, std::set<std::uint64_t>>;
using HeardEnds = std::map<std::string, Steps>;

// Each end's steps from the first report of its own reading on: until then
// the board shows what it had when the end was set, which for the before end
// is the after end's last report, its names linked. `overall` never goes
// back, the after end never comes after the before end, and each end's steps
// come in order; a reading ends with nothing read.
HeardEnds heard_ends(const json& marks, std::size_t from) {
  EXPECT_TRUE(marks["failed"].is_null()) << marks["failed"];
  const std::map<std::string, int> order{{"build files", 0}, {"sources", 1}, {"names", 2}, {"findings", 3}};
  const auto heard = heard_of(marks);
  HeardEnds ends;
  std::optional<Heard> last;
  std::set<std::string> own;  // the ends whose reading has reported
  std::map<std::string, std::string> step_of;
  for (std::size_t at = from; at < heard.size(); ++at) {
    const auto& one = heard[at];
    if (!one) {
      last.reset();
      own.clear();
      step_of.clear();
      continue;
    }
    if (last) {
      EXPECT_GE(one->overall, last->overall) << "overall went back: " << marks["seen"][at].dump();
      EXPECT_FALSE(last->end == "before" && one->end == "after") << "the after end came back after the before end";
    }
    last = one;
    if (!own.contains(one->end)) {
      if (one->step != "build files") {
        if (one->end == "before" && one->step == "names" && one->done == one->total) {
          ends["after"]["names"].insert(one->total);
        }
        continue;
      }
      own.insert(one->end);
    }
    if (!order.contains(one->step)) {
      ADD_FAILURE() << "a step of no reading: " << one->step;
      continue;
    }
    if (step_of.contains(one->end)) {
      EXPECT_GE(order.at(one->step), order.at(step_of[one->end])) << one->step << " after " << step_of[one->end];
    }
    step_of[one->end] = one->step;
    ends[one->end][one->step].insert(one->total);
  }
  EXPECT_FALSE(heard.empty() || heard.back().has_value()) << "the last answer was not null";
  return ends;
}

// The blob ids of a cat-file input, one a line.
std::set<std::string> ids_in(const std::string& input) {
  std::set<std::string> ids;
  std::istringstream lines(input);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.insert(line.substr(0, line.find(' ')));
  }
  return ids;
}

class ReadAheadGraphs : public ArchitectureWindow {
 protected:
  // The workspace, with the stream package's entry that its manifest names.
  void make_corpus() override {
    qv_testing::npm_workspace::make(world_.repo, qv_testing::build::corpora, qv_testing::npm_workspace::kPrivateRoot);
    write_file(world_.repo / "packages/stream/index.js", kIndex);
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "An npm workspace of rxjs, three and packages of our own"});
  }

  // A commit on the stream's branch that changes the stream package alone:
  // its manifest's version and the given files. The commit's tree.
  std::string commit_to_stream(const std::string& version, const std::map<std::string, std::string>& files) {
    const fs::path manifest = world_.repo / "packages/stream/package.json";
    std::string text = read_file(manifest);
    const std::string was = "\"version\": \"" + version_ + "\"";
    if (text.find(was) == std::string::npos) {
      ADD_FAILURE() << "the manifest has no " << was << ": " << text;
      return {};
    }
    text.replace(text.find(was), was.size(), "\"version\": \"" + version + "\"");
    version_ = version;
    write_file(manifest, text);
    for (const auto& [name, content] : files) write_file(world_.repo / "packages/stream" / name, content);
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "The stream package at " + version});
    return git(world_.repo, {"rev-parse", "HEAD^{tree}"});
  }

  // What the test expects of a tree's reading, path to blob.
  struct Counted {
    std::map<std::string, std::string> build_files;
    std::map<std::string, std::string> taking_part;  // the files linked
    std::set<std::string> blobs() const {
      std::set<std::string> all;
      for (const auto* files : {&build_files, &taking_part}) {
        for (const auto& [path, blob] : *files) all.insert(blob);
      }
      return all;
    }
  };
  // The files that take part are the source files a module owns. The modules
  // are the workspace's members, which the root manifest names "packages/*"
  // (the root has no entry, so it is none). A file that no module's folder
  // holds lies in a build of its own when the nearest folder above it that
  // holds a manifest holds no module, and takes no part; otherwise it is
  // loose code, given a module of its folder, and takes part.
  Counted counted(const std::string& tree) {
    Counted counted;
    std::set<std::string> members, manifests;
    for (const auto& [path, blob] : files_of(tree)) {
      if (!left_out(path) && build_file(path)) counted.build_files.emplace(path, blob);
      if (name_of(path) != "package.json") continue;
      manifests.insert(parent(path));
      if (!left_out(path) && parent(parent(path)) == "packages") members.insert(parent(path));
    }
    for (const auto& [path, blob] : sources_of(tree)) {
      bool part = true;
      for (std::string folder = parent(path); !folder.empty(); folder = parent(folder)) {
        if (members.contains(folder)) break;
        if (manifests.contains(folder)) {
          part = std::ranges::any_of(members, [&](const std::string& member) {
            return member == folder || member.starts_with(folder + "/");
          });
          break;
        }
      }
      if (part) counted.taking_part.emplace(path, blob);
    }
    return counted;
  }

  std::string version_ = "1.0.0";
};

TEST_F(ReadAheadGraphs, ReadsEachEndsModulesThenCodeOnceAndLinksStoredFactsAfterARestart) {
  find("nav.stream-lists", "", "any");
  poll_progress();
  // Each tree listing and blob batch of a reading waits until the page has
  // asked for the progress meanwhile, so the page hears every step that reads
  // from git, however fast the reading runs.
  hold_readings(true);
  const std::string main_tree = git(world_.repo, {"rev-parse", "main^{tree}"});
  const std::size_t start = logged();
  open_checkout_and_start(kTitle);
  ASSERT_EQ(git(world_.repo, {"branch", "--show-current"}), "read-the-stream-package");
  const std::string first =
      commit_to_stream("1.1.0", {{"index.js", kIndexOnTheBranch}, {"operators.js", kOperators}});
  show(kTitle);
  wait_for_reading(Ends{main_tree, first}, start, kWorkspaceRead);

  const Counted before = counted(main_tree);
  const Counted after = counted(first);
  // rxjs and three are read as they are published, sources and type declarations.
  ASSERT_GT(before.taking_part.size(), 1000u);
  ASSERT_TRUE(after.taking_part.contains("packages/stream/operators.js"));
  ASSERT_FALSE(before.taking_part.contains("packages/stream/operators.js"));
  ASSERT_GT(after.build_files.size(), 5u);

  // The after end, then the before end: its build files, then its sources,
  // then its names, each step with the total the tree's files give. Every
  // owned source here is JavaScript or TypeScript in an npm package, so the
  // sources read are the files linked.
  {
    const auto heard = heard_ends(progress_marks(), 0);
    for (const auto& [end, counts] : {std::pair{"after", &after}, std::pair{"before", &before}}) {
      const auto own = heard.contains(end) ? heard.at(end) : Steps{};
      EXPECT_EQ(own.contains("build files") ? own.at("build files") : std::set<std::uint64_t>{},
                std::set<std::uint64_t>{counts->build_files.size()})
          << end;
      for (const char* step : {"sources", "names"}) {
        EXPECT_EQ(own.contains(step) ? own.at(step) : std::set<std::uint64_t>{},
                  std::set<std::uint64_t>{counts->taking_part.size()})
            << end << " " << step;
      }
    }
    const auto asked = ids_in(texts_asked(start));
    for (const auto* counts : {&after, &before}) {
      for (const std::string& blob : counts->blobs()) EXPECT_TRUE(asked.contains(blob)) << blob << " never read";
    }
    std::cout << "Each end: " << after.build_files.size() << " and " << before.build_files.size()
              << " build files; " << after.taking_part.size() << " and " << before.taking_part.size()
              << " files linked\n";
  }

  // A second commit on the branch: the before end is the same tree, whose
  // module graph and code graph the program keeps, and of the after end only
  // what the commit changed is new.
  const std::size_t again = logged();
  const std::size_t heard_until = progress_marks()["seen"].size();
  const std::string second = commit_to_stream("1.2.0", {{"operators.js", kOperatorsAgain}});
  const Counted later = counted(second);
  wait_for_reading(std::vector<std::string>{second}, again, kWorkspaceRead);
  {
    for (const GitRun& run : program_runs(again)) {
      EXPECT_NE(listed_tree(run), main_tree) << "the before end was listed again";
    }
    std::set<std::string> changed = later.blobs();
    for (const auto* read : {&after, &before}) {
      for (const std::string& blob : read->blobs()) changed.erase(blob);
    }
    EXPECT_EQ(changed.size(), 2u) << "the commit changes a manifest and a source file";
    EXPECT_EQ(ids_in(texts_asked(again)), changed) << "the texts read are not those the commit changed";
    const auto heard = heard_ends(progress_marks(), heard_until);
    EXPECT_FALSE(heard.contains("before")) << "the before end was read again";
    const auto own = heard.contains("after") ? heard.at("after") : Steps{};
    const Steps expected{{"build files", {later.build_files.size()}},
                         {"sources", {later.taking_part.size()}},
                         {"names", {later.taking_part.size()}}};
    EXPECT_EQ(own, expected);
  }

  // Started again, the stream selected again: the code graphs are linked
  // anew from the stored facts. The build files are read from git again: the
  // module graph and the build files' texts live in the program's memory
  // alone, and reading them again costs little beside the sources.
  stop_program();
  const std::size_t restarted = logged();
  start_program();
  poll_progress();
  show(kTitle);
  wait_for_reading(Ends{main_tree, second}, restarted, kWorkspaceRead);
  {
    std::set<std::string> sources;
    for (const std::string& tree : {main_tree, second}) {
      for (const auto& [path, blob] : sources_of(tree)) sources.insert(blob);
    }
    for (const GitRun& run : program_runs(restarted)) {
      if (!run.has("cat-file")) continue;
      std::set<std::string> named = ids_in(input_of(run));
      for (std::string& name : requested(run, {"info", "contents"})) named.insert(std::move(name));
      named.insert(run.args.begin(), run.args.end());
      for (const std::string& blob : named) EXPECT_FALSE(sources.contains(blob)) << "git read the source " << blob;
    }
    const auto heard = heard_ends(progress_marks(), 0);
    for (const auto& [end, counts] : {std::pair{"after", &later}, std::pair{"before", &before}}) {
      const auto own = heard.contains(end) ? heard.at(end) : Steps{};
      EXPECT_EQ(own.contains("build files") ? own.at("build files") : std::set<std::uint64_t>{},
                std::set<std::uint64_t>{counts->build_files.size()})
          << end;
      EXPECT_EQ(own.contains("names") ? own.at("names") : std::set<std::uint64_t>{},
                std::set<std::uint64_t>{counts->taking_part.size()})
          << end;
    }
  }
  hold_readings(false);
}

}  // namespace
}  // namespace quorvell
