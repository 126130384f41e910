// Two people of one team when the team server goes away: both windows tell
// that it cannot be reached, the author's turns wait on her computer and reach
// the teammate once the server is back, each once and in order; a revoked
// token asks for a new sign-in, and a signed-out computer sends nothing more.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "team_pair.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using Logged = qv_testing::TeamServer::Logged;

class TeamOffline : public testing::TeamPair {};

// For each prompt entry of the shown transcript, in its order, which of `prompts` it holds.
std::vector<std::string> prompts_shown(const testing::Computer& computer, const std::vector<std::string>& prompts) {
  nlohmann::json texts =
      computer.session().script("return [...document.querySelectorAll('.entry.prompt')].map((el) => el.textContent);");
  std::vector<std::string> shown;
  for (const auto& text : texts) {
    std::string held = "(none of the prompts)";
    for (const std::string& prompt : prompts) {
      if (text.get<std::string>().find(prompt) != std::string::npos) held = prompt;
    }
    shown.push_back(held);
  }
  return shown;
}

// Until `command` answers `expected`; the last answer otherwise.
nlohmann::json await_answer(testing::Page& page, const std::string& command, const nlohmann::json& expected,
                            std::chrono::milliseconds limit) {
  nlohmann::json answer = page.call(command);
  for (auto until = std::chrono::steady_clock::now() + limit; answer != expected && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    answer = page.call(command);
  }
  return answer;
}

TEST_F(TeamOffline, TurnsWaitForTheServerAndSigningOutEndsTheTalk) {
  testing::Computer& ada = add_ada();
  testing::Computer& bo = add_bo();
  sign_in_ada(ada);
  sign_in_bo(bo);
  const std::string url = server_.url();

  // Ada's stream with one turn, which Bo follows from his list to review.
  const std::vector<std::string> prompts = {"write notes.txt before the outage", "write during.txt while it is away",
                                            "write after.txt still away"};
  testing::Page author = ada.page();
  author.open_checkout_and_start("Outage notes");
  author.ask(prompts[0], 1);
  invite_bo(author);
  testing::Page teammate = bo.page();
  open_clone(bo);
  bo.session().click(teammate.find(".section button.stream-item.remote", "Outage notes", "has", 40s));
  teammate.find(".stream-header", "Outage notes", "has", 30s);
  teammate.find(".entry.prompt", prompts[0], "has", 30s);

  // The server goes away: both footers tell so, and why.
  server_.stop();
  const std::string why = "cannot reach the team server: ";
  for (testing::Computer* computer : {&ada, &bo}) {
    SCOPED_TRACE(computer->setup().name);
    testing::Page page = computer->page();
    page.find("footer .status-text", computer->setup().name + " · offline", "has", 40s);
    page.find("footer .status-button[title^=\"Cannot reach " + url + ": " + why + "\"]", "", "any", 10s);
    nlohmann::json status = page.call("sync_status");
    EXPECT_EQ(status["ok"]["state"], "offline") << status.dump();
    EXPECT_EQ(status["ok"]["server"], url) << status.dump();
    EXPECT_TRUE(status["ok"]["error"].get<std::string>().starts_with(why)) << status.dump();
  }
  // Ada works on meanwhile: her turns are recorded on her computer.
  author.ask(prompts[1], 2);
  author.ask(prompts[2], 3);
  EXPECT_EQ(prompts_shown(ada, prompts), prompts);
  author.find("footer .status-text", "ada · offline", "has", 5s);
  author.save_screenshot("sync-offline.png");

  // Back on the same port with the same data: her turns reach Bo, each once and in order.
  server_.start();
  teammate.find(".entry.prompt", prompts[2], "has", 180s);
  teammate.wait_for_count(".entry.turn-end", "", 3, 60s);
  EXPECT_EQ(prompts_shown(bo, prompts), prompts);
  for (testing::Computer* computer : {&ada, &bo}) {
    computer->page().find("footer .status-text", computer->setup().name + " · online", "has", 90s);
  }

  // Her token revoked: her computer asks her to sign in again, with the server's own words.
  const std::string ada_token = server_.token_of("ada");
  server_.revoke("ada");
  author.find("footer .status-text", "ada · sign in again", "has", 40s);
  EXPECT_EQ(author.call("sync_status"),
            (nlohmann::json{{"ok", {{"state", "signedOut"}, {"server", url}, {"error", "token revoked"}}}}));

  // She signs out right after her live channel's retry was refused, so no
  // request of hers is on its way; then her computer is quiet for 15 s, while
  // Bo's goes on talking to the server.
  const std::string ada_id = server_.account_id("ada"), bo_id = server_.account_id("bo");
  server_.wait_for_request(
      server_.log_mark(), [&](const Logged& logged) { return logged.account == ada_id && logged.path.starts_with("/v1/live"); },
      90s);
  EXPECT_EQ(author.call("sign_out"), (nlohmann::json{{"ok", nullptr}}));
  const std::uint64_t signed_out = server_.log_mark();
  EXPECT_EQ(await_answer(author, "sync_status", {{"ok", {{"state", "local"}}}}, 20s),
            (nlohmann::json{{"ok", {{"state", "local"}}}}));
  std::this_thread::sleep_for(15s);
  bool heard_bo = false;
  for (const Logged& logged : server_.log(signed_out)) {
    EXPECT_EQ(logged.account, bo_id) << logged.method << " " << logged.path << " after Ada signed out";
    heard_bo = heard_bo || logged.account == bo_id;
  }
  EXPECT_TRUE(heard_bo) << "the server heard nothing at all in 15 s";

  testing::expect_token_kept(ada, ada_token);
  testing::expect_token_kept(bo, server_.token_of("bo"));
}

}  // namespace
}  // namespace quorvell
