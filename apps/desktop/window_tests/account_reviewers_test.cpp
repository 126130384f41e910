// Reviewers chosen by name: the author finds the teammate in her stream's
// Reviewers… dialog by typing, saves, and the stream reaches his sidebar to
// review; his Team streams page lists it in review, follows it, and finds it
// by a word of its prompt.

#include <gtest/gtest.h>

#include <string>

#include "account_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

using AccountReviewers = testing::AccountWindows;

TEST_F(AccountReviewers, TheAuthorFindsTheTeammateByNameAndHisTeamStreamsListIt) {
  testing::Computer& ada = add_computer(testing::ada_setup());
  testing::Computer& bo = add_computer(testing::bo_setup());
  ada_invites_bo(ada, bo);

  testing::Page author = ada.page();
  author.open_checkout_and_start("Stricter notes");
  author.ask("write notes.txt read the notes first", 1);

  // The dialog waits for the stream to reach the server, then finds him by typing.
  tap(ada, [&] { return author.button("Reviewers…"); });
  author.find(".dialog.reviewers", "Reviewers of “Stricter notes”", "has");
  author.until_fresh([&] {
    ada.session().type(author.find(".dialog.reviewers input:not([disabled])", "Find someone by name, handle or email",
                                   "label", kServer),
                       "bo");
  });
  author.wait_for_count(".dialog.reviewers .found li", "Bo Teammate", 1, kServer);
  author.press(kEnter);
  author.find(".dialog.reviewers ul.chosen li", "Bo Teammate bo", "has");
  EXPECT_EQ(author.count(".dialog.reviewers"), 1) << "Enter in the picker never submits the dialog";
  EXPECT_EQ(author.count(".dialog.reviewers .found li", "Ada Lovelace"), 0) << "the author is never offered";
  author.save_screenshot("reviewers-picker.png");
  tap(ada, [&] { return author.button("Save reviewers"); });
  wait_gone(ada, ".dialog.reviewers");

  // His sidebar lists it to review.
  testing::Page teammate = bo.page();
  open_clone(bo);
  const std::string invited = teammate.find(".section button.stream-item.remote", "Stricter notes", "has", kServer);
  EXPECT_TRUE(bo.session()
                  .script("return arguments[0].closest('.section').querySelector('.section-bar .label').textContent;",
                          nlohmann::json::array({{{"element-6066-11e4-a52e-4f735466cecf", invited}}}))
                  .get<std::string>()
                  == "To review");

  // Team streams: in review, waiting for him; added to the sidebar, it is followed.
  tap(bo, [&] { return teammate.find("button.browse-team", "Team streams", "has"); });
  teammate.find(".team-browser .tabs button[aria-selected=\"true\"]", "In review", "has");
  teammate.find(".team-streams li", "Stricter notes", "has", kServer);
  teammate.find(".team-streams li .tag", "needs your review", "has");
  teammate.find(".team-streams li .muted", "by ada", "has");
  tap(bo, [&] { return teammate.button("Add to the sidebar", ".team-streams li"); });
  teammate.find(".team-streams li button", "In the sidebar · open", "has", kServer);

  // A word of its prompt finds it, with where the word was and its snippet.
  teammate.until_fresh([&] { bo.session().type(teammate.field("Find a stream"), "first"); });
  teammate.find(".team-streams li .found", "In a prompt: ", "has", kServer);
  teammate.find(".team-streams li .found", "read the notes first", "has");
  teammate.save_screenshot("team-streams.png");
}

}  // namespace
}  // namespace quorvell
