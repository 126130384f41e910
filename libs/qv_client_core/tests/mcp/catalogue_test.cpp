// The tool catalogue: the same 22 descriptors for everyone, in their order,
// with schemas that carry only what an agent may rely on.

#include <gtest/gtest.h>

#include <set>

#include "qv_client_core/mcp/call.hpp"
#include "qv_client_core/mcp/catalogue.hpp"

namespace qv_client_core::mcp {
namespace {

using nlohmann::json;

// Pins the tool catalogue down from several sides: the names and their order, the keys a
// descriptor and its schema may hold, which arguments are required or described, and a few texts
// word for word. The tests take a fresh catalogue and look tools up by name through this helper.
// It returns a reference into the array it is given, so that array must outlive the result. An
// unknown name throws, which fails the running test with the name in the message instead of
// reading a missing entry.
const json& tool(const json& tools, std::string_view name) {
  for (const json& entry : tools) {
    if (entry["name"] == name) return entry;
  }
  throw std::runtime_error("no tool " + std::string(name));
}

TEST(Catalogue, ListsTheToolsInTheirOrderTheSameEveryTime) {
  const std::vector<std::string> names = {
      "stream_info",      "list_streams",      "read_stream",  "search_streams", "branch_streams",
      "why",              "architecture",      "architecture_map", "architecture_type", "architecture_would",
      "architecture_find", "post_questions",   "review_status", "review_comments", "report_check",
      "merge_queue",      "work_in_checkout",  "land",         "mark_detour",    "check_policy",
      "personal_policy",  "guide",
  };
  json tools = catalogue();
  ASSERT_TRUE(tools.is_array());
  std::vector<std::string> listed;
  for (const json& entry : tools) listed.push_back(entry["name"]);
  // Comparing the vectors whole catches a tool that is missing, added, listed twice or moved.
  EXPECT_EQ(listed, names);
  // The second call is compared as text, so a difference in any value or in the order of an array
  // shows up.
  EXPECT_EQ(compact(catalogue()), compact(tools));

  // Every held tool is listed, so "tools/call" serves nothing the catalogue hides.
  for (const HeldTool& held : held_tools()) {
    // The check runs one way: a held tool must be listed, but a listed tool that is not held
    // passes here.
    EXPECT_NE(std::ranges::find(listed, held.name), listed.end()) << held.name;
  }
}

TEST(Catalogue, DescriptorsAndSchemasCarryOnlyTheirOwnKeys) {
  const std::set<std::string> descriptor_keys{"description", "inputSchema", "name"};
  // A schema keyword outside this set, such as a default or a minimum, fails the test until it is
  // added here on purpose.
  const std::set<std::string> property_keys{"description", "enum", "items", "maxItems", "minItems", "type"};
  for (const json& entry : catalogue()) {
    std::set<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.insert(key);
    EXPECT_EQ(keys, descriptor_keys) << entry["name"];
    // The writer sorts keys, so the description leads the text of a descriptor, ahead of
    // inputSchema and name.
    EXPECT_TRUE(compact(entry).starts_with(R"({"description":)")) << entry["name"];
    const json& schema = entry["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    // A const json must not be indexed with a key it lacks, so the lookup waits for contains. A
    // tool without required arguments leaves the key out; an empty list is refused.
    if (schema.contains("required")) {
      EXPECT_FALSE(schema["required"].empty()) << entry["name"];
    }
    // The walk covers the top-level properties and does not go down into items. That is why the
    // element schema of post_questions may carry required and properties, which are not in
    // property_keys.
    for (const auto& [name, property] : schema["properties"].items()) {
      for (const auto& [key, value] : property.items()) {
        EXPECT_TRUE(property_keys.contains(key)) << entry["name"] << "." << name << " has " << key;
      }
    }
  }
}

TEST(Catalogue, SchemasSayWhatIsRequiredAndDescribed) {
  json tools = catalogue();
  // The whole schema is compared, so a tool without arguments still has to carry an empty
  // properties object, and may not carry required.
  const json empty = {{"type", "object"}, {"properties", json::object()}};
  for (const char* name : {"stream_info", "list_streams", "review_status", "land", "personal_policy"}) {
    EXPECT_EQ(tool(tools, name)["inputSchema"], empty) << name;
  }
  for (const char* name : {"read_stream", "branch_streams", "architecture", "architecture_map", "review_comments"}) {
    EXPECT_FALSE(tool(tools, name)["inputSchema"].contains("required")) << name;
  }
  struct Required {
    const char* tool;
    json names;
  };
  // These twelve tools and the two lists of five above make up the 22 of the catalogue. A new tool
  // that is put in none of the three goes unnoticed here. The names compare by position, so path
  // must come before line for why. A brace list of one string makes an array: {"query"} stands for
  // ["query"].
  const Required required[] = {
      {"search_streams", {"query"}},  {"why", {"path", "line"}},
      {"architecture_type", {"type"}}, {"architecture_would", {"from", "to"}},
      {"architecture_find", {"name"}}, {"post_questions", {"questions"}},
      {"report_check", {"check", "verdict", "summary"}}, {"merge_queue", {"action"}},
      {"work_in_checkout", {"path"}}, {"mark_detour", {"lesson"}},
      {"check_policy", {"text"}},     {"guide", {"topic"}},
  };
  for (const Required& r : required) EXPECT_EQ(tool(tools, r.tool)["inputSchema"]["required"], r.names) << r.tool;

  // The set is exact in both directions for the properties that exist: why.line fails if it gains
  // a description, and why.path fails if it loses its own. A pair that matches no property is not
  // noticed, so a renamed argument needs its pair renamed too.
  const std::set<std::pair<std::string, std::string>> undescribed{
      {"why", "line"},
      {"architecture_map", "turn"},
      {"architecture_type", "end"},
      {"architecture_type", "scope"},
      {"architecture_type", "turn"},
      {"architecture_would", "end"},
      {"architecture_would", "scope"},
      {"architecture_would", "turn"},
      {"architecture_find", "end"},
      {"architecture_find", "scope"},
      {"architecture_find", "turn"},
      {"post_questions", "questions"},
      {"report_check", "verdict"},
      {"merge_queue", "action"},
      {"guide", "topic"},
  };
  for (const json& entry : tools) {
    for (const auto& [name, property] : entry["inputSchema"]["properties"].items()) {
      bool expected = !undescribed.contains({entry["name"], name});
      EXPECT_EQ(property.contains("description"), expected) << entry["name"] << "." << name;
    }
  }
}

TEST(Catalogue, ScopesEndsAndQuestionsAreAlikeWhereTheyRecur) {
  json tools = catalogue();
  // Arrays compare in order, so the five tools must offer the scopes in this same sequence.
  const json scopes = {"branch", "stream", "turn", "since_review"};
  for (const char* name :
       {"architecture", "architecture_map", "architecture_type", "architecture_would", "architecture_find"}) {
    const json& properties = tool(tools, name)["inputSchema"]["properties"];
    EXPECT_EQ(properties["scope"]["enum"], scopes) << name;
    // architecture alone has no end to choose. The name is wrapped in a string_view because
    // comparing two char pointers would compare addresses, not text.
    EXPECT_EQ(properties.contains("end"), std::string_view(name) != "architecture") << name;
    if (properties.contains("end")) {
      EXPECT_EQ(properties["end"]["enum"], json({"after", "before"})) << name;
    }
  }
  // The bounds stated to the agent match those the tool enforces: an empty list and a list of
  // eleven are both refused when posted.
  const json& questions = tool(tools, "post_questions")["inputSchema"]["properties"]["questions"];
  EXPECT_EQ(questions["minItems"], 1);
  EXPECT_EQ(questions["maxItems"], 10);
  EXPECT_EQ(questions["items"]["type"], "object");
  EXPECT_EQ(questions["items"]["required"], json({"question"}));
  // The inner pair makes an object, so this is {"type":"string"} for the elements of choices,
  // whereas {"question"} above is an array of one name.
  EXPECT_EQ(questions["items"]["properties"]["choices"]["items"], json({{"type", "string"}}));
  for (const json& entry : tools) {
    for (const auto& [name, property] : entry["inputSchema"]["properties"].items()) {
      bool bounded = property.contains("minItems") || property.contains("maxItems");
      // The equality works both ways: a property of post_questions without bounds fails, and so
      // does a bounded property of another tool.
      EXPECT_EQ(bounded, entry["name"] == "post_questions") << entry["name"] << "." << name;
    }
  }
}

TEST(Catalogue, TextsStandAsAgentsReadThem) {
  json tools = catalogue();
  EXPECT_EQ(tool(tools, "stream_info")["description"],
            "This Quorvell stream: id, title, the branch it follows and its target, the checkout, the commits linked "
            "to it, and teammates' requests still waiting.");
  EXPECT_EQ(tool(tools, "guide")["description"],
            "Quorvell's instructions: how to write commit messages here (commit-message), how Quorvell works for "
            "answering questions about it (quorvell-help), and how to write the review policy .quorvell/policy.toml "
            "(quorvell-policy).");
  EXPECT_EQ(tool(tools, "guide")["inputSchema"]["properties"]["topic"]["enum"],
            json({"commit-message", "quorvell-help", "quorvell-policy"}));
  EXPECT_EQ(tool(tools, "mark_detour")["inputSchema"]["properties"]["lesson"]["description"],
            "One line: what was wrong on that path and what worked instead, such as \"The build needs the "
            "toolchain's env script sourced first; plain cmake found the wrong compiler.\"");
  // Comparing the property as a whole also fails when a key is added or the type changes, not just
  // when the wording does.
  EXPECT_EQ(tool(tools, "read_stream")["inputSchema"]["properties"]["limit"],
            json({{"description", "How many events (default 60)."}, {"type", "integer"}}));
  EXPECT_EQ(tool(tools, "review_comments")["inputSchema"]["properties"]["resolve"],
            json({{"description", "Ids of open threads to mark resolved first."},
                  {"items", {{"type", "string"}}},
                  {"type", "array"}}));
  // The schema is compared as text with sorted keys: properties, required, type. The enum is an
  // array and keeps its own order, show before join before leave.
  EXPECT_EQ(compact(tool(tools, "merge_queue")["inputSchema"]),
            R"({"properties":{"action":{"enum":["show","join","leave"],"type":"string"}},"required":["action"],)"
            R"("type":"object"})");
}

}  // namespace
}  // namespace qv_client_core::mcp
