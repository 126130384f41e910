// Configuration options: the agent's form read leniently, and the program's
// stored form written exactly and read back strictly.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qv_agent/acp_config.hpp"

namespace qv_agent::acp {
namespace {

// Builds the expected options with three small helpers and compares them with what the readers
// return for JSON texts held in case tables. In the agent's form an entry that does not read drops
// out of the list without an error, and groups are folded into one flat list of choices. In the
// stored form a failed read yields an error text, which is compared in full. The two forms use
// different keys, `currentValue` and `options` against `current` and `choices`. The helpers derive
// names from ids and values, so the JSON must say "Name m" for id m and "Na" for value a.
SelectChoice choice(std::string value, std::optional<std::string> group = std::nullopt) {
  return {value, "N" + value, std::nullopt, std::move(group)};
}

// Description and category stay absent; a test that needs them sets them afterwards. The current
// value is not checked against the choices, so `select("m", "zz", {choice("a")})` can describe an
// option whose current value is not listed.
ConfigOption select(std::string id, std::string current, std::vector<SelectChoice> choices) {
  return {id, "Name " + id, std::nullopt, std::nullopt, {ConfigKind::Select{std::move(current), std::move(choices)}}};
}

ConfigOption boolean(std::string id, bool current) {
  return {id, "Name " + id, std::nullopt, std::nullopt, {ConfigKind::Boolean{current}}};
}

// Entries are judged one by one: of the three in the "without id" case the last is dropped and the
// first two stay in order. A value that is not an array gives an empty list rather than an error.
TEST(AcpConfigAgentForm, ListsKeepWhatReadsInOrder) {
  struct Case {
    const char* name;
    const char* value;
    std::vector<ConfigOption> expected;
  };
  // Only the shape is checked, not the sense: a current value "zz" outside the choices, an empty
  // `options` array and a repeated id all read. Since the select with empty options reads, the
  // rows with "Select" or a numeric current value are dropped for that one field alone.
  const Case cases[] = {
      {"null (a missing key)", "null", {}},
      {"an object", R"({"id":"m"})", {}},
      {"a text", R"("m")", {}},
      {"valid options around one without id",
       R"([{"type":"select","id":"m","name":"Name m","currentValue":"a","options":[{"value":"a","name":"Na"}]},
           {"type":"boolean","id":"f","name":"Name f","currentValue":true},
           {"type":"boolean","name":"Name g","currentValue":false}])",
       {select("m", "a", {choice("a")}), boolean("f", true)}},
      {"type in other letter case", R"([{"type":"Select","id":"m","name":"Name m","currentValue":"a","options":[]}])", {}},
      {"unknown type", R"([{"type":"number","id":"m","name":"Name m","currentValue":1}])", {}},
      {"numeric type", R"([{"type":1,"id":"m","name":"Name m","currentValue":"a","options":[]}])", {}},
      {"boolean whose current value is a text", R"([{"type":"boolean","id":"f","name":"Name f","currentValue":"true"}])", {}},
      {"boolean without current value", R"([{"type":"boolean","id":"f","name":"Name f"}])", {}},
      {"select without options", R"([{"type":"select","id":"m","name":"Name m","currentValue":"a"}])", {}},
      {"select whose options are an object",
       R"([{"type":"select","id":"m","name":"Name m","currentValue":"a","options":{}}])", {}},
      {"select with empty options", R"([{"type":"select","id":"m","name":"Name m","currentValue":"a","options":[]}])",
       {select("m", "a", {})}},
      {"select whose current value is not listed",
       R"([{"type":"select","id":"m","name":"Name m","currentValue":"zz","options":[{"value":"a","name":"Na"}]}])",
       {select("m", "zz", {choice("a")})}},
      {"select whose current value is a number",
       R"([{"type":"select","id":"m","name":"Name m","currentValue":1,"options":[]}])", {}},
      {"option without a string name", R"([{"type":"boolean","id":"f","name":5,"currentValue":true}])", {}},
      {"two options with one id",
       R"([{"type":"boolean","id":"f","name":"Name f","currentValue":true},
           {"type":"boolean","id":"f","name":"Name f","currentValue":false}])",
       {boolean("f", true), boolean("f", false)}},
  };
  for (const Case& c : cases) {
    // Puts the case name into any failure message of this round, because the loop goes on after a
    // failed EXPECT.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConfigOption::list_from(Json::parse(c.value)), c.expected);
  }
}

TEST(AcpConfigAgentForm, OptionalTextsCountOnlyAsStrings) {
  // A mistyped optional field must not cost the whole entry: the second option has the number 7
  // and a null here and still reads, with both fields absent.
  auto options = ConfigOption::list_from(Json::parse(
      R"([{"type":"boolean","id":"f","name":"F","currentValue":true,"description":"Faster","category":"model"},
          {"type":"boolean","id":"g","name":"G","currentValue":true,"description":7,"category":null}])"));
  // Has to stop the test on a wrong count, since the lines below index both elements.
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].description, "Faster");
  EXPECT_EQ(options[0].category, "model");
  EXPECT_EQ(options[1].description, std::nullopt);
  EXPECT_EQ(options[1].category, std::nullopt);
}

// What makes an entry a group is an `options` array; when `options` holds an object, the entry is
// read as a plain choice.
TEST(AcpConfigAgentForm, GroupsAreFlattenedOneLevelDeep) {
  struct Case {
    const char* name;
    const char* entries;  // the select option's "options"
    std::vector<SelectChoice> expected;
  };
  // In the first case "a" has no group, "b" and "c" take the group name "G", and the entry with
  // value "d" is dropped for want of a name, which leaves three choices. A missing or numeric
  // group name leaves the choices ungrouped instead of losing them. Inside a group nothing is
  // unfolded again: "b" keeps its place as a choice and its inner "x" is ignored, while "H" has no
  // value and drops out.
  const Case cases[] = {
      {"a choice, a named group of two and a nameless choice",
       R"([{"value":"a","name":"Na"},
           {"name":"G","options":[{"value":"b","name":"Nb"},{"value":"c","name":"Nc"}]},
           {"value":"d"}])",
       {choice("a"), choice("b", "G"), choice("c", "G")}},
      {"a group without a name", R"([{"options":[{"value":"b","name":"Nb"}]}])", {choice("b")}},
      {"a group with a numeric name", R"([{"name":3,"options":[{"value":"b","name":"Nb"}]}])", {choice("b")}},
      {"a group with no choices", R"([{"name":"G","options":[]},{"value":"a","name":"Na"}])", {choice("a")}},
      {"options holding an object make a plain choice", R"([{"value":"a","name":"Na","options":{}}])", {choice("a")}},
      {"a group inside a group is read as a choice",
       R"([{"name":"G","options":[{"value":"b","name":"Nb","options":[{"value":"x","name":"Nx"}]},{"name":"H","options":[]}]}])",
       {choice("b", "G")}},
      {"a choice with a numeric value", R"([{"value":1,"name":"N1"},{"value":"a","name":"Na"}])", {choice("a")}},
      {"a choice that is not an object", R"([null,"a",{"value":"a","name":"Na"}])", {choice("a")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The option is complete except for `options`, which the next line fills from the case, so the
    // rows need to hold only the array.
    Json option = Json::parse(R"({"type":"select","id":"m","name":"Name m","currentValue":"a"})");
    option["options"] = Json::parse(c.entries);
    auto read = ConfigOption::from_value(option);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<ConfigKind::Select>(read->kind.value).choices, c.expected);
  }
  // The group comes from the second argument, not from the JSON, which is how a choice inside a
  // group learns the name of its parent.
  auto described = SelectChoice::from_value(Json::parse(R"({"value":"a","name":"Na","description":"first"})"), "G");
  EXPECT_EQ(described, (SelectChoice{"a", "Na", "first", "G"}));
}

TEST(AcpConfigStoredForm, WritesTheExactJson) {
  // One choice leaves the optional fields absent and the other fills them, so a single text shows
  // both the null and the string form.
  ConfigOption full = select("model", "b", {choice("a"), SelectChoice{"b", "Nb", "second", "Big"}});
  full.description = "Which model";
  full.category = "model";
  struct Case {
    const char* name;
    ConfigOption option;
    const char* expected;
  };
  // Key order is part of the expectation: `id` and `name` come first and the kind's own keys last,
  // beside them rather than in a nested object. Absent texts are written as null, not left out.
  // Adjacent raw strings join into one text.
  const Case cases[] = {
      {"select",
       full,
       R"({"id":"model","name":"Name model","description":"Which model","category":"model","type":"select","current":"b",)"
       R"("choices":[{"value":"a","name":"Na","description":null,"group":null},)"
       R"({"value":"b","name":"Nb","description":"second","group":"Big"}]})"},
      {"boolean has no choices", boolean("fast", false),
       R"({"id":"fast","name":"Name fast","description":null,"category":null,"type":"boolean","current":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConfigOption::to_stored(c.option).dump(), c.expected);
    // Holds only if the read succeeded and gave back an equal option, so a failed read fails here
    // too.
    EXPECT_EQ(ConfigOption::from_stored(ConfigOption::to_stored(c.option)), c.option);
  }
  // Adds a select with no choices to the round trip and checks that the list keeps its order.
  const std::vector<ConfigOption> list{full, boolean("fast", true), select("empty", "", {})};
  EXPECT_EQ(ConfigOption::list_from_stored(ConfigOption::list_to_stored(list)), list);
}

TEST(AcpConfigStoredForm, ReadsBackStrictly) {
  struct Case {
    const char* name;
    const char* value;
    std::string error;  // empty: it reads
  };
  // Strictness concerns the known fields: key order is free, unknown keys are skipped, and a
  // missing description counts as absent. A choice may also be an array by position, and
  // ["a","Na"] reads although it stops before description and group. Messages carry no path, so a
  // choice without `name` says just "missing field `name`".
  const Case cases[] = {
      {"kind keys first, unknown keys skipped, nulls absent",
       R"({"type":"select","choices":[],"current":"a","id":"m","name":"M","description":null,"extra":[1]})", ""},
      {"choice as an array", R"({"id":"m","name":"M","type":"select","current":"a","choices":[["a","Na"]]})", ""},
      {"no description at all", R"({"id":"f","name":"F","type":"boolean","current":true})", ""},
      {"unknown type", R"({"id":"m","name":"M","type":"toggle","current":true})",
       "unknown variant `toggle`, expected `select` or `boolean`"},
      {"type in other letter case", R"({"id":"m","name":"M","type":"Boolean","current":true})",
       "unknown variant `Boolean`, expected `select` or `boolean`"},
      {"no type", R"({"id":"m","name":"M","current":true})", "missing field `type`"},
      {"no id", R"({"name":"M","type":"boolean","current":true})", "missing field `id`"},
      {"numeric name", R"({"id":"m","name":2,"type":"boolean","current":true})",
       "invalid type: integer `2`, expected a string"},
      {"boolean without current", R"({"id":"m","name":"M","type":"boolean"})", "missing field `current`"},
      {"boolean with a text current", R"({"id":"m","name":"M","type":"boolean","current":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {"select without choices", R"({"id":"m","name":"M","type":"select","current":"a"})", "missing field `choices`"},
      {"select with a boolean current", R"({"id":"m","name":"M","type":"select","current":true,"choices":[]})",
       "invalid type: boolean `true`, expected a string"},
      {"choice without name", R"({"id":"m","name":"M","type":"select","current":"a","choices":[{"value":"a"}]})",
       "missing field `name`"},
      {"choices an object", R"({"id":"m","name":"M","type":"select","current":"a","choices":{}})",
       "invalid type: map, expected a sequence"},
      {"an array", R"(["m","M"])", "invalid type: sequence, expected struct ConfigOption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ConfigOption::from_stored(Json::parse(c.value));
    if (c.error.empty()) {
      // The streamed error is evaluated only when the expectation fails, which matters because
      // `error()` may be called only on a failed read.
      EXPECT_TRUE(read) << read.error();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // The table checks only that such input reads; this one looks at the result, where a null must
  // have become an absent description.
  auto absent = ConfigOption::from_stored(Json::parse(R"({"id":"f","name":"F","description":null,"type":"boolean","current":true})"));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->description, std::nullopt);
  EXPECT_EQ(ConfigOption::list_from_stored(Json::parse("{}")).error(), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace qv_agent::acp
