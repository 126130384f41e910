/*
 * Finds, reads, lists and removes the policy and skills a user keeps per project in a folder under
 * the engine's personal root. The folder's path is worked out from the project id and name, and
 * the other functions start from it. For streams driven here, the newest recorded head decides
 * whether the personal policy applies; before any head exists, the presence of policy.toml does.
 * Most lookups turn failure into an empty result, while viewing and removing the policy report
 * engine errors.
 */
#include "qv_client_core/review/personal.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "qv_client_core/engine/digest.hpp"
#include "qv_git/process.hpp"
#include "qv_model/private_files.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::review::personal {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a missing or unreadable path from throwing; it simply reads as
// false.
bool is_file(const fs::path& path) {
  std::error_code failed;
  return fs::is_regular_file(path, failed);
}

bool is_folder(const fs::path& path) {
  std::error_code failed;
  return fs::is_directory(path, failed);
}

bool ascii_name_char(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '.' ||
         byte == '_' || byte == '-';
}

// The stream's project folder, when the stream is driven here.
std::optional<fs::path> own_folder(Engine& engine, std::string_view stream) {
  auto own = engine.is_own(stream);
  if (!own || !*own) return std::nullopt;
  auto meta = engine.meta(stream);
  if (!meta || !meta->project) return std::nullopt;
  return personal_dir(engine, *meta->project);
}

}  // namespace

nlohmann::ordered_json PersonalPolicyView::to_json() const {
  nlohmann::ordered_json out;
  out["folder"] = folder;
  out["exists"] = exists;
  out["skills"] = skills;
  out["ignored"] = ignored;
  return out;
}

// Keeps a name to one path component, since it is joined into a path: a slash is not an allowed
// character, and the leading dot rule shuts out "." and "..".
bool is_skill_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return std::ranges::all_of(name, [](char c) { return ascii_name_char(static_cast<unsigned char>(c)); });
}

// Only works out the path; the folder need not exist. Project "git:0123abcd99" named "My App"
// gives "My-App-0123abcd". The id part keeps projects of the same name apart, and the UTF-8 check
// refuses an id whose cut after eight bytes would split a character.
std::optional<fs::path> personal_dir(Engine& engine, std::string_view project) {
  const auto& root = engine.personal_root();
  if (!root || !project.starts_with("git:")) return std::nullopt;
  std::string_view rest = project.substr(4);
  if (rest.size() < 8 || !qv_model::utf8::valid(rest.substr(0, 8))) return std::nullopt;
  auto projects = engine.store().projects();
  if (!projects) return std::nullopt;
  std::string name = "project";
  if (auto known = std::ranges::find(*projects, project, &qv_store::ProjectRow::id); known != projects->end()) {
    name = known->name;
  }
  // One "-" per character, however many bytes it takes.
  std::string mapped;
  for (std::size_t i = 0; i < name.size();) {
    auto byte = static_cast<unsigned char>(name[i]);
    // The lead byte tells how many bytes to step over, so a two-byte "é" becomes a single "-". A
    // stray continuation byte counts as one.
    std::size_t width = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    mapped += width == 1 && ascii_name_char(byte) ? static_cast<char>(byte) : '-';
    i += width;
  }
  // Leading dots go, so ".config" becomes "config". A name of dots alone finds no other character
  // and is erased whole, leaving "-" and the id part.
  mapped.erase(0, mapped.find_first_not_of('.'));
  return *root / (mapped + "-" + std::string(rest.substr(0, 8)));
}

std::optional<std::string> read_text(const fs::path& path) {
  // A folder opens as a stream and reads as nothing.
  if (!is_file(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  // An empty file yields an empty string, which callers can tell from the empty optional for a
  // file that could not be read.
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  std::string read = std::move(text).str();
  if (!qv_model::utf8::valid(read)) return std::nullopt;
  return read;
}

std::optional<std::string> personal_policy_text(Engine& engine, std::string_view project) {
  auto folder = personal_dir(engine, project);
  if (!folder) return std::nullopt;
  return read_text(*folder / "policy.toml");
}

// Once a head is recorded its flag decides, whatever is on disk now, so adding or deleting
// policy.toml changes nothing until another head is recorded.
std::optional<fs::path> personal_in_use(Engine& engine, std::string_view stream) {
  auto folder = own_folder(engine, stream);
  if (!folder) return std::nullopt;
  auto log = engine.log(stream);
  if (!log) return std::nullopt;
  if (auto head = engine::review::latest_head(**log)) {
    if (!head->first.personal_policy) return std::nullopt;
  } else if (!is_file(*folder / "policy.toml")) {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::string> policy_in_use(Engine& engine, std::string_view stream) {
  auto folder = personal_in_use(engine, stream);
  if (!folder) return std::nullopt;
  return read_text(*folder / "policy.toml");
}

// The name is checked before it becomes part of a path.
std::optional<fs::path> personal_skill_file(Engine& engine, std::string_view stream, std::string_view name) {
  if (!is_skill_name(name)) return std::nullopt;
  auto folder = personal_in_use(engine, stream);
  if (!folder) return std::nullopt;
  fs::path file = *folder / "skills" / std::string(name) / "SKILL.md";
  if (!is_file(file)) return std::nullopt;
  return file;
}

std::optional<fs::path> personal_plugin(Engine& engine, std::string_view stream) {
  auto folder = personal_in_use(engine, stream);
  if (!folder || !is_folder(*folder / "skills")) return std::nullopt;
  // Both helpers return something truthy on failure. The folder must come before the manifest,
  // which is written again on each call.
  if (qv_model::private_files::make_folder(*folder / ".claude-plugin")) return std::nullopt;
  if (qv_model::private_files::write_file(*folder / ".claude-plugin" / "plugin.json", kPluginManifest)) return std::nullopt;
  return folder;
}

// An empty optional means there is nothing to show: the stream is driven elsewhere, has no
// project, or its project gives no folder.
EngineResult<std::optional<PersonalPolicyView>> personal_policy(Engine& engine, std::string_view stream) {
  auto own = engine.is_own(stream);
  if (!own) return std::unexpected(own.error());
  if (!*own) return std::optional<PersonalPolicyView>();
  auto meta = engine.meta(stream);
  if (!meta) return std::unexpected(meta.error());
  if (!meta->project) return std::optional<PersonalPolicyView>();
  auto folder = personal_dir(engine, *meta->project);
  if (!folder) return std::optional<PersonalPolicyView>();

  PersonalPolicyView view{.folder = qv_model::utf8::lossy(folder->string()), .exists = is_file(*folder / "policy.toml")};
  std::error_code failed;
  // A missing skills folder sets the error code and leaves the list empty. Only entries holding a
  // SKILL.md are listed.
  for (fs::directory_iterator it(*folder / "skills", failed), end; !failed && it != end; it.increment(failed)) {
    if (is_file(it->path() / "SKILL.md")) view.skills.push_back(qv_model::utf8::lossy(it->path().filename().string()));
  }
  // Directory order is unspecified, so sorting keeps the view stable.
  std::ranges::sort(view.skills);
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  auto head = engine::review::latest_head(**log);
  // True only when a personal policy exists but the newest head carries a policy that is not the
  // personal one; without a head it stays false.
  view.ignored = view.exists && head && head->first.policy && !head->first.personal_policy;
  return std::optional<PersonalPolicyView>(std::move(view));
}

// Removes the whole folder, skills and plugin manifest included. A stream driven elsewhere is an
// error here, and a folder already gone counts as success.
EngineResult<void> remove_personal_policy(Engine& engine, std::string_view stream) {
  auto own = engine.is_own(stream);
  if (!own) return std::unexpected(own.error());
  if (!*own) return std::unexpected(EngineError::driven_elsewhere());
  auto meta = engine.meta(stream);
  if (!meta) return std::unexpected(meta.error());
  if (!meta->project) return {};
  auto folder = personal_dir(engine, *meta->project);
  if (!folder) return {};
  std::error_code failed;
  fs::remove_all(*folder, failed);
  if (failed && failed != std::errc::no_such_file_or_directory) {
    return std::unexpected(EngineError::io("cannot remove " + qv_model::utf8::lossy(folder->string()) + ": " +
                                           qv_git::process::describe(failed)));
  }
  return {};
}

}  // namespace qv_client_core::review::personal
