// The stream page in the real window with the scripted agent: after twenty
// turns the header and the message box stay in view while the transcript
// scrolls between them; directions sent while the agent waits on its plan show
// at once and become its next turn; the notices menu opens over the sidebar; a
// turn that writes inside a submodule leaves the window whole; a branch name
// git would refuse is caught as it is typed; a prompt for an agent whose
// checkout is on another stream's branch stays in the box, saying why.

#include <gtest/gtest.h>

#include <string>

#include "program_window.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Where an element stands in the window, and whether anything covers its middle.
constexpr const char* kPlace = R"(
  const el = document.querySelector(arguments[0]);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 12));
  return {top: r.top, bottom: r.bottom, window: window.innerHeight, shown: !!hit && el.contains(hit)};
)";

// Prompts the agent of the stream "Twenty turns" through the page's line to the
// program and answers "ran" once the turn is over, else what failed.
constexpr const char* kTurn = R"(
  const [prompt, done] = arguments;
  const handler = window.webkit.messageHandlers.quorvell;
  const call = async (command, args) => {
    const reply = JSON.parse(await handler.postMessage(JSON.stringify({command, args})));
    if ("error" in reply) throw new Error(command + ": " + reply.error);
    return reply.ok;
  };
  (async () => {
    const stream = (await call("list_streams", {})).find((s) => s.title === "Twenty turns").id;
    await call("prompt_agent", {stream, prompt, attachments: []});
    while (await call("stream_busy", {stream})) await new Promise((wake) => setTimeout(wake, 20));
    return "ran";
  })().then(done, (error) => done(String(error)));
)";

class StreamPage : public testing::ProgramWindow {
 protected:
  // The element is wholly inside the window and nothing lies over it.
  void expect_in_view(const std::string& css, const std::string& when) {
    json place = session_->script(kPlace, json::array({css}));
    ASSERT_TRUE(place.is_object()) << css << " is missing " << when;
    EXPECT_GE(place["top"].get<double>(), 0) << css << " " << when;
    EXPECT_LE(place["bottom"].get<double>(), place["window"].get<double>()) << css << " " << when;
    EXPECT_TRUE(place["shown"].get<bool>()) << css << " is covered " << when;
  }

  // The transcript follows its end as the next frame is drawn, so its place is asked until it holds.
  void wait_until(const std::string& what, const std::string& script, std::chrono::milliseconds limit = 20s) {
    for (auto until = std::chrono::steady_clock::now() + limit; !session_->script(script).get<bool>();) {
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "never held: " << what;
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
};

TEST_F(StreamPage, KeepsHeaderAndMessageBoxInViewOverTwentyTurnsAndShowsDirectionsAtOnce) {
  open_checkout_and_start("Twenty turns");

  // Nineteen turns straight through the page's line to the program, which spares
  // the test a redraw a turn; the twentieth through the message box. One script a
  // turn, each well within the driver's time for a script.
  for (int turn = 1; turn < 20; ++turn) {
    json ran = session_->command("POST", "/execute/async",
                                 json{{"script", kTurn}, {"args", json::array({"hello " + std::to_string(turn)})}});
    ASSERT_EQ(ran, "ran") << "turn " << turn;
  }
  ask("hello 20", 20);
  // The transcript is longer than its box, which follows it to its end, just above the message box.
  EXPECT_TRUE(session_->script(R"(
    const box = document.querySelector(".stream-scroll");
    return box.scrollHeight > box.clientHeight;
  )").get<bool>());
  wait_until("the transcript's end above the message box", R"(
    const last = [...document.querySelectorAll(".entry.turn-end")].at(-1).getBoundingClientRect();
    return last.bottom <= document.querySelector("form.composer").getBoundingClientRect().top;
  )");
  expect_in_view(".stream-header", "at the end of the transcript");
  expect_in_view("form.composer", "at the end of the transcript");
  save_screenshot("stream-page-20-turns.png");

  session_->script("document.querySelector('.stream-scroll').scrollTop = 0;");
  expect_in_view(".stream-header", "at the start of the transcript");
  expect_in_view("form.composer", "at the start of the transcript");

  // While the plan waits for the author, the agent answers for no direction;
  // the page shows it on its way before the plan is answered, and it becomes the turn after.
  ask("plan", 0);
  std::string accept = button("Yes, and manually approve edits", ".plan-choice");
  session_->type(field("Message"), "Keep the notes short");
  session_->click(button("Send to the agent", "form.composer"));
  find("form.composer .queued", "Keep the notes short", "has");
  EXPECT_EQ(session_->script("return document.querySelector('form.composer textarea').value;"), "");
  session_->click(accept);
  find(".entry.prompt", "Keep the notes short", "has", 30s);
  wait_for_count(".entry.turn-end", "", 22);
  EXPECT_EQ(count("form.composer .queued"), 0);

  session_->click(find("summary", "Notifications", "label"));
  find(".notices-menu .menu-items", "Notify me when", "has");
  save_screenshot("notices-menu.png");
}

TEST_F(StreamPage, WhatTheAgentSaysAfterItsTurnShowsAsATurnOfItsOwn) {
  open_checkout_and_start("Own turn");
  ask("later 300 carrying on by myself", 1);
  // Its words come once the turn is over and make a turn of their own, which ends when the agent has gone quiet.
  find(".entry", "carrying on by myself", "has", 30s);
  wait_for_count(".entry.turn-end", "", 2, 60s);
  save_screenshot("own-turn.png");
}

TEST_F(StreamPage, AWriteInsideASubmoduleLeavesTheWindowWhole) {
  // The checkout holds the repository "lib" as its submodule vendor/lib.
  const std::filesystem::path lib = world_.home.path() / "lib";
  std::filesystem::create_directories(lib);
  qv_testing::git(lib, {"init", "-q", "-b", "main"});
  qv_testing::write_file(lib / "index.js", "export {};\n");
  qv_testing::git(lib, {"add", "-A"});
  qv_testing::git(lib, {"commit", "-q", "-m", "lib"});
  qv_testing::git(world_.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "vendor/lib"});
  qv_testing::git(world_.repo, {"commit", "-q", "-m", "the submodule"});

  open_checkout_and_start("Submodule work");
  ask("write vendor/lib/index.js export const changed = 1;", 1);
  // The Changes panel lists the submodule with its change, beside the stream's page.
  find(".changes-panel .tree-row", "vendor/lib", "has");
  find(".changes-panel header", "1 file", "has");
  EXPECT_EQ(count(".crashed"), 0);
  EXPECT_EQ(count(".panel-crashed"), 0);
  find(".entry.answer", "write completed", "has");
  save_screenshot("submodule-change.png");
  EXPECT_EQ(qv_testing::read_file(world_.repo / "vendor/lib/index.js"), "export const changed = 1;");
}

TEST_F(StreamPage, TheNewStreamDialogSaysWhatIsWrongWithABranchNameAsItIsTyped) {
  type("Path to a git checkout", world_.repo.string());
  session_->click(button("Open"));
  find(".checkout-picker .git-summary", "", "any");
  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  const std::string start_disabled = R"(
    const start = [...document.querySelectorAll(".dialog.new-stream button")].find((b) => b.textContent.trim() === "Start stream");
    return !!start && start.disabled;
  )";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"my branch", "A branch name cannot hold spaces."},
      {"main", "main is where work lands; give the new branch a name of its own."},
  };
  for (const auto& [name, problem] : refused) {
    empty_field("Branch name");
    // The dialog has the empty name before the next is typed, or the keys would go after the old one.
    find(".dialog.new-stream .actions", "Name the branch first.", "has");
    type("Branch name", name);
    find(".dialog.new-stream .field-problem", problem, "has");
    EXPECT_TRUE(session_->script(start_disabled).get<bool>()) << name;
  }
  save_screenshot("bad-branch-name.png", find(".dialog.new-stream", "", "any"));
  empty_field("Branch name");
  start_on_new_branch("Good name");
  EXPECT_EQ(qv_testing::git(world_.repo, {"branch", "--show-current"}), "good-name");
}

TEST_F(StreamPage, APromptForAnAgentOnAnotherStreamsBranchStaysInTheBoxSayingWhy) {
  open_checkout_and_start("Feature UI");
  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  start_on_new_branch("Feature Math");
  until_fresh([&] { session_->click(find("button.stream-item", "Feature UI", "has")); });
  find(".stream-header", "checkout is on feature-math", "has");

  const std::string prompt = "write ui.txt from the UI stream";
  type("Message", prompt);
  const std::string enter = "\xEE\x80\x87";  // the WebDriver key for Enter
  press_ctrl(enter);
  find("form.composer .composer-blocked",
       "Not sent: The agent works in the checkout, which is on feature-math: switch to feature-ui first.", "has");
  EXPECT_EQ(session_->script("return document.querySelector('form.composer textarea').value;"), prompt);
  EXPECT_EQ(count(".entry", prompt), 0);
  save_screenshot("prompt-not-sent.png");

  // Nothing was posted in its place: the stream still holds only its start.
  EXPECT_EQ(count(".entry"), 1);

  // The offered switch moves the checkout to the stream's branch, and the prompt then goes.
  until_fresh([&] { session_->click(find("form.composer button", "Switch to feature-ui", "has")); });
  wait_for_count(".stream-header", "checkout is on feature-math", 0);
  wait_for_count("form.composer .composer-blocked", "", 0);
  EXPECT_EQ(qv_testing::git(world_.repo, {"branch", "--show-current"}), "feature-ui");
}

}  // namespace
}  // namespace quorvell
