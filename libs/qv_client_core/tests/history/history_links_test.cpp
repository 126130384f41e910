// Which streams made the commits of a list read from git: by id, by
// authorship, then by patch id with only the repository in hand.

#include "qv_client_core/history/history_links.hpp"

#include <gtest/gtest.h>

#include "history/identity_fixture.hpp"

namespace qv_client_core::testing {
namespace {

using history::StreamRef;
using qv_git::ops::CommitInfo;

class HistoryLinksTest : public IdentityFixture {};

// Builds one commit for each way of finding its streams, then compares the two-step lookup with
// the single call.
TEST_F(HistoryLinksTest, NameTheStreamsBehindEachCommitThroughRebasesAndRewords) {
  const std::string parser = new_stream("Parser");
  const std::string lexer = new_stream("Lexer");
  const std::string removed = new_stream("Removed");
  git(repo_, {"switch", "-q", "-c", "work"});
  const std::string shared = commit("a.txt", "a\n", "shared");
  const std::string twice = commit("b.txt", "b\n", "twice");
  const std::string orphaned = commit("c.txt", "c\n", "orphaned");
  record(parser, shared);
  record(lexer, shared);
  record(parser, twice);
  record(parser, twice);
  record(removed, orphaned);
  record(lexer, orphaned);
  ASSERT_TRUE(engine().remove_stream(removed));

  git(repo_, {"switch", "-q", "-c", "copies", "main"});
  // Gives the copies a different history, so the cherry-picks get new ids while their patches stay
  // the same.
  commit("x.txt", "x\n", "moved on");
  // A cherry-pick keeps the author and the author time, which is what ties the copy to the
  // recorded commit.
  git(repo_, {"cherry-pick", twice});
  const std::string rebased = git(repo_, {"rev-parse", "HEAD"});
  git(repo_, {"cherry-pick", shared});
  // Amending changes the message but neither the author nor the patch, so the subject no longer
  // agrees and the patch id has to decide.
  git(repo_, {"commit", "-q", "--amend", "-m", "shared, reworded"});
  const std::string reworded = git(repo_, {"rev-parse", "HEAD"});
  const std::string nobodys = commit("y.txt", "y\n", "nobody's");

  const StreamRef p{parser, "Parser"}, l{lexer, "Lexer"};
  std::vector<StreamRef> both{p, l};
  // Which of the two ids is smaller is not known beforehand, so the expected list is sorted like
  // the result.
  std::ranges::sort(both, {}, &StreamRef::id);
  struct Case {
    std::string name;
    std::string commit;
    std::vector<StreamRef> streams;
  };
  const std::vector<Case> cases = {
      {"recorded by two streams: both, by id", shared, both},
      {"recorded twice by one stream: once", twice, {p}},
      {"a removed stream's share is left out", orphaned, {l}},
      {"rebased: by its authorship", rebased, {p}},
      {"reworded: by its patch id", reworded, both},
      {"recorded by nobody", nobodys, {}},
  };
  std::vector<CommitInfo> commits;
  // Views come back in the order of the commits, so index i means the same case in all three lists
  // below.
  for (const Case& c : cases) commits.push_back(info(c.commit));

  auto links = history::history_links(engine(), commits);
  EXPECT_EQ(links.titles.size(), 2u) << "every stream the engine lists, the removed one not";
  ASSERT_FALSE(links.lookup.pending.empty()) << "the reworded commit shares an author and time";
  std::map<std::string, std::string> patches;
  // Linking consumes the links, so the titles and the pending lookups have to be checked before
  // this call. The patch ids worked out on the way are left in the map.
  auto views = std::move(links).link(repo(), commits, &patches);
  ASSERT_EQ(views.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(views[i].sha, cases[i].commit);
    EXPECT_EQ(views[i].subject, commits[i].subject);
    EXPECT_EQ(views[i].streams, cases[i].streams);
  }
  EXPECT_TRUE(patches.contains(reworded)) << "for the caller that looks for the turn behind it";

  EXPECT_EQ(history::link_history(engine(), repo(), commits), views) << "both steps in one call";
  // Without commits there is nothing to look up, but the titles are still filled in.
  auto none = history::history_links(engine(), {});
  EXPECT_TRUE(none.lookup.results.empty());
  EXPECT_EQ(none.titles.size(), 2u);
}

}  // namespace
}  // namespace qv_client_core::testing
