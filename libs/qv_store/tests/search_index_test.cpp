/*
 * Indexes texts of events in a real store file and checks which of them a search finds, in what
 * order and with what snippet. Entries go in through `index` and hits come back through `search`,
 * while the fixture's plain connection counts or damages rows in between. Event ids are hashes of
 * short names, so a test states the event it expects by hashing the name again. The last test uses
 * the plain fixture, because it has to spoil the file before it opens the store it checks.
 */
#include <gtest/gtest.h>

#include "qv_store/store.hpp"
#include "store_fixture.hpp"

namespace qv_store {
namespace {

using namespace testing;

Hash32 hash_of(std::string_view text) {
  return Hash32::of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The event id depends on `name` alone, so two entries with one name are the same event whatever
// their text or stream. The default stream is a new one at each call.
SearchEntry entry(std::string name, std::optional<std::string> text, StreamId stream = StreamId::new_(), std::int64_t at = 1) {
  return {.kind = "chat", .text = std::move(text), .stream = stream, .event = hash_of(name), .at = at,
          .payload = hash_of("payload of " + name)};
}

std::vector<std::string> events_of(const std::vector<SearchHit>& hits) {
  std::vector<std::string> events;
  for (const auto& hit : hits) events.push_back(hit.event);
  return events;
}

class SearchIndexTest : public StoreTest {
 protected:
  void SetUp() override { store_.emplace(open()); }
  Store& store() { return *store_; }
  void index(const std::vector<SearchEntry>& entries) {
    auto indexed = store().index(entries);
    ASSERT_TRUE(indexed) << indexed.error().text();
  }
  // A failed search is recorded with ADD_FAILURE and gives no hits, since the ASSERT macros return
  // without a value and do not fit a function with a result.
  std::vector<SearchHit> search(const std::vector<std::string>& words,
                                const std::optional<std::vector<std::string>>& streams = std::nullopt,
                                std::uint64_t limit = 100) {
    auto hits = store().search(words, streams, limit);
    if (!hits) ADD_FAILURE() << hits.error().text();
    return hits.value_or(std::vector<SearchHit>{});
  }

 private:
  // Empty until SetUp. As a member of the derived class it is destroyed before the fixture's
  // folder and plain connection.
  std::optional<Store> store_;
};

TEST_F(SearchIndexTest, AnEventIsOfferedOnceWithWhateverTextItHadThen) {
  auto stream = StreamId::new_();
  // Four offers of three events: the blank and the missing text add no row, and the repeated
  // "twice" adds none either, which leaves 1.
  index({entry("blank", "  \n\t "), entry("none", std::nullopt, stream), entry("twice", "twice said", stream),
         entry("twice", "twice said", stream)});
  EXPECT_EQ(count("search"), 1);
  // Both were marked as seen in the first round, so text that arrives later is not indexed.
  index({entry("blank", "now with text", stream), entry("none", "now with text", stream)});
  EXPECT_EQ(count("search"), 1);
  EXPECT_EQ(store().search_seen().value(), (std::set<Hash32>{hash_of("blank"), hash_of("none"), hash_of("twice")}));
}

TEST_F(SearchIndexTest, RowsKeepTheirColumnsInTheirStoredForms) {
  auto stream = StreamId::new_();
  auto indexed = entry("e", "  hello there  ", stream, 42);
  index({indexed});
  // Stream and event are stored as text but the payload hash as a blob, hence the hex on both
  // sides. The spaces around the text must survive.
  EXPECT_EQ(scalar("SELECT text || '|' || stream || '|' || event || '|' || kind || '|' || at || '|' || hex(payload) FROM search"),
            "  hello there  |" + stream.to_string() + "|" + indexed.event.to_hex() + "|chat|42|" +
                scalar("SELECT hex(" + blob_literal(indexed.payload.bytes) + ")"));
  EXPECT_EQ(search({"hello"}),
            (std::vector<SearchHit>{{stream.to_string(), indexed.event.to_hex(), "chat", 42, "  hello there  "}}));
}

TEST_F(SearchIndexTest, WordsMatchAsPrefixesOfIndexedWords) {
  index({entry("a", "The Programmer's café"), entry("b", "say \"hello\" twice"), entry("c", "programs and tests")});
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> events;  // names of the entries found, newest first (all at the same time: any order)
  };
  const Case cases[] = {
      {{"program"}, {"a", "c"}},
      {{"programmer"}, {"a"}},
      {{"cafe"}, {"a"}},         // diacritics removed
      {{"CAF"}, {"a"}},          // folded to lower case
      {{"program", "test"}, {"c"}},  // every word must match
      {{"rogram"}, {}},          // a prefix, not any substring
      {{"say \"hello"}, {"b"}},  // the quote is part of the word, not the end of the term
      {{"\"hello\""}, {"b"}},
      {{"or"}, {}},              // no operator: a word like any other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    std::set<std::string> found, expected;
    for (const auto& hit : search(c.words)) found.insert(hit.event);
    for (const auto& name : c.events) expected.insert(hash_of(name).to_hex());
    EXPECT_EQ(found, expected);
  }
}

TEST_F(SearchIndexTest, HitsComeNewestFirstWithinTheStreamsAsked) {
  auto one = StreamId::new_(), two = StreamId::new_();
  index({entry("old", "news", one, 10), entry("new", "news", two, 30), entry("middle", "news", one, 20)});
  auto hex = [](const char* name) { return hash_of(name).to_hex(); };
  EXPECT_EQ(events_of(search({"news"})), (std::vector<std::string>{hex("new"), hex("middle"), hex("old")}));
  // The limit cuts from the old end: of the times 30, 20 and 10 the last is dropped.
  EXPECT_EQ(events_of(search({"news"}, std::nullopt, 2)), (std::vector<std::string>{hex("new"), hex("middle")}));
  EXPECT_EQ(events_of(search({"news"}, std::vector{one.to_string()})), (std::vector<std::string>{hex("middle"), hex("old")}));
  // An empty list asks for no stream at all, unlike nullopt, which asks for every stream.
  EXPECT_EQ(events_of(search({"news"}, std::vector<std::string>{})), std::vector<std::string>{});
  EXPECT_EQ(events_of(search({"news"}, std::vector<std::string>{"not \"an id\""})), std::vector<std::string>{});
}

TEST_F(SearchIndexTest, SnippetsCutLongTextsAroundTheMatch) {
  std::string long_text;
  // This makes 530 bytes before the match, and the loop below adds 410 after it, so the snippet
  // has to be cut on both sides.
  for (int i = 0; i < 60; ++i) long_text += "filler" + std::to_string(i) + " ";
  long_text += "needle";
  for (int i = 0; i < 60; ++i) long_text += " more" + std::to_string(i);
  // The time 2 puts the long text before the short one, whose time is 1, so it is `hits[0]`.
  index({entry("short", "a short needle text"), entry("long", long_text, StreamId::new_(), 2)});
  auto hits = search({"needle"});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].snippet, "a short needle text");
  const std::string& snippet = hits[0].snippet;
  EXPECT_TRUE(snippet.starts_with("…")) << snippet;
  EXPECT_TRUE(snippet.ends_with("…")) << snippet;
  EXPECT_NE(snippet.find("needle"), std::string::npos) << snippet;
  EXPECT_LT(snippet.size(), 300u) << snippet;
}

TEST_F(SearchIndexTest, NoWordsFindNothingWithoutTouchingTheIndex) {
  index({entry("a", "anything")});
  // With the table gone a search that reads it fails, as the last line shows, so the empty search
  // can only succeed by returning early.
  exec("DROP TABLE search");
  EXPECT_EQ(search({}), std::vector<SearchHit>{});
  EXPECT_FALSE(store().search({"anything"}, std::nullopt, 10));
}

TEST_F(SearchIndexTest, OfferedEventsOfAnotherSizeAreSkipped) {
  index({entry("a", "text")});
  // A blob of 1 byte and a text of 32 characters: neither is a 32-byte blob, and neither may make
  // the whole reading fail.
  exec("INSERT INTO search_seen (event) VALUES (x'01'), ('text of 32 bytes, not a blob....')");
  EXPECT_EQ(store().search_seen().value(), std::set<Hash32>{hash_of("a")});
}

// A name already taken by an index makes the search tables' creation fail.
TEST_F(StoreTest, WithoutTheSearchTablesTheStoreOpensAndSearchIsOff) {
  // A store whose search tables are gone, and a name in the way of making them again.
  { open(); }
  exec("DROP TABLE search; DROP TABLE search_seen; CREATE TABLE other (x); CREATE INDEX search_seen ON other (x);");
  auto store = open();
  EXPECT_FALSE(store.search_ready());
  // With search off these calls still succeed and do nothing, and saving and deleting below must
  // not need the missing tables.
  EXPECT_TRUE(store.index({entry("a", "words")}));
  EXPECT_EQ(store.search_seen().value(), std::set<Hash32>{});
  EXPECT_EQ(store.search({"words"}, std::nullopt, 10).value(), std::vector<SearchHit>{});
  EventChain chain;
  save(store, chain.add_chat("still stored"));
  EXPECT_TRUE(store.delete_stream(chain.stream()));
}

}  // namespace
}  // namespace qv_store
