// The merge queue's records: a listing reads whole or not at all, keeping a
// state it does not know; a lease needs "mine" and "untilMs"; the writers put
// every key in its place with its nulls, "action" first.

#include "qv_sync/wire_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wire_cases.hpp"

namespace {

using namespace qv_sync::wire;
using qv_sync::wire::testing::expect_replies;
using qv_sync::wire::testing::ReplyCase;

// A listing of one entry with the required keys except those in `without`, then `inside`.
std::string queue_listing_of(const std::string& inside, const std::vector<std::string>& without = {}) {
  // A vector of pairs keeps the keys in this order in the text. The values are raw JSON, so texts
  // carry their own quotes and the time does not.
  const std::vector<std::pair<std::string, std::string>> required = {
      {"stream", R"("s1")"}, {"owner", R"("o1")"},      {"project", R"("p")"}, {"target", R"("origin/main")"},
      {"head", R"("abc")"},  {"state", R"("waiting")"}, {"enqueuedMs", "7"}};
  std::string entry;
  for (const auto& [key, value] : required) {
    if (std::ranges::find(without, key) != without.end()) continue;
    // The comma depends on what has been written so far, not on the position in the list: without
    // "stream" the entry begins with "owner" and still has no leading comma.
    entry += (entry.empty() ? "" : ",") + ("\"" + key + "\":" + value);
  }
  // The extra text is appended directly after the last key, so the caller must begin it with a
  // comma, as in ,"title":null.
  return R"({"entries":[{)" + entry + inside + "}]}";
}

TEST(WireQueue, AListingReadsWholeOrFailsWithTheFirstFault) {
  // To test a bad value for a required key, the key is first left out and then added again, as
  // with the null state; otherwise the fault would be a duplicate, as in "head twice". Optional
  // texts such as worker may be null, but title may not: it can be left out, yet null is refused.
  const std::vector<ReplyCase> cases = {
      {"an empty queue", R"({"entries":[]})", ""},
      {"only the required keys", queue_listing_of(""), ""},
      {"every optional text null",
       queue_listing_of(R"(,"ownerHandle":null,"candidate":null,"base":null,"after":null,"branch":null,"worker":null)"), ""},
      {"a newer server's keys, one of them twice", queue_listing_of(R"(,"new":{"a":1,"a":2},"new":[])"), ""},
      {"without enqueuedMs", queue_listing_of("", {"enqueuedMs"}), "missing field `enqueuedMs`"},
      {"without entries", R"({})", "missing field `entries`"},
      {"title null", queue_listing_of(R"(,"title":null)"), "invalid type: null, expected a string"},
      {"without owner", queue_listing_of("", {"owner"}), "missing field `owner`"},
      {"without owner and state, owner named", queue_listing_of("", {"owner", "state"}), "missing field `owner`"},
      {"without stream", queue_listing_of("", {"stream"}), "missing field `stream`"},
      {"without head", queue_listing_of("", {"head"}), "missing field `head`"},
      {"without state", queue_listing_of("", {"state"}), "missing field `state`"},
      {"state null", queue_listing_of(R"(,"state":null)", {"state"}), "invalid type: null, expected a string"},
      {"head twice", queue_listing_of(R"(,"head":"def")"), "duplicate field `head`"},
      {"worker as a number", queue_listing_of(R"(,"worker":5)"), "invalid type: integer `5`, expected a string"},
      {"an entry as an array", R"({"entries":[["s1"]]})", "invalid type: sequence, expected struct QueueEntry"},
      {"no listing", R"([])", "invalid type: sequence, expected struct QueueListing"},
  };
  expect_replies<QueueListing>(cases);
}

TEST(WireQueue, EnqueuedMsIsAnUnsignedInteger) {
  // Places the value unquoted in an otherwise complete entry, so the table can pass any JSON
  // spelling, including a quoted "12".
  auto with_time = [](const std::string& value) {
    return R"({"entries":[{"stream":"s","owner":"o","project":"p","target":"t","head":"h","state":"waiting","enqueuedMs":)" +
           value + "}]}";
  };
  // Both ends of the unsigned range read. The fraction 1.0 is refused for its type and -1 for its
  // value, so the two texts differ.
  const std::vector<ReplyCase> cases = {
      {"zero", with_time("0"), ""},
      {"the largest", with_time("18446744073709551615"), ""},
      {"with a fraction", with_time("1.0"), "invalid type: floating point `1.0`, expected u64"},
      {"below zero", with_time("-1"), "invalid value: integer `-1`, expected u64"},
      {"digits in a string", with_time(R"("12")"), R"(invalid type: string "12", expected u64)"},
  };
  expect_replies<QueueListing>(cases);
}

TEST(WireQueue, AnEntryKeepsWhatTheServerSentAndWritesEveryKeyBack) {
  // The first entry has only the required keys, in reverse order, to show the defaults. The second
  // fills every optional key and carries the largest time.
  auto read = QueueListing::from_body(
      R"({"entries":[)"
      R"({"enqueuedMs":7,"state":"landing","head":"h1","target":"origin/main","project":"p","owner":"o1","stream":"s1"},)"
      R"({"stream":"s2","title":"Fix the login","owner":"o2","ownerHandle":"bo","project":"p","target":"origin/main",)"
      R"("head":"h2","state":"building","candidate":"c2","base":"c1","after":"s1","branch":"quorvell/queue/fix",)"
      R"("enqueuedMs":18446744073709551615,"worker":"ada"}]})");
  ASSERT_TRUE(read) << read.error();
  // Members that are not named take their defaults: for s1 the title is an empty text and the
  // optional texts are absent. The state is compared as plain text.
  const std::vector<QueueEntry> expected = {
      {.stream = "s1",
       .owner = "o1",
       .project = "p",
       .target = "origin/main",
       .head = "h1",
       .state = "landing",
       .enqueued_ms = 7},
      {.stream = "s2",
       .title = "Fix the login",
       .owner = "o2",
       .owner_handle = "bo",
       .project = "p",
       .target = "origin/main",
       .head = "h2",
       .state = "building",
       .candidate = "c2",
       .base = "c1",
       .after = "s1",
       .branch = "quorvell/queue/fix",
       .enqueued_ms = 18446744073709551615u,
       .worker = "ada"},
  };
  EXPECT_EQ(read->entries, expected) << "in the order given, the unknown state unchanged";
  // A missing title is written as an empty text, not as null like the missing optional texts. The
  // reader refuses a null title, so null there would break the read back below.
  EXPECT_EQ(read->to_json().dump(),
            R"({"entries":[{"stream":"s1","title":"","owner":"o1","ownerHandle":null,"project":"p",)"
            R"("target":"origin/main","head":"h1","state":"landing","candidate":null,"base":null,"after":null,)"
            R"("branch":null,"enqueuedMs":7,"worker":null},)"
            R"({"stream":"s2","title":"Fix the login","owner":"o2","ownerHandle":"bo","project":"p",)"
            R"("target":"origin/main","head":"h2","state":"building","candidate":"c2","base":"c1","after":"s1",)"
            R"("branch":"quorvell/queue/fix","enqueuedMs":18446744073709551615,"worker":"ada"}]})");
  // Now the optional keys are present as null instead of absent, and both forms must give equal
  // entries.
  auto again = QueueListing::from_body(read->to_json().dump());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->entries, expected) << "what is written reads back the same";
}

TEST(WireQueue, ALeaseReadsWithItsHolderOrFails) {
  // The holder may be absent or null, whereas "mine" must be there and be a boolean. Null for the
  // whole body is refused too, so it does not stand for having no lease.
  const std::vector<ReplyCase> cases = {
      {"mine, no holder", R"({"mine":true,"untilMs":5})", ""},
      {"held elsewhere, holder null", R"({"mine":false,"holder":null,"untilMs":5})", ""},
      {"without mine", R"({"holder":"bo","untilMs":5})", "missing field `mine`"},
      {"without untilMs", R"({"mine":true})", "missing field `untilMs`"},
      {"mine null", R"({"mine":null,"untilMs":5})", "invalid type: null, expected a boolean"},
      {"mine twice", R"({"mine":true,"mine":false,"untilMs":5})", "duplicate field `mine`"},
      {"no lease", R"(null)", "invalid type: null, expected struct QueueLease"},
  };
  expect_replies<QueueLease>(cases);
  // The table does not look at the values, so these two reads do. The result is dereferenced
  // directly, which relies on bodies of this form being accepted.
  EXPECT_EQ(*QueueLease::from_body(R"({"untilMs":5,"mine":true})"), (QueueLease{.mine = true, .until_ms = 5}));
  EXPECT_EQ(*QueueLease::from_body(R"({"mine":false,"holder":"bo","untilMs":9})"),
            (QueueLease{.mine = false, .holder = "bo", .until_ms = 9}));
}

TEST(WireQueue, AnActionIsWrittenWithItsTagFirstAndItsNulls) {
  struct Case {
    const char* name;
    QueueAction action;
    std::string written;
  };
  // Each action writes just its own keys after the tag, and an absent value is written as null, as
  // with "after" for a candidate on the target itself. The conflict's keys are target_was and
  // with_stream, with underscores, unlike the ownerHandle style of the queue entries, so the two
  // must not be brought into one form.
  const Case cases[] = {
      {"enqueue",
       {QueueAction::Enqueue{"p", "origin/main", "h1"}},
       R"({"action":"enqueue","project":"p","target":"origin/main","head":"h1"})"},
      {"candidate on the target itself",
       {QueueAction::Candidate{"c1", "t0", std::nullopt, "quorvell/queue/a"}},
       R"({"action":"candidate","candidate":"c1","base":"t0","after":null,"branch":"quorvell/queue/a"})"},
      {"candidate behind another",
       {QueueAction::Candidate{"c2", "c1", "s1", "quorvell/queue/b"}},
       R"({"action":"candidate","candidate":"c2","base":"c1","after":"s1","branch":"quorvell/queue/b"})"},
      {"green", {QueueAction::Green{"c1"}}, R"({"action":"green","candidate":"c1"})"},
      {"leave without a conflict",
       {QueueAction::Leave{"taken out by its author", std::nullopt}},
       R"({"action":"leave","reason":"taken out by its author","conflict":null})"},
      {"leave with a conflict",
       {QueueAction::Leave{"it conflicts", qv_model::QueueConflict{{"a.c", "b.c"}, "t0", std::nullopt, "s1"}}},
       R"({"action":"leave","reason":"it conflicts","conflict":{"files":["a.c","b.c"],"target_was":"t0","with":null,"with_stream":"s1"}})"},
      {"landed", {QueueAction::Landed{"c9"}}, R"({"action":"landed","sha":"c9"})"},
  };
  // Compares the dumped text and not parsed values, since parsing could hide a change in the key
  // order.
  for (const Case& c : cases) EXPECT_EQ(c.action.to_json().dump(), c.written) << c.name;
}

}  // namespace
