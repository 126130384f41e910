#include "qv_client_core/track/checkout_status.hpp"

#include "qv_model/utf8.hpp"

namespace qv_client_core::workspace {
namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

qv_git::Result<StatusView> checkout_status(std::string_view folder) {
  auto repo = qv_git::Repo::open(std::string(folder));
  if (!repo) return std::unexpected(repo.error());
  auto status = repo->status();
  if (!status) return std::unexpected(status.error());
  auto branches = repo->branches();
  if (!branches) return std::unexpected(branches.error());
  return StatusView{.workspace = qv_model::utf8::lossy(repo->root().string()),
                    .status = std::move(*status),
                    .branches = std::move(*branches)};
}

nlohmann::ordered_json to_json(const StatusView& view) {
  const qv_git::ops::Status& status = view.status;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const qv_git::ops::StatusFile& file : status.files) {
    files.push_back({{"path", file.path},
                     {"origPath", or_null(file.orig_path)},
                     {"staged", std::string(1, file.x)},
                     {"unstaged", std::string(1, file.y)},
                     {"submodule", or_null(file.submodule)}});
  }
  nlohmann::ordered_json branches = nlohmann::ordered_json::array();
  for (const qv_git::ops::BranchInfo& branch : view.branches) {
    branches.push_back({{"name", branch.name},
                        {"current", branch.current},
                        {"remote", branch.remote},
                        {"upstream", or_null(branch.upstream)}});
  }
  return {{"workspace", view.workspace}, {"branch", or_null(status.branch)}, {"head", or_null(status.head)},
          {"upstream", or_null(status.upstream)}, {"ahead", status.ahead}, {"behind", status.behind},
          {"files", std::move(files)}, {"branches", std::move(branches)}};
}

}  // namespace qv_client_core::workspace
