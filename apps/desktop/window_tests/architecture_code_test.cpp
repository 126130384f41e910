// The code readers of C++, Java, Kotlin, C# and Go in the real window under
// Xvfb, over a small project of four parts whose build files and code are
// real (cmake and the compiler, javac, kotlinc and go vet take them): each
// module's inside lists its types with their members, and the links that only
// the resolved facts give; a stream's turns add a use of another module in
// each language and take two away, and the stream's code view says which
// pairs the build files do not declare, where, and what each turn changed;
// and the agent's look tools find the new code by name. The test writes
// prompts, runs git in the checkout and works the window; what the window
// shows comes from the program's own readings of the snapshots it made.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "harbour_stream.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/studio_workspace.hpp"

namespace quorvell {
namespace {

using namespace architecture_window;
namespace studio = qv_testing::studio_workspace;

// The modules of the four parts, by name, with their ids.
const std::map<std::string, std::string> kModules{
    {"geometry", "cmake:cpp/geometry#geometry"},
    {"units", "cmake:cpp/units#units"},
    {"viewer", "cmake:cpp/viewer#viewer"},
    {"shapes", "maven:maven/shapes"},
    {"measures", "maven:maven/measures"},
    {"drawing", "gradle:gradle/drawing"},
    {"Studio.Core", "dotnet:dotnet/Studio.Core#Studio.Core.csproj"},
    {"Studio.App", "dotnet:dotnet/Studio.App#Studio.App.csproj"},
    {"geo", "go:go/geo"},
    {"report", "go:go/report"},
};

std::set<std::string> names_of(const std::map<std::string, std::string>& modules) {
  std::set<std::string> names;
  for (const auto& [name, id] : modules) names.insert(name);
  return names;
}

std::string name_of_id(const std::string& id) {
  for (const auto& [name, known] : kModules) {
    if (known == id) return name;
  }
  return id;
}

// Runs a build tool over the checkout's code; its output when it fails.
void builds(const std::string& what, qv_git::process::Command command) {
  auto done = qv_git::process::run(command);
  ASSERT_TRUE(done) << what << ": " << command.program << " did not start";
  EXPECT_TRUE(done->status.success()) << what << " does not build:\n"
                                      << std::string(done->out.begin(), done->out.end())
                                      << std::string(done->err.begin(), done->err.end());
}

std::vector<std::string> files_under(const fs::path& top, const std::string& extension) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) found.push_back(entry.path().string());
  }
  std::ranges::sort(found);
  return found;
}

// The checkout's code as its own tools take it, built outside the tree:
// cmake and the compiler (with each header of the app alone, as none of its
// sources may include it yet), javac, kotlinc when it is installed, and go vet.
// No C# compiler is installed here.
void builds_with_its_own_tools(const fs::path& repo, bool with_kotlin) {
  qv_testing::TempDir out;
  using qv_git::process::Command;
  builds("the CMake project", Command{.program = "cmake",
                                      .args = {"-S", (repo / "cpp").string(), "-B", (out.path() / "cpp").string(), "-G", "Ninja"}});
  builds("the CMake project", Command{.program = "cmake", .args = {"--build", (out.path() / "cpp").string()}});
  for (const auto& header : files_under(repo / "cpp/viewer", ".h")) {
    builds(header, Command{.program = "g++",
                           .args = {"-std=c++17", "-fsyntax-only", "-I",
                                    (repo / "cpp/geometry/include").string(), "-I", (repo / "cpp/units/include").string(),
                                    "-x", "c++", header}});
  }
  Command javac{.program = "javac", .args = {"-d", (out.path() / "java").string()}};
  for (const auto& file : files_under(repo / "maven", ".java")) javac.args.push_back(file);
  builds("the Java modules", javac);
  if (with_kotlin) {
    Command kotlinc{.program = "kotlinc",
                    .args = {"-cp", (out.path() / "java").string(), "-d", (out.path() / "kotlin").string()}};
    for (const auto& file : files_under(repo / "gradle", ".kt")) kotlinc.args.push_back(file);
    builds("the Kotlin module", kotlinc);
  } else {
    std::cout << "kotlinc is not installed: the Kotlin code is not compiled\n";
  }
  Command vet{.program = "/usr/lib/go-1.19/bin/go", .args = {"vet", "./..."}, .cwd = (repo / "go").string()};
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"GOCACHE", (out.path() / "go-cache").string()}, {"GOPATH", (out.path() / "go-path").string()},
           {"GOPROXY", "off"}, {"GOFLAGS", "-mod=mod"}, {"GOWORK", "off"}, {"GOENV", "off"}}) {
    vet.set_env(name, value);
  }
  builds("the Go module", vet);
}

// A node of a view by its name.
const json* node_named(const json& view, const std::string& name) {
  for (const json& node : view["modules"]) {
    if (node["name"] == name) return &node;
  }
  return nullptr;
}

// "kind name" of each member of a node, in the order listed.
std::vector<std::string> members_of(const json& node) {
  std::vector<std::string> members;
  if (!node.contains("code") || node["code"].is_null()) return members;
  for (const json& member : node["code"]["members"]) {
    members.push_back(member["kind"].get<std::string>() + " " + member["name"].get<std::string>());
  }
  return members;
}

// The links of a view, by the names of their ends, with their kinds.
std::set<std::tuple<std::string, std::string, std::string>> links_of(const json& view) {
  std::map<std::string, std::string> names;
  for (const json& node : view["modules"]) names[node["id"]] = node["name"];
  std::set<std::tuple<std::string, std::string, std::string>> links;
  for (const json& edge : view["edges"]) {
    links.emplace(names[edge["from"]], names[edge["to"]], edge.value("kind", json("")).is_string() ? edge["kind"].get<std::string>() : "");
  }
  return links;
}

class ArchitectureCode : public HarbourStream {
 protected:
  std::string title() const override { return "Measure the studio"; }

  // The four parts, committed, with a local bare origin.
  void make_corpus() override {
    for (const auto& [path, text] : studio::files()) write_file(world_.repo / path, text);
    commit_with_origin("A project of four parts");
  }

  json inside(const std::string& module) {
    return ok("checkout_architecture_inside", {{"workspace", world_.repo.string()}, {"module", kModules.at(module)}});
  }

  // Into a module on the map; its node `type` picked there, with its members shown.
  void enter(const std::string& module, const std::string& type) {
    pick(module);
    until_fresh([&] { session_->click(button("Enter", ".arch-details")); });
    find(".arch-trail", module, "has");
    find(".arch-card[aria-label=\"" + type + "\"]", "", "any", kRead);
    pick(type);
    until_fresh([&] { session_->click(button("Members", ".arch-details")); });
    find(".arch-members li", "", "any");
  }
  void leave() {
    until_fresh([&] { session_->click(button("← Back", ".arch-trail")); });
    wait_for_count(".arch-trail", "", 0);
  }
  std::vector<std::string> shown_members() {
    const json shown = session_->script(
        "return [...document.querySelectorAll('.arch-members li code')].map((el) => el.textContent);");
    return shown.get<std::vector<std::string>>();
  }
  std::set<std::string> shown_lines(const std::string& css = ".arch-svg path.arch-line title") {
    const json shown = session_->script("return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent);",
                                        json::array({css}));
    return shown.get<std::set<std::string>>();
  }

  // The uses the build files do not declare in a stream's code view, by the
  // names of the modules: the change and the place of each.
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> undeclared(const json& code) {
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> uses;
    for (const json& use : code["undeclared"]) {
      uses[{name_of_id(use["from"]), name_of_id(use["to"])}] = {
          use["change"], use["at"]["path"].get<std::string>() + ":" + std::to_string(use["at"].value("line", 0))};
    }
    return uses;
  }

  // The last turn of the stream, as its entry on the page names it.
  std::string last_turn() {
    return session_->script(
        "const all = document.querySelectorAll('.entry[data-turn]'); return all[all.length - 1].dataset.turn;");
  }
};

TEST_F(ArchitectureCode, EachModulesInsideShowsItsTypesMembersAndTheLinksOfTheirCode) {
  builds_with_its_own_tools(world_.repo, on_path("kotlinc").has_value());
  find("nav.stream-lists", "", "any");
  type("Path to a git checkout", world_.repo.string());
  session_->click(button("Open"));
  find(".checkout-picker .git-summary", "", "any");
  until_fresh([&] { session_->click(find(".tabs button", "Architecture", "has")); });
  wait_for_cards(names_of(kModules));

  // Each module under its reader's id, and the dependencies the build files declare.
  const json view = ok("checkout_architecture", {{"workspace", world_.repo.string()}});
  std::map<std::string, std::string> listed;
  for (const json& module : view["modules"]) listed[module["name"]] = module["id"];
  EXPECT_EQ(listed, kModules);
  std::set<std::pair<std::string, std::string>> declared;
  for (const json& edge : view["edges"]) declared.emplace(name_of_id(edge["from"]), name_of_id(edge["to"]));
  EXPECT_EQ(declared, (std::set<std::pair<std::string, std::string>>{{"viewer", "geometry"}, {"Studio.App", "Studio.Core"}}));

  // Each module's types with their members, as the readers and the resolver give them.
  struct Type {
    std::string module, name, word, file;
    std::vector<std::string> members;
  };
  const Type types[] = {
      // The method is declared in the header and defined in the source beside it.
      {"viewer", "Viewer", "class", "cpp/viewer/src/viewer.h", {"method shown_area"}},
      {"shapes", "Shape", "interface", "maven/shapes/src/main/java/org/example/shapes/Shape.java",
       {"method area", "method name"}},
      {"measures", "Scale", "class", "maven/measures/src/main/java/org/example/measures/Scale.java",
       {"method Scale", "method doubled"}},
      {"drawing", "Circle", "class", "gradle/drawing/src/main/kotlin/org/example/drawing/Circle.kt",
       {"field radius", "method area", "method name"}},
      // One class of two files, its members from both.
      {"Studio.Core", "Cart", "class", "dotnet/Studio.Core/Cart.cs", {"field prices", "method Add", "method Total"}},
      {"Studio.App", "Printer", "class", "dotnet/Studio.App/Program.cs", {"method Line"}},
      // The method is in another file of the package than its receiver's type.
      {"geo", "Rect", "struct", "go/geo/shape.go", {"field Width", "field Height", "method Area"}},
  };
  // The viewer's source keeps its own helper beside the class its header declares, out of line members and all.
  {
    const json found = inside("viewer");
    const json* source = node_named(found, "viewer.cpp");
    ASSERT_NE(source, nullptr) << found.dump();
    EXPECT_EQ((*source)["code"]["file"], "cpp/viewer/src/viewer.cpp");
    EXPECT_EQ(members_of(*source), std::vector<std::string>{"function at_least_zero"});
  }
  for (const Type& type : types) {
    const json found = inside(type.module);
    const json* node = node_named(found, type.name);
    if (node == nullptr) {
      ADD_FAILURE() << type.module << " has no " << type.name << ": " << found.dump();
      continue;
    }
    EXPECT_EQ((*node)["code"]["word"], type.word) << type.name;
    EXPECT_EQ((*node)["code"]["file"], type.file) << type.name;
    auto members = members_of(*node);
    std::ranges::sort(members);
    auto expected = type.members;
    std::ranges::sort(expected);
    EXPECT_EQ(members, expected) << type.name << ": " << node->dump();
  }

  // The links of the inside that the resolved facts give: a call through a
  // header into the linked library, an interface of the Maven module that a
  // class of the Gradle module implements, and the app's uses of the class.
  struct Link {
    std::string module, from, to, kind;
  };
  const Link links[] = {
      {"viewer", "Viewer", "geometry", "uses"},
      {"drawing", "Circle", "shapes", "implements"},
      {"Studio.App", "Printer", "Studio.Core", "uses"},
  };
  for (const Link& link : links) {
    EXPECT_TRUE(links_of(inside(link.module)).contains({link.from, link.to, link.kind}))
        << link.module << ": " << link.from << " -> " << link.to << " (" << link.kind << ") in "
        << inside(link.module)["edges"].dump();
  }

  // In the window: into each part's module, its type picked, with its members.
  struct Shown {
    std::string module, type;
    std::vector<std::string> members;
    std::string line;  // a link drawn inside, by its title
  };
  const Shown shown[] = {
      {"viewer", "Viewer", {"shown_area"}, "Viewer → geometry"},
      {"Studio.Core", "Cart", {"prices", "Add", "Total"}, ""},
      {"geo", "Rect", {"Width", "Height", "Area"}, ""},
      {"drawing", "Circle", {"radius", "area", "name"}, "Circle → shapes"},
  };
  for (const Shown& one : shown) {
    enter(one.module, one.type);
    // One card for the type, however many files declare it.
    EXPECT_EQ(count(".arch-card[aria-label=\"" + one.type + "\"]"), 1) << one.type;
    if (one.module == "viewer") EXPECT_EQ(count(".arch-card[aria-label=\"viewer.cpp\"]"), 1);
    auto members = shown_members();
    std::ranges::sort(members);
    auto expected = one.members;
    std::ranges::sort(expected);
    EXPECT_EQ(members, expected) << one.type;
    if (!one.line.empty()) EXPECT_TRUE(shown_lines().contains(one.line)) << one.module << ": " << one.line;
    if (one.module == "drawing") {
      save_screenshot("code-inside.png");
    } else {
      leave();
    }
  }
}

TEST_F(ArchitectureCode, AStreamsTurnsAddAndTakeAwayUsesTheBuildFilesDoNotDeclare) {
  find("nav.stream-lists", "", "any");
  open_checkout_and_start(title());
  for (const studio::Use& use : studio::added_uses()) ask(write_prompt(use.path, use.text), ++turns_);
  const std::string stream = stream_id();
  const json all = {{"stream", stream}};

  // Every change of the stream: each pair of the four languages whose build
  // files cannot declare a use is new, at the place of its use; the Kotlin
  // module's use of the Maven module, which Gradle takes by its coordinates
  // alone, was there before.
  using Uses = std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>;
  Uses expected{{{"drawing", "shapes"}, {"same", "gradle/drawing/src/main/kotlin/org/example/drawing/Circle.kt:5"}}};
  for (const studio::Use& use : studio::added_uses()) {
    if (use.language == "Go") continue;
    expected[{name_of_id(use.from), name_of_id(use.to)}] = {"added", use.path + ":" + std::to_string(use.line)};
  }
  EXPECT_EQ(undeclared(ok("stream_architecture_code", all)), expected);
  // A Go import is itself the declaration: the package's new dependency.
  const studio::Use& go = studio::added_uses().back();
  const json modules = ok("stream_architecture", all);
  bool go_added = false;
  for (const json& edge : modules["edges"]) {
    if (edge["from"] == go.from && edge["to"] == go.to) {
      go_added = edge["change"] == "added" && edge["at"]["path"] == go.path && edge["at"]["line"] == go.line;
    }
  }
  EXPECT_TRUE(go_added) << modules["edges"].dump();

  // The diff of all the stream's changes lists them in its Code tab, each new and at its place.
  until_fresh([&] { session_->click(button("All changes")); });
  find(".diff-panel .file-card", "", "any");
  session_->hover(find(".view-tabs button", "Architecture", "has"));
  for (const auto& [pair, change] : expected) {
    const std::string said = pair.first + " uses " + pair.second + " without declaring it (1 use)";
    find(".code-findings li", said, "has", kRead);
    find(".code-findings li", said + (change.first == "added" ? "new " : " ") + change.second, "has");
  }
  save_screenshot("code-undeclared.png");
  press("\xEE\x80\x8C");  // the WebDriver key Escape
  wait_for_count(".diff-panel", "", 0);

  // The next turns take the C# and the Java uses away, one each: each turn's own change shows its pair removed.
  std::pair<std::string, std::string> last_removed;
  for (const auto& [path, text] : studio::removals()) {
    ask(write_prompt(path, text), ++turns_);
    const json code = ok("stream_architecture_code", {{"stream", stream}, {"turn", last_turn()}});
    const auto removed = undeclared(code);
    const studio::Use* use = nullptr;
    for (const studio::Use& one : studio::added_uses()) {
      if (one.path == path) use = &one;
    }
    ASSERT_NE(use, nullptr) << path;
    const std::pair<std::string, std::string> pair{name_of_id(use->from), name_of_id(use->to)};
    ASSERT_TRUE(removed.contains(pair)) << path << ": " << code["undeclared"].dump();
    EXPECT_EQ(removed.at(pair).first, "removed") << path;
    expected.erase(pair);
    last_removed = pair;
  }
  // Of the whole stream, the three that stay.
  EXPECT_EQ(undeclared(ok("stream_architecture_code", all)), expected);

  // The last turn's change draws the use it took away in the map, as removed.
  until_fresh([&] {
    session_->script("const all = document.querySelectorAll('.entry.turn-end'); all[all.length - 1].dataset.last = 'yes';");
    session_->click(button("Turn's changes", ".entry.turn-end[data-last]"));
  });
  find(".diff-panel", "", "any");
  until_fresh([&] { session_->click(find(".view-tabs button", "Architecture", "has")); });
  find(".arch-view .arch-card", "", "any", kRead);
  find(".arch-ends button[aria-pressed=true]", "Diff", "has");
  find(".arch-svg path.arch-line.dashed.removed", "", "any");
  EXPECT_EQ(shown_lines(".arch-svg path.arch-line.dashed.removed title"),
            std::set<std::string>{last_removed.first + " → " + last_removed.second + ": used in the code, not declared"});
  press("\xEE\x80\x8C");
  wait_for_count(".diff-panel", "", 0);

  // In a turn of its own, the agent asks its look tools for the new C++
  // class and for a function of the new Kotlin class, and gets their files and lines.
  const json type = answer(R"(tool architecture_type {"scope":"stream","type":"Ruler"})", "architecture_type");
  EXPECT_EQ(type["file"], "cpp/viewer/src/ruler.h");
  EXPECT_EQ(type["line"], 5);
  EXPECT_EQ(type["module"], "viewer");
  EXPECT_EQ(type["change"], "added");
  const json found = answer(R"(tool architecture_find {"name":"framedArea","scope":"stream"})", "architecture_find");
  ASSERT_FALSE(found["found"].empty()) << found.dump();
  EXPECT_EQ(found["found"][0]["what"], "member");
  EXPECT_EQ(found["found"][0]["name"], "org.example.drawing.Frame.framedArea");
  EXPECT_EQ(found["found"][0]["file"], "gradle/drawing/src/main/kotlin/org/example/drawing/Frame.kt");
  EXPECT_EQ(found["found"][0]["line"], 6);

  // What the turns wrote is real code too.
  builds_with_its_own_tools(world_.repo, on_path("kotlinc").has_value());
}

}  // namespace
}  // namespace quorvell
