// The team commands and the reviewers' invitation against the stand-in team
// server, with this computer signed in as ada.

#include <algorithm>

#include "../../../../libs/qv_client_core/tests/sync/team_computer.hpp"
#include "commands_fixture.hpp"
#include "qv_client_core/sync/pass.hpp"

namespace quorvell::commands {
namespace {

using qv_client_core::testing::TeamComputer;

// Signs up a second account before each test, next to the engine that plays ada. The engine starts
// signed out, and a test that needs the server calls sign_in() itself, which lets the first test
// check the signed-out refusals.
class CommandsTeam : public testing::CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    server.sign_up({"bo@example.test", "bo", "Bo", "bo-password-1"}, server.options().invite);
    bo.emplace(server, "bo", "bo-password-1");
  }
  void sign_in() { qv_client_core::testing::sign_in_to(server, *engine_->lock(), "ada", server.options().admin.password); }
  // Read from the server's own record, not the engine's copy, so a test sees what really arrived
  // there.
  std::vector<std::string> members(const std::string& stream) {
    return server.stream(stream)["members"].get<std::vector<std::string>>();
  }
  // Counts whole matching lines since the test began. The sink keeps old lines, so callers take a
  // count before and compare after.
  std::size_t changes(const std::string& stream) {
    auto lines = sink_->lines();
    return static_cast<std::size_t>(std::ranges::count(lines, "stream-changed " + stream));
  }
  // Put up for review, whether or not its branch has commits to show yet.
  bool in_review(const std::string& stream) {
    auto meta = engine_->lock()->meta(stream);
    return meta && meta->review_asked_ms.has_value();
  }

  // Declared before the computer that is built on it, so that computer is destroyed first, while
  // the server still exists.
  qv_testing::TeamServer server;
  std::optional<TeamComputer> bo;
};

TEST_F(CommandsTeam, SignedOutNothingIsSent) {
  const std::string stream = new_stream();
  // Only requests after this mark count, which leaves out the sign-up traffic from SetUp.
  const std::uint64_t mark = server.log_mark();
  struct Case {
    const char* command;
    Json arguments;
  };
  // The arguments are well formed, so the refusal can only come from being signed out.
  for (const Case& c : {Case{"set_reviewers", {{"stream", stream}, {"invite", {bo->account}}, {"uninvite", Json::array()}}},
                        Case{"remote_streams", Json::object()},
                        Case{"browse_streams", {{"query", ""}, {"section", "review"}, {"offset", 0}}}}) {
    EXPECT_EQ(call(c.command, c.arguments), std::unexpected(std::string("the team server is not set up"))) << c.command;
  }
  // The refused invitation left no trace locally either.
  EXPECT_FALSE(in_review(stream));
  EXPECT_TRUE(server.log(mark).empty());
  // Signed in first, so the refusal of the negative offset can't be the signed-out one.
  sign_in();
  const std::uint64_t signed_in = server.log_mark();
  Reply negative = call("browse_streams", {{"query", ""}, {"section", "review"}, {"offset", -1}});
  ASSERT_FALSE(negative);
  EXPECT_NE(negative.error().text().find("expected u64"), std::string::npos) << negative.error().text();
  EXPECT_TRUE(server.log(signed_in).empty()) << "refused before any request";
}

TEST_F(CommandsTeam, SetReviewersSharesTheStreamThenInvites) {
  sign_in();
  struct Case {
    const char* what;
    std::vector<std::string> invite, uninvite, members;
    bool in_review;
  };
  const std::string stream = new_stream();
  // The cases run in order on one stream, each starting from what the last one left: members go
  // from none to one and back to none. Two empty lists still share the stream, but ask for no
  // review; taking the last reviewer away does not withdraw the review.
  for (const Case& c : {Case{"both lists empty", {}, {}, {}, false}, Case{"invited", {bo->account}, {}, {bo->account}, true},
                        Case{"uninvited", {}, {bo->account}, {}, true}}) {
    const std::size_t told = changes(stream);
    EXPECT_EQ(answer("set_reviewers", {{"stream", stream}, {"invite", c.invite}, {"uninvite", c.uninvite}}), Json(nullptr))
        << c.what;
    EXPECT_EQ(changes(stream), told + 1) << c.what << ": the window hears of it";
    EXPECT_EQ(members(stream), c.members) << c.what;
    EXPECT_EQ(in_review(stream), c.in_review) << c.what;
  }
  // An unknown stream is refused without a change being announced.
  const std::size_t told = changes("nope");
  EXPECT_EQ(call("set_reviewers", {{"stream", "nope"}, {"invite", {bo->account}}, {"uninvite", Json::array()}}),
            std::unexpected(std::string("unknown stream nope")));
  EXPECT_EQ(changes("nope"), told);
}

TEST_F(CommandsTeam, ListsBrowsesAndFollowsTheTeamsStreams) {
  sign_in();
  const std::string mine = new_stream();
  const std::string theirs = bo->new_stream("bo's work", 1);
  ASSERT_TRUE(qv_client_core::sync::sync_one(*bo->engine, theirs));
  bo->invite(theirs, *engine_->lock()->account());
  // Two empty lists share the stream without putting it up for review, so the review section below
  // holds only the other one.
  ASSERT_TRUE(answer("set_reviewers", {{"stream", mine}, {"invite", Json::array()}, {"uninvite", Json::array()}}).is_null());
  ASSERT_TRUE(engine_->lock()->set_hidden(mine, true));

  Json listed = answer("remote_streams", Json::object());
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  for (const Json& stream : listed) {
    // Both streams are listed, and only the one hidden on this computer carries the flag.
    EXPECT_EQ(stream["hidden"], stream["id"] == mine) << stream.dump();
  }
  Json page = answer("browse_streams", {{"query", ""}, {"section", "review"}, {"offset", 0}});
  ASSERT_EQ(page["streams"].size(), 1u) << page.dump();
  EXPECT_EQ(page["streams"][0]["id"], theirs);
  EXPECT_EQ(page["total"], 1);

  auto local = [&] { return answer("list_streams", Json::object()).size(); };
  const std::size_t before = local();
  EXPECT_EQ(call("follow_stream", {{"stream", "nope"}}), std::unexpected(std::string("unknown stream nope")));
  EXPECT_EQ(local(), before) << "nothing changed";
  EXPECT_EQ(answer("follow_stream", {{"stream", theirs}}), Json(nullptr));
  // Following answers null at once; the events are checked only after this pass.
  ASSERT_TRUE(qv_client_core::sync::sync_all(*engine_));
  EXPECT_EQ(engine_->lock()->log(theirs).value()->size(), 2u) << "the next pass fetched its events";
}

}  // namespace
}  // namespace quorvell::commands
