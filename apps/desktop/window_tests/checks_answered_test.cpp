// The two ways a policy check is answered before its agent is asked, in the
// real window, every verdict recorded by the checks service: a check's own
// `poll` script, a real sh script of the project, answers the pending
// verdict its agent gave once the recheck is due; and a check that names
// architecture findings is judged by the program on a turn that makes two
// crates depend on each other, or, when it may fix, handed to the agent with
// what the program found.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "architecture_window.hpp"
#include "landing_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

class ChecksAnswered : public testing::LandingWindows {
 protected:
  // The origin's main holds `files` and the policy, before any computer clones it.
  void origin_holds(const std::map<std::string, std::string>& files, const std::string& policy) {
    std::map<std::string, std::string> all = files;
    all[".quorvell/policy.toml"] = "[review]\napprovals = 0\n" + policy;
    origin_main_gets(all, "The project and its checks");
  }

  // Two crates of one workspace, orders depending on billing.
  static std::map<std::string, std::string> crates() {
    return {{"Cargo.toml", "[workspace]\nmembers = [\"crates/orders\", \"crates/billing\"]\nresolver = \"2\"\n"},
            {"crates/orders/Cargo.toml", "[package]\nname = \"orders\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n"
                                         "[dependencies]\nbilling = { path = \"../billing\" }\n"},
            {"crates/orders/src/lib.rs", "use billing::Invoice;\n\npub fn bill(total: u32) -> Invoice {\n"
                                         "    Invoice { total }\n}\n"},
            {"crates/billing/Cargo.toml", "[package]\nname = \"billing\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"},
            {"crates/billing/src/lib.rs", "pub struct Invoice {\n    pub total: u32,\n}\n"}};
  }
  // The turn that has billing declare orders, which already depends on it; committed as in a terminal.
  void billing_declares_orders(testing::Computer& ada) {
    testing::Page author = ada.page();
    author.open_checkout_and_start("Billing");
    author.ask(architecture_window::write_prompt(
                   "crates/billing/Cargo.toml",
                   "[package]\nname = \"billing\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n"
                   "[dependencies]\norders = { path = \"../orders\" }\n"),
               1);
    ada.git({"add", "-A"});
    ada.git({"commit", "-q", "-m", "Billing knows its orders"});
    author.find(".entry", "Billing knows its orders", "has", kServer);
  }

  static constexpr const char* kCycle = "1 new finding: billing and orders depend on each other.";
};

TEST_F(ChecksAnswered, ThePollScriptAnswersThePendingVerdictAtItsRecheck) {
  // Progress lines, then the verdict, naming what the five variables told it.
  origin_holds({{"scripts/build-status.sh",
                 "#!/bin/sh\n"
                 "echo \"looking at the build of $QUORVELL_HEAD\"\n"
                 "[ -n \"${QUORVELL_SKILL_DIR+set}\" ] || exit 3\n"
                 "echo 'the build finished'\n"
                 "printf '{\"verdict\":\"pass\",\"summary\":\"%s of %s into %s passed\",\"url\":\"%s\"}\\n' "
                 "\"$QUORVELL_CHECK\" \"$QUORVELL_BRANCH\" \"$QUORVELL_TARGET\" "
                 "\"https://ci.example.test/builds/$QUORVELL_HEAD\"\n"}},
               "[[check]]\nname = \"build\"\nrun = \"approved\"\npoll = \"sh scripts/build-status.sh\"\n"
               "instructions = 'fake verdict pending \"the build is running\" recheck 1.'\n");
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  notes_with_one_commit(ada);
  const std::string head = ada.git({"rev-parse", "HEAD"});

  // The first look goes to the agent, which says the build still runs.
  tap(ada, [&] { return author.button("Allow", ".dialog.permission"); });
  open_checklist(ada);
  author.find(".review-bar .checks li", "build running", "has", kServer);
  author.find(".review-bar .checks li", "the build is running", "has");
  author.find(".review-bar .checks li", "looks again at", "has");

  // A minute later the program runs the script in the checkout, and nobody is asked.
  author.find(".review-bar .checks li", "passed", "has", 180s);
  author.find(".review-bar .checks li", "build of notes into origin/main passed", "has");
  author.find(".review-bar .checks li button.link[title=\"https://ci.example.test/builds/" + head + "\"]",
              "Open the build", "name");
  author.find(".review-bar .gate.pass", "build", "has");
  EXPECT_EQ(author.count(".dialog.permission"), 0) << "the script's verdict asks nobody";
  author.save_screenshot("check-poll-passed.png");
}

TEST_F(ChecksAnswered, ANewModuleCycleFailsTheArchitectureCheck) {
  origin_holds(crates(), "[[check]]\nname = \"modules\"\nrun = \"approved\"\narchitecture = [\"cycle\"]\n");
  testing::Computer& ada = add_ada();
  billing_declares_orders(ada);

  testing::Page author = ada.page();
  open_checklist(ada);
  author.find(".review-bar .checks li", "failed", "has", kServer);
  author.find(".review-bar .checks li", kCycle, "has");
  author.find(".review-bar .gate.fail", "modules", "has");
  EXPECT_EQ(author.count(".dialog.permission"), 0) << "the program judged it, not the agent";
  author.save_screenshot("check-architecture-cycle.png");
}

TEST_F(ChecksAnswered, AFixingArchitectureCheckHandsTheFailureToTheAgent) {
  origin_holds(crates(), "[[check]]\nname = \"modules\"\nrun = \"approved\"\narchitecture = [\"cycle\"]\nfix = true\n"
                         "instructions = 'fake verdict fail \"billing still needs orders\".'\n");
  testing::Computer& ada = add_ada();
  billing_declares_orders(ada);

  // The judgement records nothing: the agent's check turn carries it, and the verdict is the agent's.
  testing::Page author = ada.page();
  tap(ada, [&] { return author.button("Allow", ".dialog.permission"); });
  open_checklist(ada);
  author.find(".review-bar .checks li", "billing still needs orders", "has", kServer);
  EXPECT_EQ(author.count(".review-bar .checks li", "1 new finding"), 0) << "the judgement recorded no verdict";
  const std::vector<std::string> prompts = check_prompts(ada, "modules");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find(std::string("Quorvell judged the architecture of the changes and the check fails: ") + kCycle +
                            " Fix what the changes make"),
            std::string::npos)
      << prompts[0];
  author.save_screenshot("check-architecture-fix.png");
}

}  // namespace
}  // namespace quorvell
