// The architecture tools called as an agent calls them, through the tool
// server, on a stream whose branch makes a real change to a small Cargo
// workspace: the answers, their refusals and the fallbacks of their arguments.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/mcp/server.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::mcp {
namespace {

using nlohmann::json;
using qv_testing::git;
using qv_testing::write_file;

// Builds a crate's manifest. The dependencies are put in as they stand, so they must be whole TOML
// lines that end in a newline. With none given, the [dependencies] table is left out.
std::string crate(const std::string& name, const std::string& dependencies = "") {
  return "[package]\nname = \"" + name + "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n" +
         (dependencies.empty() ? "" : "\n[dependencies]\n" + dependencies);
}

// One of the store's small source files; `revision` tells its versions apart.
std::string part_file(int part, int revision) {
  // The function has one branch, so its complexity is 2 at every revision. Only the closing
  // comment changes with the revision, which gives git a change to commit while the score moves
  // with the churn alone.
  return "pub fn weigh_" + std::to_string(part) +
         "(load: u32) -> u32 {\n    if load > 1 {\n        load\n    } else {\n        0\n    }\n}\n"
         "// revision " + std::to_string(revision) + "\n";
}

std::string store_lib(bool uses_ledger, int first_part) {
  std::string text;
  if (uses_ledger) text += "use ledger::Book;\n\n";
  // With first_part 2 the mod line of p1 is left out, matching the branch that deletes p1.rs.
  for (int part = first_part; part <= 12; ++part) text += "mod p" + std::to_string(part) + ";\n";
  text +=
      "\npub struct Shelf {\n    depth: u32,\n}\n\nimpl Shelf {\n    pub fn empty() -> Shelf {\n"
      "        Shelf { depth: 0 }\n    }\n\n    pub fn depth(&self) -> u32 {\n        self.depth\n    }\n}\n";
  if (uses_ledger) text += "\npub fn pages_of(book: &Book) -> u32 {\n    book.pages()\n}\n";
  return text;
}

const std::string kLayers =
    "[[architecture.layers]]\nname = \"apps\"\nmodules = [\"apps/*\"]\n\n"
    "[[architecture.layers]]\nname = \"domain\"\nmodules = [\"domain/*\"]\n\n"
    "[[architecture.layers]]\nname = \"infra\"\nmodules = [\"infra/*\"]\n";

// cli -> ledger -> store in three layers, and a crate "Store" apart. The
// store's twelve small files change at different rates on main; the branch
// "feature" has store declare and use ledger, which closes a cycle and points
// up the layers, drops the store's first file and adds a layer to the policy.
struct Workspace {
  qv_testing::GitWorld world;
  // The commit main ends at and the commit the branch ends at. Together they are the range the
  // stream is given in SetUp.
  std::string base;
  std::string head;

  Workspace() {
    std::map<std::string, std::string> files{
        {"Cargo.toml",
         "[workspace]\nmembers = [\"apps/cli\", \"domain/ledger\", \"infra/store\", \"shared/Store\"]\n"
         "resolver = \"2\"\n"},
        {".quorvell/policy.toml", kLayers},
        {"apps/cli/Cargo.toml", crate("cli", "ledger = { path = \"../../domain/ledger\" }\n")},
        {"apps/cli/src/main.rs",
         "use ledger::Book;\n\nfn main() {\n    let book = Book::new();\n    println!(\"{}\", book.pages());\n}\n"},
        {"domain/ledger/Cargo.toml", crate("ledger", "store = { path = \"../../infra/store\" }\n")},
        {"domain/ledger/src/lib.rs",
         "use store::Shelf;\n\npub struct Book {\n    shelf: Shelf,\n}\n\nimpl Book {\n    pub fn new() -> Book {\n"
         "        Book { shelf: Shelf::empty() }\n    }\n\n    pub fn pages(&self) -> u32 {\n"
         "        self.shelf.depth()\n    }\n}\n"},
        {"infra/store/Cargo.toml", crate("store")},
        {"infra/store/src/lib.rs", store_lib(false, 1)},
        {"shared/Store/Cargo.toml", crate("Store")},
        {"shared/Store/src/lib.rs", "pub struct Crate {\n    pub size: u32,\n}\n"},
    };
    // Revision 0 of all twelve parts goes into the first commit, so each part starts with one
    // change.
    for (int part = 1; part <= 12; ++part)
      files["infra/store/src/p" + std::to_string(part) + ".rs"] = part_file(part, 0);
    commit(files, "the workspace");
    // File n changes n times in all.
    for (int revision = 1; revision < 12; ++revision) {
      std::map<std::string, std::string> changed;
      // Part n is rewritten in revisions 1 to n - 1. With the first commit that makes n changes:
      // p1 has only the first commit, p3 has three changes and p12 has twelve.
      for (int part = revision + 1; part <= 12; ++part) {
        changed["infra/store/src/p" + std::to_string(part) + ".rs"] = part_file(part, revision);
      }
      commit(changed, "revision " + std::to_string(revision));
    }
    // Read before the branch is made, so the base is main's last commit and the branch's range
    // holds just the one commit below.
    base = git(world.repo, {"rev-parse", "HEAD"});
    git(world.repo, {"checkout", "-q", "-b", "feature"});
    // The removal is only staged here. The commit below takes it along with the new lib.rs, which
    // no longer declares p1.
    git(world.repo, {"rm", "-q", "infra/store/src/p1.rs"});
    head = commit({{"infra/store/Cargo.toml", crate("store", "ledger = { path = \"../../domain/ledger\" }\n")},
                   {"infra/store/src/lib.rs", store_lib(true, 2)},
                   {".quorvell/policy.toml",
                    kLayers + "\n[[architecture.layers]]\nname = \"shared\"\nmodules = [\"shared/*\"]\n"}},
                  "store keeps books");
  }
  // Writes the files, commits and returns the new commit's id. Since everything in the working
  // tree is staged, an edit a test left uncommitted would go into the commit too.
  std::string commit(const std::map<std::string, std::string>& files, const std::string& message) {
    for (const auto& [path, text] : files) write_file(world.repo / path, text);
    git(world.repo, {"add", "-A"});
    git(world.repo, {"commit", "-q", "-m", message});
    return git(world.repo, {"rev-parse", "HEAD"});
  }
  // The suffix ^{tree} has git resolve the commit to the tree it records, which BranchHead wants
  // beside the commit itself.
  std::string tree(const std::string& commit) const { return git(world.repo, {"rev-parse", commit + "^{tree}"}); }
};

// Each test gets its own repository, database, engine and server, so commits and edits in one test
// do not reach another.
class ArchitectureTools : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_store::Store store = qv_testing::open_store(data_.path() / "quorvell.sqlite3");
    // The engine must exist before placed() runs, since that makes the stream through it.
    engine_ =
        std::make_shared<qv_model::Locked<Engine>>("engine lock", Engine(std::move(store), "me", std::nullopt, {}));
    stream_ = placed("feature");
    // The lock is a temporary that lives to the end of this statement, so the engine is held for
    // the whole call and free again before the server starts. Noting the head gives the stream its
    // range from main to the feature commit; without it the tools would have no branch change to
    // report.
    auto noted = review::note_branch_head(*engine_->lock(), stream_,
                                                   qv_model::BranchHead{.branch = "feature",
                                                                        .target = "main",
                                                                        .head = workspace_.head,
                                                                        .base = workspace_.base,
                                                                        .head_tree = workspace_.tree(workspace_.head),
                                                                        .base_tree = workspace_.tree(workspace_.base),
                                                                        .fingerprint = "f1"},
                                                   2000);
    ASSERT_TRUE(noted) << noted.error().text();
    auto started = ToolServer::start(engine_);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  std::string placed(const std::string& title) {
    auto made = engine_->lock()->new_stream(title, workspace_.world.repo.string(), std::nullopt, std::nullopt, 1000);
    // Throws because gtest's fatal assertions return without a value and so cannot stand in a
    // function that returns one.
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }
  // Goes straight to the server with the fixture's stream as the caller, and hands back refusals
  // as well as answers. Tests that expect a refusal use this rather than answer().
  ToolOutcome call(const std::string& tool, const json& args) { return server_->call(stream_, tool, args); }
  // A successful answer as JSON; its text must be one line with its keys in byte order.
  json answer(const std::string& tool, const json& args) {
    ToolOutcome outcome = call(tool, args);
    if (!outcome.ok) {
      ADD_FAILURE() << tool << " " << args.dump() << ": " << outcome.text;
      // The failure is recorded without ending the test, and the empty object lets the caller go
      // on to its own checks.
      return json::object();
    }
    EXPECT_EQ(outcome.text.find('\n'), std::string::npos) << tool;
    // The library keeps an object's keys sorted and dumps without spaces, so parsing and dumping
    // gives the same text back only if the server wrote it compact and sorted. {"b":1,"a":2} would
    // come back as {"a":2,"b":1} and fail.
    EXPECT_EQ(json::parse(outcome.text).dump(), outcome.text) << tool << ": not compact or not in byte order";
    return json::parse(outcome.text);
  }

  // Members are destroyed in reverse order: the fixture lets go of the server first, then the
  // engine, and only then are the database's directory and the repository removed.
  Workspace workspace_;
  qv_testing::TempDir data_;
  SharedEngine engine_;
  std::string stream_;
  std::shared_ptr<ToolServer> server_;
};

// Collects one string field of each item in the list's order, so a comparison checks the order as
// well. A missing key or a value that is no string throws, which fails the test.
std::vector<std::string> texts(const json& list, const char* key) {
  std::vector<std::string> out;
  for (const json& item : list) out.push_back(item.at(key));
  return out;
}

// "from > to change", with " cycle" for a dependency in one.
std::vector<std::string> dependencies(const json& report) {
  std::vector<std::string> lines;
  // The report is const here, so the keys read below must be there: a const lookup does not add a
  // missing one. A dependency from store to ledger that is added and in a cycle reads "store >
  // ledger added cycle".
  for (const json& dependency : report["dependencies"]) {
    lines.push_back(dependency["from"].get<std::string>() + " > " + dependency["to"].get<std::string>() + " " +
                    dependency["change"].get<std::string>() + (dependency["cycle"] ? " cycle" : ""));
  }
  return lines;
}

TEST_F(ArchitectureTools, TheChangeReportCarriesTheLayersAtTheBranchsEndAndTheFirstTenHotspots) {
  json report = answer("architecture", {{"scope", "branch"}});
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["crap"], json::parse(R"({"setup":"no coverage report is named in the policy's [crap]: set CRAP )"
                                         R"(up with the quorvell-crap-setup skill"})"))
      << "a policy that names no report is told how to set CRAP up";
  // Main's policy has three layers and the branch adds shared. All four are expected, so the
  // layers come from the policy at the branch's end.
  EXPECT_EQ(report["layers"], json::parse(R"([{"modules":["apps/*"],"name":"apps"},{"modules":["domain/*"],"name":)"
                                          R"("domain"},{"modules":["infra/*"],"name":"infra"},)"
                                          R"({"modules":["shared/*"],"name":"shared"}])"));
  std::vector<std::string> hot;
  // Scores are churn times complexity, so p12 down to p4 run from 24 to 8 and fill nine of the ten
  // places. For the tenth, lib.rs with 2 changes and complexity 3 ties at 6 with p3 at 3 times 2,
  // and lib.rs sorts before p3.rs.
  for (int part = 12; part >= 4; --part) hot.push_back("infra/store/src/p" + std::to_string(part) + ".rs");
  // Its three functions changed twice score as the third file does, and come first by their path.
  hot.push_back("infra/store/src/lib.rs");
  EXPECT_EQ(texts(report["hotspots"], "path"), hot);
  EXPECT_EQ(report["hotspots"][0],
            json::parse(R"({"churn":12,"complexity":2,"path":"infra/store/src/p12.rs","score":24})"));

  // The dependency from ledger to store was there on main, so it is no change itself. The branch's
  // new one runs the other way and closes the cycle.
  EXPECT_EQ(dependencies(report), std::vector<std::string>{"store > ledger added cycle"});
  std::vector<std::string> made;
  for (const json& finding : report["betweenModules"]["madeOrEnded"]) {
    made.push_back(finding["status"].get<std::string>() + ": " + finding["message"].get<std::string>());
    EXPECT_TRUE(finding["fix"].is_string() && !finding["fix"].empty()) << finding.dump();
  }
  // One new dependency breaks two rules, so it yields two findings: the cycle with ledger, and the
  // step up from infra to domain, which the policy lists earlier.
  EXPECT_EQ(made, (std::vector<std::string>{"new: ledger and store depend on each other",
                                            "new: store (infra) depends on ledger (domain), a layer above it"}));
  EXPECT_EQ(texts(report["modules"], "name").front(), "store") << "the most changed module first";
}

// What the tool's description and the agents' guide promise of CRAP: the
// functions the changes touch from the coverage reports the policy names,
// the highest score first, each with its score before, whether it is over the
// limit and whether it was measured on another version, and the command that
// brings the reports up to date.
TEST_F(ArchitectureTools, TheCrapListHasTheTouchedFunctionsHighestFirstFromThePolicysReports) {
  const auto& repo = workspace_.world.repo;
  // The policy is written but not committed, and the call below asks for the stream's scope, which
  // takes in the working tree. Under the usual CRAP formula a function of complexity 1 scores 2
  // with no line run and 1 with all run, so a limit of 1.5 falls between them.
  write_file(repo / ".quorvell" / "policy.toml",
             kLayers + "\n[crap]\nreports = [\"cover/*.info\"]\ncommand = \"make cover\"\nlimit = 1.5\n");
  // The stream's own edit of Shelf::empty beside the branch's new pages_of;
  // lib.rs measured as it then stands, where only that edited line ran.
  std::string lib = store_lib(true, 2);
  lib.replace(lib.find("depth: 0"), 8, "depth: 1");
  write_file(repo / "infra/store/src/lib.rs", lib);
  std::string lcov = "TN:\nSF:" + (repo / "infra/store/src/lib.rs").string() + "\n";
  for (int line = 1; line <= 31; ++line) lcov += "DA:" + std::to_string(line) + "," + (line == 21 ? "3" : "0") + "\n";
  // The second record names its file relative to the repository, while the first used an absolute
  // path. Ledger is not touched by the change, so it counts among the report's files but adds no
  // function to the list.
  lcov += "end_of_record\nSF:domain/ledger/src/lib.rs\nDA:10,1\nend_of_record\n";
  write_file(repo / "cover" / "unit.info", lcov);
  const json crap = answer("architecture", {{"scope", "stream"}})["crap"];
  // Must stop the test if it fails: the object is const, and reading a missing key from a const
  // object is undefined.
  ASSERT_TRUE(crap.contains("functions")) << crap.dump();
  EXPECT_EQ(crap["command"], "make cover");
  EXPECT_EQ(crap["reports"].at(0)["path"], "cover/unit.info");
  EXPECT_EQ(crap["reports"].at(0)["files"], 2);
  ASSERT_FALSE(crap["functions"].empty());
  // The list is whole: as many functions are listed as the change touched.
  EXPECT_EQ(crap["changedFunctions"], crap["functions"].size());
  // Higher than any score here, so the first function passes and each later one is held against
  // the one before it. Equal scores are allowed.
  double last = 1e300;
  for (const json& function : crap["functions"]) {
    SCOPED_TRACE(function.dump());
    EXPECT_EQ(function["file"], "infra/store/src/lib.rs");
    EXPECT_LE(function["crap"].get<double>(), last) << "highest first";
    last = function["crap"].get<double>();
    EXPECT_EQ(function["over"], function["crap"].get<double>() > 1.5);
    EXPECT_FALSE(function["outOfDate"]);
    // Only the key is asked for, whatever its value. pages_of does not exist on main, so a new
    // function must carry the key too.
    EXPECT_TRUE(function.contains("before"));
  }
  // Shelf::depth is missing because neither the branch nor the edit touches it. If the three lines
  // of Shelf::empty count and one ran, it scores 1 + (2/3)^3, about 1.30, below the 2 of pages_of.
  EXPECT_EQ(texts(crap["functions"], "function"), (std::vector<std::string>{"pages_of", "Shelf.empty"}));
  // Only pages_of is above 1.5.
  EXPECT_EQ(crap["over"], 1);
}

TEST_F(ArchitectureTools, TheStreamsScopeHoldsWhatIsNotCommittedAndTheBranchsDoesNot) {
  // Left uncommitted on purpose of the comparison: both calls below run on the same files, and
  // only their scope differs.
  write_file(workspace_.world.repo / "apps/cli/Cargo.toml",
             crate("cli", "ledger = { path = \"../../domain/ledger\" }\nstore = { path = \"../../infra/store\" }\n"));
  // The stream's scope has the branch's commit and the edit together. The new dependency from cli
  // to store is in no cycle, since nothing depends on cli.
  EXPECT_EQ(dependencies(answer("architecture", {{"scope", "stream"}})),
            (std::vector<std::string>{"cli > store added", "store > ledger added cycle"}));
  EXPECT_EQ(dependencies(answer("architecture", {{"scope", "branch"}})),
            std::vector<std::string>{"store > ledger added cycle"});
}

TEST_F(ArchitectureTools, TheInsideOfAModuleAndTheLookToolsAnswerOverTheSameChange) {
  json top = answer("architecture_map", {{"at", ""}});
  json module = answer("architecture_map", {{"at", "ledger"}});
  // A place inside a module is the module's name, then the path within the module's folder. The
  // answer gives the path from the repository's root, domain/ledger/src/lib.rs.
  json file = answer("architecture_map", {{"at", "ledger/src/lib.rs"}});
  json type = answer("architecture_type", {{"type", "Book"}});
  // Lower case and only part of the name, yet it has to find Book.
  json found = answer("architecture_find", {{"name", "boo"}});
  EXPECT_EQ(top["place"], "the project's top");
  // store and Store differ only in case and must stay two modules.
  EXPECT_EQ(texts(top["holds"], "name"), (std::vector<std::string>{"cli", "ledger", "store", "Store"}));
  // The dependencies of cli on ledger and of ledger on store are there from main; the branch's own
  // is the third.
  EXPECT_EQ(top["between"][2], json::parse(R"({"dependencies":1,"from":"store","to":"ledger"})"));

  EXPECT_EQ(module["module"], "ledger");
  EXPECT_EQ(module["buildFile"], "domain/ledger/Cargo.toml");
  EXPECT_EQ(texts(module["usedBy"], "name"), (std::vector<std::string>{"cli", "store"}));
  EXPECT_EQ(module["usedBy"][1]["change"], "added");
  EXPECT_EQ(texts(module["findings"], "message"),
            (std::vector<std::string>{"ledger and store depend on each other",
                                      "store (infra) depends on ledger (domain), a layer above it"}));

  EXPECT_EQ(file["what"], "file");
  EXPECT_EQ(file["path"], "domain/ledger/src/lib.rs");
  EXPECT_EQ(texts(file["holds"], "name"), std::vector<std::string>{"Book"});
  EXPECT_EQ(texts(file["usedBy"], "module"), (std::vector<std::string>{"cli", "store"}));

  // A type's id is made of the file's path from the root and the type's name, so it changes when
  // the type is renamed or its file moves.
  EXPECT_EQ(type["id"], "type:domain/ledger/src/lib.rs#Book");
  EXPECT_EQ(texts(type["members"], "name"), (std::vector<std::string>{"new", "pages", "shelf"}));
  EXPECT_EQ(type["usedByOtherModules"], json::array({"cli", "store"}));

  EXPECT_EQ(texts(found["found"], "type"), std::vector<std::string>{"type:domain/ledger/src/lib.rs#Book"});

  json inside = answer("architecture", {{"module", "store"}});
  EXPECT_EQ(inside["unchanged"], false);
  // Only the files the change concerns are shown. p2 to p12 are the same at both ends of the
  // branch and stay out, while the deleted p1.rs is still listed.
  EXPECT_EQ(texts(inside["nodes"], "id"),
            (std::vector<std::string>{"file:infra/store/src/lib.rs", "file:infra/store/src/p1.rs"}));
  EXPECT_EQ(texts(inside["nodes"], "change"), (std::vector<std::string>{"added", "removed"}));
  EXPECT_EQ(inside["edges"], json::parse(R"([{"at":"infra/store/src/lib.rs:29","change":"added","from":"lib.rs",)"
                                         R"("kind":"uses","to":"ledger"}])"));
  EXPECT_FALSE(inside.contains("layers") || inside.contains("hotspots")) << "the inside is not the change report";

  // Nothing is changed by asking. cli already reaches store through ledger, so a dependency from
  // store to cli would close the loop, and the answer lists that way from cli to store.
  json would = answer("architecture_would", {{"from", "store"}, {"to", "cli"}});
  EXPECT_EQ(would["ok"], false);
  EXPECT_EQ(would["cycleItWouldClose"], json::array({"cli", "ledger", "store"}));
  ASSERT_FALSE(would["problems"].empty());
  EXPECT_EQ(would["problems"][0], "it would close a cycle: cli reaches store back");
  // Before the change the branch's own new dependency is what would close the cycle.
  json before = answer("architecture_would", {{"from", "store"}, {"to", "ledger"}, {"end", "before"}});
  EXPECT_EQ(before["ok"], false);
  EXPECT_EQ(before["problems"][0], "it would close a cycle: ledger reaches store back");
}

// A type's id is looked up at the end asked for: the branch renames Crate to
// Pallet, so each id is a type at one end and no type at the other.
TEST_F(ArchitectureTools, ATypeGivenByTheOtherEndsIdIsNoTypeThere) {
  // Adds a second commit to the branch. The workspace's own head member still names the first one,
  // so the new id is kept here.
  const std::string head = workspace_.commit({{"shared/Store/src/lib.rs", "pub struct Pallet {\n    pub size: u32,\n}\n"}},
                                             "crates go on pallets");
  // Moves the stream's range to the new commit. Until this is noted, the stream's recorded head is
  // the commit without Pallet.
  auto noted = review::note_branch_head(*engine_->lock(), stream_,
                                                 qv_model::BranchHead{.branch = "feature",
                                                                      .target = "main",
                                                                      .head = head,
                                                                      .base = workspace_.base,
                                                                      .head_tree = workspace_.tree(head),
                                                                      .base_tree = workspace_.tree(workspace_.base),
                                                                      .fingerprint = "f2"},
                                                 3000);
  ASSERT_TRUE(noted) << noted.error().text();
  const std::string crate_id = "type:shared/Store/src/lib.rs#Crate";
  const std::string pallet_id = "type:shared/Store/src/lib.rs#Pallet";
  struct Case {
    json args;
    std::string change;  // empty for a refusal
  };
  // Without an end, the id is looked up after the change. Pallet exists only there and Crate only
  // before, so the first two cases find their type and the last two swap the ends.
  for (const auto& [args, change] : std::vector<Case>{
           {{{"type", pallet_id}}, "added"},
           {{{"type", crate_id}, {"end", "before"}}, "removed"},
           {{{"type", crate_id}}, ""},
           {{{"type", pallet_id}, {"end", "before"}}, ""},
       }) {
    ToolOutcome outcome = call("architecture_type", args);
    if (change.empty()) {
      EXPECT_FALSE(outcome.ok) << args.dump();
      EXPECT_EQ(outcome.text, "no type " + args["type"].get<std::string>() +
                                  "; architecture_find finds types by part of their name");
    } else {
      ASSERT_TRUE(outcome.ok) << args.dump() << ": " << outcome.text;
      EXPECT_EQ(json::parse(outcome.text)["change"], change) << args.dump();
    }
  }
}

TEST_F(ArchitectureTools, EachRefusalIsItsOwnText) {
  // Long enough to show that a refusal repeats the name whole instead of cutting it.
  const std::string long_name(10'000, 'x');
  struct Case {
    std::vector<std::string> tools;  // empty: all five
    json args;
    std::string refusal;
  };
  const std::string find_modules = "; architecture_find finds modules, folders, files and types by name";
  // A scope is judged before a tool's own arguments: architecture_would is given no module in the
  // scope cases and still must complain of the scope. STORE fits two crates once case is ignored
  // and is refused, whereas store is an exact name and is accepted. "st.*" is plain text and not a
  // pattern.
  const Case cases[] = {
      {{}, {{"scope", "Branch"}}, "no scope Branch; there are branch, stream, turn and since_review"},
      {{}, {{"scope", "turn"}}, "give the turn's id, from stream_info"},
      {{}, {{"scope", "turn"}, {"turn", 3}}, "give the turn's id, from stream_info"},
      {{}, {{"scope", "turn"}, {"turn", "t9"}}, "turn t9 has no recorded snapshots"},
      {{}, {{"scope", "since_review"}}, "you have not reviewed this stream yet"},
      {{"architecture_map", "architecture_type", "architecture_find", "architecture_would"},
       {{"end", "After"}, {"type", "Book"}, {"name", "Book"}, {"from", "cli"}, {"to", "ledger"}},
       "no end After; there are after and before"},
      {{"architecture_would"}, json::object(), "give from: the module that would depend"},
      {{"architecture_would"}, {{"from", 3}, {"to", "cli"}}, "give from: the module that would depend"},
      {{"architecture_would"}, {{"from", "store"}}, "give to: the module it would depend on"},
      {{"architecture_would"}, {{"from", "store"}, {"to", "cargo:infra/store"}}, "a module depends on itself already"},
      {{"architecture_would"},
       {{"from", "STORE"}, {"to", "cli"}},
       "2 modules are called STORE; give one's id (and for a place in it, the id, /, the folder or file): "
       "cargo:infra/store in infra/store, cargo:shared/Store in shared/Store"},
      {{"architecture_would"},
       {{"from", "led"}, {"to", "cli"}},
       "no module led; did you mean: ledger (cargo:domain/ledger)"},
      {{"architecture_would"}, {{"from", "../../etc"}, {"to", "cli"}}, "no module ../../etc" + find_modules},
      {{"architecture_would"}, {{"from", "st.*"}, {"to", "cli"}}, "no module st.*" + find_modules},
      {{"architecture_would"}, {{"from", long_name}, {"to", "cli"}}, "no module " + long_name + find_modules},
      {{"architecture"}, {{"module", "../../etc"}}, "no module ../../etc" + find_modules},
      {{"architecture_find"}, json::object(), "give a name, or part of one"},
      {{"architecture_find"}, {{"name", " \t "}}, "give a name, or part of one"},
      {{"architecture_type"}, {{"type", 7}}, "give the type's name or id"},
      {{"architecture_type"},
       {{"type", "../../etc"}},
       "no type ../../etc; architecture_find finds types by part of their name"},
      {{"architecture_type"},
       {{"type", long_name}},
       "no type " + long_name + "; architecture_find finds types by part of their name"},
      {{"architecture_map"},
       {{"at", "ledger/src/nothing.rs"}},
       "ledger has no folder or file src/nothing.rs; architecture_map at=ledger shows what it holds"},
      {{"architecture_map"},
       {{"at", "store/src/p1.rs"}},
       "store has no folder or file src/p1.rs; its files like it: infra/store/src/p10.rs, infra/store/src/p11.rs, "
       "infra/store/src/p12.rs; architecture_map at=store shows what it holds; it is there before the change (end: "
       "before)"},
      {{"architecture_map"}, {{"at", "../../etc"}}, "no module or folder ../../etc" + find_modules},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tools = c.tools;
    if (tools.empty())
      tools = {"architecture", "architecture_map", "architecture_type", "architecture_find", "architecture_would"};
    for (const std::string& tool : tools) {
      ToolOutcome got = call(tool, c.args);
      // The arguments are cut to 200 characters in the message, or the long names would flood the
      // output.
      EXPECT_FALSE(got.ok) << tool << " " << c.args.dump().substr(0, 200);
      EXPECT_EQ(got.text, c.refusal) << tool << " " << c.args.dump().substr(0, 200);
    }
  }
}

TEST_F(ArchitectureTools, ArgumentsOfAnotherTypeReadAsTheirFallbacks) {
  // A real second stream on the same repository, so the case that names it tests that the argument
  // is ignored, not that an unknown id is refused.
  const std::string other = placed("another stream");
  struct Case {
    std::string tool;
    json args;
    json same_as;
  };
  // A value of the wrong type reads as if the argument had its default. Names also match without
  // regard to case when only one module fits, and spaces around a place or a slash after it are
  // dropped.
  const Case cases[] = {
      {"architecture", {{"scope", 3}}, {{"scope", "branch"}}},
      {"architecture", {{"module", 3}}, json::object()},
      {"architecture", json::array({"module", "ledger"}), json::object()},
      // The range is always the calling stream's.
      {"architecture", {{"stream", other}}, json::object()},
      {"architecture", {{"module", "LEDGER"}}, {{"module", "cargo:domain/ledger"}}},
      {"architecture_map", {{"end", 3}}, {{"end", "after"}}},
      {"architecture_map", {{"at", 3}}, {{"at", ""}}},
      {"architecture_map", {{"at", "ledger/"}}, {{"at", "ledger"}}},
      {"architecture_map", {{"at", "domain/"}}, {{"at", "domain"}}},
      {"architecture_map", {{"at", " ledger/src/lib.rs "}}, {{"at", "ledger/src/lib.rs"}}},
      {"architecture_would",
       {{"from", "store"}, {"to", "Store"}, {"end", false}},
       {{"from", "store"}, {"to", "Store"}}},
      {"architecture_find", {{"name", "Book"}, {"scope", json::object()}}, {{"name", "Book"}}},
  };
  for (const Case& c : cases) {
    ToolOutcome given = call(c.tool, c.args);
    // Checked apart from the comparison, because two equal refusals would pass that as well.
    EXPECT_TRUE(given.ok) << c.tool << " " << c.args.dump() << ": " << given.text;
    EXPECT_EQ(given.text, call(c.tool, c.same_as).text) << c.tool << " " << c.args.dump();
  }
  // Well formed but freshly made, so no stream has it.
  const std::string unknown = qv_model::StreamId::new_().to_string();
  // The engine's own refusal reaches the agent; the scope is judged before the engine is asked.
  EXPECT_EQ(server_->call(unknown, "architecture", json::object()).text, "unknown stream " + unknown);
  EXPECT_EQ(server_->call(unknown, "architecture_map", {{"scope", "Branch"}}).text,
            "no scope Branch; there are branch, stream, turn and since_review");
}

// git first on the PATH: a tree listing waits while the file "holding" is in
// `folder`, marking "held" there, until the file "go" is. A listing is an
// ls-tree run, or an exchange with a long-lived object reader that opens with
// the contents of a whole tree ("contents <name>^{tree}"), held before the
// reader sees it.
class HeldListings {
 public:
  explicit HeldListings(const std::filesystem::path& folder) : folder_(folder) {
    path_before_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    std::string real;
    // Walks the PATH for the first git that can be run. This must happen before the script's
    // folder is put in front, or the script would find and call itself. For "/a:/usr/bin" the
    // entries are characters 0 to 2 and 3 to 11.
    for (std::size_t at = 0; at <= path_before_.size() && real.empty();) {
      // The last entry has no colon after it; the smaller of the two values then is the PATH's
      // length.
      const std::size_t end = std::min(path_before_.find(':', at), path_before_.size());
      const auto candidate = std::filesystem::path(path_before_.substr(at, end - at)) / "git";
      if (::access(candidate.c_str(), X_OK) == 0) real = candidate.string();
      at = end + 1;
    }
    // Other git commands fall through to the real one. For the object reader, each line is passed
    // on as it comes, and a flush marks that the next line opens a new exchange. The script ends
    // with the real git's exit status, the second in the pipe, and not the loop's.
    std::string script = R"(#!/bin/bash
hold() {
  if [ -e 'DIR/holding' ]; then
    : > 'DIR/held'
    while [ ! -e 'DIR/go' ]; do sleep 0.02; done
  fi
}
case " $* " in
  *" ls-tree -r -z --full-tree "*) hold ;;
  *" cat-file --batch-command "*)
    first=yes
    while IFS= read -r line; do
      if [ "$first" = yes ] && [[ $line == "contents "*"^{tree}" ]]; then hold; fi
      first=no
      [ "$line" = flush ] && first=yes
      printf '%s\n' "$line"
    done | 'REAL' "$@"
    exit "${PIPESTATUS[1]}" ;;
esac
exec 'REAL' "$@"
)";
    for (std::size_t at; (at = script.find("DIR")) != std::string::npos;) script.replace(at, 3, folder_.string());
    // Goes on behind each inserted path, so a path that itself contains the placeholder is not
    // replaced again.
    for (std::size_t at = 0; (at = script.find("REAL", at)) != std::string::npos; at += real.size()) {
      script.replace(at, 4, real);
    }
    write_file(folder_ / "bin/git", script);
    // The script has to be executable, or the search along the PATH would pass over it to the real
    // git.
    std::filesystem::permissions(folder_ / "bin/git", std::filesystem::perms::owner_all);
    ::setenv("PATH", ((folder_ / "bin").string() + ":" + path_before_).c_str(), 1);
    // A reader started before goes on with the git it started with.
    qv_git::tree::end_object_readers();
    // Written last: until this file exists the script holds nothing.
    write_file(folder_ / "holding", "");
  }
  // Lets a waiting listing go first, since its script would otherwise loop without end, and then
  // puts the old PATH back.
  ~HeldListings() {
    go();
    ::setenv("PATH", path_before_.c_str(), 1);
  }
  // The mark is not removed again, so this stays true once a listing has been held.
  bool held() const { return std::filesystem::exists(folder_ / "held"); }
  // The file stays as well. Later listings still leave their mark but no longer wait. Calling this
  // twice does no harm, which the destructor relies on.
  void go() { write_file(folder_ / "go", ""); }

 private:
  std::filesystem::path folder_;
  std::string path_before_;
};

// While the tool reads a tree, the engine is the others'; the rest of the call needs it no more.
TEST_F(ArchitectureTools, TheEngineIsFreeWhileTheChangeIsRead) {
  // A tree no earlier call has read, so that this call lists it anew.
  const std::string head = workspace_.commit(
      {{"apps/cli/src/fresh.rs", "pub fn fresh() {}\n// " + qv_model::StreamId::new_().to_string() + "\n"}}, "fresh");
  auto noted = review::note_branch_head(*engine_->lock(), 
      stream_,
      qv_model::BranchHead{.branch = "feature", .target = "main", .head = head, .base = workspace_.base,
                           .head_tree = workspace_.tree(head), .base_tree = workspace_.tree(workspace_.base),
                           .fingerprint = "f2"},
      3000);
  ASSERT_TRUE(noted) << noted.error().text();

  // Made after the commit and its tree ids are done, so those git runs are not held, and before
  // the thread starts, so the PATH is not changed while the call reads it.
  HeldListings listings(data_.path() / "git");
  // Written by the thread and read only after the join, so it needs no lock of its own.
  ToolOutcome outcome;
  // Ends the wait below if the call answers without listing a tree; the wait for the mark alone
  // would then not end.
  std::atomic<bool> answered = false;
  std::thread asking([&] {
    outcome = call("architecture_map", json::object());
    answered = true;
  });
  while (!listings.held() && !answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Must not end the test here: leaving with the thread unjoined would terminate the whole
  // program.
  EXPECT_TRUE(listings.held()) << "the call listed no tree anew";
  {
    // Were the engine held across the reading, neither this nor the join below would return.
    auto engine = engine_->lock();
    // Has to come before the join, because the thread is waiting for it. The engine stays locked
    // until the thread is done, which shows that the rest of the call does not need it.
    listings.go();
    asking.join();
  }
  EXPECT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(json::parse(outcome.text)["place"], "the project's top");
}

}  // namespace
}  // namespace qv_client_core::mcp
