// Which agent a stream runs, the settings wanted for its next session, the
// stored profiles, and the agent list the window offers.

#include <gtest/gtest.h>

#include <memory>

#include "agent/quiet_sink.hpp"
#include "engine/engine_fixture.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_client_core/agent/hub.hpp"

namespace qv_client_core {
namespace {

using namespace qv_model;
using qv_agent::acp::ConfigKind;
using qv_agent::acp::ConfigOption;
using qv_agent::acp::PromptCapabilities;
using qv_agent::acp::SelectChoice;
using testing::EngineFixture;

// Checks how stored settings and recorded turns decide which agent a stream runs and with which
// options. The first tests write rows straight into the store and read them back through the agent
// functions, including rows that are malformed. Choices then go through a merge, where pending
// ones are laid over those of the last recorded turn. The profile tests cover the text form in
// both directions, and the last test compares the agent lists of hubs with and without a catalog
// and in fake mode. The constants here are shared by the tables: three of them have the id "model"
// and so compete for the same option.
const ConfigChoice kOpus{.id = "model", .name = "Model", .value = "opus", .label = "Opus"};
const ConfigChoice kPlan{.id = "mode", .name = "Mode", .value = "plan", .label = "Plan"};
const ConfigChoice kSonnet{.id = "model", .name = "Model", .value = "sonnet", .label = "Sonnet"};
const ConfigChoice kHaiku{.id = "model", .name = "Model", .value = "haiku", .label = "Haiku"};

// The current value may be one that is not among the two choices, which is how the "retired" case
// below is made.
ConfigOption select_option(std::string current) {
  return {.id = "model",
          .name = "Model",
          .kind = {ConfigKind::Select{.current = std::move(current),
                                      .choices = {SelectChoice{.value = "opus", .name = "Opus"},
                                                  SelectChoice{.value = "sonnet", .name = "Sonnet"}}}}};
}

ConfigOption boolean_option(bool current) {
  return {.id = "think", .name = "Thinking", .kind = {ConfigKind::Boolean{.current = current}}};
}

class AgentChoiceTest : public EngineFixture {
 protected:
  // Passing nullopt leaves the key without a value. The rows of a table share one store, so each
  // row sets every key it depends on, or the value of the row before would still count.
  void set(const std::string& key, std::optional<std::string> value) {
    ASSERT_TRUE(engine().store().set_setting(key, value));
  }
};

TEST_F(AgentChoiceTest, TheStreamsOwnChoiceThenTheDefaultThenClaude) {
  std::string stream = new_stream();
  struct Case {
    std::optional<std::string> own;
    std::optional<std::string> fallback;
    std::string chosen;
  };
  // The stream's own choice wins over the default, and the default over "claude". An empty string
  // is still a choice: it is returned as it is and does not fall through to "gemini".
  const Case cases[] = {
      {std::nullopt, std::nullopt, "claude"},
      {"codex", "gemini", "codex"},
      {std::nullopt, "gemini", "gemini"},
      {"", "gemini", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.own.value_or("(none)") << " / " << c.fallback.value_or("(none)"));
    set("agent.stream:" + stream, c.own);
    set("agent.default", c.fallback);
    auto chosen = agent::chosen_agent(engine().store(), stream);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, c.chosen);
  }
}

TEST_F(AgentChoiceTest, PendingChoicesThatDoNotReadAreNone) {
  std::string stream = new_stream();
  struct Case {
    std::optional<std::string> stored;
    std::vector<ConfigChoice> read;
  };
  // A choice may be an object or an array of its four values in order, and white space after the
  // list is accepted. Anything else gives no choices at all: a missing label, text after the list,
  // or an object in place of the list.
  const Case cases[] = {
      {std::nullopt, {}},
      {R"([{"id":"model","name":"Model","value":"opus","label":"Opus"}])" " \n", {kOpus}},
      {R"([["mode","Mode","plan","Plan"]])", {kPlan}},
      {R"([{"id":"model","name":"Model","value":"opus"}])", {}},
      {R"([{"id":"model","name":"Model","value":"opus","label":"Opus"}] x)", {}},
      {R"({"id":"model"})", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(no row)"));
    set(agent::pending_key(stream), c.stored);
    auto read = agent::pending_choices(engine().store(), stream);
    // Unreadable text is not an error: the call succeeds with an empty list, so a bad row cannot
    // keep a session from getting its settings.
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.read);
  }
}

TEST_F(AgentChoiceTest, PendingChoicesAreLaidOverTheLastRecordedOnes) {
  std::string stream = new_stream();
  // The earlier turn chose Haiku so that the rows below can show it is not brought back: the last
  // turn alone counts.
  ASSERT_TRUE(engine().record(stream, TurnStart{.turn_id = "t0", .agent = "a", .config = {kHaiku}}, TxnId::new_(), 1));
  ASSERT_TRUE(engine().record(stream, TurnStart{.turn_id = "t1", .agent = "a", .config = {kOpus, kPlan}},
                              TxnId::new_(), 2));
  struct Case {
    std::string name;
    std::optional<std::string> pending;
    std::vector<ConfigChoice> wanted;
  };
  // A pending choice removes the entry with its id and goes to the end, so Opus, Plan with Sonnet
  // pending gives Plan, Sonnet. In the third row Haiku gives Plan, Haiku, then Plan gives Haiku,
  // Plan, and Sonnet replaces Haiku to give Plan, Sonnet. The order is part of what is compared.
  const Case cases[] = {
      {"none pending", std::nullopt, {kOpus, kPlan}},
      {"one replaces its option", config_choices_to_json({kSonnet}), {kPlan, kSonnet}},
      {"the later of two wins", config_choices_to_json({kHaiku, kPlan, kSonnet}), {kPlan, kSonnet}},
      {"unreadable", "[{\"id\":\"model\"}]", {kOpus, kPlan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(agent::pending_key(stream), c.pending);
    auto wanted = agent::wanted_choices(engine(), stream);
    ASSERT_TRUE(wanted);
    EXPECT_EQ(*wanted, c.wanted);
  }

  std::string fresh = new_stream();
  set(agent::pending_key(fresh), config_choices_to_json({kSonnet}));
  // With no turn recorded there is nothing to lay over, so the pending choices stand alone.
  EXPECT_EQ(*agent::wanted_choices(engine(), fresh), std::vector<ConfigChoice>{kSonnet});
  // The id is well formed but was never created, and that is an error. A stream that merely has no
  // choices would give an empty list.
  auto unknown = agent::wanted_choices(engine(), "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream 0190f3a2-7b4c-7d5e-8f60-718293a4b5c6");
}

TEST(CurrentChoices, OnePerOptionWithItsLabel) {
  // A select takes its label from the choice with the current value, and falls back to the value
  // itself when that is no longer offered, as with "retired". A boolean is written as "true" or
  // "false" with the label "on" or "off". Repeated ids are not merged here.
  EXPECT_EQ(agent::current_choices({select_option("sonnet"), boolean_option(true), boolean_option(false),
                                    select_option("retired")}),
            (std::vector<ConfigChoice>{{"model", "Model", "sonnet", "Sonnet"},
                                       {"think", "Thinking", "true", "on"},
                                       {"think", "Thinking", "false", "off"},
                                       {"model", "Model", "retired", "retired"}}));
}

TEST(ProfileKeys, ClaudeKeepsTheUnsuffixedKey) {
  // The other agents have their id added after a colon, so a stored profile is found under the key
  // of the agent it came from.
  EXPECT_EQ(agent::profile_key("claude"), "agent.profile");
  EXPECT_EQ(agent::profile_key("fake"), "agent.profile:fake");
  EXPECT_EQ(agent::stream_agent_key("s1"), "agent.stream:s1");
  EXPECT_EQ(agent::pending_key("s1"), "agent.pending:s1");
}

TEST(Profile, WrittenInOrderAndReadBack) {
  agent::Profile profile{.agent = "Claude Code",
                         .config = {select_option("opus"), boolean_option(true)},
                         .caps = {.image = true, .embedded_context = false}};
  std::string text = profile.to_text();
  EXPECT_TRUE(text.starts_with(R"({"agent":"Claude Code","config":[)")) << text;
  EXPECT_TRUE(text.ends_with(R"("caps":{"image":true,"embeddedContext":false}})")) << text;
  EXPECT_EQ(agent::Profile::parse(text), profile);
  // A profile without an agent name has to survive the round trip as well, and come back with no
  // name instead of an empty one.
  agent::Profile nameless{.caps = {.image = false, .embedded_context = true}};
  EXPECT_EQ(agent::Profile::parse(nameless.to_text()), nameless);
}

TEST(Profile, ReadsTheFormsItAllowsAndNothingElse) {
  const agent::Profile none{};
  const agent::Profile images{.caps = {.image = true}};
  const agent::Profile named{.agent = "x", .caps = {.image = true}};
  struct Case {
    std::string text;
    std::optional<agent::Profile> read;
  };
  // Both the profile and its caps may be an object or an array in field order, and unknown keys
  // are skipped. A null agent equals an absent one. Everything else that is missing, given twice
  // or of another type refuses the whole profile, so 1 does not pass for true and an array without
  // its caps is not filled in.
  const Case cases[] = {
      {R"({"config":[],"caps":{"image":false,"embeddedContext":false}})", none},
      {R"({"agent":null,"config":[],"caps":[true,false],"extra":1})", images},
      {R"(["x",[],{"image":true,"embeddedContext":false,"video":true}])", named},
      {R"({"agent":"x","config":[]})", std::nullopt},
      {R"({"agent":"x","caps":[true,false]})", std::nullopt},
      {R"({"agent":"x","agent":"y","config":[],"caps":[true,false]})", std::nullopt},
      {R"({"config":[],"caps":{"image":true,"image":false,"embeddedContext":false}})", std::nullopt},
      {R"({"config":[],"caps":{"image":true}})", std::nullopt},
      {R"({"config":[],"caps":{"image":1,"embeddedContext":false}})", std::nullopt},
      {R"({"agent":7,"config":[],"caps":[true,false]})", std::nullopt},
      {R"(["x",[]])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(agent::Profile::parse(c.text), c.read);
  }
}

using testing::QuietSink;

TEST(AgentChoices, FakeModeThenTheCatalogThenTheBuiltInList) {
  qv_testing::TempDir folder;
  auto engine = std::make_shared<qv_model::Locked<Engine>>(
      "engine lock", Engine(testing::open_store(folder.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  // The agent is added before any hub exists, so its absence from the first list shows that a hub
  // without a catalog folder does not offer it.
  ASSERT_TRUE(qv_agent::AgentCatalog{folder.path()}.add_own({.name = "Mine", .program = "/bin/true"}));
  const auto built_in = qv_agent::agents::agents();

  auto plain = AgentHub::new_(engine, std::make_shared<QuietSink>(), false);
  EXPECT_EQ(plain->agent_choices(), built_in);

  plain->set_catalog(folder.path());
  auto listed = plain->agent_choices();
  ASSERT_EQ(listed.size(), built_in.size() + 1);
  // The built-in agents keep their order at the front of the list, and the user's own agent
  // follows them.
  EXPECT_TRUE(std::equal(built_in.begin(), built_in.end(), listed.begin()));
  EXPECT_EQ(listed.back().name, "Mine");

  auto fake = AgentHub::new_(engine, std::make_shared<QuietSink>(), true);
  // The fake hub is given the same folder on purpose: fake mode must offer its one test agent even
  // when a catalog is set.
  fake->set_catalog(folder.path());
  EXPECT_EQ(fake->agent_choices(),
            (std::vector<qv_agent::AgentChoice>{
                {.id = "fake", .name = "Test agent", .source = "built-in", .available = true}}));
}

}  // namespace
}  // namespace qv_client_core
