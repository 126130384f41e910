// Who may see a shared stream, changed through the stand-in team server: by
// hand, carried to a branch's next step, and the team streams browser.

#include <gtest/gtest.h>

#include <algorithm>

#include "qv_client_core/account/access.hpp"
#include "qv_client_core/history/branch_steps.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/browse.hpp"
#include "qv_client_core/sync/listing.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "team_computer.hpp"

namespace qv_client_core::sync {
namespace {

using qv_client_core::testing::TeamComputer;
using qv_sync::wire::AccessChange;
using qv_testing::TeamServer;

// The order of the data members matters, because C++ initialises them as declared: the server
// first, then Bo's account, then the computers that sign in with it. Destruction runs backwards,
// so the computers are gone before the server they talk to.
class TeamAccess : public ::testing::Test {
 protected:
  // The stream's members as the server holds them.
  std::vector<std::string> members(const std::string& stream) {
    // This asks the server object directly and not a client, so a check sees what was really
    // stored there and not what a computer believes.
    return server.stream(stream)["members"].get<std::vector<std::string>>();
  }
  // Counts the logged requests from a mark on. Take the mark after the set-up, or the sign-ins
  // made by the fixture are counted too.
  std::size_t requests_since(std::uint64_t mark) { return server.log(mark).size(); }
  // Success becomes an empty text, which lets a table hold one expected string for both outcomes.
  static std::string text(const engine::sync::SyncResult<void>& result) { return result ? "" : result.error().text(); }

  TeamServer server;
  // Bo has an account before his computer signs in.
  TeamServer::Answer bo_signed_up = server.sign_up({"bo@example.test", "bo", "Bo", "bo-password-1"}, server.options().invite);
  // Ada uses the password from the server's admin options, while Bo's must stay equal to the one
  // in his sign-up above.
  TeamComputer ada{server, "ada", server.options().admin.password};
  TeamComputer bo{server, "bo", "bo-password-1"};
};

// The cases run in order on one stream and each starts from the members the one before left. Bo is
// invited, his own attempt to uninvite himself is refused and leaves him in, then Ada's removal
// empties the list.
TEST_F(TeamAccess, ChangesWhoMayReadAStream) {
  const std::string stream = ada.new_stream("shared work", 1);
  // The stream has to reach the server first, since both the access change and the members check
  // address the server's copy.
  ASSERT_TRUE(sync_one(*ada.engine, stream));
  struct Case {
    const char* what;
    TeamComputer* by;
    std::string stream;
    AccessChange change;
    std::string error;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases{
      {"invited", &ada, stream, {.invite = {bo.account}}, "", {bo.account}},
      {"by someone who does not own it", &bo, stream, {.uninvite = {bo.account}},
       "the team server refused: 403 Forbidden: only the stream's owner changes its access", {bo.account}},
      {"uninvited", &ada, stream, {.uninvite = {bo.account}}, "", {}},
      {"not a stream id", &ada, "nope", {.invite = {bo.account}}, "unknown stream nope", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(account::change_access(*c.by->engine, c.stream, c.change)), c.error) << c.what;
    // This looks at the shared stream even when the case names another, so the "nope" case also
    // shows that a failed change leaves the real stream's members alone.
    EXPECT_EQ(members(stream), c.members) << c.what;
  }
}

TEST_F(TeamAccess, SignedOutSendsNothing) {
  // The presence of this setting is what signs the computer out; its address and token need not be
  // removed.
  ASSERT_TRUE(ada.engine->lock()->store().set_setting("account_signed_out", "1"));
  const std::string stream = ada.new_stream("local work");
  // Taken after the fixture's sign-ins, so that the final count covers only the calls below.
  const std::uint64_t mark = server.log_mark();
  EXPECT_EQ(text(account::change_access(*ada.engine, stream, {.invite = {bo.account}})), "the team server is not set up");
  auto browsed = browse_streams(*ada.engine, "", "review", 0);
  ASSERT_FALSE(browsed);
  EXPECT_EQ(browsed.error().text(), "the team server is not set up");
  EXPECT_EQ(text(account::carry_reviewers(*ada.engine, stream, ada.new_stream("next"))), "")
      << "no team server: nothing to carry";
  // The refusals must come from the local settings. A request that was sent and then failed would
  // still be counted here.
  EXPECT_EQ(requests_since(mark), 0u);
}

// Carrying reviewers must also push the next step when there is somebody to carry, and must leave
// it local otherwise. An earlier step unknown to the server counts as having no reviewers and is
// not an error.
TEST_F(TeamAccess, TheNextStepGetsTheEarlierStepsReviewers) {
  struct Case {
    const char* what;
    bool synced, invited;
    bool sent;  // the next step pushed and its access changed
  };
  for (const Case& c : {Case{"reviewers carried", true, true, true}, Case{"no reviewers", true, false, false},
                        Case{"earlier step not on the server", false, false, false}}) {
    const std::string earlier = ada.new_stream(c.what, 1);
    if (c.synced) { ASSERT_TRUE(sync_one(*ada.engine, earlier)) << c.what; }
    if (c.invited) ada.invite(earlier, bo.account);
    // The test never syncs this stream itself, so any acknowledged record on it must come from
    // carry_reviewers.
    const std::string later = ada.new_stream("next step");
    EXPECT_EQ(text(account::carry_reviewers(*ada.engine, earlier, later)), "") << c.what;
    // An acknowledged position of 1 shows that the next step was pushed, and 0 that it stayed on
    // this computer.
    EXPECT_EQ(*engine::review::acked(*ada.engine->lock(), later), c.sent ? 1u : 0u) << c.what;
    if (c.sent) {
      EXPECT_EQ(members(later), std::vector<std::string>{bo.account}) << c.what << ": the owner is not invited";
    }
  }
}

// The hidden mark is kept in the local store and joined to the server's listing. The join may look
// up only well-formed stream ids, although the listing can hold other text.
TEST_F(TeamAccess, TheListingMarksOnlyStreamIdsHidden) {
  const std::string stream = ada.new_stream("hidden here", 1);
  ASSERT_TRUE(sync_one(*ada.engine, stream));
  ASSERT_TRUE(ada.engine->lock()->set_hidden(stream, true));
  // A mark under a name that no stream id has, as an older build or a hand-edited store may hold.
  ASSERT_TRUE(ada.engine->lock()->store().set_setting("hidden:nope", "1"));
  auto listed = remote_streams(*ada.engine);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE(listed->front().hidden) << "hidden streams stay listed";

  // The scripted row uses the very name for which a mark was stored above, so a lookup by the raw
  // id would wrongly report it hidden.
  server.script({.method = "GET", .path = "/v1/streams",
                 .body = R"({"streams":[{"id":"nope","title":"odd","head":1,"updatedMs":1}]})"});
  listed = remote_streams(*ada.engine);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE(listed->front().hidden) << "an id that is no stream id looks up nothing here";
}

TEST_F(TeamAccess, BrowsesTheTeamsStreamsPageByPage) {
  const std::string stream = ada.new_stream("heron lexer", 1);
  ASSERT_TRUE(sync_one(*ada.engine, stream));
  // Bo does not own the stream; the invitation is what puts it in front of him in the "review"
  // section.
  ada.invite(stream, bo.account);
  auto page = browse_streams(*bo.engine, "", "review", 0);
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->streams.size(), 1u);
  EXPECT_EQ(page->streams[0].id, stream);
  EXPECT_EQ(page->total, 1u);
  EXPECT_FALSE(page->more);
  // An offset of 1 skips the only stream. The page is empty, yet the total still counts the whole
  // result and not the rest after the offset.
  auto past = browse_streams(*bo.engine, "", "review", 1);
  ASSERT_TRUE(past) << past.error().text();
  EXPECT_TRUE(past->streams.empty());
  EXPECT_EQ(past->total, 1u);

  struct Case {
    const char* what;
    std::string query, section, raw;
  };
  // The raw texts fix the encoding: a space becomes %20 and not a plus, an ampersand inside the
  // query becomes %26 so it cannot start a new parameter, and é becomes its two UTF-8 bytes,
  // %C3%A9. The offset of 7 is passed on as given.
  for (const Case& c : {Case{"space and ampersand", "a b&c", "review", "q=a%20b%26c&section=review&offset=7"},
                        Case{"empty query", "", "shared", "q=&section=shared&offset=7"},
                        Case{"any section passed on", "é", "x y", "q=%C3%A9&section=x%20y&offset=7"}}) {
    server.script({.method = "GET", .path = "/v1/browse", .query = c.raw, .body = R"({"streams":[],"total":41,"more":true})"});
    auto scripted = browse_streams(*bo.engine, c.query, c.section, 7);
    ASSERT_TRUE(scripted) << c.what << ": " << scripted.error().text();
    // The real server holds one stream, so a total of 41 can come only from the script, which is
    // bound to the exact query text.
    EXPECT_EQ(scripted->total, 41u) << c.what << ": the scripted answer, so the query was sent as " << c.raw;
  }
  server.script({.method = "GET", .path = "/v1/browse", .status = 500, .body = "down", .content_type = "text/plain"});
  auto refused = browse_streams(*bo.engine, "", "review", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the team server refused: 500 Internal Server Error: ") << "a plain body is not shown";
}

}  // namespace
}  // namespace qv_client_core::sync
