#pragma once
// The text of one file at an end of a change, followed into the submodules
// the tree links to.

#include <optional>
#include <string>
#include <string_view>

#include "qv_client_core/history/range.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::architecture {

// The text of `path` in `tree`, or in a submodule the tree links to on the
// way, at most three submodule levels below the top. None for a file that is
// not there, a submodule that is not checked out, or a path that is not a
// plain path inside the tree.
qv_git::Result<std::optional<std::string>> text_in(const qv_git::Repo& repo, std::string_view tree,
                                                   std::string_view path, int depth = 0);

// The text at the range's before end when `before` is set, else at its after end.
qv_git::Result<std::optional<std::string>> file_text(const qv_client_core::history::diff::DiffRange& range, std::string_view path,
                                                     bool before);

}  // namespace qv_client_core::architecture
