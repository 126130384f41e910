// The official MCP client (from npm) over Streamable HTTP with a session's
// bearer token: it initializes, lists the tools, calls them, and is refused
// without a token it was given.

#include <gtest/gtest.h>

#include <filesystem>

#include "mcp/server_fixture.hpp"
#include "qv_client_core/mcp/catalogue.hpp"
#include "qv_client_core/questions/questions.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"

namespace qv_client_core {
namespace {

using nlohmann::json;
using testing::ServerFixture;

using SdkClient = ServerFixture;

// The client script runs once, makes all its calls and prints a single JSON object; everything
// below checks that object against the engine and the catalogue.
TEST_F(SdkClient, ConnectsListsAndCallsWithItsTokenAndIsRefusedWithout) {
  const std::filesystem::path package = qv_testing::build::mcp_client;
  ASSERT_TRUE(std::filesystem::exists(package / "node_modules" / "@modelcontextprotocol" / "sdk"))
      << "the MCP client is not installed: run scripts/setup";
  // Only this stream gets an open turn. The other one has none, which is why the same kind of call
  // succeeds with one token and fails with the other.
  qv_model::TurnStart turn{.turn_id = qv_model::TxnId::new_().to_string(), .agent = "fake"};
  ASSERT_TRUE(engine_->lock()->record(stream_, turn, qv_model::TxnId::new_(), 2000));
  const std::string other = new_stream("another");

  qv_git::process::Command node{.program = "node", .cwd = package.string()};
  // The script takes its arguments by position: the server's address, the token of the stream with
  // a turn, then the other stream's token.
  node.arg("client.mjs").arg("http://" + server_->address() + "/mcp").arg(token_for(stream_)).arg(token_for(other));
  auto ran = qv_git::process::run(node);
  ASSERT_TRUE(ran);
  std::string out(ran->out.begin(), ran->out.end());
  ASSERT_TRUE(ran->status.success()) << std::string(ran->err.begin(), ran->err.end());
  // The output must be nothing but JSON, so a stray print in the script would make this parse
  // throw.
  json seen = json::parse(out);

  EXPECT_EQ(seen["server"], json({{"name", "quorvell"}, {"version", "0.1.0"}}));
  EXPECT_EQ(seen["instructions"], "Tools for the Quorvell stream this session works on, and the project's other streams.");
  json names = json::array();
  for (const json& tool : mcp::catalogue()) names.push_back(tool["name"]);
  // Arrays compare in order, so the client must see the tools in the catalogue's order.
  EXPECT_EQ(seen["tools"], names);
  // The count is fixed separately from the catalogue, so adding or removing a tool means changing
  // this number.
  EXPECT_EQ(seen["tools"].size(), 22u);
  EXPECT_EQ(seen["otherTools"], seen["tools"]);

  EXPECT_FALSE(seen["posted"].contains("isError")) << seen["posted"].dump();
  // The tool's answer is JSON carried as text inside the result, hence the second parse.
  json posted = json::parse(seen["posted"]["content"][0]["text"].get<std::string>());
  auto asked = engine::questions::questions_of(**engine_->lock()->log(stream_));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(posted["posted"], json::array({asked[0].id}));
  EXPECT_EQ(seen["held"]["content"][0]["type"], "text");
  // An unknown tool comes back as a normal result marked isError, not as a protocol error.
  EXPECT_EQ(seen["unknown"], json({{"content", {{{"type", "text"}, {"text", "no tool Guide"}}}}, {"isError", true}}));
  EXPECT_EQ(seen["architecture"],
            json({{"content", {{{"type", "text"}, {"text", "no scope Branch; there are branch, stream, turn and since_review"}}}},
                  {"isError", true}}));
  // The other session's call ran on its own stream, where no turn is under way.
  EXPECT_EQ(seen["otherPosted"]["isError"], true);
  EXPECT_TRUE(seen["otherPosted"]["content"][0]["text"].get<std::string>().starts_with("no turn is under way"));

  for (const char* refused : {"withoutToken", "withBadToken"}) {
    // The script reports each refusal as a string, so the HTTP status is searched for in its text.
    EXPECT_NE(seen[refused].get<std::string>().find("401"), std::string::npos) << seen[refused];
  }
}

}  // namespace
}  // namespace qv_client_core
