#pragma once
// The CRAP service: the coverage reports the policy's `[crap]` names, read
// from the checkout and kept per measured file version, and the CRAP scores,
// touched-function report and verdict of a change built from them. It never
// runs a test or writes a report. Three process-wide caches, each behind its
// own lock: "projects", "reports" and "measured"; and, so that asking about a
// range again runs no git, what git said of its trees' files and changed
// lines, which never change, for the latest few ("tree blobs", "changed lines").

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/coverage/coverage.hpp"
#include "qv_arch/crap/crap.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/review/policy.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::checks::crap {

// One report file as read; `path` is relative to the checkout, or the
// pattern as written when a pattern matched nothing.
struct ReportRead {
  std::string path;
  std::optional<std::uint64_t> written;  // milliseconds since 1970; absent when there is no file
  std::uint64_t files = 0;               // project files it covers; 0 when not read
  std::optional<std::string> error;

  friend bool operator==(const ReportRead&, const ReportRead&) = default;
};

inline constexpr std::uint64_t kReportLimit = 1'073'741'824;
// A glob stops after this many files, and after looking at this many folder entries.
inline constexpr std::size_t kGlobMatches = 10'000;
inline constexpr std::size_t kGlobEntries = 200'000;
inline constexpr std::size_t kListedFunctions = 30;
inline constexpr std::string_view kOutside = "outside the checkout";

// The `[crap]` of the policy the review goes by: the checkout's own
// ".quorvell/policy.toml" (or ".driftlane/policy.toml"), else `personal`, the
// author's own policy's text where it counts. Empty when that is missing or
// does not read.
review::CrapRules rules(const std::filesystem::path& checkout, const std::optional<std::string>& personal);
qv_arch::crap::Limit limit_of(const review::CrapRules& rules);

// The key readings of a project are kept under: its identity's, else the folder's text.
std::string project_of(const std::filesystem::path& folder);

// One record per report file, in pattern order; the coverage of each file a
// report measured is kept under its blob. Never fails.
std::vector<ReportRead> read_reports(const std::filesystem::path& checkout, const std::vector<std::string>& patterns);

struct Known {
  std::map<std::string, architecture::Measured> by_blob;
  std::map<std::string, std::string> newest;  // path key to blob key
};
// The asked keys known here or in the readings store.
Known measured(const std::vector<std::string>& blob_keys, const std::vector<std::string>& path_keys);

// One end of a change: its commit, code graph and the blob of each file.
struct End {
  std::string commit;
  std::shared_ptr<const qv_arch::code::resolve::CodeGraph> code;
  std::map<std::string, std::string, std::less<>> blobs;
};

struct EndCoverage {
  qv_arch::coverage::Coverage coverage;
  std::set<std::string, std::less<>> stale;  // files shown with the coverage of another version
};
// Files measured on their own version, else stale with their path's newest measurement.
EndCoverage measured_end(const End& end, const std::string& project);

// None when no file of the end has coverage. Without a module only the
// modules' summaries stay; with one, the nodes of that module too.
std::optional<qv_arch::crap::Scores> score(const End& end, const std::string& project,
                                           const qv_arch::crap::Limit& limit,
                                           const std::optional<std::string>& module);

nlohmann::ordered_json to_json(const ReportRead& report);
// The answer the window shows: reports, command, freeUpTo, before, after.
nlohmann::ordered_json view_json(const std::vector<ReportRead>& reports, const review::CrapRules& rules,
                                 const std::optional<qv_arch::crap::Scores>& before,
                                 const std::optional<qv_arch::crap::Scores>& after);

// The setup object a policy without reports answers instead of a report.
nlohmann::json setup_report();
// The report of the functions a change touches, from both ends and the lines
// that changed between them (`changed` holds the files whose blob differs).
nlohmann::json touched_report(const End& before, const End& after, const qv_git::repo::ChangedLines& changed,
                              const review::CrapRules& rules, const std::vector<ReportRead>& reports,
                              const std::string& project);
// The project files of the end whose version differs at the other end, or that only one end has.
std::vector<std::string> changed_files(const End& before, const End& after);

struct Verdict {
  std::string verdict;  // "pass", "fail" or "pending"
  std::string summary;

  friend bool operator==(const Verdict&, const Verdict&) = default;
};
// What the touched-function report says of the change; none for a policy
// without reports unless the check asks for CRAP strictly.
std::optional<Verdict> verdict_of(const nlohmann::json& report, bool strict);

// A number to `places` decimal places, halves away from zero; null when not finite.
nlohmann::json rounded(double value, int places);

// Over the ends of a range, as the window, the agents' tool and the checks ask.

// Both ends of a range, read as the code view reads them, with each file's blob.
qv_git::Result<std::pair<End, End>> code_ends(const history::diff::DiffRange& range);

// The window's answer for a change, with the checkout's own policy, else the
// author's own (`personal`, its text).
qv_git::Result<nlohmann::ordered_json> crap(const history::diff::DiffRange& range, const std::optional<std::string>& module,
                                            const std::optional<std::string>& personal);
qv_git::Result<nlohmann::ordered_json> crap_at_head(const std::string& root, const std::optional<std::string>& module,
                                                    const std::optional<std::string>& personal);

// The report of the functions the change touches, under `rules`: the
// checkout's own policy for the agents' tool, the run's policy for a check.
qv_git::Result<nlohmann::json> changed_report(const history::diff::DiffRange& range, const review::CrapRules& rules);
qv_git::Result<std::optional<Verdict>> check_verdict(const history::diff::DiffRange& range, const review::CrapRules& rules,
                                                     bool strict);

}  // namespace qv_client_core::checks::crap
