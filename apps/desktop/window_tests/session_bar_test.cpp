// The session bar in the real program under Xvfb, with two agents of the
// user's own that are both the scripted agent run as a child process: the
// stream is switched from one to the other, a setting of a live session
// changes at once, settings chosen without a session reach the next one, and
// the bar shows how much of the context the agent carries.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "program_window.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

// The entry the bar's list labelled `label` shows, or null without that list.
constexpr const char* kShown = R"(
  const [label] = arguments;
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  for (const select of document.querySelectorAll(".session-bar select")) {
    const own = select.closest("label").cloneNode(true);
    own.querySelectorAll("select").forEach((el) => el.remove());
    if (words(own.textContent) === label) return words(select.selectedOptions[0]?.textContent);
  }
  return null;
)";

class SessionBar : public testing::ProgramWindow {
 protected:
  void before_start() override {
    // The agents come from the catalog; the summarizer would start a real agent.
    ::unsetenv("QUORVELL_AGENT");
    ::setenv("QUORVELL_SUMMARIES", "off", 1);
    for (const char* name : {"Scripted", "Scripted too"}) {
      auto added = qv_agent::AgentCatalog{data_}.add_own({.name = name, .program = qv_testing::build::fake_agent});
      ASSERT_TRUE(added) << added.error().text();
    }
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    ::unsetenv("QUORVELL_SUMMARIES");
  }

  void wait_shown(const std::string& label, const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 60s;;) {
      nlohmann::json shown = session_->script(kShown, nlohmann::json::array({label}));
      if (shown == text) return;
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error(label + " shows " + shown.dump());
      std::this_thread::sleep_for(100ms);
    }
  }
  bool shows(const std::string& label, const std::string& text) {
    return session_->script(kShown, nlohmann::json::array({label})) == text;
  }
  void switch_to(const std::string& agent) {
    choose("Agent", agent, [&] { return count(".agent-switch", "Switch this stream to " + agent + "?") > 0; });
    session_->click(button("Switch", ".session-bar"));
    wait_shown("Agent", agent);
  }
  void answered(const std::string& text, int times) { wait_for_count(".entry.answer", text, times); }
};

TEST_F(SessionBar, PicksTheAgentAndItsModelForTheStreamAndShowsUsage) {
  open_checkout_and_start("Choose the agent");
  find(".session-bar", "The agent's settings show once it has started for the first time.", "has");

  switch_to("Scripted");
  ask("whoami first", 1);
  answered("model=fake-fast effort=low fast=false", 1);
  wait_shown("Model", "Fake Fast");
  find(".session-bar .plan-limit", "5-hour limit · 25% used · resets", "has");
  find(".session-bar .usage-meter", "/ 200K", "has");
  save_screenshot("session-bar.png");

  // The live session takes the model at once: the next turn runs on it.
  choose("Model", "Fake Smart", [&] { return shows("Model", "Fake Smart"); });
  ask("whoami second", 2);
  answered("model=fake-smart effort=low fast=false", 1);

  // The other agent starts fresh, with the settings the stream's last turn had.
  switch_to("Scripted too");
  ask("whoami third", 3);
  answered("model=fake-smart effort=low fast=false", 2);

  // Without a session the choices wait for the next one.
  switch_to("Scripted");
  wait_shown("Model", "Fake Smart");
  choose("Model", "Fake Fast", [&] { return shows("Model", "Fake Fast"); });
  until_fresh([&] { session_->click(field("Fast mode")); });
  find(".session-bar", "", "any");
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !session_->script("return document.querySelector('.session-bar input[type=checkbox]')?.checked === true;")
            .get<bool>();) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "Fast mode was not ticked";
    std::this_thread::sleep_for(100ms);
  }
  save_screenshot("session-bar-next-session.png");
  ask("whoami fourth", 4);
  answered("model=fake-fast effort=low fast=true", 1);
  save_screenshot("session-bar-stream.png");
}

}  // namespace
}  // namespace quorvell
