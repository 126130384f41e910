// Two teammates, each at a computer of their own, share a stream each through
// the stand-in team server and follow the other's: a turn reaches the other
// window over the live channel, a line comment and its reply go both ways, and
// the teammate's approval, once the server has it, passes the author's gate.
// What the author did before signing in shows under her account once shared.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "team_pair.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string card(const std::string& path) { return ".file-card[aria-label=\"" + path + "\"]"; }

class TeamSync : public testing::TeamPair {
 protected:
  // The order in which the stand-in heard both programs tells most about a failure.
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "The stand-in's log:\n";
      for (const auto& entry : server_.log()) {
        std::cerr << entry.at_ms << " " << entry.account.value_or("-") << " " << entry.method << " " << entry.path << " "
                  << entry.status << "\n";
      }
    }
    TeamPair::TearDown();
  }

  struct Turn {
    std::string prompt, subject;
  };

  // A stream on a new branch of the computer's clone, its turns each committed
  // as a terminal would, shared with `reviewer`; its id.
  std::string share_stream(testing::Computer& computer, const std::string& title, const std::vector<Turn>& turns,
                           const std::string& reviewer) {
    testing::Page page = computer.page();
    page.open_checkout_and_start(title);
    int ended = 0;
    for (const Turn& turn : turns) {
      page.ask(turn.prompt, ++ended);
      computer.git({"add", "-A"});
      computer.git({"commit", "-q", "-m", turn.subject});
    }
    // The branch watcher recorded the head: the review bar offers what lands.
    page.find(".review-bar button", "What lands", "name", 30s);
    json streams = page.call("list_streams");
    std::string id;
    for (const json& stream : streams.value("ok", json::array())) {
      if (stream.value("title", "") == title) id = stream["id"];
    }
    EXPECT_FALSE(id.empty()) << streams.dump();
    json invited =
        page.call("set_reviewers", {{"stream", id}, {"invite", {server_.account_id(reviewer)}}, {"uninvite", json::array()}});
    EXPECT_TRUE(invited.contains("ok")) << invited.dump();
    return id;
  }

  // Follows the teammate's stream from "To review" and waits for its turns and its changes.
  void follow(testing::Computer& computer, const std::string& title, const std::vector<Turn>& turns,
              const std::vector<std::string>& files) {
    testing::Page page = computer.page();
    std::string row = page.find(".section button.stream-item.remote", title, "has", 40s);
    page.find(".section", "To review", "has");
    computer.session().click(row);
    page.find(".stream-header", title, "has", 30s);
    for (const Turn& turn : turns) page.find(".entry.prompt", turn.prompt, "has", 30s);
    computer.session().click(page.button("All changes"));
    for (const std::string& path : files) page.find(card(path), path, "has", 30s);
    close_changes(computer);
  }

  void close_changes(testing::Computer& computer) {
    testing::Page page = computer.page();
    computer.session().click(page.button("Close (Esc)"));
    page.wait_for_count(".diff-panel", "", 0);
  }

  void open_changes(testing::Computer& computer, const std::string& path) {
    testing::Page page = computer.page();
    page.until_fresh([&] { computer.session().click(page.button("All changes")); });
    page.find(card(path), path, "has", 30s);
  }

  // The review bar's checklist, opened.
  void open_checklist(testing::Computer& computer) {
    testing::Page page = computer.page();
    page.until_fresh(
        [&] { computer.session().click(page.find(".review-bar button[title=\"Show the checklist\"]", "", "any")); });
    page.find(".review-bar .gate", "approval", "has");
  }
};

TEST_F(TeamSync, TeammatesFollowEachOthersStreamsLiveCommentAndApprove) {
  testing::Computer& ada = add_ada();
  testing::Computer& bo = add_bo();
  sign_in_ada(ada);
  sign_in_bo(bo);
  testing::Page author = ada.page();
  testing::Page teammate = bo.page();

  const std::vector<Turn> adas = {{"write notes.txt read the notes first\\nthen the guide\\nthen the code", "Add the notes"},
                                  {"write guide.txt follow the notes", "Add the guide"}};
  const std::vector<Turn> bos = {{"write checks.txt run the quick checks first", "Add the checks"},
                                 {"write slow.txt run the slow checks last", "Add the slow checks"}};
  const std::string stream = share_stream(ada, "Stricter notes", adas, "bo");
  share_stream(bo, "Faster checks", bos, "ada");

  // Each follows the other's from "To review", its changes read from the
  // snapshots fetched into the follower's own clone.
  follow(ada, "Faster checks", bos, {"checks.txt", "slow.txt"});
  follow(bo, "Stricter notes", adas, {"notes.txt", "guide.txt"});
  for (auto* computer : {&ada, &bo}) {
    SCOPED_TRACE(computer->setup().name);
    EXPECT_EQ(computer->page().call("sync_status"),
              (json{{"ok", {{"state", "online"}, {"server", server_.url()}, {"streams", 2}}}}))
        << "each shares its own stream and follows the other's";
  }

  // Ada's next turn reaches Bo's window without waiting for the next sync period.
  author.show("Stricter notes");
  author.ask("write todo.txt keep the notes short", 3);
  const auto ended = std::chrono::steady_clock::now();
  teammate.wait_for_count(".entry.turn-end", "", 3, 30s);
  const auto took = std::chrono::steady_clock::now() - ended;
  EXPECT_LT(took, 2s) << "Bo's window showed Ada's turn "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms after Ada's did: the live channel did not bring it, the sync period did";
  teammate.find(".entry.prompt", "write todo.txt keep the notes short", "has");

  // Bo comments on a line of Ada's notes from the file card.
  open_changes(bo, "notes.txt");
  teammate.until_fresh([&] { teammate.press_in_gutter("Comment on line 2", card("notes.txt")); });
  teammate.until_fresh(
      [&] { bo.session().type(teammate.find(card("notes.txt") + " textarea", "", "any"), "Should the guide come first?"); });
  bo.session().click(teammate.button("Comment", card("notes.txt")));
  teammate.find(card("notes.txt") + " .comment-thread", "Should the guide come first?", "has");

  // It reaches Ada's transcript and her file card, where she replies.
  author.find(".entry.thread-entry", "Should the guide come first?", "has", 30s);
  open_changes(ada, "notes.txt");
  author.find(card("notes.txt") + " .comment-thread", "Should the guide come first?", "has", 30s);
  author.until_fresh([&] { ada.session().click(author.button("Reply", card("notes.txt") + " .comment-thread")); });
  author.until_fresh([&] {
    ada.session().type(author.find(card("notes.txt") + " textarea[aria-label=\"Reply\"]", "", "any"), "No: the notes say why");
  });
  ada.session().click(author.button("Reply", card("notes.txt") + " .comment-form"));
  author.find(card("notes.txt") + " .comment-reply", "No: the notes say why", "has");
  close_changes(ada);
  author.until_fresh(
      [&] { ada.session().click(author.find(".entry.thread-entry summary", "Should the guide come first?", "has")); });
  author.find(".entry.thread-entry .reply", "No: the notes say why", "has");
  author.save_screenshot("sync-two-computers.png");

  // The reply reaches Bo's file card.
  teammate.find(card("notes.txt") + " .comment-reply", "No: the notes say why", "has", 30s);
  teammate.save_screenshot("sync-two-computers-bo.png");
  close_changes(bo);

  // Bo approves. The server holds his push for a while, so the bar shows the
  // approval waiting to sync before the server has it.
  open_checklist(ada);
  EXPECT_EQ(author.count(".review-bar .gate.pass", "approval"), 0);
  teammate.find(".review-bar .pill", "1 approval", "has");
  open_checklist(bo);
  server_.hold(15s, "/v1/streams/" + stream + "/events");
  teammate.until_fresh([&] { bo.session().click(teammate.button("Approve", ".review-bar")); });
  teammate.find(".review-bar", "approved, syncing…", "has");
  // Only an approval the server has counts for the gate.
  teammate.find(".review-bar .gate", "1 approval none yet", "has");
  EXPECT_EQ(teammate.count(".review-bar .gate.pass", "approval"), 0);
  teammate.find(".review-bar", "you approved", "has", 40s);
  teammate.find(".entry", "bo approved", "has");

  // Ada's gate passes once her program has the synced approval.
  author.find(".review-bar .gate.pass", "1 approval 1 of 1: bo", "has", 30s);
  author.find(".entry", "bo approved", "has");
  author.save_screenshot("sync-teammate-approved.png");

  // Bo withdraws it, and Ada's gate waits again.
  teammate.until_fresh([&] { bo.session().click(teammate.button("Withdraw", ".review-bar")); });
  teammate.button("Approve", ".review-bar");
  teammate.wait_for_count(".review-bar", "you approved", 0);
  author.wait_for_count(".review-bar .gate.pass", "approval", 0, 30s);
}

TEST_F(TeamSync, WhatTheAuthorDidBeforeSigningInShowsUnderHerAccountInBothWindows) {
  testing::Computer& ada = add_ada();
  testing::Computer& bo = add_bo();
  sign_in_bo(bo);
  testing::Page author = ada.page();
  testing::Page teammate = bo.page();

  // Before her sign-in the program knows her by the computer's user name.
  author.open_checkout_and_start("Notes and todo");
  author.ask("write notes.txt read the notes first\\nthen the guide", 1);
  const std::string stream = author.call("list_streams")["ok"][0]["id"];
  json added = author.call("add_comment", {{"stream", stream},
                                           {"anchor", {{"path", "notes.txt"}, {"side", "new"}, {"line", 2}, {"lineText", "then the guide"}}},
                                           {"body", "Should the guide come first?"}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  json resolved = author.call("resolve_comment", {{"stream", stream}, {"id", added["ok"]["id"]}, {"resolved", true}});
  ASSERT_TRUE(resolved.contains("ok")) << resolved.dump();
  author.find(".entry", "ada-local started “Notes and todo”", "has");

  sign_in_ada(ada);
  invite_bo(author);
  std::string row = teammate.find(".section button.stream-item.remote", "Notes and todo", "has", 40s);
  bo.session().click(row);
  teammate.find(".stream-header", "Notes and todo", "has", 30s);
  teammate.find(".entry.prompt", "write notes.txt", "has", 30s);
  author.show("Notes and todo");
  for (testing::Page* page : {&author, &teammate}) {
    page->find(".entry", "ada started “Notes and todo”", "has", 30s);
    page->find(".entry.thread-entry", "ada on notes.txt:2 Should the guide come first?", "has");
    EXPECT_EQ(page->count(".entry", "ada-local"), 0) << "a name from before the sign-in in the transcript";
    json comments = page->call("list_comments", {{"stream", stream}});
    ASSERT_EQ(comments["ok"].size(), 1u) << comments.dump();
    EXPECT_EQ(comments["ok"][0]["author"], "ada");
    EXPECT_EQ(comments["ok"][0]["resolvedBy"], "ada");
  }
  teammate.save_screenshot("sync-work-from-before-the-sign-in.png");
}

}  // namespace
}  // namespace quorvell
