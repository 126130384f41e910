// Turn summaries and compression in the real window with the scripted agent:
// after a turn, the one-line summaries stand beside its run of tool calls and
// in its end line; compressing folds the history into a summary that the
// next turn's new session starts from.

#include <gtest/gtest.h>

#include <set>

#include "program_window.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/undo_target.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/store.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::open_store;

// Compresses the stream "Summaries" through the page's line to the program;
// answers the summary, else what failed.
const std::string kCompress = std::string(testing::kCallCommand) + R"(
  const done = arguments[0];
  (async () => {
    const stream = (await call("list_streams", {})).find((s) => s.title === "Summaries").id;
    return await call("compress_stream", {stream});
  })().then(done, (error) => done(String(error)));
)";

class Summaries : public testing::ProgramWindow {
 protected:
  // The sessions of the stream's turns, oldest first, and the sessions no longer resumed.
  std::pair<std::vector<std::string>, std::set<std::string>> sessions() {
    auto store = open_store(data_ / "quorvell.sqlite3");
    auto loaded = store.load_streams();
    if (!loaded) throw std::runtime_error(loaded.error().text());
    std::vector<std::string> out;
    std::string stream;
    for (const auto& log : loaded->logs) {
      for (const auto* event : log.ordered_of(qv_model::KnownKind::turn_start)) {
        if (auto start = qv_log::decoded<qv_model::TurnStart>(log, *event); start && start->session) {
          out.push_back(*start->session);
          stream = log.stream().to_string();
        }
      }
    }
    qv_client_core::Engine engine(std::move(store), "me", std::nullopt, std::move(loaded->logs));
    auto tainted = qv_client_core::review::tainted_sessions(engine, stream);
    if (!tainted) throw std::runtime_error(tainted.error().text());
    return {out, *tainted};
  }
};

TEST_F(Summaries, TheLinesStandBesideTheRunsAndCompressingStartsANewSession) {
  open_checkout_and_start("Summaries");
  ask("write notes.md two words", 1);
  // The thread "summaries" writes them after the turn; the page reloads on its word.
  find(".tool-group .tool-summary", "fake summary 1", "has");
  find(".entry.turn-end", "fake summary 2", "has");
  session_->script("document.querySelector('.tool-group').scrollIntoView({block: 'center'});");
  save_screenshot("turn-summaries.png");

  json compressed = session_->command("POST", "/execute/async", json{{"script", kCompress}, {"args", json::array()}});
  ASSERT_EQ(compressed, "fake handoff summary");
  find(".entry", "Compressed here; the agent continues from this summary", "has");

  ask("hello", 2);
  auto [started, tainted] = sessions();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_NE(started[0], started[1]) << "the turn after compressing opens a new session";
  EXPECT_TRUE(tainted.contains(started[0]));
  EXPECT_FALSE(tainted.contains(started[1]));
}

}  // namespace
}  // namespace quorvell
