// The coverage readers held to the reports that the real tools write: each
// tool runs on a small project of the test's own, as a user runs it in a
// terminal, and its report is read through the CRAP service and the readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "qv_client_core/checks/crap.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::checks::crap {
namespace {

namespace fs = std::filesystem;
using qv_arch::coverage::Coverage;
using qv_arch::coverage::LineMap;
using Files = std::vector<std::pair<std::string, std::string>>;

// A project committed by git, in which the tools run.
struct ToolProject {
  // Members are built in the order they are declared, and the constructor's body commits only once
  // all of them stand. The git identity is therefore in place before the first commit is made.
  qv_testing::GitWorld world;  // a git identity in a HOME of its own
  qv_testing::TempDir folder;
  // Built from folder, so it has to stay declared below it. The project is a subfolder of the
  // temporary one, which leaves room beside it for things that must not belong to the project,
  // such as the JaCoCo report tool.
  fs::path root = folder.path() / "project";
  Files files;

  // The body hands over the member files, not the parameter, which has been moved from by then.
  // The list is kept because line_of and tracked answer from it later without looking at the disk.
  explicit ToolProject(Files sources) : files(std::move(sources)) { qv_testing::one_commit_repo(root, files); }

  // A command line in the project's folder, as typed in a terminal; false,
  // with the test failed and the tool's output shown, when it does not exit 0.
  bool shell(const std::string& line, const std::vector<std::pair<std::string, std::string>>& env = {}) const {
    // The whole line goes to sh, so that "&&", redirections and quotes mean what they mean in a
    // terminal. Relative names in it, such as the reports the tools write, land in the project's
    // root, where read looks for them.
    qv_git::process::Command command{.program = "sh", .args = {"-c", line}, .cwd = root.string()};
    for (const auto& [name, value] : env) command.set_env(name, value);
    const auto output = qv_git::process::run(command);
    // Two things have to hold: the process could be run at all, and it exited with 0. The message
    // below tells the two failures apart: a command that ran shows its output and its errors, one
    // that could not run shows the description of the error.
    if (output && output->status.success()) return true;
    // ADD_FAILURE marks the test as failed but does not leave it, and an ASSERT macro cannot be
    // used in a function that returns a value. Callers wrap the call in ASSERT_TRUE to stop there,
    // since each later command needs the files of the one before.
    ADD_FAILURE() << line << " failed:\n"
                  << (output ? std::string(output->out.begin(), output->out.end()) +
                                   std::string(output->err.begin(), output->err.end())
                             : qv_git::process::describe(output.error().error));
    return false;
  }

  // The number of the line of `path` that holds `text`, counted from 1.
  std::uint64_t line_of(const std::string& path, std::string_view text) const {
    // Only the first match counts, so a text that occurs twice stands for its first line. A text
    // may also span lines, and then the number is that of the line where it begins.
    for (const auto& [name, source] : files) {
      if (name != path) continue;
      const auto at = source.find(text);
      if (at == std::string::npos) break;
      return 1 + static_cast<std::uint64_t>(std::count(source.begin(), source.begin() + at, '\n'));
    }
    ADD_FAILURE() << path << " has no line with " << text;
    // Lines count from 1, so 0 is the number of no line, and a lookup with it in a report should
    // find nothing.
    return 0;
  }

  // Just the committed sources. What the tools leave in the folder afterwards, such as binaries,
  // counters and reports, is not among the paths that the reader is given.
  std::vector<std::string> tracked() const {
    std::vector<std::string> paths;
    for (const auto& [path, _] : files) paths.push_back(path);
    return paths;
  }

  // The report as our reader reads it.
  Coverage read(const std::string& report) const {
    auto read = Coverage::read(qv_testing::read_file(root / report), tracked());
    if (!read) {
      ADD_FAILURE() << report << ": " << read.error();
      // An empty coverage lets the caller go on after the recorded failure, and its own checks
      // then find no lines.
      return {};
    }
    return *read;
  }

  // The CRAP service's answer at the head when the policy names `report` alone.
  nlohmann::ordered_json answer(const std::string& report) const {
    // Each call overwrites the policy, so an answer rests on one report and two reports can be
    // compared one after the other. The policy is left uncommitted. Its limit of 5 is the same as
    // the one scores uses.
    qv_testing::write_file(root / ".quorvell/policy.toml", "[crap]\nreports = [\"" + report + "\"]\nlimit = 5\n");
    auto answer = crap_at_head(root.string(), std::nullopt, std::nullopt);
    if (!answer) {
      ADD_FAILURE() << answer.error().text();
      return {};
    }
    return *answer;
  }

  // Each function of the head's code with its coverage and score from `coverage`.
  std::vector<std::tuple<std::string, std::string, std::uint64_t, double, double>> scores(
      const Coverage& coverage) const {
    const auto head = qv_testing::git(root, {"rev-parse", "HEAD"});
    // The head is compared with itself, as only the code of one commit is wanted; the second end
    // is the one read below.
    auto ends = code_ends(history::diff::DiffRange::between(root.string(), head, head));
    if (!ends) {
      ADD_FAILURE() << ends.error().text();
      return {};
    }
    std::vector<std::tuple<std::string, std::string, std::uint64_t, double, double>> out;
    // The tests read these tuples by position: 0 is the file, 1 the name, 2 the first line, 3 the
    // share of lines that ran and 4 the score.
    for (const auto& one : qv_arch::crap::scored_functions(*ends->second.code, coverage, {}, qv_arch::crap::Flat{5}))
      out.emplace_back(one.file, one.name, one.start, one.coverage, one.crap);
    return out;
  }
};

// A std::map orders the files by path, so the tests can compare a list of paths with a fixed one,
// and two reports by their content, whatever order the coverage itself keeps.
std::map<std::string, LineMap> lines_of(const Coverage& coverage) {
  return {coverage.lines.begin(), coverage.lines.end()};
}

// A line of a file, found by its text, and the hits the run gave it.
struct Hit {
  std::string file;
  std::string text;
  // Zero is a claim of its own: the report has to list the line and say that it did not run. A
  // line that the report leaves out does not satisfy it.
  std::uint64_t hits;
};

// An ASSERT that fails in here ends this function and not the test that called it. The remaining
// hits are then left unchecked, while the caller carries on with its other comparisons.
void expect_hits(const ToolProject& project, const Coverage& coverage, const std::vector<Hit>& hits) {
  for (const auto& [file, text, count] : hits) {
    const auto lines = coverage.lines.find(file);
    ASSERT_NE(lines, coverage.lines.end()) << file;
    const auto line = project.line_of(file, text);
    const auto at = lines->second.find(line);
    ASSERT_NE(at, lines->second.end()) << file << ":" << line << " " << text;
    EXPECT_EQ(at->second, count) << file << ":" << line << " " << text;
  }
}

// Two reports of one run give the hits of the lines that matter, the same
// line hits per file, the same score per function, and the same answer of
// the CRAP service.
void expect_agree(const ToolProject& project, const std::string& one, const std::string& other,
                  const std::vector<Hit>& hits) {
  // The expected hits are checked on the first report only. The second is held to them through the
  // comparison of all lines that follows.
  const auto first = project.read(one);
  expect_hits(project, first, hits);
  const auto second = project.read(other);
  EXPECT_EQ(lines_of(first), lines_of(second)) << one << " and " << other;
  const auto scored = project.scores(first);
  // Two empty lists would be equal as well, so the scores must hold something before their
  // agreement means anything.
  EXPECT_FALSE(scored.empty()) << "the head's code has functions in " << one;
  EXPECT_EQ(scored, project.scores(second)) << one << " and " << other;
  const auto answer = project.answer(one);
  const auto other_answer = project.answer(other);
  // Two reports refused for the same reason would also agree, so each must first have been read
  // without an error. For the same cause "after" has to be an object further down, as two nulls
  // are equal too.
  for (const auto& read : {answer, other_answer}) EXPECT_TRUE(read["reports"][0]["error"].is_null()) << read.dump();
  EXPECT_EQ(answer["reports"][0]["files"], other_answer["reports"][0]["files"]) << one << " and " << other;
  ASSERT_TRUE(answer["after"].is_object()) << answer.dump();
  EXPECT_EQ(answer["after"], other_answer["after"]) << one << " and " << other;
}

// The first of the programs that the shell the tools run in does not find.
std::optional<std::string> missing(const std::vector<std::string>& programs) {
  for (const auto& program : programs) {
    // The lookup goes through sh, as the tools' own commands do, so both find programs by the same
    // rules. When sh itself cannot be started, the program counts as missing, and the test is
    // skipped instead of failing.
    const auto found = qv_git::process::run({.program = "sh", .args = {"-c", "command -v " + program}});
    if (!found || !found->status.success()) return program;
  }
  return std::nullopt;
}

// No test runs CMake on this project; the compilers are called on the three sources directly. The
// program calls classify with 5 and 7, which both pass the two early returns, and sum_to(3), whose
// loop runs three times for 1 + 2 + 3 = 6. Nothing calls never_called. Tests name functions by
// their first line, so a line added to these sources moves the expected numbers.
const Files kCpp{
    {"CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(shapes CXX)\n"
                       "add_library(shapes src/shapes.cpp src/sums.cpp)\n"
                       "add_executable(shapes_test test.cpp)\ntarget_link_libraries(shapes_test shapes)\n"},
    {"src/shapes.hpp", "int classify(int n);\nint never_called(int n);\nint sum_to(int n);\n"},
    {"src/shapes.cpp",
     "#include \"shapes.hpp\"\n\nint classify(int n) {\n  if (n < 0) {\n    return -1;\n  }\n  if (n == 0) {\n"
     "    return 0;\n  }\n  return 1;\n}\n\nint never_called(int n) {\n  int total = 0;\n"
     "  for (int i = 0; i < n; ++i) total += i;\n  return total;\n}\n"},
    {"src/sums.cpp",
     "#include \"shapes.hpp\"\n\nint sum_to(int n) {\n  int total = 0;\n  for (int i = 1; i <= n; ++i) {\n"
     "    total += i;\n  }\n  return total;\n}\n"},
    {"test.cpp",
     "#include \"src/shapes.hpp\"\n\nint main() {\n  int ok = classify(5) == 1 && classify(7) == 1 && sum_to(3) == 6;\n"
     "  return ok ? 0 : 1;\n}\n"},
};

// What both compilers' runs of the C++ project say of the lines that matter.
const std::vector<Hit> kCppHits{
    {"src/shapes.cpp", "if (n < 0)", 2},
    {"src/shapes.cpp", "return -1;", 0},
    {"src/shapes.cpp", "return 1;", 2},
    {"src/shapes.cpp", "int total = 0;", 0},
    {"src/sums.cpp", "total += i;", 3},
    {"test.cpp", "int ok", 1},
};

TEST(CoverageTools, GccRunReadFromLcovAndGcovrAgrees) {
  if (const auto tool = missing({"g++", "lcov", "gcovr"})) GTEST_SKIP() << *tool << " is not installed";
  ToolProject project(kCpp);
  // With --coverage, g++ writes notes beside the objects as it compiles, and the program writes
  // its counters when it exits. The program must therefore have run before lcov and gcovr look,
  // and both then read the counters of that one run.
  ASSERT_TRUE(project.shell("g++ --coverage -O0 -o run_tests test.cpp src/shapes.cpp src/sums.cpp && ./run_tests"));
  ASSERT_TRUE(project.shell("lcov --capture --directory . --output-file coverage.info"));
  ASSERT_TRUE(project.shell("gcovr --cobertura coverage.xml"));

  qv_testing::write_file(project.root / ".quorvell/policy.toml",
                         "[crap]\nreports = [\"coverage.info\", \"coverage.xml\"]\n");
  // Both reports are named at once here, which expect_agree does not do: it rewrites the policy
  // with one report at a time. This reading has to come before it.
  const auto read = read_reports(project.root, rules(project.root, std::nullopt).reports);
  ASSERT_EQ(read.size(), 2u);
  for (const auto& one : read) {
    EXPECT_EQ(one.error, std::nullopt) << one.path;
    EXPECT_EQ(one.files, 3u) << one.path << ": both sources and the test program";
  }
  expect_agree(project, "coverage.info", "coverage.xml", kCppHits);

  // classify, of complexity 3, ran 4 of its 6 lines: (1/3)³ × 3² + 3; never_called,
  // of complexity 2, ran none: 2² + 2.
  // The test program is test code, which is not scored.
  const auto scored = project.scores(project.read("coverage.info"));
  ASSERT_EQ(scored.size(), 3u);
  EXPECT_EQ(std::get<1>(scored[0]), "classify");
  // A third has no exact binary form, so classify's numbers are compared within rounding. The two
  // functions below have a coverage of exactly 0 and 1, so their whole tuples can be compared for
  // equality.
  EXPECT_DOUBLE_EQ(std::get<3>(scored[0]), 4.0 / 6.0);
  EXPECT_DOUBLE_EQ(std::get<4>(scored[0]), 9.0 / 27.0 + 3);
  EXPECT_EQ(scored[1], std::tuple("src/shapes.cpp", "never_called", 13u, 0.0, 6.0));
  // sum_to, of complexity 2, ran in full: the uncovered share is 0, so 0³ × 2² + 2 leaves the
  // complexity alone, 2.
  EXPECT_EQ(scored[2], std::tuple("src/sums.cpp", "sum_to", 3u, 1.0, 2.0));
}

TEST(CoverageTools, ClangSourceBasedCoverageExportedAsLcovIsRead) {
  // The three tools are asked for under one version number because LLVM's raw profile format
  // changes between versions, and a profile written by one release may not be readable by another.
  if (const auto tool = missing({"clang++-14", "llvm-profdata-14", "llvm-cov-14"}))
    GTEST_SKIP() << *tool << " is not installed";
  ToolProject project(kCpp);
  // The first flag makes the program count, the second stores in the binary which source each
  // counter belongs to. That is why the export below needs the program as well as the profile.
  ASSERT_TRUE(project.shell(
      "clang++-14 -fprofile-instr-generate -fcoverage-mapping -O0 -o run_tests test.cpp src/shapes.cpp src/sums.cpp"));
  // Without this variable the run would write default.profraw, and the merge that follows would
  // not find its input.
  ASSERT_TRUE(project.shell("./run_tests", {{"LLVM_PROFILE_FILE", "run_tests.profraw"}}));
  // llvm-cov does not take the raw file of a run, only the indexed one that the merge writes, even
  // when there is just one run to merge.
  ASSERT_TRUE(project.shell("llvm-profdata-14 merge -sparse run_tests.profraw -o run_tests.profdata"));
  ASSERT_TRUE(project.shell(
      "llvm-cov-14 export -format=lcov -instr-profile=run_tests.profdata ./run_tests > coverage.info"));

  const auto coverage = project.read("coverage.info");
  std::vector<std::string> files;
  for (const auto& [path, _] : lines_of(coverage)) files.push_back(path);
  // src/shapes.hpp holds declarations alone, with no code to count, so it is not expected here
  // although it is a tracked source.
  EXPECT_EQ(files, (std::vector<std::string>{"src/shapes.cpp", "src/sums.cpp", "test.cpp"}));
  expect_hits(project, coverage, kCppHits);
  // Source-based coverage counts the closing brace of an untaken block as well.
  expect_hits(project, coverage, {{"src/shapes.cpp", "  }\n  if (n == 0)", 0}});
}

TEST(CoverageTools, CoveragePyXmlAndLcovAgree) {
  if (const auto tool = missing({"python3-coverage"})) GTEST_SKIP() << *tool << " is not installed";
  ToolProject project({
      {"pyproject.toml", "[project]\nname = \"calc\"\nversion = \"1.0\"\n"},
      {"calc/__init__.py", ""},
      {"calc/ops.py",
       "def classify(n):\n    if n < 0:\n        return -1\n    if n == 0:\n        return 0\n    return 1\n\n\n"
       "def never_called(n):\n    total = 0\n    for i in range(n):\n        total += i\n    return total\n"},
      {"calc/sums.py",
       "def sum_to(n):\n    total = 0\n    for i in range(1, n + 1):\n        total += i\n    return total\n"},
      {"tests/__init__.py", ""},
      {"tests/test_ops.py",
       "import unittest\n\nfrom calc.ops import classify\nfrom calc.sums import sum_to\n\n\n"
       "class OpsTest(unittest.TestCase):\n    def test_positive(self):\n        self.assertEqual(classify(5), 1)\n"
       "        self.assertEqual(sum_to(3), 6)\n"},
  });
  // Without arguments unittest searches for tests itself, and it enters the tests folder because
  // the empty __init__.py makes it a package. The run leaves its data file in the project, and the
  // two commands below write their reports from it under their default names.
  ASSERT_TRUE(project.shell("python3-coverage run -m unittest"));
  ASSERT_TRUE(project.shell("python3-coverage xml"));
  ASSERT_TRUE(project.shell("python3-coverage lcov"));

  // coverage.py counts a line once however often it ran.
  expect_agree(project, "coverage.xml", "coverage.lcov",
               {{"calc/ops.py", "if n < 0", 1},
                {"calc/ops.py", "return -1", 0},
                {"calc/ops.py", "total = 0", 0},
                {"calc/sums.py", "total += i", 1},
                {"tests/test_ops.py", "classify(5)", 1}});
  // The call to at() throws when the module is not in the report, so this also checks that the
  // file is listed, not just that it has no lines.
  EXPECT_EQ(project.read("coverage.lcov").lines.at("calc/__init__.py"), LineMap{})
      << "an empty module is listed without lines";
}

TEST(CoverageTools, C8LcovAndCoberturaAgree) {
  // c8 is looked for as a file at the path the build gives, not by name as the other tools are.
  if (!fs::is_regular_file(qv_testing::build::c8)) GTEST_SKIP() << "c8 is not installed: run scripts/setup";
  if (const auto tool = missing({"node"})) GTEST_SKIP() << *tool << " is not installed";
  ToolProject project({
      {"package.json", "{\"name\": \"calc\", \"version\": \"1.0.0\", \"main\": \"lib/ops.js\"}\n"},
      {"lib/ops.js",
       "function classify(n) {\n  if (n < 0) {\n    return -1;\n  }\n  if (n === 0) {\n    return 0;\n  }\n"
       "  return 1;\n}\n\nfunction neverCalled(n) {\n  let total = 0;\n  for (let i = 0; i < n; i++) {\n"
       "    total += i;\n  }\n  return total;\n}\n\nmodule.exports = { classify, neverCalled };\n"},
      {"lib/sums.js",
       "function sumTo(n) {\n  let total = 0;\n  for (let i = 1; i <= n; i++) {\n    total += i;\n  }\n"
       "  return total;\n}\n\nmodule.exports = { sumTo };\n"},
      {"test.js",
       "const assert = require(\"assert\");\nconst { classify } = require(\"./lib/ops\");\n"
       "const { sumTo } = require(\"./lib/sums\");\n\nassert.strictEqual(classify(5), 1);\n"
       "assert.strictEqual(classify(7), 1);\nassert.strictEqual(sumTo(3), 6);\n"},
  });
  // One run with two reporters writes both files below coverage/, so they describe the same
  // counts. The paths are quoted for the shell, as a build folder may have spaces in its name.
  ASSERT_TRUE(project.shell(std::string("'") + qv_testing::build::node + "' '" + qv_testing::build::c8 +
                            "' --reporter=lcov --reporter=cobertura node test.js"));

  // istanbul's Cobertura lists a function's first line under the class and again under its method.
  expect_agree(project, "coverage/cobertura-coverage.xml", "coverage/lcov.info",
               {{"lib/ops.js", "function classify", 2},
                {"lib/ops.js", "return -1;", 0},
                {"lib/ops.js", "return 1;", 2},
                {"lib/ops.js", "let total = 0;", 0},
                {"lib/sums.js", "total += i;", 3}});
}

// JaCoCo's XML report of an exec file through its report API, as Debian ships
// no command-line tool: the exec file, the class folder, the source folder, the report.
constexpr std::string_view kJacocoReport = R"(import java.io.File;
import java.io.FileOutputStream;
import org.jacoco.core.analysis.Analyzer;
import org.jacoco.core.analysis.CoverageBuilder;
import org.jacoco.core.tools.ExecFileLoader;
import org.jacoco.report.DirectorySourceFileLocator;
import org.jacoco.report.IReportVisitor;
import org.jacoco.report.xml.XMLFormatter;

public final class JacocoReport {
  public static void main(String[] args) throws Exception {
    ExecFileLoader loader = new ExecFileLoader();
    loader.load(new File(args[0]));
    CoverageBuilder builder = new CoverageBuilder();
    new Analyzer(loader.getExecutionDataStore(), builder).analyzeAll(new File(args[1]));
    try (FileOutputStream out = new FileOutputStream(args[3])) {
      IReportVisitor visitor = new XMLFormatter().createVisitor(out);
      visitor.visitInfo(loader.getSessionInfoStore().getInfos(), loader.getExecutionDataStore().getContents());
      visitor.visitBundle(builder.getBundle("project"), new DirectorySourceFileLocator(new File(args[2]), "UTF-8", 4));
      visitor.visitEnd();
    }
  }
}
)";

TEST(CoverageTools, JacocoXmlWithItsDocumentTypeIsRead) {
  if (const auto tool = missing({"javac", "java", "unzip"})) GTEST_SKIP() << *tool << " is not installed";
  const fs::path jars = "/usr/share/java";
  for (const auto* jar : {"org.jacoco.agent.jar", "org.jacoco.core.jar", "org.jacoco.report.jar", "asm.jar"}) {
    if (!fs::is_regular_file(jars / jar)) GTEST_SKIP() << jar << " is not installed";
  }
  ToolProject project({
      {"pom.xml", "<project><modelVersion>4.0.0</modelVersion><groupId>org.example</groupId>"
                  "<artifactId>shapes</artifactId><version>1.0</version></project>\n"},
      {"src/main/java/org/example/Shapes.java",
       "package org.example;\n\npublic final class Shapes {\n  private Shapes() {}\n\n"
       "  public static int classify(int n) {\n    if (n < 0) {\n      return -1;\n    }\n    if (n == 0) {\n"
       "      return 0;\n    }\n    return 1;\n  }\n\n  public static int neverCalled(int n) {\n    int total = 0;\n"
       "    for (int i = 0; i < n; i++) {\n      total += i;\n    }\n    return total;\n  }\n}\n"},
      {"src/test/java/org/example/ShapesTest.java",
       "package org.example;\n\npublic final class ShapesTest {\n  public static void main(String[] args) {\n"
       "    if (Shapes.classify(5) != 1 || Shapes.classify(7) != 1) {\n      throw new AssertionError(\"classify\");\n"
       "    }\n  }\n}\n"},
  });
  // The report tool lies beside the project, not in it, and its classes are compiled there too.
  // JaCoCo analyses every class below "classes", so the tool would otherwise turn up in the
  // report.
  qv_testing::write_file(project.folder.path() / "tool/JacocoReport.java", kJacocoReport);
  const std::string api = (jars / "org.jacoco.core.jar").string() + ":" + (jars / "org.jacoco.report.jar").string();
  const std::string tool = (project.folder.path() / "tool").string();
  // Debian's agent jar carries the runnable agent inside it, as JaCoCo's own distribution does.
  ASSERT_TRUE(
      project.shell("unzip -p " + (jars / "org.jacoco.agent.jar").string() + " jacocoagent.jar > jacocoagent.jar"));
  // The run and the analysis must use the very same class files: JaCoCo matches what ran to a
  // class by an id computed from the bytes of its file.
  ASSERT_TRUE(project.shell("javac -d classes src/main/java/org/example/Shapes.java "
                            "src/test/java/org/example/ShapesTest.java"));
  // The agent writes jacoco.exec when the Java process ends, so the report can only be made by a
  // later command.
  ASSERT_TRUE(project.shell("java -javaagent:jacocoagent.jar=destfile=jacoco.exec -cp classes org.example.ShapesTest"));
  ASSERT_TRUE(project.shell("javac -cp " + api + " -d '" + tool + "' '" + tool + "/JacocoReport.java'"));
  ASSERT_TRUE(project.shell("java -cp '" + tool + "':" + api + ":" + (jars / "asm.jar").string() + ":" +
                            (jars / "asm-commons.jar").string() + ":" + (jars / "asm-tree.jar").string() +
                            " JacocoReport jacoco.exec classes src/main/java jacoco.xml"));

  const auto text = qv_testing::read_file(project.root / "jacoco.xml");
  // Checks that the report really carries a document type, since reading a file with one is what
  // this test is about.
  EXPECT_NE(text.find("<!DOCTYPE report PUBLIC \"-//JACOCO//DTD Report 1.1//EN\" \"report.dtd\">"), std::string::npos)
      << text.substr(0, 200);
  qv_testing::write_file(project.root / ".quorvell/policy.toml", "[crap]\nreports = [\"jacoco.xml\"]\n");
  const auto read = read_reports(project.root, rules(project.root, std::nullopt).reports);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].error, std::nullopt);
  EXPECT_EQ(read[0].files, 2u);

  const auto coverage = project.read("jacoco.xml");
  std::vector<std::string> files;
  for (const auto& [path, _] : lines_of(coverage)) files.push_back(path);
  // JaCoCo's XML names a package and a file, such as org/example and Shapes.java, without the
  // source folder. The full paths expected here can only come from the tracked files.
  EXPECT_EQ(files, (std::vector<std::string>{"src/main/java/org/example/Shapes.java",
                                             "src/test/java/org/example/ShapesTest.java"}));
  // JaCoCo counts the instructions of a line that ran, not its runs.
  const std::string shapes = "src/main/java/org/example/Shapes.java";
  // "if (n < 0)" compiles to two instructions, a load and a jump, and "return 1;" to a constant
  // and a return. The 2 of each is that number, and only by chance also the number of calls to
  // classify.
  expect_hits(project, coverage,
              {{shapes, "if (n < 0)", 2},
               {shapes, "return -1;", 0},
               {shapes, "return 1;", 2},
               {shapes, "int total = 0;", 0},
               {"src/test/java/org/example/ShapesTest.java", "throw new", 0}});
}

}  // namespace
}  // namespace qv_client_core::checks::crap
