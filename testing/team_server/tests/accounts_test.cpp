// Sign-up and sign-in on the stand-in: the team's invitation, taken e-mail
// addresses and handles, logins by either, and all of it kept over a restart.

#include <gtest/gtest.h>

#include <set>

#include "qv_model/ids.hpp"
#include "qv_testing/team_server.hpp"

namespace {

using nlohmann::json;
using qv_testing::TeamServer;

// Any well-formed id will do, and the tests use it for several people: a session belongs to its
// token, not to the device alone.
const std::string kDevice = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// The rows depend on their order: the capital e-mail address is taken only because the first row
// signed bo up. The handle "Ada" clashes with ada, whom the server has from its start.
TEST(TeamServerAccounts, SignUpNeedsTheInvitationAndFreeNames) {
  TeamServer server;
  struct Case {
    const char* what;
    TeamServer::Person person;
    std::string invite;
    int status;
    std::string error;  // "" on success
  } cases[] = {
      {"a new person", {"bo@example.test", "bo", "Bo", "bo-password"}, "join-the-team", 200, ""},
      {"unknown code", {"cy@example.test", "cy", "Cy", "pw"}, "guess", 403, "unknown invitation code"},
      {"email in capitals", {"BO@Example.test", "bo2", "Bo", "pw"}, "join-the-team", 409, "email already taken"},
      {"handle in capitals", {"b3@example.test", "Ada", "A", "pw"}, "join-the-team", 409, "handle already taken"},
      {"empty handle", {"e@example.test", "", "E", "pw"}, "join-the-team", 400, "handle must not be empty"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = server.sign_up(c.person, c.invite);
    EXPECT_EQ(answer.status, c.status);
    // A refusal is compared as a whole body, so it may carry nothing but the error; the checks
    // below are for a new account.
    if (!c.error.empty()) {
      EXPECT_EQ(answer.json(), json({{"error", c.error}}));
      continue;
    }
    auto view = answer.json();
    // Shows that the reply is compact. It works because nothing in bo's record contains a space; a
    // name such as "Ada Lovelace" would break it.
    EXPECT_EQ(answer.body.find(' '), std::string::npos);
    EXPECT_TRUE(qv_model::Uuid::parse(view["id"].get<std::string>()));
    EXPECT_EQ(view["handle"], c.person.handle);
    // Knowing the invitation makes nobody an administrator.
    EXPECT_EQ(view["admin"], false);
    EXPECT_EQ(view["disabled"], false);
  }
  // Kept in the order the record is written, compact.
  auto ada = server.request("POST", "/v1/sessions",
                            json({{"login", "ada"}, {"password", "ada-password-1"}, {"device", kDevice},
                                  {"localName", nullptr}, {"label", nullptr}})
                                .dump());
  std::string body = ada.body;
  // The rest is checked as text, since a parsed object no longer shows the order of its keys. The
  // id differs from run to run, so the start and the part after the id are checked separately.
  auto account = body.substr(body.find("\"account\":"));
  EXPECT_TRUE(account.starts_with("\"account\":{\"id\":")) << account;
  EXPECT_NE(account.find("\"email\":\"ada@example.test\",\"handle\":\"ada\",\"name\":\"Ada Lovelace\","
                         "\"admin\":true,\"disabled\":false}"),
            std::string::npos)
      << account;
}

// Logins are tried in several spellings, and refused for the password, for the name and for the
// form of the request.
TEST(TeamServerAccounts, SignInByEmailOrHandleWithTheRightPassword) {
  TeamServer server;
  ASSERT_EQ(server.sign_up({"Bo@example.test", "bo", "Bo", "bo-password"}, "join-the-team").status, 200);
  // In UTF-8 the first letter is the bytes c3 a9, and its capital c3 89. Folding touches neither,
  // so "éLAN" becomes this handle and "Élan" stays a different one.
  ASSERT_EQ(server.sign_up({"el@example.test", "élan", "El", "el-password"}, "join-the-team").status, 200);
  struct Case {
    const char* what;
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"handle", {{"login", "bo"}, {"password", "bo-password"}, {"device", kDevice}}, 200, ""},
      {"handle in capitals", {{"login", "BO"}, {"password", "bo-password"}, {"device", kDevice}}, 200, ""},
      {"email folded", {{"login", "bo@EXAMPLE.test"}, {"password", "bo-password"}, {"device", kDevice}}, 200, ""},
      {"wrong password", {{"login", "bo"}, {"password", "bo-Password"}, {"device", kDevice}}, 403,
       "wrong email, handle or password"},
      {"nobody", {{"login", "zed"}, {"password", "bo-password"}, {"device", kDevice}}, 403,
       "wrong email, handle or password"},
      // Only A to Z fold: a handle that differs in another letter's case is someone else.
      {"A to Z folded beside another letter", {{"login", "éLAN"}, {"password", "el-password"}, {"device", kDevice}},
       200, ""},
      {"non-ASCII case", {{"login", "Élan"}, {"password", "el-password"}, {"device", kDevice}}, 403,
       "wrong email, handle or password"},
      {"device no id", {{"login", "bo"}, {"password", "bo-password"}, {"device", "laptop"}}, 400, "not a device id"},
      {"no password", {{"login", "bo"}, {"device", kDevice}}, 400, "malformed request: missing field `password`"},
      {"login a number", {{"login", 5}, {"password", "x"}, {"device", kDevice}}, 400,
       "malformed request: invalid type: integer `5` for `login`, expected a string"},
  };
  std::set<std::string> tokens;
  // A wrong password and an unknown login get the same status and text, so the reply doesn't tell
  // whether the account exists. Malformed requests get 400 instead of 403.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = server.request("POST", "/v1/sessions", c.body.dump(2));
    EXPECT_EQ(answer.status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(answer.json(), json({{"error", c.error}}));
      continue;
    }
    auto reply = answer.json();
    // The address comes back as it was given at sign-up, with its capital B, however the login was
    // typed.
    EXPECT_EQ(reply["account"]["email"], c.body["login"] == "éLAN" ? "el@example.test" : "Bo@example.test");
    // 32 random bytes in hex make 64 digits.
    EXPECT_EQ(reply["token"].get<std::string>().size(), 64u);
    tokens.insert(reply["token"]);
  }
  // Four rows succeed, three for bo and one for the other person; a token given out twice would
  // leave fewer in the set.
  EXPECT_EQ(tokens.size(), 4u) << "every sign-in has a token of its own";
  // Written out by hand because a json object can't hold the same key twice.
  EXPECT_EQ(server.request("POST", "/v1/sessions", "{\"login\":\"bo\",\"login\":\"bo\"}").json(),
            json({{"error", "malformed request: duplicate field `login`"}}));
}

// Both sessions are of the same person on the same device, so only the token tells them apart.
TEST(TeamServerAccounts, ASignOutEndsOnlyTheSessionOfItsToken) {
  TeamServer server;
  std::string ended = server.sign_in("ada", "ada-password-1", kDevice)["token"];
  std::string other = server.sign_in("ada", "ada-password-1", kDevice)["token"];
  auto with = [](const std::string& token) { return std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token}}; };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;
  } cases[] = {
      {"without a token", {}, 401, "no token"},
      {"an unknown token", with(std::string(64, 'a')), 401, "unknown token"},
      {"the session's own token", with(ended), 204, ""},
      {"the same again", with(ended), 401, "token revoked"},
  };
  // The order matters: the last row repeats the sign-out of the row before. It gets "token
  // revoked" and not "unknown token", so an ended token has to stay on record. The unknown one has
  // the usual 64 characters, so its length doesn't give it away.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = server.request("DELETE", "/v1/sessions", "", c.headers);
    EXPECT_EQ(answer.status, c.status);
    if (!c.error.empty()) EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
  // The end of the session holds for other routes too, not just for signing out again.
  EXPECT_EQ(server.request("GET", "/v1/streams", "", with(ended)).status, 401);
  EXPECT_EQ(server.request("GET", "/v1/streams", "", with(other)).status, 200) << "another session of the same device goes on";
  // A revocation kept only in memory would let the token work again from here on.
  server.stop();
  server.start();
  EXPECT_EQ(server.request("GET", "/v1/streams", "", with(ended)).status, 401) << "kept over a restart";
}

TEST(TeamServerAccounts, ARestartKeepsAccountsAndTokens) {
  TeamServer server;
  ASSERT_EQ(server.sign_up({"bo@example.test", "bo", "Bo", "bo-password"}, "join-the-team").status, 200);
  std::string token = server.sign_in("bo", "bo-password", kDevice)["token"];
  // Taken before the stop, so that the whole account list can be compared with what the new start
  // loads.
  auto before = server.accounts();
  server.stop();
  server.start();
  EXPECT_EQ(server.accounts(), before);
  // The token was issued before the restart and is used without signing in again.
  EXPECT_EQ(server.request("GET", "/v1/streams", "", {{"Authorization", "Bearer " + token}}).status, 200);
  // Signing in anew needs the stored password hash, which the account list doesn't show; the same
  // id means that the account was loaded and not made again.
  EXPECT_EQ(server.sign_in("bo", "bo-password", kDevice)["account"]["id"], server.account_id("bo"));
  // The first administrator and the invitation are those of the first start.
  EXPECT_EQ(server.sign_up({"cy@example.test", "cy", "Cy", "pw"}, "join-the-team").status, 200);
  // ada's password and her administrator flag have to survive as well, beside those of people who
  // signed up later.
  EXPECT_EQ(server.sign_in("ada", "ada-password-1", kDevice)["account"]["admin"], true);
}

}  // namespace
