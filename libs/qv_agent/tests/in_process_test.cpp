// An agent inside the program, over in-memory pipes, behaves to the client as a process does.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "qv_agent/client.hpp"
#include "qv_agent/line_input.hpp"
#include "silent_handler.hpp"

namespace qv_agent {
namespace {

using namespace std::chrono_literals;
using rpc::Json;

using Silent = testing::SilentHandler;

// A tiny agent for the pipes: answers the handshake and new sessions, never a prompt.
struct TinyAgent {
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  AgentClient::Serve serve() const {
    return [ended = ended](std::unique_ptr<pipe::ByteReader> input, std::unique_ptr<pipe::ByteWriter> output) {
      line_input::LineInput lines(std::move(input));
      while (auto message = lines.next()) {
        std::string method = message->value("method", "");
        if (!message->contains("id") || method == "session/prompt") continue;
        Json result = method == "initialize" ? Json{{"protocolVersion", 1}} : Json{{"sessionId", "in-process-1"}};
        output->write(Json{{"id", (*message)["id"]}, {"jsonrpc", "2.0"}, {"result", result}}.dump() + "\n");
      }
      ended->store(true);
    };
  }
};

TEST(InProcessAgent, ServesOverThePipes) {
  TinyAgent agent;
  auto client = AgentClient::in_process(agent.serve(), std::make_shared<Silent>());
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ((*client)->pid(), static_cast<std::uint32_t>(::getpid()));
  // A message the agent does not know is passed over; the next one is still served.
  ASSERT_TRUE((*client)->connection()->notify("garbage", "x"));
  auto session = (*client)->new_session("/tmp");
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->id, "in-process-1");

  // Destroying the idle client ends the agent's loop: its input ends.
  client->reset();
  for (int i = 0; i < 250 && !agent.ended->load(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(agent.ended->load());
}

TEST(InProcessAgent, KillFailsAWaitingRequestWithNoOutput) {
  TinyAgent agent;
  auto client = AgentClient::in_process(agent.serve(), std::make_shared<Silent>());
  ASSERT_TRUE(client);
  auto& in_process = **client;
  auto turn = std::async(std::launch::async, [&] { return in_process.prompt_text("s", "never answered"); });
  std::this_thread::sleep_for(50ms);
  in_process.kill();
  ASSERT_EQ(turn.wait_for(5s), std::future_status::ready);
  auto result = turn.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "the agent exited; last output:\n");
}

TEST(LineInput, PassesOverLinesThatAreNoJsonAndEndsWithItsInput) {
  auto [writer, reader] = pipe::pipe();
  line_input::LineInput lines(std::move(reader));
  writer->write("not json\n{\"a\":1}\r\n\n[2]\n");
  EXPECT_EQ(lines.next(), (Json{{"a", 1}}));
  EXPECT_EQ(lines.next(), Json::array({2}));
  writer->write("{\"b\":\"\xff\"}\n{\"after\":true}\n");  // a line that is not UTF-8 ends the input
  EXPECT_EQ(lines.next(), std::nullopt);
}

}  // namespace
}  // namespace qv_agent
