/*
 * Checks a repository folder against the engine's known roots, then lets git list new files, count
 * what ignore patterns would cover, or write the patterns down. A refusal or a git error ends the
 * command and travels back as its text. The version check needs no folder: it turns what git says
 * about itself into a reply with a fixed set of keys.
 */
#include "commands/ignores.hpp"

#include <string_view>
#include <utility>

#include "app_state.hpp"
#include "qv_client_core/track/checkout_status.hpp"
#include "qv_client_core/track/git_work.hpp"
#include "qv_model/utf8.hpp"

namespace quorvell::commands {
namespace {

constexpr std::string_view kVersionPrefix = "git version ";

// Turns the lookup round: its error becomes the returned text and a known root gives nullopt, so a
// filled result means the caller must stop.
std::optional<std::string> unknown_root(AppState& state, std::string_view root) {
  auto known = qv_client_core::track::git::known_root(*state.engine, root);
  if (!known) return known.error().text();
  return std::nullopt;
}

}  // namespace

Answer new_files(AppState& state, std::string root, std::string folder) {
  if (auto refused = unknown_root(state, root)) return std::unexpected(*refused);
  auto files = qv_client_core::track::workspace::new_files(root, folder);
  if (!files) return std::unexpected(files.error().text());
  return Json(*files);
}

Answer ignore_preview(AppState& state, std::string root, std::vector<std::string> patterns) {
  if (auto refused = unknown_root(state, root)) return std::unexpected(*refused);
  auto repo = qv_git::Repo::open(root);
  if (!repo) return std::unexpected(repo.error().text());
  auto counts = repo->ignore_preview(patterns);
  if (!counts) return std::unexpected(counts.error().text());
  Json list = Json::array();
  for (const auto& [untracked, tracked] : *counts) list.push_back(Json::array({untracked, tracked}));
  return list;
}

Answer add_ignores(AppState& state, std::string root, std::vector<std::string> patterns, bool local) {
  if (auto refused = unknown_root(state, root)) return std::unexpected(*refused);
  // The lambda gathers the outcome in one value, be it a failed open, a failed write or the path.
  // A plain early return here would skip the wake below.
  auto written = [&]() -> Answer {
    auto repo = qv_git::Repo::open(root);
    if (!repo) return std::unexpected(repo.error().text());
    auto path = repo->add_ignores(patterns, local);
    if (!path) return std::unexpected(path.error().text());
    // A path's bytes need not be valid UTF-8, while JSON text must be, hence the lossy conversion.
    return Json(qv_model::utf8::lossy(path->native()));
  }();
  // Whether or not it wrote, the watcher looks again, so the status shown follows the file.
  if (state.sink) {
    if (auto watch = state.sink->watch.get()) watch->wake();
  }
  return written;
}

// A failed check is data here, not an error: `version` is then null and `problem` and `detail` are
// filled, and the other way round on success.
Json git_check_of(const qv_git::Result<std::string>& version) {
  Json check = Json::object();
  if (version) {
    std::string_view text = *version;
    // "git version 2.40.1" becomes "2.40.1"; text without the prefix is kept whole.
    if (text.starts_with(kVersionPrefix)) text.remove_prefix(kVersionPrefix.size());
    check["version"] = std::string(text);
  } else {
    check["version"] = nullptr;
  }
  if (version) {
    check["problem"] = nullptr;
    check["detail"] = nullptr;
  } else {
    // Every kind but TooOld is reported as "missing", so `detail` is what tells such failures
    // apart.
    check["problem"] = version.error().kind() == qv_git::GitError::Kind::TooOld ? "old" : "missing";
    check["detail"] = version.error().text();
  }
  check["needed"] = qv_git::repo::min_git();
  return check;
}

Answer git_check() { return git_check_of(qv_git::repo::git_version()); }

void add_ignore_commands(CommandTable& table) {
  table.add("add_ignores", Runs::pool, {"root", "patterns", "local"}, &add_ignores);
  table.add("git_check", Runs::pool, {}, &git_check);
  table.add("ignore_preview", Runs::pool, {"root", "patterns"}, &ignore_preview);
  table.add("new_files", Runs::pool, {"root", "folder"}, &new_files);
}

}  // namespace quorvell::commands
