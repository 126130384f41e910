// The teammate's own account in his windows: he renames himself, changes his
// password while signed in on a second computer of his, which the server then
// no longer takes until he signs in there again, and signs that computer out
// from his devices list. With the team server away he still signs in on the
// computer he last signed in on, against what that sign-in left. Ada turns
// off her computer's help with the merge queue, and it stays off.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "account_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;

// One row of the devices list as it reads.
struct DeviceRow {
  std::string label;
  bool current = false;
  bool can_sign_out = false;
  bool operator==(const DeviceRow&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const DeviceRow& row) {
    return out << row.label << (row.current ? " [this device]" : "") << (row.can_sign_out ? " [Sign out]" : "");
  }
};

class AccountYou : public testing::AccountWindows {
 protected:
  static std::vector<DeviceRow> devices(const testing::Computer& computer) {
    const nlohmann::json rows = computer.session().script(R"(
      return [...document.querySelectorAll(".you-tab ul.devices li")].map((li) => ({
        label: li.querySelector("b")?.textContent ?? "",
        current: (li.querySelector(".tag")?.textContent ?? "") === "this device",
        signOut: [...li.querySelectorAll("button")].some((b) => b.textContent.trim() === "Sign out"),
      }));)");
    std::vector<DeviceRow> found;
    for (const auto& row : rows) found.push_back({row["label"], row["current"], row["signOut"]});
    std::ranges::sort(found, {}, &DeviceRow::label);
    return found;
  }
};

TEST_F(AccountYou, TheTeammateRenamesHimselfChangesHisPasswordSignsOutADeviceAndSignsInWhileTheServerIsAway) {
  const std::string renamed = "Bo Renamed";
  const std::string changed = "bo-password-2";
  const std::string wrong = "not-bos-password";

  testing::Computer& ada = add_computer(testing::ada_setup());
  testing::Computer& desk = add_computer(testing::bo_setup("bo-desktop"));
  ada_invites_bo(ada, desk);
  // Ada's part is done: her window goes, and three programs never run at once.
  ada.stop();
  testing::Computer& laptop = add_computer(testing::bo_setup("bo-laptop"));
  sign_in(laptop, "bo", bo_.password, "bo");
  testing::Page at_desk = desk.page();
  testing::Page at_laptop = laptop.page();

  // His name, changed on the You tab: the dialog's heading takes the server's answer.
  open_account(desk);
  show_tab(desk, "You");
  at_desk.find(".dialog.account h2", bo_.name, "has");
  EXPECT_EQ(testing::value_of(desk.session(), at_desk.field("Name")), bo_.name);
  at_desk.empty_field("Name");
  at_desk.type("Name", renamed);
  tap(desk, [&] { return at_desk.button("Save", ".you-tab"); });
  at_desk.find(".you-tab .actions span", "Saved.", "has", kServer);
  at_desk.find(".dialog.account h2", renamed, "has");
  at_desk.find(".dialog.account .account-status", "bo · bo@example.test · syncing with " + server_.url(), "has");

  // His password, changed with his other devices signed out, as the box is ticked at first.
  EXPECT_TRUE(desk.session()
                  .script("return document.querySelector('.you-tab label.check input[type=checkbox]').checked;")
                  .get<bool>());
  at_desk.find(".you-tab label.check", "Sign out my other devices", "has");
  for (const char* label : {"Current password", "New password (at least 8 characters)"}) {
    const nlohmann::json element = nlohmann::json::array({{{"element-6066-11e4-a52e-4f735466cecf", at_desk.field(label)}}});
    EXPECT_EQ(desk.session().script("return arguments[0].type;", element), "password") << label;
  }
  at_desk.type("Current password", bo_.password);
  at_desk.type("New password (at least 8 characters)", changed);
  tap(desk, [&] { return at_desk.button("Change password", ".you-tab"); });
  at_desk.find(".you-tab .actions span", "Password changed; 1 other device signed out.", "has", kServer);
  EXPECT_EQ(testing::value_of(desk.session(), at_desk.field("Current password")), "") << "the typed password stays";
  EXPECT_EQ(testing::value_of(desk.session(), at_desk.field("New password (at least 8 characters)")), "");
  at_desk.wait_for_count(".you-tab ul.devices li", "", 1, kServer);
  EXPECT_EQ(devices(desk), (std::vector<DeviceRow>{{"bo-desktop · Linux", true, false}}));
  at_desk.find("footer .status-text", "bo · online", "has");

  // The laptop's sign-in no longer holds: its footer and its dialog say so.
  at_laptop.find("footer .status-text", "bo · sign in again", "has", 120s);
  open_account(laptop);
  at_laptop.find(".dialog.account .warning p", "The team server no longer takes this computer's sign-in (", "has");
  at_laptop.find(".dialog.account .warning p",
                 "): the password was changed or reset, the device was signed out, or the admin deactivated the account. "
                 "Sign in again to keep syncing; work goes on here meanwhile.",
                 "has");
  // Signed in again there with the new password, on the address it kept.
  tap(laptop, [&] { return at_laptop.button("Sign in again", ".dialog.account .warning"); });
  EXPECT_EQ(testing::value_of(laptop.session(), at_laptop.field("Server address")), server_.url());
  at_laptop.type("Email or handle", "bo");
  at_laptop.type("Password", changed);
  tap(laptop, [&] { return at_laptop.button("Sign in", ".dialog.account form .actions"); });
  at_laptop.find("footer .status-text", "bo · online", "has", kServer);
  wait_gone(laptop, ".dialog.account .warning");
  at_laptop.find(".dialog.account h2", renamed, "has");
  close_account(laptop);

  // The desk's list, read anew, has both; the laptop is signed out from there.
  close_account(desk);
  open_account(desk);
  show_tab(desk, "You");
  at_desk.wait_for_count(".you-tab ul.devices li", "", 2, kServer);
  EXPECT_EQ(devices(desk), (std::vector<DeviceRow>{{"bo-desktop · Linux", true, false}, {"bo-laptop · Linux", false, true}}));
  at_desk.save_screenshot("account-you.png");
  tap(desk, [&] { return at_desk.button("Sign out", ".you-tab ul.devices li"); });
  at_desk.wait_for_count(".you-tab ul.devices li", "", 1, kServer);
  EXPECT_EQ(devices(desk), (std::vector<DeviceRow>{{"bo-desktop · Linux", true, false}}));
  at_laptop.find("footer .status-text", "bo · sign in again", "has", 120s);

  // The server away: signed out and in again with the handle in capitals. A
  // wrong password is refused by the check on this computer, the new one
  // signs in here and syncing waits.
  server_.stop();
  tap(desk, [&] { return at_desk.button("Sign out of this computer"); });
  wait_gone(desk, ".dialog.account");
  at_desk.find("footer .status-text", "Sign in to the team", "has", kServer);
  auto fill = [&](const std::string& password) {
    open_account(desk);
    EXPECT_EQ(testing::value_of(desk.session(), at_desk.field("Server address")), server_.url());
    at_desk.type("Email or handle", "BO");
    at_desk.type("Password", password);
  };
  // The password before the change no more than a wrong one: the check here took the new one.
  for (const std::string& refused : {wrong, bo_.password}) {
    SCOPED_TRACE(refused);
    fill(refused);
    tap(desk, [&] { return at_desk.button("Sign in", ".dialog.account form .actions"); });
    at_desk.find(kErrorBar, "the team server refused: wrong email, handle or password", "has", kServer);
    at_desk.find("footer .status-text", "Sign in to the team", "has");
    leave_refused_sign_in(desk);
  }
  fill(changed);
  tap(desk, [&] { return at_desk.button("Sign in", ".dialog.account form .actions"); });
  wait_gone(desk, ".dialog.account");
  at_desk.find(kErrorBar, "Signed in on this machine; the server is away, so syncing waits for it.", "has", kServer);
  at_desk.find("footer .status-text", "bo · offline", "has", kServer);

  // Back, the same sign-in syncs again.
  server_.start();
  at_desk.find("footer .status-text", "bo · online", "has", 120s);

  for (testing::Computer* computer : {&ada, &desk, &laptop}) {
    for (const std::string& password : {server_.options().admin.password, bo_.password, changed, wrong}) {
      testing::expect_token_kept(*computer, password);
    }
  }
}

// The box reads the program's choice each time the dialog opens, and the
// program keeps it in its store across a start.
TEST_F(AccountYou, AdaTurnsOffHerComputersHelpWithTheMergeQueueAndItStaysOff) {
  const std::string help = "Help move the merge queue while authors are away";
  const std::string ticked = ".you-tab label.check input[type=checkbox]:checked";
  const std::string unticked = ".you-tab label.check input[type=checkbox]:not(:checked)";
  testing::Computer& ada = add_computer(testing::ada_setup());
  sign_in_ada(ada);
  testing::Page page = ada.page();
  auto kept_off = [&] {
    const std::vector<std::string> keys = testing::stored_setting_keys(ada.data());
    return std::ranges::find(keys, "queue_help_off") != keys.end();
  };

  open_account(ada);
  page.find(".you-tab section h3", "This computer", "has");
  tap(ada, [&] { return page.find(ticked, help, "label"); });
  page.find(unticked, help, "label");
  EXPECT_TRUE(kept_off());
  close_account(ada);

  ada.restart();
  testing::Page again = ada.page();
  again.find("footer .status-text", "ada · online", "has", kServer);
  open_account(ada);
  tap(ada, [&] { return again.find(unticked, help, "label"); });
  again.find(ticked, help, "label");
  EXPECT_FALSE(kept_off());
}

}  // namespace
}  // namespace quorvell
