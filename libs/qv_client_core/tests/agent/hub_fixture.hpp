#pragma once
// A hub over a real engine and store, with one stream on a throw-away git
// repository, and a sink that keeps what the window would have heard.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/recording_sink.hpp"
#include "engine/engine_fixture.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::testing {

using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = qv_store::open_file(folder_.path() / "quorvell.sqlite3");
    auto store = qv_store::Store::init(std::move(*connection));
    engine_ = std::make_shared<qv_model::Locked<Engine>>(
        "engine lock", Engine(std::move(*store), "me", std::nullopt, {}));
    auto made = engine_->lock()->create_stream("", repo_.string(), 1000);
    if (!made) throw std::runtime_error(made.error().text());
    stream_ = made->id;
  }

  std::shared_ptr<AgentHub> make_hub(bool fake = true) {
    auto hub = AgentHub::new_(engine_, sink_, fake);
    hub->core().stop_grace = std::chrono::milliseconds(300);
    return hub;
  }
  // The scripted agent as a child process: an agent of the author's own in the
  // catalog, chosen for the stream.
  std::shared_ptr<AgentHub> make_process_hub() { return make_own_agent_hub({.name = "Scripted", .program = qv_testing::build::fake_agent}); }
  // The stub agent, doing what `env` tells it (see the stub's own comment).
  std::shared_ptr<AgentHub> make_stub_hub(qv_agent::catalog::Environment env) {
    return make_own_agent_hub({.name = "Stub", .program = qv_testing::build::stub_agent, .env = std::move(env)});
  }
  std::shared_ptr<AgentHub> make_own_agent_hub(const qv_agent::catalog::OwnAgent& own) {
    auto added = qv_agent::AgentCatalog{folder_.path()}.add_own(own);
    if (!added) throw std::runtime_error(added.error().text());
    if (auto set = engine_->lock()->store().set_setting("agent.stream:" + stream_, added->id); !set) {
      throw std::runtime_error(set.error().text());
    }
    auto hub = make_hub(false);
    hub->set_catalog(folder_.path());
    return hub;
  }
  std::shared_ptr<AgentHub> make_hub_over(bool process) { return process ? make_process_hub() : make_hub(); }

  // The kinds of the stream's events in log order, from the first of kind `from` on.
  std::vector<std::string> kinds_since(std::string_view from) {
    auto engine = engine_->lock();
    std::vector<std::string> kinds;
    bool on = false;
    for (const auto* event : (*engine->log(stream_))->ordered()) {
      std::string kind(event->header().kind.as_str());
      on = on || kind == from;
      if (on) kinds.push_back(kind);
    }
    return kinds;
  }
  // The stream's records of one kind that read, in log order.
  template <class R>
  std::vector<R> records() {
    auto engine = engine_->lock();
    const qv_log::StreamLog& log = **engine->log(stream_);
    std::vector<R> out;
    for (const auto& entry : log.entries_of(R::KIND)) {
      if (auto record = qv_log::decoded<R>(log, log.at(entry))) out.push_back(std::move(*record));
    }
    return out;
  }
  // Starts a turn and waits until the agent has said `said` as its first text.
  void start_and_hear(const std::shared_ptr<AgentHub>& hub, const std::string& prompt, const std::string& said) {
    ASSERT_TRUE(AgentHub::start_turn(hub, stream_, prompt, {}));
    ASSERT_TRUE(sink_->wait_for([&](const auto& lines) {
      return std::ranges::any_of(lines, [&](const std::string& line) { return line == "agent-delta 0 message " + said; });
    }));
  }
  // The scripted agent's turn "ask" whose question is answered with no option,
  // as Esc does; the agent ends the turn as cancelled.
  void escape_the_question(const std::shared_ptr<AgentHub>& hub) {
    ASSERT_TRUE(AgentHub::start_turn(hub, stream_, "ask", {}));
    ASSERT_TRUE(sink_->wait_for_permission());
    hub->answer_permission(sink_->permissions().front()["id"], std::nullopt);
    ASSERT_TRUE(sink_->wait_for_outcomes(1));
    ASSERT_EQ(sink_->outcomes().front().stop_reason, "cancelled");
  }
  std::size_t event_count() { return (*engine_->lock()->log(stream_))->ordered().size(); }

  TempFolder folder_;
  qv_testing::GitWorld world_;
  qv_testing::TempDir& home_ = world_.home;
  fs::path& repo_ = world_.repo;
  SharedEngine engine_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::string stream_;
};

}  // namespace qv_client_core::testing
