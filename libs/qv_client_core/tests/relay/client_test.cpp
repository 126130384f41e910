/*
 * Exercises the relay's side of its talk with a desktop program, using a local HTTP server and
 * temporary folders. A bridge file, relay.json, gives the address and token. BridgeHost uses it to
 * ask questions and take answers, while Delivery posts numbered observations and falls back to a
 * spool file when a post fails or no bridge is there. A Silence shared by the two keeps a bridge
 * that stopped answering from being tried again too soon. The last tests run the channel loop that
 * feeds a Delivery and joins waiting pieces of text. Expected spools and posts are written as
 * observation and number pairs, so a test fails if the order, the numbering or the repeated
 * introduction changes.
 */
#include "qv_client_core/relay/client.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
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
// Time limit for requests to servers that hold their answer, so a test waits 300 ms for each
// rather than the default limit.
constexpr std::chrono::milliseconds kShort{300};

// A file that cannot be opened gives an empty string, not an error. A check that some text is
// absent therefore proves something only once the file is known to exist.
std::string contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The mode is set with chmod after the write, because the umask could strip bits such as group
// write from a newly created file, and the cases that need 0620 or 0602 would then test nothing.
// The folder must already exist.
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
    // The file's permission bits, applied exactly as given.
    unsigned bits;
    bool read;
  };
  // The test starts no server on this port: whether a bridge is accepted must follow from the file
  // alone.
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
    // A new folder for each case, so neither the text nor the mode of the case before can decide
    // this one.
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
  // The same file is accepted at its real path first, so the refusal below can come only from the
  // link that leads to it.
  ASSERT_TRUE(read_bridge(folder.path() / "elsewhere"));
  fs::create_symlink(folder.path() / "elsewhere" / "relay.json", folder.path() / "relay.json");
  EXPECT_FALSE(read_bridge(folder.path()));
}

// A server and a private folder whose bridge file points at it. Both members must be constructed
// before the constructor body runs, as the body writes the server's address into the folder.
// Destroying a Desktop ends both, so a test that outlives one has to copy the folder's path
// beforehand.
struct Desktop {
  qv_testing::HttpServer server;
  qv_testing::TempDir folder;
  // The route goes into the bridge file only. What the server answers is set by each test, path by
  // path.
  explicit Desktop(const std::string& route = "/relay") {
    ::chmod(folder.path().c_str(), 0700);
    write_bridge(folder.path(), bridge_text(server.url(route)));
  }
};

// The absent fourth value must appear in the request body as an explicit null, and the closing
// true as the "claude" member. The exact body is compared below.
const SessionAsk kSessionAsk{"relay-1", "/home/a/project", "Test Editor", std::nullopt, true};
const PromptAsk kPromptAsk{"relay-1", "session-1", "/home/a/project", std::nullopt, true, false};

TEST(RelayBridgeHost, AsksTheRelayRoutesWithTheTokenAndAPrettyBodyWhateverTrailingSlashes) {
  for (std::string route : {"/relay", "/relay/", "/relay///"}) {
    SCOPED_TRACE(route);
    Desktop desktop(route);
    // The answers are set at the paths without extra slashes. With the route "/relay///" the
    // question must still arrive at "/relay/session", which the recorded paths confirm.
    desktop.server.set("/relay/session", Response{.body = R"({"mcp_servers":[{"name":"quorvell","new":{"a":1}}],"meta":{"x":true}})"});
    desktop.server.set("/relay/prompt", Response{.body = R"({"blocks":["one","two"]})"});
    BridgeHost host(desktop.folder.path());

    auto session = host.session(kSessionAsk);
    ASSERT_TRUE(session);
    // The member "new" is unknown to the relay and must come through untouched, so server entries
    // are compared as whole JSON values.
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
    // Compared as text, not as parsed JSON, so member order, the missing white space and the
    // explicit null are all fixed here.
    EXPECT_EQ(requests[0].body,
              R"({"relay":"relay-1","cwd":"/home/a/project","client":"Test Editor","agent":null,"claude":true})");
    // This checks that the host sends what to_json gives. The layout itself is not spelled out for
    // prompts.
    EXPECT_EQ(requests[1].body, to_json(kPromptAsk).dump());
  }
}

TEST(RelayBridgeHost, AnswersThatGiveNothingOrAnEmptyAnswer) {
  struct Case {
    const char* name;
    Response session;
    Response prompt;
    // nullopt means that no answer was had, while a default SessionAddOns is a real answer that
    // adds nothing. The cases keep the two apart.
    std::optional<SessionAddOns> session_answer;
    std::optional<PromptAddOns> prompt_answer;
  };
  // The refused cases carry bodies that would parse well, so the status alone must decide. At the
  // upper edge, 599 with a good body gives nothing, while 600 with a good body is read as an
  // answer.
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
      {"only 400 to 599 refuses", Response{.status = 599, .body = R"({"mcp_servers":[]})"},
       Response{.status = 600, .body = R"({"blocks":["a"]})"}, std::nullopt, PromptAddOns{{"a"}}},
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
  // Made while the folder is still empty, so it has no bridge to ask.
  BridgeHost none(folder.path());
  EXPECT_FALSE(none.session(kSessionAsk));
  EXPECT_FALSE(none.prompt(kPromptAsk));

  write_bridge(folder.path(), bridge_text(server.url("/relay")));
  server.set("/relay/prompt", Response{.body = R"({"blocks":["a"]})"});
  BridgeHost host(folder.path());
  // The file goes after the host is constructed but before its first question. The prompt can
  // succeed only if the constructor has already read the bridge.
  fs::remove(folder.path() / "relay.json");
  EXPECT_TRUE(host.prompt(kPromptAsk));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RelayBridgeHost, ADesktopThatNeverAnswersOrIsGoneGivesNothing) {
  Desktop desktop;
  // A held response keeps the request open without an answer, so the question ends by the 300 ms
  // limit.
  desktop.server.set("/relay/session", Response{.hold = true});
  BridgeHost host(desktop.folder.path(), kShort);
  EXPECT_FALSE(host.session(kSessionAsk));

  qv_testing::TempDir gone;
  int port = 0;
  {
    // This server lives just long enough to learn a port number. Once the scope closes, the bridge
    // written below names a port that the server has given up.
    qv_testing::HttpServer closed;
    port = closed.port();
  }
  write_bridge(gone.path(), bridge_text("http://127.0.0.1:" + std::to_string(port) + "/relay"));
  EXPECT_FALSE(BridgeHost(gone.path(), kShort).prompt(kPromptAsk));
}

// The environment's proxy variables, named for one test and put back after it.
struct ProxiedThrough {
  // Each name with its former value. nullopt records a variable that was not set, which the
  // destructor must unset again rather than leave as an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  explicit ProxiedThrough(const std::string& proxy) {
    // The no_proxy names are cleared too. If one of them exempted loopback, the requests would
    // pass the proxy by for that reason, and the test would prove nothing.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      // The value is copied into a string before unsetenv runs, as the pointer from getenv need
      // not stay valid once the environment changes.
      const char* had = std::getenv(name);
      kept.emplace_back(name, had ? std::optional<std::string>(had) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("ALL_PROXY", proxy.c_str(), 1);
  }
  ~ProxiedThrough() {
    for (const auto& [name, value] : kept) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
};

TEST(RelayBridgeHost, NeitherARedirectNorTheEnvironmentsProxyTakesTheTokenElsewhere) {
  Desktop desktop;
  qv_testing::HttpServer other;
  // The other server would give a good answer, so a host that followed the redirect would return a
  // value and fail the expectation. A 307 also asks the client to repeat the POST with its body.
  other.set("/relay/session", Response{.body = R"({"mcp_servers":[]})"});
  desktop.server.set("/relay/session", Response{.status = 307, .headers = {"Location: " + other.url("/relay/session")}});
  EXPECT_FALSE(BridgeHost(desktop.folder.path()).session(kSessionAsk));
  EXPECT_EQ(other.requests().size(), 0u);

  // A proxy named for the editor's own traffic never sees the desktop program's.
  ProxiedThrough proxied(other.url(""));
  desktop.server.set("/relay/prompt", Response{.body = R"({"blocks":["a"]})"});
  desktop.server.set("/relay", Response{.status = 202});
  EXPECT_TRUE(BridgeHost(desktop.folder.path()).prompt(kPromptAsk));
  // Built while the proxy variables are set, so posts are covered as well as questions.
  Delivery delivery(desktop.folder.path());
  delivery.deliver(Observation{seen::Write{"relay-1", "s1", "/w/a"}});
  EXPECT_FALSE(delivery.failed());
  EXPECT_EQ(desktop.server.hits("/relay/prompt"), 1);
  EXPECT_EQ(desktop.server.hits("/relay"), 1);
  EXPECT_EQ(other.requests().size(), 0u);
}

// Just the session varies and the text is always "hi". The joining tests count on that when they
// work out the expected text.
Observation update(std::string session) {
  return Observation{seen::Update{"relay-1", std::move(session),
                                  Json{{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "hi"}}}}}};
}
const Observation kHello{seen::Hello{"relay-1", "Test Editor", std::nullopt, std::nullopt}};
// Once told, this is repeated after kHello, under its first number, whenever a spool is begun or
// posting resumes.
const Observation kSession{seen::Session{"relay-1", "s1", "/w"}};

// `observation` as the delivery counts it: its place in the run.
Observation counted(Observation observation, std::uint64_t seq) {
  observation.seq = seq;
  return observation;
}
std::string line_of(const Observation& observation, std::uint64_t seq) { return spool_line(counted(observation, seq)); }
// The expected lines of a spool. spool_line ends its line with a newline, which is cut off here to
// match lines read back from the file.
std::vector<std::string> lines_of(std::initializer_list<std::pair<Observation, std::uint64_t>> counted_ones) {
  std::vector<std::string> lines;
  for (const auto& [observation, seq] : counted_ones) {
    std::string line = line_of(observation, seq);
    lines.push_back(line.substr(0, line.size() - 1));
  }
  return lines;
}
// The observations posted to the desktop program, in order.
std::vector<Observation> posted(qv_testing::HttpServer& server) {
  std::vector<Observation> observations;
  for (const auto& request : server.requests()) {
    // Questions go to paths below "/relay" and are left out, so just the posts are compared.
    if (request.path != "/relay") continue;
    auto read = read_observation(request.body);
    // A body that cannot be read marks the test as failed but does not stop the loop, so the later
    // posts can still be compared.
    EXPECT_TRUE(read) << request.body;
    if (read) observations.push_back(*read);
  }
  return observations;
}

TEST(RelayDelivery, ARefusedPostSpoolsThatObservationAndPostsAgainOnceTheSpoolIsTaken) {
  Desktop desktop("/relay");
  desktop.server.set("/relay", Response{.status = 202});
  const fs::path spool = desktop.folder.path() / "relay-spool.jsonl";
  Delivery delivery(desktop.folder.path());
  delivery.deliver(kHello);
  auto requests = desktop.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/relay");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer " + std::string(kToken));
  EXPECT_EQ(requests[0].headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].body, to_json(counted(kHello, 1)).dump());
  EXPECT_FALSE(delivery.failed());
  EXPECT_FALSE(fs::exists(spool));

  // Only a status from 400 to 599 fails a post.
  desktop.server.set("/relay", Response{.status = 600});
  delivery.deliver(kSession);
  EXPECT_FALSE(delivery.failed());
  // A body too big for the route is refused: that one is spooled, after who this relay is.
  desktop.server.set("/relay", Response{.status = 413});
  delivery.deliver(update("s1"));
  EXPECT_TRUE(delivery.failed());
  // While it waits in the spool, the next one goes behind it.
  desktop.server.set("/relay", Response{.status = 202});
  delivery.deliver(update("s2"));
  // The three requests are kHello, kSession and the refused update. The update for s2 was never
  // tried as a post, although the server would have taken it.
  EXPECT_EQ(desktop.server.requests().size(), 3u);
  // kHello and kSession were already posted, yet they lead the spool under their old numbers 1 and
  // 2, so whoever reads it can place the updates without having heard the posts.
  EXPECT_EQ(qv_testing::read_lines(spool),
            lines_of({{kHello, 1}, {kSession, 2}, {update("s1"), 3}, {update("s2"), 4}}));
  EXPECT_EQ(contents_of(spool).find(kToken), std::string::npos);

  // Once the desktop program has taken the spool, posting goes on.
  fs::rename(spool, desktop.folder.path() / "relay-spool.jsonl.reading");
  // The new spool holds this update alone, without the introduction, because the file being read
  // already begins with it.
  delivery.deliver(update("s3"));
  EXPECT_EQ(desktop.server.requests().size(), 3u) << "not while the spool is being read";
  EXPECT_EQ(qv_testing::read_lines(spool), lines_of({{update("s3"), 5}}));
  // Both files have to be gone before posting goes on: the one being read and the spool begun
  // meanwhile.
  fs::remove(desktop.folder.path() / "relay-spool.jsonl.reading");
  fs::remove(spool);
  delivery.deliver(update("s4"));
  delivery.deliver(update("s5"));
  EXPECT_FALSE(delivery.failed());
  EXPECT_FALSE(fs::exists(spool));
  // Number 3 is here because the server records refused posts too. Number 5 is absent, as it went
  // to the spool this test removed. The introduction is repeated once before number 6 and not
  // again before number 7.
  EXPECT_EQ(posted(desktop.server),
            (std::vector<Observation>{counted(kHello, 1), counted(kSession, 2), counted(update("s1"), 3),
                                      counted(kHello, 1), counted(kSession, 2), counted(update("s4"), 6),
                                      counted(update("s5"), 7)}))
      << "refused, then told again who it is and posted";
}

// The desktop program was killed and started again: it has a new bridge, and
// has never heard of this relay's sessions.
TEST(RelayDelivery, ADesktopProgramThatCameBackIsPostedToAtItsNewBridgeAfterWhoThisRelayIs) {
  std::optional<Desktop> first(std::in_place);
  first->server.set("/relay", Response{.status = 202});
  // A copy of the path. The folder itself belongs to `first`, which stays alive through the whole
  // test.
  const fs::path folder = first->folder.path();
  Delivery delivery(folder);
  delivery.deliver(kHello);
  delivery.deliver(kSession);
  first->server.set("/relay", Response{.status = 503});
  delivery.deliver(update("s1"));
  EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"), lines_of({{kHello, 1}, {kSession, 2}, {update("s1"), 3}}));

  qv_testing::HttpServer second;
  second.set("/relay", Response{.status = 202});
  write_bridge(folder, bridge_text(second.url("/relay")));
  fs::remove(folder / "relay-spool.jsonl");  // taken at its start
  delivery.deliver(update("s1"));
  EXPECT_FALSE(delivery.failed());
  // The update is number 4 because number 3 was used by the one that went to the spool. A number
  // is spent on each observation, whether or not it was posted.
  EXPECT_EQ(posted(second), (std::vector<Observation>{counted(kHello, 1), counted(kSession, 2), counted(update("s1"), 4)}));
  // kHello, kSession and the refused update. Nothing more reached the old address once the bridge
  // file named another.
  EXPECT_EQ(first->server.hits("/relay"), 3);

  // Killed and back again between two posts: the failed one goes to the new bridge at once.
  qv_testing::HttpServer third;
  third.set("/relay", Response{.status = 202});
  write_bridge(folder, bridge_text(third.url("/relay")));
  // The bridge file already names the third server while the delivery still posts to the second.
  // The 503 must make it read the file again and repeat the post there, within the same call and
  // without a spool.
  second.set("/relay", Response{.status = 503});
  delivery.deliver(update("s2"));
  EXPECT_FALSE(delivery.failed());
  EXPECT_FALSE(fs::exists(folder / "relay-spool.jsonl"));
  EXPECT_EQ(posted(third), (std::vector<Observation>{counted(kHello, 1), counted(kSession, 2), counted(update("s2"), 5)}));
}

// A desktop program that starts during a turn must know that the turn still
// runs, and hear of it again from this relay.
TEST(RelayDelivery, ATurnIsHeldFromItsPromptToItsEndAndNamedAgainWhileUnderWay) {
  std::optional<Desktop> first(std::in_place);
  first->server.set("/relay", Response{.status = 202});
  // Copied because `first` is reset below, which destroys the folder object that the path came
  // from.
  const fs::path folder = first->folder.path();
  const std::string turn = "0190f3a2-7b4c-7d5e-8f60-718293a4b5c6";
  const Observation prompt{seen::Prompt{"relay-1", "s1", turn, "hi", std::nullopt}};
  const Observation end{seen::End{"relay-1", "s1", turn, "end_turn", std::nullopt, std::nullopt}};
  {
    // The inner scope ends this delivery before the test does, so letting go of a turn still under
    // way can be checked afterwards.
    Delivery delivery(folder);
    delivery.deliver(kHello);
    delivery.deliver(kSession);
    EXPECT_EQ(turn_file(folder, turn), TurnFile::none);
    delivery.deliver(prompt);
    EXPECT_EQ(turn_file(folder, turn), TurnFile::held) << "from its prompt on";
    EXPECT_TRUE(turn_held(folder, turn));
    first.reset();  // the desktop program is killed
    delivery.deliver(update("s1"));
    // The prompt was posted before the server went away, yet it is repeated under its number 3
    // because its turn is still open.
    EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"),
              lines_of({{kHello, 1}, {kSession, 2}, {prompt, 3}, {update("s1"), 4}}))
        << "whoever takes the spool hears of the turn under way";
    fs::remove(folder / "relay-spool.jsonl");
    delivery.deliver(end);
    EXPECT_EQ(turn_file(folder, turn), TurnFile::none) << "its end is handed on";
    EXPECT_FALSE(fs::exists(folder / "relay-turns" / turn));
    // Number 4 went with the removed spool and is not repeated. The prompt still is, since at this
    // moment its turn has yet to be ended by the observation being delivered.
    EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"),
              lines_of({{kHello, 1}, {kSession, 2}, {prompt, 3}, {end, 5}}))
        << "the end comes after the prompt it ends";
    fs::remove(folder / "relay-spool.jsonl");
    delivery.deliver(update("s1"));
    EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"), lines_of({{kHello, 1}, {kSession, 2}, {update("s1"), 6}}))
        << "an ended turn is not named again";
    // This turn gets no end, so its file must be given up when the delivery is destroyed.
    delivery.deliver(Observation{seen::Prompt{"relay-1", "s1", "0190f3a2-7b4c-7d5e-8f60-000000000002", "next", std::nullopt}});
    EXPECT_TRUE(turn_held(folder, "0190f3a2-7b4c-7d5e-8f60-000000000002"));
  }
  EXPECT_EQ(turn_file(folder, "0190f3a2-7b4c-7d5e-8f60-000000000002"), TurnFile::none) << "a relay that ends lets go of its turns";
  // Seen from the relay-turns folder this path leads to the spool, which exists at this point. The
  // name must be refused for its form and not merely for want of a file.
  EXPECT_FALSE(turn_held(folder, "../relay-spool.jsonl")) << "only a turn id names a file";

  // A relay killed outright lets go of its lock and leaves the file: seen once, and the file goes.
  const std::string killed = "0190f3a2-7b4c-7d5e-8f60-000000000003";
  int fd = ::open((folder / "relay-turns" / killed).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // An flock lock goes when the last descriptor of its open file is closed. Closing it without
  // removing the file leaves what a killed process leaves: a file that nobody holds.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  ::close(fd);
  EXPECT_EQ(turn_file(folder, killed), TurnFile::left);
  EXPECT_EQ(turn_file(folder, killed), TurnFile::none);
}

TEST(RelayDelivery, NoBridgeSpoolsFromTheFirstObservationIntoAFolderItMakes) {
  qv_testing::TempDir home;
  // Neither of the two lower folders exists yet, so the delivery has to create the whole path.
  fs::path folder = home.path() / "share" / "dev.quorvell.app";
  Delivery delivery(folder);
  delivery.deliver(kHello);
  // The desktop program took the spool in between: it is made again, who this relay is first.
  fs::remove(folder / "relay-spool.jsonl");
  delivery.deliver(update("s1"));
  EXPECT_TRUE(delivery.failed());
  // No session was ever told to this delivery, so the repeated introduction is kHello alone.
  EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"), lines_of({{kHello, 1}, {update("s1"), 2}}));
}

TEST(RelayDelivery, ADesktopThatNeverAnswersALinkedSpoolOrAFileForAFolderLosesNothingElse) {
  Desktop desktop;
  desktop.server.set("/relay", Response{.hold = true});
  Delivery delivery(desktop.folder.path(), kShort);
  delivery.deliver(kHello);
  EXPECT_TRUE(delivery.failed());
  EXPECT_EQ(qv_testing::read_lines(desktop.folder.path() / "relay-spool.jsonl"), lines_of({{kHello, 1}}));

  // A link planted at the spool's name is not written through.
  qv_testing::TempDir linked;
  std::ofstream(linked.path() / "target") << "kept\n";
  fs::create_symlink(linked.path() / "target", linked.path() / "relay-spool.jsonl");
  // This folder has no bridge, so the delivery goes straight to the spool, whose name is taken by
  // the link.
  Delivery(linked.path()).deliver(kHello);
  EXPECT_EQ(contents_of(linked.path() / "target"), "kept\n");

  qv_testing::TempDir blocked;
  std::ofstream(blocked.path() / "file") << "x";
  // The path runs through a regular file, so the folder cannot be made. The call must still return
  // without throwing and leave that file as it was.
  Delivery(blocked.path() / "file" / "data").deliver(kHello);
  EXPECT_EQ(contents_of(blocked.path() / "file"), "x");
}

// A desktop program that takes every request and never answers: the first
// request to run out of time, a question or a post, leaves the bridge alone
// for a pause; then it is tried again, and silent still, the pause doubles,
// until an answer ends it.
TEST(RelaySilence, OneRequestThatRunsOutOfTimeLeavesTheBridgeAloneForAPauseThatDoublesUntilItAnswers) {
  using namespace std::chrono_literals;
  for (bool post_first : {false, true}) {
    SCOPED_TRACE(post_first ? "a post runs out of time first" : "a question runs out of time first");
    Desktop desktop;
    for (const char* route : {"/relay", "/relay/session", "/relay/prompt"}) desktop.server.set(route, Response{.hold = true});
    // The Silence reads this variable through a reference, so adding to it moves the clock at once
    // and the pauses cost the test no real time.
    Silence::Clock::time_point now = Silence::Clock::now();
    // One Silence goes to both the host and the delivery. Sharing it is what lets a question that
    // ran out of time hold back posts, and the reverse.
    auto silence = std::make_shared<Silence>(5s, [&now] { return now; });
    BridgeHost host(desktop.folder.path(), kShort, silence);
    Delivery delivery(desktop.folder.path(), kShort, qv_sync::to_standard_error, silence);
    // What the stand-in has read: a request the relay gave up on may reach it
    // a little later on a loaded machine, so the count is awaited.
    auto sent = [&](std::size_t expected) {
      // Waits at most 500 times 20 ms, about ten seconds, for the expected number to arrive. The
      // real count is returned, so a request too many that has arrived shows up as well.
      for (int tries = 0; tries < 500 && desktop.server.requests().size() < expected; ++tries) {
        std::this_thread::sleep_for(20ms);
      }
      return desktop.server.requests().size();
    };

    // The first runs out of time, and the other kind is not sent at all.
    if (post_first) {
      delivery.deliver(kHello);
      EXPECT_FALSE(host.session(kSessionAsk));
    } else {
      EXPECT_FALSE(host.session(kSessionAsk));
      delivery.deliver(kHello);
    }
    EXPECT_TRUE(delivery.failed());
    EXPECT_EQ(qv_testing::read_lines(desktop.folder.path() / "relay-spool.jsonl"), lines_of({{kHello, 1}}));
    EXPECT_FALSE(host.prompt(kPromptAsk));
    EXPECT_EQ(sent(1), 1u) << "one wait";

    // Tried again after the pause; silent still, the pause doubles.
    now += 5s;
    EXPECT_FALSE(host.prompt(kPromptAsk));
    EXPECT_EQ(sent(2), 2u);
    now += 5s;
    EXPECT_FALSE(host.prompt(kPromptAsk));
    EXPECT_EQ(sent(2), 2u) << "within the doubled pause";
    now += 5s;
    EXPECT_FALSE(host.prompt(kPromptAsk));
    EXPECT_EQ(sent(3), 3u);

    // Answering again ends it: every question is asked. An answer is awaited
    // as long as the relay awaits one, not the short limit that lets the
    // silent ones end soon.
    desktop.server.set("/relay/prompt", Response{.body = R"({"blocks":["a"]})"});
    BridgeHost answering(desktop.folder.path(), BridgeHost::kLimit, silence);
    // The third silence doubled the pause from ten seconds to twenty, so a smaller step would
    // leave this question unsent.
    now += 20s;
    EXPECT_TRUE(answering.prompt(kPromptAsk));
    EXPECT_TRUE(answering.prompt(kPromptAsk));
    EXPECT_EQ(sent(5), 5u);
  }
}

TEST(RelaySilence, ARequestSentBeforeTheBridgeFellSilentOrAnotherBridgeChangesNothing) {
  using namespace std::chrono_literals;
  Silence::Clock::time_point now = Silence::Clock::now();
  Silence silence(5s, [&now] { return now; });
  const std::string bridge = "http://127.0.0.1:4711/relay", other = "http://127.0.0.1:4712/relay";
  // The moment both early requests are taken to have been sent, one second before the first of
  // them is reported as out of time.
  const auto before = now;
  now += 1s;
  silence.timed_out(bridge, before);
  EXPECT_FALSE(silence.may_send(bridge));
  EXPECT_TRUE(silence.may_send(other)) << "a desktop program that came back at another address";
  // Sent with the first, it runs out of time a little later: still the first pause.
  now += 1s;
  silence.timed_out(bridge, before);
  // Counting from `before`, the first report came at second 1 and its pause ends at second 6,
  // which is now. Had the report at second 2 begun a new pause, sending would still be barred.
  now += 4s;
  EXPECT_TRUE(silence.may_send(bridge));
  // An answer from the other address must not clear this bridge's record. If it did, the next
  // pause would be five seconds and end at second 12.
  silence.answered(other);
  now += 1s;
  // Sent at second 6, after the first pause, and reported at second 7, so it counts as a new
  // silence. The pause of ten seconds runs to second 17: second 12 is too early, and at second 17
  // itself sending is allowed.
  silence.timed_out(bridge, now - 1s);
  now += 5s;
  EXPECT_FALSE(silence.may_send(bridge)) << "tried again and silent: ten seconds";
  now += 5s;
  EXPECT_TRUE(silence.may_send(bridge));
}

// What stands at the spool's name is no regular file: nothing waits on it,
// and the loss is said once for the relay's whole run.
TEST(RelayDelivery, ASpoolThatIsAFifoOrALinkIsNeverWaitedOnAndItsLossIsSaidOnce) {
  struct Case {
    std::string name;
    // Puts something other than a regular file at the spool's path before the delivery is made.
    std::function<void(const fs::path&)> plant;
    std::string said;
  };
  // Opening a FIFO for writing normally blocks until someone reads it, so a plain open would hang
  // the test. The link points at a "target" that does not exist: writing through it would create
  // that file, which is checked at the end.
  const Case cases[] = {
      {"a FIFO no one reads", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, "not a regular file"},
      {"a link", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "target", at); }, "it is a link"},
      {"a folder", [](const fs::path& at) { fs::create_directories(at); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    qv_testing::TempDir folder;
    const fs::path spool = folder.path() / "relay-spool.jsonl";
    c.plant(spool);
    std::vector<std::string> notices;
    // Each notice is copied into a string, because the view handed to the callback need not
    // outlive the call.
    Delivery delivery(folder.path(), kShort, [&](std::string_view line) { notices.emplace_back(line); });
    delivery.deliver(kHello);
    // A second loss for the same reason. The count of notices below must still be one.
    delivery.deliver(update("s1"));
    ASSERT_EQ(notices.size(), 1u) << c.name;
    EXPECT_EQ(notices[0], "quorvell-acp: cannot write the spool " + spool.string() + ": " + c.said +
                              "; what Quorvell cannot be told meanwhile is lost\n")
        << c.name;
    EXPECT_FALSE(fs::exists(folder.path() / "target")) << c.name;
  }
}

// A spool line has a bound: past it the longest texts are cut, and say so, until it fits.
TEST(RelayDelivery, AnObservationOverTheLineBoundIsCutToItAndMarked) {
  const std::string big(10'000'000, 'x');
  struct Case {
    std::string name;
    Observation observation;
    // The bound on the whole line in bytes, with its closing newline and the JSON around the text
    // included.
    std::size_t limit;
    std::string text_starts;
    std::string text_ends;
  };
  const Case cases[] = {
      {"a line within the bound is whole", Observation{seen::Prompt{"r", "s", "t", "small", std::nullopt}}, 1 << 20,
       "small", "small"},
      {"a 10 MB prompt under a 1 MiB bound", Observation{seen::Prompt{"r", "s", "t", big, std::nullopt}}, 1 << 20,
       "xxxx", " [cut by quorvell-acp: 10000000 bytes in all]"},
  };
  for (const Case& c : cases) {
    std::string line = spool_line(c.observation, c.limit);
    EXPECT_LE(line.size(), c.limit) << c.name;
    ASSERT_TRUE(line.ends_with("\n")) << c.name;
    // The line without its newline must still read back as an observation. Cutting the finished
    // line instead of the text inside it would break the JSON.
    auto read = read_observation(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(read) << c.name;
    const std::string& text = std::get<seen::Prompt>(read->kind).text;
    EXPECT_TRUE(text.starts_with(c.text_starts)) << c.name;
    EXPECT_TRUE(text.ends_with(c.text_ends)) << c.name;
  }
  // An update's texts are cut where they stand, on a character's start.
  Json said = {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", big + "\xc3\xa9"}}}};
  // The text is 10,000,000 bytes plus the two of its last character, so the mark names 10000002:
  // the size in bytes before the cut, not a count of characters.
  std::string line = spool_line(Observation{seen::Update{"r", "s", said}}, 4096);
  EXPECT_LE(line.size(), 4096u);
  auto read = read_observation(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(read) << line.substr(0, 200);
  // From here on this name hides the update() helper within the test.
  const auto& update = std::get<seen::Update>(read->kind).update;
  EXPECT_EQ(update["sessionUpdate"], "agent_message_chunk");
  EXPECT_TRUE(update["content"]["text"].get<std::string>().ends_with(" [cut by quorvell-acp: 10000002 bytes in all]"));
}

TEST(RelayDeliveryThread, HandsOnEveryObservationInOrderUntilTheEndMarker) {
  qv_testing::TempDir home;
  const fs::path folder = home.path() / "data";
  auto [sender, receiver] = qv_model::channel<Outgoing>();
  // The receiver moves into the thread and on into deliver, hence the mutable lambda. When deliver
  // returns, the receiving end is gone, which the last send of this test relies on.
  std::thread delivering([receiver = std::move(receiver), folder]() mutable { deliver(std::move(receiver), folder); });
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    // Writes are used because they are not joined while they wait, so fifty sent must give fifty
    // lines however far the thread falls behind.
    Observation write{seen::Write{"relay-1", "s1", "/w/" + std::to_string(i)}};
    // Taken before the send, which moves the observation away. Numbers start at 1, so the write
    // with i = 0 is expected as number 1.
    expected.push_back(to_json(counted(write, static_cast<std::uint64_t>(i) + 1)).dump());
    sender.send(std::move(write));
  }
  // The end marker must go before the join, since the thread keeps waiting for observations until
  // it gets one.
  sender.send(std::nullopt);
  delivering.join();
  // No bridge: the spool from the first one on, every one queued before the end marker.
  EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"), expected);
  EXPECT_FALSE(sender.send(Observation{seen::Write{"relay-1", "s1", "/w/late"}}));
}

// An agent's answer in many small pieces, queued faster than they can go on.
TEST(RelayDeliveryThread, PiecesOfTextThatWaitGoOnAsOneAndEverythingElseAsItCame) {
  qv_testing::TempDir home;
  const fs::path folder = home.path() / "data";
  auto [sender, receiver] = qv_model::channel<Outgoing>();
  const Observation write{seen::Write{"relay-1", "s1", "/w/a"}};
  for (int i = 0; i < 1000; ++i) sender.send(update("s1"));
  sender.send(write);
  for (int i = 0; i < 10; ++i) sender.send(update("s1"));
  sender.send(update("s2"));
  sender.send(std::nullopt);
  // Run on this thread after everything is queued. All the pieces are then already waiting, and
  // the result does not depend on timing.
  deliver(std::move(receiver), folder);
  // The update expected from joining this many pieces: one observation whose text is "hi"
  // repeated, with everything else as in a single piece.
  const auto his = [](int times) {
    Observation joined = update("s1");
    std::string text;
    for (int i = 0; i < times; ++i) text += "hi";
    std::get<seen::Update>(joined.kind).update["content"]["text"] = text;
    return joined;
  };
  // The 1012 observations sent become four lines. Numbers are given after joining, so the write is
  // number 2 and not 1001. The write and the change of session each end a run.
  EXPECT_EQ(qv_testing::read_lines(folder / "relay-spool.jsonl"),
            lines_of({{his(1000), 1}, {write, 2}, {his(10), 3}, {update("s2"), 4}}));
}

TEST(RelayDeliveryThread, APieceJoinsTheRunOnlyWhenItDiffersInItsTextAlone) {
  const auto piece = [](Json update, std::string session = "s1") {
    return Observation{seen::Update{"relay-1", std::move(session), std::move(update)}};
  };
  const Json message = {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "ab"}}}};
  Json thought = message;
  thought["sessionUpdate"] = "agent_thought_chunk";
  Json with_id = message;
  with_id["messageId"] = "m1";
  Json other_id = message;
  other_id["messageId"] = "m2";
  Json with_meta = message;
  with_meta["content"]["_meta"] = {{"x", 1}};
  Json image = {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}, {"data", "..."}}}};
  struct Case {
    const char* name;
    // The observation gathered so far and the one that would be added to it.
    Observation run, next;
    bool joined;
  };
  const Case cases[] = {
      {"two pieces of one message", piece(message), piece(message), true},
      {"two pieces of one thought", piece(thought), piece(thought), true},
      {"with the same message id", piece(with_id), piece(with_id), true},
      {"a thought after a message", piece(message), piece(thought), false},
      {"another message id", piece(with_id), piece(other_id), false},
      {"an id on one only", piece(message), piece(with_id), false},
      {"more in one's content", piece(message), piece(with_meta), false},
      {"an image", piece(message), piece(image), false},
      {"another session", piece(message), piece(message, "s2"), false},
      {"not an update", piece(message), Observation{seen::Write{"relay-1", "s1", "/w/a"}}, false},
  };
  for (const Case& c : cases) {
    // A copy, because join_piece extends its first argument in place, and the case's own run is
    // needed for the comparison.
    Observation run = c.run;
    EXPECT_EQ(join_piece(run, c.next), c.joined) << c.name;
    // An image has no text member, so value() with a default is used instead of plain access.
    const std::string text = std::get<seen::Update>(run.kind).update["content"].value("text", "");
    // A joined pair reads "abab". After a refusal the run must still hold its old text, so nothing
    // may be appended before every check has passed.
    EXPECT_EQ(text, c.joined ? "abab" : std::get<seen::Update>(c.run.kind).update["content"].value("text", "")) << c.name;
  }
  Observation run = piece(message);
  // Two pieces of "ab" make four bytes: a bound of 3 refuses them and a bound of 4 just admits
  // them. The refusal leaves the run at "ab", so the second try starts from the same text.
  EXPECT_FALSE(join_piece(run, piece(message), 3)) << "a run stays within its bound";
  EXPECT_TRUE(join_piece(run, piece(message), 4));
}

TEST(RelayDeliveryThread, WithoutADataFolderEndsAtOnceAndLaterObservationsAreDropped) {
  auto [sender, receiver] = qv_model::channel<Outgoing>();
  // Called on this thread with no end marker queued and the sender still alive. Were it to wait on
  // the channel, the test would never finish.
  deliver(std::move(receiver), std::nullopt);
  EXPECT_FALSE(sender.send(Observation{seen::Write{"relay-1", "s1", "/w/a"}}));
}

}  // namespace
}  // namespace qv_client_core::relay
