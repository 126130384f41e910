#pragma once
// The line relay of the relay program: the real agent runs as a child process
// and the editor's and the agent's lines are copied between it and the
// editor, both ways at once, each message shown to a tap on its way. Nothing
// here knows the protocol's methods; the tap does.

#include <unistd.h>

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "qv_agent/agents.hpp"
#include "qv_agent/error.hpp"
#include "qv_agent/pipe.hpp"

namespace qv_agent::relay {

using Json = nlohmann::json;

// How the relay shows what it passes. Both copying threads call it, at the same time.
class Tap {
 public:
  virtual ~Tap() = default;
  // A message from the editor; a value goes to the agent in place of the line.
  virtual std::optional<Json> client_sent(const Json& message) = 0;
  // A message from the agent, seen before its line goes on to the editor.
  virtual void agent_sent(const Json& message) = 0;
};

// A tap that sees nothing and changes nothing: every line goes on as it came.
class PassingTap : public Tap {
 public:
  std::optional<Json> client_sent(const Json&) override { return std::nullopt; }
  void agent_sent(const Json&) override {}
};

// The editor's two ends, which the relay takes over and closes when their
// direction stops. The program gives copies of its standard input and output.
struct Editor {
  int input = -1;
  int output = -1;
  static Editor standard() { return {.input = ::dup(STDIN_FILENO), .output = ::dup(STDOUT_FILENO)}; }
};

// Starts the agent without a shell, in its working folder, with this
// program's environment and the agent's own pairs over it and its standard error
// shared, then relays until the agent's output has ended and it has exited.
// Gives its exit code, 1 when a signal ended it, or the start's or the wait's
// error. The editor-to-agent thread "relay-client" is never waited for: it
// may still wait for the editor's next line when this returns.
AgentResult<int> run(const AgentSpec& agent, std::shared_ptr<Tap> tap, Editor editor = Editor::standard());

}  // namespace qv_agent::relay
