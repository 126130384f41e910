#pragma once
// A tree as the repositories it is made of: the repository itself and every
// submodule at the commit the tree records for it, with the prefixes that turn
// their paths into project paths; and the texts of blobs, kept process-wide.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"
#include "qv_git/tree.hpp"

namespace qv_client_core::architecture {

struct Part {
  qv_git::Repo repo;
  std::string prefix;  // empty for the top repository, else the submodule's project path and "/"
  std::vector<qv_git::tree::TreeFile> files;
};

struct Parts {
  std::vector<Part> list;  // depth first, in link order
  bool complete = true;    // every submodule link up to the depth bound gave its parts
};

inline constexpr std::uint64_t kTextLimit = 16 * 1024 * 1024;

// The parts of a tree; only reading the top tree can fail.
qv_git::Result<Parts> parts(const qv_git::Repo& repo, std::string_view tree, std::string prefix = "",
                            int depth = 0);

// Link paths come from tree contents, which any commit may hold: only a path
// with no empty, "." or ".." part, not absolute, is ever joined to a folder.
bool plain_relative(std::string_view path);

// The repository of a submodule that holds `commit`, none when it is not
// checked out, is not its own repository, lies outside the checkout or lacks it.
std::optional<qv_git::Repo> submodule(const qv_git::Repo& repo, std::string_view path, std::string_view commit);

// The project paths that differ between two trees, submodules followed file by
// file: a rename gives its new path, then its old one. Only comparing the top
// trees can fail; a submodule that cannot be compared is listed as its own path.
qv_git::Result<std::vector<std::string>> changed_paths(const qv_git::Repo& repo, std::string_view old_tree,
                                                       std::string_view new_tree, std::string prefix = "",
                                                       int depth = 0);

// The part's files that some build-file reader wants, as (project path, blob), in the part's order.
std::vector<std::pair<std::string, qv_git::Oid>> build_files(const Part& part);

// The texts of the blobs of at most 16 MiB, served from the process's text cache where it has them.
qv_git::Result<std::map<qv_git::Oid, std::string>> texts(const qv_git::Repo& repo, std::vector<qv_git::Oid> ids);

}  // namespace qv_client_core::architecture
