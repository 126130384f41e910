/*
 * Holds the CRAP service to reports and code graphs written by hand, without running a coverage
 * tool. Tests write a report into a temporary git project, and read_reports reads it and keeps
 * what it measured under the project and the blob of each file. measured_end joins those
 * measurements to one end of a change, and score, touched_report and verdict_of make numbers and a
 * verdict of them. What was read outlives the call, so a test must read its report before it asks
 * for an end's coverage. The last tests take the whole way from real commits through crap_at_head
 * and changed_report.
 */
#include "qv_client_core/checks/crap.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::checks::crap {
namespace {

namespace fs = std::filesystem;
using qv_testing::git;
using qv_testing::write_file;

// A project whose one source has ten functions of complexity 3 on lines 1 to 40.
struct Project {
  qv_testing::GitWorld world;  // a git identity in a HOME of its own
  qv_testing::TempDir folder;
  // Built from folder, as outside is, so both have to stay declared below it.
  fs::path root = folder.path() / "project";
  fs::path outside = folder.path() / "elsewhere.lcov";

  // The seed becomes part of src/app.py, so projects with different seeds have different blobs of
  // it, and measurements kept under a blob by one test do not answer for another.
  explicit Project(const std::string& seed) {
    qv_testing::one_commit_repo(root, {{"src/app.py", "# " + seed + "\n"}, {"src/util.py", "# util\n"}});
    // A well-formed report that names a tracked file. Were it read in spite of lying outside the
    // project, it would count one file, and the test that expects none would notice.
    write_file(outside, "SF:src/app.py\nDA:1,1\nend_of_record\n");
  }
  // Hashes the file as it is on disk now, whether or not that content was ever committed.
  std::string blob(const std::string& path) { return git(root, {"hash-object", path}); }
  End end(std::map<std::string, std::string, std::less<>> blobs, std::size_t functions = 10) {
    auto graph = std::make_shared<qv_arch::code::resolve::CodeGraph>();
    graph->modules["src/app.py"] = "python:app";
    graph->files.push_back({.id = "file:src/app.py", .path = "src/app.py", .module = "python:app"});
    for (std::size_t at = 0; at < functions; ++at) {
      graph->functions["src/app.py"].push_back(
          {.function = {.name = "f" + std::to_string(at), .start = 4 * at + 1, .end = 4 * at + 4, .complexity = 3},
           .owner = "file:src/app.py"});
    }
    return End{.commit = "", .code = graph, .blobs = std::move(blobs)};
  }
};

// A report of line hits: lines 1 to 40 of src/app.py, `covered` of them run.
std::string lcov(int covered) {
  std::string text = "TN:\nSF:src/app.py\n";
  // The lines that ran come first, so a multiple of 4 splits the functions cleanly: with 20, f0 to
  // f4 ran in full and f5 to f9 not at all.
  for (int line = 1; line <= 40; ++line) text += "DA:" + std::to_string(line) + "," + (line <= covered ? "1" : "0") + "\n";
  return text + "end_of_record\n";
}

// Writes and reads the report of `covered` lines; the blob of src/app.py it measured.
std::string measure(Project& project, int covered) {
  write_file(project.root / "coverage.lcov", lcov(covered));
  // Reading is what stores the measurement; the file alone would leave measured_end with nothing
  // to find. The count of 1 confirms that the report was matched to src/app.py.
  EXPECT_EQ(read_reports(project.root, {"coverage.lcov"}).at(0).files, 1u);
  return project.blob("src/app.py");
}

TEST(CrapReports, EachPatternGivesItsRecordsAndWhatLeadsOutIsRefused) {
  Project project("reports");
  write_file(project.root / "coverage.lcov", lcov(40));
  write_file(project.root / "out/a/one.xml", "<html/>");
  write_file(project.root / "out/b/two.xml", "<coverage/>");
  fs::create_symlink(project.outside, project.root / "link.lcov");
  fs::create_directories(project.folder.path() / "far");
  write_file(project.folder.path() / "far/three.xml", "<coverage/>");
  fs::create_directory_symlink(project.folder.path() / "far", project.root / "out/linked");
  // Opening a FIFO for reading normally waits until someone writes to it, and nobody does here. A
  // reader that opened it like a file would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((project.root / "fifo.lcov").c_str(), 0600), 0);
  fs::create_directories(project.root / "folder.lcov");

  // The answer follows the order of this list, and the matches of one pattern come sorted by path,
  // which is why the expected list can be compared as a whole.
  const auto read = read_reports(project.root, {"coverage.lcov", "missing.xml", "out/**/*.xml", "none/*.xml",
                                                "../elsewhere.lcov", "/etc/passwd", "link.lcov", "fifo.lcov",
                                                "folder.lcov"});
  std::vector<std::tuple<std::string, bool, std::uint64_t, std::optional<std::string>>> seen;
  for (const auto& one : read) seen.emplace_back(one.path, one.written.has_value(), one.files, one.error);
  // A path or pattern that finds nothing is no error: it is listed under its own text as not
  // written. What leads out of the project, by "..", by an absolute path or by a symlink, gives an
  // error and does not even tell whether the file exists. The FIFO and the folder do exist, so
  // they have a time along with their error.
  const decltype(seen) expected{
      {"coverage.lcov", true, 1, std::nullopt},
      {"missing.xml", false, 0, std::nullopt},
      {"out/a/one.xml", true, 0, "an XML report Quorvell does not read: <html>"},
      {"out/b/two.xml", true, 0, std::nullopt},
      {"none/*.xml", false, 0, std::nullopt},
      {"../elsewhere.lcov", false, 0, std::string(kOutside)},
      {"/etc/passwd", false, 0, std::string(kOutside)},
      {"link.lcov", false, 0, std::string(kOutside)},
      {"fifo.lcov", true, 0, "not a regular file"},
      {"folder.lcov", true, 0, "not a regular file"},
  };
  EXPECT_EQ(seen, expected) << "the symlinked folder out/linked is not entered";
}

TEST(CrapReports, BoundsAndReportsThatNameNothingLeaveTheOthersRead) {
  Project project("bounds");
  write_file(project.root / "coverage.lcov", lcov(40));
  // A well-formed report whose only file is unknown to git: it gives no files and no error, unlike
  // a text that is no report.
  write_file(project.root / "elsewhere.lcov", "SF:not/tracked.py\nDA:1,1\nend_of_record\n");
  // A sparse file one byte past the cap is refused without being read.
  { std::ofstream(project.root / "huge.lcov"); }
  fs::resize_file(project.root / "huge.lcov", (std::uintmax_t{1} << 30) + 1);
  for (int at = 0; at < 3; ++at) write_file(project.root / "cover/deep" / std::to_string(at) / "x.lcov", lcov(40));
  write_file(project.root / "cover/.hidden.lcov", lcov(40));
  // The refused file comes first, so the others show that one bad report does not end the reading.
  const auto read = read_reports(project.root, {"huge.lcov", "elsewhere.lcov", "cover/**", "coverage.lcov"});
  std::vector<std::tuple<std::string, std::uint64_t, std::optional<std::string>>> seen;
  for (const auto& one : read) seen.emplace_back(one.path, one.files, one.error);
  const decltype(seen) expected{
      {"huge.lcov", 0, "larger than 1024 MB"},
      {"elsewhere.lcov", 0, std::nullopt},
      {"cover/deep/0/x.lcov", 1, std::nullopt},
      {"cover/deep/1/x.lcov", 1, std::nullopt},
      {"cover/deep/2/x.lcov", 1, std::nullopt},
      {"coverage.lcov", 1, std::nullopt},
  };
  EXPECT_EQ(seen, expected) << "a \"**\" last names every file below but hidden ones";

  fs::create_directories(project.root / "many");
  // Fifty files more than the bound, all of them empty. An empty file still takes a place in the
  // answer, so the size shows the bound itself.
  for (std::size_t at = 0; at < kGlobMatches + 50; ++at) { std::ofstream(project.root / "many" / ("r" + std::to_string(at) + ".lcov")); }
  EXPECT_EQ(read_reports(project.root, {"many/*.lcov"}).size(), kGlobMatches);
}

TEST(CrapReports, AReportIsReadAgainOnlyWhenItsTimeOrSizeChanges) {
  Project project("again");
  const auto report = project.root / "coverage.lcov";
  write_file(report, lcov(40));
  // Taken before the first reading, so that the times put back later are the ones the service saw.
  struct stat before {};
  ASSERT_EQ(::stat(report.c_str(), &before), 0);
  EXPECT_EQ(read_reports(project.root, {"coverage.lcov"}).at(0).files, 1u);
  // The same size and time: the text is not looked at again.
  std::string same = lcov(40);
  // Both texts are 13 characters long, which keeps the size of the file. src/xyz.py is not
  // tracked, so a fresh reading would count 0 files; the 1 expected below shows that the earlier
  // reading was used.
  same.replace(same.find("SF:src/app.py"), 13, "SF:src/xyz.py");
  write_file(report, same);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts the modification time back to the nanosecond. The inode's change time cannot be set this
  // way and moves on, so the expectation below also says that this time does not cause a new
  // reading.
  ASSERT_EQ(::utimensat(AT_FDCWD, report.c_str(), times, 0), 0);
  EXPECT_EQ(read_reports(project.root, {"coverage.lcov"}).at(0).files, 1u);
  // The new text is far shorter, so the size alone gives the change away, even if the clock had
  // not moved between the writes.
  write_file(report, "not a report");
  const auto changed = read_reports(project.root, {"coverage.lcov"}).at(0);
  EXPECT_EQ(changed.files, 0u);
  EXPECT_EQ(changed.error, std::string(qv_arch::coverage::kNotAReport));
}

TEST(CrapReports, AReportReadBeforeAFileItCoversWasTrackedCoversItOnceItIs) {
  Project project("tracked");
  write_file(project.root / "src/new.py", "def new():\n    return 1\n");
  write_file(project.root / "coverage.lcov", "SF:src/new.py\nDA:1,1\nDA:2,0\nend_of_record\n");
  EXPECT_EQ(read_reports(project.root, {"coverage.lcov"}).at(0).files, 0u) << "a file git does not track";
  // The report itself stays as it was, so its text need not be read again; only git's list of
  // files has changed. What was kept from the first reading must therefore still hold the files
  // that were untracked then. Adding to the index is enough, without a commit.
  git(project.root, {"add", "src/new.py"});
  EXPECT_EQ(read_reports(project.root, {"coverage.lcov"}).at(0).files, 1u);
  // Measurements are kept under the project's key, a space and the blob, so the same content in
  // another project is a different entry.
  const auto key = project_of(project.root) + " " + project.blob("src/new.py");
  EXPECT_EQ(measured({key}, {}).by_blob.count(key), 1u) << "its coverage is kept under the version measured";
}

TEST(CrapReports, AFileEditedSinceItWasMeasuredShowsItsLastMeasurementAsStale) {
  Project project("stale");
  const auto measured_blob = measure(project, 20);
  const auto key = project_of(project.root);

  const auto now = measured_end(project.end({{"src/app.py", measured_blob}}), key);
  EXPECT_TRUE(now.coverage.file("src/app.py"));
  EXPECT_TRUE(now.stale.empty());
  // No report measured this made-up blob. The file then gets the last measurement made of its
  // path, and its name in `stale` is what tells the two cases apart.
  const auto later = measured_end(project.end({{"src/app.py", "0123456789abcdef0123456789abcdef01234567"}}), key);
  EXPECT_TRUE(later.coverage.file("src/app.py"));
  EXPECT_EQ(later.stale, (std::set<std::string, std::less<>>{"src/app.py"}));

  // The functions that ran in full score their complexity, 3, and stay under the limit of 10. The
  // others reach 3² + 3 = 12.
  const auto scores = score(project.end({{"src/app.py", measured_blob}}), key, qv_arch::crap::Flat{10}, std::nullopt);
  ASSERT_TRUE(scores);
  EXPECT_EQ(scores->functions, 10u);
  EXPECT_EQ(scores->over, 5u) << "the five functions on lines 21 to 40 ran no test: 9 + 3 = 12";
  EXPECT_TRUE(scores->nodes.empty()) << "without a module only modules";
  EXPECT_EQ(score(project.end({{"src/app.py", measured_blob}}), key, qv_arch::crap::Flat{10}, "python:app")->nodes.size(), 1u);
  // With no blobs and a project that nothing was measured for, there is no score at all, instead
  // of one that calls every function uncovered.
  EXPECT_FALSE(score(project.end({}), "path:nowhere", qv_arch::crap::Flat{10}, std::nullopt));
}

TEST(CrapReports, FilesThatShareAMeasuredVersionEachGetItsCoverage) {
  Project project("shared");
  const auto measured_blob = measure(project, 20);
  const auto key = project_of(project.root);
  const auto expected = measured_end(project.end({{"src/app.py", measured_blob}}), key).coverage.file("src/app.py");
  ASSERT_TRUE(expected);
  struct Case {
    const char* what;
    std::string app_blob;
    std::set<std::string, std::less<>> stale;
  };
  // The first case puts both files at the measured blob, so one measurement has to serve two
  // paths. In the second only the copy still has that blob: it gets the coverage as current, while
  // src/app.py gets the same lines as its last measurement and is named stale.
  for (const auto& c : {Case{"a copy of the measured version", measured_blob, {}},
                        Case{"an edit beside a copy of its measured version", "0123456789abcdef0123456789abcdef01234567",
                             {"src/app.py"}}}) {
    auto end = project.end({{"src/app.py", c.app_blob}, {"src/copy.py", measured_blob}});
    auto graph = std::make_shared<qv_arch::code::resolve::CodeGraph>(*end.code);
    // src/copy.py gets the ten functions of src/app.py under its own path. They are added to a
    // copy of the graph, which then replaces the one the end came with.
    graph->functions["src/copy.py"] = graph->functions["src/app.py"];
    end.code = graph;
    const auto got = measured_end(end, key);
    EXPECT_EQ(got.coverage.file("src/app.py"), expected) << c.what;
    EXPECT_EQ(got.coverage.file("src/copy.py"), expected) << c.what;
    EXPECT_EQ(got.stale, c.stale) << c.what;
  }
}

TEST(CrapReports, AReportWrittenBeforeTheFileWasEditedRecordsNoVersionOfIt) {
  Project project("edited");
  write_file(project.root / "coverage.lcov", lcov(40));
  const auto report = project.root / "coverage.lcov";
  struct stat status {};
  ASSERT_EQ(::stat(report.c_str(), &status), 0);
  timespec old[2] = {status.st_atim, status.st_mtim};
  // A hundred seconds back makes the report clearly older than src/app.py, whose own time is left
  // alone. Such a report may have measured an earlier text of the file.
  old[0].tv_sec -= 100;
  old[1].tv_sec -= 100;
  ASSERT_EQ(::utimensat(AT_FDCWD, report.c_str(), old, 0), 0);
  // The report is still read and still counts its file. What it must not do is vouch for the
  // version now on disk, which the check at the end of the test looks for.
  ASSERT_EQ(read_reports(project.root, {"coverage.lcov"}).at(0).files, 1u);
  const auto end = measured_end(project.end({{"src/app.py", project.blob("src/app.py")}}), project_of(project.root));
  EXPECT_FALSE(end.coverage.file("src/app.py"));
}

TEST(CrapReport, TouchedFunctionsAreListedHighestFirstAndTheVerdictSaysSo) {
  Project project("touched");
  write_file(project.root / "coverage.lcov", lcov(0));
  const auto reports = read_reports(project.root, {"coverage.lcov"});
  const auto key = project_of(project.root);
  const auto blob = project.blob("src/app.py");
  review::CrapRules rules{.reports = {"coverage.lcov"}, .command = "make cover", .limit = 10};

  const auto fresh = touched_report(End{}, project.end({{"src/app.py", blob}}, 31), {}, rules, reports, key);
  EXPECT_EQ(fresh["changedFunctions"], 31);
  // The list stops at 30 functions while the two counts beside it go on to 31, so a reader must
  // not take the length of the list for the total.
  EXPECT_EQ(fresh["functions"].size(), 30u);
  EXPECT_EQ(fresh["over"], 31);
  EXPECT_EQ(fresh["functions"][0]["crap"], 12.0);
  EXPECT_EQ(fresh["functions"][0]["function"], "f0") << "equal scores keep their order";
  EXPECT_EQ(fresh["command"], "make cover");
  // The 56 characters reach just past the bracket after f0, which leaves the long list of
  // functions out of the comparison.
  EXPECT_EQ(verdict_of(fresh, false)->summary.substr(0, 56),
            "31 functions the changes touch over the CRAP limit: f0 (");

  // Only the lines that changed touch functions of a file both ends have.
  const auto before = project.end({{"src/app.py", "0000000000000000000000000000000000000000"}}, 3);
  const qv_git::repo::ChangedLines lines{{"src/app.py", {{5, 6}}}};
  const auto one = touched_report(before, project.end({{"src/app.py", blob}}, 3), lines, rules, reports, key);
  EXPECT_EQ(one["changedFunctions"], 1);
  EXPECT_EQ(one["functions"][0]["function"], "f1");
  // The end before holds a blob that no report measured, and its function gets a score all the
  // same. "outOfDate" below is false because the end after holds the measured version.
  EXPECT_EQ(one["functions"][0]["before"], 12.0);
  EXPECT_EQ(one["functions"][0]["outOfDate"], false);
  EXPECT_EQ(*verdict_of(one, true), (Verdict{"fail", "1 function the changes touch over the CRAP limit: f1 (src/app.py:5, 12.0)."}));
  // Both ends have the file and no line of it changed, so no function is touched and the check
  // passes, although all three functions are over the limit.
  const auto none = touched_report(before, project.end({{"src/app.py", blob}}, 3), {}, rules, reports, key);
  EXPECT_EQ(*verdict_of(none, true), (Verdict{"pass", "No function of the 0 the changes touch is over the CRAP limit."}));
}

TEST(CrapReport, VerdictTexts) {
  struct Case {
    std::string name;
    nlohmann::json report;
    bool strict;
    std::optional<Verdict> verdict;
  };
  nlohmann::json seven = nlohmann::json::array();
  // g1 alone is out of date. The expected text passes over it and stops after five names, so g6 is
  // missing as well, while the number at its start is the report's own "over" and stays 7.
  for (int at = 0; at < 7; ++at) {
    seven.push_back({{"function", "g" + std::to_string(at)}, {"file", "a.py"}, {"line", at}, {"crap", 40.5},
                     {"over", true}, {"outOfDate", at == 1}});
  }
  // One function over the limit is enough to fail, even when others are out of date, as the case
  // with seven shows. Only when none is over, or "over" is absent, do the functions out of date
  // make the verdict pending. A report without a setup gives no verdict unless the check is
  // strict.
  const std::vector<Case> cases{
      {"setup, not strict", setup_report(), false, std::nullopt},
      {"setup, strict", setup_report(), true,
       Verdict{"fail", "The check judges CRAP, and the policy's [crap] names no coverage report: set CRAP up with the "
                       "quorvell-crap-setup skill."}},
      {"seven over, five listed that are not out of date",
       {{"changedFunctions", 9}, {"over", 7}, {"outOfDate", 1}, {"functions", seven}}, false,
       Verdict{"fail", "7 functions the changes touch over the CRAP limit: g0 (a.py:0, 40.5); g2 (a.py:2, 40.5); "
                       "g3 (a.py:3, 40.5); g4 (a.py:4, 40.5); g5 (a.py:5, 40.5)."}},
      {"an item missing its texts", {{"over", 1}, {"functions", {{{"over", true}, {"outOfDate", false}}}}}, false,
       Verdict{"fail", "1 function the changes touch over the CRAP limit: ? (?:null, null)."}},
      {"out of date with a command", {{"changedFunctions", 4}, {"over", 0}, {"outOfDate", 2}, {"command", "make"}},
       false, Verdict{"pending", "2 of the 4 functions the changes touch were measured on another version of their "
                                 "code: run `make`."}},
      {"out of date without a command", {{"changedFunctions", 4}, {"outOfDate", 2}, {"command", nullptr}}, false,
       Verdict{"pending", "2 of the 4 functions the changes touch were measured on another version of their code."}},
  };
  for (const auto& one : cases) EXPECT_EQ(verdict_of(one.report, one.strict), one.verdict) << one.name;
}

TEST(CrapRules, TheLimitAndTheViewOfAPolicyWithoutReports) {
  EXPECT_EQ(qv_arch::crap::value(limit_of({})), 8);
  // With both set, the limit wins over the threshold, and it is applied as a flat one.
  EXPECT_EQ(qv_arch::crap::value(limit_of({.threshold = 5, .limit = 30})), 30);
  EXPECT_TRUE(std::holds_alternative<qv_arch::crap::Flat>(limit_of({.threshold = 5, .limit = 30})));
  EXPECT_EQ(view_json({}, {.threshold = 5}, std::nullopt, std::nullopt).dump(),
            R"({"reports":[],"command":null,"freeUpTo":5.0,"before":null,"after":null})");
  // 0.125 and 2.25 have exact binary forms, so these are true ties and show the rule: a half goes
  // away from zero, on the negative side too.
  EXPECT_EQ(rounded(0.125, 2), 0.13);
  EXPECT_EQ(rounded(-2.25, 1), -2.3);
  // JSON has no way to write NaN, so it becomes null.
  EXPECT_TRUE(rounded(std::nan(""), 1).is_null());

  Project project("rules");
  write_file(project.root / ".quorvell/policy.toml", "[crap]\nreports = [\"c.xml\"]\ncommand = \"make\"\n");
  EXPECT_EQ(rules(project.root, std::nullopt).reports, std::vector<std::string>{"c.xml"});
  // A number where a list belongs does not raise an error here; the policy reads as though it had
  // no [crap] rules.
  write_file(project.root / ".quorvell/policy.toml", "[crap]\nreports = 3\n");
  EXPECT_EQ(rules(project.root, std::nullopt), review::CrapRules{}) << "a value of the wrong type gives the empty rules";
}

TEST(CrapRules, TheAuthorsOwnPolicyCountsWhereTheCheckoutHasNone) {
  const std::string personal = "[crap]\nreports = [\"mine.xml\"]\n";
  struct Case {
    const char* name;
    std::optional<std::string> project;  // the checkout's .quorvell/policy.toml
    std::optional<std::string> older;    // its .driftlane/policy.toml
    std::optional<std::string> personal;
    std::vector<std::string> reports;
  };
  // The author's own policy counts only when the checkout has no policy file under either name. A
  // project policy that says nothing about CRAP still shuts it out, and the reports are then empty
  // rather than mixed from both.
  const std::vector<Case> cases{
      {"no policy at all", std::nullopt, std::nullopt, std::nullopt, {}},
      {"only the author's own", std::nullopt, std::nullopt, personal, {"mine.xml"}},
      {"the project's own wins", "[crap]\nreports = [\"c.xml\"]\n", std::nullopt, personal, {"c.xml"}},
      {"the project's own, even without [crap]", "[review]\napprovals = 2\n", std::nullopt, personal, {}},
      {"the older name wins too", std::nullopt, "[crap]\nreports = [\"d.xml\"]\n", personal, {"d.xml"}},
  };
  for (const auto& one : cases) {
    // Each case gets a fresh project, so that a policy written for one is not found by the next.
    Project project("personal");
    if (one.project) write_file(project.root / ".quorvell/policy.toml", *one.project);
    if (one.older) write_file(project.root / ".driftlane/policy.toml", *one.older);
    EXPECT_EQ(rules(project.root, one.personal).reports, one.reports) << one.name;
  }
}

TEST(CrapRange, TheAnswerAtAHeadScoresTheFunctionsItsReportMeasured) {
  qv_testing::GitWorld world;
  qv_testing::TempDir folder;
  const auto root = folder.path() / "project";
  qv_testing::one_commit_repo(
      root, {{".quorvell/policy.toml", "[crap]\nreports = [\"cover/*.lcov\"]\ncommand = \"make cover\"\nlimit = 4\n"},
             {"pyproject.toml", "[project]\nname = \"app\"\n"},
             {"app/__init__.py", ""},
             {"app/calc.py", "def pick(a, b):\n    if a:\n        return 1\n    if b:\n        return 2\n    return 3\n"}});
  // Asked before there is a report, the answer is not an error: it lists the pattern itself with
  // nothing written, and "after" is null rather than a score of zero coverage.
  const auto empty = crap_at_head(root.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ((*empty)["reports"], nlohmann::ordered_json::parse(R"([{"path":"cover/*.lcov","written":null,"files":0,"error":null}])"));
  EXPECT_TRUE((*empty)["after"].is_null());

  // The report names the file by its absolute path, as some tools do, and has to be matched to
  // app/calc.py all the same. It is written after the commit, so it is not older than the file it
  // measures.
  write_file(root / "cover/unit.lcov", "SF:" + (root / "app/calc.py").string() + "\nDA:1,1\nDA:2,1\nDA:3,1\nDA:4,0\nDA:5,0\nDA:6,0\nend_of_record\n");
  const auto answer = crap_at_head(root.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ((*answer)["command"], "make cover");
  EXPECT_EQ((*answer)["freeUpTo"], 4.0);
  EXPECT_EQ((*answer)["reports"][0]["files"], 1);
  const auto& after = (*answer)["after"];
  ASSERT_TRUE(after.is_object()) << answer->dump();
  EXPECT_EQ(after["functions"], 1);
  // The limit is 4, and the score of 4.125 worked out below lies just above it.
  EXPECT_EQ(after["over"], 1) << after.dump();
  // Complexity 3 with half its lines run: 9 / 8 + 3.
  EXPECT_EQ(after["modules"].begin().value()["worst"], 4.125) << after.dump();
}

// What git said of a range's trees is kept: asked again while its report is
// unchanged, the answer asks git nothing of them, and a rewritten report counts at once.
TEST(CrapRange, ARangeAskedAgainAsksGitNothingOfItsTreesAndARewrittenReportCountsAtOnce) {
  qv_testing::GitWorld world;
  const std::string branchy = "def pick(a, b):\n    if a:\n        return 1\n    if b:\n        return 2\n    return 3\n";
  // With a limit of 4 the one function changes sides by its coverage: 3² + 3 = 12 when nothing
  // ran, and 3 when all of it did.
  const review::CrapRules rules{.reports = {"cover.lcov"}, .command = "make cover", .limit = 4};
  // Has to be taken before the commit below, as it is the range's start. Everything in app/calc.py
  // is then new in the range, and pick counts as touched.
  const auto first = git(world.repo, {"rev-parse", "HEAD"});
  write_file(world.repo / "pyproject.toml", "[project]\nname = \"app\"\n");
  write_file(world.repo / "app/__init__.py", "");
  write_file(world.repo / "app/calc.py", branchy);
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "app"});
  const auto second = git(world.repo, {"rev-parse", "HEAD"});
  auto report = [&](int covered) {
    std::string text = "SF:" + (world.repo / "app/calc.py").string() + "\n";
    for (int line = 1; line <= 6; ++line) text += "DA:" + std::to_string(line) + "," + (line <= covered ? "1" : "0") + "\n";
    write_file(world.repo / "cover.lcov", text + "end_of_record\n");
  };
  const auto range = history::diff::DiffRange::between(world.repo.string(), first, second);
  auto touched = [&] {
    auto answer = changed_report(range, rules);
    EXPECT_TRUE(answer) << answer.error().text();
    // After a failure the caller gets a null value to compare, which keeps the test going without
    // reading an answer that is not there.
    return answer ? *answer : nlohmann::json();
  };

  report(0);
  // This first call is the one that may ask git for the trees. It has to come before the traced
  // call, which relies on what was kept.
  const auto unrun = touched();
  EXPECT_EQ(unrun["over"], 1) << unrun.dump();
  nlohmann::json again;
  // git_runs carries out the call while git's runs are traced into trace.json in the world's home,
  // so the trace covers this second call alone.
  qv_testing::git_runs(world.home.path(), [&] { again = touched(); });
  // The configuration git layer may look at its files again; the trees and their lines are not asked.
  const auto trace = qv_testing::read_file(world.home.path() / "trace.json");
  for (const char* asked : {"\"ls-tree\"", "\"diff\""}) EXPECT_EQ(trace.find(asked), std::string::npos) << asked;
  EXPECT_EQ(again, unrun);

  // Only zeros turn into ones, so the new report has exactly as many bytes as the old one. Its
  // time is what gives the change away.
  report(6);
  const auto run = touched();
  EXPECT_EQ(run["over"], 0) << run.dump();
  // Which functions a change touches depends on the range and not on the report, so the count
  // stays 1 while "over" drops to 0.
  EXPECT_EQ(run["changedFunctions"], 1) << run.dump();
}

}  // namespace
}  // namespace qv_client_core::checks::crap
