/*
 * Answers the diff viewer's requests by finding the versions to compare, having git compare them
 * and writing the result as JSON. The stream commands share one path: teammate_snapshots first,
 * then a range read from the engine, then the comparison. The engine's lock is a temporary that
 * lasts for the one statement that takes it, so the slow git work runs without it. The commands
 * for a single file find a repository folder through read_root and read blobs there. Failures
 * travel back as text in std::unexpected.
 */
#include "commands/diff.hpp"

#include <utility>

#include "app_state.hpp"
#include "commands/projects.hpp"
#include "qv_client_core/history/diff.hpp"
#include "qv_client_core/history/files.hpp"
#include "qv_client_core/history/made.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/history/steps.hpp"
#include "qv_client_core/sync/mirror.hpp"

namespace quorvell::commands {

namespace diff = qv_client_core::history::diff;

// Ownership is asked under the engine's lock, which ends with that statement, so the fetch starts
// with the lock free. The stream commands call this before they read a range and stop with its
// text when either step fails.
std::expected<void, std::string> teammate_snapshots(AppState& state, const std::string& stream) {
  {
    auto own = state.engine->lock()->is_own(stream);
    if (!own) return std::unexpected(own.error().text());
    if (*own) return {};
  }
  auto fetched = qv_client_core::sync::fetch_snapshots(*state.engine, stream);
  if (!fetched) return std::unexpected(fetched.error().text());
  return {};
}

// An empty data folder has to give nullopt: joined with the name it would make a relative path,
// and the cache would land in whatever directory the process runs in.
std::optional<std::filesystem::path> blob_cache(const AppState& state) {
  if (state.data_folder.empty()) return std::nullopt;
  return state.data_folder / "blob-cache";
}

// An unset optional never equals a literal, and any other scope text falls through instead of
// being refused. With turn "t1", scope "branch" gives Branch and drops the turn, while scope "x"
// gives Turn "t1"; "x" without a turn gives Stream.
diff::DiffScope scope_of(const std::optional<std::string>& turn, const std::optional<std::string>& scope) {
  if (scope == "since-review") return {.kind = diff::DiffScope::Kind::SinceReview};
  if (scope == "branch") return {.kind = diff::DiffScope::Kind::Branch};
  if (turn) return {.kind = diff::DiffScope::Kind::Turn, .turn = *turn};
  return {.kind = diff::DiffScope::Kind::Stream};
}

std::expected<diff::DiffRange, std::string> read_range(AppState& state, const std::string& stream,
                                                       const diff::DiffScope& scope) {
  auto range = qv_client_core::history::diff::diff_range(*state.engine->lock(), stream, scope);
  if (!range) return std::unexpected(range.error().text());
  auto settled = range->settled();
  if (!settled) return std::unexpected(settled.error().text());
  return std::move(*settled);
}

// A workspace arrives as a plain path from the caller, so it is used only when unknown_workspace
// does not refuse it; a stream's folder comes from the engine. With both given the stream is not
// looked at, and with neither the result is an error.
std::expected<std::string, std::string> read_root(AppState& state, const std::optional<std::string>& stream,
                                                  const std::optional<std::string>& workspace) {
  if (workspace) {
    if (auto refused = unknown_workspace(state, *workspace)) return std::unexpected(*refused);
    return *workspace;
  }
  if (!stream) return std::unexpected(std::string("there is no checkout to read the file from"));
  auto root = qv_client_core::history::diff::diff_root(*state.engine->lock(), *stream);
  if (!root) return std::unexpected(root.error().text());
  return std::move(*root);
}

Answer stream_diff(AppState& state, std::string stream, std::optional<std::string> turn,
                   std::optional<std::string> scope) {
  const diff::DiffScope asked = scope_of(turn, scope);
  if (auto fetched = teammate_snapshots(state, stream); !fetched) return std::unexpected(fetched.error());
  auto range = qv_client_core::history::diff::diff_range(*state.engine->lock(), stream, asked);
  if (!range) return std::unexpected(range.error().text());
  // git runs with the engine let go.
  auto view = diff::compute(*range);
  if (!view) return std::unexpected(view.error().text());
  // The lock is taken a second time, after the comparison, to look up what was made under the root
  // the range was read from. The filter needs the finished view as well, so it comes last.
  auto made = qv_client_core::history::made::made_in(*state.engine->lock(), range->root);
  return diff::to_json(diff::without_build_output(std::move(*view), made));
}

Answer stream_steps(AppState& state, std::string stream) {
  if (auto fetched = teammate_snapshots(state, stream); !fetched) return std::unexpected(fetched.error());
  auto list = qv_client_core::history::steps::step_ranges(*state.engine->lock(), stream);
  if (!list) return std::unexpected(list.error().text());
  // The steps and the landed tree come from the same locked call, so both describe one moment of
  // the stream.
  auto views = qv_client_core::history::steps::compute_steps(list->steps, list->landed_tree);
  if (!views) return std::unexpected(views.error().text());
  return qv_client_core::history::steps::to_json(*views);
}

Answer stream_commits(AppState& state, std::string stream) {
  if (auto fetched = teammate_snapshots(state, stream); !fetched) return std::unexpected(fetched.error());
  auto span = qv_client_core::history::steps::landing_span(*state.engine->lock(), stream);
  if (!span) return std::unexpected(span.error().text());
  // An empty span inside a successful result is not a failure, so it answers an empty list; a
  // failed lookup has already returned above.
  if (!*span) return Json::array();
  auto ranges = qv_client_core::history::steps::commit_ranges(**span);
  if (!ranges) return std::unexpected(ranges.error().text());
  // The span's head tree takes the place the landed tree has in stream_steps, which lets both
  // commands share compute_steps.
  auto views = qv_client_core::history::steps::compute_steps(*ranges, (*span)->head_tree);
  if (!views) return std::unexpected(views.error().text());
  return qv_client_core::history::steps::to_json(*views);
}

Answer workspace_diff(AppState& state, std::string workspace) {
  if (auto refused = unknown_workspace(state, workspace)) return std::unexpected(*refused);
  looked_at(state, workspace);
  auto view = diff::worktree(workspace);
  if (!view) return std::unexpected(view.error().text());
  return diff::to_json(*view);
}

Answer file_text(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                 std::optional<std::string> submodule, std::string blob) {
  auto root = read_root(state, stream, workspace);
  if (!root) return std::unexpected(root.error());
  auto text = diff::blob_text(*root, submodule, blob);
  if (!text) return std::unexpected(text.error().text());
  return Json(std::move(*text));
}

Answer file_hunks(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                  std::optional<std::string> submodule, std::optional<std::string> old_blob,
                  std::optional<std::string> new_blob, std::uint64_t from_line, std::uint64_t length) {
  auto root = read_root(state, stream, workspace);
  if (!root) return std::unexpected(root.error());
  auto window = diff::hunks_part(*root, submodule, old_blob, new_blob, from_line, length);
  if (!window) return std::unexpected(window.error().text());
  return Json::array({std::move(window->text), window->reached_end});
}

Answer file_change(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                   std::optional<std::string> submodule, std::string old_blob, std::string new_blob,
                   std::uint64_t from) {
  auto root = read_root(state, stream, workspace);
  if (!root) return std::unexpected(root.error());
  auto change = diff::blob_change(*root, submodule, old_blob, new_blob, from, blob_cache(state));
  if (!change) return std::unexpected(change.error().text());
  if (!*change) return Json(nullptr);
  return Json::array({(*change)->first, (*change)->second});
}

// The names in braces are those of the request, in the order of the handler's parameters after
// state: "old" feeds old_blob and "fromLine" feeds from_line. Reordering one side alone would put
// values into the wrong parameters.
void add_diff_commands(CommandTable& table) {
  table.add("file_change", Runs::pool, {"stream", "workspace", "submodule", "old", "new", "from"}, &file_change);
  table.add("file_hunks", Runs::pool, {"stream", "workspace", "submodule", "old", "new", "fromLine", "length"},
            &file_hunks);
  table.add("file_text", Runs::pool, {"stream", "workspace", "submodule", "blob"}, &file_text);
  table.add("stream_diff", Runs::pool, {"stream", "turn", "scope"}, &stream_diff);
  table.add("stream_commits", Runs::pool, {"stream"}, &stream_commits);
  table.add("stream_steps", Runs::pool, {"stream"}, &stream_steps);
  table.add("workspace_diff", Runs::pool, {"workspace"}, &workspace_diff);
}

}  // namespace quorvell::commands
