// AgentQuestion (with its AskedQuestion and QuestionAnswer items and their JSON
// forms), AgentRequest and Detour: their exact bytes, what readers accept from
// other writers, and how reading fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cbor_build.hpp"
#include "qv_model/payload.hpp"

namespace qv_model::testing {
namespace {

// The pairs of a map (written with map_of), so that a case can start from a valid
// record's pairs and drop or change one of them.
using Fields = std::vector<Pair>;

bool has_key(const Pair& pair, std::string_view key) { return pair.first.bytes == text(key).bytes; }

Fields without(Fields fields, std::initializer_list<std::string_view> keys) {
  std::erase_if(fields, [&](const Pair& pair) {
    return std::ranges::any_of(keys, [&](std::string_view key) { return has_key(pair, key); });
  });
  return fields;
}

// Replaces the value under `key`, or adds the pair at the end.
Fields set(Fields fields, std::string_view key, Item value) {
  auto found = std::ranges::find_if(fields, [&](const Pair& pair) { return has_key(pair, key); });
  if (found == fields.end()) {
    fields.emplace_back(text(key), std::move(value));
  } else {
    found->second = std::move(value);
  }
  return fields;
}

template <class R>
struct Written {
  const char* name;
  R record;
  Item expected;
};

// Each record writes exactly the expected bytes, writes them again unchanged,
// and reads back equal.
template <class R>
void check_written(const std::vector<Written<R>>& cases) {
  for (const Written<R>& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = to_payload(c.record);
    if (!payload) {
      ADD_FAILURE() << payload.error().text();
      continue;
    }
    EXPECT_EQ(to_hex(payload->bytes), to_hex(c.expected.bytes));
    EXPECT_EQ(to_payload(c.record)->bytes, payload->bytes);
    auto back = from_payload<R>(*payload);
    if (!back) {
      ADD_FAILURE() << back.error().text();
      continue;
    }
    EXPECT_EQ(*back, c.record);
  }
}

template <class R>
struct Read {
  const char* name;
  Item input;
  R expected;
};

template <class R>
void check_read(const std::vector<Read<R>>& cases) {
  for (const Read<R>& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = from_payload<R>(Payload{c.input.bytes});
    if (!record) {
      ADD_FAILURE() << record.error().text();
      continue;
    }
    EXPECT_EQ(*record, c.expected);
  }
}

// The text of the decode failure reading `input` as an R.
template <class R>
std::string failure(const Item& input) {
  auto record = from_payload<R>(Payload{input.bytes});
  if (record) return "(read without failure)";
  if (record.error().variant() != CodecError::Variant::Decode) return "(not a decode failure) " + record.error().text();
  return record.error().text();
}

struct Failing {
  const char* name;
  std::string (*read)(const Item&);
  Item input;
  std::string error;  // after "header decode failed: "
};

void check_failing(const std::vector<Failing>& cases) {
  for (const Failing& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.read(c.input), "header decode failed: " + c.error);
  }
}

constexpr const char* kTurnId = "0190f39f-1111-7222-8333-444455556666";
constexpr const char* kRequestId = "6f1c2d3e-4b5a-4c6d-8e7f-901a2b3c4d5e";
constexpr const char* kDetourId = "0190f3a2-7c4e-7b1a-9d2e-3f4a5b6c7d8e";

const Fields kAgentQuestion = {{"op", "answered"}, {"turn_id", kTurnId}};
const Fields kAsked = {{"id", "q1a2b3c4d"}, {"text", "Which port?"}};
const Fields kAnswer = {{"id", "q1a2b3c4d"}, {"question", "Which port?"}, {"answer", "8080"}};
const Fields kAgentRequest = {{"request_id", kRequestId}, {"op", "decline"}};
const Fields kDetour = {{"detour_id", kDetourId}, {"op", "unfold"}};

// An AgentQuestion map whose "questions" (or "answers") value is `list`.
Item question_with(std::string_view key, Item list) { return map_of(set(kAgentQuestion, key, std::move(list))); }

TEST(QuestionRecordsWrite, AgentQuestion) {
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
  const AgentQuestion bare{.op = "answered", .turn_id = kTurnId};
  const AskedQuestion asked{.id = "q1a2b3c4d", .text = "Which port?"};
  auto posted = [&](std::vector<AskedQuestion> questions) {
    return AgentQuestion{.op = "answered", .turn_id = kTurnId, .questions = std::move(questions)};
  };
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
  check_read<Detour>({
      {"only detour_id and op", map_of(kDetour), {.detour_id = kDetourId, .op = "unfold"}},
      {"turns as an indefinite array",
       map_of(set(set(kDetour, "op", "fold"), "turns", indefinite_array({"t1", "t2"}))),
       {.detour_id = kDetourId, .op = "fold", .turns = {"t1", "t2"}}},
  });
}

TEST(QuestionRecordsRead, Failures) {
  check_failing({
      {"question record without op", failure<AgentQuestion>, map_of(without(kAgentQuestion, {"op"})),
       "missing field `op`"},
      {"question record without op and turn_id", failure<AgentQuestion>,
       map_of(without(kAgentQuestion, {"op", "turn_id"})), "missing field `op`"},
      {"question record without turn_id", failure<AgentQuestion>, map_of(without(kAgentQuestion, {"turn_id"})),
       "missing field `turn_id`"},
      {"questions null", failure<AgentQuestion>, question_with("questions", null()),
       "invalid type: null, expected array"},
      {"answers null", failure<AgentQuestion>, question_with("answers", null()), "invalid type: null, expected array"},
      {"questions the one byte 5", failure<AgentQuestion>, question_with("questions", raw("41 05")),
       "invalid type: integer `5`, expected struct AskedQuestion"},
      {"answers the one byte 5", failure<AgentQuestion>, question_with("answers", raw("41 05")),
       "invalid type: integer `5`, expected struct QuestionAnswer"},
      {"a question that is not a map", failure<AgentQuestion>, question_with("questions", array({"Which port?"})),
       "invalid type: string, expected map"},
      {"a question without text", failure<AgentQuestion>,
       question_with("questions", array({map_of(without(kAsked, {"text"}))})), "missing field `text`"},
      {"a question without id", failure<AgentQuestion>,
       question_with("questions", array({map_of(without(kAsked, {"id"}))})), "missing field `id`"},
      {"choices null", failure<AgentQuestion>,
       question_with("questions", array({map_of(set(kAsked, "choices", null()))})),
       "invalid type: null, expected array"},
      {"an answer without id", failure<AgentQuestion>,
       question_with("answers", array({map_of(without(kAnswer, {"id"}))})), "missing field `id`"},
      {"an answer without question", failure<AgentQuestion>,
       question_with("answers", array({map_of(without(kAnswer, {"question"}))})), "missing field `question`"},
      {"an answer without answer", failure<AgentQuestion>,
       question_with("answers", array({map_of(without(kAnswer, {"answer"}))})), "missing field `answer`"},
      {"request without op", failure<AgentRequest>, map_of(without(kAgentRequest, {"op"})), "missing field `op`"},
      {"request without request_id and op", failure<AgentRequest>, map_of(without(kAgentRequest, {"request_id", "op"})),
       "missing field `request_id`"},
      {"request intent null", failure<AgentRequest>, map_of(set(kAgentRequest, "intent", null())),
       "invalid type: null, expected a string"},
      {"request text null", failure<AgentRequest>, map_of(set(kAgentRequest, "text", null())),
       "invalid type: null, expected a string"},
      {"request_id given twice", failure<AgentRequest>,
       map({{"request_id", kRequestId}, {"op", "ask"}, {"request_id", kRequestId}}), "duplicate field `request_id`"},
      {"detour without detour_id", failure<Detour>, map_of(without(kDetour, {"detour_id"})),
       "missing field `detour_id`"},
      {"detour turns null", failure<Detour>, map_of(set(kDetour, "turns", null())),
       "invalid type: null, expected array"},
      {"detour lesson null", failure<Detour>, map_of(set(kDetour, "lesson", null())),
       "invalid type: null, expected a string"},
      {"detour by as a byte string", failure<Detour>, map_of(set(kDetour, "by", bytes("agent"))),
       "invalid type: bytes, expected a string"},
      {"detour as an array", failure<Detour>, array({kDetourId, "unfold"}), "invalid type: sequence, expected map"},
  });
}

TEST(QuestionRecordsJson, Forms) {
  struct Case {
    const char* name;
    nlohmann::ordered_json json;
    std::string expected;
  };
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
    EXPECT_EQ(c.json.dump(), c.expected);
  }
}

}  // namespace
}  // namespace qv_model::testing
