/*
 * Reads the code and file contents at the two ends of a range and turns them into a JSON view of
 * scores or a verdict on the change. code_ends does the reading that both paths share: crap scores
 * each end, while changed_report also asks which lines differ, and check_verdict judges that
 * report. Errors are passed up as they come, and with no reports configured neither path reads any
 * code. Two small stores shared by the whole process hold file lists and changed lines for
 * repeated calls on one range.
 */
#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_client_core/architecture/parts.hpp"
#include "qv_client_core/checks/crap.hpp"

#include <deque>
#include <tuple>

#include "qv_model/locked.hpp"

namespace qv_client_core::checks::crap {

namespace {

using Blobs = std::map<std::string, std::string, std::less<>>;

// The latest few answers git gave about objects that never change (a tree's
// files, the lines between two trees), by what was asked, so that asking
// about the same range again runs no git here.
template <class Key, class Value>
class Recent {
 public:
  // The size must be at least 1: with 0 the first keep would pop from an empty deque.
  Recent(const char* name, std::size_t size) : kept_(name), size_(size) {}

  // Returns a copy made under the lock, so callers may move from it. A hit does not refresh the
  // entry.
  std::optional<Value> find(const Key& key) {
    auto kept = kept_.lock();
    for (const auto& [held, value] : *kept) {
      if (held == key) return value;
    }
    return std::nullopt;
  }
  // With a size of 4, the fifth keep pushes out the first entry, even if it was found a moment
  // ago. Duplicates are not looked for: two threads that miss the same key at once both add it,
  // and find returns the older one.
  void keep(Key key, Value value) {
    auto kept = kept_.lock();
    if (kept->size() >= size_) kept->pop_front();
    kept->emplace_back(std::move(key), std::move(value));
  }

 private:
  qv_model::Locked<std::deque<std::pair<Key, Value>>> kept_;
  std::size_t size_;
};

// By the repository's folder and the tree.
Recent<std::pair<std::string, std::string>, Blobs>& tree_blobs() {
  // Not deleted anywhere, so no destructor runs at exit while another thread may still use it.
  static auto* kept = new Recent<std::pair<std::string, std::string>, Blobs>("tree blobs", 8);
  return *kept;
}

// By the repository's folder, both trees and the files asked about.
using LinesKey = std::tuple<std::string, std::string, std::string, std::vector<std::string>>;
Recent<LinesKey, qv_git::repo::ChangedLines>& tree_lines() {
  static auto* kept = new Recent<LinesKey, qv_git::repo::ChangedLines>("changed lines", 4);
  return *kept;
}

// Flattens the files of all parts into one map from path to blob text. A part with prefix "lib/"
// and a file "a.cpp" gives "lib/a.cpp"; if a path came up twice, the first would stay.
qv_git::Result<Blobs> blobs_of(const qv_git::Repo& repo, const std::string& root, std::string_view tree) {
  std::pair<std::string, std::string> key{root, std::string(tree)};
  if (auto kept = tree_blobs().find(key)) return std::move(*kept);
  auto read = architecture::parts(repo, tree);
  if (!read) return std::unexpected(read.error());
  Blobs blobs;
  for (const auto& part : read->list) {
    for (const auto& file : part.files) blobs.emplace(part.prefix + file.path, file.blob.text());
  }
  // A submodule that was not there may be checked out later: only a whole reading is kept.
  if (read->complete) tree_blobs().keep(std::move(key), blobs);
  return blobs;
}

// The files are compared in order as part of the key, so the same files listed differently are a
// new question. An error is not kept and is asked again next time.
qv_git::Result<qv_git::repo::ChangedLines> lines_between(const qv_git::Repo& repo, const std::string& root,
                                                         const std::string& from, const std::string& to,
                                                         std::vector<std::string> files) {
  LinesKey key{root, from, to, std::move(files)};
  if (auto kept = tree_lines().find(key)) return std::move(*kept);
  // The files were moved into the key, so they are read back from it; the key is moved on only
  // after git has answered.
  auto changed = repo.changed_lines(from, to, std::get<3>(key));
  if (changed) tree_lines().keep(std::move(key), *changed);
  return changed;
}

}  // namespace

// The ends are resolved once, and both the code and the blobs are read from that one pair of
// trees, so they describe the same state. The commit field carries the tree's text, which
// changed_report later hands to lines_between.
qv_git::Result<std::pair<End, End>> code_ends(const history::diff::DiffRange& range) {
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto trees = architecture::ends(*repo, range);
  if (!trees) return std::unexpected(trees.error());
  auto both = architecture::Both::read(*repo, range, *trees);
  if (!both) return std::unexpected(both.error());
  auto before = blobs_of(*repo, range.root, trees->first.text());
  if (!before) return std::unexpected(before.error());
  auto after = blobs_of(*repo, range.root, trees->second.text());
  if (!after) return std::unexpected(after.error());
  return std::pair{End{.commit = trees->first.text(), .code = both->before_code, .blobs = std::move(*before)},
                   End{.commit = trees->second.text(), .code = both->after_code, .blobs = std::move(*after)}};
}

qv_git::Result<nlohmann::ordered_json> crap(const history::diff::DiffRange& range, const std::optional<std::string>& module,
                                            const std::optional<std::string>& personal) {
  const auto policy = rules(range.root, personal);
  const auto reports = read_reports(range.root, policy.reports);
  if (policy.reports.empty()) return view_json(reports, policy, std::nullopt, std::nullopt);
  const auto key = project_of(range.root);
  auto ends = code_ends(range);
  if (!ends) return std::unexpected(ends.error());
  // One limit and one project key serve both ends, so that the two scores can be compared.
  const auto limit = limit_of(policy);
  return view_json(reports, policy, score(ends->first, key, limit, module), score(ends->second, key, limit, module));
}

qv_git::Result<nlohmann::ordered_json> crap_at_head(const std::string& root, const std::optional<std::string>& module,
                                                    const std::optional<std::string>& personal) {
  auto range = architecture::head_range(root);
  if (!range) return std::unexpected(range.error());
  // head_range can succeed and still hold no range, which gives an empty view and not an error.
  // Hence the double dereference below: one for the result, one for the optional.
  if (!*range) {
    return nlohmann::ordered_json{
        {"reports", nlohmann::ordered_json::array()}, {"command", nullptr}, {"freeUpTo", 0}, {"before", nullptr},
        {"after", nullptr}};
  }
  return crap(**range, module, personal);
}

qv_git::Result<nlohmann::json> changed_report(const history::diff::DiffRange& range, const review::CrapRules& rules) {
  if (rules.reports.empty()) return setup_report();
  const auto reports = read_reports(range.root, rules.reports);
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto ends = code_ends(range);
  if (!ends) return std::unexpected(ends.error());
  // Stays empty when no file differs between the ends; git is then not asked for lines.
  qv_git::repo::ChangedLines lines;
  if (auto files = changed_files(ends->first, ends->second); !files.empty()) {
    auto changed = lines_between(*repo, range.root, ends->first.commit, ends->second.commit, std::move(files));
    if (!changed) return std::unexpected(changed.error());
    lines = std::move(*changed);
  }
  return touched_report(ends->first, ends->second, lines, rules, reports, project_of(range.root));
}

// strict affects only how the finished report is judged, not what is read for it.
qv_git::Result<std::optional<Verdict>> check_verdict(const history::diff::DiffRange& range, const review::CrapRules& rules,
                                                     bool strict) {
  auto report = changed_report(range, rules);
  if (!report) return std::unexpected(report.error());
  return verdict_of(*report, strict);
}

}  // namespace qv_client_core::checks::crap
