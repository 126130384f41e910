// The checks service in the real window: a policy check that becomes due once
// the review gates pass is started by the program itself, with no Run now.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "landing_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

using ChecksByThemselves = testing::LandingWindows;

TEST_F(ChecksByThemselves, ACheckDueOnTheNewHeadRunsWithNoClick) {
  origin_main_gets({{".quorvell/policy.toml", "[review]\napprovals = 0\n[[check]]\nname = \"tests\"\nrun = \"approved\"\n"
                                             "instructions = 'fake verdict pass \"all green\".'\n"}},
                   "Check the tests");
  testing::Computer& ada = add_ada();
  testing::Page author = ada.page();
  notes_with_one_commit(ada);

  // The agent's check turn asks to report its verdict; nobody pressed Run now.
  tap(ada, [&] { return author.button("Allow", ".dialog.permission"); });
  open_checklist(ada);
  author.find(".review-bar .gate.pass", "tests", "has", kServer);
  author.find(".review-bar .checks", "all green", "has");
}

}  // namespace
}  // namespace quorvell
