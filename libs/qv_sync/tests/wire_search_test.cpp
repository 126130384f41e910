// The team-wide search and the commit links: a page or a list of links reads
// whole or not at all, every key required, the stream of a hit read by the
// listing's own rules.

#include "qv_sync/wire_search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_cases.hpp"

namespace {

using namespace qv_sync::wire;
using qv_sync::wire::testing::expect_replies;
using qv_sync::wire::testing::ReplyCase;

// Holds just the four keys a listed stream must have, so each hit built on it leaves the optional
// ones, such as owner and members, to their defaults.
const std::string kStreamHit = R"({"id":"s","title":"t","head":1,"updatedMs":2})";

// `hit` is pasted in as it stands, so it has to be one finished JSON value. The total stays 1
// whatever is passed, which is why the case with two hits writes its own page.
std::string page_of(const std::string& hit) { return R"({"hits":[)" + hit + R"(],"total":1})"; }
// `rest` lands right before the closing brace, so it must be empty or begin with a comma. The kind
// is fixed here, and the case with a null kind therefore spells out the whole hit.
std::string hit_with(const std::string& stream, const std::string& rest) {
  return R"({"stream":)" + stream + R"(,"kind":"prompt","snippet":"…the words…")" + rest + "}";
}

TEST(WireSearch, APageReadsWholeOrFailsWithTheFirstFault) {
  const std::string full = R"(,"atMs":5,"matches":2,"commits":["c1"])";
  // An empty third text marks a body that reads; otherwise it is the exact error. Each failing
  // body has a single fault, so the message can only be about that one. Two hits beside a total of
  // 1 still read: the total is not held against the number of hits.
  const std::vector<ReplyCase> cases = {
      {"no hits", R"({"hits":[],"total":0})", ""},
      {"a hit", page_of(hit_with(kStreamHit, full)), ""},
      {"a total below the hits",
       R"({"hits":[)" + hit_with(kStreamHit, full) + "," + hit_with(kStreamHit, full) + R"(],"total":1})", ""},
      {"a newer server's keys, in the hit and its stream",
       page_of(hit_with(R"({"id":"s","title":"t","head":1,"updatedMs":2,"new":1})", full + R"(,"new":[1,{}])")), ""},
      {"without matches", page_of(hit_with(kStreamHit, R"(,"atMs":5,"commits":[])")), "missing field `matches`"},
      {"without commits", page_of(hit_with(kStreamHit, R"(,"atMs":5,"matches":0)")), "missing field `commits`"},
      {"atMs below zero", page_of(hit_with(kStreamHit, R"(,"atMs":-5,"matches":2,"commits":[])")),
       "invalid value: integer `-5`, expected u64"},
      {"atMs with a fraction", page_of(hit_with(kStreamHit, R"(,"atMs":5.5,"matches":2,"commits":[])")),
       "invalid type: floating point `5.5`, expected u64"},
      {"kind null",
       page_of(R"({"stream":)" + kStreamHit + R"(,"kind":null,"snippet":"","atMs":5,"matches":2,"commits":[]})"),
       "invalid type: null, expected a string"},
      {"a stream without head", page_of(hit_with(R"({"id":"s","title":"t","updatedMs":2})", full)),
       "missing field `head`"},
      {"a hit that is no record", R"({"hits":[1],"total":1})", "invalid type: integer `1`, expected struct SearchHit"},
      {"without total", R"({"hits":[]})", "missing field `total`"},
      {"no object", R"([])", "invalid type: sequence, expected struct SearchPage"},
  };
  expect_replies<SearchPage>(cases);
  auto read = SearchPage::from_body(page_of(hit_with(kStreamHit, full)));
  // A failed read has no value to look into, so the test must stop here, with the error shown,
  // before `read->hits` is touched.
  ASSERT_TRUE(read) << read.error();
  // The inner parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(read->hits, (std::vector<SearchHit>{{.stream = {.id = "s", .title = "t", .head = 1, .updated_ms = 2},
                                                 .kind = "prompt",
                                                 .snippet = "…the words…",
                                                 .at_ms = 5,
                                                 .matches = 2,
                                                 .commits = {"c1"}}}));
}

TEST(WireSearch, CommitLinksReadAsAnArrayOfWholeLinks) {
  // The texts are not looked into: "not-a-uuid" as a stream and an empty title both read. A known
  // key given twice fails even when both values are good texts.
  const std::vector<ReplyCase> cases = {
      {"no links", R"([])", ""},
      {"two links", R"([{"key":"k","stream":"s","title":"t"},{"key":"k","stream":"not-a-uuid","title":""}])", ""},
      {"an object instead of an array", R"({"key":"k","stream":"s","title":"t"})",
       "invalid type: map, expected a sequence"},
      {"a link without title", R"([{"key":"k","stream":"s"}])", "missing field `title`"},
      {"a bad link among good ones", R"([{"key":"k","stream":"s","title":"t"},{"key":"k","stream":5,"title":"t"}])",
       "invalid type: integer `5`, expected a string"},
      {"a link as an array", R"([["k","s","t"]])", "invalid type: sequence, expected struct CommitLink"},
      {"stream twice", R"([{"key":"k","stream":"s","stream":"u","title":"t"}])", "duplicate field `stream`"},
  };
  expect_replies<CommitLinks>(cases);
  // The keys come in the reverse of the struct's order, with an unknown one last, so the match
  // with {"k", "s", "t"} below shows that values are placed by key and not by position.
  auto read = CommitLinks::from_body(R"([{"title":"t","stream":"s","key":"k","x":null}])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->links, (std::vector<CommitLink>{{"k", "s", "t"}}));
}

TEST(WireSearch, CommitKeysKeepTheCallersOrderAndRepeats) {
  // "a1" is given second and fourth and is written in both places, so the list is neither sorted
  // nor rid of repeats.
  EXPECT_EQ((CommitKeys{{"c1", "a1", "c2", "a1"}}.to_json().dump()), R"({"keys":["c1","a1","c2","a1"]})");
  // Without keys the member is still written, as an empty array rather than null.
  EXPECT_EQ(CommitKeys{}.to_json().dump(), R"({"keys":[]})");
}

}  // namespace
