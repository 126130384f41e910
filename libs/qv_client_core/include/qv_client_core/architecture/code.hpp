#pragma once
// The code of a tree: the facts of every source file, read once per file
// version (from memory, then from the readings store, and only then from git,
// in parallel batches), linked into one code graph that is kept per tree and
// include hints. Readings run one at a time; a reading ahead of need gives way
// as soon as a reading the person waits for is held up by it.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/code/resolve/index.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::architecture {

using qv_arch::code::resolve::FactsMap;
using qv_arch::code::resolve::SharedFacts;
using SharedCode = std::shared_ptr<const qv_arch::code::resolve::CodeGraph>;

inline constexpr std::string_view kGaveWay = "reading ahead stopped for what is asked for now";

// The code graph of the tree, the same shared one for every caller while it
// is kept. Reports "sources" while the facts are gathered, then "names".
qv_git::Result<SharedCode> code_at(const qv_git::Repo& repo, std::string_view tree, const qv_arch::graph::Graph& graph);

// The facts of the tree's source files, submodules included: those of a
// language the readers read that a module of the tree's graph owns.
qv_git::Result<FactsMap> facts_at(const qv_git::Repo& repo, std::string_view tree, const qv_arch::graph::Graph& graph);

// How many bytes one batch of a reading takes: an eighth of each processor's
// fair share of what is to read, but never less than 64 KiB nor more than
// 32 MiB, whatever the size of the checkout.
std::uint64_t batch_budget(std::uint64_t bytes, std::optional<std::size_t> processors);

}  // namespace qv_client_core::architecture
