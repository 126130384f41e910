#include "qv_client_core/history/page.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "qv_model/payload.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::history {
namespace {

using namespace qv_model;
using qv_testing::git;

class HistoryPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_shared<Locked<Engine>>(
        "engine lock", Engine(qv_testing::open_store(data_.path() / "quorvell.sqlite3"), "me", std::nullopt, {}));
  }

  // An empty commit at `seconds` since 1970; its full id.
  std::string commit(const std::string& message, long seconds = 1'700'000'000) {
    std::string date = "@" + std::to_string(seconds) + " +0000";
    ::setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
    ::setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
    git(repo(), {"commit", "-q", "--allow-empty", "-m", message});
    ::unsetenv("GIT_COMMITTER_DATE");
    ::unsetenv("GIT_AUTHOR_DATE");
    return git(repo(), {"rev-parse", "HEAD"});
  }

  std::string stream(const std::string& title) {
    auto made = engine_->lock()->new_stream(title, repo().string(), std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(made) << made.error().text();
    return made->id;
  }
  template <class R>
  void record(const std::string& stream, const R& body, std::uint64_t now_ms = 2000) {
    auto recorded = engine_->lock()->record(stream, body, TxnId::new_(), now_ms);
    ASSERT_TRUE(recorded) << recorded.error().text();
  }
  void made_by(const std::string& stream, const std::string& sha) {
    record(stream, CommitObserved{.sha = sha, .subject = "", .relation = "created"});
  }
  void sign_in() {
    auto engine = engine_->lock();
    ASSERT_TRUE(engine->store().set_setting("server_url", "http://127.0.0.1:9"));
    ASSERT_TRUE(engine->store().set_setting("server_token", "t"));
  }

  HistoryPage page(const HistoryQuery& query, const Exchange& server = exchange) {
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
  for (const char* message : {"two", "three", "four", "five"}) commit(message);
  struct Case {
    std::string name;
    HistoryQuery query;
    std::vector<std::string> subjects;
    std::optional<std::uint64_t> next;
  };
  std::vector<Case> cases = {
      {"no limit: pages of 100", {}, {"five", "four", "three", "two", "first"}, std::nullopt},
      {"limit 0 is a page of one", {.limit = 0}, {"five"}, 1},
      {"limit 900 is at most 500", {.limit = 900}, {"five", "four", "three", "two", "first"}, std::nullopt},
      {"a cursor passes over entries", {.cursor = 1, .limit = 2}, {"four", "three"}, 3},
      {"a page that ends the log offers no older one", {.limit = 5}, {"five", "four", "three", "two", "first"}, std::nullopt},
      {"after the last", {.cursor = 5}, {}, std::nullopt},
      {"a revision to start from", {.rev = " HEAD~3 "}, {"two", "first"}, std::nullopt},
  };
  for (const auto& c : cases) {
    HistoryPage got = page(c.query);
    EXPECT_EQ(subjects(got), c.subjects) << c.name;
    EXPECT_EQ(got.next, c.next) << c.name;
    EXPECT_EQ(got.read, c.subjects.size()) << c.name;
  }
}

TEST_F(HistoryPageTest, BeforeIsCutToWholeSeconds) {
  commit("at zero", 1'000'000'000);
  commit("at one", 1'000'000'001);
  HistoryPage got = page({.before_ms = 1'000'000'001'500});
  EXPECT_EQ(subjects(got), (std::vector<std::string>{"at zero"}));
  EXPECT_EQ(got.read, 3u);
}

TEST_F(HistoryPageTest, ASearchFindsCommitsThatMentionItAndEveryCommitOfAStreamThatDoes) {
  std::string lexer = commit("tidy the lexer");
  std::string other = commit("unrelated work");
  std::string later = commit("more unrelated work");
  std::string heron = stream("heron");
  record(heron, Prompt{.turn_id = "t1", .text = "make the Flamingo parser fast"}, 3000);
  made_by(heron, other);
  std::string nudged = stream("nudged");
  record(nudged, Prompt{.turn_id = "t1", .text = "keep going with the flamingo", .nudged = true}, 4000);
  made_by(nudged, later);

  HistoryPage got = page({.text = "flamingo"});
  EXPECT_EQ(subjects(got), (std::vector<std::string>{"unrelated work"}));
  ASSERT_EQ(got.commits.size(), 1u);
  EXPECT_EQ(got.commits[0].streams, (std::vector<StreamRef>{{heron, "heron"}}));
  ASSERT_EQ(got.streams.size(), 1u);
  EXPECT_EQ(got.streams[0], (StreamMatch{.id = heron, .title = "heron", .here = true, .kind = "prompt",
                                         .snippet = "make the Flamingo parser fast", .at_ms = 3000}));
  EXPECT_FALSE(got.offline);

  EXPECT_EQ(subjects(page({.text = "LEXER"})), (std::vector<std::string>{"tidy the lexer"}));
  EXPECT_EQ(page({.text = "flamingo", .cursor = 1}).streams, std::vector<StreamMatch>{}) << "streams only on the first page";
  EXPECT_EQ(subjects(page({.text = "work", .only_streams = true})), (std::vector<std::string>{"more unrelated work", "unrelated work"}));
  EXPECT_EQ(subjects(page({.text = "lexer", .only_streams = true})), std::vector<std::string>{});
  EXPECT_EQ(page({.text = "..."}).commits.size(), 4u) << "no words: every commit, and no streams";
}

TEST_F(HistoryPageTest, TheTeamServerAddsItsStreamsAndLinksOrIsOffline) {
  std::string unclaimed = commit("server work");
  std::string heron = stream("heron");
  record(heron, Prompt{.turn_id = "t1", .text = "the pelican bug"}, 3000);
  sign_in();
  std::vector<std::string> asked;
  Exchange server = [&](const SyncConfig& config, std::string_view path, const std::optional<nlohmann::json>& body)
      -> std::expected<nlohmann::json, SyncError> {
    EXPECT_EQ(config.token, "t");
    asked.emplace_back(path);
    if (path.starts_with("/v1/search")) {
      return nlohmann::json{{"total", 2},
                            {"hits",
                             {{{"stream", {{"id", heron}, {"title", "heron"}, {"ownerHandle", "ada"}}},
                               {"kind", "prompt"}, {"snippet", "x"}, {"atMs", 9000}},
                              {{"stream", {{"id", "remote-1"}, {"title", "far"}, {"ownerHandle", "bo"}, {"landed", true}}},
                               {"kind", "chat"}, {"snippet", "the pelican, far"}, {"atMs", 5000}, {"commits", {unclaimed}}}}}};
    }
    EXPECT_TRUE(body && body->is_array());
    return nlohmann::json::array({{{"key", unclaimed}, {"stream", "remote-1"}, {"title", "far"}}});
  };
  HistoryPage got = page({.text = "pelican bug?"}, server);
  EXPECT_TRUE(asked.front().starts_with("/v1/search?q=pelican%20bug%3F&project=git%3A")) << asked.front();
  EXPECT_TRUE(asked.front().ends_with("&limit=100")) << asked.front();
  ASSERT_EQ(got.streams.size(), 2u);
  EXPECT_EQ(got.streams[0], (StreamMatch{.id = "remote-1", .title = "far", .owner = "bo", .landed = true, .here = false,
                                         .kind = "chat", .snippet = "the pelican, far", .at_ms = 5000}));
  EXPECT_EQ(got.streams[1].owner, "ada");
  EXPECT_TRUE(got.streams[1].here);
  EXPECT_EQ(subjects(got), (std::vector<std::string>{"server work"})) << "the server's commits join the search";
  EXPECT_EQ(got.commits[0].streams, (std::vector<StreamRef>{{"remote-1", "far"}}));
  EXPECT_FALSE(got.offline);

  // The program's own client is not built yet: every request is unreachable.
  HistoryPage offline = page({.text = "pelican"});
  EXPECT_TRUE(offline.offline);
  ASSERT_EQ(offline.streams.size(), 1u);
  EXPECT_EQ(offline.streams[0].id, heron);
  Exchange refusing = [](const SyncConfig&, std::string_view, const std::optional<nlohmann::json>&)
      -> std::expected<nlohmann::json, SyncError> {
    return std::unexpected(SyncError::refused("no"));
  };
  EXPECT_FALSE(page({.text = "pelican"}, refusing).offline) << "only unreachable or signed out is offline";
}

TEST_F(HistoryPageTest, WithoutTheTeamServerItIsNotAsked) {
  commit("two");
  bool asked = false;
  Exchange server = [&](const SyncConfig&, std::string_view, const std::optional<nlohmann::json>&)
      -> std::expected<nlohmann::json, SyncError> {
    asked = true;
    return nlohmann::json::array();
  };
  EXPECT_FALSE(page({.text = "two"}, server).offline);
  EXPECT_FALSE(asked);
}

TEST(HistoryQueryTest, ReadsTheWindowsQuery) {
  using Json = nlohmann::ordered_json;
  auto read = read_query(Json{{"rev", "main"}, {"beforeMs", nullptr}, {"onlyStreams", true}, {"cursor", 3u},
                              {"limit", 10u}, {"later", "ignored"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (HistoryQuery{.rev = "main", .only_streams = true, .cursor = 3, .limit = 10}));
  EXPECT_EQ(read_query(Json{{"cursor", "3"}}), std::unexpected(std::string("invalid type for `cursor`: expected an unsigned integer")));
  EXPECT_EQ(read_query(Json::array()), std::unexpected(std::string("invalid type for `query`: expected an object")));
}

}  // namespace
}  // namespace qv_client_core::history
