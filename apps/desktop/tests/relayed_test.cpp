/*
 * Sends a relay's observations the way the desktop program takes them in and checks where they end
 * up. Relayed::observe and spool_into put them on one queue, and relay_observations takes them off
 * and records them through the hub. Relayed also passes questions about sessions and prompts to
 * the hub and hands back its add-ons. The fixture gives each test its own store, engine and hub,
 * and keeps the error lines for comparison.
 */
#include "relayed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell {
namespace {

namespace relay = qv_client_core::relay;

class RelayedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = qv_store::open_file(folder_.path() / "quorvell.sqlite3");
    auto store = qv_store::Store::init(std::move(*connection));
    engine_ = std::make_shared<qv_model::Locked<qv_client_core::Engine>>(
        "engine lock", qv_client_core::Engine(std::move(*store), "me", std::nullopt, {}));
    hub_ = qv_client_core::AgentHub::new_(engine_, nullptr, true);
    env_.write_error = [this](std::string_view line) { errors_ += line; };
  }

  // Declared first and so destroyed last: the engine's database lies in this folder, and the
  // fixture lets go of hub and engine before the folder goes.
  qv_testing::TempDir folder_;
  qv_client_core::SharedEngine engine_;
  std::shared_ptr<qv_client_core::AgentHub> hub_;
  startup::Environment env_;
  std::string errors_;
};

relay::Observation hello() { return {relay::seen::Hello{"r", "Zed", std::nullopt, std::nullopt}}; }

TEST_F(RelayedTest, PostedAndSpooledObservationsReachTheQueueInOrder) {
  auto [queue, observations] = qv_model::channel<Heard>();
  // Relayed gets a copy of the sender, so that spool_into can feed the same queue below.
  Relayed relayed(hub_, Observations(queue));
  ASSERT_TRUE(relayed.observe(hello()));
  std::ofstream(folder_.path() / "relay-spool.jsonl")
      << R"({"kind":"session","relay":"r","session":"s","cwd":"/w"})" "\n" R"({"kind":"bad"})" "\n";
  relay::Spool spool(folder_.path());
  spool_into(spool, queue);
  ASSERT_TRUE(relayed.observe({relay::seen::Write{"r", "s", "/w/a"}}));

  std::vector<std::size_t> kinds;
  while (auto heard = observations.try_recv()) kinds.push_back(std::get<relay::Observation>(*heard).kind.index());
  // The numbers are places in the observation variant: 0 for Hello, 1 for the spooled session, 4
  // for Write. The spool's second line has an unknown kind and adds nothing, without holding up
  // what follows.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 4}));
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "relay-spool.jsonl")) << "the spool is taken";
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "relay-spool.jsonl.reading"));
}

TEST_F(RelayedTest, WithoutTheThreadAnObservationIsRefusedForTheSpool) {
  auto [queue, observations] = qv_model::channel<Heard>();
  // The receiver is then moved into a block of its own and destroyed there, which is how the queue
  // looks once its reading thread is gone.
  Relayed relayed(hub_, Observations(queue));
  { auto gone = std::move(observations); }
  auto taken = relayed.observe(hello());
  ASSERT_FALSE(taken) << "a relay must not count it as delivered";
  EXPECT_EQ(taken.error(), "relayed turns are not recorded");
}

TEST_F(RelayedTest, QuestionsAreAnsweredWithTheHubsAddOns) {
  auto [queue, observations] = qv_model::channel<Heard>();
  Relayed relayed(hub_, Observations(queue));
  const std::string cwd = folder_.path().string();
  EXPECT_EQ(relayed.session({"r", cwd, std::nullopt, std::nullopt, false}), hub_->relayed_session_addons({"r", cwd, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(relayed.prompt({"r", "s", cwd, "Zed", true, false}), hub_->relayed_prompt_addons({"r", "s", cwd, "Zed", true, false}));
  EXPECT_EQ(relayed.prompt({"r", "s", cwd, "Zed", true, false})->blocks.size(), 1u) << "the briefing";
}

TEST_F(RelayedTest, EachObservationNotRecordedIsSaidAndTheThreadEndsWithItsSenders) {
  qv_testing::GitWorld world;
  auto [queue, observations] = qv_model::channel<Heard>();
  {
    // Taking the sender into this block destroys it at the closing brace. With a sender left
    // alive, relay_observations would go on waiting and the test would not end.
    Observations sending = std::move(queue);
    // The session goes first because a prompt is recorded only for a session already seen.
    sending.send(relay::Observation{relay::seen::Session{"r", "s", world.repo.string()}});
    sending.send(relay::Observation{relay::seen::Prompt{"r", "s", "t", "hi", "--output=x"}});
    sending.send(relay::Observation{relay::seen::Prompt{"r", "s", "t", "hi", "HEAD~3"}});
    sending.send(relay::Observation{relay::seen::Prompt{"r", "unknown", "t", "hi", std::nullopt}});
  }
  relay_observations(env_, observations, *hub_, folder_.path());  // returns: every sender is gone
  EXPECT_EQ(errors_,
            "a relayed turn was not recorded: --output=x is not a git object id\n"
            "a relayed turn was not recorded: HEAD~3 is not a git object id\n")
      << "a snapshot id is never handed to git as an option or a revision; a prompt of a session not seen is passed over";
}

// The threads of this process by the names they gave themselves.
int threads_named(std::string_view name) {
  int found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that ends between the listing and this read gives no line and is not counted.
    if (std::getline(comm, line) && line == name) ++found;
  }
  return found;
}

TEST_F(RelayedTest, ABridgeThatCannotBeWrittenIsSaidAndLeavesTheSpoolAlone) {
  qv_client_core::mcp::ToolServer server(engine_, "127.0.0.1:1", {});
  // Counted beforehand, as the process may already have threads of this name; only a rise would
  // mean a new one.
  const int spool_threads = threads_named("relay-spool");
  start_relay_intake(env_, server, hub_, folder_.path() / "missing");
  EXPECT_EQ(errors_, "other editors' agents cannot reach Quorvell: No such file or directory\n");
  EXPECT_EQ(threads_named("relay-spool"), spool_threads) << "no thread takes a spool";
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "missing"));
}

}  // namespace
}  // namespace quorvell
