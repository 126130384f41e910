// Who owns a stream, and the review state its digest gives each person.

#include "qv_client_core/engine/review.hpp"

#include <gtest/gtest.h>

#include "engine/log_builder.hpp"

namespace qv_client_core::review {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;

struct Meta {
  std::string by;
  std::optional<std::string> owner;
  bool held = true;
};

TEST(OwnerHandle, IsTheAuthorOfTheLatestMetaNamingAnOwnerElseOfTheFirst) {
  struct Case {
    const char* name;
    std::vector<Meta> metas;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no stream meta", {}, std::nullopt},
      {"none names an owner: the first author", {{"ana", {}}, {"bo", {}}}, "ana"},
      {"the latest that names one, not the value it names",
       {{"ana", {}}, {"bo", "acct-1"}, {"cy", "acct-2"}, {"dee", {}}}, "cy"},
      {"a meta whose payload is not held is passed over", {{"ana", {}, false}, {"bo", {}}}, "bo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogBuilder builder;
    for (const Meta& meta : c.metas) {
      // Titles differ so that no two payloads are the same one.
      builder.record_by(meta.by, content(StreamMeta{.title = "by " + meta.by, .owner = meta.owner}), kNow, meta.held);
    }
    EXPECT_EQ(owner_handle(builder.log()), c.expected);
  }
}

TEST(ReviewDigest, KnowsTheOwnerByHandleAndGivesEveryoneElseTheirState) {
  LogBuilder builder;
  builder.record_by("ada", content(StreamMeta{.title = "t", .owner = "acct-ada"}));
  builder.record_by("ada", content(BranchHead{.branch = "b", .target = "main", .head = "h", .base = "b0",
                                              .head_tree = "t1", .base_tree = "t0", .fingerprint = "f"}));
  builder.record_by("bo", content(Review{.review_id = "r", .verdict = "approve", .fingerprint = "f", .head = "h"}));

  ReviewDigest digest = digest_of(builder.log());

  EXPECT_EQ(digest.owner, "ada");
  EXPECT_EQ(digest.state_for("ada"), std::nullopt);
  EXPECT_EQ(digest.state_for("bo"), "approved");
  EXPECT_EQ(digest.state_for("cy"), "needs_you");
}

}  // namespace
}  // namespace qv_client_core::review
