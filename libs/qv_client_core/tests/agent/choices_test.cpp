// Choosing a stream's agent and its session settings: a live session takes a
// setting at once, a stream without one keeps it for its next session.

#include <gtest/gtest.h>

#include "agent/hub_fixture.hpp"
#include "agent/option_texts.hpp"
#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_client_core/agent/slots.hpp"

namespace qv_client_core {
namespace {

using qv_agent::acp::ConfigKind;
using qv_agent::acp::ConfigOption;
using qv_agent::acp::ConfigValue;
using qv_model::ConfigChoice;
using testing::currents;
using testing::HubFixture;

// The options the scripted agent offers, as its profile keeps them.
std::vector<ConfigOption> scripted_options() {
  // There is no effort option here, although a live session also reports effort=low. A choice of
  // effort is therefore refused as long as the hub knows only this profile.
  return {
      {.id = "model",
       .name = "Model",
       .kind = {ConfigKind::Select{.current = "fake-fast",
                                   .choices = {{.value = "fake-fast", .name = "Fake Fast"},
                                               {.value = "fake-smart", .name = "Fake Smart"}}}}},
      {.id = "fast", .name = "Fast mode", .kind = {ConfigKind::Boolean{.current = false}}},
  };
}

// The tests move a setting between three places: the remembered profile, which says what can be
// chosen without a session; the pending choices in the store; and the live session in the hub's
// slots. The helpers read the store directly, so a test can tell whether a choice was kept there
// or went to the agent.
class HubChoices : public HubFixture {
 protected:
  // What the scripted agent showed when it last ran, without running it.
  void remember_profile(const std::string& agent = "fake") {
    // Stored under the agent's profile key, this lets set_config check a choice and the preview
    // show one while no session is open.
    agent::Profile profile{.agent = "Scripted", .config = scripted_options()};
    ASSERT_TRUE(engine_->lock()->store().set_setting(agent::profile_key(agent), profile.to_text()));
  }
  // The dereference unwraps the result of the read; what is left is empty when the key is not set.
  // That differs from a key that holds an empty list as "[]".
  std::optional<std::string> setting(const std::string& key) { return *engine_->lock()->store().setting(key); }
  std::vector<ConfigChoice> pending() { return *agent::pending_choices(engine_->lock()->store(), stream_); }
  std::vector<std::string> preview_currents(const std::shared_ptr<AgentHub>& hub) {
    auto view = hub->session_preview(stream_);
    // A helper that returns a value cannot use ASSERT, so a failed preview is thrown and ends the
    // test.
    if (!view) throw std::runtime_error(view.error().text());
    return currents(view->config);
  }
  // What the agent answers to `prompt` in a turn of its own, the stream's `turns`-th.
  std::string answer(const std::shared_ptr<AgentHub>& hub, const std::string& prompt, std::size_t turns) {
    // `turns` is the running total for the test, because the sink counts outcomes from its start:
    // 1 for the first turn, 2 for a second.
    EXPECT_TRUE(AgentHub::start_turn(hub, stream_, prompt, {}));
    EXPECT_TRUE(sink_->wait_for_outcomes(turns));
    auto said = records<qv_model::AgentMessage>();
    // With no message at all the answer is empty, so the caller's comparison fails instead of
    // back() being called on an empty list.
    return said.empty() ? std::string() : said.back().text;
  }
  // Starts a turn that runs until it is cancelled, and waits until the agent has it.
  std::shared_ptr<AgentHub> hub_with_running_turn() {
    // The stub's only step waits for a cancel, so the turn cannot end before the test has made its
    // checks.
    auto hub = make_stub_hub({{"STUB_PROMPT", R"([{"wait_cancel": true}])"}});
    EXPECT_TRUE(AgentHub::start_turn(hub, stream_, "wait", {}));
    // start_turn may return before the agent has the turn, so the slot is polled; a choice made
    // too early would not meet a busy stream.
    EXPECT_TRUE(sink_->wait_for([&](const auto&) { return hub->slots().slot_busy(stream_); }));
    return hub;
  }
  void end_running_turn(const std::shared_ptr<AgentHub>& hub) {
    // The cancelled turn counts as the first outcome. Waiting for it keeps the turn from running
    // on after the test.
    ASSERT_TRUE(hub->cancel(stream_));
    ASSERT_TRUE(sink_->wait_for_outcomes(1));
  }
};

TEST_F(HubChoices, ASettingWithoutASessionIsKeptForTheNextOneOrRefused) {
  struct Case {
    std::string id;
    ConfigValue value;
    // A kept choice holds the setting's id and name, then the value and its label, as in
    // fake-smart and Fake Smart. For a switch the value is true or false and the label on or off.
    std::optional<ConfigChoice> kept;  // none: refused with `refusal`
    std::string refusal;
  };
  // The value's type must fit the option's kind: `true` for the model list and the text "true" for
  // the switch are both refused. The refusal names id and value only when the type fits but the
  // value is not offered, as in model=x.
  const std::vector<Case> cases = {
      {"fast", true, ConfigChoice{"fast", "Fast mode", "true", "on"}, ""},
      {"fast", false, ConfigChoice{"fast", "Fast mode", "false", "off"}, ""},
      {"model", std::string("fake-smart"), ConfigChoice{"model", "Model", "fake-smart", "Fake Smart"}, ""},
      {"model", std::string("x"), std::nullopt, "the agent has no setting model=x"},
      {"model", true, std::nullopt, "the agent has no setting model"},
      {"fast", std::string("true"), std::nullopt, "the agent has no setting fast"},
      {"effort", std::string("low"), std::nullopt, "the agent has no setting effort"},
  };
  auto hub = make_hub();
  remember_profile();
  for (const Case& c : cases) {
    // All cases share one hub and stream. Without this the fake-smart kept by the third case would
    // still be pending in the fourth, which expects nothing.
    ASSERT_TRUE(engine_->lock()->store().set_setting(agent::pending_key(stream_), std::nullopt));
    std::size_t heard = sink_->lines().size();
    auto set = hub->set_config(stream_, c.id, c.value);
    if (!c.kept) {
      ASSERT_FALSE(set) << c.refusal;
      EXPECT_EQ(set.error().text(), c.refusal);
      EXPECT_TRUE(pending().empty()) << c.refusal;
      // A refusal changes nothing, so nobody is told of a change.
      EXPECT_EQ(sink_->lines().size(), heard) << c.refusal;
      continue;
    }
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_EQ(pending(), std::vector<ConfigChoice>{*c.kept});
    // Keeping a choice must not open a session just to show it.
    EXPECT_FALSE(set->started);
    EXPECT_EQ(set->config, agent::with_choices(scripted_options(), {*c.kept})) << "the view shows the choice";
    EXPECT_EQ(sink_->lines().size(), heard + 1) << "one session-changed";
  }
}

TEST_F(HubChoices, TheLaterChoiceOfASettingReplacesTheEarlierAtTheEnd) {
  auto hub = make_hub();
  remember_profile();
  ASSERT_TRUE(hub->set_config(stream_, "model", std::string("fake-smart")));
  ASSERT_TRUE(hub->set_config(stream_, "fast", true));
  ASSERT_TRUE(hub->set_config(stream_, "model", std::string("fake-fast")));
  // The second choice of model removes the first and goes to the end: model, fast becomes fast,
  // model.
  EXPECT_EQ(pending(), (std::vector<ConfigChoice>{{"fast", "Fast mode", "true", "on"},
                                                  {"model", "Model", "fake-fast", "Fake Fast"}}));
  // The preview keeps the order in which the agent lists its options, so model comes first here
  // although it was chosen last.
  EXPECT_EQ(preview_currents(hub), (std::vector<std::string>{"model=fake-fast", "fast=on"}));
}

TEST_F(HubChoices, TheNextSessionTakesTheSettingsChosenWithoutOne) {
  auto hub = make_hub();
  remember_profile();
  ASSERT_TRUE(hub->set_config(stream_, "model", std::string("fake-smart")));
  ASSERT_TRUE(hub->set_config(stream_, "fast", true));
  // Asked with `whoami`, the scripted agent names its own settings, which proves that they reached
  // it. Model and fast come from the kept choices, and effort keeps the agent's default.
  EXPECT_EQ(answer(hub, "whoami", 1), "model=fake-smart effort=low fast=true");
  EXPECT_EQ(setting(agent::pending_key(stream_)), std::nullopt) << "the turn start took them";
  auto starts = records<qv_model::TurnStart>();
  ASSERT_EQ(starts.size(), 1u);
  std::vector<std::string> recorded;
  for (const ConfigChoice& choice : starts[0].config) recorded.push_back(choice.id + "=" + choice.value);
  // The turn's record holds the whole configuration, including the effort that nobody chose, and
  // not only the pending choices.
  EXPECT_EQ(recorded, (std::vector<std::string>{"model=fake-smart", "effort=low", "fast=true"}));
}

TEST_F(HubChoices, ALiveSessionTakesASettingAtOnceUnlessItRefuses) {
  auto hub = make_hub();
  // Opens a session without a turn. No profile was remembered, so the options below come from the
  // session itself.
  ASSERT_TRUE(hub->slots().slot(stream_, repo_));
  // A copy, so the changes to the session below leave it as it was.
  std::vector<ConfigOption> before = hub->slots().session(stream_)->config;

  auto set = hub->set_config(stream_, "model", std::string("fake-smart"));
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_TRUE(set->started);
  EXPECT_EQ(currents(set->config), (std::vector<std::string>{"model=fake-smart", "effort=low", "fast=off"}));
  // The view that set_config returns must also be what the slot keeps, or a later look at the
  // session would show the old model.
  EXPECT_EQ(*hub->slots().session(stream_), *set);
  EXPECT_EQ(setting(agent::pending_key(stream_)), std::nullopt) << "the agent keeps it, not the store";
  // The views above are the hub's; this asks the agent itself whether it took the setting.
  EXPECT_EQ(answer(hub, "whoami", 1), "model=fake-smart effort=low fast=false");

  struct Refusal {
    std::string id;
    ConfigValue value;
    std::string text;
  };
  // The refusals come from different places. An unknown id is turned down by the hub in its own
  // words. A known id with a value of the wrong type goes to the agent, whose error comes back
  // with its code, whereas without a session the hub refused that same choice itself.
  for (const Refusal& r : std::vector<Refusal>{
           {"nope", std::string("a"), "the agent has no setting nope"},
           {"model", true, "agent rejected session/set_config_option (-32602): unknown option or value"},
       }) {
    std::size_t heard = sink_->lines().size();
    auto refused = hub->set_config(stream_, r.id, r.value);
    ASSERT_FALSE(refused) << r.id;
    EXPECT_EQ(refused.error().text(), r.text);
    // The model set before is still in place, so a refused change does not leave the hub's view
    // ahead of the agent's.
    EXPECT_EQ(currents(hub->slots().session(stream_)->config), (std::vector<std::string>{"model=fake-smart", "effort=low", "fast=off"}));
    EXPECT_EQ(sink_->lines().size(), heard) << r.id;
  }
  EXPECT_NE(before, hub->slots().session(stream_)->config);
}

TEST_F(HubChoices, AnAgentThatAnswersASettingWithNoListKeepsItsOptions) {
  auto hub = make_stub_hub({});
  ASSERT_TRUE(hub->slots().slot(stream_, repo_));
  auto set = hub->set_config(stream_, "mode", std::string("fast"));
  ASSERT_TRUE(set) << set.error().text();
  // The answer holds no options to show, so the hub has to put the new value into the list it
  // already had.
  EXPECT_EQ(currents(set->config), std::vector<std::string>{"mode=fast"});
}

TEST_F(HubChoices, NothingIsChosenWhileATurnRuns) {
  auto hub = hub_with_running_turn();
  // An empty list rather than an unset key: if a refused choice cleared the pending settings, the
  // key would read as not set and the check below would notice.
  ASSERT_TRUE(engine_->lock()->store().set_setting(agent::pending_key(stream_), "[]"));
  // Taken before the attempts, so the comparison holds whichever agent the fixture chose.
  std::optional<std::string> chosen = setting(agent::stream_agent_key(stream_));
  std::size_t heard = sink_->lines().size();

  auto switched = hub->set_agent(stream_, "fake");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().text(), "the agent is already working on this stream");
  auto set = hub->set_config(stream_, "mode", std::string("fast"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "the agent is already working on this stream");

  EXPECT_EQ(setting(agent::stream_agent_key(stream_)), chosen);
  // Choosing an agent also stores it as the default, so a refused choice must leave that key unset
  // too.
  EXPECT_EQ(setting(std::string(agent::kDefaultAgentKey)), std::nullopt);
  EXPECT_EQ(setting(agent::pending_key(stream_)), "[]");
  EXPECT_EQ(sink_->lines().size(), heard);
  // The turn is still waiting for its cancel, so it has to be ended before the hub goes.
  end_running_turn(hub);
}

TEST_F(HubChoices, OnlyAnAgentOfferedAndAbleToRunIsChosen) {
  // The program does not exist, so the agent is set up and listed but cannot run. That gives a
  // second reason for refusal besides an unknown id.
  auto hub = make_own_agent_hub({.name = "Gone", .program = "/nonexistent/gone-agent"});
  std::string gone = *setting(agent::stream_agent_key(stream_));
  auto choices = hub->agent_choices();
  auto entry = std::ranges::find(choices, gone, &qv_agent::AgentChoice::id);
  // Stops the test before `entry` is read, since find returns the end when the id is not listed.
  ASSERT_NE(entry, choices.end());
  ASSERT_FALSE(entry->available);
  ASSERT_TRUE(engine_->lock()->store().set_setting(agent::pending_key(stream_), "[]"));

  for (auto [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"nope", "the agent nope is not set up on this computer; choose another in the Agent list above the prompt"},
           {gone, "Gone cannot run on this machine: " + entry->note.value_or("")},
       }) {
    auto switched = hub->set_agent(stream_, id);
    ASSERT_FALSE(switched) << id;
    EXPECT_EQ(switched.error().text(), text);
  }
  EXPECT_EQ(setting(agent::stream_agent_key(stream_)), gone);
  EXPECT_EQ(setting(std::string(agent::kDefaultAgentKey)), std::nullopt);
  EXPECT_EQ(setting(agent::pending_key(stream_)), "[]");
  // No turn was started in this test, so even a single line would have come from a refused choice.
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(HubChoices, SwitchingTheAgentStoresItDropsTheSessionAndForgetsThePendingSettings) {
  auto hub = make_hub();
  // This turn's record holds model=fake-fast, which the view after the switch falls back on.
  EXPECT_EQ(answer(hub, "whoami", 1), "model=fake-fast effort=low fast=false");
  // With a live session the next choice would go straight to the agent; dropping the slot makes it
  // a pending one.
  hub->slots().drop_slot(stream_);
  ASSERT_TRUE(hub->set_config(stream_, "model", std::string("fake-smart")));
  ASSERT_TRUE(hub->slots().slot(stream_, repo_));
  // The reopened session took fake-smart while the last turn ran with fake-fast. The difference
  // shows which of the two the view after the switch is built from.
  ASSERT_EQ(currents(hub->slots().session(stream_)->config)[0], "model=fake-smart");
  std::size_t heard = sink_->lines().size();

  // The scripted agent stands in for any agent, so any id is stored.
  auto switched = hub->set_agent(stream_, "codex");
  ASSERT_TRUE(switched) << switched.error().text();
  EXPECT_EQ(setting(agent::stream_agent_key(stream_)), "codex");
  EXPECT_EQ(setting(std::string(agent::kDefaultAgentKey)), "codex");
  EXPECT_EQ(setting(agent::pending_key(stream_)), std::nullopt);
  EXPECT_FALSE(hub->slots().session(stream_)) << "the next turn opens a new session";
  EXPECT_FALSE(switched->started);
  // The model is fake-fast again: neither the dropped session's fake-smart nor the pending choice
  // carries over to the new agent.
  EXPECT_EQ(currents(switched->config), (std::vector<std::string>{"model=fake-fast", "effort=low", "fast=off"}))
      << "the last turn's settings only";
  EXPECT_EQ(sink_->lines().size(), heard + 1);
}

TEST_F(HubChoices, TheNextTurnAfterASwitchRunsTheNewAgent) {
  auto hub = make_process_hub();
  std::string first = *setting(agent::stream_agent_key(stream_));
  // Added after the hub was made, so the hub has to find it in the catalog at the time of the
  // switch. Both entries speak through the scripted agent, and the id is what tells them apart.
  auto second = qv_agent::AgentCatalog{folder_.path()}.add_own({.name = "Scripted too", .program = qv_testing::build::fake_agent});
  ASSERT_TRUE(second);
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  // Makes sure that a session of the first agent is open, so the switch really has one to replace.
  ASSERT_EQ(hub->slots().session(stream_)->agent_id, first);

  auto switched = hub->set_agent(stream_, second->id);
  ASSERT_TRUE(switched) << switched.error().text();
  // The returned view names the new agent before any turn has run with it.
  EXPECT_EQ(switched->agent_id, second->id);
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "whoami", {}));
  ASSERT_TRUE(sink_->wait_for_outcomes(2));
  // Had the old session been used again, this would still be the first agent's id.
  EXPECT_EQ(hub->slots().session(stream_)->agent_id, second->id);
}

}  // namespace
}  // namespace qv_client_core
