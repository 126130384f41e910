#pragma once
// Getting a stream's project onto this computer: where it comes from, a free
// folder for it under the projects folder, a clone of it with its submodules,
// or a folder the author already has.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::track::checkout {

// Where a stream's project comes from and where it would go.
struct ProjectSource {
  std::string name;                   // the folder name taken from the remote, else "project"
  std::optional<std::string> remote;  // as the stream's metadata holds it
  std::string suggested;              // a free folder for the project under the projects folder
  std::string projects_dir;
  std::optional<std::string> branch;  // the stream's branch
  bool has_checkout = false;          // the stream's project has a folder here that exists
  friend bool operator==(const ProjectSource&, const ProjectSource&) = default;
};

// Where a known project would be checked out.
struct CheckoutPlace {
  std::string suggested;
  std::string projects_dir;
  std::optional<std::string> remote;
  friend bool operator==(const CheckoutPlace&, const CheckoutPlace&) = default;
};

struct GotProject {
  std::string root;                   // the new checkout's top folder
  std::optional<std::string> branch;  // the stream's branch when the checkout was switched to it
  friend bool operator==(const GotProject&, const GotProject&) = default;
};

// {"name", "remote", "suggested", "projectsDir", "branch", "hasCheckout"}, in that order.
nlohmann::ordered_json to_json(const ProjectSource& source);
// {"suggested", "projectsDir", "remote"}, in that order.
nlohmann::ordered_json to_json(const CheckoutPlace& place);
// {"root", "branch"}, in that order.
nlohmann::ordered_json to_json(const GotProject& got);

// Whether `name` can be joined to a folder without leaving it: not empty, no
// "/", not "." or "..", not absolute.
bool plain_name(std::string_view name);

// The folder name an address or path gives: its last piece after "/" or ":",
// trailing "/" and ".git" taken off; none when nothing plain is left.
std::optional<std::string> name_of(std::string_view address);

// The first of base/name, base/name-2, base/name-3 ... that is missing or an
// empty folder; nothing is made. A name that would leave `base` is refused.
EngineResult<std::filesystem::path> free_folder(const std::filesystem::path& base, std::string_view name);

using Progress = std::function<void(const std::string&)>;

// Clones `remote` into `destination` (a full path that is missing or an empty
// folder), adopts it as a checkout of the stream's project and, when asked and
// the clone has it, switches to the stream's branch. The engine is locked only
// to read the stream and to adopt the clone; every step's line reaches
// `progress`. A remote that names a transport which runs a program is
// refused, and a remote's user information is shown nowhere.
EngineResult<GotProject> get_project(qv_model::Locked<Engine>& engine, std::string_view stream,
                                     std::string_view remote, std::string_view destination, bool submodules,
                                     bool checkout_branch, const Progress& progress);

// Adopts the checkout at `folder` for the stream's project; its top folder.
EngineResult<std::string> use_checkout(qv_model::Locked<Engine>& engine, std::string_view stream,
                                       std::string_view folder);

// Where the stream's project comes from, and the free folder it would take.
EngineResult<ProjectSource> project_source(Engine& engine, std::string_view stream);
EngineResult<CheckoutPlace> checkout_place(Engine& engine, std::string_view project);

}  // namespace qv_client_core::track::checkout
