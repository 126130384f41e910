// The build-file readers of C and C++, JVM and .NET projects in the real
// window under Xvfb: a checkout of the googletest tree that Debian installs,
// drawn with the targets and links cmake's own code model gives for it and
// the place each link is declared at; a stream whose agent adds a library to
// it, shown in the change's Architecture tab, whose next turn changes only a
// source file and reads no build file again; and one checkout holding a
// qmake, a Maven, a Gradle and a .NET build side by side, with the Languages
// dialog's counts. The test only copies files, runs git in the checkout and
// works the window; what the window draws comes from the program's reading of
// the commits and snapshots it made.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "architecture_window.hpp"
#include "qv_git/process.hpp"

namespace quorvell {
namespace {

using namespace architecture_window;

using Edges = std::set<std::pair<std::string, std::string>>;

const fs::path kGoogletest = "/usr/src/googletest";
const std::set<std::string> kLibraries{"gmock", "gmock_main", "gtest", "gtest_main"};

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The dependencies between the targets `among` as cmake's own code model
// gives them, configured in a build folder of its own from the file API's
// codemodel-v2 answer.
Edges codemodel_edges(const fs::path& source, const std::set<std::string>& among) {
  qv_testing::TempDir build;
  fs::create_directories(build.path() / ".cmake/api/v1/query");
  write_file(build.path() / ".cmake/api/v1/query/codemodel-v2", "");
  auto configured = qv_git::process::run(qv_git::process::Command{
      .program = "cmake", .args = {"-S", source.string(), "-B", build.path().string()}});
  if (!configured || !configured->status.success()) throw std::runtime_error("cmake did not configure " + source.string());
  const fs::path reply = build.path() / ".cmake/api/v1/reply";
  json index;
  for (const auto& entry : fs::directory_iterator(reply)) {
    if (entry.path().filename().string().starts_with("index-")) index = json::parse(read_file(entry.path()));
  }
  json model;
  for (const json& object : index.at("objects")) {
    if (object.at("kind") == "codemodel") model = json::parse(read_file(reply / object.at("jsonFile").get<std::string>()));
  }
  std::map<std::string, std::string> names;
  const json& targets = model.at("configurations").at(0).at("targets");
  for (const json& target : targets) names[target.at("id")] = target.at("name");
  Edges edges;
  for (const json& target : targets) {
    const json detail = json::parse(read_file(reply / target.at("jsonFile").get<std::string>()));
    for (const json& dependency : detail.value("dependencies", json::array())) {
      const std::string from = detail.at("name"), to = names.at(dependency.at("id"));
      if (among.contains(from) && among.contains(to)) edges.emplace(from, to);
    }
  }
  return edges;
}

// The edges of `edges` that no longer path between the same two ends leaves
// out: what is declared, where the code model also lists what a public link
// passes on.
Edges reduced(const Edges& edges) {
  Edges kept;
  for (const auto& [from, to] : edges) {
    bool through = false;
    for (const auto& [a, b] : edges) {
      if (a == from && b != to) {
        // A two-step path from -> b -> to, or longer through b.
        std::set<std::string> reach{b}, next{b};
        while (!next.empty() && !through) {
          std::set<std::string> more;
          for (const auto& [c, d] : edges) {
            if (next.contains(c) && !reach.contains(d)) {
              if (d == to) through = true;
              reach.insert(d);
              more.insert(d);
            }
          }
          next = std::move(more);
        }
      }
    }
    if (!through) kept.emplace(from, to);
  }
  return kept;
}

class ArchitectureCMake : public ArchitectureWindow {
 protected:
  // The googletest tree as Debian installs it, committed, with a local bare origin.
  void make_corpus() override {
    for (const auto& entry : fs::recursive_directory_iterator(kGoogletest)) {
      if (entry.is_regular_file()) write_file(world_.repo / fs::relative(entry.path(), kGoogletest), read_file(entry.path()));
    }
    commit_with_origin("The googletest tree");
  }

  // What the picked module's details list it depends on: each the other
  // module, the place, and the declaring line.
  json declared() {
    return session_->script(
        "return [...document.querySelectorAll('.arch-details ul[aria-label=\"Depends on\"] li')].map((li) =>"
        " [li.firstChild.textContent, li.querySelector('.arch-place')?.textContent ?? null,"
        " li.querySelector('.arch-line-text')?.textContent ?? null]);");
  }
};

// The module named `name` of a view.
const json* module_named(const json& view, const std::string& name) {
  for (const json& module : view["modules"]) {
    if (module["name"] == name) return &module;
  }
  return nullptr;
}

// The edges of a view between the modules named `among`, by name.
Edges edges_among(const json& view, const std::set<std::string>& among) {
  std::map<std::string, std::string> names;
  for (const json& module : view["modules"]) names[module["id"]] = module["name"];
  Edges edges;
  for (const json& edge : view["edges"]) {
    const std::string from = names[edge["from"]], to = names[edge["to"]];
    if (among.contains(from) && among.contains(to)) edges.emplace(from, to);
  }
  return edges;
}

// The declaring line of `path` that first holds `text`, trimmed and cut to
// 160 characters, with its number.
std::pair<int, std::string> first_line_with(const fs::path& path, const std::string& text) {
  std::istringstream lines(read_file(path));
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.find(text) != std::string::npos) return {number, trimmed(line).substr(0, 160)};
  }
  throw std::runtime_error("no line of " + path.string() + " holds " + text);
}

TEST_F(ArchitectureCMake, TheGoogletestCheckoutDrawsCmakesTargetsWithTheirLinksAndPlaces) {
  open_architecture_tab();
  // gtest ends in "test": the test rule makes it a test module, which "Tests" draws.
  wait_for_cards({"gmock", "gmock_main", "gtest_main"});
  EXPECT_FALSE(cards().contains("gtest"));
  until_fresh([&] { session_->click(button("Tests", ".arch-bar")); });
  wait_for_cards(kLibraries);

  // The four libraries under the ids of their folders, and their kinds: cmake's
  // STATIC_LIBRARY is a library, but for gtest, a test by its name.
  const json view = ok("checkout_architecture", {{"workspace", world_.repo.string()}});
  const std::map<std::string, std::pair<std::string, std::string>> expected{
      {"gmock", {"cmake:googlemock#gmock", "library"}},
      {"gmock_main", {"cmake:googlemock#gmock_main", "library"}},
      {"gtest", {"cmake:googletest#gtest", "test"}},
      {"gtest_main", {"cmake:googletest#gtest_main", "library"}},
  };
  for (const auto& [name, id_kind] : expected) {
    const json* module = module_named(view, name);
    ASSERT_NE(module, nullptr) << name;
    EXPECT_EQ((*module)["id"], id_kind.first) << name;
    EXPECT_EQ((*module)["kind"], id_kind.second) << name;
    find(".arch-card[aria-label=\"" + name + "\"] .arch-sub", id_kind.second, "has");
  }

  // The links between them: those cmake's code model gives, less what a
  // public link passes on, which the code model lists as a dependency of its own.
  const Edges model = codemodel_edges(world_.repo, kLibraries);
  const Edges read = edges_among(view, kLibraries);
  EXPECT_EQ(read, reduced(model));
  EXPECT_EQ(read, (Edges{{"gmock", "gtest"}, {"gmock_main", "gmock"}, {"gtest_main", "gtest"}}));
  for (const auto& [from, to] : model) {
    if (!read.contains({from, to})) std::cout << "The code model's " << from << " -> " << to << " is passed on by a public link\n";
  }

  // Opened, a module lists each dependency with its place: the build file,
  // the line, and the declaring line as written there.
  for (const auto& [from, to] : read) {
    pick(from);
    const fs::path file = from.starts_with("gmock") ? "googlemock/CMakeLists.txt" : "googletest/CMakeLists.txt";
    const auto [line, text] = first_line_with(world_.repo / file, "target_link_libraries(" + from + " PUBLIC " + to + ")");
    find(".arch-details ul[aria-label=\"Depends on\"] li", "→ " + to + " ", "has");
    EXPECT_EQ(declared(), json::array({json::array({"→ " + to + " ", file.string() + ":" + std::to_string(line), text})}))
        << from;
  }
  pick("gmock");
  save_screenshot("architecture-cmake.png");
}

// The tree git would write for the checkout's files as they are now, through
// an index of the test's own: what the program's snapshot of a turn holds.
std::string tree_of_files(const fs::path& repo, const fs::path& index) {
  auto add = [&](std::vector<std::string> args) {
    qv_git::process::Command command{.program = "git", .args = {"-C", repo.string()}};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.set_env("GIT_INDEX_FILE", index.string());
    auto done = qv_git::process::run(command);
    if (!done || !done->status.success()) throw std::runtime_error("git " + args.front() + " failed");
    return trimmed(std::string(done->out.begin(), done->out.end()));
  };
  fs::remove(index);
  add({"add", "-A"});
  return add({"write-tree"});
}

TEST_F(ArchitectureCMake, AStreamsNewLibraryShowsInItsDiffAndASourceEditReadsNoBuildFileAgain) {
  find("nav.stream-lists", "", "any");
  poll_progress();
  open_checkout_and_start("Add a sample");
  ask(write_prompt("samples/s.cc", "int sample() { return 1; }\n"), 1);
  ask(write_prompt("samples/CMakeLists.txt", "add_library(sample s.cc)\ntarget_link_libraries(sample PUBLIC gmock)"), 2);

  // "Diff" of all the stream's changes: the new library, and its link at its place.
  until_fresh([&] { session_->click(button("All changes")); });
  find(".diff-panel .file-card", "", "any");
  until_fresh([&] { session_->click(find(".view-tabs button", "Architecture", "has")); });
  find(".arch-view .arch-card[aria-label=\"gmock\"]", "", "any", kRead);
  find(".arch-ends button[aria-pressed=true]", "Diff", "has");
  // A library in a folder named samples is an example, which "Tests" draws.
  until_fresh([&] { session_->click(button("Tests", ".arch-bar")); });
  find(".arch-view .arch-card[aria-label=\"sample\"] .arch-sub", "example · added", "has");
  find(".arch-counts", "+1 ", "has");
  pick("sample");
  find(".arch-details ul[aria-label=\"Depends on\"] li", "→ gmock · added ", "has");
  EXPECT_EQ(declared(), json::array({json::array({"→ gmock · added ", "samples/CMakeLists.txt:2",
                                                  "target_link_libraries(sample PUBLIC gmock)"})}));
  const std::string added = session_->script(
      "return [...document.querySelectorAll('.arch-svg path.arch-line.added title')].map((el) => el.textContent).join('|');");
  EXPECT_EQ(added, "sample → gmock");
  save_screenshot("architecture-cmake-diff.png");
  press("\xEE\x80\x8C");  // the WebDriver key Escape
  wait_for_count(".diff-panel", "", 0);

  // The next turn changes only the source: the change's after end is read
  // again for its code, but its module graph is the one its build files gave.
  const std::size_t heard_before = progress_marks()["seen"].size();
  hold_readings(true);
  const std::size_t since = logged();
  ask(write_prompt("samples/s.cc", "int sample() { return 2; }\n"), 3);
  const std::string after = tree_of_files(world_.repo, world_.home.path() / "test-index");
  // The viewer opens on the tab chosen last.
  until_fresh([&] { session_->click(button("All changes")); });
  find(".view-tabs button[aria-selected=true]", "Architecture", "has");
  wait_for_reading(std::vector<std::string>{after}, since);
  hold_readings(false);
  find(".arch-view .arch-card[aria-label=\"gmock\"]", "", "any", kRead);

  std::set<std::string> steps;
  const auto heard = heard_of(progress_marks());
  for (std::size_t at = heard_before; at < heard.size(); ++at) {
    if (heard[at]) steps.insert(heard[at]->step + " of the " + (heard[at]->end.empty() ? "tree" : heard[at]->end));
  }
  EXPECT_TRUE(steps.contains("sources of the after")) << "the after end's code was not read again";
  for (const std::string& step : steps) EXPECT_FALSE(step.starts_with("build files")) << step;
}

// One checkout of four builds side by side: a qmake SUBDIRS project, a Maven
// parent with two modules, a Gradle build with its settings and a convention
// plugin in buildSrc, and a .NET solution of two projects; each of two
// modules, the second depending on the first. The helpers are the googletest
// suite's.
class ArchitectureBuildReaders : public ArchitectureCMake {
 protected:
  // A comment on a declaring line, which the window shows as the characters it is.
  static constexpr const char* kMarkup = "# <img src=x onerror=alert(1)>";
  // A module of the Maven parent, its dependencies' XML after its artifactId.
  static std::string module_pom(const std::string& artifact, const std::string& dependencies) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
           "  <modelVersion>4.0.0</modelVersion>\n  <parent>\n    <groupId>org.example.shop</groupId>\n"
           "    <artifactId>shop-parent</artifactId>\n    <version>1.0</version>\n  </parent>\n  <artifactId>" +
           artifact + "</artifactId>" + dependencies + "\n</project>\n";
  }
  void make_corpus() override {
    const std::vector<std::pair<std::string, std::string>> files{
        {"qt/qt.pro", "TEMPLATE = subdirs\nSUBDIRS = imaging viewer\nviewer.depends = imaging\n"},
        {"qt/imaging/imaging.pro", "TEMPLATE = lib\nTARGET = imaging\nSOURCES += scale.cpp\n"},
        {"qt/imaging/scale.cpp", "int scale(int x) { return 2 * x; }\n"},
        {"qt/viewer/viewer.pro", "TEMPLATE = app\nTARGET = viewer\nSOURCES += main.cpp\nLIBS += -L../imaging -limaging " + std::string(kMarkup) + "\n"},
        {"qt/viewer/main.cpp", "int scale(int);\nint main() { return scale(0); }\n"},
        {"maven/pom.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<project xmlns="http://maven.apache.org/POM/4.0.0">
  <modelVersion>4.0.0</modelVersion>
  <groupId>org.example.shop</groupId>
  <artifactId>shop-parent</artifactId>
  <version>1.0</version>
  <packaging>pom</packaging>
  <modules>
    <module>ledger</module>
    <module>billing</module>
  </modules>
</project>
)"},
        {"maven/ledger/pom.xml", module_pom("ledger", "")},
        {"maven/ledger/src/main/java/org/example/shop/Ledger.java", "package org.example.shop;\n\npublic class Ledger {}\n"},
        {"maven/billing/pom.xml", module_pom("billing", R"(
  <dependencies>
    <dependency>
      <groupId>${project.groupId}</groupId>
      <artifactId>ledger</artifactId>
      <version>${project.version}</version>
    </dependency>
  </dependencies>)")},
        {"maven/billing/src/main/java/org/example/shop/Billing.java",
         "package org.example.shop;\n\npublic class Billing { Ledger ledger; }\n"},
        {"gradle/settings.gradle", "rootProject.name = 'store'\ninclude 'model', 'web'\n"},
        {"gradle/buildSrc/src/main/groovy/store.web-conventions.gradle",
         "plugins {\n    id 'java'\n}\n\ndependencies {\n    implementation project(':model')\n}\n"},
        {"gradle/model/build.gradle", "plugins {\n    id 'java-library'\n}\n"},
        {"gradle/model/src/main/java/store/Item.java", "package store;\n\npublic class Item {}\n"},
        {"gradle/web/build.gradle", "plugins {\n    id 'store.web-conventions'\n    id 'application'\n}\n"},
        {"gradle/web/src/main/java/store/Web.java", "package store;\n\npublic class Web { Item item; }\n"},
        {"dotnet/Shop.sln", "Microsoft Visual Studio Solution File, Format Version 12.00\n"
                            "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Shop.Core\", \"Shop.Core\\Shop.Core.csproj\", \"{11111111-1111-1111-1111-111111111111}\"\nEndProject\n"
                            "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Shop.App\", \"Shop.App\\Shop.App.csproj\", \"{22222222-2222-2222-2222-222222222222}\"\nEndProject\n"},
        {"dotnet/Shop.Core/Shop.Core.csproj", R"(<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net8.0</TargetFramework>
  </PropertyGroup>
</Project>
)"},
        {"dotnet/Shop.Core/Cart.cs", "namespace Shop.Core;\n\npublic class Cart {}\n"},
        {"dotnet/Shop.App/Shop.App.csproj", R"(<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <TargetFramework>net8.0</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <ProjectReference Include="..\Shop.Core\Shop.Core.csproj" />
  </ItemGroup>
</Project>
)"},
        {"dotnet/Shop.App/Program.cs", "using Shop.Core;\n\nvar cart = new Cart();\n"},
    };
    for (const auto& [path, text] : files) write_file(world_.repo / path, text);
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "Four builds side by side"});
  }
};

TEST_F(ArchitectureBuildReaders, FourBuildsSideBySideShowUnderTheirReadersIdsAndLanguages) {
  open_architecture_tab();
  wait_for_cards({"imaging", "viewer", "ledger", "billing", "model", "web", "Shop.Core", "Shop.App"});

  // Each module under its reader's id, of its kind, and each second module's
  // dependency on the first at the place that declares it: for Gradle the
  // convention script that the project applies.
  struct Pair {
    const char* first;
    std::string first_id;
    const char* second;
    std::string second_id, second_kind, file;
    int line;
    std::string text;
  };
  const Pair pairs[] = {
      {"imaging", "qmake:qt/imaging#imaging.pro", "viewer", "qmake:qt/viewer#viewer.pro", "app", "qt/viewer/viewer.pro",
       4, "LIBS += -L../imaging -limaging " + std::string(kMarkup)},
      {"ledger", "maven:maven/ledger", "billing", "maven:maven/billing", "library", "maven/billing/pom.xml", 13,
       "<artifactId>ledger</artifactId>"},
      {"model", "gradle:gradle/model", "web", "gradle:gradle/web", "app",
       "gradle/buildSrc/src/main/groovy/store.web-conventions.gradle", 6, "implementation project(':model')"},
      {"Shop.Core", "dotnet:dotnet/Shop.Core#Shop.Core.csproj", "Shop.App", "dotnet:dotnet/Shop.App#Shop.App.csproj",
       "app", "dotnet/Shop.App/Shop.App.csproj", 7, R"(<ProjectReference Include="..\Shop.Core\Shop.Core.csproj" />)"},
  };
  const json view = ok("checkout_architecture", {{"workspace", world_.repo.string()}});
  std::set<std::string> listed, expected;
  for (const json& module : view["modules"]) {
    listed.insert(module["id"].get<std::string>() + " " + module["kind"].get<std::string>());
  }
  Edges edges;
  for (const json& edge : view["edges"]) edges.emplace(edge["from"], edge["to"]);
  for (const Pair& pair : pairs) {
    expected.insert(pair.first_id + " library");
    expected.insert(pair.second_id + " " + pair.second_kind);
    EXPECT_TRUE(edges.contains({pair.second_id, pair.first_id})) << pair.second << " -> " << pair.first;
    // The declaring line as the file has it.
    std::istringstream lines(read_file(world_.repo / pair.file));
    std::string line;
    for (int at = 0; at < pair.line; ++at) std::getline(lines, line);
    EXPECT_EQ(trimmed(line), pair.text) << pair.file;
    pick(pair.second);
    find(".arch-details ul[aria-label=\"Depends on\"] li", std::string("→ ") + pair.first + " ", "has");
    EXPECT_EQ(declared(), json::array({json::array({std::string("→ ") + pair.first + " ",
                                                    pair.file + ":" + std::to_string(pair.line), pair.text})}))
        << pair.second;
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(edges.size(), std::size(pairs));
  // The comment's markup came through as text.
  pick("viewer");
  find(".arch-details .arch-line-text", kMarkup, "has");
  EXPECT_EQ(count(".arch-view img"), 0);
  pick("web");
  save_screenshot("architecture-build-readers.png");

  // Languages…: each language with its readers' modules: qmake's two, Maven's
  // and Gradle's four, and the solution's two.
  until_fresh([&] { session_->click(button("Languages…")); });
  for (const char* heading : {"C and C++ · 2 modules here", "Java and Kotlin · 4 modules here",
                              "C#, F# and Visual Basic · 2 modules here"}) {
    find(".languages-dialog section.language h3", heading, "has", kRead);
  }
  save_screenshot("architecture-build-readers-languages.png");
}

}  // namespace
}  // namespace quorvell
