#include "commands/files.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app_state.hpp"
#include "qv_git/repo.hpp"

namespace quorvell::commands {
namespace {

namespace fs = std::filesystem;
using qv_client_core::edit::FileWrite;

// Never more in one answer, however much is asked for.
constexpr std::uint64_t kMaxWindow = 33'554'432;

std::expected<fs::path, std::string> edit_root(AppState& state, const std::optional<std::string>& stream,
                                               const std::optional<std::string>& workspace) {
  if (workspace) return fs::path(*workspace);
  if (!stream) return std::unexpected(std::string("there is no checkout to edit the file in"));
  auto repo = state.engine->lock()->driver_repo(*stream);
  if (!repo) return std::unexpected(repo.error().text());
  if (!*repo) return std::unexpected(std::string("the stream has no checkout on this computer"));
  return fs::path(**repo);
}

// The folder a stream's recorded versions are read in: its own checkout, which
// only the computer that drives it has.
std::expected<fs::path, std::string> read_root(AppState& state, const std::optional<std::string>& stream,
                                               const std::optional<std::string>& workspace) {
  if (workspace) return fs::path(*workspace);
  if (!stream) return std::unexpected(std::string("there is no checkout to read the file from"));
  auto engine = state.engine->lock();
  auto own = engine->is_own(*stream);
  if (!own) return std::unexpected(own.error().text());
  if (!*own) return std::unexpected(std::string("open a checkout of this stream's project to see its changes"));
  auto repo = engine->stream_repo(*stream);
  if (!repo) return std::unexpected(repo.error().text());
  if (!*repo) return std::unexpected(std::string("the stream has no repository"));
  return fs::path(**repo);
}

// The submodule's repository when the path names one inside the checkout;
// anything else, ".." or a folder that leads out included, is passed over.
std::optional<qv_git::Repo> submodule_repo(const qv_git::Repo& top, const std::optional<std::string>& submodule) {
  if (!submodule) return std::nullopt;
  std::string_view path = *submodule;
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  const fs::path relative(path);
  if (std::ranges::any_of(relative, [](const fs::path& name) { return name == ".."; })) return std::nullopt;
  auto repo = qv_git::Repo::open(top.root() / relative);
  if (!repo) return std::nullopt;
  std::error_code error;
  const fs::path inner = fs::canonical(repo->root(), error);
  const fs::path outer = fs::canonical(top.root(), error);
  if (error || inner == outer) return std::nullopt;
  auto [left, right] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  if (left != outer.end()) return std::nullopt;
  return std::move(*repo);
}

// The repository that holds the version, the submodule's first, with its size.
qv_git::Result<std::pair<qv_git::Repo, std::uint64_t>> find_blob(const fs::path& root,
                                                                 const std::optional<std::string>& submodule,
                                                                 const qv_git::Oid& id) {
  auto top = qv_git::Repo::open(root);
  if (!top) return std::unexpected(top.error());
  std::vector<qv_git::Repo> candidates;
  if (auto inner = submodule_repo(*top, submodule)) candidates.push_back(std::move(*inner));
  candidates.push_back(std::move(*top));
  for (qv_git::Repo& repo : candidates) {
    auto size = repo.blob_size(id);
    if (!size) return std::unexpected(size.error());
    if (*size) return std::pair(std::move(repo), **size);
  }
  return std::unexpected(qv_git::GitError::message("this version of the file is not in this checkout; fetch to see it"));
}

template <class T>
Json list_of(const std::vector<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(item.to_json());
  return list;
}

}  // namespace

Answer disk_file(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                 std::string path) {
  auto root = edit_root(state, stream, workspace);
  if (!root) return std::unexpected(root.error());
  auto file = qv_client_core::edit::read_file(*root, path);
  if (!file) return std::unexpected(file.error().text());
  return file->to_json();
}

Answer save_edits(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                  std::vector<FileWrite> writes) {
  if (stream && !workspace) {
    auto saved = state.hub->save_edits(*stream, writes);
    if (!saved) return std::unexpected(saved.error().text());
    return list_of(*saved);
  }
  auto root = edit_root(state, std::nullopt, workspace);
  if (!root) return std::unexpected(root.error());
  auto written = qv_client_core::edit::write_files(*root, writes);
  if (!written) return std::unexpected(written.error().text());
  return list_of(*written);
}

Answer uses_outside(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                    std::string name, std::vector<std::string> except) {
  auto root = edit_root(state, stream, workspace);
  if (!root) return std::unexpected(root.error());
  auto uses = qv_client_core::edit::uses_outside(*root, name, except);
  if (!uses) return std::unexpected(uses.error().text());
  return list_of(*uses);
}

Answer file_bytes(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                  std::optional<std::string> submodule, std::string blob, std::uint64_t offset, std::uint64_t length) {
  auto root = read_root(state, stream, workspace);
  if (!root) return std::unexpected(root.error());
  auto id = qv_git::Oid::parse(blob);
  if (!id) return std::unexpected(id.error().text());
  auto found = find_blob(*root, submodule, *id);
  if (!found) return std::unexpected(found.error().text());
  auto& [repo, size] = *found;
  std::optional<fs::path> cache;
  if (!state.data_folder.empty()) cache = state.data_folder / "blob-cache";
  auto part = repo.blob_part(*id, size, offset, std::min(length, kMaxWindow), cache);
  if (!part) return std::unexpected(part.error().text());
  Json::binary_t reply(std::vector<std::uint8_t>(8 + part->size()));
  for (std::size_t at = 0; at < 8; ++at) reply[at] = static_cast<std::uint8_t>(size >> (8 * at));
  std::ranges::copy(*part, reply.begin() + 8);
  return Json::binary(std::move(reply));
}

void add_file_commands(CommandTable& table) {
  table.add("disk_file", Runs::pool, {"stream", "workspace", "path"}, &disk_file);
  table.add("file_bytes", Runs::pool, {"stream", "workspace", "submodule", "blob", "offset", "length"}, &file_bytes,
            Answers::bytes);
  table.add("save_edits", Runs::pool, {"stream", "workspace", "writes"}, &save_edits);
  table.add("uses_outside", Runs::pool, {"stream", "workspace", "name", "except"}, &uses_outside);
}

}  // namespace quorvell::commands
