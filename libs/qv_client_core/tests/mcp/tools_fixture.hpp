#pragma once
// Tools called the way the tool server calls them: over the engine's real
// streams, with the stream list taken afresh for every call.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/mcp/call.hpp"
#include "review/turns_fixture.hpp"

namespace qv_client_core::testing {

class ToolsFixture : public TurnsFixture {
 protected:
  mcp::ToolOutcome held(mcp::HeldHandler handler, const std::string& stream,
                        const nlohmann::json& args = nlohmann::json::object()) {
    std::vector<StreamSummary> summaries = engine().streams();
    auto own = std::ranges::find(summaries, stream, &StreamSummary::id);
    if (own == summaries.end()) throw std::runtime_error("no stream " + stream);
    mcp::Call call{.stream = stream, .summary = *own, .summaries = summaries, .args = args};
    return handler(engine(), call);
  }
  // A successful answer, read back as JSON.
  nlohmann::json answer_of(mcp::HeldHandler handler, const std::string& stream,
                        const nlohmann::json& args = nlohmann::json::object()) {
    mcp::ToolOutcome outcome = held(handler, stream, args);
    if (!outcome.ok) throw std::runtime_error("tool error: " + outcome.text);
    return nlohmann::json::parse(outcome.text);
  }
  // The engine handed over to a shared owner, for the tools that lock it themselves.
  SharedEngine shared() {
    if (!shared_) shared_ = std::make_shared<qv_model::Locked<Engine>>("engine lock", std::move(*engine_));
    return shared_;
  }
  // The branch watcher's record of the stream's head, with the policy at it.
  void head(const std::string& stream, std::optional<std::string> policy, bool personal = false) {
    qv_model::BranchHead head{.branch = "feature", .target = "main", .head = "c0ffee", .base = "base",
                              .head_tree = "t1", .base_tree = "t0", .fingerprint = "fp", .policy = std::move(policy),
                              .personal_policy = personal};
    ASSERT_TRUE(engine().record(stream, head, qv_model::TxnId::new_(), 2000));
  }
  std::string stream_in(const std::string& project, const std::string& title = "a stream") {
    auto made = engine().new_stream(title, std::nullopt, project, std::nullopt, 1000);
    if (!made) throw std::runtime_error(made.error().text());
    return made->id;
  }

  SharedEngine shared_;
};

}  // namespace qv_client_core::testing
