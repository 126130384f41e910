// The files written through streams in a workspace: by the agents' edit
// tools and recorded changes, and by the author's edits in the window.

#include "qv_client_core/history/made.hpp"

#include <nlohmann/json.hpp>

#include "qv_model/payload.hpp"

namespace qv_client_core::history::made {

namespace fs = std::filesystem;

namespace {

// A tool's path relative to `folder`: an absolute one inside it loses the
// folder; one that climbs out, or lies elsewhere, is none.
std::optional<std::string> relative_to(const std::string& path, const fs::path& folder) {
  // Works on the text alone, without looking at the disk. With the folder `/w/app`,
  // `/w/app/src/./a.c` gives `src/a.c`, while `/w/lib/b.c` becomes `../lib/b.c` and is refused.
  fs::path given(path);
  if (given.is_absolute()) {
    fs::path inside = given.lexically_normal().lexically_relative(folder.lexically_normal());
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    given = inside;
  }
  // On Windows a path can have a root without being absolute, such as one with a drive but no
  // leading separator.
  if (given.has_root_path()) return std::nullopt;
  std::string out;
  for (const fs::path& part : given) {
    // A relative path is refused for any "..", even if it would stay inside, as `a/../b` does.
    if (part == ".." ) return std::nullopt;
    if (part == "." || part.empty()) continue;
    if (!out.empty()) out += '/';
    out += part.string();
  }
  // The folder itself comes out as "." and leaves nothing to name.
  if (out.empty()) return std::nullopt;
  return out;
}

bool edits_files(const qv_model::ToolResult& result) {
  if (result.tool_kind == "edit") return true;
  if (!result.tool_name) return false;
  std::string_view name = *result.tool_name;
  // Only the part after the last "__" is compared, so `srv__Edit` counts as `Edit`.
  if (auto cut = name.rfind("__"); cut != std::string_view::npos) name = name.substr(cut + 2);
  return name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit";
}

}  // namespace

// Only ever adds to `made`, which lets `read` carry on from an earlier set instead of starting
// over.
void note_made(std::set<std::string>& made, const qv_model::Kind& kind, const qv_model::Payload& payload,
               const fs::path& folder) {
  if (kind == qv_model::KnownKind::tool_result) {
    auto result = qv_model::from_payload<qv_model::ToolResult>(payload);
    if (!result || result->status == "failed") return;
    std::vector<std::string> paths;
    for (const auto& diff : result->diffs) paths.push_back(diff.path);
    if (edits_files(*result) && result->input) {
      // With exceptions turned off, malformed input parses to a discarded value, which is no
      // object and is skipped.
      auto input = nlohmann::json::parse(*result->input, nullptr, false);
      if (input.is_object()) {
        // Every key present is taken, not just the first; the set drops repeats.
        for (const char* key : {"file_path", "path", "notebook_path"}) {
          if (auto found = input.find(key); found != input.end() && found->is_string()) paths.push_back(*found);
        }
      }
    }
    for (const std::string& path : paths) {
      if (auto relative = relative_to(path, folder)) made.insert(std::move(*relative));
    }
  } else if (kind == qv_model::KnownKind::file_change) {
    auto change = qv_model::from_payload<qv_model::FileChange>(payload);
    // Changes from any other source are not counted. The path goes in as recorded.
    if (change && change->source == "agent") made.insert(change->path);
  } else if (kind == qv_model::KnownKind::human_edit) {
    auto edit = qv_model::from_payload<qv_model::HumanEdit>(payload);
    if (edit) made.insert(edit->written.begin(), edit->written.end());
  }
}

// With a previous part, only the events outside its `covers` are read. That part must come from
// the same folder, because the paths in it are relative to the folder.
Part read(const StreamLog& log, const fs::path& folder, std::optional<Part> previous) {
  Part part;
  if (previous) {
    part.set = std::move(previous->set);
    for (const auto& [event, payload] : log.missing_for(previous->covers)) {
      if (payload) note_made(part.set, event.header().kind, *payload, folder);
    }
  } else {
    for (const Event* event : log.ordered()) {
      if (const auto* payload = log.payload(event->header().payload_hash)) {
        note_made(part.set, event->header().kind, *payload, folder);
      }
    }
  }
  // Marks how far this part has read, for the next call to start from.
  part.covers = log.version_vector();
  return part;
}

std::set<std::string> made_in(const Engine& engine, const fs::path& workspace) {
  std::set<std::string> result;
  // The empty part adds a closing separator, so `a/b` and `a/b/` compare equal.
  const fs::path wanted = workspace.lexically_normal() / "";
  for (const auto& [id, log] : engine.logs()) {
    Made& entry = engine.area_state<Cache>().streams[id];
    // The metadata is read again only when the number of events has changed.
    if (entry.events != log.size()) {
      std::optional<std::string> folder;
      if (owned(log, engine.device(), engine.account())) {
        if (auto meta = meta_event(log, true)) folder = meta->repo;
      }
      // Paths gathered for another folder would be wrong for this one, so the set is built anew.
      if (folder != entry.folder) entry.part.reset();
      entry.folder = std::move(folder);
      entry.events = log.size();
    }
    // Streams that `owned` turned down end here too, since no folder was set for them.
    if (!entry.folder) continue;
    // "a/b/" and "a/./b" are the folder "a/b".
    const fs::path folder = fs::path(*entry.folder).lexically_normal();
    if (folder / "" != wanted) continue;
    entry.part = read(log, folder, std::move(entry.part));
    result.insert(entry.part->set.begin(), entry.part->set.end());
  }
  return result;
}

}  // namespace qv_client_core::history::made
