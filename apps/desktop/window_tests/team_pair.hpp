#pragma once
// Two people of one team, each at a computer of their own running the real
// program, and the stand-in team server between them: Ada, the team's admin,
// and Bo, who signed up with her invitation.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "qv_testing/team_server.hpp"
#include "team_windows.hpp"

namespace quorvell::testing {

class TeamPair : public TeamWindows {
 protected:
  explicit TeamPair(qv_testing::TeamServer::Options options = {}) : server_(std::move(options)) {}

  void SetUp() override {
    TeamWindows::SetUp();
    ASSERT_EQ(server_.sign_up(bo_person_, server_.options().invite).status, 200);
  }

  Computer& add_ada() { return add_computer(ada_setup()); }
  Computer& add_bo() { return add_computer(bo_setup()); }

  // Signs in through the page's own command, then reads the page afresh.
  void sign_in(Computer& computer, const std::string& login, const std::string& password) {
    Page page = computer.page();
    nlohmann::json answer = page.call("sign_in", {{"url", server_.url()}, {"login", login}, {"password", password}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    computer.session().command("POST", "/refresh", nlohmann::json::object());
    page.find("footer .status-text", computer.setup().name + " · online", "has", std::chrono::seconds(20));
  }
  void sign_in_ada(Computer& computer) { sign_in(computer, "ada", server_.options().admin.password); }
  void sign_in_bo(Computer& computer) { sign_in(computer, "bo", bo_person_.password); }

  // The one stream of the author's page, with Bo invited to review it through
  // the page's own command; its id.
  std::string invite_bo(Page& author) {
    nlohmann::json streams = author.call("list_streams");
    if (streams["ok"].size() != 1) throw std::runtime_error("not the author's one stream: " + streams.dump());
    const std::string stream = streams["ok"][0]["id"];
    nlohmann::json invited = author.call(
        "set_reviewers", {{"stream", stream}, {"invite", {server_.account_id("bo")}}, {"uninvite", nlohmann::json::array()}});
    if (!invited.contains("ok")) throw std::runtime_error("Bo not invited: " + invited.dump());
    return stream;
  }

  qv_testing::TeamServer server_;
  const qv_testing::TeamServer::Person bo_person_{"bo@example.test", "bo", "Bo Teammate", "bo-password-1"};
};

}  // namespace quorvell::testing
