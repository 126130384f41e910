#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/architecture/heads.hpp"
#include "qv_client_core/architecture/parts.hpp"
#include "qv_client_core/checks/crap.hpp"

namespace qv_client_core::crap {

namespace {

qv_git::Result<std::map<std::string, std::string, std::less<>>> blobs_of(const qv_git::Repo& repo,
                                                                           std::string_view tree) {
  auto read = architecture::parts(repo, tree);
  if (!read) return std::unexpected(read.error());
  std::map<std::string, std::string, std::less<>> blobs;
  for (const auto& part : read->list) {
    for (const auto& file : part.files) blobs.emplace(part.prefix + file.path, file.blob.text());
  }
  return blobs;
}

}  // namespace

qv_git::Result<std::pair<End, End>> code_ends(const diff::DiffRange& range) {
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto trees = architecture::ends(*repo, range);
  if (!trees) return std::unexpected(trees.error());
  auto both = architecture::Both::read(*repo, range, *trees);
  if (!both) return std::unexpected(both.error());
  auto before = blobs_of(*repo, trees->first.text());
  if (!before) return std::unexpected(before.error());
  auto after = blobs_of(*repo, trees->second.text());
  if (!after) return std::unexpected(after.error());
  return std::pair{End{.commit = trees->first.text(), .code = both->before_code, .blobs = std::move(*before)},
                   End{.commit = trees->second.text(), .code = both->after_code, .blobs = std::move(*after)}};
}

qv_git::Result<nlohmann::ordered_json> crap(const diff::DiffRange& range, const std::optional<std::string>& module) {
  const auto policy = rules(range.root);
  const auto reports = read_reports(range.root, policy.reports);
  if (policy.reports.empty()) return view_json(reports, policy, std::nullopt, std::nullopt);
  const auto key = project_of(range.root);
  auto ends = code_ends(range);
  if (!ends) return std::unexpected(ends.error());
  const auto limit = limit_of(policy);
  return view_json(reports, policy, score(ends->first, key, limit, module), score(ends->second, key, limit, module));
}

qv_git::Result<nlohmann::ordered_json> crap_at_head(const std::string& root, const std::optional<std::string>& module) {
  auto range = architecture::head_range(root);
  if (!range) return std::unexpected(range.error());
  if (!*range) {
    return nlohmann::ordered_json{
        {"reports", nlohmann::ordered_json::array()}, {"command", nullptr}, {"freeUpTo", 0}, {"before", nullptr},
        {"after", nullptr}};
  }
  return crap(**range, module);
}

qv_git::Result<nlohmann::json> changed_report(const diff::DiffRange& range, const review::CrapRules& rules) {
  if (rules.reports.empty()) return setup_report();
  const auto reports = read_reports(range.root, rules.reports);
  auto repo = qv_git::Repo::open(range.root);
  if (!repo) return std::unexpected(repo.error());
  auto ends = code_ends(range);
  if (!ends) return std::unexpected(ends.error());
  qv_git::repo::ChangedLines lines;
  if (const auto files = changed_files(ends->first, ends->second); !files.empty()) {
    auto changed = repo->changed_lines(ends->first.commit, ends->second.commit, files);
    if (!changed) return std::unexpected(changed.error());
    lines = std::move(*changed);
  }
  return touched_report(ends->first, ends->second, lines, rules, reports, project_of(range.root));
}

qv_git::Result<std::optional<Verdict>> check_verdict(const diff::DiffRange& range, const review::CrapRules& rules,
                                                     bool strict) {
  auto report = changed_report(range, rules);
  if (!report) return std::unexpected(report.error());
  return verdict_of(*report, strict);
}

}  // namespace qv_client_core::crap
