/*
 * Answers architecture questions about a repository's head commit, and computes the inside view of
 * one module for a range. The at_head calls share one path: head_range turns the head into a range
 * whose two ends are the same commit, and that range goes to the function that also takes an
 * ordinary range. Views made by inside are kept in a process-wide list under a lock, which is not
 * held while a view is computed.
 */
#include "qv_client_core/architecture/heads.hpp"

#include <deque>

#include "qv_arch/code/inside/inside.hpp"
#include "qv_client_core/architecture/board.hpp"
#include "qv_client_core/architecture/file_text.hpp"
#include "qv_client_core/architecture/kept.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::architecture {

namespace {

struct KeptInside {
  std::string before;
  std::string after;
  std::string module;
  std::shared_ptr<const qv_arch::graph::View> view;
};

// Allocated once and never deleted, so the list stays usable while other statics are being
// destroyed.
qv_model::Locked<std::deque<KeptInside>>& kept_insides() {
  static auto* kept = emptied_with_kept(new qv_model::Locked<std::deque<KeptInside>>("insides"));
  kept_used();
  return *kept;
}

qv_arch::graph::View empty_view() { return qv_arch::graph::view::view({}, {}, {}); }

}  // namespace

// An error means the repository or its head could not be read. An empty optional means there is no
// head commit, which the callers answer with an empty result instead of an error.
qv_git::Result<std::optional<qv_client_core::history::diff::DiffRange>> head_range(const std::string& root) {
  auto repo = qv_git::Repo::open(root);
  if (!repo) return std::unexpected(repo.error());
  auto head = repo->head();
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::optional<qv_client_core::history::diff::DiffRange>();
  return qv_client_core::history::diff::DiffRange::between(root, (*head)->text(), (*head)->text());
}


qv_git::Result<qv_arch::graph::View> inside(const qv_client_core::history::diff::DiffRange& range, std::string_view module) {
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto trees = ends(*repo, range);
  if (!trees) return std::unexpected(trees.error());
  const std::string before = trees->first.text();
  const std::string after = trees->second.text();
  {
    // The key is the text of both resolved ends plus the module, so different ranges that resolve
    // to the same ends share an entry. The enclosing block releases the lock before the slow work
    // below.
    auto kept = kept_insides().lock();
    for (const auto& entry : *kept) {
      if (entry.before == before && entry.after == after && entry.module == module) return *entry.view;
    }
  }
  auto watch = start_watching(ReadKind::Plain, false);
  auto both = Both::read(range);
  if (!both) return std::unexpected(both.error());
  auto judged = Both::view(*both);
  auto view = std::make_shared<const qv_arch::graph::View>(qv_arch::code::inside::inside(
      both->before, both->after, *both->before_code, *both->after_code, module, judged->findings));
  // Two callers that miss together both compute and both add an entry. The duplicate only costs a
  // slot, since the search stops at the first match.
  auto kept = kept_insides().lock();
  // Drops the entry added longest ago, not the least recently used: a hit does not move its entry.
  if (kept->size() >= kKeptInsides) kept->pop_front();
  kept->push_back(KeptInside{.before = before, .after = after, .module = std::string(module), .view = view});
  return *view;
}

qv_git::Result<qv_arch::graph::View> at_head(const std::string& root) {
  auto range = head_range(root);
  if (!range) return std::unexpected(range.error());
  if (!*range) return empty_view();
  return architecture::compute(**range);
}

qv_git::Result<CodeView> code_at_head(const std::string& root) {
  auto range = head_range(root);
  if (!range) return std::unexpected(range.error());
  if (!*range) return CodeView{};
  return code(**range);
}

qv_git::Result<qv_arch::graph::View> inside_at_head(const std::string& root, std::string_view module) {
  auto range = head_range(root);
  if (!range) return std::unexpected(range.error());
  if (!*range) return empty_view();
  return inside(**range, module);
}

qv_git::Result<std::optional<std::string>> file_text_at_head(const std::string& root, std::string_view path) {
  auto range = head_range(root);
  if (!range) return std::unexpected(range.error());
  if (!*range) return std::optional<std::string>();
  return file_text(**range, path, false);
}

}  // namespace qv_client_core::architecture
