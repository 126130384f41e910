// A stream's session as the window sees it: the live one, the agent started
// for it on request, and the preview of the one it would get.

#include <gtest/gtest.h>

#include "agent/hub_fixture.hpp"
#include "agent/option_texts.hpp"
#include "qv_client_core/agent/agent_choice.hpp"
#include "qv_client_core/agent/slots.hpp"

namespace qv_client_core {
namespace {

using qv_agent::acp::ConfigKind;
using qv_agent::acp::ConfigOption;
using qv_model::ConfigChoice;
using testing::currents;
using testing::HubFixture;

class HubSessions : public HubFixture {
 protected:
  SessionView preview(const std::shared_ptr<AgentHub>& hub) {
    auto view = hub->session_preview(stream_);
    if (!view) throw std::runtime_error(view.error().text());
    return std::move(*view);
  }
};

TEST_F(HubSessions, BeforeAnyAgentRanThePreviewOffersNothingAndStartsNothing) {
  auto hub = make_hub();
  SessionView view = preview(hub);
  EXPECT_EQ(view, (SessionView{.stream = stream_, .agent_id = "fake", .agents = hub->agent_choices()}));
  EXPECT_FALSE(hub->slots().session(stream_));
  EXPECT_TRUE(sink_->lines().empty());
}

TEST_F(HubSessions, OpeningTheSessionAnswersAtOnceStartsTheAgentOnceAndThePreviewIsThenTheLiveView) {
  auto hub = make_hub();
  // The answer is what is known now; the agent starts behind it and says so.
  auto known = hub->open_session(stream_);
  ASSERT_TRUE(known) << known.error().text();
  EXPECT_FALSE(known->started);
  EXPECT_EQ(known->agent_id, "fake");
  ASSERT_TRUE(sink_->wait_for([](const auto& lines) { return !lines.empty(); }));
  EXPECT_EQ(sink_->lines(), std::vector<std::string>{"session-changed"});
  auto opened = hub->open_session(stream_);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->started);
  EXPECT_FALSE(opened->session.empty());
  EXPECT_EQ(opened->agent_id, "fake");
  EXPECT_EQ(preview(hub), *opened);
  EXPECT_EQ(sink_->lines().size(), 1u) << "the slot was there already";

  auto unknown = hub->open_session("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown stream nope");
}

TEST_F(HubSessions, ThePreviewLaysTheWantedSettingsOverTheLastProfile) {
  auto hub = make_hub();
  ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "hello", {}));
  ASSERT_TRUE(sink_->wait_for_outcomes(1));
  SessionView live = *hub->slots().session(stream_);
  hub->slots().drop_slot(stream_);

  SessionView shown = preview(hub);
  EXPECT_FALSE(shown.started);
  EXPECT_EQ(shown.session, "");
  EXPECT_EQ(shown.agent, live.agent);
  EXPECT_EQ(shown.config, live.config);
  EXPECT_EQ(shown.accepts_images, live.accepts_images);
  EXPECT_EQ(shown.accepts_files, live.accepts_files);
  auto usage = *engine_->lock()->last_usage(stream_);
  EXPECT_EQ(shown.usage.has_value(), usage.has_value());

  struct Case {
    std::vector<ConfigChoice> pending;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {{}, currents(live.config)},
      {{{.id = "model", .value = "fake-smart"}, {.id = "fast", .value = "true"}},
       {"model=fake-smart", "effort=low", "fast=on"}},
      // A value the agent does not offer leaves the option as it was; a switch is on only for "true".
      {{{.id = "model", .value = "fake-huge"}, {.id = "fast", .value = "yes"}, {.id = "gone", .value = "x"}},
       {"model=fake-fast", "effort=low", "fast=off"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(engine_->lock()->store().set_setting(agent::pending_key(stream_),
                                                     qv_model::config_choices_to_json(c.pending)));
    EXPECT_EQ(currents(preview(hub).config), c.shown);
  }
}

}  // namespace
}  // namespace qv_client_core
