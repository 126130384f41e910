// A turn whose tool printed a secret, from the scripted agent to the share preview.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/hub_fixture.hpp"
#include "qv_client_core/context/withhold.hpp"
#include "qv_client_core/engine/redact.hpp"
#include "qv_client_core/agent/turn_run.hpp"

namespace qv_client_core::testing {
namespace {

class WithheldTurn : public HubFixture {};

TEST_F(WithheldTurn, ASecretAToolPrintedIsWithheldOnceListedFirstAndStillShownHere) {
  // The pieces add up to 4 + 3 + 33 = 40 characters, the length that the masked finding below must
  // report.
  const std::string token = "ghp_" + std::string("Zq8") + std::string(33, 'w');
  write_file(repo_ / "deploy.txt", "DEPLOY_TOKEN=" + token + "\n");
  auto hub = make_hub();
  auto outcome = hub->turns().run_turn_as(stream_, "cat deploy.txt", {});
  ASSERT_TRUE(outcome) << outcome.error().text();

  auto engine = engine_->lock();
  auto preview = context::withhold::share_preview(*engine, stream_);
  ASSERT_TRUE(preview) << preview.error().text();
  ASSERT_EQ(preview->size(), 1u);
  // The event id is made while the turn runs, so it is taken from the finding itself. The
  // comparison below therefore tests the other three fields, and the id is used again later to
  // find the same event among those shown.
  const std::string result = preview->at(0).event;
  EXPECT_EQ(*preview, (std::vector<context::withhold::Finding>{{result, "tool_result", "GitHub token", "ghp_…(40 characters)"}}));

  ASSERT_EQ(context::withhold::withhold_secrets(*engine, stream_, 9000), 1u);
  const qv_log::StreamLog& log = **engine->log(stream_);
  auto withheld = engine::redact::collect_redactions(log, log.ordered_of(qv_model::KnownKind::redact));
  ASSERT_EQ(withheld.size(), 1u);
  const qv_model::Redact& redaction = withheld.begin()->second;
  EXPECT_EQ(redaction.reason, "GitHub token");
  EXPECT_EQ(redaction.turn_id, outcome->turn);
  EXPECT_EQ(redaction.call_id, "call-cat");
  // A secret that is already withheld is not offered again, so a second preview comes back empty.
  EXPECT_EQ(context::withhold::share_preview(*engine, stream_).value(), std::vector<context::withhold::Finding>{});

  // Here the output still reads in full, marked as kept off the team server.
  auto events = engine->stream_events(stream_);
  ASSERT_TRUE(events);
  std::vector<EventView> shown = std::move(*events).into_vec();
  auto printed = std::ranges::find_if(shown, [&](const EventView& view) { return view.id == result; });
  ASSERT_NE(printed, shown.end());
  EXPECT_TRUE(printed->withheld);
  // The printed text may sit in the detail or in the data, so both are joined before the search. A
  // missing detail adds nothing and missing data adds the word null, neither of which can match
  // the token.
  std::string output = printed->detail.value_or("") + printed->data.value_or(nlohmann::json()).dump();
  EXPECT_NE(output.find(token), std::string::npos) << output;
  // The withholding, shared in its place, names only the kind of secret.
  auto withholding = std::ranges::find_if(shown, [](const EventView& view) { return view.kind == "redact"; });
  ASSERT_NE(withholding, shown.end());
  EXPECT_EQ(withholding->text, "Withheld from the team: GitHub token");
}

}  // namespace
}  // namespace qv_client_core::testing
