#pragma once
// The architecture of a stream's change: its two ends as trees, and the
// reading ahead of them that leaves its results in the process's caches.

#include <utility>

#include "qv_client_core/history/range.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::architecture {

// The (before, after) trees of a range: the before end as replayed onto the after end's base.
qv_git::Result<std::pair<qv_git::Oid, qv_git::Oid>> ends(const qv_git::Repo& repo, const diff::DiffRange& range);

// Reads the module graph and the code facts of the range's after end and then of its before end,
// gently, on the calling thread, which keeps the lowered priority. What it
// read stays cached; its errors, giving way among them, are dropped.
void prefill(const diff::DiffRange& range);

}  // namespace qv_client_core::architecture
