// Reasons worked out ahead of time, in the real program with the scripted agent
// as both the stream's agent and its explainer: after each turn that wrote a
// file, the page asks why, one file at a time; the program keeps the answers in
// the stream, and a changed line's "?" then shows its turn's reason without
// asking, also after the page is loaded anew. What an earlier step's agent
// answered reaches the question about a later step's turn.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "page.hpp"
#include "program_window.hpp"

namespace quorvell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Keeps every explain_change the page sends from now on, with its question and
// when it was sent and answered; a page loaded anew loses them.
constexpr const char* kWatchAsks = R"(
  if (window.__qvAsks) return;
  const asks = (window.__qvAsks = []);
  // On the handlers' prototype: the window may hand the page a new handler object later.
  const shared = Object.getPrototypeOf(window.webkit.messageHandlers.quorvell);
  const post = shared.postMessage;
  shared.postMessage = function (message) {
    let ask = null;
    try {
      const {command, args} = JSON.parse(message);
      if (command === "explain_change") asks.push((ask = {target: args.target, question: args.question, sent: performance.now(), answered: null}));
    } catch (error) {}
    const reply = post.call(this, message);
    if (ask) reply.finally(() => (ask.answered = performance.now()));
    return reply;
  };
)";

class Explanations : public testing::ProgramWindow {
 protected:
  json asks() { return session_->script("return window.__qvAsks ?? null;"); }

  // The asks once `n` of them are answered.
  json answered_asks(std::size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
      json now = asks();
      std::size_t done = 0;
      for (const auto& ask : now) done += ask["answered"].is_null() ? 0 : 1;
      if (done >= n) return now;
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("asks never answered: " + now.dump());
    }
  }

  std::string stream_id(const std::string& title = "Why notes") {
    const json streams = page().call("list_streams");
    for (const auto& stream : streams["ok"]) {
      if (stream["title"] == title) return stream["id"].get<std::string>();
    }
    throw std::runtime_error("no stream " + title);
  }

  // Opens the stream's changes and the "?" of the first line of `path`, and waits for the card's why.
  void open_why_of(const std::string& path, const std::string& why) {
    until_fresh([&] { session_->click(button("All changes")); });
    const std::string card = ".diff-panel .file-card[aria-label=\"" + path + "\"]";
    find(card, path, "has");
    until_fresh([&] { session_->click(button("Why was line 1 added?", card)); });
    find(card + " [role=region][aria-label=\"Behind this line\"]", why, "has");
  }
};

TEST_F(Explanations, EachTurnsFileIsExplainedOnceInTurnAndALinesWhyIsReadFromTheKeptAnswer) {
  open_checkout_and_start("Why notes");
  session_->script(kWatchAsks);

  // The second turn ends while the first one's file may still be asked about: the page's queue keeps them in line.
  ask(testing::write_prompt("one.txt", "first-notes"), 1);
  ask(testing::write_prompt("two.txt", "second-notes"), 2);

  // The turns that wrote each file, as the program recorded them.
  const std::string stream = stream_id();
  auto turn_of = [&](const json& events, const std::string& path) {
    for (const auto& event : events) {
      if (event["kind"] == "file_change" && event["text"].is_string() &&
          event["text"].get<std::string>().ends_with(" " + path)) {
        return event["turn"].get<std::string>();
      }
    }
    throw std::runtime_error("no change of " + path + ": " + events.dump());
  };
  const json asked = answered_asks(2);
  const json events = page().call("stream_events", {{"stream", stream}})["ok"];
  const std::string one = "why:turn:" + turn_of(events, "one.txt") + ":one.txt";
  const std::string two = "why:turn:" + turn_of(events, "two.txt") + ":two.txt";
  ASSERT_EQ(asked.size(), 2u) << asked.dump();
  EXPECT_EQ(asked[0]["target"], one);
  EXPECT_EQ(asked[1]["target"], two);
  EXPECT_GE(asked[1]["sent"].get<double>(), asked[0]["answered"].get<double>()) << "one ask at a time";

  // The program recorded both answers in the stream.
  json kept = page().call("stream_events", {{"stream", stream}})["ok"];
  std::vector<std::string> annotations;
  for (const auto& event : kept) {
    if (event["kind"] == "annotation" && event["detail"].is_string() &&
        event["detail"].get<std::string>().starts_with("why:")) {
      annotations.push_back(event["detail"]);
    }
  }
  EXPECT_EQ(annotations, (std::vector<std::string>{one, two}));

  open_why_of("one.txt", "fake why 1");
  save_screenshot("why-line.png");
  EXPECT_EQ(asks().size(), 2u) << "the kept answer is read, not asked again";

  // A page loaded anew finds the answers in the stream and asks nothing.
  session_->script("window.__left = true; location.reload();");
  for (auto until = std::chrono::steady_clock::now() + 30s;; std::this_thread::sleep_for(100ms)) {
    try {
      if (session_->script("return window.__left !== true && document.readyState === 'complete';").get<bool>()) break;
    } catch (const std::exception&) {
      // asked while the page was changing
    }
    if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("the page did not load again");
  }
  session_->script(kWatchAsks);
  show("Why notes");
  open_why_of("two.txt", "fake why 1");
  EXPECT_EQ(asks().size(), 0u) << asks().dump();
}

TEST_F(Explanations, AnEarlierStepsAnswerReachesTheQuestionAboutALaterStepsTurn) {
  // An earlier step's sentence reaches the question when it names the code the later turn writes.
  const std::string proposal = "Next add a readGauge function that turns the raw count into a reading.";
  open_checkout_and_start("Plan the gauge");
  ask("say " + proposal, 1);
  find(".entry", proposal, "has");

  const json made = page().call(
      "next_step", {{"stream", stream_id("Plan the gauge")}, {"title", "Write the gauge"}, {"summary", false}, {"agent", nullptr}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  find(".stream-header", "Write the gauge", "has");
  session_->script(kWatchAsks);
  ask(testing::write_prompt("gauge.cpp", "int readGauge(int raw) {\n  return raw / 4;\n}\n"), 1);

  const json asked = answered_asks(1);
  ASSERT_EQ(asked.size(), 1u) << asked.dump();
  const std::string question = asked[0]["question"];
  const std::size_t from = question.find("From earlier steps of this work (proposals and findings, not necessarily what was done):\n");
  ASSERT_NE(from, std::string::npos) << question;
  const std::string plan = question.substr(from);
  EXPECT_NE(plan.find("- (Plan the gauge, answer, "), std::string::npos) << plan;
  EXPECT_NE(plan.find(") " + proposal), std::string::npos) << plan;
}

}  // namespace
}  // namespace quorvell
