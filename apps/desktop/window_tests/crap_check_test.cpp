// The CRAP check in the real window: a Python project whose policy judges the
// functions a change touches by the coverage its own test run leaves behind.
// Coverage.py writes the report, git makes the commits, and every verdict is
// the checks service's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "landing_windows.hpp"
#include "qv_git/process.hpp"

namespace quorvell {
namespace {

constexpr const char* kCommand = "python3-coverage run -m unittest && python3-coverage xml";

// Four ways through, and no test of them yet.
constexpr const char* kGrade =
    "def grade(score):\n"
    "    if score >= 90:\n"
    "        return \"A\"\n"
    "    if score >= 80:\n"
    "        return \"B\"\n"
    "    if score >= 70:\n"
    "        return \"C\"\n"
    "    return \"F\"\n";

constexpr const char* kGradeTest =
    "import unittest\n"
    "from grade import grade\n"
    "class GradeTest(unittest.TestCase):\n"
    "    def test_every_grade(self):\n"
    "        self.assertEqual([grade(s) for s in (95, 85, 75, 5)], [\"A\", \"B\", \"C\", \"F\"])\n";

// The policy's command, run in the checkout as the user runs it in a terminal.
void bring_coverage_up_to_date(const testing::Computer& computer) {
  qv_git::process::Command command{.program = "/bin/sh", .args = {"-c", kCommand}};
  command.cwd = computer.work().string();
  command.set_env("HOME", computer.home().string());
  auto ran = qv_git::process::run(command);
  if (!ran || !ran->status.success()) {
    throw std::runtime_error("the coverage run failed: " +
                             (ran ? std::string(ran->err.begin(), ran->err.end()) : std::string("did not start")));
  }
}

class CrapCheck : public testing::LandingWindows {
 protected:
  // Main's policy judges the functions a change touches by coverage.py's report.
  void origin_judges_risk() {
    origin_main_gets({{".quorvell/policy.toml", std::string("[review]\napprovals = 0\n"
                                                           "[crap]\nreports = [\"coverage.xml\"]\ncommand = \"") +
                                                   kCommand + "\"\n[[check]]\nname = \"risk\"\nrun = \"approved\"\n"
                                                   "architecture = [\"crap\"]\n"},
                      // The tests measure the code, not themselves.
                      {".coveragerc", "[run]\nsource = .\nomit = test_*.py\n"},
                      {".gitignore", ".coverage\ncoverage.xml\n__pycache__/\n"}},
                     "Judge the risk of changed functions");
  }
  // The agent's turn writes `file`; then, as in a terminal, the coverage run
  // when `measured` and the commit.
  void commit_turn(testing::Computer& computer, const std::string& file, const std::string& text, int turn,
                   const std::string& message, bool measured) {
    computer.page().ask(testing::write_prompt(file, text), turn);
    if (measured) bring_coverage_up_to_date(computer);
    commit_all(computer, message);
  }
  // Every change committed as in a terminal; the checklist is open once the commit shows.
  void commit_all(testing::Computer& computer, const std::string& message) {
    computer.git({"add", "-A"});
    computer.git({"commit", "-q", "-m", message});
    computer.page().find(".entry", message, "has", kServer);
    open_checklist(computer);  // a press outside the checklist, as on the message box, folds it
  }
};

TEST_F(CrapCheck, FunctionsTheChangesTouchAreJudgedByTheCoverageOfTheirOwnVersion) {
  origin_judges_risk();
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  author.open_checkout_and_start("Grades");

  commit_turn(ada, "grade.py", kGrade, 1, "Grade the scores", true);
  author.find(".review-bar .checks",
              "1 function the changes touch over the CRAP limit: grade (grade.py:1, 20.0).", "has", kServer);
  author.find(".review-bar .gate.fail", "risk", "has");
  author.save_screenshot("crap-check-fail.png");

  commit_turn(ada, "test_grade.py", kGradeTest, 2, "Test every grade", true);
  author.find(".review-bar .checks", "No function of the 1 the changes touch is over the CRAP limit.", "has", kServer);
  author.find(".review-bar .gate.pass", "risk", "has");

  // Edited and committed, with the report still that of the version before.
  std::string edited = kGrade;
  edited.replace(edited.find("\"F\""), 3, "\"E\"");
  commit_turn(ada, "grade.py", edited, 3, "Call the lowest grade E", false);
  author.find(".review-bar .checks",
              std::string("1 of the 1 functions the changes touch were measured on another version of their code: run `") +
                  kCommand + "`.",
              "has", kServer);

  // The architecture view's CRAP layer shows grade's score as that of an old run.
  tap(ada, [&] { return author.find(".review-bar button[title=\"Hide the checklist\"]", "", "any"); });
  wait_gone(ada, ".review-bar .gate");
  tap(ada, [&] { return author.button("All changes"); });
  author.find(".diff-panel .file-card", "", "any", kServer);
  ada.session().hover(author.find(".view-tabs button", "Architecture", "has"));
  tap(ada, [&] { return author.find(".view-tabs button", "Architecture", "has"); });
  author.find(".arch-view .arch-card", "", "any", kServer);
  tap(ada, [&] { return author.button("CRAP"); });
  author.find(".arch-crap-reports", "Coverage report coverage.xml: written", "has", kServer);
  // The driver clicks a card's shape: the group around it has no box of its own.
  tap(ada, [&] { return author.find(".arch-view .arch-card rect", "", "any"); });
  author.find(".arch-crap-function", "old run", "has", kServer);
  author.find(".arch-crap-function", "grade", "has");
  author.save_screenshot("crap-layer.png");
}

// The agent's look through the architecture tool reads the report while the
// new file is not tracked yet; once the commit tracks it, the same report covers it.
TEST_F(CrapCheck, AReportReadBeforeTheNewFileWasCommittedCoversItAtTheCommit) {
  origin_judges_risk();
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  author.open_checkout_and_start("Grades");
  author.ask(testing::write_prompt("grade.py", kGrade), 1);
  bring_coverage_up_to_date(ada);
  author.ask("tool architecture {\"scope\":\"branch\"}", 2);
  author.find(".entry.answer", "architecture: {", "has", kServer);
  commit_all(ada, "Grade the scores");
  author.find(".review-bar .checks",
              "1 function the changes touch over the CRAP limit: grade (grade.py:1, 20.0).", "has", kServer);
}

}  // namespace
}  // namespace quorvell
