/*
 * Pins down which commands a page may call and why. The catalogue's groups hold permissions and
 * default sets, and expanding the program's grant over them must give the same keys as the ready
 * table of allowed commands. The gate then tests a call's name, window, web view and origin
 * against that table and answers with the handler's name and the matching grants, or with a
 * refusal text. The later cases try the matching rules on small hand-made tables and on single
 * patterns, apart from the program's own grant.
 */
#include "command_authority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvell::command_authority {
namespace {

// A std::map is walked in ascending key order, so the result is sorted and free of duplicates.
// Whatever is compared with it must be so too.
std::vector<std::string> keys_of(const std::map<std::string, std::vector<CommandGrant>>& table) {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table) keys.push_back(key);
  return keys;
}

// Takes the parsed value unchecked, so it is for well-formed patterns. The malformed one further
// down goes to parse directly.
GlobPattern glob(std::string_view text) { return *GlobPattern::parse(text); }

// The totals follow from the groups: the listed counts add up to 368 permissions. The 120 default
// members are the 9 sets named by core, 92 core commands, 3 for dialog and 16 for notification.
TEST(CommandAuthorityCatalogue, HoldsTheTwelveGroupsWithTheirPermissionCounts) {
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"core", 0},          {"core:app", 30},     {"core:event", 8},     {"core:image", 10},
      {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 24},
      {"core:webview", 36}, {"core:window", 156}, {"dialog", 10},        {"notification", 32}};
  PermissionCatalogue catalogue = permission_catalogue();
  std::vector<std::pair<std::string, std::size_t>> found;
  std::size_t permissions = 0, members = 0;
  for (const auto& [key, group] : catalogue) {
    found.emplace_back(key, group.permissions.size());
    permissions += group.permissions.size();
    // An assertion rather than an expectation, since the lines below dereference the set.
    ASSERT_TRUE(group.default_set) << key;
    EXPECT_EQ(group.default_set->identifier, "default");
    EXPECT_EQ(group.default_set->description, "");
    members += group.default_set->members.size();
    EXPECT_TRUE(group.bundles.empty());
    EXPECT_FALSE(group.global_scope_schema);
  }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(permissions, 368u);
  EXPECT_EQ(members, 120u);
}

TEST(CommandAuthorityCatalogue, EveryPermissionAllowsOrDeniesExactlyOneCommand) {
  for (const auto& [key, group] : permission_catalogue()) {
    // The map key and the identifier inside the permission hold the same name, and a mismatch
    // would make lookups by key disagree with the entry found.
    for (const auto& [identifier, permission] : group.permissions) {
      SCOPED_TRACE(key + " " + identifier);
      EXPECT_EQ(permission.identifier, identifier);
      // The prefix decides which of the two lists holds the command: allow- fills the allowed
      // list, deny- the denied one, and the other list stays empty.
      bool allow = identifier.starts_with("allow-");
      EXPECT_TRUE(allow || identifier.starts_with("deny-"));
      EXPECT_EQ(permission.allowed_commands.size(), allow ? 1u : 0u);
      EXPECT_EQ(permission.denied_commands.size(), allow ? 0u : 1u);
      EXPECT_EQ(permission.scope, PermissionScope{});
      EXPECT_FALSE(permission.version || permission.description || permission.platforms);
    }
  }
}

TEST(CommandAuthorityCatalogue, DefaultSetsNameOnlyAllowPermissionsOfTheirOwnGroup) {
  PermissionCatalogue catalogue = permission_catalogue();
  for (const auto& [key, group] : catalogue) {
    // The core group has no permissions of its own. Its set names the default sets of other
    // groups, so the allow- rule cannot hold there, and its members are compared in full after the
    // loop.
    if (key == "core") continue;
    for (const std::string& member : group.default_set->members) {
      SCOPED_TRACE(key + " " + member);
      EXPECT_TRUE(member.starts_with("allow-"));
      EXPECT_TRUE(group.permissions.contains(member));
    }
  }
  // The comparison is of vectors, so the order of the members counts as well.
  EXPECT_EQ(catalogue.at("core").default_set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(CommandAuthorityCatalogue, NamesItsExceptionsAsGiven) {
  PermissionCatalogue catalogue = permission_catalogue();
  // A reference into the local catalogue, which has to outlive it.
  const auto& dialog = catalogue.at("dialog").permissions;
  // Asking and confirming are message boxes; there is no command of their names.
  for (std::string stem : {"ask", "confirm", "message"}) {
    EXPECT_EQ(dialog.at("allow-" + stem).allowed_commands, std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.at("deny-" + stem).denied_commands, std::vector<std::string>{"message"});
  }
  auto in_default = [&](const std::string& group, const std::string& member) {
    const auto& members = catalogue.at(group).default_set->members;
    return std::find(members.begin(), members.end(), member) != members.end();
  };
  EXPECT_TRUE(in_default("core:window", "allow-title"));
  // Reading a title is in the default set and changing it is not, although the permission for it
  // exists. A program would have to name it in its grant.
  EXPECT_FALSE(in_default("core:window", "allow-set-title"));
  EXPECT_TRUE(catalogue.at("core:window").permissions.contains("allow-set-title"));
  EXPECT_TRUE(in_default("core:webview", "allow-internal-toggle-devtools"));
  EXPECT_FALSE(in_default("core:webview", "allow-print"));
  EXPECT_TRUE(in_default("core:app", "allow-toolkit-version"));
}

TEST(CommandAuthorityCatalogue, TheProgramsGrantExpandsToTheResolvedTable) {
  PermissionCatalogue catalogue = permission_catalogue();
  std::vector<std::string> resolved = keys_of(command_access().allowed);
  // The two entries take different routes: core:default leads through the core set to nine further
  // default sets, while dialog:allow-open names a single permission. Together they give 92 keys
  // and 1 key, the 93 of the resolved table.
  const std::array<std::string_view, 2> grant = {"core:default", "dialog:allow-open"};
  // Equality with the keys of a map also shows that the expansion comes out sorted and without
  // repeats. A change to the catalogue or to the resolved table alone breaks this check.
  EXPECT_EQ(granted_command_keys(catalogue, grant), resolved);

  // What the program does not grant would bring in more.
  const std::array<std::string_view, 1> dialog_default = {"dialog:default"};
  // The full dialog default would add message and save to the one dialog command the program
  // grants.
  EXPECT_EQ(granted_command_keys(catalogue, dialog_default),
            (std::vector<std::string>{"plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save"}));
  const std::array<std::string_view, 1> notification_default = {"notification:default"};
  auto notification = granted_command_keys(catalogue, notification_default);
  EXPECT_EQ(notification.size(), 16u);
  for (const std::string& key : notification) EXPECT_TRUE(key.starts_with("plugin:notification|")) << key;
}

TEST(CommandAuthorityAccess, GrantsNinetyThreeKeysEachOnceToTheMainWindowsOwnPage) {
  CommandAccess access = command_access();
  ASSERT_EQ(access.allowed.size(), 93u);
  // First and last in key order, which catches a table that has the right size but other ends.
  EXPECT_EQ(access.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(access.allowed.rbegin()->first, "plugin:window|title");
  // One grant is shared by all the keys: a local page in a window labelled exactly main. It has no
  // web view pattern, so the window's label is what decides.
  const CommandGrant expected{.context = LocalContext{}, .window_patterns = {glob("main")}};
  for (const auto& [key, grants] : access.allowed) {
    EXPECT_EQ(grants, std::vector<CommandGrant>{expected}) << key;
  }
  EXPECT_TRUE(access.denied.empty());
  EXPECT_TRUE(access.scopes_by_id.empty());
  EXPECT_TRUE(access.scopes_by_group.empty());
  // With no own commands declared, the application's own names pass from the local page without a
  // table entry, as the gate cases below show.
  EXPECT_FALSE(access.own_commands_declared);
}

// A name without the plugin: prefix is admitted from the local page even if no such command
// exists. The gate judges permission and leaves unknown names to a later step.
TEST(CommandAuthorityGate, AdmitsOnlyWhatTheMainWindowsOwnPageIsGranted) {
  struct Case {
    std::string name;
    std::string window;
    CallOrigin origin;
    bool admitted;
  };
  const CallOrigin local = CallOrigin::local();
  // The address matches no grant, as the program's table has local ones alone. It is the kind of
  // origin that matters here.
  const CallOrigin remote = CallOrigin::remote("https://elsewhere.example/");
  const std::vector<Case> cases = {
      // What the page itself calls.
      {"plugin:event|listen", "main", local, true},
      {"plugin:event|unlisten", "main", local, true},
      {"plugin:dialog|open", "main", local, true},
      // Nothing that changes a window, no other dialog, no notification.
      {"plugin:window|start_dragging", "main", local, false},
      {"plugin:window|set_title", "main", local, false},
      {"plugin:dialog|save", "main", local, false},
      {"plugin:dialog|message", "main", local, false},
      {"plugin:notification|notify", "main", local, false},
      // Only the main window, only exact names, only known groups.
      {"plugin:event|listen", "main2", local, false},
      {"plugin:event|listen", "Main", local, false},
      {"plugin:event|listen", "", local, false},
      {"plugin:Event|listen", "main", local, false},
      {"plugin:event|listen ", "main", local, false},
      {"plugin:event", "main", local, false},
      {"plugin:nosuch|thing", "main", local, false},
      // The application's own commands meet the table only from another page.
      {"list_streams", "main", local, true},
      {"no_such_command", "main", local, true},
      {"list_streams", "main", remote, false},
      {"plugin:event|listen", "main", remote, false},
      // Fetching a channel's response is never tested.
      {std::string(kChannelFetch), "main", remote, true},
      {std::string(kChannelFetch), "other", local, true},
  };
  CommandAuthority authority = command_authority();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.window);
    // The web view gets the window's label, so the two never disagree in these cases.
    auto admitted = admit(authority, {.name = c.name, .window = c.window, .webview = c.window, .origin = c.origin});
    if (c.admitted) {
      ASSERT_TRUE(admitted) << admitted.error();
    } else {
      ASSERT_FALSE(admitted);
      // The refusal repeats the name exactly as it was called, including a trailing space or an
      // unusual case.
      EXPECT_EQ(admitted.error(), "Command " + c.name + " not allowed by ACL");
    }
  }
}

TEST(CommandAuthorityGate, SendsAdmittedCallsToTheirHandlerWithTheirGrants) {
  CommandAuthority authority = command_authority();
  // No origin is given, and the call still meets a grant for local pages, so a default origin
  // counts as local.
  auto shell = admit(authority, {.name = "plugin:dialog|open", .window = "main", .webview = "main"});
  ASSERT_TRUE(shell);
  // The part between the colon and the bar names the group, and the part after the bar the
  // command.
  EXPECT_EQ(shell->shell, (ShellCommand{"dialog", "open"}));
  EXPECT_EQ(shell->grants.size(), 1u);

  auto own = admit(authority, {.name = "list_streams", .window = "main", .webview = "main"});
  ASSERT_TRUE(own);
  // An own command has no shell parts and brings no grants, so an empty grant list does not mean a
  // refusal.
  EXPECT_FALSE(own->shell);
  EXPECT_TRUE(own->grants.empty());
}

TEST(CommandAuthorityGate, TakesShellNamesApartAndNamesWhatWasNotFound) {
  struct Case {
    std::string name;
    std::optional<ShellCommand> parts;
    std::string not_found;
  };
  // Without a bar the command part is empty, which leaves two spaces in the text. With two bars
  // the name is cut at both: plugin:a|b|c gives a and b, and c is dropped. The bare word plugin
  // has no colon and counts as an own command.
  const std::vector<Case> cases = {
      {"plugin:event|listen", ShellCommand{"event", "listen"}, "Command listen not found"},
      {"plugin:event", ShellCommand{"event", ""}, "Command  not found"},
      {"plugin:a|b|c", ShellCommand{"a", "b"}, "Command b not found"},
      {"list_streams", std::nullopt, "Command list_streams not found"},
      {"plugin", std::nullopt, "Command plugin not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_command(c.name), c.parts) << c.name;
    EXPECT_EQ(not_found_text(c.name), c.not_found) << c.name;
  }
}

TEST(CommandAuthorityCheck, DeniedWinsAndContextsAndLabelsMustMatch) {
  CommandAccess access;
  // This grant has a web view pattern and no window pattern. Together with the fixed window label
  // below, it shows that a match on the web view is enough.
  access.allowed["plugin:x|local"] = {{.context = LocalContext{}, .webview_patterns = {glob("view-*")}}};
  access.allowed["plugin:x|remote"] = {
      {.context = RemoteContext{glob("https://good.example/*")}, .window_patterns = {glob("*")}}};
  access.allowed["plugin:x|both"] = {{.context = LocalContext{}, .window_patterns = {glob("main")}}};
  // The denial is written for remote pages, yet it must also stop the local page that the grant
  // above would let through.
  access.denied["plugin:x|both"] = {{.context = RemoteContext{glob("*")}}};

  const CallOrigin local = CallOrigin::local();
  const CallOrigin good = CallOrigin::remote("https://good.example/page");
  const CallOrigin bad = CallOrigin::remote("https://bad.example/page");
  struct Case {
    std::string name;
    std::string webview;
    CallOrigin origin;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"plugin:x|local", "view-1", local, true},  // the web view's label may match instead of the window's
      {"plugin:x|local", "other", local, false},
      {"plugin:x|local", "view-1", good, false},  // a local grant never serves a remote page
      {"plugin:x|remote", "any", good, true},
      {"plugin:x|remote", "any", bad, false},
      {"plugin:x|remote", "any", local, false},  // nor a remote grant the own page
      {"plugin:x|both", "main", local, false},   // denied, whatever the denial's context
      {"plugin:x|none", "main", local, false},
  };
  for (const Case& c : cases) {
    // The window is main in all the cases, so web view and origin are what vary. A call that
    // passes yields its grants, and one that fails yields no value.
    auto grants = check_command_access(access, c.name, "main", c.webview, c.origin);
    EXPECT_EQ(grants.has_value(), c.passes) << c.name << " " << c.webview << " " << c.origin.address;
  }
}

TEST(CommandAuthorityGlob, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    std::string pattern;
    std::string label;
    bool matches;
  };
  // A pattern has to cover the whole label. In axxbyyc the first star of a*b*c takes xx and the
  // second yy, while a*b fails on ab_ because nothing covers the last character. A star may match
  // nothing, and a question mark takes exactly one character.
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"main", "xmain", false},
      {"ma*", "main", true},
      {"*", "", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[a-z]ain", "kain", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b", "ab_", false},
      {"*in", "main", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob(c.pattern).matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
  // An unclosed bracket makes no pattern at all, so the error shows when parsing and not as a
  // pattern that fails to match.
  EXPECT_FALSE(GlobPattern::parse("[abc"));
}

}  // namespace
}  // namespace quorvell::command_authority
