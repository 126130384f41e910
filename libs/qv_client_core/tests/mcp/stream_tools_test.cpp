// The stream tools over real streams: what read_stream shows and hides, the
// window it answers, the project's streams and what search finds in them.

#include <gtest/gtest.h>

#include "mcp/tools_fixture.hpp"
#include "qv_client_core/mcp/engine_tools.hpp"
#include "qv_client_core/mcp/stream_tools.hpp"
#include "qv_client_core/review/detour.hpp"

namespace qv_client_core::mcp {
namespace {

using namespace qv_model;
using nlohmann::json;
using testing::TurnEvent;

// Keys of every object in the text, at every depth, come in byte order.
bool keys_sorted(const nlohmann::ordered_json& value) {
  // The text must be parsed as ordered_json, which keeps the order the keys were written in. A
  // plain json object sorts its keys on parsing, so this check would pass on it whatever the text
  // looked like.
  if (value.is_object()) {
    std::string last;
    // Without this flag an empty first key would be compared with the empty `last` and refused.
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      // std::string compares chars as unsigned bytes, so this is byte order and not the order of a
      // locale: "Z" comes before "a".
      if (!first && key <= last) return false;
      first = false;
      last = key;
      if (!keys_sorted(member)) return false;
    }
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (!keys_sorted(element)) return false;
    }
  }
  return true;
}

// What a line shows after its "[seq] ".
std::vector<std::string> shown(const json& answer) {
  std::vector<std::string> lines;
  for (const json& line : answer["lines"]) {
    // The first "] " ends the sequence number, so "[12] me prompt: x" gives "me prompt: x", and a
    // later "] " in the message itself stays. This relies on the mark being in every line: a
    // failed find would wrap round to position 1.
    std::string text = line;
    lines.push_back(text.substr(text.find("] ") + 2));
  }
  return lines;
}

// The gate is fixed to "build", so two verdicts made here differ by head and verdict alone. The
// turn id is just stored in the event; verdicts for a turn that has no start, such as c3 below,
// can be recorded too.
GateResult verdict(std::string turn, std::string head, std::string said) {
  return {.gate = "build", .head = std::move(head), .verdict = std::move(said), .summary = "ran", .turn_id = turn};
}

// The `check` field is what sets this prompt apart from an ordinary one. The tests below expect
// read_stream to leave such a prompt out and stream_info to skip its turn.
Prompt check_prompt(std::string turn) {
  return {.turn_id = std::move(turn), .text = "run the build check", .check = "build"};
}

class StreamTools : public testing::ToolsFixture {
 protected:
  // A stream of one turn start and `messages` agent messages; the event ids in order.
  std::vector<std::string> long_stream(std::string& stream, std::size_t messages) {
    // `stream` is an output: whatever it held is replaced by the new stream's id.
    stream = new_stream();
    std::vector<std::string> ids;
    ids.push_back(engine().record(stream, testing::turn_start("t1"), TxnId::new_(), 2000)->id);
    // Message i lands at ids[i + 1], because ids[0] is the turn start. The line at index k
    // therefore shows "m" followed by k - 1. Times rise by one with each message, so the order by
    // time agrees with the order of recording.
    for (std::size_t i = 0; i < messages; ++i) {
      AgentMessage message{.turn_id = "t1", .block = static_cast<std::uint32_t>(i), .text = "m" + std::to_string(i)};
      ids.push_back(engine().record(stream, message, TxnId::new_(), 2001 + i)->id);
    }
    return ids;
  }
};

// The stream is longer than the largest window, so the cap on the limit can be told apart from
// simply running out of lines.
TEST_F(StreamTools, ReadStreamAnswersTheWindowItsLimitAndAroundAsk) {
  std::string stream;
  std::vector<std::string> ids = long_stream(stream, 449);  // 450 lines
  struct Case {
    json args;
    std::size_t from;
    std::size_t count;
  };
  // With no usable limit the last 60 of 450 lines come back, from 390 on. A limit of 0 is raised
  // to 1 and 1000 is cut to 400, while a string, a fraction or a negative number counts as no
  // limit. Around an event, half the limit is taken on either side: ids[20] with limit 10 gives 15
  // to 25, which is 11 lines. Near an end the window is clipped and not shifted, so ids[0] gives 0
  // to 5. An `around` that is not a string is ignored.
  const Case cases[] = {
      {json::object(), 390, 60},
      {{{"limit", 0}}, 449, 1},
      {{{"limit", 1000}}, 50, 400},
      {{{"limit", "10"}}, 390, 60},
      {{{"limit", 10.5}}, 390, 60},
      {{{"limit", -3}}, 390, 60},
      {{{"limit", 10}, {"around", ids[4]}}, 0, 10},
      {{{"limit", 10}, {"around", ids[0]}}, 0, 6},
      {{{"limit", 10}, {"around", ids[20]}}, 15, 11},
      {{{"limit", 10}, {"around", ids[449]}}, 444, 6},
      {{{"limit", 10}, {"around", 7}}, 440, 10},
  };
  for (const Case& c : cases) {
    json answer = answer_of(read_stream, stream, c.args);
    EXPECT_EQ(answer["events"], 450) << c.args.dump();
    EXPECT_EQ(answer["shown_from"], c.from) << c.args.dump();
    EXPECT_EQ(answer["lines"].size(), c.count) << c.args.dump();
    EXPECT_EQ(answer["stream"], stream);
    if (c.from > 0) {
      EXPECT_EQ(shown(answer).front(), "me agent_message: m" + std::to_string(c.from - 1));
    }
  }
  // A string that names no event is an error, unlike the number above, which fell back to the end
  // of the stream. `held` is used because answer_of throws on a failed outcome.
  EXPECT_EQ(held(read_stream, stream, {{"around", std::string(64, '0')}}),
            ToolOutcome::failure("no such event in the stream"));
}

TEST_F(StreamTools, EveryLineIsOneLineOfAtMostSixHundredCharacters) {
  std::string stream = stream_of(testing::joined({
      testing::turn("t1", "first\nsecond"),
      testing::turn("t2", std::string(700, 'x')),
  }));
  // This prompt differs from the ones above by its steered and nudged marks, and it must get no
  // line at all. The exact list of prompts and the search for "nudge" below both depend on that.
  ASSERT_TRUE(engine().record(stream, Prompt{.turn_id = "t2", .text = "nudge", .steered = true, .nudged = true},
                              TxnId::new_(), 9000));
  // The detour names a turn the stream does not have, so it hides nothing here, and its own line
  // with the lesson is still expected last.
  ASSERT_TRUE(engine().record(stream, Detour{.detour_id = "d1", .op = "fold", .turns = {"gone"}, .lesson = "the lesson",
                                             .by = "agent"},
                              TxnId::new_(), 9001));
  std::vector<std::string> lines = shown(answer_of(read_stream, stream));
  std::vector<std::string> prompts;
  std::ranges::copy_if(lines, std::back_inserter(prompts), [](const std::string& l) { return l.contains(" prompt: "); });
  // The line break becomes a space. The 600 characters are counted on the text alone: the "me
  // prompt: " in front and the ellipsis behind come on top of them.
  EXPECT_EQ(prompts, (std::vector<std::string>{"me prompt: first second", "me prompt: " + std::string(600, 'x') + "…"}));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("me detour: ")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(": the lesson")) << lines.back();
  // None of the recorded texts contains these words other than the nudge itself, so a hit means
  // that an event which should have no line was listed.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("turn_end"), std::string::npos) << line;
    EXPECT_EQ(line.find("nudge"), std::string::npos) << line;
    EXPECT_EQ(line.find("stream_meta"), std::string::npos) << line;
  }
}

TEST_F(StreamTools, FoldedCheckAndReplacedVerdictsHideUnlessAskedAbout) {
  // Four things are set up: t1, folded below; check turn c1, whose pending verdict on h1 is
  // answered by c2's pass on the same head; two pending verdicts on h2 and h3 that nothing
  // answers; and t2, which stays as it is.
  std::string stream = stream_of(testing::joined({
      testing::turn("t1", "wrong path"),
      {testing::turn_start("c1"), check_prompt("c1"), AgentMessage{.turn_id = "c1", .text = "looking"},
       verdict("c1", "h1", "pending"), testing::turn_end("c1")},
      {testing::turn_start("c2"), check_prompt("c2"), verdict("c2", "h1", "pass"), testing::turn_end("c2")},
      {verdict("c3", "h2", "pending"), verdict("c3", "h3", "pending")},
      testing::turn("t2", "right path"),
  }));
  auto folded = review::detour::fold_as(engine(), stream, std::nullopt, {"t1"}, "went wrong", "agent", testing::kNow + 100);
  ASSERT_TRUE(folded) << folded.error().text();
  // The events are read straight from the engine, without the tool's filtering, so the ids of
  // hidden events can be looked up too.
  std::vector<EventView> events = std::move(*engine().stream_events(stream)).into_vec();
  // The result of the search is dereferenced unchecked, so the text must be the exact, whole text
  // of a recorded event. With several matches the first one counts.
  auto id_of = [&](std::string_view text) {
    return std::ranges::find_if(events, [&](const EventView& e) { return e.text == text; })->id;
  };

  json filtered = answer_of(read_stream, stream);
  std::vector<std::string> lines = shown(filtered);
  auto has = [&](const std::vector<std::string>& in, std::string_view part) {
    return std::ranges::any_of(in, [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  // t1 is gone because it is folded. The check turns lose their prompts and messages, while a
  // verdict that still stands is kept.
  EXPECT_FALSE(has(lines, "wrong path"));
  EXPECT_FALSE(has(lines, "looking"));
  EXPECT_FALSE(has(lines, "run the build check"));
  EXPECT_TRUE(has(lines, "Check build: pass"));
  EXPECT_TRUE(has(lines, "right path"));
  // Pending verdicts for other heads stay: only c1's, which c2 passed, is gone.
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& l) { return l.ends_with("Check build: pending"); }), 2);

  // Asking about one hidden event lifts the hiding for the whole answer: asking around "looking"
  // brings back "wrong path" as well. The limit of 400 reaches 200 lines to either side, more than
  // this stream has, so the window cuts nothing off.
  for (std::string_view asked : {"looking", "wrong path"}) {
    json around = answer_of(read_stream, stream, {{"around", id_of(asked)}, {"limit", 400}});
    std::vector<std::string> all = shown(around);
    EXPECT_TRUE(has(all, asked)) << asked;
    EXPECT_TRUE(has(all, "wrong path")) << asked;
    EXPECT_TRUE(has(all, "run the build check")) << asked;
    // "events" counts the lines left after hiding and not the events recorded, so it grows once
    // nothing is hidden.
    EXPECT_GT(around["events"].get<std::size_t>(), filtered["events"].get<std::size_t>()) << asked;
  }
  // A turn's end has no line to stand around.
  auto end = std::ranges::find_if(events, [](const EventView& e) { return e.kind == "turn_end"; });
  EXPECT_EQ(held(read_stream, stream, {{"around", end->id}}), ToolOutcome::failure("no such event in the stream"));
}

TEST_F(StreamTools, APendingVerdictIsReplacedOnlyByALaterOneOfItsCheckAndHead) {
  // The views are built by hand with just the fields the rule looks at, so no stream has to be
  // recorded for them.
  auto gate = [](std::string check, std::string head, std::string said) {
    return EventView{.kind = "gate_result", .data = json{{"check", check}, {"head", head}, {"verdict", said}}};
  };
  struct Case {
    std::vector<EventView> events;
    bool superseded;  // of the first
  };
  // A later pending verdict replaces an earlier one just as a pass does. A fail is never replaced,
  // since it is not pending, and another head or another check leaves the first verdict standing.
  // The last case has the right check and head, but a prompt is not a verdict.
  const std::vector<Case> cases = {
      {{gate("build", "h1", "pending"), gate("build", "h1", "pass")}, true},
      {{gate("build", "h1", "pending"), gate("build", "h1", "pending")}, true},
      {{gate("build", "h1", "pending"), gate("build", "h2", "pass")}, false},
      {{gate("build", "h1", "pending"), gate("lint", "h1", "pass")}, false},
      {{gate("build", "h1", "fail"), gate("build", "h1", "pass")}, false},
      {{gate("build", "h1", "pending")}, false},
      {{gate("build", "h1", "pending"), EventView{.kind = "prompt", .data = json{{"check", "build"}, {"head", "h1"}}}},
       false},
  };
  for (const Case& c : cases) {
    std::vector<const EventView*> events;
    // The pointers refer into c.events, which is const and outlives them, so they stay valid for
    // the call.
    for (const EventView& event : c.events) events.push_back(&event);
    EXPECT_EQ(superseded(events, 0), c.superseded) << c.events.size();
  }
}

TEST_F(StreamTools, TheSharedReadLocksOnlyToTakeTheEventsAndAnswersTheSame) {
  std::string stream;
  long_stream(stream, 30);
  std::string other = stream_in("git:elsewhere");
  const json asks[] = {json::object(), {{"limit", 5}}, {{"stream", other}}};
  std::vector<ToolOutcome> held_answers;
  // These answers have to be collected first: shared() moves the engine out of the fixture, and
  // engine() must not be used after that.
  for (const json& args : asks) held_answers.push_back(held(read_stream, stream, args));
  SharedEngine engine = shared();
  for (std::size_t i = 0; i < std::size(asks); ++i) {
    // Whole outcomes are compared, so the refusal of the third ask has to match in its text as
    // well.
    EXPECT_EQ(read_stream_shared(engine, stream, asks[i]), held_answers[i]) << asks[i].dump();
  }
  EXPECT_EQ(held_answers[2], ToolOutcome::failure("no such stream"));
  // A caller whose own stream is unknown gets a different message from one that asks for a stream
  // it may not see. The case is tried here alone, because `held` throws when the caller is not in
  // the stream list.
  EXPECT_EQ(read_stream_shared(engine, StreamId::new_().to_string(), json::object()),
            ToolOutcome::failure("the stream is gone"));
}

TEST_F(StreamTools, ListStreamsListsTheCallersProjectOnly) {
  std::string mine = stream_in("git:aaa", "mine");
  std::string peer = stream_in("git:aaa", "peer");
  std::string loose = new_stream("loose");
  stream_in("git:bbb", "other");
  struct Case {
    std::string caller;
    std::vector<std::string> listed;
  };
  // A stream in a project sees its peers there. One without a project sees itself alone, and not
  // the other projects' streams.
  const Case cases[] = {{mine, {mine, peer}}, {loose, {loose}}};
  for (const Case& c : cases) {
    mcp::ToolOutcome outcome = held(list_streams, c.caller);
    // The text is parsed twice: as ordered_json to see the key order as written, and as plain json
    // below to read the entries.
    EXPECT_TRUE(keys_sorted(nlohmann::ordered_json::parse(outcome.text)));
    // Sets are compared, so the order in which the streams are listed is not fixed by this test.
    std::set<std::string> listed, expected(c.listed.begin(), c.listed.end());
    for (const json& entry : json::parse(outcome.text)) {
      listed.insert(entry["id"]);
      EXPECT_EQ(entry["this_stream"], entry["id"] == c.caller);
    }
    EXPECT_EQ(listed, expected);
  }
}

TEST_F(StreamTools, SearchFindsWordsInTheProjectsStreamsOnly) {
  std::string mine = stream_in("git:aaa", "mine");
  std::string other = stream_in("git:bbb", "other");
  // Both streams hold the word, so the project alone decides which of them is found.
  add(mine, testing::turn("t1", "the kangaroo decision"));
  add(other, testing::turn("t2", "another kangaroo"));
  json found = answer_of(search_streams, mine, {{"query", "kangaroo"}});
  ASSERT_EQ(found["found"].size(), 1u) << found.dump();
  EXPECT_EQ(found["found"][0]["stream"], mine);
  EXPECT_EQ(found["found"][0]["title"], "mine");
  EXPECT_EQ(found["found"][0]["earlier_step"], false);
  EXPECT_TRUE(found["note"].get<std::string>().starts_with("Newest first."));

  // A branch that no stream follows is a valid question with an empty answer, not a failure.
  EXPECT_EQ(answer_of(search_streams, mine, {{"query", "kangaroo"}, {"branch", "nobody/follows"}})["found"],
            json::array());
  // A query of punctuation holds no words, and it is refused with the same message as a missing
  // query or one that is not a string.
  for (const json& args : {json{{"query", "!!"}}, json::object(), json{{"query", 5}}}) {
    EXPECT_EQ(held(search_streams, mine, args), ToolOutcome::failure("give words to look for")) << args.dump();
  }
}

TEST_F(StreamTools, StreamInfoListsTheLastTwelveOrdinaryTurns) {
  std::string empty = new_stream();
  json none = answer_of(stream_info, empty);
  // A stream without turns answers an empty array and not null, while a missing branch is null.
  EXPECT_EQ(none["recent_turns"], json::array());
  EXPECT_EQ(none["id"], empty);
  EXPECT_EQ(none["branch"], nullptr);
  EXPECT_EQ(none["driven_here"], true);

  std::vector<TurnEvent> events;
  for (int i = 1; i <= 15; ++i) {
    auto one = testing::turn("t" + std::to_string(i), "ask " + std::to_string(i) + "\nmore");
    events.insert(events.end(), one.begin(), one.end());
  }
  // The check turn comes last, so counting it would push the list on to t5 through c1. Skipping it
  // leaves the twelve turns t4 to t15.
  events.insert(events.end(), {testing::turn_start("c1"), check_prompt("c1"), testing::turn_end("c1")});
  std::string stream = stream_of(events);
  json info = answer_of(stream_info, stream);
  ASSERT_EQ(info["recent_turns"].size(), 12u);
  EXPECT_EQ(info["recent_turns"][0]["id"], "t4");
  // Just the first line of "ask 15\nmore" is shown, whereas read_stream joins the lines with a
  // space.
  EXPECT_EQ(info["recent_turns"][11]["prompt"], "ask 15");
  EXPECT_TRUE(keys_sorted(nlohmann::ordered_json::parse(held(stream_info, stream).text)));
}

TEST_F(StreamTools, StreamInfoListsTeammatesRequestsStillWaiting) {
  std::string stream = new_stream();
  teammate_event(stream, AgentRequest{.request_id = "r1", .op = "ask", .intent = "question", .text = "why so?"});
  teammate_event(stream, AgentRequest{.request_id = "r2", .op = "ask", .intent = "feedback", .text = "rename it"});
  // The decline carries the id of the request it answers, and that is what takes r2 off the
  // waiting list. r1 has no answer and stays.
  teammate_event(stream, AgentRequest{.request_id = "r2", .op = "decline"});
  EXPECT_EQ(answer_of(stream_info, stream)["waiting_requests"],
            json({{{"from", "ada"}, {"intent", "question"}, {"text", "why so?"}}}));
}

TEST_F(StreamTools, ARecentTurnIsFoldableOnlyWhenEndedKeptAndUnfolded) {
  // Each turn stands for one state: t1 is folded below, t2 is left alone, t3 stopped with an error
  // and was reverted, and t4 has a prompt but no end.
  std::string stream = stream_of(testing::joined({
      testing::turn("t1"), testing::turn("t2"), testing::turn("t3", "stops", "it broke"),
      {testing::revert("t3")}, {testing::turn_start("t4"), testing::prompt("t4", std::string(200, 'y'))},
  }));
  ASSERT_TRUE(review::detour::fold_as(engine(), stream, std::nullopt, {"t1"}, "nope", "agent", testing::kNow + 100));
  auto turns = recent_turns(engine(), stream);
  ASSERT_TRUE(turns) << turns.error();
  struct Expected {
    std::string id;
    bool foldable, in_detour, undo, ended;
    json stopped;
  };
  // t2 alone is foldable. t1 is already in a detour, t3 is undone and t4 has not ended. `stopped`
  // carries the error text, and is null for a turn that ended without one or is still running.
  const Expected expected[] = {
      {"t1", false, true, false, true, nullptr},
      {"t2", true, false, false, true, nullptr},
      {"t3", false, false, true, true, "it broke"},
      {"t4", false, false, false, false, nullptr},
  };
  ASSERT_EQ(turns->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const json& turn = (*turns)[i];
    EXPECT_EQ(turn["id"], expected[i].id);
    EXPECT_EQ(turn["foldable"], expected[i].foldable) << expected[i].id;
    EXPECT_EQ(turn["in_detour"], expected[i].in_detour) << expected[i].id;
    EXPECT_EQ(turn["undo"], expected[i].undo) << expected[i].id;
    EXPECT_EQ(turn["ended"], expected[i].ended) << expected[i].id;
    EXPECT_EQ(turn["stopped"], expected[i].stopped) << expected[i].id;
  }
  // The prompt of 200 characters is cut to 160 with no ellipsis, unlike a line of read_stream.
  EXPECT_EQ((*turns)[3]["prompt"], std::string(160, 'y'));
}

TEST_F(StreamTools, BranchStreamsTellsEachStepAndWhatItWasAbout) {
  std::string stream = stream_of(testing::turn("t1", "  plan the parser  "));
  json steps = answer_of(branch_streams, stream);
  ASSERT_EQ(steps.size(), 1u);
  // A stream that follows no branch still answers one step, itself. With no summary yet, "about"
  // is its first prompt with the outer spaces trimmed.
  EXPECT_EQ(steps[0], json({{"about", "plan the parser"}, {"active", true}, {"id", stream}, {"landed", false},
                            {"title", "a stream"}}));
  // The newest summary tells it better than the first prompt.
  add(stream, {testing::turn_start("t2"), ContextSummary{.text = "the parser is planned"},
               ContextSummary{.text = "  the parser is built  "}});
  // Two summaries were added in one turn, so this also shows that the later one wins, and that it
  // is trimmed as the prompt was.
  EXPECT_EQ(answer_of(branch_streams, stream)[0]["about"], "the parser is built");
  std::string other = stream_in("git:elsewhere");
  // The `stream` argument reaches no further than the caller's own project, as in read_stream.
  EXPECT_EQ(held(branch_streams, stream, {{"stream", other}}), ToolOutcome::failure("no such stream"));
}

}  // namespace
}  // namespace qv_client_core::mcp
