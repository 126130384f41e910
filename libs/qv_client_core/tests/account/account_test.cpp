// Signing this computer in to the stand-in team server and out again: what
// is stored, what the offline check accepts, what is refused before anything
// is sent, and which streams the account takes over.

#include "qv_client_core/account/account.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shared_engine_fixture.hpp"
#include "qv_client_core/account/verifier.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_client_core/sync/revoke.hpp"
#include "qv_model/utf8.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/team_server.hpp"
#include "qv_testing/tls_server.hpp"

namespace qv_client_core::account {
namespace {

using engine::sync::SyncError;
using qv_testing::TeamServer;

// The settings that settings() reads. A key missing from this list could change without the
// before-and-after comparisons noticing.
const std::vector<std::string> kKeys = {"server_url", "server_token", "account", "account_verifier",
                                        "account_signed_out"};
// Nothing is listening there.
const std::string kNowhere = "http://127.0.0.1:1";

// Passed to sign_in in place of the real environment, so that what is set on the machine running
// the tests plays no part.
std::optional<std::string> no_variables(const char*) { return std::nullopt; }

// Pairs the shared engine with a team server of the test's own. The helpers that touch the engine
// take its lock themselves, so the tests call them while holding none.
class AccountService : public testing::SharedEngineFixture {
 protected:

  // A key that is not set still gets an entry, so two of these maps are equal only if the same
  // settings are absent in both.
  std::map<std::string, std::optional<std::string>> settings() {
    std::map<std::string, std::optional<std::string>> values;
    auto locked = shared()->lock();
    for (const auto& key : kKeys) values[key] = *locked->store().setting(key);
    return values;
  }
  // A failed ASSERT in a helper leaves the helper but not the test, which reports the failure and
  // goes on.
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(shared()->lock()->store().set_setting(key, value));
  }
  // Signed out, this is "me" with no account id; signed in, it is the account's handle and id.
  std::pair<std::string, std::optional<std::string>> identity() {
    auto locked = shared()->lock();
    return {locked->author(), locked->account()};
  }

  engine::sync::SyncResult<SignedIn> sign_in(const std::string& address, const std::string& login,
                                             const std::string& password) {
    // Written with its namespace because the member of the same name hides the function.
    return account::sign_in(shared(), address, login, password, &no_variables);
  }
  // Signed in online once and out again, so that an offline check has something to check against.
  void signed_in_before(TeamServer& server) {
    auto first = sign_in(server.url(), server.options().admin.handle, server.options().admin.password);
    ASSERT_TRUE(first) << first.error().text();
    // The server is still up here, so the token is revoked at once and no revoke is left waiting
    // for later.
    ASSERT_TRUE(sign_out(shared(), "me"));
  }

  // The settings that hold `token` anywhere in their value.
  std::vector<std::string> holding(const std::string& token) {
    // The search goes through the values, so a token inside a longer text, such as the JSON list
    // of waiting revokes, is found as well.
    std::vector<std::string> keys;
    auto all = shared()->lock()->store().settings_under("");
    for (const auto& [key, value] : all.value()) {
      if (value.find(token) != std::string::npos) keys.push_back(key);
    }
    return keys;
  }
  // Gives 200 while the server accepts the token and 401 once it has been revoked.
  int status_with(const std::string& token) {
    return server_.request("GET", "/v1/streams", "", {{"Authorization", "Bearer " + token}}).status;
  }

  std::size_t meta_count(const std::string& stream) {
    // A claim is recorded as one more stream_meta event, so a rise in this count shows that the
    // stream was claimed.
    return (*shared()->lock()->log(stream))->ordered_of(qv_model::KnownKind::stream_meta).size();
  }

  // gtest builds a new fixture object for each test, so accounts, scripted answers and the request
  // log do not carry over.
  TeamServer server_;
};

TEST_F(AccountService, AnAddressThatIsNoHttpAddressIsRefusedBeforeAnythingIsSent) {
  const std::string empty = "the team server address is empty";
  const std::string not_http = "the team server address must be an http:// or https:// address";
  struct Case {
    std::string typed;
    std::string text;
  };
  // Blanks and a bare "//" come down to nothing and get the message for an empty address. The
  // other rows have text left that makes no usable http address. Two of them carry the running
  // server's port, so a request sent in spite of the bad address would show up in its log.
  const std::vector<Case> cases = {
      {"", empty},
      {"  \t ", empty},
      {"//", empty},
      {"ftp://host", not_http},
      {"http://a b", not_http},
      {"http://127.0.0.1:" + std::to_string(server_.port()) + "/a\tb", not_http},
      {"http://", not_http},
      {"http:///path", not_http},
      {"127.0.0.1:" + std::to_string(server_.port()), not_http},
      {"file:///etc/passwd", not_http},
  };
  const auto mark = server_.log_mark();
  for (const Case& c : cases) {
    auto in = sign_in(c.typed, "ada", server_.options().admin.password);
    ASSERT_FALSE(in) << c.typed;
    EXPECT_EQ(in.error().text(), c.text) << c.typed;
    auto up = sign_up(c.typed, {"bo@example.test", "bo", "Bo", "bo-password-1", server_.options().invite});
    ASSERT_FALSE(up) << c.typed;
    EXPECT_EQ(up.error().text(), c.text) << c.typed;
  }
  // An empty log shows that the refusals were made here and are not the server's answers.
  EXPECT_TRUE(server_.log(mark).empty());
  for (const auto& [key, value] : settings()) EXPECT_FALSE(value) << key;
  EXPECT_EQ(identity().first, "me");
}

TEST_F(AccountService, AnOnlineSignInStoresTheAddressWithoutTrailingSlashesAndTakesTheAccount) {
  struct Case {
    std::string typed;
    std::string login;
  };
  // Outer blanks with two slashes, a single slash, and the bare address must all be stored as the
  // same text.
  const std::vector<Case> cases = {
      {"  " + server_.url() + "//  ", " ada "},
      {server_.url() + "/", "ADA@example.test"},
      {server_.url(), "ada"},
  };
  for (const Case& c : cases) {
    const auto mark = server_.log_mark();
    auto in = sign_in(c.typed, c.login, server_.options().admin.password);
    const std::string sent_login = "\"login\": \"" + std::string(qv_model::utf8::trim(c.login)) + "\"";
    EXPECT_TRUE(server_.data_holds(sent_login)) << sent_login << ": the login goes trimmed";
    ASSERT_TRUE(in) << c.typed << ": " << in.error().text();
    EXPECT_FALSE(in->offline);
    EXPECT_EQ(in->account.handle, "ada");
    EXPECT_EQ(in->account.id, server_.account_id("ada"));

    auto log = server_.log(mark);
    ASSERT_EQ(log.size(), 1u) << c.typed;
    EXPECT_EQ(log[0].method, "POST");
    // An address stored or joined with its slash would show here as a doubled slash in the path.
    EXPECT_EQ(log[0].path, "/v1/sessions") << c.typed;
    EXPECT_FALSE(log[0].token) << "a sign-in carries no token";

    auto stored = settings();
    EXPECT_EQ(stored["server_url"], server_.url()) << c.typed;
    EXPECT_EQ(stored["server_token"], server_.token_of("ada"));
    EXPECT_EQ(stored["account"], in->account.to_text());
    ASSERT_TRUE(stored["account_verifier"]);
    EXPECT_TRUE(verify(*stored["account_verifier"], server_.options().admin.password));
    EXPECT_FALSE(server_.data_holds(*stored["account_verifier"])) << "the verifier never leaves the computer";
    // From the second case on, the sign-out that ended the case before has set this, so its
    // absence shows that signing in clears it.
    EXPECT_FALSE(stored["account_signed_out"]);
    EXPECT_EQ(identity(), std::make_pair(std::string("ada"), std::optional<std::string>(in->account.id)));
    EXPECT_EQ(in->to_json().dump(), R"({"account":)" + in->account.to_text() + R"(,"offline":false})");
    ASSERT_TRUE(sign_out(shared(), "me")) << "the next case signs in from signed out";
  }
}

TEST_F(AccountService, OfflineTheLoginIsCheckedHereAndTheStoredAddressStays) {
  signed_in_before(server_);
  // Taken in the signed-out state, with the address, account and verifier stored but no token.
  // Each case has to come back to exactly this.
  const auto before = settings();
  server_.stop();
  const std::string password = server_.options().admin.password;
  const std::string wrong = "the team server refused: wrong email, handle or password";
  struct Case {
    std::string login;
    std::string password;
    std::optional<std::string> error;
  };
  // The login may be the handle or the email, in any case and with blanks around it. The password
  // is taken as typed, so one added blank makes it wrong. A wrong login and a wrong password give
  // the same text, which does not tell which of the two it was.
  const std::vector<Case> cases = {
      {"ADA", password, std::nullopt},
      {"  Ada@Example.TEST ", password, std::nullopt},
      {"ada", password + " ", wrong},
      {"ada", "not-the-password", wrong},
      {"bo", password, wrong},
      {"", password, wrong},
  };
  for (const Case& c : cases) {
    // The slash is there to show that the address is still recognised as the stored one, without
    // which no offline check would be made.
    auto in = sign_in(server_.url() + "/", c.login, c.password);
    if (c.error) {
      ASSERT_FALSE(in) << c.login;
      EXPECT_EQ(in.error().text(), *c.error) << c.login;
      EXPECT_EQ(settings(), before) << c.login << ": nothing changes";
      EXPECT_EQ(identity().first, "me");
      continue;
    }
    ASSERT_TRUE(in) << c.login << ": " << in.error().text();
    EXPECT_TRUE(in->offline);
    EXPECT_EQ(in->account.to_text(), *before.at("account"));
    auto after = settings();
    EXPECT_FALSE(after["account_signed_out"]) << c.login;
    EXPECT_EQ(after["server_url"], server_.url());
    // Both are absent: the token was revoked at the sign-out, and an offline sign-in has no server
    // to give it a new one.
    EXPECT_EQ(after["server_token"], before.at("server_token"));
    EXPECT_EQ(identity().first, "ada");
    ASSERT_TRUE(sign_out(shared(), "me"));
    EXPECT_EQ(settings(), before) << "signed out as before";
    EXPECT_EQ(identity(), std::make_pair(std::string("me"), std::optional<std::string>()));
  }
}

TEST_F(AccountService, SigningOutRevokesTheTokenAndKeepsItOnlyUntilTheServerHasHeard) {
  const std::vector<std::string> pending = {std::string(sync::kPendingRevokes)};
  // Both rounds use the same engine and server, so the second starts from the sign-out that ended
  // the first. The order matters, as the server is stopped only in the second.
  for (bool away : {false, true}) {
    SCOPED_TRACE(away ? "the server away" : "the server there");
    auto in = sign_in(server_.url(), "ada", server_.options().admin.password);
    ASSERT_TRUE(in) << in.error().text();
    const std::string token = *settings()["server_token"];
    // Shows that the token works at this point, so that the 401 at the end of the round is a
    // change brought about by the sign-out.
    ASSERT_EQ(status_with(token), 200);
    const auto mark = server_.log_mark();
    if (away) server_.stop();
    ASSERT_TRUE(sign_out(shared(), "me"));
    auto after = settings();
    EXPECT_FALSE(after["server_token"]);
    EXPECT_EQ(after["account_signed_out"], "1");
    EXPECT_EQ(after["server_url"], server_.url()) << "the address, account and verifier stay for an offline sign-in";
    EXPECT_TRUE(after["account"] && after["account_verifier"]);
    EXPECT_EQ(identity(), std::make_pair(std::string("me"), std::optional<std::string>()));
    if (away) {
      EXPECT_EQ(holding(token), pending) << "only the revoke waiting for the server keeps it";
      server_.start();
      EXPECT_EQ(status_with(token), 200) << "the server has not heard yet";
      auto pass = sync::run_pass(*shared());
      ASSERT_FALSE(pass);
      EXPECT_EQ(pass.error().kind(), SyncError::Kind::NotSetUp) << "signed out, the pass only sends the revoke";
    }
    // Both rounds meet here: with the server up, right after the sign-out; with it away, after the
    // pass has sent the waiting revoke.
    EXPECT_EQ(holding(token), std::vector<std::string>{});
    EXPECT_EQ(status_with(token), 401);
    auto log = server_.log(mark);
    // The requests of status_with are in the log too, so the revoke is searched for and the log is
    // not compared as a whole.
    EXPECT_TRUE(std::ranges::any_of(log, [](const TeamServer::Logged& logged) {
      return logged.method == "DELETE" && logged.path == "/v1/sessions" && logged.token && logged.status == 204;
    })) << "the revoke was sent with the token";
  }
}

// Signed out while the server was away and in again before it heard: the
// session goes on, and revokes of other sign-outs still wait.
TEST_F(AccountService, AnOfflineSignInBeforeTheServerHeardOfTheSignOutGoesOnWithItsToken) {
  // A waiting revoke for another account, at an address where nothing listens. It has to stay
  // while the entry for this sign-out is added and taken back.
  const std::string other = R"([{"server":"http://127.0.0.1:1","account":"another","token":"another-token"}])";
  auto in = sign_in(server_.url(), "ada", server_.options().admin.password);
  ASSERT_TRUE(in) << in.error().text();
  const std::string token = *settings()["server_token"];
  set(std::string(sync::kPendingRevokes), other);
  server_.stop();
  ASSERT_TRUE(sign_out(shared(), "me"));
  EXPECT_FALSE(settings()["server_token"]);

  auto again = sign_in(server_.url(), "ada", server_.options().admin.password);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->offline);
  // The token comes back out of the waiting revoke, since no new one can be had while the server
  // is away.
  EXPECT_EQ(settings()["server_token"], token);
  // Compared as whole text, which shows both that this account's entry is gone and that the other
  // was not altered.
  EXPECT_EQ(*shared()->lock()->store().setting(sync::kPendingRevokes), other);
  server_.start();
  // The server never heard of the sign-out, and with the revoke taken back it accepts the token as
  // before.
  EXPECT_EQ(status_with(token), 200);
}

TEST_F(AccountService, OfflineOnlyAsciiLettersMatchInAnyCase) {
  // A server of its own, because the handle needs a letter outside ASCII.
  TeamServer server(TeamServer::Options{.admin = {"zoe@example.test", "zoé", "Zoé", "zoe-password-1"}});
  signed_in_before(server);
  server.stop();
  struct Case {
    std::string login;
    bool matches;
  };
  // "ZOé" differs from "zoé" only in Z and O, which match in any case. "ZOÉ" also has a capital É,
  // whose UTF-8 bytes are not those of é, so it is another login. The password is right in each
  // row, so the login alone decides.
  for (const Case& c : std::vector<Case>{{"ZOé", true}, {"Zoé", true}, {"ZOÉ", false}, {"zoÉ", false}}) {
    auto in = sign_in(server.url(), c.login, "zoe-password-1");
    EXPECT_EQ(in.has_value(), c.matches) << c.login;
    if (in) {
      ASSERT_TRUE(sign_out(shared(), "me"));
    } else {
      EXPECT_EQ(in.error().text(), "the team server refused: wrong email, handle or password") << c.login;
    }
  }
}

TEST_F(AccountService, WithNothingToCheckAgainstAnUnreachableServerStaysTheError) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> stored;
    std::optional<std::string> account_id;  // what start-up gave the engine
  };
  // A verifier that fits the password, so that in the rows using it the damaged account is the
  // only thing in the way of an offline sign-in.
  auto phc = verifier(server_.options().admin.password);
  ASSERT_TRUE(phc);
  const std::vector<Case> cases = {
      {"never signed in", {}, std::nullopt},
      {"an account that is not JSON", {{"account", "{not json"}, {"account_verifier", *phc}}, "an-id"},
      {"an account without its handle",
       {{"account", R"({"id":"x","email":"ada@example.test","name":"Ada","admin":true})"}, {"account_verifier", *phc}},
       "x"},
  };
  for (const Case& c : cases) {
    // The cases share one engine, so whatever the case before stored is cleared before this one's
    // values go in.
    for (const auto& key : kKeys) ASSERT_TRUE(shared()->lock()->store().set_setting(key, std::nullopt));
    for (const auto& [key, value] : c.stored) set(key, value);
    shared()->lock()->set_identity("me", c.account_id);

    auto in = sign_in(kNowhere, "ada", server_.options().admin.password);
    ASSERT_FALSE(in) << c.what;
    EXPECT_EQ(in.error().kind(), SyncError::Kind::Unreachable) << c.what;
    EXPECT_TRUE(in.error().text().starts_with("cannot reach the team server: ")) << in.error().text();
    // Some reason must follow the prefix. Its wording is not pinned down, so only its presence is
    // checked.
    EXPECT_GT(in.error().text().size(), std::string("cannot reach the team server: ").size()) << c.what;

    // A damaged account is not an error at start-up: the call succeeds and simply gives no
    // account.
    auto start_up = signed_in(shared()->lock()->store());
    ASSERT_TRUE(start_up);
    EXPECT_FALSE(*start_up) << c.what << ": start-up goes on with the local user";
    auto view = account::account_view(*shared()->lock());
    ASSERT_TRUE(view);
    EXPECT_FALSE(*view) << c.what;
  }
}

// Only nothing answering at the address signed in to before lets the stored
// account stand in: another server, or an answer this one gave that does not
// do, is the error as it came.
TEST_F(AccountService, AfterAGoodSignInAWrongServerIsItsErrorAndNeverAnOfflineSignIn) {
  const std::string account = R"({"id":"x","email":"ada@example.test","handle":"ada","name":"Ada","admin":true})";
  // The limit is spelled out here while the oversized replies are built from kBodyLimit, so the
  // two have to agree for these rows to pass.
  const std::string too_long = "the team server sent a reply that cannot be read: the reply is longer than 10485760 bytes";
  qv_testing::TlsServer self_signed(qv_testing::self_signed_certificate("IP:127.0.0.1"));
  qv_testing::HttpServer oversized;
  // One byte over the limit, the smallest reply that has to be refused.
  oversized.set("/v1/sessions", {200, std::string(sync::kBodyLimit + 1, ' ')});
  struct Case {
    const char* what;
    std::string address;
    std::optional<TeamServer::Scripted> answer;  // what this server answers the sign-in
    std::string text;                            // ending in "...": how the text begins
  };
  auto answering = [&](std::string body) {
    return TeamServer::Scripted{.method = "POST", .path = "/v1/sessions", .status = 200, .body = std::move(body)};
  };
  auto filled = answering("");
  filled.fill_size = sync::kBodyLimit + 1;
  // The first three rows go to other addresses, the remaining four to the server signed in to
  // before. Login and password are right throughout, so an offline check wrongly tried would
  // succeed and be caught below.
  const std::vector<Case> cases = {
      {"another address where nothing listens", kNowhere, std::nullopt, "cannot reach the team server: ..."},
      {"another address with a self-signed certificate", "https://127.0.0.1:" + std::to_string(self_signed.port()),
       std::nullopt, "cannot reach the team server: SSL certificate problem: self-signed certificate"},
      {"another address answering more than the limit", oversized.url(""), std::nullopt, too_long},
      {"this server answering more than the limit", server_.url(), filled, too_long},
      {"this server's success without a token", server_.url(), answering(R"({"account":)" + account + "}"),
       "the team server sent a reply that cannot be read: missing field `token`"},
      {"this server's success without an account", server_.url(), answering(R"({"token":"t-1"})"),
       "the team server sent a reply that cannot be read: missing field `account`"},
      {"this server's success that is no JSON", server_.url(), answering("signed in!"),
       "the team server sent a reply that cannot be read: ..."},
  };
  signed_in_before(server_);
  const auto before = settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.answer) server_.script(*c.answer);
    auto in = sign_in(c.address, "ada", server_.options().admin.password);
    // An unexpected sign-in is reported without ending the test, and undone so that the next case
    // starts signed out.
    if (in) {
      ADD_FAILURE() << "signed in, offline: " << in->offline;
      ASSERT_TRUE(sign_out(shared(), "me"));
      continue;
    }
    // The three dots are cut off before comparing, and the actual text must be longer than what is
    // left, so a bare prefix with no reason fails.
    if (c.text.ends_with("...")) {
      EXPECT_TRUE(in.error().text().starts_with(c.text.substr(0, c.text.size() - 3))) << in.error().text();
      EXPECT_GT(in.error().text().size(), c.text.size() - 3) << in.error().text();
    } else {
      EXPECT_EQ(in.error().text(), c.text);
    }
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(identity(), std::make_pair(std::string("me"), std::optional<std::string>()));
  }
}

TEST_F(AccountService, AServersRefusalIsTheAnswerAndNoOfflineCheckIsTried) {
  signed_in_before(server_);
  const auto before = settings();
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // A 401 has a wording of its own. The 500 row has a body that is not JSON, and none of it is
  // shown after the colon.
  const std::vector<Case> cases = {
      {403, R"({"error":"nope"})", "the team server refused: 403 Forbidden: nope"},
      {401, R"({"error":"token revoked"})", "the team server signed this computer out: token revoked"},
      {500, "down for a while", "the team server refused: 500 Internal Server Error: "},
  };
  for (const Case& c : cases) {
    server_.script({.method = "POST", .path = "/v1/sessions", .status = c.status, .body = c.body});
    auto in = sign_in(server_.url(), "ada", server_.options().admin.password);
    ASSERT_FALSE(in) << c.status;
    EXPECT_EQ(in.error().text(), c.text);
    // With the right password and a stored account an offline check would have passed and cleared
    // the signed-out mark, so unchanged settings show that none was made.
    EXPECT_EQ(settings(), before) << c.status;
    EXPECT_EQ(identity().first, "me");
  }
}

// The password goes to the server; a refusal must not bring it back onto the page.
TEST_F(AccountService, ARefusalThatRepeatsWhatWasSentShowsNoneOfIt) {
  using Request = qv_testing::HttpServer::Request;
  // Parsing undoes the JSON escapes, so the answers built with this start from the password as it
  // was typed.
  auto password_of = [](const Request& request) { return nlohmann::json::parse(request.body).at("password").get<std::string>(); };
  auto in_error = [](const std::string& text) { return nlohmann::json{{"error", text}}.dump(); };
  struct Case {
    const char* what;
    int status;
    std::function<std::string(const Request&)> answer;
    std::string text;
  };
  // The rows bring the password back in different places: as the whole body, inside the error, and
  // in a field next to it. Each expected text stops after the colon, because the server's words
  // are dropped as a whole and not just cut around the password. In the last row the error "bad"
  // would be harmless, yet it goes as well.
  const std::vector<Case> cases = {
      {"the request as the body", 400, [](const Request& request) { return request.body; },
       "the team server refused: 400 Bad Request: "},
      {"the request as the error", 422, [&](const Request& request) { return in_error(request.body); },
       "the team server refused: 422 Unprocessable Entity: "},
      {"the password in the error", 403, [&](const Request& request) { return in_error("no login " + password_of(request)); },
       "the team server refused: 403 Forbidden: "},
      {"the password in a 401", 401, [&](const Request& request) { return in_error(password_of(request) + " is wrong"); },
       "the team server signed this computer out: "},
      {"the password beside the error", 400,
       [&](const Request& request) { return nlohmann::json{{"error", "bad"}, {"got", password_of(request)}}.dump(); },
       "the team server refused: 400 Bad Request: "},
  };
  // JSON escapes quotes and backslashes, and escapes them again when the request is put inside an
  // error. A search for the password as typed would miss those forms.
  const std::string password = "a password with \"quotes\" and \\";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv_testing::HttpServer echo;
    // Both paths give the same answer, so the sign-up is put through each case as well.
    for (const char* path : {"/v1/sessions", "/v1/accounts"}) echo.set(path, {.status = c.status, .from_request = c.answer});
    auto in = sign_in(echo.url(""), "ada", password);
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().text(), c.text);
    auto up = sign_up(echo.url(""), {"bo@example.test", "bo", "Bo", password, "code"});
    ASSERT_FALSE(up);
    // One word of the password is looked for, as it reads the same in an escaped copy.
    EXPECT_EQ(up.error().text().find("quotes"), std::string::npos) << up.error().text();
  }
}

TEST_F(AccountService, SigningInClaimsOnlyTheOwnerlessStreamsMadeHere) {
  const std::string made_here = new_stream("made here");
  const std::string owned = new_stream("owned already");
  auto meta = engine().meta(owned);
  ASSERT_TRUE(meta);
  meta->owner = "someone-else";
  ASSERT_TRUE(engine().write_meta(owned, *meta, 1500));
  qv_model::StreamMeta theirs;
  theirs.title = "a teammate's";
  // Ownerless like the first stream, so that having been made elsewhere is the only thing that
  // keeps it from being claimed.
  const std::string teammates = teammate_stream(theirs);

  std::map<std::string, std::size_t> before;
  // Counted after the owner was written above, so that event is not mistaken for a claim.
  for (const auto& stream : {made_here, owned, teammates}) before[stream] = meta_count(stream);
  auto in = sign_in(server_.url(), "ada", server_.options().admin.password);
  ASSERT_TRUE(in) << in.error().text();

  struct Case {
    std::string stream;
    std::size_t added;
    std::optional<std::string> owner;
  };
  const std::vector<Case> cases = {
      {made_here, 1, in->account.id},
      {owned, 0, "someone-else"},
      {teammates, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(meta_count(c.stream), before[c.stream] + c.added) << c.stream;
    auto locked = shared()->lock();
    const auto& log = **locked->log(c.stream);
    auto latest = meta_event(log, true);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->owner, c.owner) << c.stream;
    if (c.added) {
      // Nothing has written metadata since the sign-in, so the last such event is the claim.
      const qv_model::Event* claim = log.ordered_of(qv_model::KnownKind::stream_meta).back();
      EXPECT_EQ(claim->header().author, "ada") << "the claim is the account's";
      EXPECT_EQ(latest->title, "made here") << "the rest of the metadata stays";
    }
  }

  // The stream has an owner by now, so signing in again finds nothing to claim and must not add a
  // second event.
  ASSERT_TRUE(sign_out(shared(), "me"));
  ASSERT_TRUE(sign_in(server_.url(), "ada", server_.options().admin.password));
  EXPECT_EQ(meta_count(made_here), before[made_here] + 1) << "a second sign-in claims nothing again";
}

// Whom each event of the stream is shown under, then each comment's author and resolver.
std::string shown_in(Engine& engine, const std::string& stream) {
  std::string shown;
  auto events = engine.stream_events(stream);
  // The error is returned as the text, so a failed comparison shows the reason.
  if (!events) return events.error().text();
  // "ada ada ada | ada resolved by ada" therefore reads as three events shown and one comment,
  // written and resolved under ada.
  for (const EventView& view : *events) shown += view.author + " ";
  shown += "|";
  auto comments = review::comments(engine, stream);
  if (!comments) return comments.error().text();
  for (const engine::comments::CommentView& comment : *comments) {
    shown += " " + comment.author + " resolved by " + comment.resolved_by.value_or("none");
  }
  return shown;
}

TEST_F(AccountService, EventsRecordedBeforeTheSignInShowUnderTheAccountThatClaimedTheStreamOnEveryComputer) {
  const std::string stream = new_stream("Notes and todo");
  const engine::comments::AnchorView anchor{
      .path = "notes.txt", .side = "new", .line = 2, .line_text = "then the guide"};
  std::string comment;
  {
    auto locked = shared()->lock();
    auto added = review::add_comment(*locked, stream, anchor, "the guide first?", 2000);
    ASSERT_TRUE(added) << added.error().text();
    comment = added->id;
    ASSERT_TRUE(review::resolve_comment(*locked, stream, comment, true, 2100));
    // Shown once before the sign-in, so that a view kept from then would show.
    EXPECT_EQ(shown_in(*locked, stream), "me me | me resolved by me");
  }
  auto in = sign_in(server_.url(), "ada", server_.options().admin.password);
  ASSERT_TRUE(in) << in.error().text();
  {
    auto locked = shared()->lock();
    ASSERT_TRUE(review::edit_comment(*locked, stream, comment, "the guide first, surely?", 3000))
        << "the account wrote the comment it claimed";
    EXPECT_EQ(shown_in(*locked, stream), "ada ada ada | ada resolved by ada");
  }

  // A teammate's computer holds the same events, sealed as they were, and shows them alike.
  qv_testing::TempDir elsewhere;
  // A second store in a folder of its own plays the teammate's computer.
  qv_store::Store store = qv_testing::open_store(elsewhere.path() / "quorvell.sqlite3");
  {
    auto locked = shared()->lock();
    const qv_log::StreamLog& log = **locked->log(stream);
    EXPECT_EQ(log.first()->header().author, "me") << "the sealed events keep their name";
    // Events and payloads are copied as they are. The first still has "me" as its author, so the
    // "ada" shown later is worked out on reading and not written into the events.
    for (const qv_model::Event* event : log.ordered()) {
      ASSERT_TRUE(store.save(*event, log.payload(event->header().payload_hash)));
    }
  }
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded) << loaded.error().text();
  // Opened as "bo", so neither "me" nor "ada" can come from the name of the user at this computer.
  Engine teammate(std::move(store), "bo", "bo-id", std::move(loaded->logs));
  EXPECT_EQ(shown_in(teammate, stream), "ada ada ada | ada resolved by ada");
}

TEST_F(AccountService, ASignUpChangesNothingHere) {
  const std::string invite = server_.options().invite;
  struct Case {
    std::string invite;
    std::optional<std::string> refused;
  };
  // The valid code comes first: even when the server makes the account, no setting is stored here
  // and the local user stays. Signing in is a separate step.
  for (const Case& c : std::vector<Case>{{invite, std::nullopt}, {"not-the-code", "the team server refused: "}}) {
    auto up = sign_up(server_.url() + "/", {"bo@example.test", "bo", "Bo", "bo-password-1", c.invite});
    if (c.refused) {
      ASSERT_FALSE(up);
      EXPECT_TRUE(up.error().text().starts_with(*c.refused)) << up.error().text();
    } else {
      ASSERT_TRUE(up) << up.error().text();
      EXPECT_EQ(up->handle, "bo");
      EXPECT_EQ(up->email, "bo@example.test");
      EXPECT_EQ(up->id, server_.account_id("bo"));
    }
    for (const auto& [key, value] : settings()) EXPECT_FALSE(value) << key;
    EXPECT_EQ(identity(), std::make_pair(std::string("me"), std::optional<std::string>()));
  }
}

TEST(DeviceLabel, IsTheFirstHostNameFoundAndLinux) {
  qv_testing::TempDir folder;
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    std::optional<std::string> file;
    std::string label;
  };
  // COMPUTERNAME is asked first, then HOSTNAME, then the file. A variable that is set but blank
  // still ends the search, so the first row gives "Linux" alone although HOSTNAME and the file
  // both hold a name. The byte \xff is not valid UTF-8, so that variable is passed over and
  // HOSTNAME is used.
  const std::vector<Case> cases = {
      {"a blank COMPUTERNAME is taken", {{"COMPUTERNAME", "  "}, {"HOSTNAME", "box"}}, "other", "Linux"},
      {"COMPUTERNAME first", {{"COMPUTERNAME", "desk"}, {"HOSTNAME", "box"}}, std::nullopt, "desk · Linux"},
      {"HOSTNAME trimmed", {{"HOSTNAME", " box "}}, std::nullopt, "box · Linux"},
      {"a variable that is no text is passed over", {{"COMPUTERNAME", "\xff"}, {"HOSTNAME", "box"}}, std::nullopt,
       "box · Linux"},
      {"the file with its line break", {}, "devbox\n", "devbox · Linux"},
      {"an empty file", {}, "\n", "Linux"},
      {"nothing at all", {}, std::nullopt, "Linux"},
  };
  for (const Case& c : cases) {
    const auto file = folder.path() / "hostname";
    // The cases share one folder, so the file of the case before must not be left for one that
    // expects none.
    std::filesystem::remove(file);
    if (c.file) std::ofstream(file, std::ios::binary) << *c.file;
    // Looks names up in the case's own map, so the test neither reads nor changes the environment
    // of the process.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(device_label(env, file), c.label) << c.what;
  }
}

}  // namespace
}  // namespace qv_client_core::account
