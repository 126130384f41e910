/*
 * Checks how a stream's shown events are cut into a page and an outline of what comes before it.
 * Helpers make synthetic events from their positions, wrap them in chunks with some hidden, and
 * pair them with a query; `view()` then gives the page's events, the outline, its key, the start
 * position and the total. The tests go from the cut, through the outline's content and key, to the
 * JSON written and read, and end with a stream recorded by an engine. Ids, kinds and turns are
 * derived from the position, so a change in the helpers shifts the expected numbers.
 */
#include "qv_client_core/engine/page.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine/engine_fixture.hpp"
#include "engine/log_builder.hpp"
#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core::engine::page {
namespace {

using namespace qv_model::payload;
using namespace qv_client_core::testing;
using nlohmann::json;
using shown::StreamEvents;

using TurnOf = std::function<std::optional<std::string>(std::size_t)>;

// Pads the position to 64 hex digits, so that each position has its own id and a case can name an
// event by its place: `id_of(300)` ends in 12c, and `id_of(5000)` is in no stream of 1000 events.
std::string id_of(std::size_t position) { return fmt::format("{:064x}", position); }

// Even positions are prompts (outline kinds), odd ones agent messages (not).
EventView synthetic(std::size_t position, const TurnOf& turn_of) {
  return {.id = id_of(position),
          .kind = position % 2 == 0 ? "prompt" : "agent_message",
          .wall_ms = position,
          .text = "text",
          .turn = turn_of(position)};
}

// Splits the views into chunks of at most `kChunkSize`, the last one possibly shorter. The hidden
// positions count over all views, not within a chunk.
StreamEvents events_of(const std::vector<EventView>& views, const std::set<std::size_t>& hidden = {}) {
  std::vector<std::shared_ptr<const shown::Chunk>> chunks;
  for (std::size_t start = 0; start < views.size(); start += shown::kChunkSize) {
    auto chunk = std::make_shared<shown::Chunk>();
    for (std::size_t i = start; i < std::min(views.size(), start + shown::kChunkSize); ++i) {
      // The kind is read from the view's own kind name, so the two cannot disagree in a test that
      // changes the view.
      chunk->push_back({.view = views[i], .payload_hash = "", .kind = qv_model::Kind::from_name(views[i].kind)});
    }
    chunks.push_back(std::move(chunk));
  }
  std::map<std::size_t, shown::Override> overrides;
  // An override without a value takes the event at that position out of the shown ones, so 10
  // events with 5 hidden give a total of 5.
  for (std::size_t position : hidden) overrides.emplace(position, std::nullopt);
  return StreamEvents(std::move(chunks), std::move(overrides));
}

StreamPage page_of(std::size_t count, const TurnOf& turn_of, PageQuery query, const std::set<std::size_t>& hidden = {}) {
  std::vector<EventView> views;
  for (std::size_t i = 0; i < count; ++i) views.push_back(synthetic(i, turn_of));
  return {std::move(query), events_of(views, hidden)};
}

// Reduces events to their ids, so that a failed comparison prints ids and not pointers.
std::vector<std::string> ids(const std::vector<const EventView*>& events) {
  std::vector<std::string> out;
  for (const EventView* event : events) out.push_back(event->id);
  return out;
}

// Without turns nothing pulls the start of a page back, so these cases show the bare arithmetic of
// the query.
const TurnOf kNoTurns = [](std::size_t) { return std::nullopt; };
// Gives turns of ten events each, their borders moved by the offset: with 5, positions 795 to 804
// are all "t80"; with 0, "t80" starts exactly at 800.
TurnOf turns_of_ten(std::size_t offset) {
  return [offset](std::size_t i) { return "t" + std::to_string((i + offset) / 10); };
}

// Each case names the position where the page starts. The page then runs to the end of the stream,
// so `count` moves the start and does not limit what follows an anchor: since position 2 with
// count 200 lists 998 of 1000 events.
TEST(Page, WhereThePageStarts) {
  struct Case {
    const char* name;
    std::size_t events;
    TurnOf turn_of;
    PageQuery query;
    std::size_t from;
    std::set<std::size_t> hidden = {};
  };
  // The start is worked out first and then moved back to where its turn began. 1000 - 200 = 800
  // lies in the turn begun at 795, so the page starts there; when all events share one turn, the
  // move stops after 200 more, at 600. With 5 of 10 events hidden, 5 are shown and count 3 starts
  // at 2, counted among the shown ones.
  const std::vector<Case> cases = {
      {"no keys: the last 200, back to the start of the first event's turn", 1000, turns_of_ten(5), {}, 795},
      {"no keys, one long turn: at most 200 further back", 1000, [](std::size_t) { return "t"; }, {}, 600},
      {"no keys, a turn starting exactly at the cut", 1000, turns_of_ten(0), {}, 800},
      {"no more events than the page size", 150, turns_of_ten(5), {}, 0},
      {"earlier 500 without an anchor", 1000, kNoTurns, {.earlier = 500}, 500},
      {"since the third event", 1000, kNoTurns, {.since = id_of(2), .count = 200}, 2},
      {"since the third event, its turn begun at the second", 1000,
       [](std::size_t i) { return i >= 1 && i <= 4 ? std::optional<std::string>("a") : std::nullopt; },
       {.since = id_of(2), .count = 200}, 1},
      {"since, reaching further back", 1000, kNoTurns, {.since = id_of(300), .earlier = 50}, 250},
      {"count 0", 50, kNoTurns, {.count = 0}, 50},
      {"since found wins over the turn", 1000, turns_of_ten(0), {.since = id_of(300), .turn = "t7"}, 300},
      {"unknown since falls back to the turn", 1000, turns_of_ten(0), {.since = id_of(5000), .turn = "t7"}, 70},
      {"unknown turn falls back to the end", 1000, turns_of_ten(0), {.turn = "t-none"}, 800},
      {"positions count shown events only", 10, kNoTurns, {.count = 3}, 2, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPage page = page_of(c.events, c.turn_of, c.query, c.hidden);
    // Positions refer to this list of shown events, from which both the page and the outline are
    // worked out again for comparison.
    std::vector<const EventView*> listed;
    for (const EventView& event : page.events) listed.push_back(&event);

    PageView cut = page.view();

    EXPECT_EQ(cut.total, c.events - c.hidden.size());
    EXPECT_EQ(cut.from, c.from);
    EXPECT_EQ(ids(cut.events), ids({listed.begin() + static_cast<std::ptrdiff_t>(c.from), listed.end()}));
    // Prompts are the only outline kind that `synthetic` makes, so this is the whole expected
    // outline.
    std::vector<const EventView*> prompts_before;
    for (std::size_t i = 0; i < c.from; ++i) {
      if (listed[i]->kind == "prompt") prompts_before.push_back(listed[i]);
    }
    // No case passes a known key, so the outline has to be there; the check must stop the test, as
    // the next line dereferences it.
    ASSERT_TRUE(cut.earlier);
    EXPECT_EQ(ids(*cut.earlier), ids(prompts_before));
  }
}

TEST(Page, OutlineHoldsOnlyTheOutlineKinds) {
  // The order matters: the first ten kinds belong in the outline and the rest do not, and the
  // expectation below takes exactly the first ten.
  const std::vector<std::string> kinds = {
      "prompt",      "detour",        "turn_start",   "turn_end",       "stream_meta",     "file_change",
      "gate_result", "agent_request", "agent_question", "commit_observed", "agent_message", "thought",
      "tool_call",   "chat",          "comment",       "redact",          "custom",
  };
  std::vector<EventView> views;
  for (std::size_t i = 0; i < kinds.size(); ++i) views.push_back({.id = id_of(i), .kind = kinds[i]});
  // Count 0 puts the start behind the last event, so every event is an earlier one and could be in
  // the outline.
  StreamPage page{{.count = 0}, events_of(views)};

  PageView cut = page.view();

  std::vector<std::string> outlined;
  for (const EventView* event : *cut.earlier) outlined.push_back(event->kind);
  EXPECT_EQ(outlined, std::vector<std::string>(kinds.begin(), kinds.begin() + 10));
}

TEST(Page, OutlineEntriesCarryOnlyTheFieldsThatApply) {
  struct Case {
    EventView event;
    std::string expected;
  };
  // The keys are given as b, a and expected as a, b, because a `nlohmann::json` object sorts its
  // keys.
  const json data = {{"b", 1}, {"a", 2}};
  // Compared as text, so the order of the fields is checked too. The time is written even when it
  // is 0, while the marks appear only when true. What else is kept depends on the kind: a prompt
  // keeps its text and loses its detail, a detour does the reverse and keeps its data, and a turn
  // start loses both text and detail.
  const std::vector<Case> cases = {
      {{.kind = "prompt", .wall_ms = 5, .text = "go", .detail = "a.png", .turn = "t"},
       R"({"kind":"prompt","wallMs":5,"text":"go","turn":"t"})"},
      {{.kind = "stream_meta", .wall_ms = 1, .text = "Title"}, R"({"kind":"stream_meta","wallMs":1,"text":"Title"})"},
      {{.kind = "file_change", .text = "M a.rs", .turn = "t", .reverted = true},
       R"({"kind":"file_change","wallMs":0,"text":"M a.rs","turn":"t","reverted":true})"},
      {{.kind = "detour", .text = "Folded", .detail = "lesson", .data = data},
       R"({"kind":"detour","wallMs":0,"detail":"lesson","data":{"a":2,"b":1}})"},
      {{.kind = "turn_start", .text = "claude", .detail = "new session", .turn = "t", .withheld = true},
       R"({"kind":"turn_start","wallMs":0,"turn":"t","withheld":true})"},
      {{.kind = "gate_result", .text = "pass"}, R"({"kind":"gate_result","wallMs":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.kind);
    EXPECT_EQ(outline_entry(c.event).dump(), c.expected);
  }
}

// The expected keys are fixed values, so a change to the bytes hashed fails here even if keys
// would still differ between outlines. The next test checks only that they differ.
TEST(Page, EarlierKeyHashesCountIdsMarksTurnsAndRequestData) {
  const EventView request{.id = "ab", .kind = "agent_request", .turn = "t", .reverted = true,
                          .data = json{{"state", "pending"}}};
  const EventView prompt{.id = "cd", .kind = "prompt", .text = "not hashed", .withheld = true,
                         .data = json{{"not", "hashed"}}};
  const EventView* outline[] = {&request, &prompt};

  // Independently computed SipHash-1-3 (zero keys) values of the byte layouts.
  EXPECT_EQ(earlier_key({}), "bd60acb658c79e45");
  EXPECT_EQ(earlier_key(outline), "7b37f586a4ab7508");
}

TEST(Page, KnownOutlineIsLeftOutUntilItChanges) {
  // With count 1 the page is the chat alone, at position 3; it has no turn, so the start is not
  // pulled back. The three events before it are all of outline kinds and make up the key.
  auto outline_views = [] {
    return std::vector<EventView>{
        {.id = id_of(0), .kind = "prompt", .turn = "t1"},
        {.id = id_of(1), .kind = "agent_request", .data = json{{"requestId", "r1"}, {"state", "pending"}}},
        {.id = id_of(2), .kind = "turn_end", .turn = "t1"},
        {.id = id_of(3), .kind = "chat"},  // the page itself
    };
  };
  // Only the key leaves the lambda. The view's event pointers lead into the temporary page, which
  // is gone when the lambda returns.
  auto key_of = [](const std::vector<EventView>& views) {
    return StreamPage{{.count = 1}, events_of(views)}.view().earlier_key;
  };
  const std::string base = key_of(outline_views());

  struct Case {
    const char* name;
    std::function<void(std::vector<EventView>&)> change;
    bool same_key;
  };
  // Editing the page event leaves the key alone, since that event is not in the outline. Turning
  // the request into a chat takes it out of the outline, which shrinks from three entries to two.
  const std::vector<Case> cases = {
      {"unchanged", [](std::vector<EventView>&) {}, true},
      {"the page event changed", [](std::vector<EventView>& v) { v[3].text = "edited"; }, true},
      {"an outline event reverted", [](std::vector<EventView>& v) { v[0].reverted = true; }, false},
      {"an outline event withheld", [](std::vector<EventView>& v) { v[2].withheld = true; }, false},
      {"an outline event in another turn", [](std::vector<EventView>& v) { v[0].turn = "t2"; }, false},
      {"an outline event lost its turn", [](std::vector<EventView>& v) { v[2].turn.reset(); }, false},
      {"a request changed state", [](std::vector<EventView>& v) { (*v[1].data)["state"] = "answered"; }, false},
      {"an outline event left", [](std::vector<EventView>& v) { v[1].kind = "chat"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<EventView> views = outline_views();
    c.change(views);
    StreamPage page{{.count = 1, .known = base}, events_of(views)};

    PageView cut = page.view();

    // The key is given in both cases, so a reader can compare it; the outline is absent exactly
    // when the key matches the known one.
    EXPECT_EQ(cut.earlier_key == base, c.same_key);
    EXPECT_EQ(!cut.earlier, c.same_key);
  }
}

TEST(Page, WrittenInKeyOrder) {
  // The prompt at 0 falls into the outline and the message at 1 is the page, which gives `from` 1
  // and `total` 2.
  StreamPage page{{.count = 1}, events_of({synthetic(0, kNoTurns), synthetic(1, kNoTurns)})};

  // `ordered_json` keeps the order of insertion, so walking its items shows the order in which the
  // keys were written.
  nlohmann::ordered_json written = to_json(page);

  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"events", "earlier", "earlierKey", "from", "total"}));
  EXPECT_EQ(written["events"], nlohmann::ordered_json::array({to_json(synthetic(1, kNoTurns))}));
  EXPECT_EQ(written["earlier"], nlohmann::ordered_json::array({outline_entry(synthetic(0, kNoTurns))}));
  EXPECT_EQ(written["from"], 1);
  EXPECT_EQ(written["total"], 2);

  // Handing the page its own key stands for a reader that already has this outline.
  page.query.known = page.view().earlier_key;
  EXPECT_TRUE(to_json(page)["earlier"].is_null());
}

TEST(PageQuery, ReadFromTheWindowsJson) {
  struct Case {
    const char* text;
    std::optional<PageQuery> expected;  // none: refused
    std::string error_names = "";
  };
  // A null reads as an absent field for `since`, `turn`, `count` and `known`, but `earlier`
  // refuses it. Unknown fields are passed over whatever they hold, while a repeated known field is
  // refused rather than letting the last one win.
  const std::vector<Case> cases = {
      {"{}", PageQuery{}},
      {R"({"since":"e1","turn":"t1","earlier":5,"count":20,"known":"k","other":[1]})",
       PageQuery{.since = "e1", .turn = "t1", .earlier = 5, .count = 20, .known = "k"}},
      {R"({"since":null,"turn":null,"count":null,"known":null})", PageQuery{}},
      {R"({"count":0})", PageQuery{.count = 0}},
      {R"({"count":1,"count":2})", std::nullopt, "count"},
      {R"({"count":"5"})", std::nullopt, "count"},
      {R"({"count":2.5})", std::nullopt, "count"},
      {R"({"earlier":-1})", std::nullopt, "earlier"},
      {R"({"earlier":null})", std::nullopt, "earlier"},
      {R"({"since":7})", std::nullopt, "since"},
      {R"({"known":true})", std::nullopt, "known"},
      {R"([])", std::nullopt, "object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_query(std::string_view(c.text));
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << (read ? "" : read.error());
    if (read) {
      EXPECT_EQ(*read, *c.expected);
    } else {
      // Only the name of the offending field, or "object", has to be in the error; the rest of its
      // wording is free to change.
      EXPECT_NE(read.error().find(c.error_names), std::string::npos) << read.error();
    }
  }
}

class PageEngineTest : public EngineFixture {};

TEST_F(PageEngineTest, APageOfARealStream) {
  std::string stream = new_stream();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(engine().record(stream, Chat{.body = std::to_string(i)}, qv_model::TxnId::new_(), kNow + i));
  }
  // The decline is recorded like the chats but not shown, so it must not count in the total or
  // take a place on the page.
  ASSERT_TRUE(engine().record(stream, AgentRequest{.request_id = "r", .op = "decline"}, qv_model::TxnId::new_(),
                              kNow + 9));  // hidden

  auto page = engine().stream_page(stream, {.count = 2});
  ASSERT_TRUE(page);
  auto shown = engine().stream_events(stream);
  ASSERT_TRUE(shown);
  std::vector<EventView> all = std::move(*shown).into_vec();
  PageView cut = page->view();

  // The four shown events are the stream's metadata and three chats. Count 2 leaves the last two
  // chats on the page; of the two events before it, only the metadata is of an outline kind.
  EXPECT_EQ(cut.total, 4u);
  EXPECT_EQ(cut.from, 2u);
  ASSERT_EQ(cut.events.size(), 2u);
  EXPECT_EQ(*cut.events[0], all[2]);
  EXPECT_EQ(*cut.events[1], all[3]);
  ASSERT_EQ(cut.earlier->size(), 1u);
  EXPECT_EQ((*cut.earlier)[0]->kind, "stream_meta");
}

TEST_F(PageEngineTest, UnknownStreamIsRefused) {
  auto page = engine().stream_page("nope", {});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text(), "unknown stream nope");
}

}  // namespace
}  // namespace qv_client_core::engine::page
