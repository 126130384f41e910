// A turn that ends before its agent has started, in the window: the prompt
// the author sent stays in the transcript with how it ended and "Send it
// again", whether the agent refused its session or the author stopped it; and
// an agent still starting ends with the program when it is asked to end. A
// first start shows the install of the agent's package while it lasts. The
// stream's agent is the built-in one, started through an npx that runs the
// stub agent.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "program_window.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/fake_npx.hpp"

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
    qv_testing::write_fake_npx(bin, qv_testing::build::stub_agent);
    ::setenv("PATH", (bin.string() + ":" + ::getenv("PATH")).c_str(), 1);
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (name.starts_with("AFirstStart")) {
      ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
      ::setenv("FAKE_NPX_GATE", gate_.c_str(), 1);
      ::setenv("QUORVELL_AGENT_START_LIMIT", "2", 1);
    } else if (name.starts_with("AFailedInstall")) {
      ::setenv("FAKE_NPX_FAIL", "code E404", 1);
    } else if (name.starts_with("ARefused")) {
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
         "STUB_INIT", "FAKE_NPX_GATE", "FAKE_NPX_FAIL", "QUORVELL_AGENT_START_LIMIT", "QUORVELL_LOGIN_SHELL"}) {
      ::unsetenv(name);
    }
  }

  void send(const std::string& prompt) {
    type("Message", prompt);
    session_->click(button("Ask agent", "form.composer"));
  }
  // A new stream whose first message is `prompt`.
  void start_with(const std::string& title, const std::string& prompt) {
    open_checkout_and_start(title);
    send(prompt);
  }

  // Lets the fake npx's fetch end.
  void open_gate() {
    int fd = ::open(gate_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "the fetch is not waiting";
    ASSERT_EQ(::write(fd, "done\n", 5), 5);
    ::close(fd);
  }

  const fs::path child_file_ = world_.home.path() / "agent-child.pid";
  const fs::path gate_ = world_.home.path() / "npx-gate";
};

TEST_F(AgentStart, ARefusedSessionKeepsThePromptWithItsSignInCard) {
  const std::string prompt = "fix a * b in the parser";
  start_with("Start fails", prompt);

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
  const std::string prompt = "rename the parser";
  start_with("Sign in needed", prompt);

  find(".entry.turn-failed .sign-in-card .sign-in-ways", "Claude asks you to sign in: ChatGPT (Use your ChatGPT login)",
       "has");
  find(".entry.turn-failed .failed-prompt", prompt, "has");
}

TEST_F(AgentStart, AFirstStartShowsTheInstallAndTheAgentHasItsWholeLimitAfterIt) {
  const std::string prompt = "write the notes";
  start_with("First start", prompt);

  find(".entry.working", "Installing Claude…", "has");
  find(".entry.working .log-tail", "npm warn EBADENGINE Unsupported engine", "has");
  save_screenshot("agent-installing.png");
  // A fetch longer than the start's limit, which counts from the fetch's end.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  open_gate();
  find(".entry.prompt", prompt, "has");
  find(".entry.turn-end", "", "has");
}

TEST_F(AgentStart, AFailedInstallNamesItselfAsTheCause) {
  const std::string prompt = "write the notes";
  start_with("Install fails", prompt);

  find(".entry.turn-failed .turn-error", "installing Claude failed: npm warn EBADENGINE", "has");
  find(".entry.turn-failed .turn-error", "npm error code E404", "has");
  find(".entry.turn-failed .failed-prompt", prompt, "has");
}

TEST_F(AgentStart, AStopWhileTheAgentStartsKeepsThePrompt) {
  const std::string prompt = "write the notes";
  start_with("Start stopped", prompt);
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
