// One person at two computers: a stream made on the first reaches the second
// as soon as she signs in there too, with nothing followed by hand, because
// the second program takes her own streams from the server's listing.

#include <gtest/gtest.h>

#include <string>

#include "team_pair.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

class TeamSecondComputer : public testing::TeamPair {};

TEST_F(TeamSecondComputer, HerStreamAppearsOnHerOtherComputer) {
  testing::Computer& laptop = add_ada();
  sign_in_ada(laptop);
  testing::Page first = laptop.page();
  first.open_checkout_and_start("Shared notes");
  first.ask("write notes.txt keep them short", 1);
  nlohmann::json streams = first.call("list_streams");
  ASSERT_EQ(streams["ok"].size(), 1u) << streams.dump();
  const std::string stream = streams["ok"][0]["id"];
  testing::Computer& desktop = add_computer({.name = "ada-desktop", .git_name = "Ada Lovelace",
                                             .git_email = "ada@example.test", .user = "ada-local", .hostname = "ada-desktop"});
  testing::Page second = desktop.page();
  open_clone(desktop);
  // Her clone of origin.git is the project named after its folder.
  second.find("select[aria-label='Project']", desktop.work().filename().string() + " (0)", "has");
  EXPECT_EQ(second.call("list_streams"), (nlohmann::json{{"ok", nlohmann::json::array()}}));
  nlohmann::json answer = second.call("sign_in", {{"url", server_.url()}, {"login", "ada"}, {"password", server_.options().admin.password}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  desktop.session().command("POST", "/refresh", nlohmann::json::object());
  second.find("footer .status-text", "ada · online", "has", 20s);

  // Among her own streams, with its turn, without a click on a teammate's row.
  std::string row = second.find(".stream-lists > .group button.stream-item", "Shared notes", "has", 40s);
  EXPECT_EQ(second.count(".section .stream-item", "Shared notes"), 0) << "her own stream among a teammate's";
  nlohmann::json listed = second.call("list_streams");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["id"], stream);
  desktop.session().click(row);
  second.find(".stream-header", "Shared notes", "has", 30s);
  second.find(".entry.prompt", "write notes.txt keep them short", "has", 30s);
  second.wait_for_count(".entry.turn-end", "", 1, 30s);
}

}  // namespace
}  // namespace quorvell
