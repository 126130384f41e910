/*
 * Checks how coverage reports in LCOV, Cobertura, JaCoCo and CRAP form are read, matched to
 * tracked paths, scored per function and stored. A report's text goes in whole through
 * Coverage::read or in pieces through ReportReader, and its paths are projected onto the tracked
 * ones, so entries for other files drop out. The result holds line hits or function coverage by
 * path, which score turns into a figure for each function. Most of the reading tests share the
 * tracked list kTracked and tables of reports with the expected maps or error texts. The last
 * tests fill a Coverage by hand and check its bookkeeping, then the byte form of a single file's
 * coverage.
 */
#include "qv_arch/coverage/coverage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::coverage {
namespace {

using code::functions::FunctionFact;

TEST(CoveragePaths, ReportPathsFindTheTrackedPathTheyStandFor) {
  struct Case {
    std::vector<std::string> tracked;
    std::string report;
    std::optional<std::string> project;
  };
  // A report path may be longer than the tracked one (an absolute path) or shorter (a Java path
  // without its source root). Matching goes by whole path components, so "mylib.rs" does not stand
  // for "src/lib.rs" although its last characters agree. For "x/src/lib.rs" the tracked
  // "src/lib.rs" wins over the two crates, which also end in it, because it is wholly contained in
  // the report path. A bare "lib.rs" fits several files, and the rows pin which one is taken.
  const std::vector<Case> cases{
      {{"src/lib.rs"}, "/home/dev/proj/src/lib.rs", "src/lib.rs"},
      {{"src/lib.rs"}, "./././src/lib.rs", "src/lib.rs"},
      {{"src/lib.rs"}, "src\\lib.rs", "src/lib.rs"},
      {{"crates/a/src/lib.rs", "crates/b/src/lib.rs"}, "lib.rs", "crates/b/src/lib.rs"},
      {{"crates/a/src/lib.rs", "crates/b/src/lib.rs", "src/lib.rs"}, "lib.rs", "crates/b/src/lib.rs"},
      {{"crates/a/src/lib.rs", "crates/b/src/lib.rs", "src/lib.rs"}, "x/src/lib.rs", "src/lib.rs"},
      {{"src/main/java/org/example/App.java"}, "org/example/App.java", "src/main/java/org/example/App.java"},
      {{"src/lib.rs"}, "mylib.rs", std::nullopt},
      {{"src/lib.rs"}, "other.rs", std::nullopt},
      {{"src/lib.rs"}, "", std::nullopt},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(Paths(one.tracked).project(one.report), one.project) << one.report;
  }
}

// The reports also name files missing from this list, such as elsewhere.py and none.py, to show
// that they leave no entry. The Java file has a long source root, so JaCoCo's
// "org/example/App.java" is found only by its ending.
const std::vector<std::string> kTracked{"src/app.py", "src/util.py", "src/main/java/org/example/App.java"};

// A document type whose entity l9, expanded, is 3 GB of "lol".
std::string billion_laughs() {
  std::string text = "<?xml version=\"1.0\"?><!DOCTYPE coverage [<!ENTITY l0 \"lol\">";
  for (int level = 1; level <= 9; ++level) {
    text += "<!ENTITY l" + std::to_string(level) + " \"";
    // Ten references to the level below multiply the size by ten each time: nine levels turn the 3
    // bytes of l0 into 3,000,000,000, while adding just 495 bytes to the document. The function
    // returns the prolog alone, and the caller appends the root element.
    for (int copy = 0; copy < 10; ++copy) text += "&l" + std::to_string(level - 1) + ";";
    text += "\">";
  }
  return text + "]>";
}

// `open` `depth` times, then `inside`, then `close` as often.
std::string nested(std::string_view open, std::string_view inside, std::string_view close, int depth) {
  std::string text;
  for (int level = 0; level < depth; ++level) text += open;
  text += inside;
  for (int level = 0; level < depth; ++level) text += close;
  return text;
}

// Deep enough that walking a report more than once is felt; a line counts
// once, for the innermost of the elements around it.
constexpr int kDeep = 20'000;

TEST(CoverageRead, EachFormatGivesTheLineHitsOfTrackedFiles) {
  struct Case {
    std::string name;
    std::string text;
    // A file with an empty map differs from a file without an entry: the first was listed as
    // measured without any countable line, the second was not measured.
    std::map<std::string, LineMap> lines;
  };
  const std::vector<Case> cases{
      {"lcov with CRLF, a checksum and unreadable counts",
       "TN:\r\nSF:/home/dev/proj/src/app.py\r\nDA:7,3,abcdef\r\nDA:7,-1\r\nDA:7\r\nDA:8,0\r\nDA:9,+2\r\n"
       "DA:10,99999999999999999999\r\nend_of_record\r\nDA:11,1\r\nSF:elsewhere.py\nDA:1,1\nend_of_record\n",
       {{"src/app.py", {{7, 3}, {8, 0}, {9, 2}}}}},
      {"lcov: a file listed twice adds up, one without DA lines gets no entry",
       "SF:src/app.py\nDA:1,2\nend_of_record\nSF:./src/app.py\nDA:1,3\nend_of_record\nSF:src/util.py\nend_of_record\n",
       {{"src/app.py", {{1, 5}}}}},
      {"cobertura through a source with a trailing slash; a method's line the class lists counts once",
       "<?xml version=\"1.0\" ?>\n<coverage><sources><source>/home/dev/proj/src/</source></sources><packages>"
       "<package><classes><class filename=\"app.py\"><methods><method><lines><line number=\"3\" hits=\"2\"/>"
       "<line number=\"9\" hits=\"1\"/></lines></method></methods><lines><line number=\"3\" hits=\"2\"/>"
       "<line number=\"4\" hits=\"0\"/></lines></class><class filename=\"util.py\"/><class filename=\"none.py\">"
       "<lines><line number=\"1\" hits=\"1\"/></lines></class></classes></package></packages></coverage>",
       {{"src/app.py", {{3, 2}, {4, 0}, {9, 1}}}, {"src/util.py", {}}}},
      {"two classes of one file add up",
       "<coverage><packages><package><classes><class filename=\"src/app.py\"><lines><line number=\"3\" hits=\"2\"/>"
       "</lines></class><class filename=\"src/app.py\"><lines><line number=\"3\" hits=\"1\"/></lines></class>"
       "</classes></package></packages></coverage>",
       {{"src/app.py", {{3, 3}}}}},
      {"line 0, which coverage.py gives an empty module, is no line",
       "SF:src/util.py\nDA:0,1,1B2M2Y8AsgTpgAmY7PhCfg\nend_of_record\nSF:src/app.py\nDA:7,-1\nend_of_record\n",
       {{"src/util.py", {}}}},
      {"a cobertura line 0 is no line",
       "<coverage><packages><package><classes><class filename=\"src/app.py\"><lines><line number=\"0\" hits=\"2\"/>"
       "<line number=\"1\" hits=\"1\"/></lines></class></classes></package></packages></coverage>",
       {{"src/app.py", {{1, 1}}}}},
      {"jacoco with its declaration and document type",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!DOCTYPE report PUBLIC \"-//JACOCO//DTD Report "
       "1.1//EN\" \"report.dtd\"><report name=\"x\"><package name=\"org/example\"><class name=\"org/example/App\"/>"
       "<sourcefile name=\"App.java\"><line nr=\"5\" mi=\"0\" ci=\"4\" mb=\"0\" cb=\"0\"/><line nr=\"6\" mi=\"3\" "
       "ci=\"0\"/><counter type=\"LINE\" missed=\"1\" covered=\"1\"/></sourcefile></package></report>",
       {{"src/main/java/org/example/App.java", {{5, 4}, {6, 0}}}}},
      {"an entity the document declares is never expanded",
       "<?xml version=\"1.0\"?><!DOCTYPE coverage [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><coverage><sources><source>&b;&ext;</source></sources>"
       "<packages><package><classes><class filename=\"src/app.py\"><lines><line number=\"1\" hits=\"1\"/></lines>"
       "</class></classes></package></packages></coverage>",
       {{"src/app.py", {{1, 1}}}}},
      {"a billion laughs in text and in an attribute is left as written",
       billion_laughs() + "<coverage><sources><source>&l9;</source></sources><packages><package name=\"&l9;\">"
                          "<classes><class filename=\"src/app.py\" name=\"&l9;\"><lines><line number=\"2\" hits=\"1\"/>"
                          "</lines></class></classes></package></packages></coverage>",
       {{"src/app.py", {{2, 1}}}}},
      {"an external document type and parameter entity are never fetched",
       "<?xml version=\"1.0\"?><!DOCTYPE report SYSTEM \"http://127.0.0.1:9/report.dtd\" [<!ENTITY % ext SYSTEM "
       "\"file:///dev/zero\"> %ext;]><report><package name=\"org/example\"><sourcefile name=\"App.java\">"
       "<line nr=\"3\" ci=\"1\"/></sourcefile></package></report>",
       {{"src/main/java/org/example/App.java", {{3, 1}}}}},
      {"cobertura classes of one file nested",
       "<coverage><packages><package><classes>" +
           nested("<class filename=\"src/app.py\"><lines><line number=\"1\" hits=\"1\"/></lines>",
                  "<lines><line number=\"2\" hits=\"1\"/></lines>", "</class>", kDeep) +
           "</classes></package></packages></coverage>",
       {{"src/app.py", {{1, kDeep}, {2, 1}}}}},
      {"cobertura methods nested in a class and classes of other files in those",
       "<coverage><packages><package><classes><class filename=\"src/app.py\">" +
           nested("<method><lines><line number=\"5\" hits=\"1\"/></lines>",
                  "<class filename=\"src/util.py\"><lines><line number=\"7\" hits=\"3\"/></lines></class>", "</method>",
                  kDeep) +
           "</class></classes></package></packages></coverage>",
       {{"src/app.py", {{5, kDeep}}}, {"src/util.py", {{7, 3}}}}},
      {"jacoco packages and source files nested",
       "<report>" + nested("<package name=\"org/example\">", "", "", 3) +
           nested("<sourcefile name=\"App.java\"><line nr=\"1\" ci=\"1\"/>", "<line nr=\"2\" ci=\"1\"/>",
                  "</sourcefile>", kDeep) +
           nested("", "", "</package>", 3) + "</report>",
       {{"src/main/java/org/example/App.java", {{1, kDeep}, {2, 1}}}}},
  };
  for (const auto& one : cases) {
    auto read = Coverage::read(one.text, kTracked);
    ASSERT_TRUE(read) << one.name << ": " << read.error();
    // Copying into a std::map gives a fixed order, so the comparison does not depend on the
    // container the reader uses and a failure prints in line with the expected value.
    std::map<std::string, LineMap> lines(read->lines.begin(), read->lines.end());
    EXPECT_EQ(lines, one.lines) << one.name;
    // Line reports fill the line hits alone; function coverage and measured blobs come from the
    // CRAP report.
    EXPECT_TRUE(read->functions.empty()) << one.name;
    EXPECT_TRUE(read->measured.empty()) << one.name;
  }
}

TEST(CoverageRead, TextsThatAreNoReportSayWhy) {
  // The second value is how the error must begin, since what follows may be the parser's own
  // wording. Where it is empty, the text must be read: a root element with a namespace prefix is
  // still a report. A no-break space counts as white space, so a text made of blanks is as empty
  // as "".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", std::string(kNotAReport)},
      {" \n\t\u00a0", std::string(kNotAReport)},
      {"TN:x\nDA:1,1\n", std::string(kNotAReport)},
      {"\xff\xfe garbage", std::string(kNotAReport)},
      {"<coverage><class", "not XML coverage: "},
      {"<html><body/></html>", "an XML report Quorvell does not read: <html>"},
      {"<x:report xmlns:x=\"u\"/>", ""},
      {"{\"functions\": []} trailing", "not a CRAP report: "},
  };
  for (const auto& [text, message] : cases) {
    auto read = Coverage::read(text, kTracked);
    // This has to be tested before the prefix check, because every string starts with the empty
    // one and a refusal would go unnoticed.
    if (message.empty()) {
      EXPECT_TRUE(read) << text;
      continue;
    }
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().starts_with(message)) << text << ": " << read.error();
  }
}

TEST(CoverageRead, AReportReadPieceByPieceGivesTheSameAndStaysBounded) {
  std::string records;
  for (int record = 0; record < 300; ++record)
    records += "SF:src/" + std::string(record % 2 ? "app" : "util") + ".py\r\nDA:" + std::to_string(record % 50 + 1) +
               "," + std::to_string(record % 3) + "\r\nend_of_record\n";
  const std::string cobertura =
      "<coverage><packages><package><classes><class filename=\"src/app.py\"><lines><line number=\"3\" hits=\"2\"/>"
      "</lines></class></classes></package></packages></coverage>";
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases{
      {"lcov", records + "SF:src/app.py\nDA:99,1"},
      {"lcov after white space", " \n\t\u00a0" + records},
      {"xml", "\n " + cobertura},
      {"no report", "TN:x\nDA:1,1\n"},
  };
  for (const auto& one : cases) {
    const auto whole = Coverage::read(one.text, kTracked);
    // Pieces of one byte split every CRLF pair and the two bytes of the no-break space. The larger
    // sizes cut at shifting places, and 4096 hands over the short texts whole.
    for (const std::size_t size : {1, 2, 7, 4096}) {
      ReportReader reader(kTracked);
      // substr shortens the last piece by itself when fewer than `size` bytes are left.
      for (std::size_t at = 0; at < one.text.size(); at += size) reader.add(std::string_view(one.text).substr(at, size));
      const auto pieces = reader.finish();
      // Both sides must agree on success before either is opened, as the branch below reads the
      // value or the error of `pieces` on the strength of `whole`.
      ASSERT_EQ(pieces.has_value(), whole.has_value()) << one.name << " in pieces of " << size;
      if (whole) {
        EXPECT_EQ(pieces->lines, whole->lines) << one.name << " in pieces of " << size;
      } else {
        EXPECT_EQ(pieces.error(), whole.error()) << one.name << " in pieces of " << size;
      }
    }
  }
  EXPECT_EQ(Coverage::read(records, kTracked)->lines.at("src/app.py").size(), 25u);

  // Lines listed again count once against the limit; new ones past it refuse the report.
  struct Bound {
    std::string name;
    std::string text;
    std::optional<std::string> error;
  };
  std::string distinct = "SF:src/app.py\n";
  // 51 different lines are one more than the limit of 50, the smallest report that must be
  // refused.
  for (int line = 1; line <= 51; ++line) distinct += "DA:" + std::to_string(line) + ",1\n";
  // The digits alone fill the line limit, so with "DA:" and ",1" around them the line is longer
  // than allowed. It is skipped instead of failing the report.
  const std::string long_line = "SF:src/app.py\nDA:" + std::string(kLcovLineLimit, '1') + ",1\nDA:4,1\n";
  const std::vector<Bound> bounds{
      {"records listed again", records + records + records, std::nullopt},
      {"one line more than the limit", distinct,
       "an LCOV report of more than 50 measured lines, more than Quorvell reads"},
      {"a line past its length limit", long_line, std::nullopt},
  };
  for (const auto& one : bounds) {
    // The limit counts distinct measured lines, not records: 900 records pass here because they
    // name the same 50 lines three times.
    ReportReader reader(kTracked, 50);
    for (std::size_t at = 0; at < one.text.size(); at += 4096) reader.add(std::string_view(one.text).substr(at, 4096));
    const auto read = reader.finish();
    if (one.error) {
      ASSERT_FALSE(read) << one.name;
      EXPECT_EQ(read.error(), *one.error) << one.name;
    } else {
      EXPECT_TRUE(read) << one.name;
    }
  }
  // Here the whole text arrives in one call, so the length limit has to hold within a piece as
  // well as across pieces.
  ReportReader reader(kTracked, 50);
  reader.add(long_line);
  EXPECT_EQ(reader.finish()->lines.at("src/app.py"), (LineMap{{4, 1}})) << "the lines after a long one are read";
}

TEST(CoverageRead, TheCrapReportGivesFunctionCoverageAndMeasuredBlobs) {
  struct Case {
    std::string text;
    std::string error;  // empty when read
    std::map<std::string, FunctionMap> functions;
    std::map<std::string, std::string> measured;
  };
  const std::vector<Case> cases{
      {R"({"functions": [{"file": "src/app.py", "start": 3, "coverage": 1}]})", "", {{"src/app.py", {{3, 1.0}}}}, {}},
      {R"({"format": 1, "commit": null, "files": {"./src/app.py": "b1", "src/app.py": "b2", "x.py": "b3"},
          "functions": [{"file": "src/app.py", "start": 3, "coverage": 0.25, "extra": true},
                        {"file": "/abs/src/app.py", "start": 3, "coverage": 1.5},
                        {"file": "gone.py", "start": 1, "coverage": 0}]})",
       "",
       {{"src/app.py", {{3, 1.5}}}},
       {{"src/app.py", "b2"}}},
      {R"({"format": 2, "functions": []})", "a CRAP report of a newer format (2) than Quorvell reads", {}, {}},
      {R"({"functions": [{"file": "src/app.py", "start": 3}]})", "not a CRAP report: missing field `coverage`", {}, {}},
      {R"({"files": {}})", "not a CRAP report: missing field `functions`", {}, {}},
      {R"({"functions": [], "functions": []})", "not a CRAP report: duplicate field `functions`", {}, {}},
      {R"({"functions": [{"file": "a", "start": -1, "coverage": 0}]})", "not a CRAP report: invalid ", {}, {}},
  };
  for (const auto& one : cases) {
    auto read = Coverage::read(one.text, kTracked);
    if (!one.error.empty()) {
      ASSERT_FALSE(read) << one.text;
      // Only the beginning is compared, because the text after it may add a position or the
      // offending value.
      EXPECT_TRUE(read.error().starts_with(one.error)) << read.error();
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((std::map<std::string, FunctionMap>(read->functions.begin(), read->functions.end())), one.functions);
    EXPECT_EQ((std::map<std::string, std::string>(read->measured.begin(), read->measured.end())), one.measured);
    EXPECT_TRUE(read->lines.empty());
  }
}

TEST(CoverageScore, FunctionsScoreTheirOwnLinesAndTheReportedCoverage) {
  const std::vector<FunctionFact> facts{
      {.name = "outer", .start = 1, .end = 20, .complexity = 4},
      {.name = "A.inner", .start = 5, .end = 10, .complexity = 2},
      {.name = "given", .start = 30, .end = 32, .complexity = 3},
      {.name = "odd", .start = 40, .end = 41, .complexity = 5},
  };
  Coverage coverage;
  LineMap lines;
  for (std::uint64_t line = 1; line <= 20; ++line) lines[line] = line >= 5 && line <= 10 ? 1 : 0;
  lines[31] = 0;
  coverage.lines["src/app.py"] = lines;
  // The keys are start lines and have to equal the `start` of a fact to be used for it.
  coverage.functions["src/app.py"] = {{30, 0.5}, {40, 2.0}};
  const auto scored = coverage.score("src/app.py", facts);
  // The count is asserted first, since the lines below index into the result.
  ASSERT_EQ(scored.size(), 4u);
  // Lines 6 to 9 are the inner function's alone; 5 and 10 count for both.
  EXPECT_DOUBLE_EQ(scored[0].coverage, 2.0 / 16.0);
  EXPECT_DOUBLE_EQ(scored[1].coverage, 1.0);
  EXPECT_DOUBLE_EQ(scored[1].crap, 2.0);
  EXPECT_DOUBLE_EQ(scored[2].coverage, 0.5) << "the reported coverage wins over line hits";
  // The score is complexity^2 * (1 - coverage)^3 + complexity, here 9 * 0.125 + 3 = 4.125.
  EXPECT_DOUBLE_EQ(scored[2].crap, 0.125 * 9 + 3);
  // With a coverage of 2 the cube would be -1 and the score 25 * -1 + 5 = -20, so the coverage has
  // to be capped at 1 for scoring.
  EXPECT_DOUBLE_EQ(scored[3].crap, 5.0) << "a coverage past 1 never scores below the complexity";
  // A file the report does not mention gets no scores at all, unlike a listed file without lines,
  // whose functions count as uncovered.
  EXPECT_TRUE(coverage.score("src/other.py", facts).empty());

  Coverage listed_only;
  listed_only.lines["src/util.py"] = {};
  const auto untested = listed_only.score("src/util.py", facts);
  EXPECT_DOUBLE_EQ(untested[0].crap, 16 + 4) << "a file listed without lines scores complexity^2 + complexity";
  EXPECT_DOUBLE_EQ(own_coverage(facts[0], facts, nullptr), 0);
  // Two functions with one span would each take away the other's lines if equal spans counted as
  // nested, and both would end up with almost none. Kept whole, the span has 6 hit lines out of
  // 20.
  const FunctionFact twin{.name = "twin", .start = 1, .end = 20};
  const std::vector<FunctionFact> same_span{facts[0], twin};
  EXPECT_DOUBLE_EQ(own_coverage(facts[0], same_span, &lines), 6.0 / 20.0) << "the same span leaves out nothing";
}

TEST(CoverageScore, VersionsAreRecordedOnceAndOnlyForCoveredPaths) {
  Coverage coverage;
  coverage.lines["a.py"] = {{1, 1}};
  coverage.functions["b.py"] = {{1, 0.5}};
  coverage.functions["a.py"] = {{1, 0.5}};
  // The list joins the paths of both maps, in order, and names a.py once although it is in each.
  EXPECT_EQ(coverage.files(), (std::vector<std::string>{"a.py", "b.py"}));
  coverage.measured_as("a.py", "first");
  // The first version recorded for a path stays, so the second call changes nothing. The call for
  // c.py is ignored because neither map holds that path.
  coverage.measured_as("a.py", "second");
  coverage.measured_as("c.py", "none");
  EXPECT_EQ(coverage.measured_blob("a.py"), "first");
  EXPECT_EQ(coverage.measured_blob("c.py"), std::nullopt);
  EXPECT_EQ(coverage.file("c.py"), std::nullopt);
  // Setting a file replaces both of its parts. The empty line map removes the old line entry
  // instead of leaving an empty one, while the recorded blob is untouched.
  coverage.set_file("a.py", FileCoverage{.lines = {}, .functions = {{2, 1.0}}});
  EXPECT_FALSE(coverage.lines.contains("a.py"));
  EXPECT_EQ(coverage.file("a.py"), (FileCoverage{.lines = {}, .functions = {{2, 1.0}}}));
  EXPECT_EQ(coverage.measured_blob("a.py"), "first");
}

TEST(CoverageStored, TheStoredFormRoundTripsAndRefusesWhatIsNoFileCoverage) {
  // Values that are easily damaged in storage: a file with nothing in it, the largest 64-bit
  // count, and fractions such as 1/3 and 0.1 that have no exact binary form and must come back bit
  // for bit.
  const std::vector<FileCoverage> values{
      {},
      {.lines = {{1, 0}, {7, 300}, {1u << 20, UINT64_MAX}}, .functions = {{3, 0.5}, {9, 1.0 / 3.0}, {10, 0.1}}},
  };
  for (const auto& value : values) {
    const auto bytes = encode(value);
    EXPECT_EQ(decode(bytes), value);
  }
  // Round trips alone would still pass if encode and decode changed together. Fixing the bytes
  // catches a new layout that would no longer match data already stored.
  EXPECT_EQ(encode({}), (qv_model::Bytes{0xa2, 0x65, 'l', 'i', 'n', 'e', 's', 0xa0, 0x69, 'f', 'u', 'n', 'c', 't',
                                         'i', 'o', 'n', 's', 0xa0}));
  // Tag 55799 before the map, the keys the other way round, and a key of no field.
  const qv_model::Bytes tagged{0xd9, 0xd9, 0xf7, 0xa3, 0x69, 'f', 'u', 'n', 'c', 't', 'i', 'o', 'n', 's', 0xa1, 0x01,
                               0xf9, 0x38, 0x00, 0x61, 'x', 0x01, 0x65, 'l', 'i', 'n', 'e', 's', 0xa0};
  EXPECT_EQ(decode(tagged), (FileCoverage{.lines = {}, .functions = {{1, 0.5}}}));
  // Both fields must be present even when empty, and neither may appear twice, so a damaged or
  // foreign value is refused instead of being taken for a file without coverage.
  const std::vector<std::pair<qv_model::Bytes, std::string>> refused{
      {{0x80}, "invalid type"},
      {{0xa1, 0x65, 'l', 'i', 'n', 'e', 's', 0xa0}, "missing field `functions`"},
      {{0xa2, 0x65, 'l', 'i', 'n', 'e', 's', 0xa0, 0x65, 'l', 'i', 'n', 'e', 's', 0xa0}, "duplicate field `lines`"},
  };
  for (const auto& [bytes, message] : refused) {
    const auto decoded = decode(bytes);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with(message)) << decoded.error();
  }
}

}  // namespace
}  // namespace qv_arch::coverage
