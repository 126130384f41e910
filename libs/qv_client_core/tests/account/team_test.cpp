// The team's people, the account pages' requests and the installers on offer,
// against the stand-in team server told what to answer: the paths asked, the
// gate that keeps the pages to their own routes, how refusals read, and what
// a profile change or a password change stores here.

#include "qv_client_core/account/team.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared_engine_fixture.hpp"
#include "qv_client_core/account/account.hpp"
#include "qv_client_core/account/downloads.hpp"
#include "qv_client_core/account/verifier.hpp"
#include "qv_testing/team_server.hpp"

namespace qv_client_core::account {
namespace {

using qv_testing::TeamServer;
using Scripted = TeamServer::Scripted;

// Runs the team calls against a scripted server and compares what was asked, what came back and
// what the engine's store holds afterwards. Most tests sign in first, because the calls answer
// that the team server is not set up until then. A test then scripts one answer for a method and
// path, makes the call that should fetch it, and repeats this for each row of its table. The
// server and the store live as long as the test, so rows share what earlier rows stored.
class TeamCalls : public testing::SharedEngineFixture {
 protected:
  // An ASSERT in a helper returns from the helper alone, so after a failed sign-in the test body
  // still goes on and its later expectations fail too.
  void signed_in() {
    auto in = sign_in(shared(), server_.url(), "ada", server_.options().admin.password);
    ASSERT_TRUE(in) << in.error().text();
  }
  // The outer result is unwrapped unchecked, and the optional inside tells whether the key has a
  // value. Tests that dereference it again rely on sign-in having stored that key.
  std::optional<std::string> setting(const std::string& key) { return *shared()->lock()->store().setting(key); }

  TeamServer server_;
};

TEST_F(TeamCalls, TheTeamPageAsksForItsKeysInTheirOrder) {
  signed_in();
  struct Case {
    const char* what;
    TeamQuery query;
    std::string asked;  // the query after "?"
  };
  // The keys q, ids and offset are sent even when empty or zero, whereas admins and limit are
  // missing from the first row. A limit of 0 counts as given and is sent. The ids are joined by a
  // comma that is itself encoded, so a1 and b2 become a1%2Cb2, and ë becomes its two UTF-8 bytes,
  // %C3%AB.
  const std::vector<Case> cases = {
      {"nothing given", {}, "q=&ids=&offset=0"},
      {"everything given",
       {.query = "ann lee", .ids = {"a1", "b2"}, .admins = true, .offset = 40, .limit = 20},
       "q=ann%20lee&ids=a1%2Cb2&offset=40&admins=true&limit=20"},
      {"a limit of 0", {.limit = 0}, "q=&ids=&offset=0&limit=0"},
      {"words beyond ASCII", {.query = "Zoë/?&"}, "q=Zo%C3%AB%2F%3F%26&ids=&offset=0"},
  };
  const std::string answer =
      R"({"accounts": [{"id": "a1", "email": "ann@example.test", "handle": "ann", "name": "Ann Lee", "admin": true}], "total": 7})";
  for (const Case& c : cases) {
    EXPECT_EQ(team_path(c.query), "/v1/team?" + c.asked) << c.what;
    // Only the exact query gets the answer: any other reaches the server's own 404.
    server_.script(Scripted{.method = "GET", .path = "/v1/team", .query = c.asked, .body = answer});
    auto team = account::team(*shared(), c.query);
    ASSERT_TRUE(team) << c.what << ": " << team.error().text();
    // The total is the server's own number and not the length of the list: here it is 7 with one
    // account in the answer.
    EXPECT_EQ(team->total, 7u);
    ASSERT_EQ(team->accounts.size(), 1u);
    EXPECT_EQ(team->accounts[0].handle, "ann");
  }
}

TEST_F(TeamCalls, ATeamQueryReadsEveryKeyAsOptionalAndRefusesWrongShapes) {
  struct Case {
    std::string text;
    std::string error;  // empty: it reads
  };
  // A null limit and an unknown key are both accepted, but a key given twice is an error instead
  // of the last one winning. The error texts are compared word for word, so rewording the reader
  // breaks these rows.
  const std::vector<Case> cases = {
      {"{}", ""},
      {R"({"limit": null, "other": 1})", ""},
      {R"({"offset": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"ids": "a1"})", "invalid type: string \"a1\", expected a sequence"},
      {R"({"query": "a", "query": "b"})", "duplicate field `query`"},
      {"[]", "invalid type: sequence, expected struct TeamQuery"},
  };
  for (const Case& c : cases) {
    auto read = TeamQuery::from_text(c.text);
    if (c.error.empty()) {
      // The message after << is built only when the expectation fails, so error() is not called on
      // a query that was read.
      EXPECT_TRUE(read) << c.text << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.error) << c.text;
    }
  }
  auto full = TeamQuery::from_text(R"({"limit": null})");
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->limit);
}

TEST_F(TeamCalls, TheGateLetsOnlyTheAccountPagesOwnRoutesThrough) {
  struct Case {
    std::string path;
    bool passes;
  };
  // The gate judges the path and leaves the query alone, so dots after the "?" pass. The bare
  // /v1/groups is a route, but /v1/me and /v1/admin need something below them, and the match is
  // case-sensitive. Dot segments are refused plain or encoded, even "." that leads nowhere else,
  // as are encoded slashes in either case, empty segments, backslashes and control characters. A
  // single final slash is allowed.
  const std::vector<Case> cases = {
      {"/v1/me/devices", true},
      {"/v1/me/profile/", true},
      {"/v1/admin/members?q=a.b&filter=..", true},
      {"/v1/groups", true},
      {"/v1/groups?q=x", true},
      {"/v1/groups/g1", true},
      {"/v1/me", false},
      {"/v1/admin", false},
      {"/v1/Admin/x", false},
      {"/v1/groupsx", false},
      {"/v1/streams", false},
      {"/v1/me/../streams/x/access", false},
      {"/v1/groups/../admin/members", false},
      {"/v1/me/%2e%2E/streams", false},
      {"/v1/me/./devices", false},
      {"/v1/me/devices%2Fx", false},
      {"/v1/me/devices%2fx", false},
      {"/v1/me//devices", false},
      {"/v1/me/dev\\ices", false},
      {"/v1/me/dev\tices", false},
      {std::string("/v1/me/dev\x7fices"), false},
  };
  for (const Case& c : cases) {
    auto gate = account_request(c.path);
    EXPECT_EQ(gate.has_value(), c.passes) << c.path;
    if (!gate) {
      // A path stopped at the gate has the same error kind as a refusal by the server, so the
      // detail is what tells the two apart.
      EXPECT_EQ(gate.error().kind(), engine::sync::SyncError::Kind::Refused);
      EXPECT_EQ(gate.error().detail(), c.path + " is not an account request");
    }
  }
}

TEST_F(TeamCalls, ACallIsGatedBeforeTheSettingsAndThenAnsweredAsTheServerSaidIt) {
  // Signed out: the gate still speaks first.
  EXPECT_EQ(team_call(*shared(), "GET", "/v1/streams", std::nullopt).error().detail(),
            "/v1/streams is not an account request");
  // This path passes the gate, so the next obstacle shows: no team server is set up. The two calls
  // after it build their own paths and meet the same error.
  EXPECT_EQ(team_call(*shared(), "GET", "/v1/me/devices", std::nullopt).error().text(), "the team server is not set up");
  EXPECT_EQ(account::team(*shared(), {}).error().text(), "the team server is not set up");
  EXPECT_EQ(downloads(*shared()).error().text(), "the team server is not set up");
  signed_in();
  // The mark is taken after signing in, so the sign-in's own requests do not count as something
  // the refused method sent.
  const auto mark = server_.log_mark();
  EXPECT_EQ(team_call(*shared(), "get", "/v1/me/devices", std::nullopt).error().detail(), "no request method get");
  EXPECT_TRUE(server_.log(mark).empty()) << "a method that is none of the four sends nothing";

  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string call;  // what team_call answers, or its error's text
    std::string team;  // the same answer to the team page's read
  };
  // Each answer is read by two callers that word a refusal differently: team_call gives the
  // server's words alone, while the team page puts "403 Forbidden" before them. A 401 reads the
  // same from both. A 204 has no body, so team_call answers JSON null, which dumps as "null".
  const std::vector<Case> cases = {
      {"a refusal with its words", 403, R"({"error": "x"})", "the team server refused: x",
       "the team server refused: 403 Forbidden: x"},
      {"a sign-out", 401, R"({"error": "token revoked"})", "the team server signed this computer out: token revoked",
       "the team server signed this computer out: token revoked"},
      {"no content", 204, "", "null", ""},
  };
  for (const Case& c : cases) {
    server_.script(Scripted{.method = "POST", .path = "/v1/admin/invites", .status = c.status, .body = c.body});
    auto called = team_call(*shared(), "POST", "/v1/admin/invites", nlohmann::json{{"note", "Bo"}});
    // Success and failure are folded into one string, so a row expecting an error also fails if
    // the call succeeds, and the other way round.
    EXPECT_EQ(called ? called->dump() : called.error().text(), c.call) << c.what;
    // An empty expectation means the row does not apply to the team page, and nothing is scripted
    // for it.
    if (c.team.empty()) continue;
    server_.script(Scripted{.method = "GET", .path = "/v1/team", .status = c.status, .body = c.body});
    EXPECT_EQ(account::team(*shared(), {}).error().text(), c.team) << c.what;
  }
}

TEST_F(TeamCalls, OnlyAnAccountAnsweredForTheOwnProfileBecomesTheStoredAccount) {
  signed_in();
  const std::string before = *setting("account");
  const std::string renamed =
      R"({"id": "X", "email": "ada@example.test", "handle": "ada", "name": "Ada King", "admin": true})";
  struct Case {
    const char* what;
    std::string path;
    std::string answer;
    bool stored;
  };
  // The order matters, since the rows share one store. The first two must leave the name from
  // sign-in in place, and the row that replaces it comes last; moved up, it would make the others
  // find "Ada King".
  const std::vector<Case> cases = {
      {"a final slash is another path", "/v1/me/profile/", renamed, false},
      {"an answer that is no account", "/v1/me/profile", R"({"id": "X", "name": "Ada King"})", false},
      {"the own profile", "/v1/me/profile", renamed, true},
  };
  for (const Case& c : cases) {
    server_.script(Scripted{.method = "PUT", .path = c.path, .body = c.answer});
    auto called = team_call(*shared(), "PUT", c.path, nlohmann::json{{"name", "Ada King"}});
    ASSERT_TRUE(called) << c.what << ": " << called.error().text();
    EXPECT_EQ(*called, nlohmann::json::parse(c.answer)) << "the answer comes back unchanged";
    // The stored text is read back after each call, even the ones that should store nothing, so a
    // half-written or unreadable account would show here too.
    auto account = qv_sync::wire::AccountView::from_text(*setting("account"));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, c.stored ? "Ada King" : "Ada Lovelace") << c.what;
  }
  EXPECT_NE(*setting("account"), before);
}

TEST_F(TeamCalls, APasswordChangeCountsTheSignedOutDevicesAndWritesTheVerifierOnlyOnceTheServerTookIt) {
  EXPECT_EQ(change_password(*shared(), "a", "b", true).error().text(), "the team server is not set up");
  signed_in();
  // The verifier written at sign-in is kept as a copy, to show that the refused change below
  // leaves it byte for byte the same. A new verifier would differ even for the same password,
  // because its salt is fresh.
  const std::string old_verifier = *setting("account_verifier");
  server_.script(Scripted{.method = "POST", .path = "/v1/me/password", .status = 403,
                          .body = R"({"error": "the current password is wrong"})"});
  auto refused = change_password(*shared(), "not-the-password", "new-password-2", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), engine::sync::SyncError::Kind::Refused);
  EXPECT_EQ(refused.error().detail(), "403 Forbidden: the current password is wrong");
  EXPECT_EQ(*setting("account_verifier"), old_verifier);

  struct Case {
    std::string answer;
    std::uint64_t count;
  };
  // The server has already taken the new password when the count is read, so a missing, negative
  // or fractional signedOut gives 0 and not an error. An error here would tell the user that a
  // change which happened had failed.
  const std::vector<Case> cases = {
      {R"({"signedOut": 2})", 2}, {"{}", 0}, {R"({"signedOut": -1})", 0}, {R"({"signedOut": 1.5})", 0}};
  for (const Case& c : cases) {
    server_.script(Scripted{.method = "POST", .path = "/v1/me/password", .body = c.answer});
    auto changed = change_password(*shared(), server_.options().admin.password, "new-password-2", true);
    ASSERT_TRUE(changed) << c.answer << ": " << changed.error().text();
    EXPECT_EQ(*changed, c.count) << c.answer;
  }
  // The check goes through verify and not through a comparison of strings, since two verifiers of
  // one password differ by their salt.
  EXPECT_TRUE(verify(*setting("account_verifier"), "new-password-2"));
}

TEST_F(TeamCalls, TheDownloadsOfferReadsStrictlyAndWritesItsNulls) {
  signed_in();
  struct Case {
    const char* what;
    std::string answer;
    std::string read;  // the written form, or the error's text
  };
  // The size 5000000000 is above 4294967295, the largest 32-bit value, so it survives only in a
  // wider integer. Members that are not known, such as url, are dropped when the offer is written,
  // and absent optional ones are written as null. The files list and each file's size have no
  // default: without them the whole reply is an error.
  const std::vector<Case> cases = {
      {"only an empty list", R"({"files": []})", R"({"version":null,"files":[],"server":null,"latest":null})"},
      {"a file beyond 4 GiB, with members nobody knows",
       R"({"version": "0.2.0", "files": [{"name": "q.deb", "size": 5000000000, "platform": "linux", "url": "x"}], "latest": "0.3.0"})",
       R"({"version":"0.2.0","files":[{"name":"q.deb","size":5000000000,"platform":"linux"}],"server":null,"latest":"0.3.0"})"},
      {"no files", R"({"version": "0.2.0"})", "the team server sent a reply that cannot be read: missing field `files`"},
      {"a file without its size", R"({"files": [{"name": "q.deb", "platform": "linux"}]})",
       "the team server sent a reply that cannot be read: missing field `size`"},
  };
  for (const Case& c : cases) {
    server_.script(Scripted{.method = "GET", .path = "/v1/downloads", .body = c.answer});
    auto offer = downloads(*shared());
    EXPECT_EQ(offer ? offer->to_json().dump() : offer.error().text(), c.read) << c.what;
  }
  server_.script(Scripted{.method = "GET", .path = "/v1/downloads", .status = 404, .body = "no such route"});
  EXPECT_EQ(downloads(*shared()).error().text(), "the team server refused: 404 Not Found: ") << "a plain body is not shown";
}

}  // namespace
}  // namespace qv_client_core::account
