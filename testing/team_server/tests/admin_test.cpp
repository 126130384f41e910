// The account pages' routes of the stand-in: what only an administrator may
// do, invitation links and the team code, the people page, devices signed
// out by a password change or a deactivation, groups, and the installers.

#include <gtest/gtest.h>

#include <fstream>

#include "people.hpp"

namespace {

using nlohmann::json;

// Sends the account routes requests from three signed-in people, with ada as the administrator and
// bo and cy as members. Refusals are checked through as, which hands back the raw answer with its
// status, while steps that should succeed go through ok, which returns the parsed JSON. People,
// links, groups and devices are counted exactly, so each test relies on starting from just those
// three accounts. Within a test the order matters, as later steps use what earlier ones made,
// changed or withdrew.
struct TeamAdmin : ThreePeople {
  // A status outside 2xx is recorded as a failure but does not stop the test, so the caller then
  // gets the error's JSON. A null body is sent as an empty one, which is how the GETs are made. A
  // 204 or an empty answer gives JSON null, because there is nothing to parse.
  json ok(const std::string& handle, const std::string& method, const std::string& target, const json& body = nullptr) {
    auto answer = as(handle, method, target, body.is_null() ? "" : body.dump());
    EXPECT_GE(answer.status, 200) << method << " " << target << ": " << answer.body;
    EXPECT_LT(answer.status, 300) << method << " " << target << ": " << answer.body;
    return answer.status == 204 || answer.body.empty() ? json(nullptr) : answer.json();
  }
};

TEST_F(TeamAdmin, AMemberIsRefusedEveryAdministratorsRouteInItsWords) {
  struct Case {
    std::string method, target, body;
  } cases[] = {
      {"GET", "/v1/admin/members", ""},
      {"POST", "/v1/admin/invites", R"({"note": "x"})"},
      {"POST", "/v1/admin/invite-code", R"({"action": "off"})"},
      {"POST", "/v1/admin/groups", R"({"name": "g", "description": "", "members": []})"},
      {"POST", "/v1/admin/members/deactivate", R"({"ids": []})"},
  };
  // The whole body is compared, so each route must refuse in the same words and add nothing about
  // what it guards.
  for (auto& c : cases) {
    auto answer = as("bo", c.method, c.target, c.body);
    EXPECT_EQ(answer.status, 403) << c.target;
    EXPECT_EQ(answer.json(), json({{"error", "only the team's admin may do that"}})) << c.target;
  }
  // The same token passes here, so the refusals above come from bo's role and not from a bad
  // sign-in. A missing token is 401, never the 403 of a known person.
  EXPECT_EQ(as("bo", "GET", "/v1/me/devices").status, 200) << "the own routes are every member's";
  EXPECT_EQ(server.request("GET", "/v1/me/devices").status, 401) << "but not without a token";
}

TEST_F(TeamAdmin, AnInvitationLinkLetsOnePersonInAndTheTeamCodeOnlyWhileItIsOn) {
  json link = ok("ada", "POST", "/v1/admin/invites", {{"note", "The teammate"}});
  const std::string token = link["token"];
  EXPECT_EQ(link["invite"]["kind"], "invite");
  EXPECT_EQ(link["invite"]["note"], "The teammate");
  EXPECT_EQ(ok("ada", "GET", "/v1/admin/invites").size(), 1u);

  EXPECT_EQ(ok("ada", "POST", "/v1/admin/invite-code", {{"action", "off"}}), json({{"code", nullptr}}));
  // The refused sign-up must leave no account behind, since the next one uses the same address and
  // handle and has to succeed.
  EXPECT_EQ(server.sign_up({"dee@example.test", "dee", "Dee", "dee-password"}, "join-the-team").status, 403)
      << "the code turned off lets nobody in";
  // The link as the admin's window shows it stands for its token.
  EXPECT_EQ(server.sign_up({"dee@example.test", "dee", "Dee", "dee-password"}, server.url() + "/?invite=" + token).status, 200);
  // Eve is new to the server, so only the spent token can be the reason for this 403.
  EXPECT_EQ(server.sign_up({"eve@example.test", "eve", "Eve", "eve-password"}, token).status, 403) << "it works once";
  EXPECT_TRUE(ok("ada", "GET", "/v1/admin/invites").empty()) << "a used link is no longer listed";

  // Rotating after the code was turned off makes a new code and lets people in with it again, as
  // eve's sign-up shows.
  json code = ok("ada", "POST", "/v1/admin/invite-code", {{"action", "rotate"}});
  ASSERT_TRUE(code["code"].is_string());
  EXPECT_EQ(ok("ada", "GET", "/v1/admin/invite-code"), code);
  EXPECT_EQ(server.sign_up({"eve@example.test", "eve", "Eve", "eve-password"}, code["code"]).status, 200);

  // This link is never used before it is withdrawn, so fay's 403 can only come from the DELETE. An
  // empty note is accepted.
  json withdrawn = ok("ada", "POST", "/v1/admin/invites", {{"note", ""}});
  EXPECT_EQ(as("ada", "DELETE", "/v1/admin/invites/" + withdrawn["invite"]["id"].get<std::string>()).status, 204);
  EXPECT_EQ(server.sign_up({"fay@example.test", "fay", "Fay", "fay-password"}, withdrawn["token"]).status, 403);
}

TEST_F(TeamAdmin, ThePeoplePageFiltersSortsCountsAndPages) {
  // Deactivating cy first gives the filters something to tell apart: two active people, one of
  // them the administrator, and one deactivated.
  ok("ada", "POST", "/v1/admin/members/" + ids["cy"], {{"disabled", true}});
  // The total counts the matches before paging: limit=1&offset=1 skips ada and returns bo alone,
  // yet the total stays 3. Without a filter the deactivated cy is listed too, and q=B finds bo
  // whatever the case.
  struct Case {
    std::string query;
    std::vector<std::string> handles;
    std::size_t total;
  } cases[] = {
      {"", {"ada", "bo", "cy"}, 3},
      {"?filter=active", {"ada", "bo"}, 2},
      {"?filter=admins", {"ada"}, 1},
      {"?filter=deactivated", {"cy"}, 1},
      {"?filter=away", {}, 0},
      {"?q=B", {"bo"}, 1},
      {"?limit=1&offset=1", {"bo"}, 3},
  };
  for (auto& c : cases) {
    json page = ok("ada", "GET", "/v1/admin/members" + c.query);
    std::vector<std::string> handles;
    for (auto& member : page["members"]) handles.push_back(member["account"]["handle"]);
    EXPECT_EQ(handles, c.handles) << c.query;
    EXPECT_EQ(page["total"], c.total) << c.query;
  }
  json all = ok("ada", "GET", "/v1/admin/members");
  EXPECT_EQ(all["counts"], json({{"active", 2}, {"admins", 1}, {"away", 0}, {"deactivated", 1}, {"all", 3}}));
  EXPECT_EQ(all["members"][0]["devices"], 1);
  EXPECT_TRUE(all["members"][0]["lastSeenMs"].is_number());
  // Index 2 is cy, by the order the first row of the table checked.
  EXPECT_EQ(all["members"][2]["devices"], 0) << "a deactivated account's devices are signed out";
  EXPECT_EQ(as("cy", "GET", "/v1/me/devices").status, 401);
  // An unknown filter is refused, not answered with an empty list that would look like no matches.
  EXPECT_EQ(as("ada", "GET", "/v1/admin/members?filter=nobody").status, 400);
}

TEST_F(TeamAdmin, APasswordChangeSignsOutTheOtherDevicesWhenAsked) {
  // A second device id gives bo a second session beside the one that as uses.
  const auto laptop = qv_model::DeviceId::new_().to_string();
  const std::string second = server.sign_in("bo", "bo-pw", laptop)["token"];
  json devices = ok("bo", "GET", "/v1/me/devices");
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["current"], true);
  EXPECT_EQ(devices[1]["current"], false);

  // This asks for the sign-out as well, but a wrong password must change nothing. The signedOut
  // count of 1 in the next call shows that the laptop was still signed in.
  auto wrong = as("bo", "POST", "/v1/me/password", json({{"current", "nope"}, {"new", "new-password-2"}, {"signOutOthers", true}}).dump());
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.json(), json({{"error", "the current password is wrong"}}));
  EXPECT_EQ(ok("bo", "POST", "/v1/me/password", {{"current", "bo-pw"}, {"new", "new-password-2"}, {"signOutOthers", true}}),
            json({{"signedOut", 1}}));
  // The laptop's own token is sent by hand here, because as would use the device that stays signed
  // in.
  EXPECT_EQ(server.request("GET", "/v1/me/devices", "", {{"Authorization", "Bearer " + second}}).status, 401);
  EXPECT_EQ(ok("bo", "GET", "/v1/me/devices").size(), 1u) << "this device stays signed in";
  EXPECT_EQ(server.sign_in("bo", "new-password-2", laptop)["account"]["handle"], "bo");

  json profile = ok("bo", "PUT", "/v1/me/profile", {{"name", "Bo Renamed"}});
  EXPECT_EQ(profile["name"], "Bo Renamed");
  EXPECT_EQ(profile["handle"], "bo");
}

TEST_F(TeamAdmin, GroupsAreMadeFoundChangedAndDeleted) {
  json core = ok("ada", "POST", "/v1/admin/groups", {{"name", "core"}, {"description", "the core team"}, {"members", {ids["bo"]}}});
  EXPECT_EQ(core["members"], json({ids["bo"]}));
  // Names are compared without regard to case, so CORE collides with core and gets 409. A name of
  // spaces alone is a bad request, 400.
  EXPECT_EQ(as("ada", "POST", "/v1/admin/groups", json({{"name", "CORE"}, {"description", ""}, {"members", json::array()}}).dump()).status, 409);
  EXPECT_EQ(as("ada", "POST", "/v1/admin/groups", json({{"name", "  "}, {"description", ""}, {"members", json::array()}}).dump()).status, 400);
  EXPECT_EQ(ok("bo", "GET", "/v1/groups?q=CORE").size(), 1u) << "every member finds groups";
  EXPECT_TRUE(ok("bo", "GET", "/v1/groups?q=web").empty());
  const std::string id = core["id"];
  // The member list sent replaces the old one, so bo is named again beside cy. Keeping its own
  // name is no collision for the group.
  ok("ada", "PUT", "/v1/admin/groups/" + id, {{"name", "core"}, {"description", ""}, {"members", {ids["bo"], ids["cy"]}}});
  EXPECT_EQ(ok("bo", "GET", "/v1/groups")[0]["members"].size(), 2u);
  EXPECT_EQ(as("ada", "DELETE", "/v1/admin/groups/" + id).status, 204);
  EXPECT_TRUE(ok("bo", "GET", "/v1/groups?q=").empty());
}

TEST_F(TeamAdmin, TheInstallersOfTheDownloadsFolderAreOfferedWithTheirSignatures) {
  // Before the folder exists the answer is an empty list without a version, not an error.
  EXPECT_EQ(ok("bo", "GET", "/v1/downloads"), json({{"files", json::array()}}));
  const auto folder = server.data() / "downloads";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "quorvell_0.2.0_amd64.deb") << "the installer";
  std::ofstream(folder / "quorvell_0.2.0_amd64.deb.minisig") << "untrusted comment: x\nsig\n";
  // The offer names two files but only the first is in the folder. The list must leave out
  // gone.exe, and asking for it gives 404.
  std::ofstream(folder / "offer.json")
      << R"({"version": "0.2.0", "files": [{"name": "quorvell_0.2.0_amd64.deb", "platform": "linux"}, {"name": "gone.exe", "platform": "windows"}]})";
  // The size is taken from the file itself: "the installer" is 13 bytes, a number the offer does
  // not give.
  EXPECT_EQ(ok("bo", "GET", "/v1/downloads"),
            json({{"files", {{{"name", "quorvell_0.2.0_amd64.deb"}, {"size", 13}, {"platform", "linux"}}}}, {"version", "0.2.0"}}));
  EXPECT_EQ(as("bo", "GET", "/downloads/quorvell_0.2.0_amd64.deb").body, "the installer");
  // No file of this name was written: the .sig answer is made from the .minisig file beside the
  // installer, re-encoded instead of sent as it stands.
  EXPECT_EQ(as("bo", "GET", "/downloads/quorvell_0.2.0_amd64.deb.sig").body, "dW50cnVzdGVkIGNvbW1lbnQ6IHgKc2lnCg==");
  EXPECT_EQ(server.request("GET", "/downloads/quorvell_0.2.0_amd64.deb").status, 401);
  EXPECT_EQ(as("bo", "GET", "/downloads/.offer.json").status, 404);
  EXPECT_EQ(as("bo", "GET", "/downloads/gone.exe").status, 404);
}

}  // namespace
