#pragma once
// What a commit's git history says about its files, read from the log of its
// latest commits once per commit and shared by everyone who judges it.

#include <cstddef>
#include <memory>
#include <string_view>

#include "qv_arch/graph/history.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::architecture {

using SharedHistory = std::shared_ptr<const qv_arch::History>;

// How many of a commit's latest commits its history reads, merges left out.
inline constexpr std::uint64_t kHistoryCommits = 2000;
// How many histories stay in memory.
inline constexpr std::size_t kKeptHistories = 4;

// The history of the commit, null when it has none: the text is not a commit
// id, or git could not give its log. Only a history that was read is kept.
SharedHistory history_at(const qv_git::Repo& repo, std::string_view commit);

}  // namespace qv_client_core::architecture
