#pragma once
// Checks of results: the value of one that must succeed, and table cases whose
// outcome is either a value or an error text.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::testing {

// The value of a result that a test needs to go on; its error text otherwise.
template <class T>
T ok(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().text());
  return std::move(*result);
}

inline void ok(Result<void> result) {
  if (!result) throw std::runtime_error(result.error().text());
}

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// `expected` holds the value a case gives; without one, the case fails with `error`.
template <class T, class U>
void expect_result(const Result<T>& found, const std::optional<U>& expected, const std::string& error) {
  if (expected) {
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, *expected);
  } else {
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text(), error);
  }
}

// The error text of a result, or none when it succeeded.
template <class T>
std::optional<std::string> failure(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error().text();
}

// What an operation gave (its error text, none for success) beside what it should give.
struct FailureCase {
  const char* name;
  std::optional<std::string> error;
  std::optional<std::string> expected;
};

inline void expect_failures(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, c.expected);
  }
}

}  // namespace qv_git::testing
