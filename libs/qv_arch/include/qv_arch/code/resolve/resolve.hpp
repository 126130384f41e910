#pragma once
// The facts of every code file of one tree, linked into one code graph: which
// files take part and which are test code, the files each import names, the
// nodes, the edges that names and structural typing give, in stable orders, so
// that the graph is the same for any number of threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/code/resolve/index.hpp"
#include "qv_arch/graph/graph.hpp"

namespace qv_arch::code::resolve {

// What a tree's build tells the resolver beyond its files.
struct Hints {
  std::vector<std::string> include_dirs;  // from the compilation database, in its order

  friend bool operator==(const Hints&, const Hints&) = default;
};

// Told (files of all finished chunks, files that take part) after each linked
// chunk, from the linking workers: it may run on several threads at once and
// see values out of order across them.
using Watcher = std::function<void(std::uint64_t done, std::uint64_t total)>;

// How the work is cut for a number of files on a number of threads.
struct Chunking {
  std::size_t import_chunk = 0;   // files per import thread
  std::size_t import_chunks = 0;  // import threads
  std::size_t link_chunk = 0;     // files per linking chunk
  std::size_t link_chunks = 0;
  std::size_t workers = 0;  // linking threads
};
Chunking chunking(std::size_t files, std::size_t threads);

// The hardware threads the system reports; 4 when it cannot tell.
std::size_t hardware_threads();

// Never fails: a file that cannot take part is left out, a name that does not
// resolve gives nothing. The facts and the graph are only read.
CodeGraph resolve_watched(const graph::Graph& graph, const FactsMap& facts, const Hints& hints, const Watcher& watcher);
// The same as if the system had `threads` hardware threads.
CodeGraph resolve_watched(const graph::Graph& graph, const FactsMap& facts, const Hints& hints, const Watcher& watcher,
                          std::size_t threads);
// Without a watcher.
CodeGraph resolve(const graph::Graph& graph, const FactsMap& facts, const Hints& hints);

}  // namespace qv_arch::code::resolve
