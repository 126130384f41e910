#pragma once
// Which of the window shell's own commands ("plugin:" + group + "|" + command)
// a page may call, and the gate every page call passes before it runs. The
// permission catalogue describes every command group the program carries; the
// resolved table `CommandAccess` is what a call is actually tested against.
// Both are built once at start-up and never written again, so any number of
// threads may read them without a lock.

#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace quorvell::command_authority {

using Json = nlohmann::json;

// ---- Permission catalogue ---------------------------------------------------

// Values through which a permission could limit what a command acts on.
struct PermissionScope {
  std::optional<std::vector<Json>> allowed;  // values allowed
  std::optional<std::vector<Json>> denied;   // values denied
  bool operator==(const PermissionScope&) const = default;
};

struct CommandPermission {
  std::string identifier;                     // equal to its key in the group
  std::vector<std::string> allowed_commands;  // one command for an "allow-" permission
  std::vector<std::string> denied_commands;   // one command for a "deny-" permission
  PermissionScope scope;
  std::optional<std::uint64_t> version;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> platforms;
  bool operator==(const CommandPermission&) const = default;
};

// A named set of permissions.
struct PermissionBundle {
  std::string identifier;
  std::string description;           // present, possibly empty
  std::vector<std::string> members;  // permission references, in stored order
  bool operator==(const PermissionBundle&) const = default;
};

struct PermissionGroup {
  std::optional<PermissionBundle> default_set;
  std::map<std::string, CommandPermission> permissions;  // by identifier, byte order
  std::map<std::string, PermissionBundle> bundles;
  std::optional<Json> global_scope_schema;
  bool operator==(const PermissionGroup&) const = default;
};

// Group key ("core:window", "dialog") to its permissions, in byte order.
using PermissionCatalogue = std::map<std::string, PermissionGroup>;

// The catalogue of the twelve groups the program carries.
PermissionCatalogue permission_catalogue();

// The command keys that catalogue references grant: "group:default" stands
// for that group's default set (the default of "core" for the sets it names),
// "group:identifier" for one permission. Only allowed commands count. Keys
// come back in byte order; an unknown reference contributes nothing.
std::vector<std::string> granted_command_keys(const PermissionCatalogue& catalogue,
                                              std::span<const std::string_view> references);

// ---- Resolved command table ---------------------------------------------------

// A whole-label glob: "*" any run, "?" one character, "[...]" a class
// ("[!...]" negated, "a-z" ranges). Case-sensitive; a label without any of
// those characters matches only itself.
class GlobPattern {
 public:
  static std::expected<GlobPattern, std::string> parse(std::string_view text);
  const std::string& text() const { return text_; }
  bool matches(std::string_view label) const;
  bool operator==(const GlobPattern&) const = default;

 private:
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The grant applies to calls from the application's own page.
struct LocalContext {
  bool operator==(const LocalContext&) const = default;
};
// The grant applies to calls from a page whose address matches `pattern`.
struct RemoteContext {
  GlobPattern pattern;  // its text is the source it was compiled from
  bool operator==(const RemoteContext&) const = default;
};
using GrantContext = std::variant<LocalContext, RemoteContext>;

struct CommandGrant {
  GrantContext context;
  std::vector<GlobPattern> window_patterns;   // against the label of the window holding the page
  std::vector<GlobPattern> webview_patterns;  // against the label of the calling web view
  std::optional<std::uint64_t> scope_id;      // key into `scopes_by_id`
  bool operator==(const CommandGrant&) const = default;
};

struct ScopeValues {
  std::vector<Json> allowed_values;
  std::vector<Json> denied_values;
  bool operator==(const ScopeValues&) const = default;
};

struct CommandAccess {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // command key to its grants, byte order
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::unordered_map<std::uint64_t, ScopeValues> scopes_by_id;
  std::unordered_map<std::string, ScopeValues> scopes_by_group;
  bool own_commands_declared = false;  // whether the application's own commands are tested from its own page
  bool operator==(const CommandAccess&) const = default;
};

// The program's grants: the 93 shell commands the main window's own page may call.
CommandAccess command_access();

// Where a call comes from: the application's own page, or a page at another address.
struct CallOrigin {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string address;  // of a remote page

  static CallOrigin local() { return {}; }
  static CallOrigin remote(std::string address) { return {Kind::remote, std::move(address)}; }
  bool operator==(const CallOrigin&) const = default;
};

// The grants of `access` that let `name` run from that window, web view and
// origin; none when the call is refused.
std::optional<std::vector<CommandGrant>> check_command_access(const CommandAccess& access, std::string_view name,
                                                              std::string_view window, std::string_view webview,
                                                              const CallOrigin& origin);

// The catalogue together with the resolved table.
struct CommandAuthority {
  PermissionCatalogue catalogue;
  CommandAccess access;
};

CommandAuthority command_authority();

// ---- The call gate -------------------------------------------------------------

// The prefix of the shell's own command names.
inline constexpr std::string_view kShellPrefix = "plugin:";
// The shell's internal command through which a page fetches a response handed
// over a channel. It must work for every page, so it is never tested.
inline constexpr std::string_view kChannelFetch = "plugin:channel|fetch";
// The shell command that reports the window toolkit's own version.
inline constexpr std::string_view kToolkitVersionCommand = "toolkit_version";

// A shell command name taken apart.
struct ShellCommand {
  std::string group;    // the group's short name, before the first "|"
  std::string command;  // after it, up to any further "|"; empty without a "|"
  bool operator==(const ShellCommand&) const = default;
};

// The parts of a "plugin:" name; none for one of the application's own commands.
std::optional<ShellCommand> shell_command(std::string_view name);

struct PageCall {
  std::string_view name;     // as called
  std::string_view window;   // label of the window holding the calling page
  std::string_view webview;  // label of the calling web view
  CallOrigin origin;
};

// A call that may go on, and to whom.
struct Admitted {
  std::optional<ShellCommand> shell;  // set: the named group's handler; none: the application's dispatcher
  std::vector<CommandGrant> grants;   // the matching grants of a tested call
};

// Tests one page call. A refused call fails with
// "Command " + full name + " not allowed by ACL" and must not run.
std::expected<Admitted, std::string> admit(const CommandAuthority& authority, const PageCall& call);

// The failure of a call that passed the gate but that no handler takes: for a
// shell command the name after "|", for one of the application's own the whole name.
std::string not_found_text(std::string_view name);

}  // namespace quorvell::command_authority
