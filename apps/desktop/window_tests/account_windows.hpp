#pragma once
// The team as its people make it in their windows: the stand-in team server
// starts with Ada, its first admin, and everyone else joins through an
// invitation that Ada's window makes and their own window takes. Nothing is
// set up on the server or in a store behind the windows' backs.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "qv_testing/team_server.hpp"
#include "team_windows.hpp"

namespace quorvell::testing {

// What a field holds now.
inline std::string value_of(const Session& session, const std::string& element) {
  return session
      .script("return arguments[0].value;",
              nlohmann::json::array({{{"element-6066-11e4-a52e-4f735466cecf", element}}}))
      .get<std::string>();
}

class AccountWindows : public TeamWindows {
 protected:
  // The error bar of the main area, where the program's answers to the sign-in show.
  static constexpr const char* kErrorBar = "main > .error[role=\"alert\"]";

  // The account dialog, opened from the sidebar's foot.
  void open_account(Computer& computer) {
    Page page = computer.page();
    tap(computer, [&] { return page.find("footer .status-button", "", "any"); });
    page.find(".dialog.account", "", "any");
  }
  void close_account(Computer& computer) {
    Page page = computer.page();
    tap(computer, [&] { return page.button("Done", ".dialog.account > .actions"); });
    wait_gone(computer, ".dialog.account");
  }
  void show_tab(Computer& computer, const std::string& tab) {
    Page page = computer.page();
    tap(computer, [&] { return page.button(tab, ".dialog.account .tabs"); });
    page.find(".dialog.account .tabs button[aria-current=\"true\"]", tab, "has");
  }

  // Signs in through the dialog's form, the server's address typed unless the
  // form kept it; `handle` is what the footer then shows.
  void sign_in(Computer& computer, const std::string& login, const std::string& password, const std::string& handle) {
    open_account(computer);
    Page page = computer.page();
    if (value_of(computer.session(), page.field("Server address")).empty()) page.type("Server address", server_.url());
    page.type("Email or handle", login);
    page.type("Password", password);
    tap(computer, [&] { return page.button("Sign in", ".dialog.account form .actions"); });
    wait_gone(computer, ".dialog.account");
    page.find("footer .status-text", handle + " · online", "has", kServer);
  }
  void sign_in_ada(Computer& computer) { sign_in(computer, "ada", server_.options().admin.password, "ada"); }
  // A sign-in the program refused: the form is left, then the bar, which lies
  // under the dialog, so that the next answer shows in a bar of its own.
  void leave_refused_sign_in(Computer& computer) {
    Page page = computer.page();
    tap(computer, [&] { return page.button("Cancel", ".dialog.account form .actions"); });
    wait_gone(computer, ".dialog.account");
    tap(computer, [&] { return page.button("Dismiss", kErrorBar); });
    wait_gone(computer, kErrorBar);
  }

  // Ada's Team tab makes an invitation link for `note`; the link as the box shows it.
  std::string invitation_from(Computer& admin, const std::string& note) {
    open_account(admin);
    show_tab(admin, "Team");
    Page page = admin.page();
    page.type("Who is it for?", note);
    tap(admin, [&] { return page.button("Create invitation link"); });
    page.find(".link-box p", "An invitation for " + note + ". It works once, until ", "has", kServer);
    std::string link = value_of(admin.session(), page.field("The link"));
    EXPECT_TRUE(link.starts_with(server_.url() + "/?invite=")) << link;
    return link;
  }

  // Bo creates his account in his own window with the link, which tells the
  // form the server's address, and is signed in; with a `shot`, the filled
  // form is saved under that name first.
  void sign_up_bo(Computer& computer, const std::string& link, const std::string& shot = "") {
    open_account(computer);
    Page page = computer.page();
    tap(computer, [&] { return page.button("Create account", ".dialog.account .tabs"); });
    page.type("Email", bo_.email);
    page.type("Handle (on your events)", bo_.handle);
    page.type("Name", bo_.name);
    page.type("Invitation link or team code", link);
    EXPECT_EQ(value_of(computer.session(), page.field("Server address")), server_.url());
    page.type("Password (at least 8 characters)", bo_.password);
    if (!shot.empty()) page.save_screenshot(shot);
    tap(computer, [&] { return page.button("Create account", ".dialog.account form .actions"); });
    wait_gone(computer, ".dialog.account");
    page.find("footer .status-text", "bo · online", "has", kServer);
  }

  // Ada at her computer, signed in; Bo at his, joined with her invitation.
  void ada_invites_bo(Computer& ada, Computer& bo) {
    sign_in_ada(ada);
    const std::string link = invitation_from(ada, "The teammate");
    close_account(ada);
    sign_up_bo(bo, link);
  }

  qv_testing::TeamServer server_;
  const qv_testing::TeamServer::Person bo_{"bo@example.test", "bo", "Bo Teammate", "bo-password-1"};
};

}  // namespace quorvell::testing
