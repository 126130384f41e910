// Signing this computer in to the stand-in team server and out again: what
// is stored, what the offline check accepts, what is refused before anything
// is sent, and which streams the account takes over.

#include "qv_client_core/account/account.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shared_engine_fixture.hpp"
#include "qv_client_core/account/verifier.hpp"
#include "qv_model/utf8.hpp"
#include "qv_testing/team_server.hpp"

namespace qv_client_core::account {
namespace {

using qv_testing::TeamServer;
using sync::SyncError;

const std::vector<std::string> kKeys = {"server_url", "server_token", "account", "account_verifier",
                                        "account_signed_out"};
// Nothing is listening there.
const std::string kNowhere = "http://127.0.0.1:1";

std::optional<std::string> no_variables(const char*) { return std::nullopt; }

class AccountService : public testing::SharedEngineFixture {
 protected:

  std::map<std::string, std::optional<std::string>> settings() {
    std::map<std::string, std::optional<std::string>> values;
    auto locked = shared()->lock();
    for (const auto& key : kKeys) values[key] = *locked->store().setting(key);
    return values;
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(shared()->lock()->store().set_setting(key, value));
  }
  std::pair<std::string, std::optional<std::string>> identity() {
    auto locked = shared()->lock();
    return {locked->author(), locked->account()};
  }

  sync::SyncResult<SignedIn> sign_in(const std::string& address, const std::string& login, const std::string& password) {
    return account::sign_in(shared(), address, login, password, &no_variables);
  }
  // Signed in online once and out again, so that an offline check has something to check against.
  void signed_in_before(TeamServer& server) {
    auto first = sign_in(server.url(), server.options().admin.handle, server.options().admin.password);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(sign_out(shared(), "me"));
  }

  std::size_t meta_count(const std::string& stream) {
    return (*shared()->lock()->log(stream))->ordered_of(qv_model::KnownKind::stream_meta).size();
  }

  TeamServer server_;
};

TEST_F(AccountService, AnAddressThatIsNoHttpAddressIsRefusedBeforeAnythingIsSent) {
  const std::string empty = "the team server address is empty";
  const std::string not_http = "the team server address must be an http:// or https:// address";
  struct Case {
    std::string typed;
    std::string text;
  };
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
  EXPECT_TRUE(server_.log(mark).empty());
  for (const auto& [key, value] : settings()) EXPECT_FALSE(value) << key;
  EXPECT_EQ(identity().first, "me");
}

TEST_F(AccountService, AnOnlineSignInStoresTheAddressWithoutTrailingSlashesAndTakesTheAccount) {
  struct Case {
    std::string typed;
    std::string login;
  };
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
    EXPECT_EQ(log[0].path, "/v1/sessions") << c.typed;
    EXPECT_FALSE(log[0].token) << "a sign-in carries no token";

    auto stored = settings();
    EXPECT_EQ(stored["server_url"], server_.url()) << c.typed;
    EXPECT_EQ(stored["server_token"], server_.token_of("ada"));
    EXPECT_EQ(stored["account"], in->account.to_text());
    ASSERT_TRUE(stored["account_verifier"]);
    EXPECT_TRUE(verify(*stored["account_verifier"], server_.options().admin.password));
    EXPECT_FALSE(server_.data_holds(*stored["account_verifier"])) << "the verifier never leaves the computer";
    EXPECT_FALSE(stored["account_signed_out"]);
    EXPECT_EQ(identity(), std::make_pair(std::string("ada"), std::optional<std::string>(in->account.id)));
    EXPECT_EQ(in->to_json().dump(), R"({"account":)" + in->account.to_text() + R"(,"offline":false})");
    ASSERT_TRUE(sign_out(shared(), "me")) << "the next case signs in from signed out";
  }
}

TEST_F(AccountService, OfflineTheLoginIsCheckedHereAndTheStoredAddressStays) {
  signed_in_before(server_);
  const auto before = settings();
  server_.stop();
  const std::string password = server_.options().admin.password;
  const std::string wrong = "the team server refused: wrong email, handle or password";
  struct Case {
    std::string login;
    std::string password;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"ADA", password, std::nullopt},
      {"  Ada@Example.TEST ", password, std::nullopt},
      {"ada", password + " ", wrong},
      {"ada", "not-the-password", wrong},
      {"bo", password, wrong},
      {"", password, wrong},
  };
  for (const Case& c : cases) {
    auto in = sign_in(kNowhere, c.login, c.password);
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
    EXPECT_EQ(after["server_url"], server_.url()) << "another address typed offline is not stored";
    EXPECT_EQ(after["server_token"], before.at("server_token"));
    EXPECT_EQ(identity().first, "ada");
    ASSERT_TRUE(sign_out(shared(), "me"));
    EXPECT_EQ(settings(), before) << "signing out only sets the marker";
    EXPECT_EQ(identity(), std::make_pair(std::string("me"), std::optional<std::string>()));
  }
}

TEST_F(AccountService, OfflineOnlyAsciiLettersMatchInAnyCase) {
  TeamServer server(TeamServer::Options{.admin = {"zoe@example.test", "zoé", "Zoé", "zoe-password-1"}});
  signed_in_before(server);
  server.stop();
  struct Case {
    std::string login;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{"ZOé", true}, {"Zoé", true}, {"ZOÉ", false}, {"zoÉ", false}}) {
    auto in = sign_in(kNowhere, c.login, "zoe-password-1");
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
    for (const auto& key : kKeys) ASSERT_TRUE(shared()->lock()->store().set_setting(key, std::nullopt));
    for (const auto& [key, value] : c.stored) set(key, value);
    shared()->lock()->set_identity("me", c.account_id);

    auto in = sign_in(kNowhere, "ada", server_.options().admin.password);
    ASSERT_FALSE(in) << c.what;
    EXPECT_EQ(in.error().kind(), SyncError::Kind::Unreachable) << c.what;
    EXPECT_TRUE(in.error().text().starts_with("cannot reach the team server: ")) << in.error().text();
    EXPECT_GT(in.error().text().size(), std::string("cannot reach the team server: ").size()) << c.what;

    auto start_up = signed_in(shared()->lock()->store());
    ASSERT_TRUE(start_up);
    EXPECT_FALSE(*start_up) << c.what << ": start-up goes on with the local user";
    auto view = shared()->lock()->account_view();
    ASSERT_TRUE(view);
    EXPECT_FALSE(*view) << c.what;
  }
}

TEST_F(AccountService, ASuccessThatDoesNotReadFallsBackToTheOfflineCheck) {
  const std::string account = R"({"id":"x","email":"ada@example.test","handle":"ada","name":"Ada","admin":true})";
  struct Case {
    const char* what;
    std::string body;
    std::string named;  // in the reader's words when nothing is stored
  };
  const std::vector<Case> cases = {
      {"no token", R"({"account":)" + account + "}", "token"},
      {"no account", R"({"token":"t-1"})", "account"},
      {"not JSON", "signed in!", ""},
  };
  for (const Case& c : cases) {
    for (bool stored : {false, true}) {
      if (stored) signed_in_before(server_);
      server_.script({.method = "POST", .path = "/v1/sessions", .status = 200, .body = c.body});
      const auto before = settings();
      auto in = sign_in(server_.url(), "ada", server_.options().admin.password);
      if (stored) {
        ASSERT_TRUE(in) << c.what << ": " << in.error().text();
        EXPECT_TRUE(in->offline) << c.what;
        ASSERT_TRUE(sign_out(shared(), "me"));
      } else {
        ASSERT_FALSE(in) << c.what;
        EXPECT_TRUE(in.error().text().starts_with("the team server sent a reply that cannot be read: ")) << in.error().text();
        EXPECT_NE(in.error().text().find(c.named), std::string::npos) << in.error().text();
      }
      auto after = settings();
      after["account_signed_out"] = before.at("account_signed_out");
      EXPECT_EQ(after, before) << c.what << ": only the marker may change";
    }
    shared_->lock()->store().set_setting("account", std::nullopt).value();
    shared_->lock()->store().set_setting("account_verifier", std::nullopt).value();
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
  const std::vector<Case> cases = {
      {403, R"({"error":"nope"})", "the team server refused: 403 Forbidden: nope"},
      {401, R"({"error":"token revoked"})", "the team server signed this computer out: token revoked"},
      {500, "down for a while", "the team server refused: 500 Internal Server Error: down for a while"},
  };
  for (const Case& c : cases) {
    server_.script({.method = "POST", .path = "/v1/sessions", .status = c.status, .body = c.body});
    auto in = sign_in(server_.url(), "ada", server_.options().admin.password);
    ASSERT_FALSE(in) << c.status;
    EXPECT_EQ(in.error().text(), c.text);
    EXPECT_EQ(settings(), before) << c.status;
    EXPECT_EQ(identity().first, "me");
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
  const std::string teammates = teammate_stream(theirs);

  std::map<std::string, std::size_t> before;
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
      const qv_model::Event* claim = log.ordered_of(qv_model::KnownKind::stream_meta).back();
      EXPECT_EQ(claim->header().author, "ada") << "the claim is the account's";
      EXPECT_EQ(latest->title, "made here") << "the rest of the metadata stays";
    }
  }

  ASSERT_TRUE(sign_out(shared(), "me"));
  ASSERT_TRUE(sign_in(server_.url(), "ada", server_.options().admin.password));
  EXPECT_EQ(meta_count(made_here), before[made_here] + 1) << "a second sign-in claims nothing again";
}

TEST_F(AccountService, ASignUpChangesNothingHere) {
  const std::string invite = server_.options().invite;
  struct Case {
    std::string invite;
    std::optional<std::string> refused;
  };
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
    std::filesystem::remove(file);
    if (c.file) std::ofstream(file, std::ios::binary) << *c.file;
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
