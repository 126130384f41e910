#pragma once
// Environment variables set for one test and put back afterwards.

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv_testing {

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

}  // namespace qv_testing
