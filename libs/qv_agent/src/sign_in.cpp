/*
 * Gives the shell line that signs a known agent in, quotes single words for such lines, and runs a
 * line in a new terminal window. The launcher builds a list of terminal programs, tries them in
 * order and stops at the first that spawns. The window outlives the call, so success means that a
 * terminal process started, not that the command worked. If none starts, the error gathers each
 * program's failure and repeats the command to run by hand.
 */
#include "qv_agent/sign_in.hpp"

#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "qv_agent/login_env.hpp"
#include "qv_git/process.hpp"
#include "qv_model/utf8.hpp"

namespace qv_agent::sign_in {

std::optional<std::string> sign_in_command(std::string_view agent_id) {
  if (agent_id == "codex") return "npx -y @openai/codex login";
  if (agent_id == "claude") return "npx -y @anthropic-ai/claude-code /login";
  if (agent_id == "gemini") return "npx -y @google/gemini-cli@0.61.0";
  return std::nullopt;
}

std::string shell_word(std::string_view word) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@%_+=:,./-";
  // An empty word must not pass as plain: it becomes '' and so still counts as an argument.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped within single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::expected<void, std::string> open_in_terminal(std::string_view title, std::string_view command) {
  // The semicolons reach the read even when the command fails, which keeps its output on screen
  // until Enter is pressed.
  const std::string wrapped =
      std::string(command) + "; echo; echo 'Done. Close this window when you are ready.'; read _";
  const std::string heading(title);
  std::vector<std::pair<std::string, std::vector<std::string>>> candidates;
  if (const char* own = std::getenv("TERMINAL"); own && *own) {
    candidates.push_back({qv_model::utf8::lossy(own), {"-e", "sh", "-c", wrapped}});
  }
  candidates.push_back({"x-terminal-emulator", {"-T", heading, "-e", "sh", "-c", wrapped}});
  candidates.push_back({"gnome-terminal", {"--title", heading, "--", "sh", "-c", wrapped}});
  candidates.push_back({"konsole", {"-e", "sh", "-c", wrapped}});
  candidates.push_back({"xfce4-terminal", {"-T", heading, "-x", "sh", "-c", wrapped}});
  candidates.push_back({"xterm", {"-T", heading, "-e", "sh", "-c", wrapped}});

  std::string notes;
  for (auto& [program, args] : candidates) {
    qv_git::process::Command terminal{.program = program, .args = std::move(args)};
    for (const auto& [name, value] : login_env::additions()) terminal.set_env(name, value);
    terminal.stdin_ = terminal.stdout_ = terminal.stderr_ = qv_git::process::Stdio::inherit;
    auto child = qv_git::process::spawn(terminal);
    if (child) {
      // Nobody waits for the window; this thread only reaps it when it closes.
      std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
      return {};
    }
    if (!notes.empty()) notes += "; ";
    notes += program + ": " + qv_git::process::describe(child.error());
  }
  return std::unexpected("no terminal could be opened (" + notes + "); run `" + std::string(command) + "` in one");
}

}  // namespace qv_agent::sign_in
