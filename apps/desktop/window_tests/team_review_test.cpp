// A stream shared with a teammate, from one real program to another through
// the stand-in team server: the author's turns and commits reach the
// teammate's window, its changes come with the snapshots the author's program
// mirrored, and the teammate's review comes back.

#include <gtest/gtest.h>

#include <string>

#include "qv_testing/team_server.hpp"
#include "team_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

class TeamReview : public testing::TeamWindows {
 protected:
  void SetUp() override {
    TeamWindows::SetUp();
    ASSERT_EQ(server_.sign_up(bo_person_, server_.options().invite).status, 200);
  }

  // Signs in through the page's own command, then reads the page afresh.
  void sign_in(testing::Computer& computer, const std::string& login, const std::string& password) {
    testing::Page page = computer.page();
    nlohmann::json answer = page.call("sign_in", {{"url", server_.url()}, {"login", login}, {"password", password}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    computer.session().command("POST", "/refresh", nlohmann::json::object());
    page.find("footer .status-text", computer.setup().name + " · online", "has", 20s);
  }

  void open_clone(testing::Computer& computer) {
    testing::Page page = computer.page();
    page.type("Path to a git checkout", computer.work().string());
    computer.session().click(page.button("Open"));
    page.find(".checkout-picker .git-summary", "", "any");
  }

  qv_testing::TeamServer server_;
  const qv_testing::TeamServer::Person bo_person_{"bo@example.test", "bo", "Bo Teammate", "bo-password-1"};
};

TEST_F(TeamReview, TheTeammateSeesTheAuthorsStreamWithItsChanges) {
  testing::Computer& ada = add_computer({.name = "ada", .git_name = "Ada Lovelace", .git_email = "ada@example.test",
                                         .user = "ada-local", .hostname = "ada-laptop"});
  testing::Computer& bo = add_computer({.name = "bo", .git_name = "Bo Teammate", .git_email = "bo@example.test",
                                        .user = "bo-local", .hostname = "bo-desktop"});
  sign_in(ada, "ada", server_.options().admin.password);
  sign_in(bo, "bo", bo_person_.password);

  // Ada's stream on a new branch: two turns, each committed as a terminal would.
  testing::Page author = ada.page();
  author.open_checkout_and_start("Stricter notes");
  author.ask("write notes.txt read the notes first", 1);
  ada.git({"add", "-A"});
  ada.git({"commit", "-q", "-m", "Add the notes"});
  author.ask("write guide.txt follow the notes", 2);
  ada.git({"add", "-A"});
  ada.git({"commit", "-q", "-m", "Add the guide"});
  // The branch watcher recorded the head: the review bar offers what lands.
  author.find(".review-bar button", "What lands", "name", 30s);
  nlohmann::json streams = author.call("list_streams");
  ASSERT_EQ(streams["ok"].size(), 1u) << streams.dump();
  const std::string stream = streams["ok"][0]["id"];
  nlohmann::json invited = author.call(
      "set_reviewers", {{"stream", stream}, {"invite", {server_.account_id("bo")}}, {"uninvite", nlohmann::json::array()}});
  ASSERT_TRUE(invited.contains("ok")) << invited.dump();

  // Bo's window lists it to review; opening it follows it.
  testing::Page teammate = bo.page();
  open_clone(bo);
  std::string row = teammate.find(".section button.stream-item.remote", "Stricter notes", "has", 40s);
  teammate.find(".section", "To review", "has");
  bo.session().click(row);
  teammate.find(".stream-header", "Stricter notes", "has", 30s);
  teammate.find(".entry.prompt", "write notes.txt read the notes first", "has", 30s);
  teammate.find(".entry.prompt", "write guide.txt follow the notes", "has", 30s);

  // Its changes, read from the snapshots fetched into Bo's own clone.
  bo.session().click(teammate.button("All changes"));
  for (const char* path : {"notes.txt", "guide.txt"}) {
    teammate.find(".file-card[aria-label=\"" + std::string(path) + "\"]", path, "has", 30s);
  }
  teammate.save_screenshot("sync-teammate-review.png");
}

}  // namespace
}  // namespace quorvell
