// Getting a stream's project onto this computer: a free folder under the
// projects folder, a clone with its submodules, or a folder already here.

#include "qv_client_core/track/checkout.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/sync/mirror.hpp"
#include "qv_client_core/track/checkouts.hpp"
#include "qv_git/branches.hpp"
#include "qv_git/submodules.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::track::checkout {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) { return qv_model::utf8::lossy(path.string()); }

// An absent value is written as JSON null, so its key is present either way.
nlohmann::ordered_json or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// Missing, or an empty folder. A path whose status cannot be read counts as
// missing, so an unreadable projects folder cannot keep the search going.
bool free_at(const fs::path& path) {
  std::error_code error;
  auto status = fs::status(path, error);
  // This test has to stand before the folder test: status reports a missing path as an error too,
  // and would otherwise let it count as taken.
  if (error) return true;
  if (!fs::is_directory(status)) return false;
  // A folder that exists but cannot be listed counts as taken, unlike a path whose status fails.
  fs::directory_iterator entries(path, error);
  return !error && entries == fs::directory_iterator();
}

// "ext::" runs a command of the address's own, "fd::" talks over inherited descriptors.
bool runs_a_program(std::string_view address) {
  // Five characters cover the longer prefix, and substr gives fewer for a short address instead of
  // throwing. Lowering makes "EXT::" match as well; the characters go in as unsigned because
  // tolower is undefined for negative values.
  std::string lower(address.substr(0, 5));
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.starts_with("ext::") || lower.starts_with("fd::");
}

}  // namespace

nlohmann::ordered_json to_json(const ProjectSource& source) {
  return {{"name", source.name},
          {"remote", or_null(source.remote)},
          {"suggested", source.suggested},
          {"projectsDir", source.projects_dir},
          {"branch", or_null(source.branch)},
          {"hasCheckout", source.has_checkout}};
}

nlohmann::ordered_json to_json(const CheckoutPlace& place) {
  return {{"suggested", place.suggested}, {"projectsDir", place.projects_dir}, {"remote", or_null(place.remote)}};
}

nlohmann::ordered_json to_json(const GotProject& got) { return {{"root", got.root}, {"branch", or_null(got.branch)}}; }

// Accepts a single step below a folder. An empty name or "." would mean the folder itself, ".."
// its parent, a slash some deeper place, and a NUL would end the path early in system calls.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Takes the last part of an address: "host:team/app.git/" loses its slash, then everything up to
// "team/", then ".git", and gives "app".
std::optional<std::string> name_of(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  // The colon counts too, for the short form "host:app.git" that has no slash.
  if (auto cut = address.find_last_of("/:"); cut != std::string_view::npos) address.remove_prefix(cut + 1);
  while (address.ends_with(".git")) address.remove_suffix(4);
  // ".git" alone leaves an empty text and an address ending in "/.." leaves "..". Callers get
  // nothing for these and fall back to another name.
  if (!plain_name(address)) return std::nullopt;
  return std::string(address);
}

// Tries "app", then "app-2", "app-3" and so on until one is free. Nothing is created or reserved,
// so the folder may be filled before it is used; get_project looks again for that reason.
EngineResult<fs::path> free_folder(const fs::path& base, std::string_view name) {
  if (!plain_name(name)) return std::unexpected(EngineError::refused('"' + std::string(name) + "\" is no folder name"));
  const std::string plain(name);
  fs::path candidate = base / plain;
  for (int n = 2; !free_at(candidate); ++n) candidate = base / (plain + "-" + std::to_string(n));
  return candidate;
}

// The order matters: checks first, then the clone, then the record of the checkout, and only then
// the branch and the fetch. Up to the clone a failure records nothing; after it a failure leaves
// the clone on disk, as nothing here removes it.
EngineResult<GotProject> get_project(qv_model::Locked<Engine>& engine, std::string_view stream,
                                     std::string_view remote, std::string_view destination, bool submodules,
                                     bool checkout_branch, const Progress& progress) {
  const std::string_view address = qv_model::utf8::trim(remote);
  // The address may come from a teammate's metadata: refused before anything is made for it.
  if (runs_a_program(address)) {
    return std::unexpected(EngineError::refused(
        "the clone did not work: an address starting with ext:: or fd:: would run a program"));
  }
  const fs::path dest(std::string(qv_model::utf8::trim(destination)));
  // A relative path would be resolved against whatever folder the program happens to run in.
  if (!dest.is_absolute()) return std::unexpected(EngineError::refused(text_of(dest) + " is not a full path"));
  if (engine::project::holds_something(dest)) {
    return std::unexpected(EngineError::refused(text_of(dest) + " is not empty; pick another folder"));
  }
  std::error_code error;
  // Only the parent is made here and the last folder is left to the clone. Parents that exist
  // already are no error.
  fs::create_directories(dest.parent_path(), error);
  if (error) {
    return std::unexpected(
        EngineError::io("cannot create \"" + text_of(dest.parent_path()) + "\": " + error.message()));
  }

  std::optional<std::string> branch;
  {
    // The engine is locked for this one call, not through the long clone that follows. An unknown
    // stream also ends here, before anything is downloaded.
    auto meta = engine.lock()->meta(stream);
    if (!meta) return std::unexpected(meta.error());
    branch = std::move(meta->branch);
  }

  // The address can carry a user name and password, which must not show up in the progress text.
  progress("Cloning " + qv_git::ops::without_user_info(remote));
  auto repo = qv_git::clone_repo(address, dest, submodules, progress);
  if (!repo) return std::unexpected(EngineError::refused("the clone did not work: " + repo.error().text()));

  auto inspected = engine::project::inspect(text_of(repo->root()));
  if (!inspected) return std::unexpected(inspected.error());
  // Refuses a checkout of another project than the one the stream names, and otherwise records it
  // as a folder of that project. Unlike move_into, it does not rewrite the stream's metadata.
  auto top = track::adopt_checkout(*engine.lock(), stream, *inspected, now_ms());
  if (!top) return std::unexpected(top.error());

  // The branch stays empty unless the switch below succeeds, so the caller can tell whether the
  // stream's branch was checked out.
  GotProject got{.root = std::move(*top)};
  if (branch && checkout_branch) {
    // A lookup that fails checks nothing out, as a branch the remote lacks does.
    auto found = repo->remote_branch("origin", *branch);
    if (found && *found) {
      progress("Checking out " + *branch);
      // A failed switch is reported, although the clone is already on disk and recorded by now.
      if (auto switched = repo->switch_to(**found); !switched) return std::unexpected(EngineError::git(switched.error()));
      got.branch = std::move(branch);
    }
  }

  progress("Fetching the stream's changes");
  // Without the team server's copy the checkout still serves; its changes show once fetched.
  (void)sync::fetch_snapshots(engine, stream);
  return got;
}

// Does for a folder already on disk what get_project does after its clone, but leaves the checked
// out branch alone. The result is the checkout's top folder, which need not be the folder passed
// in.
EngineResult<std::string> use_checkout(qv_model::Locked<Engine>& engine, std::string_view stream,
                                       std::string_view folder) {
  // An unknown stream is named before its folder is looked at.
  if (auto known = engine.lock()->meta(stream); !known) return std::unexpected(known.error());
  auto inspected = engine::project::inspect(folder);
  if (!inspected) return std::unexpected(inspected.error());
  auto top = track::adopt_checkout(*engine.lock(), stream, *inspected, now_ms());
  if (!top) return std::unexpected(top.error());
  (void)sync::fetch_snapshots(engine, stream);
  return top;
}

// Works out what to offer for a stream: with a remote ending in "team/app.git" and "app" already
// filled, the name is "app" and the suggested folder ends in "app-2". Without a usable address the
// name is "project".
EngineResult<track::checkout::ProjectSource> project_source(Engine& engine, std::string_view stream) {
  auto current = engine.meta(stream);
  if (!current) return std::unexpected(current.error());
  std::optional<std::string> name;
  if (current->remote) name = track::checkout::name_of(*current->remote);
  auto dir = track::projects_dir(engine);
  if (!dir) return std::unexpected(dir.error());

  bool has_checkout = false;
  if (current->project) {
    // A registry that does not read hides no checkout: the window offers to get the project.
    if (auto known = engine.projects()) {
      auto found = std::ranges::find(*known, *current->project, &engine::project::ProjectView::id);
      // A recorded folder that is gone does not count; one that still exists is enough.
      has_checkout =
          found != known->end() && std::ranges::any_of(found->workspaces, &engine::project::WorkspaceView::exists);
    }
  }
  track::checkout::ProjectSource source{.name = name.value_or("project"),
                                 .remote = current->remote,
                                 .projects_dir = checkout::text_of(*dir),
                                 .branch = current->branch,
                                 .has_checkout = has_checkout};
  // Filled in last because free_folder needs the name chosen above.
  auto suggested = track::checkout::free_folder(*dir, source.name);
  if (!suggested) return std::unexpected(suggested.error());
  source.suggested = checkout::text_of(*suggested);
  return source;
}

// Starts from a project instead of a stream. The project must be found in the registry, so here a
// registry that does not read is an error.
EngineResult<track::checkout::CheckoutPlace> checkout_place(Engine& engine, std::string_view project) {
  auto known = engine.projects();
  if (!known) return std::unexpected(known.error());
  auto found = std::ranges::find(*known, project, &engine::project::ProjectView::id);
  if (found == known->end()) {
    return std::unexpected(EngineError::refused("no project " + std::string(project) + " on this machine"));
  }
  auto dir = track::projects_dir(engine);
  if (!dir) return std::unexpected(dir.error());
  std::optional<std::string> name;
  if (found->remote) name = track::checkout::name_of(*found->remote);
  // The project's own name steps in when the address gives none; free_folder refuses it if it is
  // no plain name.
  auto suggested = track::checkout::free_folder(*dir, name.value_or(found->name));
  if (!suggested) return std::unexpected(suggested.error());
  return track::checkout::CheckoutPlace{
      .suggested = checkout::text_of(*suggested), .projects_dir = checkout::text_of(*dir), .remote = found->remote};
}

}  // namespace qv_client_core::track::checkout
