// Browsing, searching and commit links over the streams a person may read,
// and a third person's events sealed by the stand-in.

#include <gtest/gtest.h>

#include "people.hpp"
#include "sealing.hpp"

namespace {

using nlohmann::json;
using qv_model::StreamId;
using sealing::Chain;

// Sets up ada's streams before each test, then asks for them as different people to show that
// browsing, search and commit links follow access. The login stream is opened to bo by invitation,
// while "Speed up search" and "Other 0" to "Other 19" are shared with the team. Bo can therefore
// read all 22, and cy only the 21 shared ones. Each stream is built locally as a chain of events,
// pushed as ada and then opened through the access route.
struct TeamServerBrowse : ThreePeople {
  Chain login, search;
  // The commit event carries this same identity, so a test can work out the authorship key under
  // which the server should also find the commit.
  qv_model::CommitIdentity identity{"ada@example.test", 1700000000, "0123456789abcdef0123456789abcdef", std::nullopt};

  // The base set-up runs first, since the streams below need ada's sign-in and device and bo's id.
  void SetUp() override {
    ThreePeople::SetUp();
    login = chain("Fix the login", "p1");
    login.add(qv_model::Prompt{.turn_id = "t1", .text = "Make the login page faster, it takes ages"});
    login.add(qv_model::CommitObserved{.sha = "aaa111", .subject = "faster", .relation = "created",
                                       .identity = identity});
    // With the meta event that chain adds, login now holds four events. The first event another
    // person adds is therefore number 5.
    login.add(qv_model::BranchHead{.branch = "fix", .target = "main", .head = "bbb222"});
    push(login);
    invite(login, ids["bo"]);
    search = chain("Speed up search", "p2");
    push(search);
    share(search);
    // Twenty of these and the search stream make 21 shared ones, one more than fits on a page.
    for (int i = 0; i < 20; ++i) {
      Chain more = chain("Other " + std::to_string(i), "p3");
      push(more);
      share(more);
    }
  }
  // Each chain opens with the event that gives its title and project, so callers add only what
  // differs.
  Chain chain(const std::string& title, const std::string& project) {
    Chain out{StreamId::new_(), devices["ada"], "ada", {}};
    out.add(qv_model::StreamMeta{.title = title, .project = project});
    return out;
  }
  void push(const Chain& chain) {
    json events = json::array();
    for (auto& event : chain.events) events.push_back(event.wire());
    as("ada", "POST", "/v1/streams/" + chain.stream.to_string() + "/events", json({{"events", events}}).dump());
  }
  // The ASSERT leaves only this helper when it fails; the calling test records the failure and
  // runs on.
  void access(const Chain& chain, const json& change) {
    ASSERT_EQ(as("ada", "PUT", "/v1/streams/" + chain.stream.to_string() + "/access", change.dump()).status, 200);
  }
  // A null visibility leaves the audience as it was, and the ids are added to those already
  // invited: after dee is invited, bo is still a member.
  void invite(const Chain& chain, const std::string& id) {
    access(chain, {{"visibility", nullptr}, {"invite", {id}}, {"uninvite", json::array()}});
  }
  void share(const Chain& chain) {
    access(chain, {{"visibility", "team"}, {"invite", json::array()}, {"uninvite", json::array()}});
  }
};

TEST_F(TeamServerBrowse, ASectionIsPagedAndItsMatchesFound) {
  std::string s1 = login.stream.to_string();
  // Streams one is invited to come under review and team ones under shared. An empty search lists
  // streams but reports no matches. For "ages", the word starts at byte 37 of the prompt, so the
  // snippet starts at byte 7, in the middle of "the".
  struct Case {
    std::string who, query;
    std::vector<std::string> titles;
    json total, more, found;
  } cases[] = {
      {"bo", "q=&section=review&offset=0", {"Fix the login"}, 1, false, json::array()},
      {"bo", "q=LOGIN&section=review&offset=0", {"Fix the login"}, 1, false,
       {{{"stream", s1}, {"kind", "title"}, {"snippet", "Fix the login"}}}},
      {"bo", "q=ages&section=review&offset=0", {"Fix the login"}, 1, false,
       {{{"stream", s1}, {"kind", "prompt"}, {"snippet", "e login page faster, it takes ages"}}}},  // 30 bytes before
      {"bo", "q=nothing%20like%20it&section=review&offset=0", {}, 0, false, json::array()},
      {"cy", "q=&section=review&offset=0", {}, 0, false, json::array()},
      {"cy", "q=speed&section=shared&offset=0", {"Speed up search"}, 1, false,
       {{{"stream", search.stream.to_string()}, {"kind", "title"}, {"snippet", "Speed up search"}}}},
      {"bo", "q=other%2019&section=shared&offset=0", {"Other 19"}, 1, false,
       {{{"stream", ""}, {"kind", "title"}, {"snippet", "Other 19"}}}},
      {"bo", "q=&section=landed&offset=0", {}, 0, false, json::array()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.who + " " + c.query);
    auto answer = as(c.who, "GET", "/v1/browse?" + c.query);
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto page = answer.json();
    std::vector<std::string> titles;
    for (auto& stream : page["streams"]) titles.push_back(stream["title"]);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(page["total"], c.total);
    EXPECT_EQ(page["more"], c.more);
    // The fixture keeps no ids of the Other streams, so that row takes the id from the page. The
    // match must still name the very stream that is listed. The emptiness check comes first,
    // because rows without matches have no element 0.
    if (!c.found.empty() && c.found[0]["stream"] == "") c.found[0]["stream"] = page["streams"][0]["id"];
    EXPECT_EQ(page["found"], c.found);
  }
  // Twenty a page, in the order first pushed.
  auto first = as("bo", "GET", "/v1/browse?q=&section=shared&offset=0").json();
  // The offset counts streams, not pages: skipping 20 of 21 leaves one. That is "Other 19", as the
  // search stream was pushed first and took a place on page one.
  auto second = as("bo", "GET", "/v1/browse?q=&section=shared&offset=20").json();
  EXPECT_EQ(first["streams"].size(), 20u);
  EXPECT_EQ(first["streams"][0]["title"], "Speed up search");
  EXPECT_EQ(first["total"], 21);
  EXPECT_EQ(first["more"], true);
  EXPECT_EQ(second["streams"].size(), 1u);
  EXPECT_EQ(second["streams"][0]["title"], "Other 19");
  EXPECT_EQ(second["more"], false);
  EXPECT_EQ(as("bo", "GET", "/v1/browse?q=&section=mine&offset=0").json(),
            json({{"error", "unknown section mine"}}));
  EXPECT_EQ(as("bo", "GET", "/v1/browse?q=&section=review&offset=-1").json(),
            json({{"error", "offset must be a whole number"}}));
}

TEST_F(TeamServerBrowse, SearchAndCommitLinksNameOnlyReadableStreams) {
  std::string authorship = identity.authorship();
  // The commit's subject is also "faster", yet there is one hit with one match, of kind prompt.
  // The subject does not count as a match here.
  auto hits = as("bo", "GET", "/v1/search?q=faster&project=p1&limit=100").json();
  ASSERT_EQ(hits["hits"].size(), 1u);
  auto& hit = hits["hits"][0];
  EXPECT_EQ(hit["stream"]["id"], login.stream.to_string());
  EXPECT_EQ(hit["kind"], "prompt");
  EXPECT_EQ(hit["atMs"], 1'800'000'000'002);
  EXPECT_EQ(hit["matches"], 1);
  // The stream is known by three keys: the sha of its commit, the head of its branch and the
  // authorship. They are sorted because the answer lists them in order.
  std::vector<std::string> keys{"aaa111", "bbb222", authorship};
  std::ranges::sort(keys);
  EXPECT_EQ(hit["commits"], json(keys));
  EXPECT_EQ(hits["total"], 1);
  // The total is JSON so that a row can hold either a number or the whole error object. A limit of
  // 100 is still allowed, 101 is not, and an empty project does not narrow the search.
  struct Case {
    std::string who, query;
    json total;
  } cases[] = {
      {"bo", "q=faster&project=p2&limit=100", 0},
      {"cy", "q=faster&project=p1&limit=100", 0},
      {"bo", "q=other&project=&limit=100", 20},
      {"bo", "q=other&project=&limit=101", json({{"error", "limit must be at most 100"}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.who + " " + c.query);
    auto answer = as(c.who, "GET", "/v1/search?" + c.query).json();
    EXPECT_EQ(answer.contains("error") ? answer : answer["total"], c.total);
  }
  // The unknown key is simply left out of the answer, and the others come in the order asked. Cy
  // gets an empty list for the same keys, so an unreadable stream looks just like an unknown
  // commit.
  json asked = {{"keys", {"aaa111", "nope", authorship}}};
  EXPECT_EQ(as("bo", "POST", "/v1/commit-streams", asked.dump()).json(),
            json({{{"key", "aaa111"}, {"stream", login.stream.to_string()}, {"title", "Fix the login"}},
                  {{"key", authorship}, {"stream", login.stream.to_string()}, {"title", "Fix the login"}}}));
  EXPECT_EQ(as("cy", "POST", "/v1/commit-streams", asked.dump()).json(), json::array());
}

TEST_F(TeamServerBrowse, AThirdPersonsEventsComeThroughThePushRules) {
  std::string id = login.stream.to_string();
  auto dee = server.add_person({"dee@example.test", "dee", "Dee", ""});
  json comment = {{"comment_id", "c1"}, {"op", "add"}, {"body", "why this way?"},
                  {"anchor", {{"path", "login.cpp"}, {"side", "new"}, {"line", 3}, {"line_text", "x"}}}};
  EXPECT_THROW(server.seal("dee", id, "comment", comment), std::runtime_error);  // not invited yet
  invite(login, dee["id"]);
  auto sealed = server.seal("dee", id, "comment", comment);
  EXPECT_EQ(sealed["push"]["accepted"][0]["id"], sealed["id"]);
  auto again = server.seal("dee", id, "chat", {{"body", "and this"}});
  // Four events by ada and dee's comment come before it, hence 6.
  EXPECT_EQ(again["push"]["accepted"][0]["serverSeq"], 6);
  auto held = server.stream(id);
  ASSERT_EQ(held["events"].size(), 6u);
  // The comment has deviceSeq 1 although an earlier attempt was refused, so a refused push uses up
  // no number. The exact comparison also shows that this listing carries no comment text.
  EXPECT_EQ(held["events"][4], json({{"serverSeq", 5}, {"id", sealed["id"]}, {"device", dee["device"]},
                                     {"deviceSeq", 1}, {"author", "dee"}, {"kind", "comment"},
                                     {"withheld", false}}));
  EXPECT_EQ(held["events"][5]["deviceSeq"], 2);
  EXPECT_EQ(held["members"], json({ids["bo"], dee["id"]}));
  // Pulled by the owner like any teammate's event.
  auto pulled = as("ada", "GET", "/v1/streams/" + id + "/events?since=4&limit=10").json();
  // The since value is exclusive: 4 gives events 5 and 6.
  EXPECT_EQ(pulled["events"].size(), 2u);
}

}  // namespace
