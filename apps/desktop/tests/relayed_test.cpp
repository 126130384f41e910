#include "relayed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell {
namespace {

class RelayedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = qv_store::open_file(folder_.path() / "quorvell.sqlite3");
    auto store = qv_store::Store::init(std::move(*connection));
    auto engine = std::make_shared<qv_model::Locked<qv_client_core::Engine>>(
        "engine lock", qv_client_core::Engine(std::move(*store), "me", std::nullopt, {}));
    hub_ = qv_client_core::AgentHub::new_(engine, nullptr, true);
    env_.write_error = [this](std::string_view line) { errors_ += line; };
  }

  qv_testing::TempDir folder_;
  std::shared_ptr<qv_client_core::AgentHub> hub_;
  startup::Environment env_;
  std::string errors_;
};

TEST_F(RelayedTest, PostedObservationsReachTheQueueInOrderAndTheSpoolStaysWhileNothingRecordsIt) {
  auto [queue, observations] = qv_model::channel<nlohmann::json>();
  Relayed relayed(hub_, Observations(queue));
  relayed.observe({{"kind", "hello"}});
  const std::string spooled = R"({"kind":"prompt"})" "\n" R"({"kind":"end"})" "\n";
  std::ofstream(folder_.path() / "relay-spool.jsonl") << spooled;
  spool_into(folder_.path(), queue);
  relayed.observe({{"kind", "update"}});

  std::vector<std::string> kinds;
  while (auto observation = observations.try_recv()) kinds.push_back((*observation)["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"hello", "update"}));
  std::ifstream in(folder_.path() / "relay-spool.jsonl", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), spooled) << "nothing read is lost unrecorded";
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "relay-spool.jsonl.reading"));
  EXPECT_EQ(relayed.session({{"session", "s"}}), std::nullopt) << "no add-ons before relay intake gives them";
  EXPECT_EQ(relayed.prompt({{"session", "s"}}), std::nullopt);
}

TEST_F(RelayedTest, EachObservationNotRecordedIsSaidAndTheThreadEndsWithItsSenders) {
  auto [queue, observations] = qv_model::channel<nlohmann::json>();
  {
    Relayed relayed(hub_, Observations(queue));
    relayed.observe({{"kind", "hello"}});
    relayed.observe({{"kind", "end"}});
    Observations dropped = std::move(queue);
  }
  relay_observations(env_, observations, *hub_);  // returns: every sender is gone
  EXPECT_EQ(errors_,
            "a relayed turn was not recorded: relayed turns are not recorded yet\n"
            "a relayed turn was not recorded: relayed turns are not recorded yet\n");
}

}  // namespace
}  // namespace quorvell
