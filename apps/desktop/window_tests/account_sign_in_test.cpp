// Ada signs in and out of her computer in its window: signing out ends her
// session on the server and leaves no token behind; a sign-in to another
// server, or one whose answer will not do, shows that server's error and
// signs nobody in, however well her earlier sign-in went; a server that
// repeats what it was sent gets none of it onto the page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_windows.hpp"
#include "qv_testing/http_server.hpp"
#include "qv_testing/tls_server.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using AccountSignIn = testing::AccountWindows;

TEST_F(AccountSignIn, AfterAGoodSignInAWrongServerShowsItsErrorAndSignsInNobody) {
  testing::Computer& ada = add_computer(testing::ada_setup());
  testing::Page page = ada.page();
  sign_in_ada(ada);
  const std::string token = server_.token_of("ada");
  open_account(ada);
  tap(ada, [&] { return page.button("Sign out of this computer"); });
  wait_gone(ada, ".dialog.account");
  page.find("footer .status-text", "Sign in to the team", "has", kServer);
  EXPECT_EQ(server_.request("GET", "/v1/streams", "", {{"Authorization", "Bearer " + token}}).status, 401);
  for (const std::string& key : testing::stored_setting_keys(ada.data())) {
    EXPECT_TRUE(key != "server_token" && key != "pending_revokes") << key << " is still stored";
  }

  qv_testing::TlsServer self_signed(qv_testing::self_signed_certificate("IP:127.0.0.1"));
  qv_testing::HttpServer oversized;
  oversized.set("/v1/sessions", {200, std::string(10'485'760 + 1, ' ')});
  qv_testing::HttpServer echoing;
  echoing.set("/v1/sessions", {.status = 400, .from_request = [](const auto& request) { return request.body; }});
  struct Case {
    const char* what;
    std::string address;
    std::string error;  // how the bar's text begins
  };
  const std::vector<Case> cases = {
      {"nothing listens there", "http://127.0.0.1:1", "cannot reach the team server: Failed to connect to 127.0.0.1 port 1"},
      {"a self-signed certificate", "https://127.0.0.1:" + std::to_string(self_signed.port()),
       "cannot reach the team server: SSL certificate problem: self-signed certificate"},
      {"an answer over the limit", oversized.url(""),
       "the team server sent a reply that cannot be read: the reply is longer than 10485760 bytes"},
      {"a refusal that repeats the request", echoing.url(""), "the team server refused: 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open_account(ada);
    page.empty_field("Server address");
    page.type("Server address", c.address);
    page.type("Email or handle", "ada");
    page.type("Password", server_.options().admin.password);
    tap(ada, [&] { return page.button("Sign in", ".dialog.account form .actions"); });
    page.find(kErrorBar, c.error, "has", kServer);
    const std::string shown = ada.session().script("return document.querySelector(arguments[0]).textContent;",
                                                   nlohmann::json::array({kErrorBar}));
    EXPECT_EQ(shown.find(server_.options().admin.password), std::string::npos) << shown;
    page.find("footer .status-text", "Sign in to the team", "has");
    EXPECT_EQ(page.call("sync_status"), (nlohmann::json{{"ok", {{"state", "local"}}}}));
    EXPECT_EQ(page.call("current_account"), (nlohmann::json{{"ok", nullptr}}));
    leave_refused_sign_in(ada);
  }
  testing::expect_token_kept(ada, server_.options().admin.password);
}

}  // namespace
}  // namespace quorvell
