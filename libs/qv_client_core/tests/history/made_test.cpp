/*
 * Checks which paths in a folder count as written by streams, from a single event up to a whole
 * engine. The table test encodes one event at a time and hands it to note_made, which adds paths
 * to a set. The fixture records events in a store on disk and asks made_in for the union over the
 * streams whose repo is the given folder, asking repeatedly as logs grow and streams move. The
 * last test calls read directly with a previous Part, whose version vector says which events were
 * already taken in.
 */
#include "qv_client_core/history/made.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::history::made {
namespace {

using namespace qv_model;
using Paths = std::set<std::string>;

// The defaults describe an editing tool known by its kind and without a name. A case overrides
// both to test recognition by name.
ToolResult edited(std::string status, std::vector<std::string> diffs, std::optional<std::string> input,
                  std::optional<std::string> kind = "edit", std::optional<std::string> name = std::nullopt) {
  ToolResult result{.turn_id = "t1", .call_id = "c1", .status = std::move(status), .tool_kind = std::move(kind),
                    .input = std::move(input), .tool_name = std::move(name)};
  for (auto& path : diffs) result.diffs.push_back({.path = std::move(path)});
  return result;
}

// Runs a body through its encoded payload, the form note_made takes together with the kind, and
// returns what a set that started empty has gained.
template <class R>
Paths noted(const R& body, const std::filesystem::path& folder = "/w/repo") {
  Paths made;
  auto payload = to_payload(body);
  EXPECT_TRUE(payload);
  note_made(made, R::KIND, *payload, folder);
  return made;
}

TEST(MadeTest, WhatEachEventAdds) {
  struct Case {
    std::string name;
    Paths got;
    Paths expected;
  };
  // Paths end up relative to the folder and normalised: `/w/repo/src/b.c` becomes `src/b.c`, and
  // `./b/./c` becomes `b/c`. `a/../../x.c` reduces to `../x.c`, which is outside, and `/w/repo` is
  // the folder itself, so neither is a file in it. Input that does not parse costs its own path
  // but not the diffs of the same event.
  std::vector<Case> cases = {
      {"a failed edit adds nothing", noted(edited("failed", {"a.c"}, R"({"file_path":"b.c"})")), {}},
      {"a successful one adds its diffs and the input's path",
       noted(edited("completed", {"a.c"}, R"({"file_path":"/w/repo/src/b.c"})")), {"a.c", "src/b.c"}},
      {"every path key, in order",
       noted(edited("completed", {}, R"({"file_path":"a","path":"./b/./c","notebook_path":"n.ipynb"})")),
       {"a", "b/c", "n.ipynb"}},
      {"a tool named Write counts as editing",
       noted(edited("completed", {}, R"({"path":"w.c"})", "other", "mcp__files__Write")), {"w.c"}},
      {"another tool's input is not read", noted(edited("completed", {}, R"({"path":"r.c"})", "read", "Read")), {}},
      {"input that is not JSON", noted(edited("completed", {"d.c"}, "{not json")), {"d.c"}},
      {"outside the folder, climbing out, or only dots",
       noted(edited("completed", {"/w/other/x.c", "../x.c", "a/../../x.c", ".", "/w/repo"}, std::nullopt)), {}},
      {"an agent's recorded change", noted(FileChange{.path = "f.c", .op = "M", .source = "agent"}), {"f.c"}},
      {"a change by a process", noted(FileChange{.path = "g.c", .op = "M", .source = "process"}), {}},
      {"the author's edits", noted(HumanEdit{.snapshot_before = "a", .snapshot_after = "b", .written = {"h.c", "i.c"}}),
       {"h.c", "i.c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

class MadeInTest : public ::testing::Test {
 protected:
  // A stream without a repo is allowed and belongs to no folder.
  std::string stream(std::optional<std::string> repo) {
    auto made = engine_.new_stream("s", std::move(repo), std::nullopt, std::nullopt, 1000);
    EXPECT_TRUE(made);
    return made->id;
  }
  // Writes as an agent, since a change by a process would not count, and moves the clock on so
  // that later events have later times.
  void write(const std::string& stream, const std::string& path) {
    ASSERT_TRUE(engine_.record(stream, FileChange{.path = path, .op = "M", .source = "agent"}, TxnId::new_(), now_++));
  }

  // Declared before the engine, whose store lies in this folder: members are built in this order
  // and destroyed in reverse, so the folder outlives the open store.
  qv_testing::TempDir data_;
  Engine engine_{qv_testing::open_store(data_.path() / "quorvell.sqlite3"), "me", std::nullopt, {}};
  std::uint64_t now_ = 2000;
};

TEST_F(MadeInTest, TheUnionOfTheStreamsWorkingInTheFolderKeptUpAsLogsGrow) {
  std::string one = stream("/w/repo");
  // The same folder spelled another way. Streams match on the normalised path, so the dot and the
  // trailing slash make no difference.
  std::string two = stream("/w/./repo/");
  std::string elsewhere = stream("/w/other");
  std::string nowhere = stream(std::nullopt);
  write(one, "b.c");
  write(two, "a.c");
  write(elsewhere, "x.c");
  write(nowhere, "y.c");
  EXPECT_EQ(history::made::made_in(engine_, "/w/repo/"), (Paths{"a.c", "b.c"}));
  EXPECT_EQ(history::made::made_in(engine_, "/w/repo"), (Paths{"a.c", "b.c"})) << "again, with nothing new";
  write(one, "c.c");
  EXPECT_EQ(history::made::made_in(engine_, "/w/repo"), (Paths{"a.c", "b.c", "c.c"}));
  EXPECT_EQ(history::made::made_in(engine_, "/w/other"), (Paths{"x.c"}));

  auto meta = engine_.meta(two);
  ASSERT_TRUE(meta);
  // Moves the stream by writing its whole meta again with another repo. Its log still holds `a.c`,
  // which must now leave one folder's union and appear in the other's.
  meta->repo = "/w/other";
  ASSERT_TRUE(engine_.write_meta(two, *meta, now_++));
  EXPECT_EQ(history::made::made_in(engine_, "/w/repo"), (Paths{"b.c", "c.c"})) << "a stream that moved leaves";
  EXPECT_EQ(history::made::made_in(engine_, "/w/other"), (Paths{"a.c", "x.c"})) << "and is read again for its new folder";
}

TEST_F(MadeInTest, TheNextReadTakesOnlyEventsBeyondThePreviousPart) {
  std::string one = stream("/w/repo");
  write(one, "a.c");
  // A reference to the engine's own log, so the event written further down is seen through it
  // without fetching the log again.
  const StreamLog& log = **engine_.log(one);
  Part first = read(log, "/w/repo", std::nullopt);
  EXPECT_EQ(first.set, (Paths{"a.c"}));
  write(one, "b.c");
  // A previous part that claims more than the log holds shows what was read.
  Part seeded{.set = {"kept.c"}, .covers = first.covers};
  // `a.c` is missing because the seeded part covers its event while not listing it; only `b.c`
  // lies beyond. `kept.c`, which no event mentions, comes over from the seed.
  EXPECT_EQ(read(log, "/w/repo", seeded).set, (Paths{"b.c", "kept.c"}));
  EXPECT_EQ(read(log, "/w/repo", seeded).covers, log.version_vector());
}

}  // namespace
}  // namespace qv_client_core::history::made
