#pragma once
// Another editor, as the relay's users run one: testing/acp-schema/editor.mjs,
// the official ACP SDK's client side, driving an agent program in a checkout,
// with what it got read back one JSON line at a time.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell::testing {

// The test programs of the checkout, found beside the MCP client's folder.
inline std::filesystem::path testing_folder() { return std::filesystem::path(qv_testing::build::mcp_client).parent_path(); }
inline std::filesystem::path acp_editor() { return testing_folder() / "acp-schema" / "editor.mjs"; }
inline std::filesystem::path claude_agent() {
  return testing_folder() / "claude-agent-acp" / "node_modules" / ".bin" / "claude-agent-acp";
}

class Editor {
 public:
  struct Options {
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> session_cwd;  // the folder session/new names, when not cwd
    std::vector<std::string> program;  // the agent's command, or quorvell-acp's
    std::vector<std::pair<std::string, std::optional<std::string>>> env;  // over the test's own
    bool quiet = false;                // no line per update
  };

  explicit Editor(const Options& options) {
    qv_git::process::Command command{.program = qv_testing::build::node};
    command.args = {acp_editor().string(), "--cwd", options.cwd.string()};
    if (options.session_cwd) command.args.insert(command.args.end(), {"--session-cwd", options.session_cwd->string()});
    if (options.quiet) command.args.push_back("--quiet");
    command.args.push_back("--");
    command.args.insert(command.args.end(), options.program.begin(), options.program.end());
    command.env = options.env;
    command.new_process_group = true;
    command.stdin_ = qv_git::process::Stdio::pipe;
    command.stderr_ = qv_git::process::Stdio::inherit;
    auto spawned = qv_git::process::spawn(command);
    if (!spawned) throw std::runtime_error("the editor did not start: " + spawned.error().message());
    child_.emplace(std::move(*spawned));
  }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  ~Editor() {
    if (!child_) return;
    if (!exited_) ::kill(-child_->pid(), SIGKILL);
    child_->wait();
  }

  // Sends one command line: "prompt TEXT", "cancel" or "close".
  void send(const std::string& line) {
    std::string text = line + "\n";
    for (std::size_t written = 0; written < text.size();) {
      ssize_t n = ::write(child_->stdin_fd(), text.data() + written, text.size() - written);
      if (n <= 0) throw std::runtime_error("the editor's input is closed");
      written += static_cast<std::size_t>(n);
    }
  }

  // The next line of `event`; the ones before it are kept in seen().
  nlohmann::json next(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (; read_ < seen_.size(); ++read_) {
        if (seen_[read_].value("event", "") == event) return seen_[read_++];
      }
      if (exited_) throw std::runtime_error("the editor ended before its " + event);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("no " + event + " from the editor in time");
      pollfd ready{.fd = child_->stdout_fd(), .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(child_->stdout_fd(), chunk, sizeof chunk);
      if (n <= 0) {
        exited_ = true;
        continue;
      }
      pending_.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
        seen_.push_back(nlohmann::json::parse(pending_.substr(0, end)));
      }
    }
  }

  // Sends a prompt and waits for its answer.
  nlohmann::json prompt(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    send("prompt " + text);
    return next("answer", limit);
  }

  // Closes the editor's side and waits for the agent program's end.
  nlohmann::json close(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    send("close");
    nlohmann::json exit = next("exit", limit);
    child_->wait();
    child_.reset();
    return exit;
  }

  const std::vector<nlohmann::json>& seen() const { return seen_; }

  // The program the editor started as its agent (quorvell-acp, when it runs
  // the relay); none once it has ended.
  std::optional<pid_t> agent() const {
    if (!child_) return std::nullopt;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // "pid (name) state ppid …": the name may hold spaces and parentheses.
      std::istringstream after(line.substr(line.rfind(')') + 1));
      std::string state;
      pid_t parent = 0;
      if (after >> state >> parent && parent == child_->pid() && state != "Z") {
        return static_cast<pid_t>(std::stol(entry.path().filename().string()));
      }
    }
    return std::nullopt;
  }

 private:
  std::optional<qv_git::process::Child> child_;
  std::vector<nlohmann::json> seen_;
  std::size_t read_ = 0;
  std::string pending_;
  bool exited_ = false;
};

}  // namespace quorvell::testing
