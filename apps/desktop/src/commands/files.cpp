/*
 * Reads and writes checkout files for the editor and serves raw pieces of stored file versions.
 * Commands that touch files on disk find their folder through edit_root, while file_bytes uses
 * read_root, since it needs a repository that holds the blob and not a checkout driven here.
 * Saving has two routes: through the hub for a stream, or straight to disk for a workspace.
 */
#include "commands/files.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app_state.hpp"
#include "commands/diff.hpp"
#include "commands/projects.hpp"
#include "qv_client_core/history/files.hpp"

namespace quorvell::commands {
namespace {

namespace fs = std::filesystem;
using qv_client_core::context::edit::FileWrite;

// A stream's folder passes two tests: the engine's lookup may fail, and it may succeed with no
// checkout on this computer. Each has its own error text, so the double dereference below is
// reached only with a path present.
std::expected<fs::path, std::string> edit_root(AppState& state, const std::optional<std::string>& stream,
                                               const std::optional<std::string>& workspace) {
  if (workspace) {
    if (auto refused = unknown_workspace(state, *workspace)) return std::unexpected(*refused);
    return fs::path(*workspace);
  }
  if (!stream) return std::unexpected(std::string("there is no checkout to edit the file in"));
  auto repo = state.engine->lock()->driver_repo(*stream);
  if (!repo) return std::unexpected(repo.error().text());
  if (!*repo) return std::unexpected(std::string("the stream has no checkout on this computer"));
  return fs::path(**repo);
}

// A file that changed on disk since the editor read it is told apart: the page offers to read it again.
CommandError saving_error(const qv_client_core::context::edit::EditError& error) {
  if (error.kind() == qv_client_core::context::edit::EditError::Kind::Changed) return {CommandError::Kind::ChangedOnDisk, error.text()};
  return error.text();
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
  auto file = qv_client_core::context::edit::read_file(*root, path);
  if (!file) return std::unexpected(file.error().text());
  return file->to_json();
}

Answer save_edits(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                  std::vector<FileWrite> writes) {
  // Only a stream given without a workspace goes through the hub. When both are given the
  // workspace wins, and the writes go to its files directly.
  if (stream && !workspace) {
    auto saved = state.hub->save_edits(*stream, writes);
    if (!saved) {
      // The hub's error may carry an edit error inside. That one goes through saving_error, so a
      // file changed on disk keeps its own kind on this route too; anything else is passed on as
      // text.
      const auto& edit = saved.error().edit_error();
      return std::unexpected(edit ? saving_error(*edit) : CommandError(saved.error().text()));
    }
    return list_of(*saved);
  }
  // The stream is left out on purpose: this point is reached with a workspace, or with neither,
  // and then edit_root answers its error about the missing checkout.
  auto root = edit_root(state, std::nullopt, workspace);
  if (!root) return std::unexpected(root.error());
  auto written = qv_client_core::context::edit::write_files(*root, writes);
  if (!written) return std::unexpected(saving_error(written.error()));
  return list_of(*written);
}

Answer uses_outside(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                    std::string name, std::vector<std::string> except) {
  auto root = edit_root(state, stream, workspace);
  if (!root) return std::unexpected(root.error());
  auto uses = qv_client_core::context::edit::uses_outside(*root, name, except);
  if (!uses) return std::unexpected(uses.error().text());
  return list_of(*uses);
}

Answer file_bytes(AppState& state, std::optional<std::string> stream, std::optional<std::string> workspace,
                  std::optional<std::string> submodule, std::string blob, std::uint64_t offset, std::uint64_t length) {
  auto root = read_root(state, stream, workspace);
  if (!root) return std::unexpected(root.error());
  auto part = qv_client_core::history::diff::blob_part(*root, submodule, blob, offset, length, blob_cache(state));
  if (!part) return std::unexpected(part.error().text());
  const auto& [size, bytes] = *part;
  // The whole version's size first, 8 bytes little-endian, then the bytes asked for.
  Json::binary_t reply(std::vector<std::uint8_t>(8 + bytes.size()));
  // Byte `at` takes bits 8 * at and up, so a size of 300 gives 44, 1 and then six zeros. With 5
  // bytes read, the reply is 13 long, and the header still tells the size of the whole version.
  for (std::size_t at = 0; at < 8; ++at) reply[at] = static_cast<std::uint8_t>(size >> (8 * at));
  std::ranges::copy(bytes, reply.begin() + 8);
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
