// The scripted agent's tool commands when its session's tool server cannot
// be asked; calls that reach one are tested with the real server, through the hub.

#include <gtest/gtest.h>

#include <string>

#include "fake_fixture.hpp"

namespace qv_agent::testing {
namespace {

using rpc::Json;

// What the agent said in the turn, every message chunk joined, once it answered the prompt.
std::string said_in_turn(Wire& wire) {
  std::string said;
  for (Json line = wire.next_value(); !line.is_null(); line = wire.next_value()) {
    if (line.contains("result")) return said;
    const Json* update = line.contains("params") ? &line["params"]["update"] : nullptr;
    if (update && (*update)["sessionUpdate"] == "agent_message_chunk") said += (*update)["content"]["text"];
  }
  return said + " (no answer)";
}

TEST(FakeTools, AServerThatCannotBeAskedIsSaidAsUnreachable) {
  auto entry = [](const char* name, const char* url) {
    return Json{{"type", "http"}, {"name", name}, {"url", url},
                {"headers", Json::array({{{"name", "Authorization"}, {"value", "Bearer x"}}})}};
  };
  struct Case {
    Json servers;
    std::string said;
  } cases[] = {
      {Json::array(), "stream_info unreachable: no quorvell tool server"},
      {Json::array({entry("other", "http://127.0.0.1:1/mcp")}), "stream_info unreachable: no quorvell tool server"},
      {Json::array({entry("quorvell", "https://127.0.0.1:1/mcp")}), "stream_info unreachable: not an http URL: https://127.0.0.1:1/mcp"},
      {Json::array({entry("quorvell", "http://localhost/mcp")}), "stream_info unreachable: no port in localhost"},
      {Json::array({entry("quorvell", "http://127.0.0.1:1/mcp")}), "stream_info unreachable: cannot connect to 127.0.0.1:1"},
  };
  for (Over over : both_ways()) {
    for (const Case& c : cases) {
      Wire wire(over);
      wire.send(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "session/new"},
                     {"params", {{"cwd", "/work"}, {"mcpServers", c.servers}}}});
      std::string session = wire.next_value()["result"]["sessionId"];
      wire.prompt(session, "tool stream_info");
      EXPECT_EQ(said_in_turn(wire), c.said) << name_of(over) << " " << c.servers.dump();
    }
  }
}

}  // namespace
}  // namespace qv_agent::testing
