/*
 * Reads both ends of a diff range, with their code graphs, changed paths and layers, so that
 * reports can compare them. A request first looks in a process-wide list of recent readings,
 * guarded by one lock; on a miss it reads the repository and adds the result if that reading was
 * whole. A kept entry is only usable while both of its code graphs are still in memory somewhere
 * else. Change reports are kept on the shared reading itself, so they last as long as it does.
 */
#include "qv_client_core/architecture/with_ends.hpp"

#include "qv_client_core/architecture/arch_tools_change.hpp"

#include <algorithm>
#include <deque>
#include <utility>

#include "qv_client_core/architecture/graphs.hpp"
#include "qv_client_core/architecture/hints.hpp"
#include "qv_client_core/architecture/kept.hpp"
#include "qv_client_core/architecture/parts.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

// A kept reading holds its code graphs weakly: the code cache alone decides
// how many of those large graphs stay in memory.
struct KeptToolRange {
  qv_client_core::history::diff::DiffRange range;
  std::vector<std::string> hints;  // the checkout's include folders, which the code graphs were linked with
  std::shared_ptr<const RangeRead> read;
  std::weak_ptr<const qv_arch::code::resolve::CodeGraph> before_code;
  std::weak_ptr<const qv_arch::code::resolve::CodeGraph> after_code;
};

qv_model::Locked<std::deque<KeptToolRange>>& kept_tool_ranges() {
  static auto* kept = emptied_with_kept(new qv_model::Locked<std::deque<KeptToolRange>>("tool ranges"));
  kept_used();
  return *kept;
}

// Finds a kept reading with the same range and the same include folders; with different folders
// the graphs would be linked differently. Entries that have lost either graph are dropped first,
// so dead ones do not fill the list.
std::optional<ToolRange> kept_tool_range(const qv_client_core::history::diff::DiffRange& range, const std::vector<std::string>& hints) {
  auto ranges = kept_tool_ranges().lock();
  std::erase_if(*ranges, [](const KeptToolRange& entry) {
    return entry.before_code.expired() || entry.after_code.expired();
  });
  for (const auto& entry : *ranges) {
    if (entry.range != range || entry.hints != hints) continue;
    ToolRange found{.read = entry.read, .before_code = entry.before_code.lock(), .after_code = entry.after_code.lock()};
    // A graph's last owner may let go between the sweep above and these two locks, so both
    // pointers are tested again. Once taken they own the graphs, and ToolRange::ends() can
    // dereference them.
    if (found.before_code && found.after_code) return found;
  }
  return std::nullopt;
}

// The range read afresh, and whether it read everything: a reading that missed
// a submodule or a history is not kept, so the next ask tries them again.
qv_git::Result<std::pair<ToolRange, bool>> read_range(const qv_client_core::history::diff::DiffRange& range) {
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto trees = ends(*repo, range);
  if (!trees) return std::unexpected(trees.error());
  auto both = Both::read(*repo, range, *trees);
  if (!both) return std::unexpected(both.error());
  auto changed = changed_paths(*repo, trees->first.text(), trees->second.text());
  if (!changed) return std::unexpected(changed.error());
  auto layers = layers_at(*repo, range.to);
  auto view = module_view(*repo, *trees, *changed, layers);
  if (!view) return std::unexpected(view.error());
  const bool whole = graph_kept(trees->first.text()) && graph_kept(trees->second.text()) &&
                     !both->before_history_key.empty() && !both->after_history_key.empty();
  // Members in braces are initialised in order, so the code view is taken from both before its
  // before and after parts are moved out.
  auto read = std::make_shared<RangeRead>(RangeRead{.view = std::move(*view),
                                                    .code = Both::view(*both),
                                                    .before = std::move(both->before),
                                                    .after = std::move(both->after),
                                                    .paths = std::move(*changed),
                                                    .layers = std::move(layers)});
  return std::pair{ToolRange{.read = std::move(read), .before_code = both->before_code, .after_code = both->after_code},
                   whole};
}

}  // namespace

architecture::tools::Ends ToolRange::ends() const {
  return architecture::tools::Ends{read->before, *before_code, read->after, *after_code, read->paths};
}

qv_git::Result<ToolRange> tool_range(const qv_client_core::history::diff::DiffRange& range) {
  // A range that is not keepable skips the list both ways: it is read afresh on each request and
  // not stored.
  const bool keepable = plain_between_ids(range);
  // The include folders come from the checkout's files, which may change under the same commits.
  const auto hints = keepable ? include_hints(range.root) : std::vector<std::string>{};
  if (keepable) {
    if (auto found = kept_tool_range(range, hints)) return std::move(*found);
  }
  auto read = read_range(range);
  if (!read) return std::unexpected(read.error());
  auto& [fresh, whole] = *read;
  if (keepable && whole) {
    // The lock is taken only now, after the slow read, so other lookups do not wait for it.
    auto ranges = kept_tool_ranges().lock();
    // The front is the entry added longest ago. A hit does not move an entry back, so a reading in
    // frequent use can still be the one dropped.
    if (ranges->size() >= kKeptViews) ranges->pop_front();
    ranges->push_back(KeptToolRange{.range = range,
                                .hints = hints,
                                .read = fresh.read,
                                .before_code = fresh.before_code,
                                .after_code = fresh.after_code});
  }
  return std::move(fresh);
}

architecture::tools::Json change_report(const ToolRange& read, const architecture::tools::Json& args) {
  // The dumped arguments are the key, and the store belongs to the shared reading, so requests
  // that find the same kept range also find its finished reports. No lock is held while a report
  // is made, which lets two callers build the same one at once.
  const std::string key = args.dump();
  if (auto made = read.read->change_reports->lock()->find(key)) return std::move(*made);
  auto made = architecture::tools::change_report(read.read->view, *read.read->code, read.ends(), args);
  read.read->change_reports->lock()->insert(key, made, 1);
  return made;
}

qv_git::Result<architecture::tools::Answer> with_ends(const qv_client_core::history::diff::DiffRange& range, const Report& report) {
  auto read = tool_range(range);
  if (!read) return std::unexpected(read.error());
  // The local reading owns the graphs and stays in scope until the report returns. If reading
  // failed, the report is not called at all.
  return report(read->ends());
}

}  // namespace qv_client_core::architecture
