// The account pages' routes of the stand-in: the own profile, password and
// devices; the administrator's people, links, team code and groups; and the
// installers offered from the data folder.

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "request_parts.hpp"
#include "server.hpp"

namespace team_server {

namespace {

namespace fs = std::filesystem;

// Times are unsigned 64-bit milliseconds: 90 days make 7,776,000,000, more than 32 bits can hold.
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kAway = 90 * kDay;
constexpr std::uint64_t kLinkLife = 7 * kDay;
constexpr std::size_t kShortestPassword = 8;

// Looks for `words` as one unbroken piece within a single text: "ann lee" is not found when "ann"
// is in the name and "lee" in the email. The texts are folded here but `words` is not, so it must
// arrive folded, as words_of returns it. An empty search matches everything.
bool has_words(const std::vector<std::string>& texts, const std::string& words) {
  if (words.empty()) return true;
  return std::ranges::any_of(texts, [&](const std::string& text) { return folded(text).find(words) != std::string::npos; });
}

std::string words_of(const Request& request) {
  auto found = request.query.find("q");
  return found == request.query.end() ? std::string() : folded(found->second);
}

// Leaves the link's token out; new_link puts it beside this view in the answer to the link's
// creation.
ordered_json link_view(const Link& link) {
  return {{"id", link.id}, {"kind", link.kind}, {"note", link.note}, {"expiresMs", link.expires_ms}};
}

ordered_json group_view(const Group& group) {
  return {{"id", group.id}, {"name", group.name}, {"description", group.description}, {"members", group.members}};
}

// The last time any device of the account was used or signed in; none when it never signed in.
std::optional<std::uint64_t> last_seen(const Team& team, const std::string& account) {
  // Revoked tokens count too, so signing out everywhere does not make an account look as if it had
  // never signed in. One token issued at 100 and not used since (0), next to one issued at 50 and
  // used at 300, gives 300.
  std::optional<std::uint64_t> seen;
  for (auto& token : team.tokens) {
    if (token.account != account) continue;
    seen = std::max(seen.value_or(0), std::max(token.issued_ms, token.last_used_ms));
  }
  return seen;
}

// The devices signed in now, each once.
std::size_t devices_of(const Team& team, const std::string& account) {
  std::set<std::string> devices;
  for (auto& token : team.tokens)
    if (token.account == account && !token.revoked) devices.insert(token.device);
  return devices.size();
}

// Every token of the account, but those of the device kept; how many devices went.
std::size_t sign_out_devices(Team& team, const std::string& account, const std::optional<std::string>& kept) {
  // Tokens are marked, not removed, since last_seen still reads their times. Two live tokens of
  // one device are both revoked but counted once. Saving is left to the caller.
  std::set<std::string> gone;
  for (auto& token : team.tokens) {
    if (token.account != account || token.revoked || (kept && token.device == *kept)) continue;
    token.revoked = true;
    gone.insert(token.device);
  }
  return gone.size();
}

// A disabled account is not away, however long unseen, while an active one that never signed in
// is. A stamp ahead of the clock is cut down to now: the times are unsigned, so 1000 - 1500 would
// wrap to a huge age where 0 is wanted.
bool away(const Team& team, const Account& account) {
  auto seen = last_seen(team, account.id);
  return !account.disabled && (!seen || now_ms() - std::min(*seen, now_ms()) >= kAway);
}

// Tells false apart from not given. A missing key and a value of another type, such as 1 or
// "true", both come back as nothing; me answers that with a 400, while change_member leaves that
// setting alone.
std::optional<bool> flag(const ordered_json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// A name as the downloads folder holds it: one plain file name.
bool plain_name(const std::string& name) {
  // The ban on a leading dot covers "." and ".." too, and the ban on both slashes keeps the name
  // from pointing into another folder.
  return !name.empty() && name.front() != '.' && name.find_first_of("/\\") == std::string::npos;
}

// Nothing means that the file could not be opened; an existing but empty file gives an empty
// string.
std::optional<std::string> read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Matches the path first and the method second, so a known path with the wrong method gets 405 and
// an unknown path 404. The caller's account is changed in place and persist is called before the
// answer.
Reply Server::me(const Caller& caller, const std::vector<std::string>& rest, const Request& request) {
  Account& account = *const_cast<Account*>(caller.account);
  if (rest == std::vector<std::string>{"profile"}) {
    if (request.method != "PUT") return error_reply(405, "method not allowed");
    auto body = body_object(request);
    if (!body) return body.error();
    if (auto bad = check(*body, {{"name", Field::text, false}, {"email", Field::text, false}})) return *bad;
    // The email can still be refused, so it is settled before the name is touched: a 409 leaves
    // both as they were. A field that is missing keeps its value.
    if (body->contains("email")) {
      const std::string email = (*body)["email"];
      // The own account is skipped, so a person may resend their address or change just its letter
      // case.
      for (auto& other : team_.accounts)
        if (other.id != account.id && equal_folded(other.email, email)) return error_reply(409, "email already taken");
      account.email = email;
    }
    if (body->contains("name")) account.name = (*body)["name"];
    persist();
    return json_reply(account_view(account));
  }
  if (rest == std::vector<std::string>{"password"}) {
    if (request.method != "POST") return error_reply(405, "method not allowed");
    auto body = body_object(request);
    if (!body) return body.error();
    if (auto bad = check(*body, {{"current", Field::text}, {"new", Field::text}})) return *bad;
    auto others = flag(*body, "signOutOthers");
    if (!others) return error_reply(400, "malformed request: `signOutOthers` must be true or false");
    if (!verify_password(account.password_hash, (*body)["current"])) {
      return error_reply(403, "the current password is wrong");
    }
    const std::string replacement = (*body)["new"];
    if (replacement.size() < kShortestPassword) return error_reply(400, "the new password needs at least 8 characters");
    // Hashing can fail, so it runs before the stored hash or any token is touched.
    auto hash = hash_password(replacement);
    if (!hash) return error_reply(500, hash.error());
    account.password_hash = *hash;
    // The device making this request stays signed in: with live tokens on A, B and C and a call
    // from A, the answer is 2.
    std::size_t signed_out = *others ? sign_out_devices(team_, account.id, caller.token->device) : 0;
    persist();
    return json_reply({{"signedOut", signed_out}});
  }
  if (rest == std::vector<std::string>{"devices"}) {
    if (request.method != "GET") return error_reply(405, "method not allowed");
    ordered_json devices = ordered_json::array();
    for (auto& token : team_.tokens) {
      if (token.account != account.id || token.revoked) continue;
      devices.push_back({{"device", token.device},
                         {"label", token.label.empty() ? ordered_json(nullptr) : ordered_json(token.label)},
                         {"current", token.device == caller.token->device},
                         {"signedInMs", token.issued_ms},
                         {"lastUsedMs", token.last_used_ms == 0 ? ordered_json(nullptr) : ordered_json(token.last_used_ms)}});
    }
    return json_reply(devices);
  }
  if (rest.size() == 2 && rest[0] == "devices") {
    if (request.method != "DELETE") return error_reply(405, "method not allowed");
    bool found = false;
    // Goes on after the first hit, because a device may hold more than one live token. Revoked
    // tokens do not count, so removing the same device twice in a row gives 404 the second time.
    for (auto& token : team_.tokens) {
      if (token.account != account.id || token.revoked || token.device != rest[1]) continue;
      token.revoked = true;
      found = true;
    }
    if (!found) return error_reply(404, "no such device");
    persist();
    return no_content();
  }
  return error_reply(404, "no such route");
}

Reply Server::admin(const Caller& caller, const std::vector<std::string>& rest, const Request& request) {
  // Stands before all the routes below, so the handlers called from here, such as members and
  // change_group, do not ask again.
  if (!caller.account->admin) return error_reply(403, "only the team's admin may do that");
  const std::string& method = request.method;
  // The number of parts, the method and each part must agree, and "*" stands for exactly one part
  // of any content: {"members", "*"} fits members/42 but not members/42/reset. The size test also
  // keeps rest[at] within bounds. As the method belongs to the match, a known path with the wrong
  // method ends in the 404 at the bottom.
  auto route_is = [&](std::initializer_list<const char*> names, const char* wanted) {
    if (rest.size() != names.size() || method != wanted) return false;
    std::size_t at = 0;
    for (const char* name : names) {
      if (*name != '*' && rest[at] != name) return false;
      ++at;
    }
    return true;
  };
  // Saves the link before its token is handed out. `account` is empty for an invite, which belongs
  // to no account yet.
  auto new_link = [&](std::string kind, std::string note, std::string account) {
    Link link{new_uuid(), std::move(kind), std::move(note), random_hex(24), std::move(account), now_ms() + kLinkLife, false};
    team_.links.push_back(link);
    persist();
    return json_reply({{"token", link.token}, {"invite", link_view(link)}});
  };

  if (route_is({"members"}, "GET")) return members(caller, request);
  // Must stand before the "members", "*" route, which would otherwise take "deactivate" for an
  // account id.
  if (route_is({"members", "deactivate"}, "POST")) {
    auto body = body_object(request);
    if (!body) return body.error();
    if (auto bad = check(*body, {{"ids", Field::texts}})) return *bad;
    std::size_t deactivated = 0;
    for (const std::string id : (*body)["ids"]) {
      // The caller's own id is passed over without an error, so admins cannot shut themselves out
      // here. Unknown ids and accounts already disabled are not counted either: the ids own, A, A
      // and an unknown one, with A active, give 1.
      if (id == caller.account->id) continue;
      for (auto& account : team_.accounts) {
        if (account.id != id || account.disabled) continue;
        account.disabled = true;
        sign_out_devices(team_, id, std::nullopt);
        ++deactivated;
      }
    }
    persist();
    return json_reply({{"deactivated", deactivated}});
  }
  if (route_is({"members", "*"}, "POST")) return change_member(caller, rest[1], request);
  if (route_is({"members", "*", "reset"}, "POST")) {
    const Account* account = team_.account(rest[1]);
    if (!account) return error_reply(404, "no such account");
    return new_link("reset", account->name, account->id);
  }
  if (route_is({"invites"}, "GET")) {
    ordered_json links = ordered_json::array();
    // Used and expired links stay in the team's list and are merely left out of the answer.
    for (auto& link : team_.links)
      if (!link.used && link.expires_ms > now_ms()) links.push_back(link_view(link));
    return json_reply(links);
  }
  if (route_is({"invites"}, "POST")) {
    auto body = body_object(request);
    if (!body) return body.error();
    if (auto bad = check(*body, {{"note", Field::text}})) return *bad;
    return new_link("invite", (*body)["note"], "");
  }
  if (route_is({"invites", "*"}, "DELETE")) {
    auto gone = std::erase_if(team_.links, [&](const Link& link) { return link.id == rest[1]; });
    if (gone == 0) return error_reply(404, "no such link");
    persist();
    return no_content();
  }
  // An empty code means switched off and is sent as null. The lambda reads team_ when called, so
  // after a change it answers with the new state.
  auto code = [&] { return json_reply({{"code", team_.invite_code.empty() ? ordered_json(nullptr) : ordered_json(team_.invite_code)}}); };
  if (route_is({"invite-code"}, "GET")) return code();
  if (route_is({"invite-code"}, "POST")) {
    auto body = body_object(request);
    if (!body) return body.error();
    if (auto bad = check(*body, {{"action", Field::text}})) return *bad;
    const std::string action = (*body)["action"];
    if (action == "rotate") team_.invite_code = random_hex(8);
    else if (action == "off") team_.invite_code.clear();
    else return error_reply(400, "the action is rotate or off");
    persist();
    return code();
  }
  if (route_is({"groups"}, "POST")) return change_group(std::nullopt, request);
  if (route_is({"groups", "*"}, "PUT")) return change_group(rest[1], request);
  if (route_is({"groups", "*"}, "DELETE")) {
    auto gone = std::erase_if(team_.groups, [&](const Group& group) { return group.id == rest[1]; });
    if (gone == 0) return error_reply(404, "no such group");
    persist();
    return no_content();
  }
  return error_reply(404, "no such route");
}

// The query is checked before any account is looked at, so an unknown filter or order gets a 400
// and not an empty page.
Reply Server::members(const Caller&, const Request& request) {
  auto offset = number_in(request, "offset", 0);
  if (!offset) return offset.error();
  auto limit = number_in(request, "limit", 50);
  if (!limit) return limit.error();
  const std::string words = words_of(request);
  const std::string filter = request.query.contains("filter") ? request.query.at("filter") : "all";
  const std::string sort = request.query.contains("sort") ? request.query.at("sort") : "name";
  if (filter != "all" && filter != "active" && filter != "admins" && filter != "away" && filter != "deactivated")
    return error_reply(400, "unknown filter " + filter);
  if (sort != "name" && sort != "last_seen") return error_reply(400, "unknown order " + sort);

  // The counts follow the search words but not the chosen filter. An account may fall under
  // several names: a disabled admin counts for "deactivated" and "all", but not for "admins" or
  // "active".
  std::map<std::string, std::size_t> counts{{"active", 0}, {"admins", 0}, {"away", 0}, {"deactivated", 0}, {"all", 0}};
  std::vector<const Account*> shown;
  for (auto& account : team_.accounts) {
    if (!has_words({account.name, account.handle, account.email}, words)) continue;
    std::map<std::string, bool> in{{"all", true},
                                   {"active", !account.disabled},
                                   {"admins", account.admin && !account.disabled},
                                   {"away", away(team_, account)},
                                   {"deactivated", account.disabled}};
    for (auto& [name, yes] : in)
      if (yes) ++counts[name];
    // The filter was checked against these five names above, so this finds an existing key; []
    // would add a missing one as false.
    if (in[filter]) shown.push_back(&account);
  }
  // Both orders ascend, so last_seen puts the longest absent first. The stable sort leaves ties in
  // the team's own order, so they do not change places between pages.
  if (sort == "name") {
    std::ranges::stable_sort(shown, {}, [](const Account* account) { return folded(account->name); });
  } else {
    // Never seen counts as longest ago.
    std::ranges::stable_sort(shown, {}, [&](const Account* account) { return last_seen(team_, account->id).value_or(0); });
  }
  ordered_json rows = ordered_json::array();
  // With 70 accounts shown, offset 50 and limit 50, the page has 20 rows while `total` stays 70.
  // An offset past the end gives no rows and no error.
  for (std::size_t at = *offset; at < shown.size() && rows.size() < *limit; ++at) {
    const Account& account = *shown[at];
    auto seen = last_seen(team_, account.id);
    rows.push_back({{"account", account_view(account)},
                    {"lastSeenMs", seen ? ordered_json(*seen) : ordered_json(nullptr)},
                    {"devices", devices_of(team_, account.id)}});
  }
  ordered_json counted = ordered_json::object();
  for (const char* name : {"active", "admins", "away", "deactivated", "all"}) counted[name] = counts[name];
  return json_reply({{"members", std::move(rows)}, {"total", shown.size()}, {"counts", std::move(counted)}});
}

Reply Server::change_member(const Caller& caller, const std::string& id, const Request& request) {
  auto body = body_object(request);
  if (!body) return body.error();
  Account* account = const_cast<Account*>(team_.account(id));
  if (!account) return error_reply(404, "no such account");
  auto admin = flag(*body, "admin");
  auto disabled = flag(*body, "disabled");
  if (!admin && !disabled) return error_reply(400, "malformed request: nothing to change");
  // Keeps admins from dropping their own rights or disabling their own account by this route.
  if (id == caller.account->id) return error_reply(403, "change your own account from the You tab");
  if (admin) account->admin = *admin;
  // Disabling also revokes the account's tokens. Enabling it again does not bring them back, so
  // the person has to sign in anew.
  if (disabled) {
    account->disabled = *disabled;
    if (*disabled) sign_out_devices(team_, id, std::nullopt);
  }
  persist();
  return json_reply(account_view(*account));
}

Reply Server::find_groups(const Request& request) {
  const std::string words = words_of(request);
  ordered_json groups = ordered_json::array();
  for (auto& group : team_.groups)
    if (has_words({group.name, group.description}, words)) groups.push_back(group_view(group));
  return json_reply(groups);
}

Reply Server::change_group(const std::optional<std::string>& id, const Request& request) {
  auto body = body_object(request);
  if (!body) return body.error();
  if (auto bad = check(*body, {{"name", Field::text}, {"description", Field::text}, {"members", Field::texts}})) return *bad;
  const std::string name = (*body)["name"];
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) return error_reply(400, "a group needs a name");
  // The group being changed is skipped, so it can keep its name. This runs before the id is looked
  // up, so a taken name gives 409 even when the id is unknown.
  for (auto& other : team_.groups)
    if ((!id || other.id != *id) && equal_folded(other.name, name)) return error_reply(409, "a group of that name exists");
  Group* group = nullptr;
  if (id) {
    for (auto& each : team_.groups)
      if (each.id == *id) group = &each;
    if (!group) return error_reply(404, "no such group");
  } else {
    // Added after the checks, so a refused request leaves no nameless group behind. The pointer
    // stays good because no group is added or removed before its last use.
    group = &team_.groups.emplace_back(Group{new_uuid(), "", "", {}});
  }
  // A change replaces all three fields: the members sent are the whole new list, not additions to
  // the old one.
  group->name = name;
  group->description = (*body)["description"];
  group->members = (*body)["members"].get<std::vector<std::string>>();
  persist();
  return json_reply(group_view(*group));
}

Reply Server::offer() const {
  const fs::path folder = options_.data / "downloads";
  ordered_json answer = {{"files", ordered_json::array()}};
  auto manifest = read_all(folder / "offer.json");
  // A missing manifest is no error: the answer is then an empty list of files.
  if (!manifest) return json_reply(answer);
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value and
  // becomes the 500 below.
  auto offered = nlohmann::ordered_json::parse(*manifest, nullptr, false);
  if (offered.is_discarded() || !offered.is_object()) return error_reply(500, "downloads/offer.json is no JSON object");
  for (const char* key : {"version", "server", "latest"})
    if (offered.contains(key)) answer[key] = offered[key];
  for (auto& file : offered.value("files", ordered_json::array())) {
    const std::string name = file.value("name", "");
    std::error_code ec;
    // The size comes from the disk, not from the manifest. With `ec` a missing file does not
    // throw; its entry is left out and the others are still listed.
    auto size = fs::file_size(folder / name, ec);
    if (!plain_name(name) || ec) continue;
    answer["files"].push_back({{"name", name}, {"size", size}, {"platform", file.value("platform", "")}});
  }
  return json_reply(answer);
}

Reply Server::installer(const std::string& name) const {
  if (!plain_name(name)) return error_reply(404, "no such file");
  const fs::path folder = options_.data / "downloads";
  // No .sig file is read from the folder: a request for app.dmg.sig is answered from
  // app.dmg.minisig.
  if (name.ends_with(".sig")) {
    // minisign's signature file, sent as base64 text.
    auto signature = read_all(folder / (name.substr(0, name.size() - 4) + ".minisig"));
    if (!signature) return error_reply(404, "no such file");
    std::string text(sodium_base64_encoded_len(signature->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(signature->data()),
                      signature->size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing zero byte that sodium writes: 3 bytes take 5 places
    // for 4 characters. It is cut off so that it does not go out with the text.
    text.resize(text.size() - 1);
    return Reply{200, "text/plain", std::move(text), {}};
  }
  auto bytes = read_all(folder / name);
  if (!bytes) return error_reply(404, "no such file");
  return Reply{200, "application/octet-stream", std::move(*bytes), {}};
}

}  // namespace team_server
