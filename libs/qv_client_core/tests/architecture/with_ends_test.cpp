// Both ends of a range read for the agents' reports: the graphs and code of
// each end and the paths the change touches reach the report, whose answer
// comes back as it gave it; an end that cannot be read is the git layer's error.
// A whole reading of a plain range is kept, one that missed a submodule is not.

#include "qv_client_core/architecture/with_ends.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "qv_client_core/architecture/arch_tools_change.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::architecture {
namespace {

using qv_testing::git;
using qv_testing::git_asked;
using qv_testing::write_file;

// Files that are not named keep their earlier text, so a later commit differs from the one before
// only in the files given here. The returned full hash names that commit whatever is committed
// afterwards.
std::string commit(const qv_testing::GitWorld& world, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, text] : files) write_file(world.repo / path, text);
  git(world.repo, {"add", "-A"});
  git(world.repo, {"commit", "-q", "-m", "files"});
  return git(world.repo, {"rev-parse", "HEAD"});
}

TEST(WithEnds, HandsTheReportBothEndsAndTheTouchedPaths) {
  qv_testing::GitWorld world;
  const auto first = commit(world, {{"core/Cargo.toml", "[package]\nname = \"core\"\n"},
                                    {"core/src/lib.rs", "pub struct Port;\n"}});
  // Cargo.toml is not written again, so it must be absent from the touched paths although the
  // module it declares is still there at both ends.
  const auto second = commit(world, {{"core/src/lib.rs", "pub struct Port;\npub struct Quay;\n"},
                                     {"core/README.md", "notes\n"}});
  auto answer = with_ends(qv_client_core::history::diff::DiffRange::between(world.repo.string(), first, second),
                          [](const architecture::tools::Ends& ends) -> architecture::tools::Answer {
                            // The ends are boiled down to counts and paths, so one comparison of
                            // the answer covers everything the report was handed.
                            return architecture::tools::Json{{"paths", ends.paths},
                                                    {"before", ends.before_code.types.size()},
                                                    {"after", ends.after_code.types.size()},
                                                    {"modules", ends.after.modules.size()}};
                          });
  ASSERT_TRUE(answer) << answer.error().text();
  // The answer has two layers: the outer one tells whether the ends could be read, the inner one
  // is what the report returned. Both are asserted before the double dereference below.
  ASSERT_TRUE(*answer);
  // The first commit declares Port, giving 1 type; the second declares Port and Quay, giving 2.
  // The README adds a path but no type, and the single Cargo.toml gives one module. The paths are
  // compared in order, with the capital R of README before the s of src.
  EXPECT_EQ(**answer, (architecture::tools::Json{{"paths", {"core/README.md", "core/src/lib.rs"}},
                                        {"before", 1},
                                        {"after", 2},
                                        {"modules", 1}}));

  // The report's own error is its answer, not a failure to read.
  auto refused = with_ends(qv_client_core::history::diff::DiffRange::between(world.repo.string(), first, second),
                           [](const architecture::tools::Ends&) -> architecture::tools::Answer { return std::unexpected("no tool x"); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error(), "no tool x");

  // The flag sits outside the callback because a failed result alone would not show that the
  // report was never run on a missing end.
  bool called = false;
  auto failed = with_ends(qv_client_core::history::diff::DiffRange::between(world.repo.string(), first, "not-a-commit"),
                          [&](const architecture::tools::Ends&) -> architecture::tools::Answer {
                            called = true;
                            return architecture::tools::Json::object();
                          });
  EXPECT_FALSE(failed);
  EXPECT_FALSE(called);
}

// Looks through the modules of the reading's view, so the caller must first have asserted that the
// reading succeeded.
bool has_module(const ToolRange& read, std::string_view id) {
  return std::ranges::any_of(read.read->view.modules, [&](const auto& module) { return module.id == id; });
}

TEST(ToolRange, APlainRangeAskedAgainRunsNoGit) {
  qv_testing::GitWorld world;
  const auto first = commit(world, {{"core/Cargo.toml", "[package]\nname = \"core\"\n"},
                                    {"core/src/lib.rs", "pub struct Port;\n"}});
  const auto second = commit(world, {{"core/src/lib.rs", "pub struct Port;\npub struct Quay;\n"}});
  const auto range = qv_client_core::history::diff::DiffRange::between(world.repo.string(), first, second);
  auto read = tool_range(range);
  ASSERT_TRUE(read) << read.error().text();
  // The optional gives the second result a place to live outside the lambda, where it can be
  // checked once the git count is taken.
  std::optional<qv_git::Result<ToolRange>> again;
  // The first reading is made before the counting starts, so the zero covers the repeated call
  // alone. Both ends are full commit hashes, whose content cannot change between the calls.
  EXPECT_EQ(git_asked(world.home.path(), [&] { again = tool_range(range); }), 0u);
  // This checks first that the lambda filled the optional, then that the result inside it holds a
  // reading.
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->read, read->read);
  EXPECT_EQ((*again)->ends().paths, std::vector<std::string>{"core/src/lib.rs"});
  EXPECT_EQ((*again)->ends().after_code.types.size(), 2u);
}

// A change report is kept with its reading: asked again it is the same, and
// other arguments or another range never get the one kept for the first.
TEST(ToolRange, AKeptChangeReportIsTheOneOfItsRangeAndArguments) {
  qv_testing::GitWorld world;
  const auto first = commit(world, {{"core/Cargo.toml", "[package]\nname = \"core\"\n"},
                                    {"core/src/lib.rs", "pub struct Port;\n"}});
  const auto second = commit(world, {{"core/src/lib.rs", "pub struct Port;\npub struct Quay;\n"}});
  // The third commit drops Port and adds Berth, so each pair of commits differs in its own way:
  // first to second adds Quay, first to third also loses Port and gains Berth, second to third
  // loses Port and gains Berth.
  const auto third = commit(world, {{"core/src/lib.rs", "pub struct Quay;\npub trait Berth {}\n"}});
  struct Case {
    std::string from;
    std::string to;
    architecture::tools::Json args;
  };
  // The first three cases share a range and differ in arguments; the first and the last two share
  // empty arguments and differ in range. A report kept under the range alone, or under the
  // arguments alone, would be handed to the wrong case.
  const std::vector<Case> cases = {{first, second, architecture::tools::Json::object()},
                                   {first, second, {{"findings", "all"}}},
                                   {first, second, {{"limit", 0}}},
                                   {first, third, architecture::tools::Json::object()},
                                   {second, third, architecture::tools::Json::object()}};
  std::vector<architecture::tools::Json> answers;
  for (const auto& [from, to, args] : cases) {
    auto read = tool_range(qv_client_core::history::diff::DiffRange::between(world.repo.string(), from, to));
    ASSERT_TRUE(read) << read.error().text();
    // The expected report is built straight from the reading's parts, apart from the two-argument
    // call checked below.
    const auto fresh = architecture::tools::change_report(read->read->view, *read->read->code, read->ends(), args);
    // Asking twice covers both the first answer and the repeated one; each must equal the fresh
    // report.
    for (int ask = 0; ask < 2; ++ask) EXPECT_EQ(change_report(*read, args), fresh) << args.dump() << " " << ask;
    answers.push_back(fresh);
  }
  // If two of the five reports were equal, a mix-up between their cases would pass the check above
  // unnoticed, so all ten pairs must differ.
  for (std::size_t one = 0; one < answers.size(); ++one)
    for (std::size_t other = one + 1; other < answers.size(); ++other)
      EXPECT_NE(answers[one], answers[other]) << one << " " << other;
}

TEST(ToolRange, AReadingThatMissedASubmoduleIsReadAgainOnceItIsCheckedOut) {
  qv_testing::GitWorld world;
  const auto lib = world.home.path() / "lib";
  qv_testing::one_commit_repo(lib, {{"package.json", R"({"name": "lib", "main": "index.js"})"}});
  // The root manifest already names vendor-lib as a workspace, so the module's presence depends on
  // whether the submodule's own package.json can be read.
  const auto first = commit(world, {{"package.json", R"({"name": "root", "private": true, "workspaces": ["vendor-lib"]})"},
                                    {"NOTE", "a submodule missed\n"}});
  git(world.repo, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.string(), "vendor-lib"});
  git(world.repo, {"commit", "-q", "-m", "lib"});
  const auto second = git(world.repo, {"rev-parse", "HEAD"});
  // An emptied folder stands for a clone whose submodules were not checked out: the second commit
  // still records the submodule, but its files are not in the work tree.
  std::filesystem::remove_all(world.repo / "vendor-lib");
  std::filesystem::create_directory(world.repo / "vendor-lib");
  const auto range = qv_client_core::history::diff::DiffRange::between(world.repo.string(), first, second);

  auto missed = tool_range(range);
  ASSERT_TRUE(missed) << missed.error().text();
  // A missing submodule does not fail the reading; it leaves the module out.
  EXPECT_FALSE(has_module(*missed, "npm:vendor-lib"));
  // This changes the checkout but neither commit, so the range stays the same. Had the first
  // reading been kept under it, the module would still be missing below.
  git(world.repo, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
  auto read = tool_range(range);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(has_module(*read, "npm:vendor-lib"));
}

}  // namespace
}  // namespace qv_client_core::architecture
