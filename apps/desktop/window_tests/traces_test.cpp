// What the stream says about each changed part of a file, in the real program
// with the scripted agent: a next step's turn adds the function an earlier
// step's answer named, the author edits a file by hand between turns, and a
// later turn writes a file nothing speaks of. Each hunk's card shows its
// strongest trace, and the facts the diff itself shows.

#include <gtest/gtest.h>

#include <fstream>

#include "page.hpp"
#include "program_window.hpp"

namespace quorvell {
namespace {

using nlohmann::json;

constexpr const char* kProposal =
    "Next add a readGauge function that turns the raw count into a reading, and call it from main.";

class Traces : public testing::ProgramWindow {
 protected:
  json call(const std::string& command, const json& args) { return page().call(command, args); }

  std::string stream_id(const std::string& title) {
    const json streams = call("list_streams", json::object());
    for (const auto& stream : streams["ok"]) {
      if (stream["title"] == title) return stream["id"].get<std::string>();
    }
    throw std::runtime_error("no stream " + title);
  }

  // Opens the card behind the hunk of `path` and waits until its traces name `tag`.
  std::string open_hunk_card(const std::string& path, const std::string& tag) {
    const std::string card = ".diff-panel .file-card[aria-label=\"" + path + "\"]";
    find(card, path, "has");
    until_fresh([&] { session_->click(find(card + " .hunk-why", "· why", "has")); });
    const std::string region = card + " [role=region][aria-label=\"Behind this change\"]";
    find(region + " .origin-traces", "What the stream says", "has");
    find(region + " .trace-tag", tag, "has");
    return region;
  }
};

TEST_F(Traces, EachHunksCardSaysWhatTheStreamSaysOfItAndWhatTheDiffShows) {
  open_checkout_and_start("Plan gauges");
  ask("say " + std::string(kProposal), 1);

  json made = call("next_step", {{"stream", stream_id("Plan gauges")}, {"title", "Build gauges"}, {"summary", false}, {"agent", nullptr}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  find(".stream-header", "Build gauges", "has");
  ask(testing::write_prompt("gauge.cpp", "int readGauge(int raw) {\n  return raw / 4;\n}\n\nint main() {\n  return readGauge(8);\n}\n"), 1);

  // Between turns the author writes a note; the next turn's start records it as a hand edit.
  std::ofstream(world_.repo / "notes.txt") << "a note by hand\n";
  ask(testing::write_prompt("later.txt", "plain words here\n"), 2);

  until_fresh([&] { session_->click(button("All changes")); });

  const std::string gauge = open_hunk_card("gauge.cpp", "names this code");
  find(gauge + " .origin-traces", kProposal, "has");
  find(gauge + " .origin-traces", "From “Plan gauges”", "has");
  find(gauge + " .origin-fact", "New: readGauge, called from main.", "has");
  session_->script("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", json::array({gauge}));
  save_screenshot("hunk-card.png");

  open_hunk_card("notes.txt", "by hand");
  const std::string later = open_hunk_card("later.txt", "turn only");
  EXPECT_EQ(count(later + " .trace-tag"), 1) << "nothing but the turn is known";
}

}  // namespace
}  // namespace quorvell
