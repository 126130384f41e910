/*
 * Reads a CRAP report in JSON into a Coverage that holds function coverages and blobs but no
 * lines. crap_report parses the text, read_report and read_function check the shape and stop at
 * the first wrong field, and what they gathered is then mapped to tracked paths. Entries of files
 * that match no tracked path are dropped without an error.
 */
#include "coverage/report.hpp"

#include <fmt/format.h>

#include <map>

#include "qv_model/strict_json.hpp"
#include "qv_model/strict_record.hpp"

namespace qv_arch::coverage {

namespace {

using Json = nlohmann::ordered_json;
namespace record = qv_model::strict_record;

struct Function {
  std::string file;
  std::uint64_t start = 0;
  double coverage = 0;
};

// Integers are coverages too: 1 is full coverage.
record::Status read_number(const Json& json, double& out) {
  if (!json.is_number()) return record::invalid_type(json, "f64");
  out = json.get<double>();
  return {};
}

// Fields may come in any order and unknown ones are passed over, but the three known ones must all
// be there. The flags are needed since 0 is a valid value of `start` and `coverage`.
record::Status read_function(const Json& json, Function& out) {
  if (!json.is_object()) return record::invalid_type(json, "struct ReportedFunction");
  bool file = false, start = false, coverage = false;
  for (const auto& [key, value] : json.items()) {
    record::Status status;
    if (key == "file") {
      status = record::Value<std::string>::read(value, out.file);
      file = true;
    } else if (key == "start") {
      status = record::Value<std::uint64_t>::read(value, out.start);
      start = true;
    } else if (key == "coverage") {
      status = read_number(value, out.coverage);
      coverage = true;
    }
    if (!status) return status;
  }
  if (!file) return std::unexpected(std::string("missing field `file`"));
  if (!start) return std::unexpected(std::string("missing field `start`"));
  if (!coverage) return std::unexpected(std::string("missing field `coverage`"));
  return {};
}

struct Report {
  // Stays 0 when the report names no format, which passes the check in crap_report.
  std::uint32_t format = 0;
  std::map<std::string, std::string> files;  // by report path, in byte order
  std::vector<Function> functions;
};

record::Status read_report(const Json& json, Report& out) {
  if (!json.is_object()) return record::invalid_type(json, "struct Report");
  bool functions = false;
  for (const auto& [key, value] : json.items()) {
    record::Status status;
    if (key == "format") {
      status = record::Value<std::uint32_t>::read(value, out.format);
    } else if (key == "commit") {
      // The value is checked for its type and then not kept.
      if (!value.is_null() && !value.is_string()) status = record::invalid_type(value, "a string");
    } else if (key == "files") {
      if (!value.is_object()) {
        status = record::invalid_type(value, "a map");
      } else {
        for (const auto& [path, blob] : value.items()) {
          if (!blob.is_string()) {
            status = record::invalid_type(blob, "a string");
            // This leaves the inner loop alone; the status check at the end of the outer round
            // ends the read.
            break;
          }
          out.files[path] = blob.get<std::string>();
        }
      }
    } else if (key == "functions") {
      functions = true;
      if (!value.is_array()) {
        status = record::invalid_type(value, "a sequence");
      } else {
        for (const auto& entry : value) {
          Function function;
          if (status = read_function(entry, function); !status) break;
          out.functions.push_back(std::move(function));
        }
      }
    }
    if (!status) return status;
  }
  // Of the top fields this one alone must be present; a report without `files` just gives no
  // blobs.
  if (!functions) return std::unexpected(std::string("missing field `functions`"));
  return {};
}

}  // namespace

std::expected<Coverage, std::string> crap_report(std::string_view text, const Paths& paths) {
  auto json = qv_model::strict_json::parse(text);
  if (!json) return std::unexpected("not a CRAP report: " + json.error());
  Report report;
  if (auto status = read_report(*json, report); !status) return std::unexpected("not a CRAP report: " + status.error());
  if (report.format > kReportFormat)
    return std::unexpected(fmt::format("a CRAP report of a newer format ({}) than Quorvell reads", report.format));
  Coverage coverage;
  for (const auto& function : report.functions) {
    // When two entries name the same file and start line, the later one stays. Two report paths
    // may also lead to one tracked file, and their functions then share a map.
    if (auto project = paths.project(function.file)) coverage.functions[*project][function.start] = function.coverage;
  }
  for (const auto& [path, blob] : report.files) {
    // The paths come in byte order, so of two that lead to the same tracked file the later one
    // sets the blob.
    if (auto project = paths.project(path)) coverage.measured[*project] = blob;
  }
  return coverage;
}

}  // namespace qv_arch::coverage
