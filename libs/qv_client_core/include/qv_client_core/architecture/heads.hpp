#pragma once
// A module's inside in a change, and the views of a checkout at its head
// commit, for the window when no stream is involved. A repository without
// commits answers with the empty views and no text.

#include <optional>
#include <string>
#include <string_view>

#include "qv_client_core/architecture/change.hpp"

namespace qv_client_core::architecture {

// How many insides stay in memory.
inline constexpr std::size_t kKeptInsides = 64;

// The inside of one module of the change: its types and files at both ends.
qv_git::Result<qv_arch::graph::View> inside(const qv_client_core::history::diff::DiffRange& range, std::string_view module);

// The head commit as both points of a range; none for a repository without commits.
qv_git::Result<std::optional<qv_client_core::history::diff::DiffRange>> head_range(const std::string& root);
qv_git::Result<qv_arch::graph::View> at_head(const std::string& root);
qv_git::Result<CodeView> code_at_head(const std::string& root);
qv_git::Result<qv_arch::graph::View> inside_at_head(const std::string& root, std::string_view module);
qv_git::Result<std::optional<std::string>> file_text_at_head(const std::string& root, std::string_view path);

}  // namespace qv_client_core::architecture
