// Which policy text a stream's branch head is recorded with.

#include "qv_client_core/review/policy_source.hpp"

#include <gtest/gtest.h>

#include "qv_testing/git_world.hpp"

namespace qv_client_core::review {
namespace {

using qv_testing::git;
using qv_testing::write_file;

// Each case builds a fresh repository with the policy files on main, then asks for the governing
// text of "main" while another branch is checked out. A file wins by being there, not by having
// content: the empty `.quorvell/policy.toml` gives "" and not the personal "mine".
TEST(GoverningPolicy, IsTheTargetsFileThenTheOlderFileThenThePersonalPolicy) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // committed on the target
    std::optional<std::string> personal;
    // The text, and whether it came from the personal policy. With no source at all the text is
    // absent and the flag is false.
    GoverningPolicy expected;
  };
  const Case cases[] = {
      {"the project's file", {{".quorvell/policy.toml", "[review]\napprovals = 2\n"}}, "mine",
       {"[review]\napprovals = 2\n", false}},
      {"the project's file wins over the older one",
       {{".quorvell/policy.toml", "new"}, {".driftlane/policy.toml", "old"}}, std::nullopt, {"new", false}},
      {"the older file when the new one is missing", {{".driftlane/policy.toml", "old"}}, "mine", {"old", false}},
      {"an empty file governs", {{".quorvell/policy.toml", ""}}, "mine", {"", false}},
      {"the personal policy without a file", {}, "mine", {"mine", true}},
      {"nothing at all", {}, std::nullopt, {std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::GitWorld world;
    for (const auto& [path, text] : c.files) write_file(world.repo / path, text);
    git(world.repo, {"add", "-A"});
    // `--allow-empty` is needed for the cases without files, where git has nothing staged and
    // would refuse to commit.
    git(world.repo, {"commit", "-q", "--allow-empty", "-m", "policy"});
    // The stream's own branch holds a policy of its own, which does not count.
    git(world.repo, {"switch", "-q", "-c", "feature"});
    // This branch is checked out at the lookup, so reading the working tree or HEAD instead of the
    // named target would return this text and fail the cases.
    write_file(world.repo / ".quorvell/policy.toml", "on the stream's branch");
    git(world.repo, {"add", "-A"});
    git(world.repo, {"commit", "-q", "-m", "stream"});
    auto repo = qv_git::Repo::open(world.repo);
    ASSERT_TRUE(repo) << repo.error().text();
    auto found = governing_policy(*repo, "main", c.personal);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, c.expected);
  }
}

}  // namespace
}  // namespace qv_client_core::review
