/*
 * Works out where the author's personal policy for a stream's project lives and what is in it.
 * personal_folder first narrows the stream down to one that is the engine's own and belongs to a
 * project, has project_folder derive the path, then looks on disk for the policy and its skills,
 * and last in the log for whether that policy counts. A stream that falls out on the way gets an
 * empty optional, not an error.
 */
#include "personal.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "qv_client_core/review/digest.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::mcp {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
  std::error_code failed;
  return fs::is_regular_file(path, failed);
}

// "<name>-<first 8 of the root commit>" under the personal root; only
// projects known by their root commit have one.
std::optional<fs::path> project_folder(Engine& engine, std::string_view project) {
  const auto& root = engine.personal_root();
  if (!root || !project.starts_with("git:")) return std::nullopt;
  std::string_view rest = project.substr(4);
  // Eight bytes can cut a character in half when the id is not plain ASCII, so the cut has to be
  // valid UTF-8 by itself.
  if (rest.size() < 8 || !qv_model::utf8::valid(rest.substr(0, 8))) return std::nullopt;
  std::string short_id(rest.substr(0, 8));
  auto projects = engine.store().projects();
  if (!projects) return std::nullopt;
  std::string name = "project";
  auto known = std::ranges::find(*projects, project, &qv_store::ProjectRow::id);
  if (known != projects->end()) name = known->name;

  std::string mapped;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char byte = static_cast<unsigned char>(name[i]);
    // The lead byte gives the character's length, so a multi-byte character becomes one dash, not
    // one per byte: "Café x" maps to "Caf--x".
    std::size_t width = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    bool kept = width == 1 && (std::isalnum(byte) || byte == '.' || byte == '_' || byte == '-');
    mapped += kept ? static_cast<char>(byte) : '-';
    i += width;
  }
  // Without leading dots the folder is neither hidden nor a step upwards; a name of dots alone
  // leaves just "-" and the short id.
  mapped.erase(0, mapped.find_first_not_of('.'));
  return *root / (mapped + "-" + short_id);
}

}  // namespace

EngineResult<std::optional<PersonalFolder>> personal_folder(Engine& engine, std::string_view stream) {
  auto own = engine.is_own(stream);
  if (!own) return std::unexpected(own.error());
  if (!*own) return std::optional<PersonalFolder>();
  auto meta = engine.meta(stream);
  if (!meta) return std::unexpected(meta.error());
  if (!meta->project) return std::optional<PersonalFolder>();
  auto folder = project_folder(engine, *meta->project);
  if (!folder) return std::optional<PersonalFolder>();

  PersonalFolder view{.folder = *folder, .exists = is_file(*folder / "policy.toml")};
  std::error_code failed;
  // A missing skills folder only sets the error code, which ends the loop with no skills.
  for (fs::directory_iterator it(*folder / "skills", failed), end; !failed && it != end; it.increment(failed)) {
    if (is_file(it->path() / "SKILL.md")) view.skills.push_back(qv_model::utf8::lossy(it->path().filename().string()));
  }
  std::ranges::sort(view.skills);
  auto log = engine.log(stream);
  if (!log) return std::unexpected(log.error());
  auto head = review::latest_head(**log);
  view.ignored = view.exists && head && head->first.policy && !head->first.personal_policy;
  return std::optional<PersonalFolder>(std::move(view));
}

}  // namespace qv_client_core::mcp
