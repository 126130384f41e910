// A team made in its people's windows: the admin signs in on a fresh
// installation, invites the teammate, who creates his account with the link
// on his own computer; the admin then sees him among the people and puts him
// in a group through the picker, and the teammate sees the member's view.

#include <gtest/gtest.h>

#include <string>

#include "account_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

class AccountTeam : public testing::AccountWindows {
 protected:
  bool focused(const testing::Computer& computer, const std::string& element) {
    return computer.session()
        .script("return document.activeElement === arguments[0];",
                nlohmann::json::array({{{"element-6066-11e4-a52e-4f735466cecf", element}}}))
        .get<bool>();
  }
};

TEST_F(AccountTeam, TheAdminInvitesTheTeammateWhoJoinsWithTheLinkAndIsGroupedThroughThePicker) {
  testing::Computer& ada = add_computer(testing::ada_setup());
  testing::Page author = ada.page();

  // A fresh installation: the footer offers the sign-in, and the dialog opens
  // on the sign-in form with an empty address that has the focus.
  author.find("footer .status-text", "Sign in to the team", "has");
  open_account(ada);
  author.find(".dialog.account .tabs button[aria-current=\"true\"]", "Sign in", "has");
  const std::string address = author.field("Server address");
  EXPECT_EQ(testing::value_of(ada.session(), address), "");
  EXPECT_TRUE(focused(ada, address));
  author.type("Server address", server_.url());
  author.type("Email or handle", "ada");
  author.type("Password", server_.options().admin.password);
  author.save_screenshot("account-sign-in.png");
  tap(ada, [&] { return author.button("Sign in", ".dialog.account form .actions"); });
  wait_gone(ada, ".dialog.account");
  author.find("footer .status-text", "ada · online", "has", kServer);
  open_account(ada);
  author.find(".dialog.account .account-status", "ada · ada@example.test · admin · syncing with " + server_.url(), "has");
  close_account(ada);

  // The admin's Team tab makes the link; the teammate takes it in his own window.
  const std::string link = invitation_from(ada, "The teammate");
  close_account(ada);
  testing::Computer& bo = add_computer(testing::bo_setup());
  sign_up_bo(bo, link, "account-sign-up.png");
  testing::Page teammate = bo.page();

  // The admin's people list has him, seen just now on his one device.
  open_account(ada);
  show_tab(ada, "Team");
  author.find(".team-tab ul.members li", "Bo Teammate bo", "has", kServer);
  author.find(".team-tab ul.members li", "bo@example.test · last seen just now · 1 device", "has");
  author.find(".team-tab .links, .team-tab section", "Invite someone", "has");
  EXPECT_EQ(author.count(".team-tab .links li"), 0) << "the used link is no longer offered";

  // The group @core with him, chosen through the picker.
  tap(ada, [&] { return author.button("New group…"); });
  author.type("Name", "core");
  author.until_fresh(
      [&] { ada.session().type(author.find(".group-editor input", "Find someone by name, handle or email", "label"), "bo"); });
  // Enter takes the one person found, and submits nothing; the list of
  // everyone stays until the typed words rest and their search answers.
  author.wait_for_count(".group-editor .found li", "", 1, kServer);
  author.find(".group-editor .found li", "Bo Teammate", "has");
  author.press(kEnter);
  author.find(".group-editor ul.chosen li", "Bo Teammate bo", "has");
  tap(ada, [&] { return author.button("Create group"); });
  author.find(".team-groups li", "@core 1 person", "has", kServer);
  author.save_screenshot("account-team-admin.png");
  close_account(ada);

  // The teammate, a member: who runs the team, and the group for reading only.
  open_account(bo);
  show_tab(bo, "Team");
  teammate.find(".team-tab > p",
                "Ada Lovelace invites people and manages the team. Forgot your password? Ask them for a reset link.",
                "has", kServer);
  teammate.find(".team-groups li", "@core 1 person", "has", kServer);
  EXPECT_EQ(teammate.count(".team-groups button"), 0) << "a member changes no group";
  EXPECT_EQ(teammate.count(".team-tab ul.members"), 0) << "a member gets no admin list";
  close_account(bo);

  // Signed out, the form keeps the address of the sign-in that worked.
  open_account(ada);
  tap(ada, [&] { return author.button("Sign out of this computer"); });
  wait_gone(ada, ".dialog.account");
  author.find("footer .status-text", "Sign in to the team", "has", kServer);
  open_account(ada);
  EXPECT_EQ(testing::value_of(ada.session(), author.field("Server address")), server_.url());
}

}  // namespace
}  // namespace quorvell
