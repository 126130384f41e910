#include "qv_client_core/relay/client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_client_core/relay/bridge.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::relay {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Response = qv_testing::HttpServer::Response;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::chrono::milliseconds kShort{300};

std::string contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bridge(const fs::path& folder, const std::string& text, unsigned bits = 0600) {
  fs::path file = folder / "relay.json";
  std::ofstream(file, std::ios::binary) << text;
  ::chmod(file.c_str(), bits);
}

std::string bridge_text(const std::string& url) {
  return Json{{"url", url}, {"token", kToken}}.dump();
}

TEST(RelayBridge, ReadsOnlyAnOwnLoopbackBridgeThatNoOneElseMayWrite) {
  struct Case {
    const char* name;
    std::string text;
    unsigned bits;
    bool read;
  };
  const std::string url = "http://127.0.0.1:4711/relay";
  const std::vector<Case> cases = {
      {"plain", bridge_text(url), 0600, true},
      {"extra members", R"({"version":3,"url":")" + url + R"(","token":"t","more":[1,{}]})", 0600, true},
      {"readable by all", bridge_text(url), 0644, true},
      {"token missing", R"({"url":")" + url + R"("})", 0600, false},
      {"url missing", R"({"token":"t"})", 0600, false},
      {"token given twice", R"({"url":")" + url + R"(","token":"a","token":"b"})", 0600, false},
      {"token not a string", R"({"url":")" + url + R"(","token":7})", 0600, false},
      {"not json", "{\"url\":", 0600, false},
      {"not an object", "[]", 0600, false},
      {"another host", bridge_text("http://localhost:4711/relay"), 0600, false},
      {"a network address", bridge_text("http://10.0.0.1:4711/relay"), 0600, false},
      {"a host that starts like loopback", bridge_text("http://127.0.0.1.example:4711/relay"), 0600, false},
      {"another scheme", bridge_text("https://127.0.0.1:4711/relay"), 0600, false},
      {"no port", bridge_text("http://127.0.0.1/relay"), 0600, false},
      {"another route", bridge_text("http://127.0.0.1:4711/other"), 0600, false},
      {"group-writable", bridge_text(url), 0620, false},
      {"writable by others", bridge_text(url), 0602, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::TempDir folder;
    write_bridge(folder.path(), c.text, c.bits);
    EXPECT_EQ(read_bridge(folder.path()).has_value(), c.read);
  }
}

TEST(RelayBridge, ALinkOrAMissingFileIsNoBridge) {
  qv_testing::TempDir folder;
  EXPECT_FALSE(read_bridge(folder.path()));
  fs::create_directory(folder.path() / "elsewhere");
  write_bridge(folder.path() / "elsewhere", bridge_text("http://127.0.0.1:4711/relay"));
  ASSERT_TRUE(read_bridge(folder.path() / "elsewhere"));
  fs::create_symlink(folder.path() / "elsewhere" / "relay.json", folder.path() / "relay.json");
  EXPECT_FALSE(read_bridge(folder.path()));
}

struct Desktop {
  qv_testing::HttpServer server;
  qv_testing::TempDir folder;
  explicit Desktop(const std::string& route = "/relay") {
    ::chmod(folder.path().c_str(), 0700);
    write_bridge(folder.path(), bridge_text(server.url(route)));
  }
};

const SessionAsk kSessionAsk{"relay-1", "/home/a/project", "Test Editor", std::nullopt, true};
const PromptAsk kPromptAsk{"relay-1", "session-1", "/home/a/project", std::nullopt, true, false};

TEST(RelayBridgeHost, AsksTheRelayRoutesWithTheTokenAndAPrettyBodyWhateverTrailingSlashes) {
  for (std::string route : {"/relay", "/relay/", "/relay///"}) {
    SCOPED_TRACE(route);
    Desktop desktop(route);
    desktop.server.set("/relay/session", Response{.body = R"({"mcp_servers":[{"name":"quorvell","new":{"a":1}}],"meta":{"x":true}})"});
    desktop.server.set("/relay/prompt", Response{.body = R"({"blocks":["one","two"]})"});
    BridgeHost host(desktop.folder.path());

    auto session = host.session(kSessionAsk);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->mcp_servers, std::vector<Json>{Json::parse(R"({"name":"quorvell","new":{"a":1}})")});
    EXPECT_EQ(session->meta, Json::parse(R"({"x":true})"));
    auto prompt = host.prompt(kPromptAsk);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->blocks, (std::vector<std::string>{"one", "two"}));

    auto requests = desktop.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/relay/session");
    EXPECT_EQ(requests[1].path, "/relay/prompt");
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer " + std::string(kToken));
    EXPECT_EQ(requests[0].headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].body,
              "{\n  \"relay\": \"relay-1\",\n  \"cwd\": \"/home/a/project\",\n  \"client\": \"Test Editor\",\n"
              "  \"agent\": null,\n  \"claude\": true\n}");
    EXPECT_EQ(requests[1].body, to_json(kPromptAsk).dump(2));
  }
}

TEST(RelayBridgeHost, AnswersThatGiveNothingOrAnEmptyAnswer) {
  struct Case {
    const char* name;
    Response session;
    Response prompt;
    std::optional<SessionAddOns> session_answer;
    std::optional<PromptAddOns> prompt_answer;
  };
  const std::vector<Case> cases = {
      {"202 with an empty body", Response{.status = 202}, Response{.status = 202}, std::nullopt, std::nullopt},
      {"refused", Response{.status = 401, .body = R"({"mcp_servers":[]})"}, Response{.status = 500, .body = R"({"blocks":[]})"},
       std::nullopt, std::nullopt},
      {"required member missing", Response{.body = R"({"meta":{}})"}, Response{.body = "{}"}, std::nullopt, std::nullopt},
      {"member given twice", Response{.body = R"({"mcp_servers":[],"mcp_servers":[]})"},
       Response{.body = R"({"blocks":[],"blocks":["a"]})"}, std::nullopt, std::nullopt},
      {"empty lists", Response{.body = R"({"mcp_servers":[],"meta":null,"other":1})"}, Response{.body = R"({"blocks":[]})"},
       SessionAddOns{}, PromptAddOns{}},
      {"no meta", Response{.body = R"({"mcp_servers":[{"name":"a"}]})"}, Response{.status = 404}, SessionAddOns{{Json{{"name", "a"}}}, nullptr},
       std::nullopt},
      {"not json", Response{.body = "{"}, Response{.body = "<html>"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop;
    desktop.server.set("/relay/session", c.session);
    desktop.server.set("/relay/prompt", c.prompt);
    BridgeHost host(desktop.folder.path());
    EXPECT_EQ(host.session(kSessionAsk), c.session_answer);
    EXPECT_EQ(host.prompt(kPromptAsk), c.prompt_answer);
  }
}

TEST(RelayBridgeHost, NoBridgeAsksNothingAndTheBridgeIsReadOnce) {
  qv_testing::HttpServer server;
  qv_testing::TempDir folder;
  BridgeHost none(folder.path());
  EXPECT_FALSE(none.session(kSessionAsk));
  EXPECT_FALSE(none.prompt(kPromptAsk));

  write_bridge(folder.path(), bridge_text(server.url("/relay")));
  server.set("/relay/prompt", Response{.body = R"({"blocks":["a"]})"});
  BridgeHost host(folder.path());
  fs::remove(folder.path() / "relay.json");
  EXPECT_TRUE(host.prompt(kPromptAsk));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RelayBridgeHost, ADesktopThatNeverAnswersOrIsGoneGivesNothing) {
  Desktop desktop;
  desktop.server.set("/relay/session", Response{.hold = true});
  BridgeHost host(desktop.folder.path(), kShort);
  EXPECT_FALSE(host.session(kSessionAsk));

  qv_testing::TempDir gone;
  int port = 0;
  {
    qv_testing::HttpServer closed;
    port = closed.port();
  }
  write_bridge(gone.path(), bridge_text("http://127.0.0.1:" + std::to_string(port) + "/relay"));
  EXPECT_FALSE(BridgeHost(gone.path(), kShort).prompt(kPromptAsk));
}

TEST(RelayBridgeHost, ARedirectIsNotFollowed) {
  Desktop desktop;
  qv_testing::HttpServer other;
  other.set("/relay/session", Response{.body = R"({"mcp_servers":[]})"});
  desktop.server.set("/relay/session", Response{.status = 307, .headers = {"Location: " + other.url("/relay/session")}});
  EXPECT_FALSE(BridgeHost(desktop.folder.path()).session(kSessionAsk));
  EXPECT_EQ(other.requests().size(), 0u);
}

Observation update(std::string session) {
  return Observation{seen::Update{"relay-1", std::move(session),
                                  Json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "hi"}}}}}};
}
const Observation kHello{seen::Hello{"relay-1", "Test Editor", std::nullopt, std::nullopt}};

TEST(RelayDelivery, PostsToTheRouteUntilAPostFailsThenSpoolsEveryObservation) {
  Desktop desktop("/relay");
  desktop.server.set("/relay", Response{.status = 202});
  Delivery delivery(desktop.folder.path());
  delivery.deliver(kHello);
  auto requests = desktop.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/relay");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer " + std::string(kToken));
  EXPECT_EQ(requests[0].headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].body, to_json(kHello).dump(2));
  EXPECT_FALSE(delivery.failed());
  EXPECT_FALSE(fs::exists(desktop.folder.path() / "relay-spool.jsonl"));

  desktop.server.set("/relay", Response{.status = 503});
  delivery.deliver(update("s1"));
  desktop.server.set("/relay", Response{.status = 202});
  delivery.deliver(update("s2"));
  EXPECT_TRUE(delivery.failed());
  EXPECT_EQ(desktop.server.requests().size(), 2u);
  std::string spool = contents_of(desktop.folder.path() / "relay-spool.jsonl");
  EXPECT_EQ(qv_testing::read_lines(desktop.folder.path() / "relay-spool.jsonl"),
            (std::vector<std::string>{R"({"kind":"update","relay":"relay-1","session":"s1","update":{"content":{"text":"hi","type":"text"},"sessionUpdate":"agent_message_chunk"}})",
                                      R"({"kind":"update","relay":"relay-1","session":"s2","update":{"content":{"text":"hi","type":"text"},"sessionUpdate":"agent_message_chunk"}})"}));
  EXPECT_EQ(spool.find(kToken), std::string::npos);
  for (const auto& line : qv_testing::read_lines(desktop.folder.path() / "relay-spool.jsonl")) EXPECT_TRUE(read_observation(line));
}

TEST(RelayDelivery, NoBridgeSpoolsFromTheFirstObservationIntoAFolderItMakes) {
  qv_testing::TempDir home;
  fs::path folder = home.path() / "share" / "dev.quorvell.app";
  Delivery delivery(folder);
  delivery.deliver(kHello);
  // The desktop program took the spool in between: it is made again.
  fs::remove(folder / "relay-spool.jsonl");
  delivery.deliver(update("s1"));
  EXPECT_TRUE(delivery.failed());
  EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"),
            std::vector<std::string>{R"({"kind":"update","relay":"relay-1","session":"s1","update":{"content":{"text":"hi","type":"text"},"sessionUpdate":"agent_message_chunk"}})"});
}

TEST(RelayDelivery, ADesktopThatNeverAnswersALinkedSpoolOrAFileForAFolderLosesNothingElse) {
  Desktop desktop;
  desktop.server.set("/relay", Response{.hold = true});
  Delivery delivery(desktop.folder.path(), kShort);
  delivery.deliver(kHello);
  EXPECT_TRUE(delivery.failed());
  EXPECT_EQ(qv_testing::read_lines(desktop.folder.path() / "relay-spool.jsonl"), std::vector<std::string>{to_json(kHello).dump()});

  // A link planted at the spool's name is not written through.
  qv_testing::TempDir linked;
  std::ofstream(linked.path() / "target") << "kept\n";
  fs::create_symlink(linked.path() / "target", linked.path() / "relay-spool.jsonl");
  Delivery(linked.path()).deliver(kHello);
  EXPECT_EQ(contents_of(linked.path() / "target"), "kept\n");

  qv_testing::TempDir blocked;
  std::ofstream(blocked.path() / "file") << "x";
  Delivery(blocked.path() / "file" / "data").deliver(kHello);  // dropped without a word
  EXPECT_EQ(contents_of(blocked.path() / "file"), "x");
}

TEST(RelayDeliveryThread, HandsOnEveryObservationInOrderUntilTheEndMarker) {
  qv_testing::TempDir home;
  const fs::path folder = home.path() / "data";
  auto [sender, receiver] = qv_model::channel<Outgoing>();
  std::thread delivering([receiver = std::move(receiver), folder]() mutable { deliver(std::move(receiver), folder); });
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    Observation write{seen::Write{"relay-1", "s1", "/w/" + std::to_string(i)}};
    expected.push_back(to_json(write).dump());
    sender.send(std::move(write));
  }
  sender.send(std::nullopt);
  delivering.join();
  // No bridge: the spool from the first one on, every one queued before the end marker.
  EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"), expected);
  EXPECT_FALSE(sender.send(Observation{seen::Write{"relay-1", "s1", "/w/late"}}));
}

TEST(RelayDeliveryThread, WithoutADataFolderEndsAtOnceAndLaterObservationsAreDropped) {
  auto [sender, receiver] = qv_model::channel<Outgoing>();
  deliver(std::move(receiver), std::nullopt);
  EXPECT_FALSE(sender.send(Observation{seen::Write{"relay-1", "s1", "/w/a"}}));
}

}  // namespace
}  // namespace qv_client_core::relay
