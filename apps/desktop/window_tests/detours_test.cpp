// Detours and comment threads in the real window with the scripted agent:
// three failed turns folded into one line that the agent is told next, shown
// folded and unfolded again; a failed turn sent again folds by itself; a fold
// that redoes the work sends its request again with what it showed; a
// comment answered in a thread shows in the transcript.

#include <gtest/gtest.h>

#include <algorithm>

#include "program_window.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/store.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::open_store;

const std::string kLesson = "fake lesson: the first way did not work, the second did";

// Comments on a line of the stream "Detours" through the page's line to the
// program, answers it in a thread, and answers "done", else what failed.
const std::string kThread = std::string(testing::kCallCommand) + R"(
  const done = arguments[0];
  (async () => {
    const stream = (await call("list_streams", {})).find((s) => s.title === "Detours").id;
    const anchor = {path: "notes.md", side: "new", line: 1, lineText: "Use the mirror"};
    const first = await call("add_comment", {stream, anchor, body: "Why the mirror?"});
    await call("reply_comment", {stream, parent: first.id, body: "The network is down in the build."});
    return "done";
  })().then(done, (error) => done(String(error)));
)";

class Detours : public testing::ProgramWindow {
 protected:
  // Opens the fold dialog on the turn end that offers it `at` (from the end when negative).
  void open_fold(int at) {
    until_fresh([&] {
      json clicked = session_->script(R"(
        const all = [...document.querySelectorAll('.entry.turn-end button')].filter((b) => b.textContent === 'Fold as a detour…');
        const button = all.at(arguments[0]);
        if (button) button.click();
        return !!button;
      )", json::array({at}));
      if (!clicked.get<bool>()) throw std::runtime_error("stale element: no fold link yet");
    });
    find(".dialog.fold-dialog", "Fold as a detour", "has");
  }
  void choose_last_turn() {
    session_->script("const all = document.querySelectorAll('.fold-dialog input[type=radio]'); all[all.length - 1].click();");
  }
  // The window with the entry in the middle of the transcript: a picture of
  // the entry alone comes out cut where the transcript scrolls.
  void shot_of(const std::string& css, const std::string& name) {
    session_->script("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", json::array({css}));
    save_screenshot(name);
  }
  std::vector<qv_model::Prompt> prompts() {
    auto store = open_store(data_ / "quorvell.sqlite3");
    auto loaded = store.load_streams();
    if (!loaded) throw std::runtime_error(loaded.error().text());
    std::vector<qv_model::Prompt> out;
    for (const auto& log : loaded->logs) {
      for (const auto* event : log.ordered_of(qv_model::KnownKind::prompt)) {
        if (auto prompt = qv_log::decoded<qv_model::Prompt>(log, *event)) out.push_back(std::move(*prompt));
      }
    }
    return out;
  }
};

TEST_F(Detours, FailedTurnsFoldIntoALessonTheAgentIsToldAndComeBackOrAreDoneAgain) {
  open_checkout_and_start("Detours");
  ask("hello", 1);
  ask("fail first", 2);
  ask("fail second", 3);
  ask("fail third", 4);

  open_fold(1);
  choose_last_turn();
  find(".fold-dialog button", "Fold 3 turns", "name");
  save_screenshot("fold-dialog.png", find(".dialog.fold-dialog", "", "any"));
  session_->click(button("Fold 3 turns"));
  find(".entry.detour", "3 turns folded: " + kLesson, "has");
  wait_for_count(".entry.prompt", "fail", 0);
  shot_of(".entry.detour", "folded-detour.png");

  // The agent's next prompt comes with the lesson; the scripted agent says what it was told.
  ask("recall", 0);
  // The answer streams in: the lesson comes after the words before it.
  find(".entry.answer", kLesson, "has");
  EXPECT_EQ(count(".entry.answer", kLesson), 1);
  wait_for_count(".entry.turn-end", "", 2);

  until_fresh([&] { session_->click(button("Unfold", ".entry.detour")); });
  wait_for_count(".entry.detour", "", 0);
  wait_for_count(".entry.prompt", "fail", 3);
  wait_for_count(".entry.turn-end", "", 5);

  // The same prompt after a failure folds the failed turn away by itself.
  ask("fail again", 6);
  type("Message", "fail again");
  session_->click(button("Ask agent", "form.composer"));
  find(".entry.detour", "A turn folded: It stopped: ", "has");
  wait_for_count(".entry.turn-end", "", 6);

  // Folding the last turn and redoing it sends its request again with what the fold showed.
  open_fold(-1);
  choose_last_turn();
  until_fresh([&] { session_->click(find(".fold-dialog label", "Then redo it cleanly", "has")); });
  session_->click(button("Fold and redo"));
  find(".entry.detour", "done again cleanly", "has");
  wait_for_count(".entry.prompt", "fail again", 1, 60s);

  json threaded = session_->command("POST", "/execute/async", json{{"script", kThread}, {"args", json::array()}});
  ASSERT_EQ(threaded, "done");
  find(".entry.thread-entry", "Why the mirror?", "has");
  until_fresh([&] { session_->click(find(".entry.thread-entry summary", "Why the mirror?", "has")); });
  find(".entry.thread-entry .reply", "The network is down in the build.", "has");
  shot_of(".entry.thread-entry", "comment-thread.png");

  stop_program();
  std::vector<qv_model::Prompt> sent = prompts();
  auto told = std::ranges::find(sent, "recall", &qv_model::Prompt::text);
  ASSERT_NE(told, sent.end());
  ASSERT_TRUE(told->context);
  EXPECT_NE(told->context->find(kLesson), std::string::npos) << *told->context;
  const qv_model::Prompt& redo = sent.back();
  EXPECT_EQ(redo.text, "fail again");
  ASSERT_TRUE(redo.redo_of);
  ASSERT_TRUE(redo.context);
  EXPECT_NE(redo.context->find("An earlier attempt at the request below was rolled back, and its turns undone. What it showed: "),
            std::string::npos)
      << *redo.context;
  EXPECT_NE(redo.context->find("\n\nWhat to try and what to avoid, from that attempt:\n"), std::string::npos) << *redo.context;
}

}  // namespace
}  // namespace quorvell
