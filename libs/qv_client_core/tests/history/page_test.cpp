/*
 * Checks the pages of history that join a repository's git log with the streams that made its
 * commits. The fixture makes commits in a temporary repository and records streams, prompts and
 * commit ownership in an engine behind a lock; page() then runs a query over both. The team server
 * is reached through an Exchange function, so some tests answer its requests from a lambda and one
 * runs against a test server. It takes part only after a sign-in has stored an address and a
 * token. The last test covers how a query is read from JSON.
 */
#include "qv_client_core/history/page.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../sync/team_computer.hpp"
#include "qv_client_core/sync/client.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "qv_model/payload.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::history {
namespace {

using namespace qv_model;
using qv_testing::git;

// A stream the team server knows and this computer does not.
const std::string kRemote = "5f0c2d8e-3b1a-4c6e-9d7f-1a2b3c4d5e6f";

// Holds one repository and one engine per test. Commits and streams are independent until made_by
// ties them together.
class HistoryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_shared<Locked<Engine>>(
        "engine lock", Engine(qv_testing::open_store(data_.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  }

  // An empty commit at `seconds` since 1970; its full id.
  std::string commit(const std::string& message, long seconds = 1'700'000'000) {
    // Git reads `@1700000000 +0000` as raw seconds with a zone. Both dates are set, so author and
    // committer time agree, and they stay in the environment only around the commit, so other git
    // calls are not dated by them.
    std::string date = "@" + std::to_string(seconds) + " +0000";
    ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
    // Allowed to be empty, because these tests look at messages, dates and ids and need no files.
    git(repo(), {"commit", "-q", "--allow-empty", "-m", message});
    ::unsetenv("GIT_COMMITTER_DATE");
    ::unsetenv("GIT_AUTHOR_DATE");
    return git(repo(), {"rev-parse", "HEAD"});
  }

  std::string stream(const std::string& title) {
    // The stream is made with this repository as its folder. The lock lasts until the end of the
    // statement, so it is free again when history takes the engine.
    auto made = engine_->lock()->new_stream(title, repo().string(), std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(made) << made.error().text();
    return made->id;
  }
  template <class R>
  void record(const std::string& stream, const R& body, std::uint64_t now_ms = 2000) {
    auto recorded = engine_->lock()->record(stream, body, TxnId::new_(), now_ms);
    ASSERT_TRUE(recorded) << recorded.error().text();
  }
  // Records the commit as created by the stream, which is what makes the stream appear next to it
  // on a page.
  void made_by(const std::string& stream, const std::string& sha) {
    record(stream, CommitObserved{.sha = sha, .subject = "", .relation = "created"});
  }
  void sign_in() {
    // The guard is held for both settings, so nothing else sees the address without its token.
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->store().set_setting("server_url", "http://127.0.0.1:9"));
    ASSERT_TRUE(engine->store().set_setting("server_token", "t"));
  }

  // Without a server argument the real exchange is used. On an error the test is marked as failed
  // and gets an empty page, so that it can go on without reading a missing value.
  HistoryPage page(const HistoryQuery& query, const Exchange& server = sync::json_exchange) {
    auto got = history(engine_, repo(), query, server);
    EXPECT_TRUE(got) << got.error().text();
    return got ? *got : HistoryPage{};
  }
  static std::vector<std::string> subjects(const HistoryPage& page) {
    std::vector<std::string> out;
    for (const auto& view : page.commits) out.push_back(view.subject);
    return out;
  }

  const std::filesystem::path& repo() const { return world_.repo; }

  qv_testing::GitWorld world_;  // "first"
  qv_testing::TempDir data_;
  SharedEngine engine_;
};

TEST_F(HistoryPageTest, PagesThroughTheLog) {
  // With the repository's own "first" this makes five entries, listed newest first.
  for (const char* message : {"two", "three", "four", "five"}) commit(message);
  struct Case {
    std::string name;
    HistoryQuery query;
    std::vector<std::string> subjects;
    std::optional<std::uint64_t> next;
  };
  // A next cursor is given whenever the page is full: cursor 1 and limit 2 pass over "five",
  // return two entries and offer 1 + 2 = 3. With limit 5 the log ends exactly there, yet 5 is
  // offered, and asking from 5 returns nothing and no cursor. The revision is trimmed, and HEAD~3
  // counted back from "five" is "two".
  std::vector<Case> cases = {
      {"no limit: pages of 100", {}, {"five", "four", "three", "two", "first"}, std::nullopt},
      {"limit 0 is a page of one", {.limit = 0}, {"five"}, 1},
      {"limit 900 is at most 500", {.limit = 900}, {"five", "four", "three", "two", "first"}, std::nullopt},
      {"a cursor passes over entries", {.cursor = 1, .limit = 2}, {"four", "three"}, 3},
      {"a page that ends the log is full, so it offers the next", {.limit = 5}, {"five", "four", "three", "two", "first"}, 5},
      {"after the last", {.cursor = 5}, {}, std::nullopt},
      {"a revision to start from", {.rev = " HEAD~3 "}, {"two", "first"}, std::nullopt},
  };
  for (const auto& c : cases) {
    HistoryPage got = page(c.query);
    EXPECT_EQ(subjects(got), c.subjects) << c.name;
    EXPECT_EQ(got.next, c.next) << c.name;
    // Without a filter, the entries read and the commits shown are the same number. Later tests
    // show where they part.
    EXPECT_EQ(got.read, c.subjects.size()) << c.name;
  }
}

TEST_F(HistoryPageTest, AHistoryOfExactlyOnePageEndsWithAnEmptyOne) {
  // Starts at 2 because the repository already has one commit, which makes exactly 100, the
  // default page size.
  for (int at = 2; at <= 100; ++at) commit("commit " + std::to_string(at));
  HistoryPage full = page({});
  EXPECT_EQ(full.commits.size(), 100u);
  ASSERT_EQ(full.next, 100u);
  HistoryPage after = page({.cursor = *full.next});
  EXPECT_EQ(subjects(after), std::vector<std::string>{});
  EXPECT_EQ(after.next, std::nullopt);
  EXPECT_EQ(after.read, 0u);
}

TEST_F(HistoryPageTest, BeforeIsCutToWholeSeconds) {
  commit("at zero", 1'000'000'000);
  commit("at one", 1'000'000'001);
  // 1'000'000'001'500 ms is cut to second 1'000'000'001. The commit at that very second is left
  // out, so the bound is exclusive.
  HistoryPage got = page({.before_ms = 1'000'000'001'500});
  EXPECT_EQ(subjects(got), (std::vector<std::string>{"at zero"}));
  // `read` counts the log entries gone through, here three, while a single commit is shown. It
  // must not be taken from the size of the page.
  EXPECT_EQ(got.read, 3u);
}

TEST_F(HistoryPageTest, ASearchFindsCommitsThatMentionItAndEveryCommitOfAStreamThatDoes) {
  std::string lexer = commit("tidy the lexer");
  std::string other = commit("unrelated work");
  std::string later = commit("more unrelated work");
  std::string heron = stream("heron");
  // Capitalised here and searched in lower case below, so the match has to ignore case.
  record(heron, Prompt{.turn_id = "t1", .text = "make the Flamingo parser fast"}, 3000);
  made_by(heron, other);
  std::string nudged = stream("nudged");
  // A nudged prompt is not searched. If it were, the "nudged" stream would match and bring its
  // commit into the result.
  record(nudged, Prompt{.turn_id = "t1", .text = "keep going with the flamingo", .nudged = true}, 4000);
  made_by(nudged, later);

  HistoryPage got = page({.text = "flamingo"});
  // The commit's message does not contain the word; it is found because its stream does.
  EXPECT_EQ(subjects(got), (std::vector<std::string>{"unrelated work"}));
  ASSERT_EQ(got.commits.size(), 1u);
  EXPECT_EQ(got.commits[0].streams, (std::vector<StreamRef>{{heron, "heron"}}));
  ASSERT_EQ(got.streams.size(), 1u);
  // The time is that of the matching prompt, 3000, and not that of the commit recorded at 2000.
  EXPECT_EQ(got.streams[0], (StreamMatch{.id = heron, .title = "heron", .here = true, .kind = "prompt",
                                         .snippet = "make the Flamingo parser fast", .at_ms = 3000}));
  EXPECT_FALSE(got.offline);

  EXPECT_EQ(subjects(page({.text = "LEXER"})), (std::vector<std::string>{"tidy the lexer"}));
  EXPECT_EQ(page({.text = "flamingo", .cursor = 1}).streams, std::vector<StreamMatch>{}) << "streams only on the first page";
  // The filter asks whether a stream made the commit, not whether the stream matches the words.
  // The commit of the "nudged" stream therefore counts here, while the lexer commit, which no
  // stream made, drops out in the next check.
  EXPECT_EQ(subjects(page({.text = "work", .only_streams = true})), (std::vector<std::string>{"more unrelated work", "unrelated work"}));
  EXPECT_EQ(subjects(page({.text = "lexer", .only_streams = true})), std::vector<std::string>{});
  // Punctuation alone leaves no words to search for. The four are "first" and the three made here.
  EXPECT_EQ(page({.text = "..."}).commits.size(), 4u) << "no words: every commit, and no streams";
}

TEST_F(HistoryPageTest, TheTeamServerAddsItsStreamsAndLinksOrIsOffline) {
  // Recorded in no local stream, so any link it gets must come from the server's answers.
  std::string unclaimed = commit("server work");
  std::string heron = stream("heron");
  record(heron, Prompt{.turn_id = "t1", .text = "the pelican bug"}, 3000);
  sign_in();
  std::vector<std::string> asked;
  // Plays the team server: it notes each path it is asked for and answers a search with hits, and
  // the other request, which carries a list of keys, with links between commits and streams.
  Exchange server = [&](const SyncConfig& config, std::string_view path, const std::optional<nlohmann::json>& body)
      -> std::expected<nlohmann::json, SyncError> {
    EXPECT_EQ(config.token, "t");
    asked.emplace_back(path);
    auto listed = [](const std::string& id, const char* title, const char* owner) {
      return nlohmann::json{{"id", id}, {"title", title}, {"head", 3}, {"updatedMs", 1}, {"ownerHandle", owner}};
    };
    if (path.starts_with("/v1/search")) {
      nlohmann::json far = listed(kRemote, "far", "bo");
      far["landed"] = true;
      // Three hits: a stream also known here, one known only to the server, and one whose id is
      // not a stream id. The second names the unclaimed commit, which is how that commit gets into
      // the search result.
      return nlohmann::json{{"total", 3},
                            {"hits",
                             {{{"stream", listed(heron, "heron", "ada")}, {"kind", "prompt"}, {"snippet", "x"},
                               {"atMs", 9000}, {"matches", 1}, {"commits", nlohmann::json::array()}},
                              {{"stream", far}, {"kind", "chat"}, {"snippet", "the pelican, far"}, {"atMs", 5000},
                               {"matches", 2}, {"commits", {unclaimed}}},
                              {{"stream", listed("../not-an-id", "odd", "eve")}, {"kind", "chat"}, {"snippet", "pelican"},
                               {"atMs", 7000}, {"matches", 1}, {"commits", nlohmann::json::array()}}}}};
    }
    EXPECT_TRUE(body && (*body)["keys"].is_array());
    // The same commit is linked twice, once with a valid id and once with one that has to be
    // dropped.
    return nlohmann::json::array({{{"key", unclaimed}, {"stream", kRemote}, {"title", "far"}},
                                  {{"key", unclaimed}, {"stream", "../not-an-id"}, {"title", "odd"}}});
  };
  HistoryPage got = page({.text = "pelican bug?"}, server);
  // The search comes before any other request. Space, question mark and colon are percent-encoded;
  // the rest of the project key depends on the repository and is not compared.
  EXPECT_TRUE(asked.front().starts_with("/v1/search?q=pelican%20bug%3F&project=git%3A")) << asked.front();
  EXPECT_TRUE(asked.front().ends_with("&limit=100")) << asked.front();
  ASSERT_EQ(got.streams.size(), 2u);
  // The far stream, at 5000, stands before heron. Heron's prompt is at 3000 in the local log,
  // although the server's hit gives 9000 for it.
  EXPECT_EQ(got.streams[0], (StreamMatch{.id = kRemote, .title = "far", .owner = "bo", .landed = true, .here = false,
                                         .kind = "chat", .snippet = "the pelican, far", .at_ms = 5000}));
  // A stream found in both places is listed once: it stays marked as here and takes its owner from
  // the server's hit.
  EXPECT_EQ(got.streams[1].owner, "ada");
  EXPECT_TRUE(got.streams[1].here);
  EXPECT_EQ(subjects(got), (std::vector<std::string>{"server work"})) << "the server's commits join the search";
  EXPECT_EQ(got.commits[0].streams, (std::vector<StreamRef>{{kRemote, "far"}})) << "ids that are no stream ids are left out";
  EXPECT_FALSE(got.offline);

  // Nothing listens at the stored address.
  HistoryPage offline = page({.text = "pelican"});
  EXPECT_TRUE(offline.offline);
  ASSERT_EQ(offline.streams.size(), 1u);
  EXPECT_EQ(offline.streams[0].id, heron);
  // The server is reached but says no, which is a different state from being out of reach.
  Exchange refusing = [](const SyncConfig&, std::string_view, const std::optional<nlohmann::json>&)
      -> std::expected<nlohmann::json, SyncError> {
    return std::unexpected(SyncError::refused("no"));
  };
  EXPECT_FALSE(page({.text = "pelican"}, refusing).offline) << "only unreachable or signed out is offline";
  // The single hit has no stream, so the answer is valid JSON of the wrong shape.
  Exchange unreadable = [](const SyncConfig&, std::string_view, const std::optional<nlohmann::json>&)
      -> std::expected<nlohmann::json, SyncError> {
    return nlohmann::json{{"total", 1}, {"hits", {{{"kind", "chat"}, {"snippet", "s"}, {"atMs", 1}}}}};
  };
  HistoryPage unread = page({.text = "pelican"}, unreadable);
  EXPECT_TRUE(unread.offline) << "an answer that does not read is as if out of reach";
  EXPECT_EQ(unread.streams.size(), 1u) << "one bad hit: none of the page is taken";
}

TEST_F(HistoryPageTest, WithoutTheTeamServerItIsNotAsked) {
  commit("two");
  // No sign_in comes before this, so the exchange must not be called at all; the flag would show
  // it.
  bool asked = false;
  Exchange server = [&](const SyncConfig&, std::string_view, const std::optional<nlohmann::json>&)
      -> std::expected<nlohmann::json, SyncError> {
    asked = true;
    return nlohmann::json::array();
  };
  EXPECT_FALSE(page({.text = "two"}, server).offline);
  EXPECT_FALSE(asked);
}

TEST_F(HistoryPageTest, TheTeamServersSearchAndCommitLinksOverItsClient) {
  qv_testing::TeamServer server;
  server.sign_up({"bo@example.test", "bo", "Bo", "bo-password-1"}, server.options().invite);
  testing::TeamComputer bo(server, "bo", "bo-password-1");
  const std::string far = commit("far work");
  // The stream is made on bo's computer and is never recorded in this fixture's engine, so
  // whatever the page says about it has come over the server.
  const std::string ibis = bo.new_stream("ibis");
  ASSERT_TRUE(bo.engine->lock()->record(ibis, CommitObserved{.sha = far, .subject = "far work", .relation = "created"},
                                        TxnId::new_(), 3000));
  // Sends the recorded commit to the server, which needs it to answer the request for commit
  // links.
  ASSERT_TRUE(sync::sync_one(*bo.engine, ibis));
  const std::string ada = testing::sign_in_to(server, *engine_->lock(), "ada", server.options().admin.password).first;
  // Shares the stream with the account this fixture's engine is signed in as, before that engine
  // asks for a page.
  bo.invite(ibis, ada);

  auto hit = [](const std::string& id, const std::string& commit) {
    return nlohmann::json{{"stream", {{"id", id}, {"title", "ibis"}, {"head", 2}, {"updatedMs", 1}, {"ownerHandle", "bo"}}},
                          {"kind", "chat"}, {"snippet", "a pelican"}, {"atMs", 5000}, {"matches", 1},
                          {"commits", {commit}}};
  };
  // Scripts the search and leaves the request for commit links to the server itself. The first hit
  // puts "../" before a real id, so it has to be refused for its form and not for being unknown.
  server.script({.method = "GET", .path = "/v1/search",
                 .body = nlohmann::json{{"hits", {hit("../" + ibis, "0000"), hit(ibis, far)}}, {"total", 2}}.dump()});
  HistoryPage found = page({.text = "pelican"});
  EXPECT_FALSE(found.offline);
  // `here` keeps its default of false, as the stream exists on bo's computer and the server but
  // not on this one.
  EXPECT_EQ(found.streams, (std::vector<StreamMatch>{{.id = ibis, .title = "ibis", .owner = "bo", .kind = "chat",
                                                      .snippet = "a pelican", .at_ms = 5000}}))
      << "a hit whose stream is no stream id is left out";
  ASSERT_EQ(subjects(found), std::vector<std::string>{"far work"});
  EXPECT_EQ(found.commits[0].streams, (std::vector<StreamRef>{{ibis, "ibis"}})) << "linked by the server's own answer";

  struct Case {
    const char* what;
    qv_testing::TeamServer::Scripted answer;
    bool offline;
  };
  // A revoked token and answers that cannot be read count as offline; a plain 500 does not, since
  // the server was reached. The last case scripts the commit links instead of the search, so a bad
  // answer to the second request alone is enough to mark the page.
  for (const Case& c : {
           Case{"signed out", {.method = "GET", .path = "/v1/search", .status = 401, .body = R"({"error":"token revoked"})"}, true},
           Case{"refused", {.method = "GET", .path = "/v1/search", .status = 500, .body = "down", .content_type = "text/plain"}, false},
           Case{"not JSON", {.method = "GET", .path = "/v1/search", .body = "hits"}, true},
           Case{"links not a list", {.method = "POST", .path = "/v1/commit-streams", .body = R"({"links":[]})"}, true},
       }) {
    server.script(c.answer);
    EXPECT_EQ(page({.text = "far"}).offline, c.offline) << c.what;
  }
}

TEST(HistoryQueryTest, ReadsTheWindowsQuery) {
  using Json = nlohmann::ordered_json;
  // A null is taken like a missing key, and an unknown key is passed over, so a newer window can
  // send more than is read here.
  auto read = read_query(Json{{"rev", "main"}, {"beforeMs", nullptr}, {"onlyStreams", true}, {"cursor", 3u},
                              {"limit", 10u}, {"later", "ignored"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (HistoryQuery{.rev = "main", .only_streams = true, .cursor = 3, .limit = 10}));
  // Types are strict: a number in quotes is not converted, and the message names the key. A query
  // that is no object is refused as a whole under the name `query`.
  EXPECT_EQ(read_query(Json{{"cursor", "3"}}), std::unexpected(std::string("invalid type for `cursor`: expected an unsigned integer")));
  EXPECT_EQ(read_query(Json::array()), std::unexpected(std::string("invalid type for `query`: expected an object")));
}

}  // namespace
}  // namespace qv_client_core::history
