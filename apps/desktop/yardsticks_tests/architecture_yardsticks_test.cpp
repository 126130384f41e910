// The checkout's architecture commands, called as the page calls them, held
// to outside tools on real trees: the npm workspace's cycles to
// dependency-cruiser's no-circular rule collapsed to the package folders and
// to madge's circular chains, the Cargo workspace's edges to cargo metadata,
// and the view of Go's standard library to go list. Every difference is
// counted under a rule checked for that case, each tree prints its table,
// and a difference no rule explains fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands_fixture.hpp"
#include "qv_arch/graph/project.hpp"
#include "qv_arch/readers/golang/read.hpp"
#include "qv_arch/readers/skipped.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/cargo_workspace.hpp"
#include "qv_testing/go_list.hpp"
#include "qv_testing/npm_workspace.hpp"
#include "qv_testing/yardsticks.hpp"

namespace quorvell::commands {
namespace {

namespace fs = std::filesystem;
using qv_testing::yardsticks::Tally;
using Folders = std::set<std::string>;
using Pairs = std::set<std::pair<std::string, std::string>>;

// Joins the folders with ", " inside brackets, so {a, b} reads "[a, b]" and an empty set "[]". The
// set is sorted, so the same folders print the same way on each run.
std::string listed(const Folders& folders) {
  std::string text;
  for (const auto& folder : folders) text += (text.empty() ? "" : ", ") + folder;
  return "[" + text + "]";
}

// The tests below share one order of work: fill repo_, commit it, then ask the commands with
// at_head, and compare the answer with an outside tool's by folder, the one name that both sides
// have for a module.
class ArchitectureYardsticks : public testing::OpenedCheckoutFixture {
 protected:
  // The checkout's answer to one of the architecture commands.
  Json at_head(const char* command) { return answer(command, {{"workspace", repo_.string()}}); }

  // Stages new, changed and removed files alike, so a test can write a whole tree into repo_ and
  // take it in with one commit. The tests call it before at_head.
  void commit_all(const std::string& message) {
    qv_testing::git(repo_, {"add", "-A"});
    qv_testing::git(repo_, {"commit", "-q", "-m", message});
  }

  // The view's modules by id: their folders, kinds and ecosystems.
  struct Module {
    std::string dir, kind, ecosystem;
  };
  // Keyed by id because edges and findings name their modules that way. A module without one of
  // the four fields throws here, which fails the test rather than leaving a half-filled entry.
  static std::map<std::string, Module> modules_of(const Json& view) {
    std::map<std::string, Module> modules;
    for (const Json& module : view.at("modules")) {
      modules[module.at("id")] = {module.at("dir"), module.at("kind"), module.at("ecosystem")};
    }
    return modules;
  }

  // The view's edges between modules of `ecosystem`, as pairs of folders.
  static Pairs edges_of(const Json& view, const std::string& ecosystem) {
    // Both ends are looked up with at(), so an edge naming a module the view does not list throws.
    // Edges that cross ecosystems are dropped, and being a set, the result holds a pair of folders
    // once however many edges join them.
    const auto modules = modules_of(view);
    Pairs edges;
    for (const Json& edge : view.at("edges")) {
      const auto& from = modules.at(edge.at("from"));
      const auto& to = modules.at(edge.at("to"));
      if (from.ecosystem == ecosystem && to.ecosystem == ecosystem) edges.emplace(from.dir, to.dir);
    }
    return edges;
  }

  // Lies under data_ and not in repo_, so that what the tools are given to read or write is not
  // part of the tree being measured. Calling it again is harmless: an existing folder is left as
  // it is.
  fs::path run_folder() {
    const fs::path folder = data_.path() / "tools";
    fs::create_directories(folder);
    return folder;
  }
};

// The package folder of a path of the workspace: "packages/<name>".
std::string package_of(const std::string& path) {
  // 9 is the length of "packages/", so the search starts at the package's name:
  // "packages/rxjs/src/index.ts" finds the slash at 13 and gives "packages/rxjs". With no further
  // slash the whole path comes back, so a folder already collapsed stays the same. A path outside
  // packages/ is returned unchanged.
  if (!path.starts_with("packages/")) return path;
  const auto end = path.find('/', 9);
  return path.substr(0, end);
}

// The comparison runs both ways. A cycle of a tool has to lie within one of the commands' findings
// or fall under a rule, and a finding has to be made up wholly of dependency-cruiser's cycles.
// What fits neither goes into tally.unexplained.
TEST_F(ArchitectureYardsticks, NpmWorkspaceCyclesAreDependencyCruisersAndMadgesBetweenPackages) {
  qv_testing::npm_workspace::make(repo_, qv_testing::build::corpora, qv_testing::npm_workspace::kPrivateRoot);
  commit_all("A workspace of rxjs, three and packages of our own");

  const Json view = at_head("checkout_architecture");
  const Json code = at_head("checkout_architecture_code");
  ASSERT_TRUE(view.is_object() && code.is_object());
  const auto modules = modules_of(view);
  // The map comes from the view alone, while findings of both answers are looked up in it. An id
  // that it lacks falls back to the text after its first colon, so "x:packages/a" gives
  // "packages/a"; an id without a colon is kept whole, since npos + 1 wraps to 0.
  const auto folder_of = [&](const std::string& id) {
    const auto found = modules.find(id);
    return found == modules.end() ? id.substr(id.find(':') + 1) : found->second.dir;
  };
  // The module cycles and the cycles through code, as sets of package folders.
  std::vector<std::pair<Folders, std::string>> ours;
  // Each answer is read for its own kind of finding, and the kind is kept beside the folders for
  // the messages and the counts at the end.
  for (const auto& [answer, kind] : {std::pair{&view, "cycle"}, std::pair{&code, "cycle-through-code"}}) {
    for (const Json& finding : answer->at("findings")) {
      if (finding.at("kind") != kind) continue;
      Folders folders;
      for (const Json& id : finding.at("modules")) folders.insert(folder_of(id));
      ours.emplace_back(std::move(folders), kind);
    }
  }

  // dependency-cruiser over the packages, each package folder one node.
  const fs::path config = run_folder() / "no-circular.json";
  // tsPreCompilationDeps has dependency-cruiser see imports that vanish when TypeScript is
  // compiled. The type-only rule below needs them, as it looks for that kind among a link's
  // dependency types.
  std::ofstream(config) << R"({"forbidden": [{"name": "no-circular", "severity": "error", "from": {},)"
                           R"( "to": {"circular": true}}],)"
                           R"( "options": {"doNotFollow": {"path": "node_modules"}, "tsPreCompilationDeps": true}})";
  // Parsing without exceptions turns unreadable output into a discarded value, which is no object,
  // so the assertion below reports it instead of a parse error.
  const Json cruised = Json::parse(
      qv_testing::yardsticks::run_tool(qv_testing::build::node, qv_testing::build::corpora, repo_, "depcruise",
                                       {"--config", config.string(), "--collapse", "^packages/[^/]+", "--output-type",
                                        "json", "packages"}),
      nullptr, false);
  ASSERT_TRUE(cruised.is_object() && cruised.contains("summary")) << "dependency-cruiser's output";
  // Each collapsed dependency's kinds, for the type-only rule.
  std::map<std::pair<std::string, std::string>, Folders> kinds_of;
  for (const Json& module : cruised.at("modules")) {
    for (const Json& dependency : module.at("dependencies")) {
      // Both ends go through package_of, so the keys match the folders in the chains below.
      // Several dependencies between the same two folders add their kinds to one set.
      auto& kinds = kinds_of[{package_of(module.at("source")), package_of(dependency.at("resolved"))}];
      for (const Json& kind : dependency.at("dependencyTypes")) kinds.insert(kind.get<std::string>());
    }
  }
  // Their cycles, each as its links in order and its set of folders.
  std::map<Folders, std::vector<std::string>> theirs;
  for (const Json& violation : cruised.at("summary").at("violations")) {
    if (violation.at("rule").at("name") != "no-circular") continue;
    // The chain starts at the violation's own module and follows its steps. From a with the steps
    // b and a it becomes a, b, a, and dropping the repeated end leaves a, b.
    std::vector<std::string> chain{package_of(violation.at("from"))};
    for (const Json& step : violation.at("cycle")) {
      const auto folder = package_of(step.at("name"));
      // Neighbouring steps in the same folder count as one, so the chain holds links between
      // different folders.
      if (folder != chain.back()) chain.push_back(folder);
    }
    // The closing folder is dropped because rule_for links the last folder back to the first by
    // itself. The size check keeps a chain of one folder from being emptied.
    if (chain.size() > 1 && chain.back() == chain.front()) chain.pop_back();
    // emplace keeps the first chain for a set of folders, so the same cycle reported again from
    // another starting point is counted once.
    theirs.emplace(Folders(chain.begin(), chain.end()), chain);
  }

  // The manifests' devDependencies of each package folder, by package name.
  std::map<std::string, std::string> folder_of_name;
  std::map<std::string, Folders> dev_only;  // folder to the names it lists only as devDependencies
  for (const auto& [id, module] : modules) {
    if (module.ecosystem != "npm") continue;
    // The view's npm modules decide which manifests are read. One that does not parse to an object
    // is passed over, and its package then has no part in the devDependency rule.
    const Json manifest = Json::parse(qv_testing::read_file(repo_ / module.dir / "package.json"), nullptr, false);
    if (!manifest.is_object()) continue;
    folder_of_name[manifest.value("name", "")] = module.dir;
    const Json dev = manifest.value("devDependencies", Json::object());
    const Json normal = manifest.value("dependencies", Json::object());
    const Json peer = manifest.value("peerDependencies", Json::object());
    for (const auto& [name, _] : dev.items()) {
      // A name that is also a normal or peer dependency is not kept: that link exists outside
      // tests too, so it cannot excuse a missing cycle.
      if (!normal.contains(name) && !peer.contains(name)) dev_only[module.dir].insert(name);
    }
  }
  // The rule that explains why a cycle of the tools is none of ours, if one does.
  const auto rule_for = [&](const std::vector<std::string>& chain) -> const char* {
    // One such folder is enough: without that module in the main graph the cycle is broken there.
    // This is asked before the links, so it is the rule counted when several would fit.
    for (const auto& folder : chain) {
      const auto found = std::ranges::find(modules, folder, [](const auto& entry) { return entry.second.dir; });
      if (found != modules.end() && (found->second.kind == "test" || found->second.kind == "example"))
        return "a test or example module, left out of the main graph";
    }
    for (std::size_t at = 0; at < chain.size(); ++at) {
      const auto& from = chain[at];
      // The modulo closes the ring: a, b, c gives the links a to b, b to c and c to a. One link
      // under a rule explains the whole cycle, since a cycle missing a link is no cycle.
      const auto& to = chain[(at + 1) % chain.size()];
      // Both lookups use operator[], so an unknown folder or package name adds an empty entry
      // instead of throwing. The inserted name goes into another map than the one whose set is
      // being walked.
      for (const auto& name : dev_only[from]) {
        if (folder_of_name[name] == to) return "a devDependency, a test edge";
      }
      const auto kinds = kinds_of.find({from, to});
      if (kinds != kinds_of.end() && kinds->second.contains("type-only")) return "a link of type-only uses";
    }
    // Null tells the callers that no rule fits, and they record the cycle as unexplained.
    return nullptr;
  };
  // Asks for a subset, not equality, because one finding may cover several smaller loops: {a, b,
  // c} holds a tool's {a, b}. std::ranges::includes needs both sides sorted, which the sets
  // ensure.
  const auto within_ours = [&](const Folders& folders) {
    return std::ranges::any_of(ours, [&](const auto& cycle) { return std::ranges::includes(cycle.first, folders); });
  };

  Tally tally;
  std::size_t cruised_matched = 0;
  for (const auto& [folders, chain] : theirs) {
    if (within_ours(folders)) {
      ++cruised_matched;
    } else if (const char* rule = rule_for(chain)) {
      tally.count(std::string("dependency-cruiser's cycle with ") + rule);
    } else {
      tally.unexplained.push_back(listed(folders) + ": dependency-cruiser's cycle is none of the commands' cycles");
    }
  }
  std::size_t ours_matched = 0;
  for (const auto& [folders, kind] : ours) {
    // Joins the cycles of dependency-cruiser that lie inside the finding and expects them to cover
    // it. {a, b} and {b, c} together make {a, b, c}; with {a, b} alone, c is left over and the
    // finding is unexplained. No rule excuses a finding in this direction.
    Folders joined;
    for (const auto& [cycle, _] : theirs) {
      if (std::ranges::includes(folders, cycle)) joined.insert(cycle.begin(), cycle.end());
    }
    if (joined == folders) {
      ++ours_matched;
    } else {
      tally.unexplained.push_back(listed(folders) + ": the " + kind + " finding is not made of dependency-cruiser's cycles");
    }
  }

  // madge's circular chains, paths below the folder given.
  const Json chains = Json::parse(
      qv_testing::yardsticks::run_tool(qv_testing::build::node, qv_testing::build::corpora, repo_, "madge",
                                       {"--circular", "--json", "--extensions", "js,mjs,cjs,ts", "packages"}),
      nullptr, false);
  ASSERT_TRUE(chains.is_array()) << "madge's output";
  std::size_t one_package = 0, madge_matched = 0, between = 0;
  for (const Json& chain : chains) {
    std::vector<std::string> folders_in_order;
    for (const Json& file : chain) {
      // The paths start below packages, so the prefix is put back before package_of:
      // "rxjs/src/a.ts" gives "packages/rxjs".
      const auto folder = package_of("packages/" + file.get<std::string>());
      if (folders_in_order.empty() || folders_in_order.back() != folder) folders_in_order.push_back(folder);
    }
    const Folders folders(folders_in_order.begin(), folders_in_order.end());
    // Judged by the set, not the ordered list: a chain that stays in one package has one folder,
    // and the commands' cycles are between modules, so it is counted apart and not compared.
    if (folders.size() < 2) {
      ++one_package;
      continue;
    }
    ++between;
    // A chain may begin and end in the same package, as a, b, a. The last is dropped, or rule_for
    // would also look at a link from a to itself.
    if (folders_in_order.size() > 1 && folders_in_order.back() == folders_in_order.front()) folders_in_order.pop_back();
    if (within_ours(folders)) {
      ++madge_matched;
    } else if (const char* rule = rule_for(folders_in_order)) {
      tally.count(std::string("madge's chain with ") + rule);
    } else {
      tally.unexplained.push_back(listed(folders) + ": madge's chain is in none of the commands' cycles");
    }
  }

  // Counts by the second half of each pair, the finding's kind.
  const auto of_kind = [&](const std::string& kind) {
    return static_cast<std::size_t>(std::ranges::count(ours, kind, &std::pair<Folders, std::string>::second));
  };
  tally.report("npm workspace: the checkout's cycles against dependency-cruiser (no-circular, collapsed) and madge",
               {{"cycle findings", of_kind("cycle")},
                {"cycle-through-code findings", of_kind("cycle-through-code")},
                {"  of them made of dependency-cruiser's cycles", ours_matched},
                {"dependency-cruiser's package-level cycles", theirs.size()},
                {"  of them within a cycle of the commands", cruised_matched},
                {"madge's circular chains inside one package", one_package},
                {"madge's circular chains between packages", between},
                {"  of them within a cycle of the commands", madge_matched}});
  // The two packages of our own that depend on each other, one way only by code.
  EXPECT_TRUE(within_ours({"packages/scene-core", "packages/scene-kit"}));
}

TEST_F(ArchitectureYardsticks, CargoWorkspaceEdgesAreCargoMetadatasPathDependencies) {
  ASSERT_NO_THROW(qv_testing::cargo_workspace::make(repo_, qv_testing::build::cargo_registry));
  commit_all("A workspace of six crates");
  // A cargo home of the test's own keeps the run apart from the configuration and cache of whoever
  // runs it.
  const fs::path home = run_folder() / "cargo-home";
  auto ran = qv_git::process::run(qv_git::process::Command{
      .program = qv_testing::build::debian_cargo,
      .args = {"metadata", "--no-deps", "--offline", "--format-version", "1"},
      .env = {{"CARGO_HOME", home.string()}},
      .cwd = repo_.string()});
  ASSERT_TRUE(ran && ran->status.success()) << "cargo metadata failed";
  const Json metadata = Json::parse(std::string(ran->out.begin(), ran->out.end()));
  const fs::path root = metadata.at("workspace_root").get<std::string>();
  const auto folder = [&](const fs::path& path) { return fs::relative(path, root).generic_string(); };

  Folders members;
  Pairs theirs;
  std::size_t dev = 0;
  // The members are gathered in a pass of their own because a dependency may point to a package
  // that is listed later; in a single pass its edge would be dropped.
  for (const Json& package : metadata.at("packages")) {
    members.insert(folder(fs::path(package.at("manifest_path").get<std::string>()).parent_path()));
  }
  for (const Json& package : metadata.at("packages")) {
    const auto from = folder(fs::path(package.at("manifest_path").get<std::string>()).parent_path());
    for (const Json& dependency : package.at("dependencies")) {
      // A dependency from a registry has no path. One with a path that leads outside the workspace
      // is dropped just below, so what remains joins two members.
      if (!dependency.contains("path")) continue;
      const auto to = folder(dependency.at("path").get<std::string>());
      if (!members.contains(to)) continue;
      // cargo metadata writes a normal dependency's kind as null. Normal and build ones are edges,
      // and the set merges a pair declared both ways; dev ones are counted per declaration.
      if (dependency.at("kind").is_null() || dependency.at("kind") == "build") {
        theirs.emplace(from, to);
      } else {
        ++dev;
      }
    }
  }

  const Json view = at_head("checkout_architecture");
  ASSERT_TRUE(view.is_object());
  // The view is cut down to the same members, so the two sets can be held to plain equality, with
  // no rules for differences.
  Pairs ours;
  for (const auto& edge : edges_of(view, "cargo")) {
    if (members.contains(edge.first) && members.contains(edge.second)) ours.insert(edge);
  }
  std::printf("Cargo workspace: the checkout's edges against cargo metadata\n");
  std::printf("  %-84s %6zu\n", "members", members.size());
  std::printf("  %-84s %6zu\n", "path dependencies of kind normal or build between members", theirs.size());
  std::printf("  %-84s %6zu\n", "dev-dependencies between members, not edges", dev);
  std::printf("  %-84s %6zu\n", "edges of the view between members", ours.size());
  EXPECT_EQ(ours, theirs);
  // Two empty sets would be equal too, so this makes sure that there was something to compare.
  EXPECT_FALSE(theirs.empty());
}

TEST_F(ArchitectureYardsticks, GoStandardLibraryEdgesAreGoListsAndEachCycleJoinsPlatforms) {
  const fs::path go(qv_testing::build::debian_go);
  // From bin/go this climbs two levels and enters src. canonical resolves links on the way and
  // throws when the folder does not exist.
  const fs::path source = fs::canonical(go.parent_path().parent_path() / "src");
  // The contents of src land directly in repo_, so a package's folder, such as net/http, is also
  // its import path and compares directly with go list. Symbolic links are copied as links, not
  // followed.
  fs::copy(source, repo_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  commit_all("Go's own tree");

  const Json view = at_head("checkout_architecture");
  ASSERT_TRUE(view.is_object());
  const auto ours = edges_of(view, "go");
  qv_testing::TempDir cache;
  const auto list = qv_testing::go_list::list(go, cache.path());
  ASSERT_FALSE(list.imports.empty());
  const auto theirs = list.edges();

  // The tree as the reader saw it, for the rules about files this platform does not build.
  qv_arch::project::Project project;
  // Each path that is not a folder goes into files, even those the reader skips; texts gets the
  // contents of the regular files that the reader needs.
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (entry.is_directory()) continue;
    const auto path = fs::relative(entry.path(), source).generic_string();
    project.files.insert(path);
    if (!entry.is_regular_file() || qv_arch::readers::skipped(path) || !qv_arch::readers::golang::needs(path)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    project.texts.emplace(path, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // skipped judges file paths, so a made-up file name stands in to ask about a folder: "vendor/a"
  // is tested as "vendor/a/x.go".
  const auto left_out = [](const std::string& folder) { return qv_arch::readers::skipped(folder + "/x.go"); };

  Tally tally;
  std::size_t matched = 0;
  for (const auto& edge : theirs) {
    if (ours.contains(edge)) {
      ++matched;
    } else if (left_out(edge.first) || left_out(edge.second)) {
      tally.count("only in go list: an import of or by a package in a left-out folder (vendor, obj)");
    } else {
      tally.unexplained.push_back("import only in go list: " + edge.first + " > " + edge.second);
    }
  }
  // Why each edge of ours that go list lacks is there.
  std::map<std::pair<std::string, std::string>, const char*> why;
  for (const auto& [from, to] : ours) {
    if (theirs.contains({from, to})) continue;
    // Asked first, since go list has no imports to hold against a package it does not name. Such
    // an edge still gets its entry in why, so it can be printed with a cycle below.
    if (!list.imports.contains(from)) {
      tally.count("only in the view: an import by a package go list leaves out");
      why[{from, to}] = "by a package go list leaves out";
      continue;
    }
    const char* rule = qv_testing::go_list::reader_only_rule(project, list, from, to);
    if (rule) {
      tally.count(std::string("only in the view: ") + rule);
      why[{from, to}] = rule;
    } else {
      tally.unexplained.push_back("import only in the view: " + from + " > " + to);
    }
  }

  // Go refuses an import cycle within one platform's build: each cycle of the
  // view must hold an import that this platform's build does not take.
  const auto modules = modules_of(view);
  // Cycles are checked apart from edges: each edge may have its rule while the cycle they form
  // still lacks an import from another platform's files.
  std::size_t cycles = 0, joining = 0;
  for (const Json& finding : view.at("findings")) {
    if (finding.at("kind") != "cycle") continue;
    ++cycles;
    Folders members;
    for (const Json& id : finding.at("modules")) members.insert(modules.at(id).dir);
    std::printf("  cycle %s\n", listed(members).c_str());
    bool explained = false;
    // Prints the edges inside the cycle that go list lacks, each with its rule. Edges that go list
    // has as well are not in why.
    for (const auto& [edge, rule] : why) {
      if (!members.contains(edge.first) || !members.contains(edge.second)) continue;
      std::printf("    %s > %s: %s\n", edge.first.c_str(), edge.second.c_str(), rule);
      // One rule settles it: with a > b in both and b > a not built here, the cycle {a, b} is
      // explained. Other rules are printed but do not count. Making a std::string compares the
      // text and not the pointers.
      explained = explained || rule == std::string(qv_testing::go_list::kNotBuiltHere);
    }
    if (explained) {
      ++joining;
    } else {
      tally.unexplained.push_back(listed(members) + ": a cycle with no import that only some platforms build");
    }
  }

  tally.report("Go's standard library: the checkout's view against go list (linux/amd64)",
               {{"imports between packages in go list", theirs.size()},
                {"edges of the view between Go packages", ours.size()},
                {"the same", matched},
                {"cycle findings", cycles},
                {"  of them joining an import of files other platforms build", joining}});
}

}  // namespace
}  // namespace quorvell::commands
