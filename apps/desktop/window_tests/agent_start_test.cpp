// A turn that ends before its agent has started, in the window: the prompt
// the author sent stays in the transcript with how it ended and "Send it
// again", whether the agent refused its session or the author stopped it; and
// an agent still starting ends with the program when it is asked to end. The stream's agent is the
// built-in one, started through an npx that runs the stub agent.

#include <stdlib.h>

#include <cerrno>
#include <fstream>

#include "program_window.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell::testing {
namespace {

namespace fs = std::filesystem;

class AgentStart : public ProgramWindow {
 protected:
  void before_start() override {
    ::unsetenv("QUORVELL_AGENT");
    ::setenv("QUORVELL_SUMMARIES", "off", 1);
    ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);
    const fs::path bin = world_.home.path() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "npx") << "#!/bin/sh\nexec '" << qv_testing::build::stub_agent << "'\n";
    fs::permissions(bin / "npx", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + ::getenv("PATH")).c_str(), 1);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (name.starts_with("ARefused")) {
      ::setenv("STUB_REFUSE_NEW", "Gemini API key is missing or not configured.", 1);
    } else if (name.starts_with("ASignIn")) {
      // A login page nobody opened would hold the sign-in for good.
      ::setenv("STUB_AUTH_FIRST", "1", 1);
      ::setenv("STUB_HANG_ON", "authenticate", 1);
      ::setenv("STUB_INIT",
               R"({"protocolVersion":1,"authMethods":[{"id":"chat-gpt","name":"ChatGPT",)"
               R"("description":"Use your ChatGPT login"}]})",
               1);
    } else {
      ::setenv("STUB_INIT_HANG", "1", 1);
    }
    // An agent that outlives its input, with a child of its own in its group.
    if (name.starts_with("TheAgentEnds")) {
      ::setenv("STUB_IGNORE_EOF", "1", 1);
      ::setenv("STUB_CHILD_PID", child_file_.c_str(), 1);
    }
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    for (const char* name :
         {"STUB_REFUSE_NEW", "STUB_INIT_HANG", "STUB_IGNORE_EOF", "STUB_CHILD_PID", "STUB_AUTH_FIRST", "STUB_HANG_ON",
         "STUB_INIT", "QUORVELL_LOGIN_SHELL"}) {
      ::unsetenv(name);
    }
  }

  void send(const std::string& prompt) {
    type("Message", prompt);
    session_->click(button("Ask agent", "form.composer"));
  }

  const fs::path child_file_ = world_.home.path() / "agent-child.pid";
};

TEST_F(AgentStart, ARefusedSessionKeepsThePromptWithItsSignInCard) {
  open_checkout_and_start("Start fails");
  const std::string prompt = "fix a * b in the parser";
  send(prompt);

  find(".entry.turn-failed", prompt, "has");
  // The card is the agent's that was to take the turn, and the prompt is there to send again.
  find(".entry.turn-failed .sign-in-card", "Claude is not signed in on this computer", "has");
  EXPECT_EQ(session_->script("return document.querySelector('.entry.turn-failed .failed-prompt').textContent;"), prompt);
  save_screenshot("agent-start-refused.png");

  until_fresh([&] { session_->click(button("Send it again", ".entry.turn-failed")); });
  find(".entry.turn-failed .failed-prompt", prompt, "has");
  EXPECT_EQ(session_->script("return document.querySelectorAll('.entry.prompt').length;"), 0) << "nothing was recorded";
}

TEST_F(AgentStart, ASignInOnlyTheAuthorCanGiveEndsTheStartWithTheWayNamed) {
  open_checkout_and_start("Sign in needed");
  const std::string prompt = "rename the parser";
  send(prompt);

  find(".entry.turn-failed .sign-in-card .sign-in-ways", "Claude asks you to sign in: ChatGPT (Use your ChatGPT login)",
       "has");
  find(".entry.turn-failed .failed-prompt", prompt, "has");
}

TEST_F(AgentStart, AStopWhileTheAgentStartsKeepsThePrompt) {
  open_checkout_and_start("Start stopped");
  const std::string prompt = "write the notes";
  send(prompt);
  find(".session-bar", "Starting the agent", "has");
  // The page may draw the button anew between finding and clicking it.
  until_fresh([&] { session_->click(button("Stop agent")); });

  find(".entry.turn-failed", prompt, "has");
  find(".entry.turn-failed .turn-error", "Stopped before the agent started", "has");
  save_screenshot("agent-start-stopped.png");
  until_fresh([&] { session_->click(button("Send it again", ".entry.turn-failed")); });
  find(".session-bar", "Starting the agent", "has");
}

TEST_F(AgentStart, TheAgentEndsWithTheProgram) {
  open_checkout_and_start("Agent with the program");
  send("write the notes");
  find(".session-bar", "Starting the agent", "has");
  pid_t child = 0;
  for (int tries = 0; tries < 500 && !(std::ifstream(child_file_) >> child); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(child, 0);

  // Asked to end, as a session's logout or `kill` asks it.
  std::vector<pid_t> program = children_of(driver_->pid());
  ASSERT_EQ(program.size(), 1u);
  ::kill(program[0], SIGTERM);
  for (int tries = 0; tries < 500 && !children_of(driver_->pid()).empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(children_of(driver_->pid()).empty()) << "the program did not end";

  // The agent's group went with the program, the child it left running too.
  bool gone = false;
  for (int tries = 0; tries < 250 && !gone; ++tries) {
    gone = ::kill(child, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the agent's child " << child << " outlived the program";
}

}  // namespace
}  // namespace quorvell::testing
