/*
 * Answers what changed in a range's architecture, once as a module view and once as a judgement of
 * the code. Both resolve the range to a before and an after tree, read the after end first, and
 * compare the two. Code judgements are kept at two levels: by range, which answers without opening
 * the repository here, and by the identity of the two code graphs plus their history keys. The
 * reads run under nested progress watches, whose order and lifetime decide what the board shows.
 * Prefilling runs both answers ahead of time and drops their results.
 */
#include "qv_client_core/architecture/change.hpp"

#include <algorithm>
#include <deque>

#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/graphs.hpp"
#include "qv_client_core/architecture/hints.hpp"
#include "qv_client_core/architecture/kept.hpp"
#include "qv_client_core/architecture/parts.hpp"
#include "qv_client_core/history/diff.hpp"
#include "qv_client_core/review/policy.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

namespace history = qv_arch::graph::history;

constexpr std::string_view kPolicyFile = ".quorvell/policy.toml";

// A judgement with what it was made from. The weak pointers let the code graphs be freed while the
// entry stays; such an entry can no longer match and is dropped at the next insertion.
struct KeptView {
  std::weak_ptr<const qv_arch::code::resolve::CodeGraph> before_code;
  std::weak_ptr<const qv_arch::code::resolve::CodeGraph> after_code;
  std::string before_history_key;
  std::string after_history_key;
  SharedCodeView view;
};

qv_model::Locked<std::deque<KeptView>>& kept_views() {
  static auto* kept = emptied_with_kept(new qv_model::Locked<std::deque<KeptView>>("views"));
  kept_used();
  return *kept;
}

// Compares identity, not content. Locking first matters: an expired pointer never matches, even if
// a new graph were placed at the old address.
bool same_graph(const std::weak_ptr<const qv_arch::code::resolve::CodeGraph>& kept, const SharedCode& code) {
  auto alive = kept.lock();
  return alive && alive == code;
}

// Empty when the history could not be read, so a judgement made without a history never matches
// one made with it.
std::string history_key(const qv_client_core::history::diff::DiffRange& range, const std::string& commit, const SharedHistory& history) {
  return history ? range.root + "@" + commit : std::string();
}

// The judgements of plain ranges between two commit ids, asked again as the
// window polls: the two commits fix both trees and both histories, so the
// answer needs no git run to find them again.
struct KeptRange {
  qv_client_core::history::diff::DiffRange range;
  std::vector<std::string> hints;  // the checkout's include folders, which the code graphs were linked with
  // Held strongly, so a kept range can still answer after the code graphs behind it are gone.
  SharedCodeView view;
};

qv_model::Locked<std::deque<KeptRange>>& kept_ranges() {
  static auto* kept = emptied_with_kept(new qv_model::Locked<std::deque<KeptRange>>("views"));
  kept_used();
  return *kept;
}

}  // namespace

// Only such a range has a fixed answer: a name in place of an id could move to another commit, and
// a replayed or settled range is not just its two commits.
bool plain_between_ids(const qv_client_core::history::diff::DiffRange& range) {
  return !range.replay && !range.settle && qv_git::Oid::parse(range.from) && qv_git::Oid::parse(range.to);
}

// Gives the before tree, then the after tree. The before side goes through the replay helper,
// while the after side must be an object id, so any other text in range.to is an error.
qv_git::Result<std::pair<qv_git::Oid, qv_git::Oid>> ends(const qv_git::Repo& repo, const qv_client_core::history::diff::DiffRange& range) {
  auto before = qv_client_core::history::diff::replayed_from(repo, range);
  if (!before) return std::unexpected(before.error());
  auto to = qv_git::Oid::parse(range.to);
  if (!to) return std::unexpected(to.error());
  auto after = repo.tree_of(to->text());
  if (!after) return std::unexpected(after.error());
  return std::pair{std::move(before->first), std::move(*after)};
}

// A policy that does not parse yields no layers instead of an error, so a broken policy file does
// not block the view.
std::vector<qv_arch::graph::Layer> policy_layers(std::string_view text) {
  auto policy = review::Policy::parse(text);
  if (!policy) return {};
  std::vector<qv_arch::graph::Layer> layers;
  for (auto& layer : policy->architecture.layers) {
    layers.push_back({.name = std::move(layer.name), .modules = std::move(layer.modules)});
  }
  return layers;
}

// Returns no layers when the commit is not an id, the file is absent or empty, or git fails to
// read it.
std::vector<qv_arch::graph::Layer> layers_at(const qv_git::Repo& repo, std::string_view commit) {
  // The commit text comes from recorded events: only an object id reaches git.
  auto id = qv_git::Oid::parse(commit);
  if (!id) return {};
  auto text = repo.file_at(id->text(), kPolicyFile);
  if (!text || !*text) return {};
  return policy_layers(**text);
}

qv_git::Result<qv_arch::graph::View> compute(const qv_client_core::history::diff::DiffRange& range) {
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  // Layers come from the policy committed at the range's newer end, so uncommitted edits to the
  // policy have no effect.
  auto layers = layers_at(*repo, range.to);
  auto trees = ends(*repo, range);
  if (!trees) return std::unexpected(trees.error());
  auto changed = changed_paths(*repo, trees->first.text(), trees->second.text());
  if (!changed) return std::unexpected(changed.error());
  return module_view(*repo, *trees, *changed, layers);
}

qv_git::Result<qv_arch::graph::View> module_view(const qv_git::Repo& repo,
                                                 const std::pair<qv_git::Oid, qv_git::Oid>& trees,
                                                 const std::vector<std::string>& changed,
                                                 const std::vector<qv_arch::graph::Layer>& layers) {
  // The after end is read first because the board gives it the first half of the bar, and the
  // before end the second.
  const auto& [before, after] = trees;
  auto watch = start_watching(ReadKind::Modules, before != after);
  // An end whose graph is kept reads nothing: the board goes on showing the reading under way.
  if (!graph_kept(after.text())) watch.at("after");
  auto after_read = graph_at(repo, after.text());
  if (!after_read) return std::unexpected(after_read.error());
  if (!graph_kept(before.text())) watch.at("before");
  auto before_read = graph_at(repo, before.text());
  if (!before_read) return std::unexpected(before_read.error());
  auto view = qv_arch::graph::view::view(before_read->graph, after_read->graph, changed);
  std::vector<std::string> repositories = before_read->submodules;
  repositories.insert(repositories.end(), after_read->submodules.begin(), after_read->submodules.end());
  // Submodules of both ends are merged, so one that was added or removed is still listed. Sorting
  // comes first because unique drops only neighbouring duplicates.
  std::ranges::sort(repositories);
  repositories.erase(std::ranges::unique(repositories).begin(), repositories.end());
  view.repositories = std::move(repositories);
  return qv_arch::graph::layers::with_layers(std::move(view), layers);
}

qv_git::Result<Both> Both::read(const qv_client_core::history::diff::DiffRange& range) {
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto trees = ends(*repo, range);
  if (!trees) return std::unexpected(trees.error());
  return read(*repo, range, *trees);
}

qv_git::Result<Both> Both::read(const qv_git::Repo& repo, const qv_client_core::history::diff::DiffRange& range,
                                const std::pair<qv_git::Oid, qv_git::Oid>& trees) {
  const auto& [before, after] = trees;
  const bool two = before != after;
  Both both;
  // Lives until the return, so the steps of both ends fall under one reading. Equal trees count as
  // a single end and use the one-ended slices.
  auto watch = start_watching(ReadKind::Code, two);
  watch.at(two ? "after" : "");
  auto after_read = graph_at(repo, after.text());
  if (!after_read) return std::unexpected(after_read.error());
  // The code reading needs the module graph just read, so the graphs are moved into the result
  // only after both code readings are done.
  auto after_code = code_at(repo, after.text(), after_read->graph);
  if (!after_code) return std::unexpected(after_code.error());
  watch.at("before");
  auto before_read = graph_at(repo, before.text());
  if (!before_read) return std::unexpected(before_read.error());
  auto before_code = code_at(repo, before.text(), before_read->graph);
  if (!before_code) return std::unexpected(before_code.error());
  both.before = std::move(before_read->graph);
  both.after = std::move(after_read->graph);
  both.before_code = std::move(*before_code);
  both.after_code = std::move(*after_code);
  // A history that cannot be read leaves the judgement without it.
  const std::string& from = range.from_commit ? *range.from_commit : range.from;
  const std::string& to = range.to_commit ? *range.to_commit : range.to;
  both.before_history = history_at(repo, from);
  both.after_history = history_at(repo, to);
  both.before_history_key = history_key(range, from, both.before_history);
  both.after_history_key = history_key(range, to, both.after_history);
  return both;
}

// Looks for a kept judgement first, then judges without holding the lock, so other callers are not
// blocked meanwhile, and takes the lock again to store the result.
SharedCodeView Both::view(const Both& both) {
  auto matches = [&](const KeptView& kept) {
    return same_graph(kept.before_code, both.before_code) && same_graph(kept.after_code, both.after_code) &&
           kept.before_history_key == both.before_history_key && kept.after_history_key == both.after_history_key;
  };
  {
    auto kept = kept_views().lock();
    for (const auto& entry : *kept) {
      if (matches(entry)) return entry.view;
    }
  }
  auto watch = start_watching(ReadKind::Plain, false);
  // Moves the bar to the start of the last slice, 0.94 under a code reading, before the judging
  // begins.
  report("findings", 0, 1, "");
  CodeView view = qv_arch::code::judge::code_view(both.before, both.after, *both.before_code, *both.after_code);
  // Findings from history need the after side. A missing before side is passed on as an empty
  // optional, which is distinct from a history that gave no findings.
  if (both.after_history) {
    auto after = history::changes_together(*both.after_history, both.after, *both.after_code);
    std::optional<std::vector<qv_arch::graph::Finding>> before;
    if (both.before_history) {
      before = history::changes_together(*both.before_history, both.before, *both.before_code);
    }
    auto joined = history::changes_together_across(before, after);
    view.findings.insert(view.findings.end(), std::make_move_iterator(joined.begin()),
                         std::make_move_iterator(joined.end()));
    // Counted again over the whole list, since the findings just appended may include new ones.
    view.new_findings = static_cast<std::uint64_t>(std::ranges::count_if(
        view.findings, [](const qv_arch::graph::Finding& finding) {
          return finding.status == qv_arch::graph::Status::new_;
        }));
    view.hotspots = history::hotspots(*both.after_history, both.after, *both.after_code);
  }
  auto shared = std::make_shared<const CodeView>(std::move(view));
  auto kept = kept_views().lock();
  // Dead entries go first, so that they do not push a live one out at the size limit below.
  std::erase_if(*kept, [](const KeptView& entry) {
    return entry.before_code.expired() || entry.after_code.expired();
  });
  if (kept->size() >= kKeptViews) kept->pop_front();
  kept->push_back(KeptView{.before_code = both.before_code,
                           .after_code = both.after_code,
                           .before_history_key = both.before_history_key,
                           .after_history_key = both.after_history_key,
                           .view = shared});
  return shared;
}

qv_git::Result<CodeView> code(const qv_client_core::history::diff::DiffRange& range) {
  // Holds the board open across reading and judging. Being Plain, it lets the watch inside the
  // reading set the Code kind, which then stays in force for the findings step after that inner
  // watch has ended.
  auto watch = start_watching(ReadKind::Plain, false);
  const bool keepable = plain_between_ids(range);
  // The include folders come from the checkout's files, which may change under the same commits.
  const auto hints = keepable ? include_hints(range.root) : std::vector<std::string>{};
  auto same = [&](const KeptRange& entry) { return entry.range == range && entry.hints == hints; };
  if (keepable) {
    auto kept = kept_ranges().lock();
    for (const auto& entry : *kept) {
      if (same(entry)) return *entry.view;
    }
  }
  auto both = Both::read(range);
  if (!both) return std::unexpected(both.error());
  auto view = Both::view(*both);
  // A judgement made without one of the histories is not kept by its range:
  // the next ask reads them again.
  if (keepable && !both->before_history_key.empty() && !both->after_history_key.empty()) {
    auto kept = kept_ranges().lock();
    // The lock was free during the reading, so another caller may have stored the same range by
    // now.
    if (std::ranges::none_of(*kept, same)) {
      if (kept->size() >= kKeptViews) kept->pop_front();
      kept->push_back(KeptRange{.range = range, .hints = hints, .view = view});
    }
  }
  return *view;
}

// Failures are dropped, and a failed code judgement does not stop the module view. The work is
// done for the graphs and judgements it leaves kept for later calls.
void prefill(const qv_client_core::history::diff::DiffRange& range) {
  qv_git::parallel::gently([&] {
    auto repo = qv_git::Repo::open(range.root);
    if (!repo) return;
    auto trees = ends(*repo, range);
    if (!trees) return;
    // One watch over both: the page sees one reading from the build files to
    // the code. The code reads each end's module graph on its way, so the
    // module view after it reads nothing more and the bar never stalls.
    auto watch = start_watching(ReadKind::Code, trees->first != trees->second);
    (void)code(range);
    (void)architecture::compute(range);
  });
}

}  // namespace qv_client_core::architecture
