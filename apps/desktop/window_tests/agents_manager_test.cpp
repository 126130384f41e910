// The agents manager in the real program under Xvfb, over a registry served
// from 127.0.0.1: it lists the registry, adds an agent of the user's own,
// installs a downloaded one (showing the download), tries it, opens its
// sign-in in a stub terminal once a turn stops for it, removes it, and a
// stream then chooses the own agent in the session bar.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "program_window.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/http_server.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string run(const std::string& program, std::vector<std::string> args, const fs::path& cwd) {
  qv_git::process::Command command{.program = program, .args = std::move(args), .cwd = cwd.string()};
  auto output = qv_git::process::run(command);
  if (!output || !output->status.success()) throw std::runtime_error(program + " failed");
  return std::string(output->out.begin(), output->out.end());
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AgentsManager : public testing::ProgramWindow {
 protected:
  // Those named so run with the program's test agent and its own copy of the registry.
  static bool with_test_agent() {
    return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).starts_with("WithTheTestAgent");
  }

  void before_start() override {
    if (with_test_agent()) {
      ::setenv("QUORVELL_ACP_REGISTRY", "off", 1);
      return;
    }
    ::unsetenv("QUORVELL_AGENT");
    ::setenv("QUORVELL_SUMMARIES", "off", 1);
    const fs::path work = world_.home.path() / "served";
    fs::create_directories(work / "pack");
    // The downloaded agent: the stub agent, which says its name, version and
    // sign-in, and whose turn stops as one that is not signed in.
    fs::copy_file(qv_testing::build::stub_agent, work / "pack" / "stub-agent");
    run("tar", {"-czf", (work / "stub.tar.gz").string(), "-C", (work / "pack").string(), "stub-agent"}, work);
    std::string archive = read_all(work / "stub.tar.gz");
    std::string sha256 = run("sha256sum", {(work / "stub.tar.gz").string()}, work).substr(0, 64);
    // Held back for a while, so that the download shows while it runs.
    server_.set("/stub.tar.gz", {200, archive, 3s});
    nlohmann::json init = {{"protocolVersion", 1},
                           {"agentInfo", {{"name", "stub"}, {"version", "2.5"}}},
                           {"authMethods", {{{"id", "login"}, {"name", "Log in"}, {"type", "terminal"}, {"args", {"--login"}}}}}};
    nlohmann::json registry = {
        {"version", "1.0.0"},
        {"agents",
         {{{"id", "stub-download"},
           {"name", "Stub Download"},
           {"version", "2.5"},
           {"description", "The stub agent, as an archive"},
           {"authors", {"Quorvell tests"}},
           {"distribution",
            {{"binary",
              {{"linux-x86_64",
                {{"archive", server_.url("/stub.tar.gz")},
                 {"cmd", "./stub-agent"},
                 {"sha256", sha256},
                 {"env",
                  {{"STUB_INIT", init.dump()},
                   {"STUB_EXIT_ON", "session/prompt"},
                   {"STUB_STDERR_RAW", "Not logged in · Please run /login"}}}}}}}}}},
          {{"id", "unchecked"},
           {"name", "Unchecked"},
           {"version", "1.0"},
           {"description", "An archive the registry gives no checksum for"},
           {"distribution",
            {{"binary", {{"linux-x86_64", {{"archive", server_.url("/stub.tar.gz")}, {"cmd", "./stub-agent"}}}}}}}},
          {{"id", "far-away"},
           {"name", "Far Away"},
           {"version", "1.0"},
           {"description", "Runs nowhere here"},
           {"distribution", {{"binary", {{"windows-x86_64", {{"archive", "https://example.invalid/a.zip"}, {"cmd", "a.exe"}}}}}}}}}}};
    server_.set("/registry/v1/latest/registry.json", {200, registry.dump()});
    ::setenv("QUORVELL_ACP_REGISTRY", server_.url("/registry/v1/latest/registry.json").c_str(), 1);
    // The terminal for sign-in: a script that keeps what it was asked to run.
    terminal_log_ = world_.home.path() / "terminal.log";
    fs::path terminal = world_.home.path() / "terminal";
    std::ofstream(terminal) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << terminal_log_.string() << "'\n";
    fs::permissions(terminal, fs::perms::owner_all);
    ::setenv("TERMINAL", terminal.c_str(), 1);
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    for (const char* name : {"QUORVELL_SUMMARIES", "QUORVELL_ACP_REGISTRY", "TERMINAL"}) ::unsetenv(name);
  }

  // Chooses `text` in the Agent list until the page shows it took the pick:
  // "More agents…" opens the manager, another agent asks to switch to it.
  void choose_agent(const std::string& text) {
    const bool manager = text == "More agents…";
    choose("Agent", text, [&] { return manager ? count(".agents-dialog") > 0 : count(".agent-switch", text) > 0; });
  }

  qv_testing::HttpServer server_;
  fs::path terminal_log_;
};

TEST_F(AgentsManager, AddsInstallsTriesSignsInAndRemovesAgents) {
  open_checkout_and_start("Pick an agent");
  choose_agent("More agents…");
  find(".agents-dialog", "3 agents in the ACP Registry, fetched just now.", "has");
  find(".agents-dialog .agent-row.registry", "Nothing of it runs on this computer.", "has");
  // The installer refuses a download it cannot check, so the window does not offer it.
  find(".agent-row.registry[aria-label='Unchecked']",
       "The registry lists no checksum for it, and Quorvell installs no download it cannot check.", "has");
  EXPECT_EQ(count(".agent-row.registry[aria-label='Unchecked'] button", "Add"), 0);
  save_screenshot("agents-manager.png");

  // An agent of the user's own, through the form.
  session_->click(button("Add your own…"));
  type("Name", "Scripted");
  type("Command", qv_testing::build::fake_agent);
  session_->click(button("Add", ".own-agent-form"));
  find(".agents-dialog .agent-row.added", "your own", "has");

  // The downloaded agent shows its download while it installs.
  find(".agent-row.registry", "checked against the checksum the registry lists.", "has");
  session_->click(button("Add", ".agent-row.registry"));
  const std::string downloading = find(".agent-row.registry", "Downloading…", "has", 20s);
  // The dialog scrolls inside itself, which the driver's element shot does not follow.
  session_->script("arguments[0].scrollIntoView({block: 'center'});",
                   nlohmann::json::array({{{"element-6066-11e4-a52e-4f735466cecf", downloading}}}));
  save_screenshot("agents-manager-downloading.png", find(".agents-dialog", "", "any"));
  find(".agent-row.added", "from the ACP Registry, 2.5", "has", 120s);
  find(".agent-row.registry", "Added", "has");

  session_->click(button("Try it", ".agent-row.added[aria-label='Stub Download']"));
  find(".tried-card", "stub 2.5 answers over ACP.", "has", 120s);
  find(".tried-card", "It signs in with: Log in. When a turn stops for a sign-in, Sign in opens a terminal for it.", "has");
  save_screenshot("agents-manager-tried.png", find(".agents-dialog", "", "any"));
  session_->click(button("Close", ".agents-dialog"));

  // A turn of the downloaded agent stops for its sign-in, and the card opens the terminal.
  choose_agent("Stub Download");
  session_->click(button("Switch", ".session-bar"));
  ask("hello", 1);
  find(".sign-in-card", "Stub Download is not signed in on this computer", "has");
  session_->click(button("Sign in to Stub Download…"));
  find(".sign-in-card", "A terminal is open with", "has", 60s);
  for (auto until = std::chrono::steady_clock::now() + 20s; read_all(terminal_log_).find("--login") == std::string::npos;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the terminal was not asked to run the sign-in";
    std::this_thread::sleep_for(100ms);
  }
  save_screenshot("agents-sign-in.png");

  // Removed, it leaves the list; the stream then chooses the own agent.
  choose_agent("More agents…");
  session_->click(button("Remove…", ".agent-row.added[aria-label='Stub Download']"));
  session_->click(button("Remove", ".agent-row.added[aria-label='Stub Download']"));
  wait_for_count(".agent-row.added", "Stub Download", 0);
  session_->click(button("Close", ".agents-dialog"));
  choose_agent("Scripted");
  session_->click(button("Switch", ".session-bar"));
  ask("hello again", 2);
}

TEST_F(AgentsManager, WithTheTestAgentTheManagerOffersWhatTheAgentListOffers) {
  open_checkout_and_start("Test agent only");
  choose_agent("More agents…");
  find(".agents-dialog", "45 agents in the ACP Registry, as it was when this Quorvell was made.", "has");
  find(".agents-dialog .agent-row.built-in", "Test agent", "has");
  type("Find an agent", "Claude");
  find(".agent-row.registry[aria-label='Claude Code']", "Built in, but not in the Agent list while Quorvell runs its test agent",
       "has");
  EXPECT_EQ(count("[role=tab]", "Run here 0"), 1) << "the Agent list offers none of the registry's agents";
  // An agent whose download only the online registry names says so, and cannot be added.
  // Erased with keys, which the page hears as typing; a cleared field may keep its old words in the page.
  std::string erase;
  for (int key = 0; key < 6; ++key) erase += "\xEE\x80\x83";  // the WebDriver key for Backspace, once per letter of "Claude"
  type("Find an agent", erase + "Goose");
  find(".agent-row.registry[aria-label='Goose']",
       "How it installs is listed only in the online ACP Registry: it can be added once Quorvell reaches it.", "has");
  EXPECT_EQ(count(".agent-row.registry[aria-label='Goose'] button", "Add"), 0);

  session_->click(button("Add your own…"));
  type("Name", "Mine");
  type("Command", qv_testing::build::fake_agent);
  session_->click(button("Add", ".own-agent-form"));
  find(".agent-row.added[aria-label='Mine']", "Not in the Agent list while Quorvell runs its test agent.", "has");
  save_screenshot("agents-manager-test-agent.png", find(".agents-dialog", "", "any"));
  session_->click(button("Close", ".agents-dialog"));
  EXPECT_EQ(count(".session-bar option", "Mine"), 0) << "the Agent list still offers the test agent alone";
}

}  // namespace
}  // namespace quorvell
