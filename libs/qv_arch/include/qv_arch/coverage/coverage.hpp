#pragma once
// The coverage that a project's own test runs leave in its checkout, read
// from LCOV, Cobertura XML, JaCoCo XML or Quorvell's CRAP report, keyed by the
// project's tracked paths, and the coverage and CRAP score of each function.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qv_arch/code/functions.hpp"
#include "qv_model/ids.hpp"

namespace qv_arch::coverage {

// Line number to hits: a line with 0 hits ran no test; an absent line was not measured.
using LineMap = std::map<std::uint64_t, std::uint64_t>;
// A function's start line to its coverage, from 0 to 1, as the report gives it.
using FunctionMap = std::map<std::uint64_t, double>;

// The coverage of one version of one file, as the readings store keeps it per blob.
struct FileCoverage {
  LineMap lines;
  FunctionMap functions;

  friend bool operator==(const FileCoverage&, const FileCoverage&) = default;
};

qv_model::Bytes encode(const FileCoverage& coverage);
std::expected<FileCoverage, std::string> decode(qv_model::ByteView bytes);

struct Scored {
  std::string name;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  double coverage = 0;
  double crap = 0;
  std::uint32_t complexity = 0;

  friend bool operator==(const Scored&, const Scored&) = default;
};

// From the paths a report names to the project's tracked paths.
class Paths {
 public:
  explicit Paths(std::span<const std::string> tracked);
  // The tracked path a report path stands for: itself, or the longest tracked
  // path of the same file name that it ends with or that ends with it.
  std::optional<std::string> project(std::string_view report_path) const;

 private:
  std::unordered_map<std::string_view, std::vector<std::string_view>> by_name_;
  std::unordered_set<std::string_view> tracked_;
};

inline constexpr std::string_view kNotAReport =
    "not a coverage report Quorvell reads: LCOV, Cobertura XML, JaCoCo XML or Quorvell's CRAP report";

// The coverage of one project, read from one report or rebuilt from stored readings.
struct Coverage {
  std::unordered_map<std::string, LineMap> lines;
  std::unordered_map<std::string, FunctionMap> functions;
  std::unordered_map<std::string, std::string> measured;  // path to the blob its coverage was measured on

  // What the report says of tracked files, or why it is no report Quorvell
  // reads; nothing of a refused report is kept.
  static std::expected<Coverage, std::string> read(std::string_view text, std::span<const std::string> tracked);

  // Every covered path once: those with line hits first, then those with only function coverage.
  std::vector<std::string> files() const;
  // Records the version a covered path was measured on, unless one is recorded already.
  void measured_as(const std::string& path, std::string blob);
  std::optional<std::string> measured_blob(const std::string& path) const;
  std::optional<FileCoverage> file(const std::string& path) const;
  void set_file(const std::string& path, FileCoverage coverage);
  // One entry per function fact, in their order; empty when the path is not covered.
  std::vector<Scored> score(const std::string& path, std::span<const code::functions::FunctionFact> facts) const;
};

// The measured lines one LCOV report may give in all, each file's counted
// once: past them the report is refused, so that a hostile report cannot hold
// gigabytes (a measured line costs about 64 bytes each time it is held).
inline constexpr std::uint64_t kLineLimit = 4'000'000;
// Where the bytes of one LCOV line stop being kept: no path or record is longer.
inline constexpr std::size_t kLcovLineLimit = 1 << 20;

// A report read as its bytes come: LCOV line by line, holding only each
// file's lines; XML and the CRAP report are whole documents, held to the end.
class ReportReader {
 public:
  explicit ReportReader(std::span<const std::string> tracked, std::uint64_t line_limit = kLineLimit);
  void add(std::string_view bytes);
  // What `Coverage::read` of all the bytes would give.
  std::expected<Coverage, std::string> finish();

 private:
  enum class Format { undecided, lcov, whole };
  void lcov_bytes(std::string_view bytes);
  void lcov_line(std::string_view line);

  std::span<const std::string> tracked_;
  Paths paths_;
  std::uint64_t line_limit_;
  Format format_ = Format::undecided;
  std::string held_;  // the whole document; undecided, what came so far; LCOV, a line begun
  bool long_line_ = false;  // the LCOV line begun is past its limit and is left out
  bool saw_file_ = false;
  std::optional<std::string> file_;  // the tracked file of the LCOV record being read
  std::uint64_t entries_ = 0;
  Coverage coverage_;
};

// A function's share of measured lines that ran, leaving out the inside of
// the functions nested in it; 0 without line hits.
double own_coverage(const code::functions::FunctionFact& function,
                    std::span<const code::functions::FunctionFact> all, const LineMap* lines);

// (1 - coverage)^3 * complexity^2 + complexity, with the coverage held to 0..1
// so that a report's odd value can never score a function below its complexity.
double crap(double coverage, std::uint32_t complexity);

}  // namespace qv_arch::coverage
