// The coverage readers and the CRAP service, beside the tools a user would
// reach for on the same files:
// - the LCOV report lcov 1.16 captured of qv_model's own tests built with
//   --coverage, scaled to about 200 MB by repeating its records under the
//   repository's other tracked paths: our reader beside `lcov --summary`;
// - the Cobertura XML gcovr 5.2 wrote of the same run, scaled the same way:
//   our reader beside `xmllint --noout`;
// - the CRAP answer of a change to a checkout of qv_model's sources whose
//   policy names the real (unscaled) LCOV report: the second answer, with the
//   report unchanged, beside the first, both in a fresh process with an empty
//   readings store, for the window's view and for a check's report.
// testing/coverage/bench_reports.py writes the reports into the build folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corpora.hpp"
#include "git_setup.hpp"
#include "measure.hpp"
#include "qv_arch/coverage/coverage.hpp"
#include "qv_client_core/architecture/store.hpp"
#include "qv_client_core/checks/crap.hpp"

namespace {

namespace fs = std::filesystem;
using qv_bench::git;
using qv_bench::must;

constexpr double kLcovTarget = 0.2;
constexpr double kCoberturaTarget = 2.0;
constexpr double kSecondAnswerTarget = 0.05;
constexpr int kRounds = 5;
// Warm answers a fresh process gives after its first; their median is the second answer's time.
constexpr int kWarmAnswers = 5;
// The file the change adds; its functions are the ones the change touches.
constexpr const char* kAddedFile = "libs/qv_model/src/pattern.cpp";

// Read a piece at a time into the reader, as the CRAP service reads a report.
auto read_report(const fs::path& file, const std::vector<std::string>& tracked) {
  qv_arch::coverage::ReportReader reader(tracked);
  std::ifstream in(file, std::ios::binary);
  std::string piece(1 << 20, '\0');
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
    reader.add(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  return reader.finish();
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void reader_beside(const char* what, const fs::path& report, const std::vector<std::string>& tracked,
                   const std::string& tool, const char* tool_name, double target) {
  std::size_t files = 0;
  std::size_t lines = 0;
  qv_bench::compare(
      what,
      [&] {
        // Reading the file is part of both sides' work.
        const auto coverage = read_report(report, tracked);
        must(coverage.has_value(), std::string(what) + ": " + (coverage ? "" : coverage.error()));
        files = coverage->lines.size();
        lines = 0;
        for (const auto& [_, hits] : coverage->lines) lines += hits.size();
      },
      {{tool_name, [&] { must(std::system(tool.c_str()) == 0, tool); }}}, target, kRounds);
  std::printf("  %.0f MB, %zu tracked files covered, %zu measured lines\n",
              static_cast<double>(fs::file_size(report)) / 1e6, files, lines);
}

// A checkout of qv_model's sources whose head adds one source file to its
// first commit, and whose policy names the report under "coverage/"; the
// report is copied last, so that it was written after every file it measured.
std::pair<std::string, std::string> make_checkout(const fs::path& root, const fs::path& report) {
  fs::create_directories(root);
  qv_bench::init_repo(root);
  const std::string unpack = "git -C '" + std::string(QV_SOURCE_DIR) + "' archive HEAD libs/qv_model | tar -x -C '" +
                             root.string() + "'";
  must(std::system(unpack.c_str()) == 0, unpack);
  qv_bench::write(root / ".quorvell/policy.toml",
                  "[crap]\nreports = [\"coverage/*.info\"]\ncommand = \"lcov --capture --directory build "
                  "--output-file coverage/lcov.info\"\n");
  qv_bench::write(root / ".gitignore", "coverage/\n");
  const auto added = root / kAddedFile;
  const auto aside = root / "pattern.cpp.aside";
  fs::rename(added, aside);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "qv_model without its patterns"});
  const auto base = git(root, {"rev-parse", "HEAD"});
  fs::rename(aside, added);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "qv_model's patterns"});
  const auto head = git(root, {"rev-parse", "HEAD"});
  fs::create_directories(root / "coverage");
  fs::copy_file(report, root / "coverage/lcov.info");
  return {base, head};
}

// In a fresh process with an empty readings store: the first answer's time,
// the median of the warm answers after it, and what the answer covered.
int answers(const std::string& kind, const fs::path& root, const fs::path& store, const std::string& base,
            const std::string& head) {
  qv_bench::remove_store(store);
  must(qv_client_core::architecture::keep_readings_in(store).has_value(), "readings store");
  const auto range = qv_client_core::history::diff::DiffRange::between(root.string(), base, head);
  const auto rules = qv_client_core::checks::crap::rules(root, std::nullopt);
  std::string facts;
  auto answer = [&] {
    if (kind == "view") {
      auto view = qv_client_core::checks::crap::crap(range, std::nullopt, std::nullopt);
      must(view.has_value() && view->at("after").is_object(), "the CRAP view");
      facts = std::to_string(view->at("reports").at(0).at("files").get<int>()) + " " +
              std::to_string(view->at("after").at("functions").get<int>());
    } else {
      auto report = qv_client_core::checks::crap::changed_report(range, rules);
      must(report.has_value() && report->contains("changedFunctions"), "the changed-functions report");
      facts = std::to_string(report->at("reports").at(0).at("files").get<int>()) + " " +
              std::to_string(report->at("changedFunctions").get<int>());
    }
  };
  const double first = qv_bench::time_ms(answer);
  std::vector<double> warm;
  for (int at = 0; at < kWarmAnswers; ++at) warm.push_back(qv_bench::time_ms(answer));
  std::printf("%.3f %.3f %s\n", first, qv_bench::median(warm), facts.c_str());
  qv_bench::remove_store(store);
  return 0;
}

void second_beside_first(const char* what, const char* kind, const char* counted, const fs::path& root,
                         const fs::path& store, const std::pair<std::string, std::string>& ends) {
  std::vector<double> firsts, seconds, ratios;
  int files = 0, functions = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto line = qv_bench::child({"--answers", kind, root.string(), store.string(), ends.first, ends.second});
    double first = 0, second = 0;
    must(std::sscanf(line.c_str(), "%lf %lf %d %d", &first, &second, &files, &functions) == 4, line);
    firsts.push_back(first);
    seconds.push_back(second);
    ratios.push_back(second / first);
  }
  std::printf("%s\n  %-38s %8.2f ms\n  %-38s %8.2f ms  ratio %.3g (target at most %g)\n", what,
              "second answer, reports unchanged:", qv_bench::median(seconds), "first answer:",
              qv_bench::median(firsts), qv_bench::median(ratios), kSecondAnswerTarget);
  std::printf("  the report covers %d files of the checkout; %d %s\n", files, functions, counted);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--answers") return answers(argv[2], argv[3], argv[4], argv[5], argv[6]);
  const fs::path reports = QV_COVERAGE_REPORTS;
  if (!fs::exists(reports / "tracked.txt")) {
    std::printf("the coverage readers: no reports yet: run testing/coverage/bench_reports.py BUILD_FOLDER\n");
    return 0;
  }
  const auto tracked = lines_of(reports / "tracked.txt");
  const auto lcov = reports / "lcov-scaled.info";
  const auto cobertura = reports / "cobertura-scaled.xml";
  reader_beside("the LCOV reader over lcov's report of qv_model's tests, scaled", lcov, tracked,
                "lcov --summary '" + lcov.string() + "' >/dev/null 2>&1", "lcov --summary:", kLcovTarget);
  reader_beside("the Cobertura reader over gcovr's report of the same run, scaled", cobertura, tracked,
                "xmllint --noout '" + cobertura.string() + "'", "xmllint --noout:", kCoberturaTarget);

  const auto folder = qv_bench::temp_folder();
  const auto root = folder / "project";
  const auto ends = make_checkout(root, reports / "lcov.info");
  const auto store = folder / "readings.sqlite";
  second_beside_first("the CRAP view of a change adding a file of qv_model, lcov's report unchanged", "view",
                      "functions scored at the head", root, store, ends);
  second_beside_first("a check's report of the same change", "check", "functions the change touches", root, store,
                      ends);
  fs::remove_all(folder);
  return 0;
}
