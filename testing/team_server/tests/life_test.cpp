// The stand-in's life: a free port of its own, and the same port and data
// again after a stop.

#include <gtest/gtest.h>

#include "qv_testing/team_server.hpp"

namespace {

using qv_testing::TeamServer;

TEST(TeamServerLife, AnswersStopsAndStartsAgainOnItsPort) {
  TeamServer server;
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  auto answer = server.request("GET", "/nowhere");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(answer.body, R"({"error":"no such route"})");

  int port = server.port();
  server.stop();
  EXPECT_FALSE(server.running());
  EXPECT_THROW(server.request("GET", "/nowhere"), std::runtime_error);  // connection refused
  server.start();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(server.request("GET", "/nowhere").status, 404);
}

TEST(TeamServerLife, ControlsNeedTheRunsSecret) {
  TeamServer server;
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {{}, 404},
      {{{"X-Control-Secret", "wrong"}}, 404},
      {{{"X-Control-Secret", std::string(32, '0')}}, 404},
  };
  for (auto& c : cases) EXPECT_EQ(server.request("GET", "/control/accounts", "", c.headers).status, c.status);
  EXPECT_EQ(server.accounts().size(), 1u);  // the helper knows the secret
}

}  // namespace
