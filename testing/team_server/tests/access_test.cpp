// Who may read a stream (its owner, its members, the team once it is the
// team's), what the listing says of each, and the team's account list.

#include <gtest/gtest.h>

#include "people.hpp"
#include "sealing.hpp"

namespace {

using nlohmann::json;
using qv_model::DeviceId;
using qv_model::StreamId;
using qv_testing::TeamServer;
using sealing::Chain;

// Each test starts with ada's stream already on the server, invited only and holding a single
// metadata event, so its head is 1 before the test does anything.
struct TeamServerAccess : ThreePeople {
  Chain ada;

  void SetUp() override {
    // Has to come first: the lines after it use the people's devices and tokens.
    ThreePeople::SetUp();
    ada = {StreamId::new_(), devices["ada"], "ada", {}};
    ada.add(qv_model::StreamMeta{.title = "Fix the login", .branch = "fix-login", .target = "main",
                                 .project = "p1"});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // stream.
    ASSERT_EQ(push("ada", ada, 0).status, 200);
  }
  std::string path(const std::string& rest = "") const { return "/v1/streams/" + ada.stream.to_string() + rest; }
  // The chain's events from `from` on.
  TeamServer::Answer push(const std::string& handle, const Chain& chain, std::size_t from) {
    // The caller's token and the chain are separate arguments, and the path comes from the chain,
    // so the same helper pushes bo's events into ada's stream and ada's into a second one. Passing
    // events.size() - 1 sends just the newest event, 0 the whole chain.
    json events = json::array();
    for (std::size_t i = from; i < chain.events.size(); ++i) events.push_back(chain.events[i].wire());
    return server.request("POST", "/v1/streams/" + chain.stream.to_string() + "/events",
                          json({{"events", events}}).dump(), {{"Authorization", "Bearer " + tokens[handle]}});
  }
  TeamServer::Answer change(const std::string& handle, const json& body) {
    return as(handle, "PUT", path("/access"), body.dump(2));
  }
  // Keeps the order of the reply, which lets a test compare order as well as content.
  std::vector<std::string> listed(const std::string& handle) {
    std::vector<std::string> out;
    auto answer = as(handle, "GET", "/v1/streams").json();
    for (auto& stream : answer["streams"]) out.push_back(stream["id"]);
    return out;
  }
};

// The steps build on one another: each change is applied to the access the step before it left. A
// null visibility leaves the visibility alone, as bo's invitation shows, after which cy still
// can't read.
TEST_F(TeamServerAccess, OnlyTheOwnerMembersAndThenTheTeamReadAStream) {
  std::string id = ada.stream.to_string();
  // A chain of bo's own on ada's stream. Its one event is made once and pushed again in every
  // step.
  Chain bo{ada.stream, devices["bo"], "bo", {}};
  bo.add(qv_model::Chat{"looks good", std::nullopt});
  struct Step {
    const char* what;
    json change;  // null: none
    std::map<std::string, bool> reads;
  } steps[] = {
      {"only the owner at first", nullptr, {{"ada", true}, {"bo", false}, {"cy", false}}},
      {"bo invited", {{"visibility", nullptr}, {"invite", {ids["bo"]}}, {"uninvite", json::array()}},
       {{"ada", true}, {"bo", true}, {"cy", false}}},
      {"the team's", {{"visibility", "team"}, {"invite", json::array()}, {"uninvite", json::array()}},
       {{"ada", true}, {"bo", true}, {"cy", true}}},
      {"bo taken off, the team's no more",
       {{"visibility", "invited"}, {"invite", json::array()}, {"uninvite", {ids["bo"]}}},
       {{"ada", true}, {"bo", false}, {"cy", false}}},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.what);
    // The first step looks at the stream as it was pushed, before any change.
    if (!step.change.is_null()) {
      auto answer = change("ada", step.change);
      ASSERT_EQ(answer.status, 200) << answer.body;
      EXPECT_EQ(answer.json()["id"], id);
    }
    // State and events refuse an outsider with 403, while the listing answers as usual and just
    // leaves the stream out.
    for (auto& [handle, reads] : step.reads) {
      SCOPED_TRACE(handle);
      int status = reads ? 200 : 403;
      auto state = as(handle, "GET", path("/state"));
      EXPECT_EQ(state.status, status);
      if (!reads) {
        EXPECT_EQ(state.json(), json({{"error", "no access to stream " + id}}));
      }
      EXPECT_EQ(as(handle, "GET", path("/events?since=0&limit=10")).status, status);
      EXPECT_EQ(listed(handle), reads ? std::vector{id} : std::vector<std::string>{});
    }
    // A reader may push into the stream, an outsider may not.
    auto pushed = push("bo", bo, 0);
    // Over the four steps bo gets 403, 200, 200 and 403. The second 200 is for an event the server
    // already holds: a repeat is accepted but not held again, so the head ends at 2, ada's
    // metadata and one comment.
    EXPECT_EQ(pushed.status, step.reads["bo"] ? 200 : 403);
  }
  EXPECT_EQ(as("ada", "GET", path("/state")).json()["head"], 2);  // bo's comment went in once
}

// The cases run against one stream and none may leave a trace, so the state is looked at once
// after all of them.
TEST_F(TeamServerAccess, OnlyTheOwnerChangesAccessAndABadChangeChangesNothing) {
  std::string id = ada.stream.to_string(), unknown = StreamId::new_().to_string();
  // The body is valid in itself, so the cases that reuse it are refused for the caller or the
  // stream alone.
  json invite_bo = {{"visibility", nullptr}, {"invite", {ids["bo"]}}, {"uninvite", json::array()}};
  struct Case {
    const char* what;
    std::string handle, target;
    json body;
    int status;
    std::string error;
  } cases[] = {
      {"not the owner", "bo", path("/access"), invite_bo, 403, "only the stream's owner changes its access"},
      {"unknown stream", "ada", "/v1/streams/" + unknown + "/access", invite_bo, 404, "unknown stream " + unknown},
      {"unknown account", "ada", path("/access"),
       {{"visibility", "team"}, {"invite", {ids["bo"], "someone"}}, {"uninvite", json::array()}}, 404,
       "unknown account someone"},
      {"unknown visibility", "ada", path("/access"),
       {{"visibility", "world"}, {"invite", {ids["bo"]}}, {"uninvite", json::array()}}, 400,
       "unknown visibility world"},
      {"no uninvite", "ada", path("/access"), {{"visibility", nullptr}, {"invite", json::array()}}, 400,
       "malformed request: missing field `uninvite`"},
      {"not a stream id", "ada", "/v1/streams/x/access", invite_bo, 400, "not a stream id: x"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = as(c.handle, "PUT", c.target, c.body.dump());
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.json(), json({{"error", c.error}}));
  }
  // The unknown account stands behind a valid visibility and a valid bo in its request. Had the
  // server applied the parts as it read them, the stream would now be the team's or bo a member.
  auto listing = as("ada", "GET", "/v1/streams").json();
  EXPECT_EQ(listing["streams"][0]["visibility"], "invited");
  EXPECT_EQ(listing["streams"][0]["members"], json::array());
  // Inviting twice keeps one entry; the change is kept over a restart.
  change("ada", invite_bo);
  change("ada", invite_bo);
  // After the restart the reply can only come from what was written to the data folder.
  server.stop();
  server.start();
  EXPECT_EQ(as("ada", "GET", "/v1/streams").json()["streams"][0]["members"], json::array({ids["bo"]}));
}

// Follows one stream from its first event to landing, and checks after each push what the listing
// makes of the events so far.
TEST_F(TeamServerAccess, TheListingWorksItsFieldsOutFromTheEvents) {
  std::string id = ada.stream.to_string();
  change("ada", {{"visibility", nullptr}, {"invite", {ids["bo"]}}, {"uninvite", json::array()}});
  Chain bo{ada.stream, devices["bo"], "bo", {}};
  // Only the head differs between calls. The fingerprint stays "f" throughout, so it is the head
  // that sets an old approval apart from a new state of the branch.
  auto branch_head = [](const std::string& head) {
    return qv_model::BranchHead{.branch = "fix-login", .target = "main", .head = head, .base = "b0",
                                .head_tree = "t1", .base_tree = "t0", .fingerprint = "f"};
  };
  auto review = [](const std::string& verdict, const std::string& head) {
    return qv_model::Review{.review_id = "r", .verdict = verdict, .fingerprint = "f", .head = head};
  };
  // The exact form: every key in its order, absent texts as null.
  auto first = as("ada", "GET", "/v1/streams");
  // Compared as text, because parsing into json would lose the order of the keys.
  EXPECT_EQ(first.body,
            R"({"streams":[{"id":")" + id + R"(","title":"Fix the login","project":"p1","head":1,"updatedMs":1800000000001,"owner":")" +
                ids["ada"] + R"(","ownerHandle":"ada","visibility":"invited","members":[")" + ids["bo"] +
                R"("],"branch":"fix-login","target":"main","landed":false,"review":null,"hidden":false}]})");
  // Each step adds to the events of the steps before. The approval of c1 stops counting once c2 is
  // the head, and a revoke brings bo back to "needs_you" instead of to any earlier verdict.
  struct Step {
    const char* what;
    std::function<void()> act;
    json review;  // as bo sees it
  } steps[] = {
      {"invited, nothing to review yet", [] {}, "needs_you"},
      {"a branch head", [&] { ada.add(branch_head("c1")); push("ada", ada, ada.events.size() - 1); }, "needs_you"},
      {"bo approves it", [&] { bo.add(review("approve", "c1")); push("bo", bo, bo.events.size() - 1); },
       "approved"},
      {"a newer head", [&] { ada.add(branch_head("c2")); push("ada", ada, ada.events.size() - 1); }, "needs_you"},
      {"bo asks for changes on it",
       [&] { bo.add(review("request_changes", "c2")); push("bo", bo, bo.events.size() - 1); }, "changes_requested"},
      {"bo takes it back", [&] { bo.add(review("revoke", "c2")); push("bo", bo, bo.events.size() - 1); },
       "needs_you"},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Must run before the listing is fetched, as the expected review is the one after the push.
    step.act();
    auto seen = as("bo", "GET", "/v1/streams").json()["streams"][0];
    EXPECT_EQ(seen["review"], step.review);
    EXPECT_EQ(as("ada", "GET", "/v1/streams").json()["streams"][0]["review"], nullptr);  // the owner's own
  }
  auto last = as("bo", "GET", "/v1/streams").json()["streams"][0];
  // The head counts the events of both people: ada's metadata and two branch heads and bo's three
  // reviews make 6. updatedMs went only from ...001 to ...003 meanwhile, so it isn't a count of
  // events.
  EXPECT_EQ(last["head"], 6);
  EXPECT_EQ(last["updatedMs"], 1'800'000'000'003);
  EXPECT_EQ(last["landed"], false);
  // Landed straight from the author's computer, as its own event says.
  for (std::string state : {"on", "landed"}) {
    // "on" goes first to show that the intent alone doesn't make the stream landed.
    ada.add(qv_model::LandIntent{.state = state, .target = "main"});
    push("ada", ada, ada.events.size() - 1);
    EXPECT_EQ(as("bo", "GET", "/v1/streams").json()["streams"][0]["landed"], state == "landed") << state;
  }

  // A stream without metadata has an empty title and null texts; streams are listed first pushed first.
  Chain second{StreamId::new_(), devices["ada"], "ada", {}};
  // A chat is its only event, so there is no metadata to take a title, project or branch from.
  second.add(qv_model::Chat{"no title", std::nullopt});
  push("ada", second, 0);
  auto both = as("ada", "GET", "/v1/streams").json()["streams"];
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["id"], id);
  EXPECT_EQ(both[1]["title"], "");
  EXPECT_EQ(both[1]["project"], nullptr);
  EXPECT_EQ(both[1]["branch"], nullptr);
}

TEST_F(TeamServerAccess, TheTeamListIsSearchedAndPaged) {
  // Gives the handles with the total, or no handles with the whole error body in the total's
  // place, so one table covers both. Both returns must have the same pair type for the lambda to
  // compile.
  auto names = [&](const std::string& query) {
    auto answer = as("bo", "GET", "/v1/team?" + query);
    std::vector<std::string> out;
    if (answer.status != 200) return std::pair{out, answer.json()};
    auto page = answer.json();
    for (auto& account : page["accounts"]) out.push_back(account["handle"]);
    return std::pair{out, page["total"]};
  };
  struct Case {
    std::string query;
    std::vector<std::string> handles;
    json total;  // or the error
  } cases[] = {
      {"q=&ids=&offset=0", {"ada", "bo", "cy"}, 3},
      {"q=LOVE&ids=&offset=0", {"ada"}, 1},
      {"q=&ids=" + ids["cy"] + "%2C" + ids["ada"] + "&offset=0", {"ada", "cy"}, 2},
      {"q=&ids=&offset=0&admins=true", {"ada"}, 1},
      {"q=&ids=&offset=1&limit=1", {"bo"}, 3},
      {"q=&ids=&offset=5", {}, 3},
      {"q=&ids=&offset=-1", {}, {{"error", "offset must be a whole number"}}},
  };
  // The total counts the matches before paging: offset 1 with limit 1 shows only bo but still says
  // 3, and offset 5 gives an empty page, not an error. Asking for cy and then ada returns ada
  // first, so the order of ids has no effect. %2C is the comma between them.
  for (auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto [handles, total] = names(c.query);
    EXPECT_EQ(handles, c.handles);
    EXPECT_EQ(total, c.total);
  }
}

}  // namespace
