#pragma once
// The one error of the agent layer; its text is what the user sees.

#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace qv_agent {

class AgentError {
 public:
  enum class Kind { Spawn, Closed, Exited, Rejected, Protocol };

  static AgentError spawn(std::string os_error) { return AgentError(Kind::Spawn, std::move(os_error)); }
  static AgentError closed() { return AgentError(Kind::Closed, {}); }
  static AgentError exited(std::string last_output) { return AgentError(Kind::Exited, std::move(last_output)); }
  static AgentError rejected(std::string method, std::int64_t code, std::string message) {
    AgentError error(Kind::Rejected, std::move(message));
    error.method_ = std::move(method);
    error.code_ = code;
    return error;
  }
  static AgentError protocol(std::string text) { return AgentError(Kind::Protocol, std::move(text)); }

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
};

template <class T>
using AgentResult = std::expected<T, AgentError>;

}  // namespace qv_agent
