// The account commands against the stand-in team server: what the dispatcher
// refuses before anything is sent, what a sign-in and a sign-out answer and
// wake, and what the account and status commands read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../recording_emitter.hpp"
#include "commands_fixture.hpp"
#include "qv_client_core/engine/wake.hpp"
#include "qv_testing/team_server.hpp"
#include "user_folders.hpp"

namespace quorvell::commands {
namespace {

using qv_client_core::engine::wake::WakeReceiver;

// Joins the commands to a team server and to a wake channel whose receiving end the test holds. A
// command that wakes the sync service does so through the window sink, and the test sees it in
// woken().
class CommandsAccount : public testing::CommandsFixture {
 protected:
  // The base is set up first, and the new state then shares its engine, hub and data folder.
  void SetUp() override {
    CommandsFixture::SetUp();
    auto [waker, receiver] = qv_client_core::engine::wake::channel();
    // The sending end goes to the sink and the receiving end stays with the test, so a wake is
    // recorded here instead of starting a sync.
    window_sink_->sync.set(std::move(waker));
    receiver_.emplace(std::move(receiver));
    dispatcher_.set_state(std::make_shared<AppState>(
        AppState{.data_folder = data_.path(), .engine = engine_, .hub = hub_, .sink = window_sink_}));
  }
  // Whether a wake reached the sync service since the last look.
  bool woken() {
    // Takes all waiting wakes, so several count as one and the next look starts from nothing. The
    // zero timeout keeps it from blocking when none is there. Calling it is therefore also how a
    // test clears earlier wakes.
    bool any = false;
    while (receiver_->wait_for(std::chrono::milliseconds(0)) == WakeReceiver::Wait::woken) any = true;
    return any;
  }
  Json sign_in_args() {
    // The password is read from the server's options, so it fits the account that the server was
    // started with.
    return {{"url", server_.url()}, {"login", "ada"}, {"password", server_.options().admin.password}};
  }

  qv_testing::TeamServer server_;
  std::shared_ptr<quorvell::testing::RecordingEmitter> emitter_ = std::make_shared<quorvell::testing::RecordingEmitter>();
  // Built from emitter_, which has to be declared above it because members are initialised in the
  // order of their declaration.
  std::shared_ptr<WindowSink> window_sink_ = std::make_shared<WindowSink>(emitter_);
  // Empty until SetUp makes the channel.
  std::optional<WakeReceiver> receiver_;
};

TEST_F(CommandsAccount, ASignInWithArgumentsAmissReachesNothing) {
  struct Case {
    const char* what;
    Json arguments;
    std::string error;
  };
  // An empty error means that the exact wording is left open and just the start of the text is
  // compared.
  const std::vector<Case> cases = {
      {"no password",
       {{"url", server_.url()}, {"login", "ada"}},
       "invalid args `password` for command `sign_in`: command sign_in missing required key password"},
      {"a password that is no text", {{"url", server_.url()}, {"login", "ada"}, {"password", 12}}, ""},
      {"no address", {{"login", "ada"}, {"password", "x"}}, ""},
      {"an empty address",
       {{"url", ""}, {"login", "ada"}, {"password", "x"}},
       "the team server address is empty"},
      {"an ftp address",
       {{"url", "ftp://host"}, {"login", "ada"}, {"password", "x"}},
       "the team server address must be an http:// or https:// address"},
      {"an address with a space",
       {{"url", "http://a b"}, {"login", "ada"}, {"password", "x"}},
       "the team server address must be an http:// or https:// address"},
  };
  // Requests logged before this point do not count in the check after the loop.
  const auto mark = server_.log_mark();
  for (const Case& c : cases) {
    Reply reply = call("sign_in", c.arguments);
    ASSERT_FALSE(reply) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(reply.error().text().starts_with("invalid args `")) << c.what << ": " << reply.error().text();
    } else {
      EXPECT_EQ(reply.error().text(), c.error) << c.what;
    }
  }
  EXPECT_TRUE(server_.log(mark).empty());
  EXPECT_FALSE(woken());
  EXPECT_EQ(answer("current_account", Json::object()), Json(nullptr));
  // The outer dereference opens the result of the lookup, and the empty optional inside it means
  // that no address was stored. A refused sign-in must leave no trace of the address it was given.
  EXPECT_EQ(*engine_->lock()->store().setting("server_url"), std::nullopt);
}

TEST_F(CommandsAccount, SigningInAndOutAnswersTheAccountAndWakesTheSync) {
  EXPECT_EQ(answer("sync_status", Json::object()), (Json{{"state", "local"}})) << "nothing reported yet";
  EXPECT_EQ(answer("current_account", Json::object()), Json(nullptr));

  // The steps build on each other: a first sign-in against the running server, a sign-out, and
  // then a sign-in with the server gone. Each look at woken() clears the wake of the step before
  // it.
  Json in = answer("sign_in", sign_in_args());
  ASSERT_TRUE(in.is_object());
  EXPECT_EQ(in["offline"], false);
  EXPECT_EQ(in["account"]["handle"], "ada");
  EXPECT_EQ(in["account"]["id"], server_.account_id("ada"));
  EXPECT_TRUE(woken());
  // The account now read from the store must be the one that the sign-in answered, field by field.
  EXPECT_EQ(answer("current_account", Json::object()), in["account"]);

  // call gives the reply's raw JSON text, so null is compared as a string here, while answer gives
  // it parsed.
  EXPECT_EQ(call("sign_out", Json::object()), Reply("null"));
  EXPECT_TRUE(woken());
  EXPECT_EQ(answer("current_account", Json::object()), Json(nullptr)) << "signed out, the account stays stored";
  EXPECT_EQ(call("sign_out", Json::object()), Reply("null")) << "nobody signed in: still marked";
  EXPECT_TRUE(woken());

  // The same credentials now have to be accepted without a server. That works because the first
  // sign-in succeeded and the sign-out kept the account, and the answer marks it with offline.
  server_.stop();
  Json again = answer("sign_in", sign_in_args());
  EXPECT_EQ(again["offline"], true);
  EXPECT_EQ(again["account"], in["account"]);
  EXPECT_TRUE(woken());

  // A status reported through the sink is what sync_status answers from then on, in place of the
  // initial local state.
  window_sink_->sync_status({{"state", "online"}, {"server", server_.url()}, {"streams", 0}});
  EXPECT_EQ(answer("sync_status", Json::object())["state"], "online");
}

TEST_F(CommandsAccount, AFailedSignInAnswersItsTextAndWakesNothing) {
  struct Case {
    const char* what;
    Json arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a wrong password, checked here",
       {{"url", server_.url()}, {"login", "ada"}, {"password", "not-it"}},
       ""},
      {"nothing to check against offline",
       {{"url", "http://127.0.0.1:1"}, {"login", "ada"}, {"password", "x"}},
       "cannot reach the team server: "},
  };
  for (const Case& c : cases) {
    Reply reply = call("sign_in", c.arguments);
    ASSERT_FALSE(reply) << c.what;
    // An empty error stands for the server's refusal here, so the first case is compared with that
    // start and the second with its own.
    EXPECT_TRUE(reply.error().text().starts_with(c.error.empty() ? "the team server refused: " : c.error))
        << c.what << ": " << reply.error().text();
    EXPECT_EQ(reply.error().text().find("not-it"), std::string::npos) << "the password is never in a text";
    EXPECT_FALSE(woken()) << c.what;
  }
  // The invite comes from the server's options. The sign-up answers the new account, but creating
  // it must neither store a signed-in account nor wake the sync.
  Json up = answer("sign_up", {{"url", server_.url()},
                               {"email", "bo@example.test"},
                               {"handle", "bo"},
                               {"name", "Bo"},
                               {"password", "bo-password-1"},
                               {"invite", server_.options().invite}});
  EXPECT_EQ(up["handle"], "bo");
  EXPECT_EQ(answer("current_account", Json::object()), Json(nullptr)) << "a sign-up signs nobody in";
  EXPECT_FALSE(woken());
}

TEST_F(CommandsAccount, TheTeamCommandsWordTheirAnswersForTheirPages) {
  using Scripted = qv_testing::TeamServer::Scripted;
  // Refused by the dispatcher: nothing is sent.
  struct Refused {
    const char* command;
    Json arguments;
  };
  // In order: no query at all, a limit that is text, no method, and no signOutOthers. Each is
  // stopped at its arguments, before the commands look for a server.
  const std::vector<Refused> refused = {
      {"team_accounts", Json::object()},
      {"team_accounts", {{"query", {{"limit", "x"}}}}},
      {"team_call", {{"path", "/v1/me/devices"}}},
      {"change_password", {{"current", "a"}, {"new", "b"}}},
  };
  auto mark = server_.log_mark();
  for (const Refused& r : refused) {
    Reply reply = call(r.command, r.arguments);
    ASSERT_FALSE(reply) << r.command << " " << r.arguments.dump();
    EXPECT_TRUE(reply.error().text().starts_with("invalid args `")) << reply.error().text();
  }
  EXPECT_TRUE(server_.log(mark).empty());

  // Complete arguments, used both before the sign-in, where the missing server stops them, and
  // after it, where the server's answer decides.
  const Json password_change = {{"current", "a"}, {"new", "b"}, {"signOutOthers", true}};
  // The path is checked before the server is looked up: with no server set up, a path outside the
  // account requests still gets its own text, and an allowed one gets to the next check.
  EXPECT_EQ(call("team_call", {{"method", "GET"}, {"path", "/v1/streams"}}).error().text(),
            "/v1/streams is not an account request");
  EXPECT_EQ(call("team_call", {{"method", "GET"}, {"path", "/v1/me/devices"}}).error().text(), "the team server is not set up");
  EXPECT_EQ(call("change_password", password_change).error().text(), "the team server is not set up");
  // Stores the server's address, without which the scripted answers below would never be asked
  // for.
  ASSERT_TRUE(call("sign_in", sign_in_args()));

  // A null limit is left out of the query, while q, ids and offset are sent with their defaults.
  // The reply puts accounts before total and fills in disabled as false, since the server did not
  // send it.
  server_.script(Scripted{.method = "GET", .path = "/v1/team", .query = "q=&ids=&offset=0",
                          .body = R"({"total": 1, "accounts": [{"id": "a", "email": "e", "handle": "h", "name": "n", "admin": false}]})"});
  EXPECT_EQ(call("team_accounts", {{"query", {{"limit", nullptr}}}}),
            Reply(R"({"accounts":[{"id":"a","email":"e","handle":"h","name":"n","admin":false,"disabled":false}],"total":1})"));
  server_.script(Scripted{.method = "GET", .path = "/v1/downloads", .body = R"({"files": []})"});
  // Fields that the server left out are answered as null, so the page finds the same keys either
  // way.
  EXPECT_EQ(call("team_downloads", Json::object()), Reply(R"({"version":null,"files":[],"server":null,"latest":null})"));
  server_.script(Scripted{.method = "DELETE", .path = "/v1/me/devices/d1", .status = 204});
  // A 204 has no body to parse and is answered as null.
  EXPECT_EQ(call("team_call", {{"method", "DELETE"}, {"path", "/v1/me/devices/d1"}, {"body", nullptr}}), Reply("null"));

  // One refusal, worded per page; a sign-out in full everywhere.
  struct Case {
    int status;
    std::string body;
    std::string call, accounts, downloads, password;
  };
  // For the 403, team_call passes on the bare reason, two commands put a full sentence around it,
  // and the password change keeps the status but drops the opening words. For the 401 the four
  // texts are the same.
  const std::vector<Case> cases = {
      {403, R"({"error": "x"})", "x", "the team server refused: 403 Forbidden: x",
       "the team server refused: 403 Forbidden: x", "403 Forbidden: x"},
      {401, R"({"error": "token revoked"})", "the team server signed this computer out: token revoked",
       "the team server signed this computer out: token revoked",
       "the team server signed this computer out: token revoked",
       "the team server signed this computer out: token revoked"},
  };
  for (const Case& c : cases) {
    // Covers the paths of all four commands called below, so each meets the status of this case.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/v1/admin/invites"}, {"GET", "/v1/team"}, {"GET", "/v1/downloads"}, {"POST", "/v1/me/password"}}) {
      server_.script(Scripted{.method = method, .path = path, .status = c.status, .body = c.body});
    }
    EXPECT_EQ(call("team_call", {{"method", "GET"}, {"path", "/v1/admin/invites"}}).error().text(), c.call);
    EXPECT_EQ(call("team_accounts", {{"query", Json::object()}}).error().text(), c.accounts);
    EXPECT_EQ(call("team_downloads", Json::object()).error().text(), c.downloads);
    EXPECT_EQ(call("change_password", password_change).error().text(), c.password);
  }
}

TEST_F(CommandsAccount, AnInstallerLandsInTheDownloadsFolderAndTheReleaseCheckCanStayQuiet) {
  EXPECT_EQ(call("download_installer", {{"name", "q.deb"}}).error().text(), "the team server is not set up");
  ASSERT_TRUE(call("sign_in", sign_in_args()));
  const auto offered = server_.data() / "downloads";
  std::filesystem::create_directories(offered);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // download asks for them.
  std::ofstream(offered / "q.deb") << "bytes";
  // A home of the test's own; without a downloads folder named there, the file goes to it.
  const char* home = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may not stay valid once setenv has
  // changed the variable.
  const std::string kept_home = home ? home : "";
  ::setenv("HOME", data_.path().c_str(), 1);
  // Asked for after HOME has changed, so that it resolves the same folder as the command does.
  auto folder = downloads_folder();
  ASSERT_TRUE(folder) << folder.error();
  Json saved = answer("download_installer", {{"name", "q.deb"}});
  EXPECT_EQ(saved, (Json{{"path", (*folder / "q.deb").string()}, {"checked", false}, {"signedVersion", nullptr}}))
      << "this build has no release key";
  std::filesystem::remove(*folder / "q.deb");
  ::setenv("HOME", kept_home.c_str(), 1);

  ::setenv("QUORVELL_UPDATE_CHECK", "off", 1);
  EXPECT_EQ(call("latest_release", Json::object()), Reply("null")) << "switched off on a fresh store";
  ::unsetenv("QUORVELL_UPDATE_CHECK");
}

}  // namespace
}  // namespace quorvell::commands
