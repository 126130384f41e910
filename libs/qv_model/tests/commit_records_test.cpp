// CommitObserved, Rewrite and their nested CommitIdentity: fixed-size maps, the
// signed author time, and the authorship key that matches commits after a rewrite.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace {

using namespace qv_model;
using namespace qv_model::testing;
using qv_model::testing::uint;  // not the uint of <sys/types.h>

// Checked at compile time: if a record were tied to another kind, this test would not build.
static_assert(CommitObserved::KIND == KnownKind::commit_observed);
static_assert(Rewrite::KIND == KnownKind::rewrite);

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const std::string kMessage = "0123456789abcdef0123456789abcdef";

// An observation of kSha whose identity map is `identity`.
Item observed_with(const Item& identity) {
  // `branch` and `submodule` are left out, which the reader takes as none. All else is valid, so
  // an error in a test that uses this comes from the identity.
  return map({{"sha", kSha.c_str()}, {"subject", "s"}, {"relation", "created"}, {"identity", identity}});
}

// Takes the author time as a ready item, so that a test can give it any encoding, or a text or
// null. The keys stand in the order the writer uses, since the result also serves as expected
// output.
Item identity_map(const Item& authored) {
  return map({{"author", "a@x.org"}, {"authored", authored}, {"message", kMessage.c_str()}, {"patch", null()}});
}

// ---------------------------------------------------------------------------
// CommitObserved

TEST(CommitObservedRecord, NoneFieldsAreWrittenAsNull) {
  // The three optional fields are left unset here, and the expected map still names all six keys.
  CommitObserved observed{.sha = kSha, .subject = "Fix the parser", .relation = "created"};
  Item expected = map({{"sha", kSha.c_str()},
                       {"subject", "Fix the parser"},
                       {"branch", null()},
                       {"relation", "created"},
                       {"submodule", null()},
                       {"identity", null()}});
  // The head of a map with six entries is 0xa0 + 6. This pins the field count apart from the
  // helper's own counting.
  EXPECT_EQ(expected.bytes[0], 0xa6);
  expect_written_as(observed, expected.bytes);
}

TEST(CommitObservedRecord, IdentityIsANestedMapOfFour) {
  // Every optional field is set, so this is the counterpart of the test with nulls. The bytes are
  // compared whole, which fixes the order of the keys in both maps as well as their values. The
  // time 1700000000 is 0x6553f100 and takes the four-byte form with head 1a.
  CommitObserved observed{.sha = kSha,
                          .subject = "Add a test",
                          .branch = "main",
                          .relation = "inherited",
                          .submodule = "vendor/lib",
                          .identity = CommitIdentity{.author = "ann@example.com",
                                                     .authored = 1700000000,
                                                     .message = kMessage,
                                                     .patch = "5e1d0c6f0c5d"}};
  expect_written_as(observed, map({{"sha", kSha.c_str()},
                                   {"subject", "Add a test"},
                                   {"branch", "main"},
                                   {"relation", "inherited"},
                                   {"submodule", "vendor/lib"},
                                   {"identity", map({{"author", "ann@example.com"},
                                                     {"authored", raw("1a 65 53 f1 00")},
                                                     {"message", kMessage.c_str()},
                                                     {"patch", "5e1d0c6f0c5d"}})}})
                                  .bytes);
}

// Only the writer's shortest forms give equal bytes for equal identities.
TEST(CommitObservedRecord, AuthoredIsSignedAndShortest) {
  struct Case {
    const char* name;
    std::int64_t authored;
    const char* cbor;
  };
  // The cases sit at the steps between widths: 23 and -24 still fit the initial byte, 24 and -25
  // need one more. A negative time is stored as -1 - n, so -86400 becomes 86399, or 0x1517f, in
  // four bytes after the head 3a.
  const Case cases[] = {
      {"zero", 0, "00"},
      {"minus one", -1, "20"},
      {"largest in the initial byte", 23, "17"},
      {"one byte", 24, "18 18"},
      {"most negative in the initial byte", -24, "37"},
      {"one negative byte", -25, "38 18"},
      {"2^16 takes four bytes", 65536, "1a 00 01 00 00"},
      {"just below 2^32", 4294967295, "1a ff ff ff ff"},
      {"before 1970", -86400, "3a 00 01 51 7f"},
      {"largest", kMax, "1b 7f ff ff ff ff ff ff ff"},
      {"smallest", kMin, "3b 7f ff ff ff ff ff ff ff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `patch` stays unset to match the null that identity_map() writes.
    CommitObserved observed{
        .sha = kSha,
        .subject = "s",
        .relation = "created",
        .identity = CommitIdentity{.author = "a@x.org", .authored = c.authored, .message = kMessage}};
    expect_written_as(observed, map({{"sha", kSha.c_str()},
                                     {"subject", "s"},
                                     {"branch", null()},
                                     {"relation", "created"},
                                     {"submodule", null()},
                                     {"identity", identity_map(raw(c.cbor))}})
                                    .bytes);
  }
}

// The reader takes more forms than the writer makes. A number may be longer than needed or carry a
// tag that is passed over, and a bignum is accepted while its value fits 64 bits. Under tag 3 the
// bytes 04 mean -1 - 4, which is -5, and 7f followed by seven ff bytes gives exactly the minimum.
TEST(CommitObservedRecord, AuthoredAcceptsOtherIntegerForms) {
  struct Case {
    const char* name;
    Item authored;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"non-shortest", raw("1b 00 00 00 00 00 00 00 05"), 5},
      {"tagged", tag(1, sint(-5)), -5},
      {"positive bignum", tag(2, bytes(hex("01 00 00 00 00"))), 1ll << 32},
      {"negative bignum", tag(3, bytes(hex("04"))), -5},
      {"negative bignum at the limit", tag(3, bytes(hex("7f ff ff ff ff ff ff ff"))), kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitObserved observed = read_ok<CommitObserved>(observed_with(identity_map(c.authored)));
    // Stops the test before the next line would read through an empty optional.
    ASSERT_TRUE(observed.identity);
    EXPECT_EQ(observed.identity->authored, c.expected);
  }
}

TEST(CommitObservedRecord, AbsentOptionalsReadAsNone) {
  struct Case {
    const char* name;
    Item input;
  };
  // All four inputs must read as one and the same record. The last also shows that keys may be
  // byte strings, that a text may come in chunks (`mer` and `ged` join to `merged`), and that the
  // value of an unknown key is skipped whole, with its nested maps and tags. The key order differs
  // between cases because the reader does not depend on it.
  const Case cases[] = {
      {"absent", map({{"relation", "merged"}, {"subject", ""}, {"sha", kSha.c_str()}})},
      {"null", map({{"sha", kSha.c_str()}, {"subject", ""}, {"branch", null()}, {"relation", "merged"},
                    {"submodule", null()}, {"identity", null()}})},
      {"undefined", map({{"sha", kSha.c_str()}, {"subject", ""}, {"branch", undefined()}, {"relation", "merged"},
                         {"submodule", undefined()}, {"identity", undefined()}})},
      {"unknown keys skipped", map({{"sha", kSha.c_str()}, {"parents", array({"a", "b"})},
                                    {bytes("subject"), ""}, {"meta", map({{"x", tag(1, uint(2))}})},
                                    {"relation", chunked_text({"mer", "ged"})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parentheses around the record are needed: the preprocessor does not see braces as
    // grouping and would split the macro's arguments at the commas inside.
    EXPECT_EQ(read_ok<CommitObserved>(c.input), (CommitObserved{.sha = kSha, .subject = "", .relation = "merged"}));
  }
}

TEST(CommitObservedRecord, IdentityWithoutPatchReadsNone) {
  // The keys come in another order than the writer's and `patch` is missing altogether, not null.
  CommitObserved observed = read_ok<CommitObserved>(
      observed_with(map({{"message", kMessage.c_str()}, {"authored", uint(7)}, {"author", "a@x.org"}})));
  EXPECT_EQ(observed.identity, (CommitIdentity{.author = "a@x.org", .authored = 7, .message = kMessage}));
}

// Readers compare the relation themselves; the record keeps it exactly as written.
TEST(CommitObservedRecord, RelationIsKeptVerbatim) {
  // A changed case, a trailing space, an unknown word and an empty text: each must come back from
  // writing and reading unchanged, so nothing on the way may trim, fold or refuse it.
  for (const char* relation : {"Created", "dropped ", "rebased", ""}) {
    SCOPED_TRACE(relation);
    CommitObserved observed{.sha = kSha, .subject = "s", .relation = relation};
    auto payload = to_payload(observed);
    // The payload must exist before its bytes are read below.
    ASSERT_TRUE(payload);
    EXPECT_EQ(read_ok<CommitObserved>(Item(payload->bytes)).relation, relation);
  }
}

// A required field that is missing and a field that comes twice are both errors that name the
// field, in the outer record and in the identity alike. With several fields missing the report
// names the first one of the record, so an empty identity complains about `author`. An array with
// the right values in order is no substitute for a map.
TEST(CommitObservedRecord, RefusesBadPayloads) {
  // The three range cases each lie just past a limit: 1b 80 and seven zero bytes is 2^63, one
  // above the maximum; 3b with the same argument is -2^63 - 1, one below the minimum; the
  // nine-byte bignum is 2^64. A null time is refused too, since only optional fields may be null.
  expect_errors<CommitObserved>({
      {"no relation", map({{"sha", kSha.c_str()}, {"subject", "s"}}), exactly("missing field `relation`")},
      {"no sha", map({{"subject", "s"}, {"relation", "created"}}), exactly("missing field `sha`")},
      {"no subject", map({{"sha", kSha.c_str()}, {"relation", "created"}}),
       exactly("missing field `subject`")},
      {"sha twice", map({{"sha", "a"}, {"sha", "b"}, {"subject", "s"}, {"relation", "created"}}),
       exactly("duplicate field `sha`")},
      {"relation as integer", map({{"sha", "a"}, {"subject", "s"}, {"relation", uint(0)}}), any_wrong_type()},
      {"identity as text", observed_with(text("a@x.org")), any_wrong_type()},
      {"identity as array", observed_with(array({"a@x.org", uint(1), "m", null()})), any_wrong_type()},
      {"identity without author", observed_with(map({{"authored", uint(1)}, {"message", "m"}, {"patch", "p"}})),
       exactly("missing field `author`")},
      {"identity without authored", observed_with(map({{"author", "a"}, {"message", "m"}, {"patch", "p"}})),
       exactly("missing field `authored`")},
      {"identity without message", observed_with(map({{"author", "a"}, {"authored", uint(1)}, {"patch", "p"}})),
       exactly("missing field `message`")},
      {"identity empty", observed_with(map({})), exactly("missing field `author`")},
      {"identity field twice",
       observed_with(map({{"author", "a"}, {"authored", uint(1)}, {"authored", uint(2)}, {"message", "m"}})),
       exactly("duplicate field `authored`")},
      {"authored 2^63", observed_with(identity_map(raw("1b 80 00 00 00 00 00 00 00"))),
       exactly("integer too large")},
      {"authored below -2^63", observed_with(identity_map(raw("3b 80 00 00 00 00 00 00 00"))),
       exactly("integer too large")},
      {"authored bignum beyond 64 bits", observed_with(identity_map(tag(2, bytes(hex("01 00 00 00 00 00 00 00 00"))))),
       exactly("integer too large")},
      {"authored as text", observed_with(identity_map(text("1700000000"))), any_wrong_type()},
      {"authored as float", observed_with(identity_map(float64(1.5))), any_wrong_type()},
      {"authored null", observed_with(identity_map(null())), any_wrong_type()},
  });
}

// ---------------------------------------------------------------------------
// Rewrite

TEST(RewriteRecord, WritesNewUnderItsOwnKey) {
  // The member is called `new_` because `new` is a C++ keyword; in the payload the key is plain
  // `new`.
  Rewrite rewrite{.old = {"aaaa", "bbbb"},
                  .new_ = "cccc",
                  .subject = "Squashed",
                  .cause = "squash",
                  .identity = CommitIdentity{.author = "a@x.org", .authored = -5, .message = "m", .patch = "p"}};
  // The time -5 is stored as 4 in the initial byte, 0x20 + 4, hence 24.
  expect_written_as(rewrite, map({{"old", array({"aaaa", "bbbb"})},
                                  {"new", "cccc"},
                                  {"subject", "Squashed"},
                                  {"cause", "squash"},
                                  {"identity", map({{"author", "a@x.org"},
                                                    {"authored", raw("24")},
                                                    {"message", "m"},
                                                    {"patch", "p"}})}})
                                 .bytes);
}

TEST(RewriteRecord, EmptyOldListAndNoIdentity) {
  // An empty list is written as an array of no items, the single byte 80, while a missing identity
  // becomes null. Neither key is dropped.
  Item expected = map({{"old", raw("80")}, {"new", "cccc"}, {"subject", ""}, {"cause", "found"}, {"identity", null()}});
  // 0xa0 + 5, a map of five entries.
  EXPECT_EQ(expected.bytes[0], 0xa5);
  expect_written_as(Rewrite{.new_ = "cccc", .subject = "", .cause = "found"}, expected.bytes);
}

TEST(RewriteRecord, ReadsOtherListForms) {
  struct Case {
    const char* name;
    Item old;
    std::vector<std::string> expected;
  };
  // An empty byte string passes for an empty list. An array of undeclared length is read up to its
  // break, and a tag on one of its items is passed over.
  const Case cases[] = {
      {"empty byte string", bytes(Bytes{}), {}},
      {"indefinite array", indefinite_array({"aaaa", tag(1, text("bbbb"))}), {"aaaa", "bbbb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `old` comes last here and `identity` is absent, so the record must be put together whatever
    // the order of the keys.
    Rewrite rewrite = read_ok<Rewrite>(map({{"cause", "rebase"}, {"subject", "s"}, {"new", "n"}, {"old", c.old}}));
    EXPECT_EQ(rewrite, (Rewrite{.old = c.expected, .new_ = "n", .subject = "s", .cause = "rebase"}));
  }
}

TEST(RewriteRecord, RefusesBadPayloads) {
  // The other four fields are valid, so a refusal can only come from the identity.
  auto rewrite_with_identity = [](const Item& identity) {
    return map({{"old", array({"a"})}, {"new", "b"}, {"subject", "s"}, {"cause", "amend"}, {"identity", identity}});
  };
  // An empty `old` is fine, as the cases that lack another field show by getting past it, but
  // null, a text or an array holding an integer is not. The empty map is reported by `old`, the
  // first field. In the last case the bignum bytes are 2^63, which under tag 3 means -2^63 - 1,
  // one below what the time can hold.
  expect_errors<Rewrite>({
      {"no old", map({{"new", "b"}, {"subject", "s"}, {"cause", "amend"}}), exactly("missing field `old`")},
      {"nothing", map({}), exactly("missing field `old`")},
      {"no new", map({{"old", array({})}, {"subject", "s"}, {"cause", "amend"}}),
       exactly("missing field `new`")},
      {"no subject", map({{"old", array({})}, {"new", "b"}, {"cause", "amend"}}),
       exactly("missing field `subject`")},
      {"no cause", map({{"old", array({})}, {"new", "b"}, {"subject", "s"}}),
       exactly("missing field `cause`")},
      {"new twice", map({{"old", array({})}, {"new", "b"}, {"new", "c"}, {"subject", "s"}, {"cause", "amend"}}),
       exactly("duplicate field `new`")},
      {"old as text", map({{"old", "a"}, {"new", "b"}, {"subject", "s"}, {"cause", "amend"}}), any_wrong_type()},
      {"old null", map({{"old", null()}, {"new", "b"}, {"subject", "s"}, {"cause", "amend"}}), any_wrong_type()},
      {"old item as integer", map({{"old", array({uint(1)})}, {"new", "b"}, {"subject", "s"}, {"cause", "amend"}}),
       any_wrong_type()},
      {"identity without authored", rewrite_with_identity(map({{"author", "a"}, {"message", "m"}, {"patch", null()}})),
       exactly("missing field `authored`")},
      {"identity authored negative beyond range", rewrite_with_identity(identity_map(tag(3, bytes(hex("80 00 00 00 00 00 00 00"))))),
       exactly("integer too large")},
  });
}

// ---------------------------------------------------------------------------
// The authorship key

TEST(CommitIdentityAuthorship, JoinsAuthorTimeAndMessage) {
  struct Case {
    const char* name;
    CommitIdentity identity;
    std::string key;
  };
  // Some of the expected keys are split into two literals after \x1f, because a hex escape
  // swallows all hex digits that follow: "\x1f0" would be one escape, not a separator and a zero.
  // Before `-` or `m` no split is needed. The cases with empty texts show that both separators
  // stay even when there is nothing around them.
  const Case cases[] = {
      {"negative time", {.author = "a", .authored = -5, .message = "m"}, std::string("a\x1f-5\x1fm")},
      {"zero", {.author = "a", .authored = 0, .message = "m"}, std::string("a\x1f" "0\x1fm")},
      {"typical", {.author = "ann@example.com", .authored = 1700000000, .message = kMessage},
       "ann@example.com\x1f" "1700000000\x1f" + kMessage},
      {"smallest", {.author = "a", .authored = kMin, .message = "m"}, std::string("a\x1f-9223372036854775808\x1fm")},
      {"largest", {.author = "a", .authored = kMax, .message = "m"}, std::string("a\x1f" "9223372036854775807\x1fm")},
      {"empty texts", {.author = "", .authored = 1, .message = ""}, std::string("\x1f" "1\x1f")},
  };
  // The time appears in plain decimal with its sign, down to the full 64-bit minimum.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.identity.authorship(), c.key);
  }
  // One byte each for `a`, `m` and the two separators, plus two for `-5`. Counting them also
  // guards against a slip in the escapes of the expected text.
  EXPECT_EQ(cases[0].identity.authorship().size(), 6u);
}

// Two identities that differ only in their patch must give the same key, and so must one without a
// patch. The key therefore can't tell apart two commits that share author, time and message.
TEST(CommitIdentityAuthorship, IgnoresPatch) {
  CommitIdentity with_patch{.author = "a@x.org", .authored = 1700000000, .message = kMessage, .patch = "p1"};
  CommitIdentity other_patch = with_patch;
  other_patch.patch = "p2";
  CommitIdentity no_patch = with_patch;
  // No patch at all is a case of its own: it must not add an extra separator or an empty part to
  // the key.
  no_patch.patch.reset();
  EXPECT_EQ(with_patch.authorship(), other_patch.authorship());
  EXPECT_EQ(with_patch.authorship(), no_patch.authorship());
}

}  // namespace
