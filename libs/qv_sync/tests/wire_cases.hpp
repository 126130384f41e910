#pragma once
// Replies read by a record's reader, as a table: each reads, or fails with exactly its text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_sync::wire::testing {

struct ReplyCase {
  std::string name;
  std::string body;
  std::string error;  // empty when it reads
};

template <class R>
void expect_replies(const std::vector<ReplyCase>& cases) {
  for (const ReplyCase& c : cases) {
    auto read = R::from_body(c.body);
    if (!c.error.empty()) {
      EXPECT_FALSE(read) << c.name;
      if (!read) {
        EXPECT_EQ(read.error(), c.error) << c.name;
      }
      continue;
    }
    EXPECT_TRUE(read) << c.name << ": " << read.error();
  }
}

}  // namespace qv_sync::wire::testing
