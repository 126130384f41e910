// AgentQuestion (with its AskedQuestion and QuestionAnswer items and their JSON
// forms), AgentRequest and Detour: their exact bytes, what readers accept from
// other writers, and how reading fails.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "qv_testing/cbor_build.hpp"
#include "qv_model/payload.hpp"
#include "record_checks.hpp"

namespace qv_model::testing {
namespace {

// Runs tables of cases through the shared checkers. The write tests compare a record's encoded
// form, byte for byte, with a hand-built CBOR map and read it back; the read tests decode
// hand-built maps and compare whole records; the failure table matches full error texts. The
// Fields constants are small inputs that cases vary with set and without, so a case differs from
// its base only in the keys it names. The JSON test stands apart and checks the text form of the
// two nested item types.
constexpr const char* kRequestId = "6f1c2d3e-4b5a-4c6d-8e7f-901a2b3c4d5e";
constexpr const char* kDetourId = "0190f3a2-7c4e-7b1a-9d2e-3f4a5b6c7d8e";

// Both keys are required, as the failure table shows by taking them out. The two lists are absent
// because a reader fills them in as empty, so cases add only the list they are about.
const Fields kAgentQuestion = {{"op", "answered"}, {"turn_id", kTurnId}};
// A question reads from these two keys alone: choices then comes out empty and context without a
// value.
const Fields kAsked = {{"id", "q1a2b3c4d"}, {"text", "Which port?"}};
// An answer has no optional part. This map is the base for the failure cases that take out one key
// at a time, and each of the three gives its own missing field text.
const Fields kAnswer = {{"id", "q1a2b3c4d"}, {"question", "Which port?"}, {"answer", "8080"}};
// The keys left out have different defaults: intent and text become empty strings, while comment
// becomes an optional without a value.
const Fields kAgentRequest = {{"request_id", kRequestId}, {"op", "decline"}};
// With only these keys, turns reads as an empty list and lesson and by as empty strings.
const Fields kDetour = {{"detour_id", kDetourId}, {"op", "unfold"}};

// An AgentQuestion map whose "questions" (or "answers") value is `list`.
Item question_with(std::string_view key, Item list) { return map_of(set(kAgentQuestion, key, std::move(list))); }

// Key order counts here, since the comparison is on bytes: a reordered field in the writer fails
// these cases even though a reader would accept it.
TEST(QuestionRecordsWrite, AgentQuestion) {
  // Empty parts are written out, not dropped, so both records have four pairs. The raw byte 80 is
  // a CBOR array of length zero, the form of an empty list, while a question without context gets
  // a null. Writing null for an empty list would break reading back, because the reader refuses
  // null where it expects an array.
  check_written<AgentQuestion>({
      {"posted: four pairs, answers an empty array",
       {.op = "posted",
        .turn_id = kTurnId,
        .questions =
            {{.id = "q1a2b3c4d", .text = "Which port?", .choices = {"8080", "9090"}, .context = "the dev server"},
             {.id = "q0000ffff", .text = "Keep the old flag?"}}},
       map({{"op", "posted"},
            {"turn_id", kTurnId},
            {"questions", array({map({{"id", "q1a2b3c4d"},
                                      {"text", "Which port?"},
                                      {"choices", array({"8080", "9090"})},
                                      {"context", "the dev server"}}),
                                 map({{"id", "q0000ffff"},
                                      {"text", "Keep the old flag?"},
                                      {"choices", raw("80")},
                                      {"context", null()}})})},
            {"answers", raw("80")}})},
      {"answered: questions an empty array",
       {.op = "answered",
        .turn_id = kTurnId,
        .answers = {{.id = "q1a2b3c4d", .question = "Which port?", .answer = "8080"}}},
       map({{"op", "answered"},
            {"turn_id", kTurnId},
            {"questions", raw("80")},
            {"answers", array({map({{"id", "q1a2b3c4d"}, {"question", "Which port?"}, {"answer", "8080"}})})}})},
  });
}

TEST(QuestionRecordsWrite, AgentRequestAndDetour) {
  // Plain strings and optionals differ when unset: intent and text go out as "", comment as null.
  // The difference matters to the reader, which takes null for comment but fails on it for intent
  // and text. The detour id in the second case is only some identifier text; nothing here ties the
  // request to a detour.
  check_written<AgentRequest>({
      {"decline: empty texts and a null comment, five pairs",
       {.request_id = kRequestId, .op = "decline"},
       map({{"request_id", kRequestId}, {"op", "decline"}, {"intent", ""}, {"text", ""}, {"comment", null()}})},
      {"ask about a comment",
       {.request_id = kRequestId, .op = "ask", .intent = "question", .text = "Why this lock?", .comment = kDetourId},
       map({{"request_id", kRequestId},
            {"op", "ask"},
            {"intent", "question"},
            {"text", "Why this lock?"},
            {"comment", kDetourId}})},
  });
  // An unfold still carries turns, lesson and by in their empty forms, so the number of pairs
  // stays at five whatever the op. The fold case pins the order of turns, which must come out as
  // given, t1 before t2.
  check_written<Detour>({
      {"unfold: empty turns, lesson and by, five pairs",
       {.detour_id = kDetourId, .op = "unfold"},
       map({{"detour_id", kDetourId}, {"op", "unfold"}, {"turns", raw("80")}, {"lesson", ""}, {"by", ""}})},
      {"fold: turns in order",
       {.detour_id = kDetourId, .op = "fold", .turns = {"t1", "t2"}, .lesson = "The cache was stale.", .by = "agent"},
       map({{"detour_id", kDetourId},
            {"op", "fold"},
            {"turns", array({"t1", "t2"})},
            {"lesson", "The cache was stale."},
            {"by", "agent"}})},
  });
}

TEST(QuestionRecordsRead, AgentQuestion) {
  // Equality covers the whole record, so comparing with this value also proves that lists missing
  // from the input came out empty.
  const AgentQuestion bare{.op = "answered", .turn_id = kTurnId};
  // The one expected result for a context that is absent, null or undefined, and for choices that
  // are absent or an empty byte string.
  const AskedQuestion asked{.id = "q1a2b3c4d", .text = "Which port?"};
  // The op stays "answered" in spite of the helper's name, because question_with builds its inputs
  // from kAgentQuestion. Changing the op in one place only would make these comparisons fail.
  auto posted = [&](std::vector<AskedQuestion> questions) {
    return AgentQuestion{.op = "answered", .turn_id = kTurnId, .questions = std::move(questions)};
  };
  // A byte string is accepted where a list is expected and read as a sequence of its bytes. The
  // raw byte 40 is a byte string of length zero, so it gives an empty list; the failure table has
  // the other side, where 41 05 yields the element 5, which is no question. Unknown keys are
  // passed over with their nested or tagged values, and op is kept as text without a check against
  // known words.
  check_read<AgentQuestion>({
      {"only op and turn_id: empty lists", map_of(kAgentQuestion), bare},
      {"lists as empty byte strings", map_of(set(set(kAgentQuestion, "questions", raw("40")), "answers", raw("40"))),
       bare},
      {"a question without choices and context", question_with("questions", array({map_of(kAsked)})), posted({asked})},
      {"context null", question_with("questions", array({map_of(set(kAsked, "context", null()))})), posted({asked})},
      {"context undefined", question_with("questions", array({map_of(set(kAsked, "context", undefined()))})),
       posted({asked})},
      {"choices as an empty byte string",
       question_with("questions", array({map_of(set(kAsked, "choices", raw("40")))})), posted({asked})},
      {"keys in another order, unknown keys skipped",
       map({{"answers", indefinite_array({map({{"answer", "8080"},
                                               {"extra", array({uint(1)})},
                                               {"question", "Which port?"},
                                               {"id", "q1a2b3c4d"}})})},
            {"seen_by", map({{"ana", tag(1, uint(1700000000))}})},
            {"turn_id", kTurnId},
            {"op", "answered"}}),
       {.op = "answered",
        .turn_id = kTurnId,
        .answers = {{.id = "q1a2b3c4d", .question = "Which port?", .answer = "8080"}}}},
      {"any op text", map_of(set(kAgentQuestion, "op", "withdrawn")), {.op = "withdrawn", .turn_id = kTurnId}},
  });
}

TEST(QuestionRecordsRead, AgentRequestAndDetour) {
  // Absent, null and undefined comments must all give this same record, so a caller can't tell
  // afterwards which form the sender used.
  const AgentRequest declined{.request_id = kRequestId, .op = "decline"};
  check_read<AgentRequest>({
      {"only request_id and op", map_of(kAgentRequest), declined},
      {"comment null", map_of(set(kAgentRequest, "comment", null())), declined},
      {"comment undefined", map_of(set(kAgentRequest, "comment", undefined())), declined},
      {"keys in another order, an unknown key skipped",
       map({{"text", "Looks slow"},
            {"intent", "feedback"},
            {"op", "ask"},
            {"reactions", array({"+1"})},
            {"request_id", kRequestId}}),
       {.request_id = kRequestId, .op = "ask", .intent = "feedback", .text = "Looks slow"}},
  });
  // An indefinite array carries no length and ends with a break byte, so the reader has to collect
  // turns until it meets that byte and still keep their order.
  check_read<Detour>({
      {"only detour_id and op", map_of(kDetour), {.detour_id = kDetourId, .op = "unfold"}},
      {"turns as an indefinite array",
       map_of(set(set(kDetour, "op", "fold"), "turns", indefinite_array({"t1", "t2"}))),
       {.detour_id = kDetourId, .op = "fold", .turns = {"t1", "t2"}}},
  });
}

// The expected texts are complete, because exactly puts the common prefix in front: the first case
// wants "header decode failed: missing field `op`". An input that reads after all, or fails with
// another error variant, returns a marker that matches none of them.
TEST(QuestionRecordsRead, Failures) {
  // When several keys are missing, the error names the first in field order, so without op and
  // turn_id it is op. Errors inside a list item carry no path: a question and an answer without id
  // give the same text. Null is refused for lists and plain strings, although leaving those keys
  // out is fine. A repeated key fails even when both values are equal, as with request_id.
  check_failing({
      {"question record without op", read_error<AgentQuestion>, map_of(without(kAgentQuestion, {"op"})),
       exactly("missing field `op`")},
      {"question record without op and turn_id", read_error<AgentQuestion>,
       map_of(without(kAgentQuestion, {"op", "turn_id"})), exactly("missing field `op`")},
      {"question record without turn_id", read_error<AgentQuestion>, map_of(without(kAgentQuestion, {"turn_id"})),
       exactly("missing field `turn_id`")},
      {"questions null", read_error<AgentQuestion>, question_with("questions", null()),
       exactly("invalid type: null, expected array")},
      {"answers null", read_error<AgentQuestion>, question_with("answers", null()),
       exactly("invalid type: null, expected array")},
      {"questions the one byte 5", read_error<AgentQuestion>, question_with("questions", raw("41 05")),
       exactly("invalid type: integer `5`, expected struct AskedQuestion")},
      {"answers the one byte 5", read_error<AgentQuestion>, question_with("answers", raw("41 05")),
       exactly("invalid type: integer `5`, expected struct QuestionAnswer")},
      {"a question that is not a map", read_error<AgentQuestion>, question_with("questions", array({"Which port?"})),
       exactly("invalid type: string, expected map")},
      {"a question without text", read_error<AgentQuestion>,
       question_with("questions", array({map_of(without(kAsked, {"text"}))})), exactly("missing field `text`")},
      {"a question without id", read_error<AgentQuestion>,
       question_with("questions", array({map_of(without(kAsked, {"id"}))})), exactly("missing field `id`")},
      {"choices null", read_error<AgentQuestion>,
       question_with("questions", array({map_of(set(kAsked, "choices", null()))})),
       exactly("invalid type: null, expected array")},
      {"an answer without id", read_error<AgentQuestion>,
       question_with("answers", array({map_of(without(kAnswer, {"id"}))})), exactly("missing field `id`")},
      {"an answer without question", read_error<AgentQuestion>,
       question_with("answers", array({map_of(without(kAnswer, {"question"}))})), exactly("missing field `question`")},
      {"an answer without answer", read_error<AgentQuestion>,
       question_with("answers", array({map_of(without(kAnswer, {"answer"}))})), exactly("missing field `answer`")},
      {"request without op", read_error<AgentRequest>, map_of(without(kAgentRequest, {"op"})),
       exactly("missing field `op`")},
      {"request without request_id and op", read_error<AgentRequest>,
       map_of(without(kAgentRequest, {"request_id", "op"})), exactly("missing field `request_id`")},
      {"request intent null", read_error<AgentRequest>, map_of(set(kAgentRequest, "intent", null())),
       exactly("invalid type: null, expected a string")},
      {"request text null", read_error<AgentRequest>, map_of(set(kAgentRequest, "text", null())),
       exactly("invalid type: null, expected a string")},
      {"request_id given twice", read_error<AgentRequest>,
       map({{"request_id", kRequestId}, {"op", "ask"}, {"request_id", kRequestId}}),
       exactly("duplicate field `request_id`")},
      {"detour without detour_id", read_error<Detour>, map_of(without(kDetour, {"detour_id"})),
       exactly("missing field `detour_id`")},
      {"detour turns null", read_error<Detour>, map_of(set(kDetour, "turns", null())),
       exactly("invalid type: null, expected array")},
      {"detour lesson null", read_error<Detour>, map_of(set(kDetour, "lesson", null())),
       exactly("invalid type: null, expected a string")},
      {"detour by as a byte string", read_error<Detour>, map_of(set(kDetour, "by", bytes("agent"))),
       exactly("invalid type: bytes, expected a string")},
      {"detour as an array", read_error<Detour>, array({kDetourId, "unfold"}),
       exactly("invalid type: sequence, expected map")},
  });
}

TEST(QuestionRecordsJson, Forms) {
  struct Case {
    const char* name;
    // The ordered variant keeps keys in the order they were inserted. The default nlohmann type
    // sorts them, which would put choices before id and break the comparison with the expected
    // text.
    nlohmann::ordered_json json;
    std::string expected;
  };
  // An empty choices list stays an array and a missing context stays a visible null, so a consumer
  // of the JSON finds the same keys in every question.
  const Case cases[] = {
      {"question without context: context present as null",
       to_json(AskedQuestion{.id = "q1a2b3c4d", .text = "Which port?"}),
       R"({"id":"q1a2b3c4d","text":"Which port?","choices":[],"context":null})"},
      {"question with choices and context",
       to_json(AskedQuestion{.id = "q1a2b3c4d", .text = "Which port?", .choices = {"8080", "9090"}, .context = "dev"}),
       R"({"id":"q1a2b3c4d","text":"Which port?","choices":["8080","9090"],"context":"dev"})"},
      {"answer", to_json(QuestionAnswer{.id = "q1a2b3c4d", .question = "Which port?", .answer = "8080"}),
       R"({"id":"q1a2b3c4d","question":"Which port?","answer":"8080"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called without an indent, dump gives the compact form, which is why the expected strings
    // have no spaces between tokens.
    EXPECT_EQ(c.json.dump(), c.expected);
  }
}

}  // namespace
}  // namespace qv_model::testing
