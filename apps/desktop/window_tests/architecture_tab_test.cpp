// A checkout's Architecture tab in the real window under Xvfb: a Cargo
// workspace of real crates, its reading held at git until the page has shown
// its progress, then the crates' map, the Languages dialog, and the way into
// a crate down to a type's members and its file's text at the head. The test
// clicks and reads the page; what it expects comes from the crates themselves
// and from cargo.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "architecture_window.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/cargo_workspace.hpp"

namespace quorvell {
namespace {

using namespace architecture_window;

class ArchitectureTab : public ArchitectureWindow {
 protected:
  void make_corpus() override {
    qv_testing::cargo_workspace::make(world_.repo);
    // And a crate of its own under tests/, which runs rayon as a test would.
    std::string top = read_file(world_.repo / "Cargo.toml");
    top.replace(top.find("members = ["), 11, "members = [\"tests/smoke\", ");
    write_file(world_.repo / "Cargo.toml", top);
    write_file(world_.repo / "tests/smoke/Cargo.toml",
               "[package]\nname = \"smoke\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n"
               "rayon = { path = \"../../rayon\" }\n");
    write_file(world_.repo / "tests/smoke/src/lib.rs",
               "#[test]\nfn joins() {\n    let (a, b) = rayon::join(|| 1, || 2);\n    assert_eq!(a + b, 3);\n}\n");
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "A workspace of six crates and their smoke test"});
  }

  // The workspace's packages as cargo itself lists them, offline.
  std::size_t cargo_packages() {
    qv_testing::TempDir cargo_home;
    auto done = qv_git::process::run(qv_git::process::Command{
        .program = "/usr/bin/cargo",  // Debian's
        .args = {"metadata", "--no-deps", "--offline", "--format-version", "1"},
        .env = {{"CARGO_HOME", cargo_home.path().string()}},
        .cwd = world_.repo.string()});
    if (!done || !done->status.success()) throw std::runtime_error("cargo metadata failed");
    return json::parse(std::string(done->out.begin(), done->out.end())).at("packages").size();
  }

  std::string cards() {
    return session_
        ->script("return [...document.querySelectorAll('.arch-card')].map((el) => el.getAttribute('aria-label')).sort().join(',');")
        .get<std::string>();
  }
};

TEST_F(ArchitectureTab, TheCheckoutsMapLeadsIntoACrateItsTypesAndTheirCode) {
  find("nav.stream-lists", "", "any");
  // The reading waits at git until the page has shown where it is.
  hold_readings(true);
  poll_progress();
  type("Path to a git checkout", world_.repo.string());
  session_->click(button("Open"));
  find(".checkout-picker .git-summary", "", "any");
  until_fresh([&] { session_->click(find(".tabs button", "Architecture", "has")); });

  std::string progress;
  for (auto until = std::chrono::steady_clock::now() + kRead; page().count(".arch-card") == 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the map never came; progress shown: " << progress;
    if (progress.empty()) {
      const json shown = session_->script(
          "const line = document.querySelector('.arch-progress');"
          "return line && line.querySelector('progress[value]') ? line.textContent : null;");
      if (shown.is_string()) progress = shown.get<std::string>();
    } else {
      release_held();
    }
    std::this_thread::sleep_for(100ms);
  }
  hold_readings(false);
  EXPECT_TRUE(progress.starts_with("Reading the ")) << progress;

  // The crates the build files declare, tests and examples left out of the
  // drawing and of the count of modules.
  EXPECT_EQ(cards(), "crossbeam-channel,crossbeam-deque,crossbeam-epoch,crossbeam-utils,rayon,rayon-core");
  find(".arch-counts", "6 modules", "has");
  EXPECT_GE(page().count(".arch-svg path.arch-line"), 5);
  save_screenshot("arch-checkout.png");

  // Languages…: Rust with as many modules as cargo counts, each tool found or
  // not, and the languages without modules folded away.
  until_fresh([&] { session_->click(button("Languages…")); });
  find(".languages-dialog section.language h3", "Rust · " + std::to_string(cargo_packages()) + " modules here", "has", kRead);
  const std::string tools = session_
                                ->script("return [...document.querySelectorAll('.languages-dialog section[aria-label=\"Rust\"] p')]"
                                         ".map((p) => p.textContent).join('\\n');")
                                .get<std::string>();
  for (const std::string tool : {"rust-analyzer", "cargo-llvm-cov"}) {
    EXPECT_TRUE(tools.find("\n" + tool + " found: ") != std::string::npos ||
                tools.find("\n" + tool + " not found; it gives ") != std::string::npos)
        << tools;
  }
  find(".languages-dialog details summary", "Other languages (", "has");
  save_screenshot("arch-languages.png");
  until_fresh([&] { session_->click(button("Close", ".languages-dialog")); });
  wait_for_count(".languages-dialog", "", 0);

  // "Tests" brings in the test crate and takes it out again.
  until_fresh([&] { session_->click(button("Tests", ".arch-bar")); });
  find(".arch-card[aria-label=\"smoke\"]", "", "any");
  EXPECT_EQ(cards(), "crossbeam-channel,crossbeam-deque,crossbeam-epoch,crossbeam-utils,rayon,rayon-core,smoke");
  find(".arch-counts", "7 modules", "has");
  until_fresh([&] { session_->click(button("Tests", ".arch-bar")); });
  wait_for_count(".arch-card[aria-label=\"smoke\"]", "", 0);

  // Into a crate: its types and files; a type's members; its file's text at the head.
  pick("crossbeam-channel");
  until_fresh([&] { session_->click(button("Enter", ".arch-details")); });
  find(".arch-trail", "crossbeam-channel", "has");
  find(".arch-card", "", "any", kRead);
  pick("Sender");
  until_fresh([&] { session_->click(button("Members", ".arch-details")); });
  find(".arch-members li", "send", "has");
  until_fresh([&] { session_->click(button("Open the code", ".arch-details")); });
  const std::string file = "crossbeam-channel/src/channel.rs";
  find(".arch-code", file, "has", kRead);
  find(".arch-code .arch-lines li", "pub struct Sender<T>", "has");

  // "← Back" leads out to the crates again.
  until_fresh([&] { session_->click(button("← Back", ".arch-trail")); });
  wait_for_count(".arch-trail", "", 0);
  EXPECT_EQ(cards(), "crossbeam-channel,crossbeam-deque,crossbeam-epoch,crossbeam-utils,rayon,rayon-core");
}

// A Python checkout whose own test run left coverage.py's report, and whose
// policy is the author's own, kept outside the checkout: the CRAP layer reads
// it once it is written, on being turned on again, and gives each function
// its own coverage.
class CrapLayer : public ArchitectureWindow {
 protected:
  void make_corpus() override {
    // Every way through grade runs; of spare only its definition does.
    write_file(world_.repo / "grade.py",
               "def grade(score):\n    if score >= 90:\n        return \"A\"\n    if score >= 80:\n        return \"B\"\n"
               "    if score >= 70:\n        return \"C\"\n    return \"F\"\n\n\ndef spare(x):\n    if x:\n"
               "        return 1\n    return 2\n");
    write_file(world_.repo / "test_grade.py",
               "import unittest\nfrom grade import grade\nclass GradeTest(unittest.TestCase):\n"
               "    def test_every_grade(self):\n"
               "        self.assertEqual([grade(s) for s in (95, 85, 75, 5)], [\"A\", \"B\", \"C\", \"F\"])\n");
    write_file(world_.repo / ".coveragerc", "[run]\nsource = .\nomit = test_*.py\n");
    write_file(world_.repo / ".gitignore", ".coverage\ncoverage.xml\n__pycache__/\n");
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "Grades and their test"});
    qv_git::process::Command command{.program = "/bin/sh",
                                     .args = {"-c", "python3-coverage run -m unittest && python3-coverage xml"}};
    command.cwd = world_.repo.string();
    auto ran = qv_git::process::run(command);
    if (!ran || !ran->status.success()) throw std::runtime_error("the coverage run failed");
  }
  // The author's own folder for the project, as the program names it.
  fs::path personal_folder() {
    const json projects = page().call("list_projects").at("ok");
    const std::string id = projects.at(0).at("id");
    return data_ / "projects" / (projects.at(0).at("name").get<std::string>() + "-" + id.substr(4, 8));
  }
  std::string function_row(const std::string& name) {
    return session_
        ->script("const [name] = arguments; return [...document.querySelectorAll('.arch-crap-function')]"
                 ".map((row) => row.textContent).find((text) => text.startsWith(name + ' ')) ?? '';",
                 json::array({name}))
        .get<std::string>();
  }
};

TEST_F(CrapLayer, ThePersonalPolicysReportShowsOnceTheLayerIsTurnedOnAgainWithEachFunctionsOwnCoverage) {
  open_architecture_tab();
  find(".arch-card", "", "any", kRead);

  until_fresh([&] { session_->click(button("CRAP")); });
  find(".arch-crap-reports", "No coverage report is named in the policy's [crap]", "has", kRead);
  until_fresh([&] { session_->click(button("CRAP")); });
  wait_for_count(".arch-crap-reports", "", 0);

  // No policy in the checkout: the author's own names the report.
  write_file(personal_folder() / "policy.toml", "[crap]\nreports = [\"coverage.xml\"]\n");
  until_fresh([&] { session_->click(button("CRAP")); });
  find(".arch-crap-reports", "Coverage report coverage.xml: written", "has", kRead);
  find(".arch-card .arch-crap", "CRAP", "has");
  session_->click(find(".arch-view .arch-card rect", "", "any"));
  find(".arch-crap-function", "grade", "has", kRead);
  EXPECT_TRUE(function_row("grade").ends_with("· 100%")) << function_row("grade");
  EXPECT_TRUE(function_row("spare").ends_with("· 25%")) << function_row("spare");
  save_screenshot("crap-layer-own.png");
}

// A CMake tree whose first folder includes itself in a cycle: the map keeps
// the later folder's modules and link, and the findings name the file read in part.
class ACutCMakeReading : public ArchitectureWindow {
 protected:
  void make_corpus() override {
    std::string a_includes, b_includes;
    for (int include = 0; include < 60; ++include) {
      a_includes += "include(${CMAKE_CURRENT_LIST_DIR}/b.cmake)\n";
      b_includes += "include(${CMAKE_CURRENT_LIST_DIR}/a.cmake)\n";
    }
    write_file(world_.repo / "aaa/CMakeLists.txt", "add_library(a a.c)\ninclude(${CMAKE_CURRENT_LIST_DIR}/a.cmake)\n");
    write_file(world_.repo / "aaa/a.cmake", a_includes);
    write_file(world_.repo / "aaa/b.cmake", b_includes);
    write_file(world_.repo / "aaa/a.c", "int a(void) { return 1; }\n");
    write_file(world_.repo / "zzz/CMakeLists.txt",
               "add_library(core core.c)\nadd_executable(app app.c)\ntarget_link_libraries(app core)\n");
    write_file(world_.repo / "zzz/core.c", "int core(void) { return 1; }\n");
    write_file(world_.repo / "zzz/app.c", "int core(void);\nint main(void) { return core(); }\n");
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "A folder whose build includes itself, and one that builds an app"});
  }
};

TEST_F(ACutCMakeReading, TheArchitectureTabNamesTheFileReadOnlyInPart) {
  open_architecture_tab();
  find(".arch-card", "", "any", kRead);
  find(".arch-counts", "3 modules · 1 dependency", "has");
  find(".arch-finding .arch-kind", "A build file read only in part", "has");
  find(".arch-finding p",
       "aaa/CMakeLists.txt was read only in part: its reading took more work than one build file may take; "
       "its modules may lack dependencies",
       "has");
  find(".arch-finding .arch-place", "aaa/CMakeLists.txt", "has");
  save_screenshot("arch-read-in-part.png");
}

// A turn whose snapshots are gone from the checkout, as after cleaning its
// refs by hand: its architecture says so in the view, and the stream's own
// changes still draw.
TEST_F(ArchitectureTab, ATurnWhoseSnapshotsAreGoneSaysSoAndTheRestStillDraws) {
  find("nav.stream-lists", "", "any");
  open_checkout_and_start("Notes");
  ask("write notes.txt Notes from the agent", 1);
  std::istringstream refs(git(world_.repo, {"for-each-ref", "--format=%(refname)", "refs/quorvell/"}));
  for (std::string ref; std::getline(refs, ref);) git(world_.repo, {"update-ref", "-d", ref});
  git(world_.repo, {"reflog", "expire", "--expire=now", "--all"});
  git(world_.repo, {"gc", "-q", "--prune=now"});

  until_fresh([&] { session_->click(button("Turn's changes")); });
  find(".diff-panel", "", "any");
  session_->hover(find(".view-tabs button", "Architecture", "has"));
  until_fresh([&] { session_->click(find(".view-tabs button", "Architecture", "has")); });
  find(".arch-view .arch-failed", "this turn's snapshots are not in this checkout, so what it changed cannot be shown",
       "has", kRead);
  EXPECT_EQ(page().count(".arch-card"), 0);

  press("\xEE\x80\x8C");  // the WebDriver key Escape
  wait_for_count(".diff-panel", "", 0);
  until_fresh([&] { session_->click(button("All changes")); });
  find(".view-tabs button[aria-selected=true]", "Architecture", "has");
  find(".arch-view .arch-card", "", "any", kRead);
  EXPECT_EQ(cards(), "crossbeam-channel,crossbeam-deque,crossbeam-epoch,crossbeam-utils,rayon,rayon-core");
  EXPECT_EQ(page().count(".arch-failed"), 0);
}

// A Gradle build of more subprojects, each in a folder of its own, than the
// map draws cards: the tab says so and makes no card at all.
class ArchitectureTooMany : public ArchitectureWindow {
 protected:
  static constexpr int kProjects = 1200;
  void make_corpus() override {
    std::string settings = "rootProject.name = 'many'\n";
    for (int at = 0; at < kProjects; ++at) {
      const std::string name = "m" + std::to_string(at);
      settings += "include '" + name + "'\n";
      write_file(world_.repo / name / "build.gradle", "plugins {\n    id 'java-library'\n}\n");
    }
    write_file(world_.repo / "settings.gradle", settings);
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", "A build of 1200 subprojects"});
  }
};

TEST_F(ArchitectureTooMany, SaysThereAreTooManyModulesAndMakesNoCard) {
  open_architecture_tab();
  find(".arch-empty", "Too many modules to draw: " + std::to_string(kProjects) + " modules would stay more than 1000 cards",
       "has", kRead);
  find(".arch-counts", std::to_string(kProjects) + " modules", "has");
  EXPECT_EQ(page().count(".arch-card"), 0);
  EXPECT_EQ(page().count(".arch-svg"), 0);
}

}  // namespace
}  // namespace quorvell
