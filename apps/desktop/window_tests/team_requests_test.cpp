// What a teammate asks of the author's agent, what of the author's work stays
// on her computer, and who reviews the next step of her branch, from one real
// program to another through the stand-in team server.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "team_pair.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The row titled `text` in the sidebar's "To review" section.
constexpr const char* kToReview = R"(
  const [title] = arguments;
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  for (const section of document.querySelectorAll(".section")) {
    if (words(section.querySelector(".section-bar .label")?.textContent) !== "To review") continue;
    const row = [...section.querySelectorAll(".stream-item")].find((el) => words(el.querySelector(".row-title")?.textContent) === title);
    if (row && row.getClientRects().length > 0) return row;
  }
  return null;
)";

class TeamRequests : public testing::TeamPair {
 protected:
  // Ada and Bo signed in, Ada's stream titled `title` on a new branch with one
  // turn, and Bo invited to review it; the stream's id.
  std::string shared_stream(const std::string& title) {
    ada_ = &add_ada();
    bo_ = &add_bo();
    sign_in_ada(*ada_);
    sign_in_bo(*bo_);
    testing::Page author = ada_->page();
    author.open_checkout_and_start(title);
    author.ask("hello", 1);
    const std::string stream = stream_titled(*ada_, title);
    json invited = author.call(
        "set_reviewers", {{"stream", stream}, {"invite", {server_.account_id("bo")}}, {"uninvite", json::array()}});
    EXPECT_TRUE(invited.contains("ok")) << invited.dump();
    return stream;
  }

  std::string stream_titled(testing::Computer& computer, const std::string& title) {
    json streams = computer.page().call("list_streams");
    for (const json& stream : streams.value("ok", json::array())) {
      if (stream.value("title", "") == title) return stream["id"];
    }
    ADD_FAILURE() << "no stream titled " << title << " in " << streams.dump();
    return "";
  }

  std::string to_review(testing::Computer& computer, const std::string& title, std::chrono::milliseconds limit = 60s) {
    return computer.session().wait_for_element(title + " under To review", kToReview, json::array({title}), limit);
  }

  // Bo opens his clone and follows Ada's stream from its row.
  void follow(testing::Computer& bo, const std::string& title) {
    open_clone(bo);
    bo.session().click(to_review(bo, title));
    bo.page().find(".stream-header", title, "has", 30s);
    bo.page().find(".stream-state", "following", "has", 30s);
  }

  // Presses the button `name` of the request card that holds `text`.
  void press(testing::Computer& computer, const std::string& text, const std::string& name) {
    testing::Page page = computer.page();
    page.until_fresh([&] {
      computer.session().script(
          "[...arguments[0].querySelectorAll('button')].find((b) => b.textContent === arguments[1]).click();",
          json::array({json{{"element-6066-11e4-a52e-4f735466cecf", page.find(".request-card", text, "has")}}, name}));
    });
  }

  testing::Computer* ada_ = nullptr;
  testing::Computer* bo_ = nullptr;
};

TEST_F(TeamRequests, TheTeammatesQuestionsAreAnsweredAndHisFeedbackWaitsForTheAuthor) {
  shared_stream("Team requests");
  testing::Computer& ada = *ada_;
  testing::Computer& bo = *bo_;
  follow(bo, "Team requests");

  // Bo's two questions from the message box of Ada's stream: her program
  // answers each with a turn of its own that may not change her checkout.
  testing::Page teammate = bo.page();
  auto post = [&](const std::string& text, const std::string& how) {
    teammate.type("Message", text);
    bo.session().click(teammate.button(how, "form.composer"));
    teammate.find(".request-card", text, "has", 30s);
  };
  post("write answer.md from bo", "Ask the agent");
  post("hello", "Ask the agent");
  teammate.find(".request-card.answered", "write answer.md from bo", "has", 60s);
  teammate.find(".request-card.answered", "hello", "has", 60s);
  teammate.find(".entry", "write failed", "has", 30s);
  EXPECT_FALSE(std::filesystem::exists(ada.work() / "answer.md")) << "a question's turn writes nothing";

  // Bo's feedback waits for Ada: on the card, and among her stream's waits.
  post("write fb.txt from bo", "Give feedback");
  post("Please rename the notes", "Give feedback");
  testing::Page author = ada.page();
  author.find(".request-card.pending", "write fb.txt from bo", "has", 60s);
  author.find(".request-card.pending", "Please rename the notes", "has", 60s);
  author.find(".request-card", "bo for the agent · waiting for the author", "has");
  author.find("button.stream-item .wait-mark[aria-label=\"Waits for you: 2 teammates' feedback to send on or decline\"]", "",
              "any", 30s);
  teammate.find(".request-card.pending", "Please rename the notes", "has", 30s);
  teammate.find(".request-card", "bo for the agent · waiting for the author", "has");
  EXPECT_EQ(teammate.count(".request-card.pending button"), 0) << "only the author sends feedback on";
  teammate.save_screenshot("sync-teammate-request.png");

  // Ada sends one on and declines the other; Bo's cards follow.
  press(ada, "write fb.txt from bo", "Send to the agent");
  author.find(".request-card.answered", "write fb.txt from bo", "has", 60s);
  author.wait_for_count(".entry.turn-end", "", 4);
  EXPECT_EQ(qv_testing::read_file(ada.work() / "fb.txt"), "from bo");
  press(ada, "Please rename the notes", "Decline");
  author.find(".request-card.declined", "bo for the agent · declined", "has", 30s);
  EXPECT_EQ(author.count(".request-card.declined button"), 0);
  EXPECT_EQ(author.count(".request-card.pending"), 0);
  author.wait_for_count("button.stream-item .wait-mark[aria-label*=\"feedback\"]", "", 0, 30s);
  teammate.find(".request-card.answered", "write fb.txt from bo", "has", 30s);
  teammate.find(".request-card.declined", "Please rename the notes", "has", 30s);
}

TEST_F(TeamRequests, ATurnsSecretStaysOnTheAuthorsComputer) {
  const std::string stream = shared_stream("Deploy keys");
  testing::Computer& ada = *ada_;
  testing::Computer& bo = *bo_;
  follow(bo, "Deploy keys");

  // A token the agent prints from a file beside the checkout, while the
  // stand-in is down, so that nothing of the turn can have left before Ada looks.
  const std::string secret = "ghp_Q7rT2mX9kL4vB8nW1zY6cH3jF5dS0aEeGuIo";
  const std::filesystem::path token_file = ada.home() / "deploy" / "token.txt";
  qv_testing::write_file(token_file, secret + "\n");
  server_.stop();
  ada.page().find("footer .status-text", "ada · offline", "has", 60s);
  testing::Page author = ada.page();
  author.ask("cat " + token_file.string(), 2);

  // The share preview names what stays behind.
  ada.session().click(author.button("Reviewers…"));
  author.find(".dialog.reviewers .share-findings", "GitHub token", "has", 30s);
  author.find(".dialog.reviewers .share-findings code", "ghp_…(40 characters)", "has");
  ada.session().click(author.button("Cancel", ".dialog.reviewers"));

  // Back online, the turn reaches Bo without its output.
  server_.start();
  testing::Page teammate = bo.page();
  teammate.find(".entry.prompt", "cat " + token_file.string(), "has", 90s);
  teammate.find(".withheld", "not shared", "has", 30s);
  teammate.wait_for_count(".entry.turn-end", "", 2, 30s);
  EXPECT_EQ(bo.session().script("return document.body.innerText.includes(arguments[0]);", json::array({secret})), false);
  // Ada's own window marks what it kept back, the output itself still shown there.
  author.find(".withheld", "not shared", "has", 30s);

  const json held = server_.stream(stream);
  bool output_withheld = false;
  for (const json& event : held["events"]) {
    if (event["kind"] == "tool_result" && event["withheld"] == true) output_withheld = true;
  }
  EXPECT_TRUE(output_withheld) << held.dump();
  EXPECT_FALSE(server_.data_holds(secret));
  for (const auto& entry : server_.log()) EXPECT_EQ(entry.path.find(secret), std::string::npos) << entry.path;
}

TEST_F(TeamRequests, TheNextStepHasTheReviewersOfTheStepBefore) {
  const std::string stream = shared_stream("Release notes");
  testing::Computer& ada = *ada_;
  testing::Computer& bo = *bo_;
  to_review(bo, "Release notes");

  // The page calls the command as its dialog will.
  json next = ada.page().call("next_step", {{"stream", stream}, {"title", "Release notes, the build"}, {"summary", false}});
  ASSERT_TRUE(next.contains("ok")) << next.dump();
  ada.page().find(".stream-header", "Release notes, the build", "has", 30s);

  to_review(bo, "Release notes, the build");
  const json held = server_.stream(next["ok"]["id"]);
  const json& members = held["members"];
  EXPECT_NE(std::find(members.begin(), members.end(), server_.account_id("bo")), members.end()) << held.dump();
}

}  // namespace
}  // namespace quorvell
