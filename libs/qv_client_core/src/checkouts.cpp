// Where a stream works before it has a checkout of its own: the checkout it
// waits for, and the scratch folder of a stream without a project.

#include <filesystem>
#include <system_error>

#include "qv_client_core/engine.hpp"
#include "qv_client_core/project.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_client_core {
namespace {

namespace fs = std::filesystem;

std::string pending_key(std::string_view stream) { return "checkout.pending:" + std::string(stream); }

// An object with "path" and an optional "branch" (other keys skipped), or the array [path, branch].
std::optional<PendingCheckout> read_pending(std::string_view text) {
  auto document = qv_model::strict_json::parse(text);
  if (!document) return std::nullopt;
  const nlohmann::ordered_json* path = nullptr;
  const nlohmann::ordered_json* branch = nullptr;
  if (document->is_object()) {
    if (auto found = document->find("path"); found != document->end()) path = &*found;
    if (auto found = document->find("branch"); found != document->end()) branch = &*found;
  } else if (document->is_array() && document->size() == 2) {
    path = &(*document)[0];
    branch = &(*document)[1];
  }
  if (!path || !path->is_string()) return std::nullopt;
  PendingCheckout pending{.path = path->get<std::string>()};
  if (branch && !branch->is_null()) {
    if (!branch->is_string()) return std::nullopt;
    pending.branch = branch->get<std::string>();
  }
  return pending;
}

// A checkout has arrived once its folder holds a repository with a commit.
bool arrived(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(folder / ".git", error)) || error) return false;
  auto repo = qv_git::Repo::open(folder);
  if (!repo) return false;
  auto head = repo->head();
  return head && head->has_value();
}

}  // namespace

fs::path Engine::scratch_dir(std::string_view stream) const {
  if (personal_root_) return personal_root_->parent_path() / "scratch" / stream;
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  if (error) temporary = "/tmp";
  return temporary / "quorvell" / "scratch" / stream;
}

EngineResult<std::optional<PendingCheckout>> Engine::pending_checkout(std::string_view stream) {
  auto stored = store_.setting(pending_key(stream));
  if (!stored) return std::unexpected(EngineError::store(stored.error()));
  if (!*stored) return std::optional<PendingCheckout>();
  return read_pending(**stored);
}

EngineResult<std::optional<std::string>> Engine::adopt_pending_checkout(std::string_view stream,
                                                                        std::uint64_t now_ms) {
  auto pending = pending_checkout(stream);
  if (!pending) return std::unexpected(pending.error());
  if (!*pending || !arrived((*pending)->path)) return std::optional<std::string>();

  // Moving in: the folder becomes a workspace of the stream's project and the stream's repository.
  auto current = meta(stream);
  if (!current) return std::unexpected(current.error());
  auto checkout = project::inspect((*pending)->path);
  if (!checkout) return std::unexpected(checkout.error());
  const auto& identity = checkout->identity;
  if (current->project && *current->project != identity.key) {
    return std::unexpected(EngineError::other_project(checkout->top));
  }
  if (auto recorded = record_workspace(*checkout, now_ms); !recorded) return std::unexpected(recorded.error());
  qv_model::StreamMeta moved = std::move(*current);
  moved.repo = checkout->top;
  moved.project = identity.key;
  if (identity.url) moved.remote = identity.url;
  StreamLog* log = find(stream);
  if (!log) return std::unexpected(EngineError::unknown_stream(stream));
  if (auto recorded = record_into(*log, moved, TxnId::new_(), now_ms); !recorded) {
    return std::unexpected(recorded.error());
  }

  if (auto cleared = store_.set_setting(pending_key(stream), std::nullopt); !cleared) {
    return std::unexpected(EngineError::store(cleared.error()));
  }
  return std::optional<std::string>(checkout->top);
}

}  // namespace qv_client_core
