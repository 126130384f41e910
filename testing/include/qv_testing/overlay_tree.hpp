#pragma once
// Snapshot trees that hold a submodule with uncommitted work as an overlay,
// made to order, so that a test chooses exactly what the overlay records.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/overlay.hpp"
#include "qv_git/repo.hpp"

namespace qv_testing {

// One blob of an overlay; its path is relative to the submodule (base entries
// under ".quorvell-base/").
struct OverlayFile {
  std::string path;
  std::uint32_t mode;
  std::string content;
};

// `treeish` with the entry at `folder` replaced by an overlay of `marker` and `files`.
inline qv_git::Oid overlay_tree(const qv_git::Repo& repo, std::string_view treeish, const std::string& folder,
                                std::string_view marker, const std::vector<OverlayFile>& files) {
  namespace overlay = qv_git::overlay;
  auto must = [](auto result) {
    if (!result) throw std::runtime_error(result.error().text());
    return std::move(*result);
  };
  auto blob = [&](std::string_view text) {
    return must(overlay::store_blob(repo, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  };
  qv_git::Bytes lines;
  overlay::append_line(lines, overlay::kFileMode, blob(marker), folder, overlay::kMarker);
  for (const OverlayFile& file : files) overlay::append_line(lines, file.mode, blob(file.content), folder, file.path);
  auto index = must(overlay::ScratchIndex::create(repo));
  must(repo.piped({"read-tree", std::string(treeish)}, index.path(), {}));
  must(repo.piped({"update-index", "--force-remove", "--", folder}, index.path(), {}));
  must(repo.piped({"update-index", "--add", "-z", "--index-info"}, index.path(), lines));
  return must(qv_git::Oid::parse(qv_git::repo::lossy(must(repo.piped({"write-tree"}, index.path(), {})))));
}

}  // namespace qv_testing
