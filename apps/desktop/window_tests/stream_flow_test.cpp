// A user's way through the real program under Xvfb with the scripted agent:
// open a git checkout from the sidebar, start a stream, prompt the agent to
// write a file, prompt it into a permission question and allow it, go on in a
// new stream from a summary of the first; then, with the program stopped,
// what its store and the repository kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "program_window.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/store.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv_testing::open_store;
using testing::children_of;

using StreamFlow = testing::ProgramWindow;

TEST_F(StreamFlow, OpensACheckoutStartsAStreamAndRecordsTwoTurnsWithAPermission) {
  open_checkout_and_start("Tidy the notes");

  // A tool call and the answer after it.
  ask("write notes.txt Notes from the agent", 1);
  EXPECT_EQ(count(".entry.tools"), 1);
  find(".entry.answer", "write completed", "has");

  // A permission question, answered in its dialog; the turn goes on and ends.
  ask("ask before removing the build folder", 0);
  find(".dialog.permission", "Run rm -rf build", "has");
  find("form.composer button", "Stop agent", "name");
  session_->click(button("Allow", ".dialog.permission"));
  find(".entry.answer", "permission: allow", "has", 30s);
  wait_for_count(".entry.turn-end", "", 2);
  EXPECT_EQ(count(".dialog.permission"), 0);
  find("form.composer button", "Ask agent", "has");  // disabled, as the box is empty
  EXPECT_EQ(count(".entry.answer.mark-live"), 0);
  save_screenshot("stream-page.png");

  // The work goes on in a new stream that starts from the summarizer's handoff.
  session_->click(button("More actions"));
  session_->click(button("New stream from a summary of this…"));
  find(".entry", "Tidy the notes", "has", 30s);
  find(".stream-header", "Untitled", "has");

  stop_program();
  ASSERT_TRUE(children_of(driver_->pid()).empty()) << "the program is still running";

  auto store = open_store(data_ / "quorvell.sqlite3");
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->logs.size(), 2u);
  qv_client_core::Engine engine(std::move(store), "me", std::nullopt, std::move(loaded->logs));
  auto listed = engine.streams();
  auto first = std::ranges::find(listed, "Tidy the notes", &qv_client_core::StreamSummary::title);
  auto next = std::ranges::find(listed, "", &qv_client_core::StreamSummary::title);
  ASSERT_NE(first, listed.end());
  ASSERT_NE(next, listed.end());
  std::string stream = first->id;
  auto shown = engine.stream_events(stream);
  ASSERT_TRUE(shown) << shown.error().text();
  std::vector<qv_client_core::EventView> events = std::move(*shown).into_vec();

  std::multiset<std::string> kinds;
  for (const auto& event : events) kinds.insert(event.kind);
  for (const auto& [kind, n] : std::vector<std::pair<std::string, std::size_t>>{
           {"turn_start", 2}, {"prompt", 2}, {"tool_result", 1}, {"permission", 1}, {"file_change", 1}, {"turn_end", 2}}) {
    EXPECT_EQ(kinds.count(kind), n) << kind;
  }
  auto with_text = [&](const std::string& kind, const std::string& text) {
    return std::ranges::find_if(events, [&](const auto& e) { return e.kind == kind && e.text == text; });
  };
  auto write_prompt = with_text("prompt", "write notes.txt Notes from the agent");
  auto ask_prompt = with_text("prompt", "ask before removing the build folder");
  auto write_call = with_text("tool_call", "Write notes.txt");
  auto permission = with_text("permission", "Run rm -rf build");
  ASSERT_NE(write_prompt, events.end());
  ASSERT_NE(ask_prompt, events.end());
  ASSERT_NE(write_call, events.end());
  ASSERT_NE(permission, events.end());
  EXPECT_EQ(write_call->turn, write_prompt->turn);
  EXPECT_EQ(permission->turn, ask_prompt->turn);
  EXPECT_NE(with_text("agent_message", "write completed"), events.end());
  EXPECT_NE(with_text("agent_message", "permission: allow"), events.end());
  ASSERT_TRUE(permission->data);
  EXPECT_EQ((*permission->data)["decision"], "allow_once");
  EXPECT_EQ((*permission->data)["choice"], "Allow");
  EXPECT_EQ((*permission->data)["callId"], "call-ask");

  auto continued = engine.stream_events(next->id);
  ASSERT_TRUE(continued) << continued.error().text();
  auto origin = std::ranges::find(*continued, std::string("stream_origin"), &qv_client_core::EventView::kind);
  ASSERT_NE(origin, continued->end());
  EXPECT_EQ(origin->text, "Tidy the notes");
  EXPECT_EQ(origin->detail, "fake handoff summary");

  EXPECT_EQ(qv_testing::read_file(world_.repo / "notes.txt"), "Notes from the agent");
  EXPECT_FALSE(qv_testing::git(world_.repo, {"rev-parse", "--verify", "refs/quorvell/streams/" + stream}).empty());
}

}  // namespace
}  // namespace quorvell
