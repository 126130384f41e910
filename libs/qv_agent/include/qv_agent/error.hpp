#pragma once
// The one error of the agent layer; its text is what the user sees.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "qv_git/process.hpp"

namespace qv_agent {

class AgentError {
 public:
  enum class Kind { Spawn, Closed, Exited, Rejected, Protocol, NotStarted, SignIn, Install };

  static AgentError spawn(std::string os_error) { return AgentError(Kind::Spawn, std::move(os_error)); }
  static AgentError closed() { return AgentError(Kind::Closed, {}); }
  static AgentError exited(std::string last_output) { return AgentError(Kind::Exited, std::move(last_output)); }
  // The same for a process, told by how it ended when it left no output to
  // quote: its exit status, or none when it closed its output and runs on.
  static AgentError exited(std::string last_output, std::optional<qv_git::process::ExitStatus> status);
  static AgentError rejected(std::string method, std::int64_t code, std::string message) {
    AgentError error(Kind::Rejected, std::move(message));
    error.method_ = std::move(method);
    error.code_ = code;
    return error;
  }
  static AgentError protocol(std::string text) { return AgentError(Kind::Protocol, std::move(text)); }
  // A start that ran past its limit, in the handshake or its first session
  // requests, or in the sign-in it asked for by itself; with the agent's last output.
  static AgentError not_started(std::chrono::milliseconds limit, bool signing_in, std::string last_output);
  // An agent that asks for a sign-in only its user can give; `text` names the ways it offers.
  static AgentError sign_in(std::string text) { return AgentError(Kind::SignIn, std::move(text)); }
  // The install of the agent's package, before the agent started, failed as `text` says.
  static AgentError install(std::string text) { return AgentError(Kind::Install, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::string& method() const { return method_; }  // of Rejected
  std::int64_t code() const { return code_; }            // of Rejected
  const std::string& detail() const { return detail_; }
  std::string text() const;

 private:
  AgentError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
  std::string method_;
  std::int64_t code_ = 0;
  std::string ending_;  // of Exited: how the process ended, said when it left no output
};

template <class T>
using AgentResult = std::expected<T, AgentError>;

}  // namespace qv_agent
