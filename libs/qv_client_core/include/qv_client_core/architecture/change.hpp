#pragma once
// The architecture of a stream's change: its two ends as trees, the module
// view of the change, the judged code of both ends, and the reading ahead of
// them that leaves its results in the process's caches.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/judge/judge.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/layers.hpp"
#include "qv_arch/graph/view.hpp"
#include "qv_client_core/architecture/code.hpp"
#include "qv_client_core/architecture/histories.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::architecture {

using qv_arch::code::judge::CodeView;
using SharedCodeView = std::shared_ptr<const CodeView>;

// Whether the range runs between two object ids with nothing to replay or
// settle: its trees and histories are then fixed, and so is what is read of it.
bool plain_between_ids(const qv_client_core::history::diff::DiffRange& range);

// The (before, after) trees of a range: the before end as replayed onto the after end's base.
qv_git::Result<std::pair<qv_git::Oid, qv_git::Oid>> ends(const qv_git::Repo& repo, const qv_client_core::history::diff::DiffRange& range);

// The layers of a review policy's text; none when the policy reader refuses it.
std::vector<qv_arch::graph::Layer> policy_layers(std::string_view text);
// The layers of the review policy at `commit`; none when the commit is no
// object id or its policy is missing or refused.
std::vector<qv_arch::graph::Layer> layers_at(const qv_git::Repo& repo, std::string_view commit);

// The module view of the change, with the findings against the layers of the policy at its later end.
qv_git::Result<qv_arch::graph::View> compute(const qv_client_core::history::diff::DiffRange& range);
// The module view of the change between the (before, after) trees, which
// touches `changed`, with the findings against `layers`.
qv_git::Result<qv_arch::graph::View> module_view(const qv_git::Repo& repo,
                                                 const std::pair<qv_git::Oid, qv_git::Oid>& trees,
                                                 const std::vector<std::string>& changed,
                                                 const std::vector<qv_arch::graph::Layer>& layers);

// The two ends of a range read for code.
struct Both {
  qv_arch::graph::Graph before;
  qv_arch::graph::Graph after;
  SharedCode before_code;
  SharedCode after_code;
  SharedHistory before_history;  // of the range's `from` commit; none when its log failed
  SharedHistory after_history;   // of its `to` commit
  // What the histories were read for, so that two ranges over the same trees
  // at different commits never share a judgement.
  std::string before_history_key;
  std::string after_history_key;

  static qv_git::Result<Both> read(const qv_client_core::history::diff::DiffRange& range);
  // The same, of the range's (before, after) trees as `ends` gave them.
  static qv_git::Result<Both> read(const qv_git::Repo& repo, const qv_client_core::history::diff::DiffRange& range,
                                   const std::pair<qv_git::Oid, qv_git::Oid>& trees);
  // The judged code of the two ends, the same shared one while it is kept.
  static SharedCodeView view(const Both& both);
};

// A copy of the judged code of the range.
qv_git::Result<CodeView> code(const qv_client_core::history::diff::DiffRange& range);

// How many judgements stay in memory.
inline constexpr std::size_t kKeptViews = 4;

// Reads the range's judged code and then its module view, gently, on the
// calling thread, which keeps the lowered priority. What it read stays
// cached; its errors, giving way among them, are dropped.
void prefill(const qv_client_core::history::diff::DiffRange& range);

}  // namespace qv_client_core::architecture
