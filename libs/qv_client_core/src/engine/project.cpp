#include "qv_client_core/engine/project.hpp"

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::engine::project {

std::expected<Inspected, EngineError> inspect(std::string_view folder) {
  // The error names the folder as the caller gave it, which is what the author picked.
  auto repo = qv_git::Repo::open(std::string(qv_model::utf8::trim(folder)));
  if (!repo) return std::unexpected(EngineError::not_a_worktree(std::string(folder), repo.error().text()));
  auto identity = repo->identity();
  if (!identity) return std::unexpected(EngineError::not_a_worktree(std::string(folder), identity.error().text()));
  return Inspected{std::move(*identity), qv_model::utf8::lossy(repo->root().string())};
}

}  // namespace qv_client_core::engine::project
