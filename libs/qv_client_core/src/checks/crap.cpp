/*
 * Turns coverage reports into CRAP scores and a verdict on the functions a change touches.
 * `read_reports` finds and parses the reports a policy names and keeps their coverage by the git
 * blob a file was measured on, in memory and through `architecture::keep_measured`. `measured_end`
 * looks those readings up for one end of a change, and `score` and `touched_report` compute from
 * them, so a new report has to be read before its figures show. `verdict_of` judges the JSON that
 * `touched_report` or `setup_report` made. The caches last as long as the process, each behind its
 * own lock.
 */
#include "qv_client_core/checks/crap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fnmatch.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "qv_model/locked.hpp"

namespace qv_client_core::checks::crap {

namespace fs = std::filesystem;
using qv_arch::coverage::Coverage;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// A report is read this much at a time.
constexpr std::size_t kReportPiece = 1 << 20;
// Readings of reports of this size and up free tens of MiB.
constexpr std::uint64_t kTrimAfter = 16 << 20;

// A policy larger than this is no policy a person wrote.
constexpr std::uintmax_t kPolicyLimit = 1 << 20;

// Gives an empty text for a file that is missing, not regular or over the limit, so a caller
// cannot tell these from an empty file.
std::string file_text(const fs::path& file, std::uintmax_t limit) {
  std::error_code error;
  if (!fs::is_regular_file(file, error) || fs::file_size(file, error) > limit || error) return {};
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Folder to project key, filled by `project_of`. Entries are not dropped, so a folder's key stays
// the same until the process ends.
qv_model::Locked<std::vector<std::pair<fs::path, std::string>>>& known_projects() {
  static qv_model::Locked<std::vector<std::pair<fs::path, std::string>>> known("projects");
  return known;
}

// One parsed report with the marks it was read under. `read_one` reuses it only if file, time,
// size and tracked paths still agree, and holds one entry per file.
struct ReadEntry {
  fs::path file;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
  std::size_t tracked = 0;  // the print of the tracked paths its files were matched to
  ReportRead read;
};

qv_model::Locked<std::vector<ReadEntry>>& reports_read() {
  static qv_model::Locked<std::vector<ReadEntry>> read("reports");
  return read;
}

// Both keys start with the project's key and a space, so equal blobs or paths of two projects stay
// apart. `by_path` may name a blob that `by_blob` does not hold yet; `measured_end` asks for it
// then.
struct MeasuredCache {
  std::unordered_map<std::string, architecture::Measured> by_blob;
  std::unordered_map<std::string, std::string> by_path;  // path key to the blob key of its newest reading
};

qv_model::Locked<MeasuredCache>& measured_cache() {
  static qv_model::Locked<MeasuredCache> cache("measured");
  return cache;
}

// Milliseconds since 1970 of a file's last change; 0 before 1970.
std::uint64_t milliseconds(const struct stat& status) {
  if (status.st_mtim.tv_sec < 0) return 0;
  // 12 seconds and 345,678,901 nanoseconds give 12,345: what is below a millisecond is dropped.
  return static_cast<std::uint64_t>(status.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(status.st_mtim.tv_nsec) / 1'000'000;
}

// Goes by the text alone: `/a` and `a/../b` lead out, `a..b` does not, because `..` has to be a
// whole part. Symbolic links are left to `inside`.
bool leads_out(std::string_view pattern) {
  if (pattern.starts_with('/')) return true;
  for (std::size_t start = 0; start <= pattern.size();) {
    const auto end = std::min(pattern.find('/', start), pattern.size());
    if (pattern.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Resolves symbolic links on both sides, then compares part by part, so `/work/app-old` is not
// inside `/work/app`. A path that cannot be resolved counts as outside.
bool inside(const fs::path& file, const fs::path& checkout) {
  std::error_code error;
  const auto real = fs::weakly_canonical(file, error);
  if (error) return false;
  const auto top = fs::weakly_canonical(checkout, error);
  if (error) return false;
  auto [mismatch, _] = std::mismatch(top.begin(), top.end(), real.begin(), real.end());
  return mismatch == top.end();
}

// The files a pattern of `*`, `**` and the shell's other wildcards names
// under the checkout, in path order. Symlinked folders are never entered,
// and the walk stops at its bounds, so no tree can hold it up.
std::vector<fs::path> glob(const fs::path& checkout, std::string_view pattern) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= pattern.size();) {
    const auto end = std::min(pattern.find('/', start), pattern.size());
    if (end > start) parts.emplace_back(pattern.substr(start, end - start));
    start = end + 1;
  }
  // A set, because several `**` parts can reach one file in more than one way, and because it
  // gives the path order.
  std::set<fs::path> found;
  // Each item is a folder and the index of the pattern part its entries are matched with.
  std::vector<std::pair<fs::path, std::size_t>> work{{checkout, 0}};
  std::size_t entries = 0;
  while (!work.empty() && found.size() < kGlobMatches && entries < kGlobEntries) {
    auto [folder, at] = std::move(work.back());
    work.pop_back();
    if (at == parts.size()) continue;
    const bool last = at + 1 == parts.size();
    const bool deep = parts[at] == "**";
    if (deep) work.emplace_back(folder, at + 1);
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (++entries >= kGlobEntries) break;
      const auto name = it->path().filename().string();
      // Does not follow links, so a link to a folder is no folder here and is not entered.
      const auto kind = it->symlink_status(error).type();
      if (error) break;
      const bool folder_entry = kind == fs::file_type::directory;
      if (deep) {
        if (name.starts_with('.')) continue;
        if (folder_entry) {
          work.emplace_back(it->path(), at);
        } else if (last && found.size() < kGlobMatches) {
          found.insert(it->path());
        }
        continue;
      }
      if (::fnmatch(parts[at].c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
      if (last) {
        if (!folder_entry && found.size() < kGlobMatches) found.insert(it->path());
      } else if (folder_entry) {
        work.emplace_back(it->path(), at + 1);
      }
    }
  }
  // A "**" last names every file below.
  return {found.begin(), found.end()};
}

std::string shown(const fs::path& file, const fs::path& checkout) {
  const auto relative = file.lexically_relative(checkout);
  if (relative.empty() || *relative.begin() == "..") return file.generic_string();
  return relative.generic_string();
}

// Only a regular file is read, and its size is taken on the opened file, so
// a FIFO or a device never holds the caller and a file that grew is refused.
// Its bytes go to the reader as they are read, a piece at a time. Gives why it
// could not be read.
std::optional<std::string> read_report(const fs::path& file, qv_arch::coverage::ReportReader& reader) {
  // `O_NONBLOCK` makes the open of a FIFO return at once even without a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  if (static_cast<std::uint64_t>(status.st_size) > kReportLimit) return "larger than 1024 MB";
  const auto size = static_cast<std::size_t>(status.st_size);
  std::string piece(std::min<std::size_t>(size, kReportPiece), '\0');
  // Reads no more than the size taken at the open, so a file that grows meanwhile is cut there,
  // and one that shrinks ends the loop at a read of 0.
  for (std::size_t held = 0; held < size;) {
    const auto got = ::read(fd, piece.data(), std::min(piece.size(), size - held));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) break;
    held += static_cast<std::size_t>(got);
    reader.add(std::string_view(piece.data(), static_cast<std::size_t>(got)));
  }
  return std::nullopt;
}

// What one read of the reports needs of git, asked at most once.
class Project {
 public:
  explicit Project(fs::path checkout) : checkout_(std::move(checkout)) {}

  // A repository that cannot be opened or listed gives an empty list, and that is remembered too.
  const std::vector<std::string>& tracked() {
    if (!tracked_) {
      tracked_.emplace();
      if (repo()) {
        if (auto files = repo()->tracked_files()) *tracked_ = std::move(*files);
      }
    }
    return *tracked_;
  }
  // Tells one list of tracked paths from another: a report read while a file
  // it covers was not tracked yet covers that file once it is.
  std::size_t tracked_print() {
    if (!print_) {
      std::string joined;
      // The zero byte ends each path, so `ab`, `c` and `a`, `bc` do not join to the same text.
      for (const auto& path : tracked()) joined.append(path).push_back('\0');
      print_ = std::hash<std::string>{}(joined);
    }
    return *print_;
  }
  const std::string& key() {
    if (!key_) key_ = project_of(checkout_);
    return *key_;
  }
  const qv_git::Repo* repo() {
    // `opened_` is set before the try, so a failed open is not repeated.
    if (!opened_) {
      opened_ = true;
      if (auto repo = qv_git::Repo::open(checkout_)) repo_.emplace(std::move(*repo));
    }
    return repo_ ? &*repo_ : nullptr;
  }

 private:
  fs::path checkout_;
  std::optional<std::vector<std::string>> tracked_;
  std::optional<std::size_t> print_;
  std::optional<std::string> key_;
  bool opened_ = false;
  std::optional<qv_git::Repo> repo_;
};

void keep(std::vector<architecture::Measured> readings) {
  {
    auto cache = measured_cache().lock();
    for (const auto& reading : readings) {
      cache->by_blob.insert_or_assign(reading.blob, reading);
      auto& newest = cache->by_path[reading.path];
      if (newest.empty()) {
        newest = reading.blob;
        continue;
      }
      const auto held = cache->by_blob.find(newest);
      // The path moves on to a reading at least as new as the one it names: with one from 2000
      // held, 1500 changes nothing and 2000 or 2500 takes over. A blob that is not in memory
      // cannot be compared and gives way.
      if (held == cache->by_blob.end() || held->second.at <= reading.at) newest = reading.blob;
    }
  }
  // Called after the lock is released, so other threads can use the cache meanwhile.
  architecture::keep_measured(readings);
}

// Records which version each covered file was measured on, and keeps its coverage under it.
std::uint64_t record(Coverage& coverage, Project& project, const fs::path& checkout, std::uint64_t written) {
  std::vector<std::string> unrecorded;
  for (const auto& path : coverage.files()) {
    if (coverage.measured_blob(path)) continue;
    struct stat status {};
    // A file changed after the report was written is not what the report measured. With a report
    // from 5000, a file from 5001 is skipped and one from 5000 counts.
    if (::stat((checkout / path).c_str(), &status) != 0 || milliseconds(status) > written) continue;
    unrecorded.push_back(path);
  }
  if (!unrecorded.empty() && project.repo()) {
    if (auto blobs = project.repo()->worktree_blobs(unrecorded); blobs && blobs->size() == unrecorded.size()) {
      for (std::size_t at = 0; at < unrecorded.size(); ++at) {
        if ((*blobs)[at]) coverage.measured_as(unrecorded[at], (*blobs)[at]->text());
      }
    }
  }
  std::vector<architecture::Measured> made;
  const auto files = coverage.files();
  for (const auto& path : files) {
    auto blob = coverage.measured_blob(path);
    // A file whose version is unknown is not kept, but it still counts in the number returned.
    if (!blob) continue;
    // The report's coverage is no longer needed once kept: it is moved, not copied.
    qv_arch::coverage::FileCoverage file;
    if (auto lines = coverage.lines.find(path); lines != coverage.lines.end()) file.lines = std::move(lines->second);
    if (auto functions = coverage.functions.find(path); functions != coverage.functions.end())
      file.functions = std::move(functions->second);
    made.push_back({.blob = project.key() + " " + *blob,
                    .path = project.key() + " " + path,
                    .at = static_cast<std::int64_t>(written),
                    .coverage = std::move(file)});
  }
  keep(std::move(made));
  return files.size();
}

ReportRead read_one(const fs::path& file, const fs::path& checkout, Project& project) {
  ReportRead out{.path = shown(file, checkout), .written = std::nullopt, .files = 0, .error = std::nullopt};
  if (!inside(file, checkout)) {
    out.error = std::string(kOutside);
    return out;
  }
  struct stat status {};
  // A file `stat` cannot reach is no error: it comes back without a time and is not cached.
  if (::stat(file.c_str(), &status) != 0) return out;
  const std::uint64_t modified = milliseconds(status);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const auto tracked = project.tracked_print();  // git runs before the lock is taken
  {
    auto read = reports_read().lock();
    for (const auto& entry : *read) {
      // An entry that holds an error is reused as well, so a broken report is not parsed again
      // until one of these marks changes.
      if (entry.file == file && entry.modified == modified && entry.size == size && entry.tracked == tracked) {
        return entry.read;
      }
    }
  }
  out.written = modified;
  {
    // The reader and its coverage live in this block, so they are freed before the trim below.
    qv_arch::coverage::ReportReader reader(project.tracked());
    if (auto error = read_report(file, reader)) {
      out.error = std::move(error);
    } else if (auto coverage = reader.finish(); !coverage) {
      out.error = std::move(coverage.error());
    } else {
      out.files = record(*coverage, project, checkout, modified);
    }
  }
  // What a large report's reading freed would otherwise stay with this thread's heap.
  if (size >= kTrimAfter) ::malloc_trim(0);
  auto read = reports_read().lock();
  std::erase_if(*read, [&](const ReadEntry& entry) { return entry.file == file; });
  // The marks are those from before the reading, so a report rewritten meanwhile with another time
  // or size no longer matches and is read again.
  read->push_back({.file = file, .modified = modified, .size = size, .tracked = tracked, .read = out});
  return out;
}

}  // namespace

review::CrapRules rules(const fs::path& checkout, const std::optional<std::string>& personal) {
  // The review's order: the project's own policy, under its newer name or its
  // older one, and only without either the author's own.
  std::optional<std::string> text = personal;
  // The first policy file that exists ends the search, even if it is empty, too large or cannot be
  // parsed; the result is then the default rules, not the personal ones.
  for (const char* folder : {".quorvell", ".driftlane"}) {
    std::error_code failed;
    if (!fs::exists(checkout / folder / "policy.toml", failed)) continue;
    text = file_text(checkout / folder / "policy.toml", kPolicyLimit);
    break;
  }
  if (!text || text->empty()) return {};
  auto policy = review::Policy::parse(*text);
  return policy ? policy->crap : review::CrapRules{};
}

// A flat limit wins over the curve, whose missing values become a threshold of 8 and a sigma of 2.
qv_arch::crap::Limit limit_of(const review::CrapRules& rules) {
  if (rules.limit) return qv_arch::crap::Flat{.limit = *rules.limit};
  return qv_arch::crap::Curve{.threshold = rules.threshold.value_or(8), .sigma = rules.sigma.value_or(2)};
}

// The identity git gives the repository, or the folder's own path where there is none. The lock is
// not held while git is asked.
std::string project_of(const fs::path& folder) {
  {
    auto known = known_projects().lock();
    for (const auto& [held, key] : *known) {
      if (held == folder) return key;
    }
  }
  std::string key = folder.string();
  if (auto repo = qv_git::Repo::open(folder)) {
    if (auto identity = repo->identity()) key = identity->key;
  }
  known_projects().lock()->emplace_back(folder, key);
  return key;
}

std::vector<ReportRead> read_reports(const fs::path& checkout, const std::vector<std::string>& patterns) {
  std::vector<ReportRead> out;
  // Shared by the reports of one call, so git is asked for the tracked files once.
  Project project(checkout);
  for (const auto& pattern : patterns) {
    // The policy is text a teammate or an agent may write: a report it names stays inside the checkout.
    if (leads_out(pattern)) {
      out.push_back({.path = pattern, .written = std::nullopt, .files = 0, .error = std::string(kOutside)});
      continue;
    }
    // Without a star the text is taken as one file name, `?` and `[` included.
    if (pattern.find('*') == std::string::npos) {
      out.push_back(read_one(checkout / pattern, checkout, project));
      continue;
    }
    const auto files = glob(checkout, pattern);
    // A pattern that matches nothing still gets a row, with neither a time nor an error.
    if (files.empty()) out.push_back({.path = pattern, .written = std::nullopt, .files = 0, .error = std::nullopt});
    for (const auto& file : files) out.push_back(read_one(file, checkout, project));
  }
  return out;
}

// Answers from memory and asks `kept_measured` just for the keys it lacks, while the cache stays
// locked. The results are copies, so the caller may move coverage out of them. A key found nowhere
// is missing from the answer.
Known measured(const std::vector<std::string>& blob_keys, const std::vector<std::string>& path_keys) {
  auto cache = measured_cache().lock();
  std::vector<std::string> blobs;
  std::vector<std::string> paths;
  for (const auto& key : blob_keys) {
    if (!cache->by_blob.contains(key)) blobs.push_back(key);
  }
  for (const auto& key : path_keys) {
    if (!cache->by_path.contains(key)) paths.push_back(key);
  }
  if (!blobs.empty() || !paths.empty()) {
    auto kept = architecture::kept_measured(blobs, paths);
    for (auto& [key, reading] : kept.by_blob) cache->by_blob.insert_or_assign(key, std::move(reading));
    for (auto& [key, blob] : kept.newest) cache->by_path.try_emplace(key, std::move(blob));
  }
  Known out;
  for (const auto& key : blob_keys) {
    if (auto found = cache->by_blob.find(key); found != cache->by_blob.end()) out.by_blob.emplace(key, found->second);
  }
  for (const auto& key : path_keys) {
    if (auto found = cache->by_path.find(key); found != cache->by_path.end()) out.newest.emplace(key, found->second);
  }
  return out;
}

// Gathers the coverage for the files of one end. A file takes the reading of its very content if
// there is one; otherwise the newest reading of its path, and then it is marked stale. A file with
// neither is left out.
EndCoverage measured_end(const End& end, const std::string& project) {
  EndCoverage out;
  if (!end.code) return out;
  std::vector<std::string> blob_keys;
  std::vector<std::string> path_keys;
  for (const auto& [path, _] : end.code->functions) {
    if (auto blob = end.blobs.find(path); blob != end.blobs.end()) blob_keys.push_back(project + " " + blob->second);
    path_keys.push_back(project + " " + path);
  }
  auto known = measured(blob_keys, path_keys);
  // The newest reading of a path may belong to a blob that was not asked for in the first round,
  // so those are fetched in a second.
  std::vector<std::string> newest;
  for (const auto& [_, blob] : known.newest) {
    if (!known.by_blob.contains(blob)) newest.push_back(blob);
  }
  if (!newest.empty()) {
    for (auto& [key, reading] : measured(newest, {}).by_blob) known.by_blob.insert_or_assign(key, std::move(reading));
  }
  // Each file's reading, its own or its path's newest; a reading is moved out at its last use.
  std::vector<std::tuple<const std::string*, const std::string*, bool>> taken;  // path, blob key, stale
  // The keys are views into `known.by_blob`, which must not gain or lose entries from here on.
  std::unordered_map<std::string_view, std::size_t> uses;
  for (const auto& [path, _] : end.code->functions) {
    if (auto blob = end.blobs.find(path); blob != end.blobs.end()) {
      if (auto own = known.by_blob.find(project + " " + blob->second); own != known.by_blob.end()) {
        taken.emplace_back(&path, &own->first, false);
        ++uses[own->first];
        continue;
      }
    }
    const auto newest_blob = known.newest.find(project + " " + path);
    if (newest_blob == known.newest.end()) continue;
    if (auto older = known.by_blob.find(newest_blob->second); older != known.by_blob.end()) {
      taken.emplace_back(&path, &older->first, true);
      ++uses[older->first];
    }
  }
  for (const auto& [path, key, stale] : taken) {
    auto& reading = known.by_blob.at(*key);
    // Two files with equal content share one reading: the first use copies it (2 to 1), the last
    // moves it (1 to 0). Moving it sooner would leave the second file without its coverage.
    if (--uses[*key] == 0) {
      out.coverage.set_file(*path, std::move(reading.coverage));
    } else {
      out.coverage.set_file(*path, reading.coverage);
    }
    if (stale) out.stale.insert(*path);
  }
  return out;
}

std::optional<qv_arch::crap::Scores> score(const End& end, const std::string& project,
                                           const qv_arch::crap::Limit& limit,
                                           const std::optional<std::string>& module) {
  auto [coverage, stale] = measured_end(end, project);
  // Also covers an end without code, for which `measured_end` gives no files, so `end.code` can be
  // dereferenced below.
  if (coverage.files().empty()) return std::nullopt;
  auto scores = qv_arch::crap::scores(*end.code, coverage, stale, limit);
  // Node scores are given only for a named module; there, a node that is neither a type nor a file
  // of the code is dropped too.
  if (!module) {
    scores.nodes.clear();
    return scores;
  }
  std::erase_if(scores.nodes, [&](const auto& entry) {
    if (const auto* type = end.code->node(entry.first)) return type->module != *module;
    if (const auto* file = end.code->file(entry.first)) return file->module != *module;
    return true;
  });
  return scores;
}

// A missing time or error is written as null, so each row has the same four keys.
OrderedJson to_json(const ReportRead& report) {
  return {{"path", report.path},
          {"written", report.written ? OrderedJson(*report.written) : OrderedJson(nullptr)},
          {"files", report.files},
          {"error", report.error ? OrderedJson(*report.error) : OrderedJson(nullptr)}};
}

OrderedJson view_json(const std::vector<ReportRead>& reports, const review::CrapRules& rules,
                      const std::optional<qv_arch::crap::Scores>& before,
                      const std::optional<qv_arch::crap::Scores>& after) {
  OrderedJson listed = OrderedJson::array();
  for (const auto& report : reports) listed.push_back(to_json(report));
  return {{"reports", std::move(listed)},
          {"command", rules.command ? OrderedJson(*rules.command) : OrderedJson(nullptr)},
          {"freeUpTo", qv_arch::crap::value(limit_of(rules))},
          {"before", qv_arch::crap::to_json(before)},
          {"after", qv_arch::crap::to_json(after)}};
}

Json setup_report() {
  return {{"setup", "no coverage report is named in the policy's [crap]: set CRAP up with the quorvell-crap-setup skill"}};
}

// With one place, 12.34 becomes 123.4, then 123 and 12.3. The product can overflow though the
// value is finite, hence the second test; both cases give null.
Json rounded(double value, int places) {
  if (!std::isfinite(value)) return nullptr;
  const double scale = std::pow(10.0, places);
  const double result = std::round(value * scale) / scale;
  if (!std::isfinite(result)) return nullptr;
  return result;
}

// A file counts as changed if its blobs differ or either end has none. Files gone from the later
// end are not listed, since the walk is over its functions.
std::vector<std::string> changed_files(const End& before, const End& after) {
  std::vector<std::string> out;
  if (!after.code) return out;
  for (const auto& [path, _] : after.code->functions) {
    const auto now = after.blobs.find(path);
    const auto then = before.blobs.find(path);
    if (now == after.blobs.end() || then == before.blobs.end() || now->second != then->second) out.push_back(path);
  }
  return out;
}

Json touched_report(const End& before, const End& after, const qv_git::repo::ChangedLines& changed,
                    const review::CrapRules& rules, const std::vector<ReportRead>& reports,
                    const std::string& project) {
  const auto limit = limit_of(rules);
  const double free_up_to = qv_arch::crap::value(limit);
  std::vector<qv_arch::crap::Placed> start;
  if (before.code) {
    const auto then = measured_end(before, project);
    start = qv_arch::crap::scored_functions(*before.code, then.coverage, then.stale, limit);
  }
  std::vector<qv_arch::crap::Placed> touched;
  if (after.code) {
    const auto now = measured_end(after, project);
    for (auto& function : qv_arch::crap::scored_functions(*after.code, now.coverage, now.stale, limit)) {
      // A file without an earlier blob is taken as new, so each of its functions counts as
      // touched.
      bool is_touched = before.blobs.empty() || !before.blobs.contains(function.file);
      if (!is_touched) {
        if (auto lines = changed.find(function.file); lines != changed.end()) {
          is_touched = std::ranges::any_of(lines->second, [&](const auto& range) {
            return range.first <= function.end && range.second >= function.start;
          });
        }
      }
      if (is_touched) touched.push_back(std::move(function));
    }
  }
  // The arguments are swapped, so the highest score comes first; equal ones keep their order.
  std::ranges::stable_sort(touched, [](const auto& a, const auto& b) { return qv_arch::crap::total_less(b.crap, a.crap); });
  std::uint64_t over = 0;
  std::uint64_t out_of_date = 0;
  Json listed = Json::array();
  for (const auto& function : touched) {
    // Counted before the list's limit applies, so the totals cover functions that are not listed.
    if (function.over) ++over;
    if (function.stale) ++out_of_date;
    if (listed.size() >= kListedFunctions) continue;
    Json was = nullptr;
    for (const auto& old : start) {
      // Matched by file and name, taking the first of several with one name. A function that was
      // renamed or moved to another file shows null.
      if (old.file == function.file && old.name == function.name) {
        was = rounded(old.crap, 1);
        break;
      }
    }
    listed.push_back({{"before", was},
                      {"complexity", function.complexity},
                      {"coverage", rounded(function.coverage, 2)},
                      {"crap", rounded(function.crap, 1)},
                      {"file", function.file},
                      {"function", function.name},
                      {"high", function.crap > free_up_to},
                      {"line", function.start},
                      {"outOfDate", function.stale},
                      {"over", function.over}});
  }
  Json read = Json::array();
  for (const auto& report : reports) read.push_back(Json(to_json(report)));
  return {{"changedFunctions", touched.size()},
          {"command", rules.command ? Json(*rules.command) : Json(nullptr)},
          {"freeUpTo", free_up_to},
          {"functions", std::move(listed)},
          {"outOfDate", out_of_date},
          {"over", over},
          {"reports", std::move(read)}};
}

std::optional<Verdict> verdict_of(const Json& report, bool strict) {
  if (report.contains("setup")) {
    // Without `strict` a missing setup gives no verdict at all; with it the check fails.
    if (!strict) return std::nullopt;
    return Verdict{.verdict = "fail",
                   .summary = "The check judges CRAP, and the policy's [crap] names no coverage report: set CRAP up "
                              "with the quorvell-crap-setup skill."};
  }
  // A missing, negative or non-integer count reads as 0.
  auto count = [&](const char* key) -> std::uint64_t {
    const auto found = report.find(key);
    if (found == report.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0) return std::uint64_t{0};
    return found->get<std::uint64_t>();
  };
  const auto changed = count("changedFunctions");
  const auto over = count("over");
  const auto out_of_date = count("outOfDate");
  // Over the limit is looked at before out of date, so a failure is not hidden behind a pending
  // verdict.
  if (over > 0) {
    std::vector<std::string> items;
    if (auto functions = report.find("functions"); functions != report.end() && functions->is_array()) {
      for (const auto& function : *functions) {
        if (items.size() >= 5) break;
        // Names up to five functions that are over the limit and were measured on their present
        // code.
        if (function.value("over", false) != true || function.value("outOfDate", false) != false) continue;
        // A missing field shows as `?` or null and does not throw.
        auto text = [&](const char* key) {
          const auto found = function.find(key);
          return found != function.end() && found->is_string() ? found->get<std::string>() : std::string("?");
        };
        auto value = [&](const char* key) {
          const auto found = function.find(key);
          return found == function.end() ? std::string("null") : found->dump();
        };
        items.push_back(fmt::format("{} ({}:{}, {})", text("function"), text("file"), value("line"), value("crap")));
      }
    }
    return Verdict{.verdict = "fail",
                   .summary = fmt::format("{} the changes touch over the CRAP limit: {}.",
                                          over == 1 ? std::string("1 function") : fmt::format("{} functions", over),
                                          fmt::join(items, "; "))};
  }
  if (out_of_date > 0) {
    std::string run;
    if (auto command = report.find("command"); command != report.end() && command->is_string())
      run = fmt::format(": run `{}`", command->get<std::string>());
    return Verdict{.verdict = "pending",
                   .summary = fmt::format("{} of the {} functions the changes touch were measured on another version "
                                          "of their code{}.",
                                          out_of_date, changed, run)};
  }
  return Verdict{.verdict = "pass",
                 .summary = fmt::format("No function of the {} the changes touch is over the CRAP limit.", changed)};
}

}  // namespace qv_client_core::checks::crap
