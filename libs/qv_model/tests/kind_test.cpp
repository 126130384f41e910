/*
 * Checks that a Kind is either a known kind or an open name that keeps its text. from_name chooses
 * between the two, Kind::open makes the open form directly, and the comparisons and copies must
 * keep the two forms apart.
 */
#include "qv_model/kind.hpp"

#include <gtest/gtest.h>

namespace qv_model {
namespace {

TEST(Kind, EveryNamedKindReadsBackAsItself) {
  // The cast relies on the enumerators running from 0 without gaps up to the count.
  for (int i = 0; i < kind::kKnownKindCount; ++i) {
    auto known = static_cast<KnownKind>(i);
    std::string_view name = kind::name_of(known);
    SCOPED_TRACE(name);
    Kind read = Kind::from_name(name);
    EXPECT_TRUE(read.is(known));
    EXPECT_EQ(read.as_str(), name);
  }
  EXPECT_EQ(kind::name_of(KnownKind::stream_meta), "stream_meta");
  EXPECT_EQ(kind::name_of(KnownKind::branch_rewritten), "branch_rewritten");
  EXPECT_EQ(kind::name_of(KnownKind::agent_question), "agent_question");
}

TEST(Kind, OtherNamesStayOpenAndKeepTheirText) {
  // Matching is exact: a capital or a trailing space is enough to make a name open, and the empty
  // name is open too.
  for (std::string_view name : {"Chat", "chat ", "", "merge_request", "étape"}) {
    SCOPED_TRACE(name);
    Kind read = Kind::from_name(name);
    EXPECT_TRUE(read.is_open());
    EXPECT_EQ(read.as_str(), name);
    EXPECT_EQ(std::move(read).into_string(), name);
  }
}

TEST(Kind, OpenKindNeverEqualsANamedOne) {
  // Kind::open does no lookup, so even the text of a known kind stays open.
  EXPECT_NE(Kind::open("chat"), Kind(KnownKind::chat));
  EXPECT_EQ(Kind::open("x"), Kind::from_name("x"));
  EXPECT_EQ(Kind(KnownKind::chat), KnownKind::chat);
}

TEST(Kind, CopiesAndAssignmentsKeepTheirOwnName) {
  Kind open = Kind::open("merge_request");
  Kind copy = open;
  Kind assigned = KnownKind::chat;
  assigned = open;
  Kind& same = assigned;
  // Assigning a kind to itself must not lose its name.
  assigned = same;
  Kind named = open;
  named = Kind(KnownKind::prompt);
  // Emptying the source after the copies were made shows that each copy owns its text.
  std::string taken = std::move(open).into_string();
  EXPECT_EQ(taken, "merge_request");
  for (const Kind* kind : {&copy, &assigned}) {
    EXPECT_TRUE(kind->is_open());
    EXPECT_EQ(kind->as_str(), "merge_request");
    EXPECT_EQ(*kind, Kind::open("merge_request"));
  }
  EXPECT_TRUE(named.is(KnownKind::prompt));
  EXPECT_FALSE(named.is_open());
  EXPECT_EQ(named.known(), KnownKind::prompt);
}

}  // namespace
}  // namespace qv_model
