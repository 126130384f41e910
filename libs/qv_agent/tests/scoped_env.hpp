#pragma once
// Environment variables set for one test and put back afterwards.

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace qv_agent::testing {

// Set before any test runs, so that nothing in these test programs that asks
// for the login environment ever runs the user's real login shell.
inline const bool kLoginShellOff = (::setenv("QUORVELL_LOGIN_SHELL", "off", 1), true);

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      if (saved->second) {
        ::setenv(saved->first.c_str(), saved->second->c_str(), 1);
      } else {
        ::unsetenv(saved->first.c_str());
      }
    }
  }

  // A value sets the variable; none removes it.
  ScopedEnv& set(const std::string& name, std::optional<std::string> value) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
    return *this;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qv_agent::testing
