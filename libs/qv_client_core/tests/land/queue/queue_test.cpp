// Queueing a stream: the refusals in their order before anything reaches the
// team server, where the stream queues, and the listing's path.

#include "qv_client_core/land/queue/queue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "land/land_world.hpp"
#include "qv_client_core/mcp/engine_tools.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "sync/team_computer.hpp"

namespace qv_client_core::land::queue {
namespace {

using land::testing::kQueued;
using land::testing::World;
using qv_testing::git;


// The stream on notes landing on `target` in `project`, under `policy`.
std::string queued_stream(World& w, std::optional<std::string> policy, const std::string& target = "origin/main",
                          const std::string& project = "p") {
  std::string stream = w.stream_on(target, std::move(policy));
  auto held = w.engine().lock();
  // The stored record is read, changed in its project and written back whole, so the other fields
  // that came with the stream survive.
  qv_model::StreamMeta meta = *held->meta(stream);
  meta.project = project;
  EXPECT_TRUE(held->write_meta(stream, meta, 1200));
  return stream;
}

// No team server exists in this test, so each refusal has to come from what this computer knows.
// Every case gets past the checks of those above it, and the last one fails only for want of a
// server.
TEST(Enqueue, RefusesInItsOrderBeforeAskingTheTeamServer) {
  struct Case {
    const char* name;
    std::function<std::string(World&)> stream;
    std::string error;
  } cases[] = {
      {"a policy without the queue", [](World& w) { return queued_stream(w, "[review]\napprovals = 1\n"); },
       "the policy lands this stream directly, not through the queue"},
      {"not ready, readiness tested before approvals",
       [](World& w) {
         // The check has failed and nobody has approved, so two things are missing at once and the
         // message must name both.
         std::string stream = queued_stream(w, kQueued + "[[check]]\nname = \"tests\"\ninstructions = \"run them\"\n");
         w.reported(stream, "tests", w.at("notes"), "fail", "2 failed");
         return stream;
       },
       "not ready for the queue: 1 approval, Check: tests"},
      {"nobody reviews it",
       [](World& w) { return queued_stream(w, "[review]\napprovals = 0\n[queue]\n"); },
       "nobody reviews it in Quorvell (the policy asks for no approvals), so the queue cannot land it; ask for "
       "approvals, or set up how the project lands ([land])"},
      {"a submodule's commit only here",
       [](World& w) {
         // The submodule's commit is made before the stream, and the head is then approved. The
         // stream is therefore ready, and only the commit that was never pushed holds it back.
         w.add_submodule("vendor/lib");
         w.move_sub("vendor/lib", "two");
         std::string stream = queued_stream(w, kQueued);
         w.mate_approves(stream, w.at("notes"));
         return stream;
       },
       "the commits it records in vendor/lib are only on this computer, so its builds could not fetch them; push "
       "them first (Push all on the Git page)"},
      {"signed out",
       [](World& w) {
         // An approved stream without submodules passes all the local checks, so the refusal comes
         // from the missing sign-in.
         std::string stream = queued_stream(w, kQueued);
         w.mate_approves(stream, w.at("notes"));
         return stream;
       },
       "the team server is not set up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const std::string stream = c.stream(w);
    auto queued = enqueue(w.engine(), stream);
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().text(), c.error);
  }
}

// Only a first part that names a remote of the checkout is split off: origin/release/2 gives
// origin and release/2, while feature/x stays whole because feature is no remote.
TEST(QueuePlace, SplitsTheTargetAtARemoteOfTheCheckoutOnly) {
  struct Case {
    std::string target;
    std::string remote, target_branch;
  } cases[] = {
      {"origin/main", "origin", "main"},
      {"origin/release/2", "origin", "release/2"},
      {"main", "", "main"},
      {"feature/x", "", "feature/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    World w;
    // The project's name holds a space and a slash, so the path below shows that both are escaped.
    // Unescaped, they would break the query.
    std::string stream = queued_stream(w, kQueued, c.target, "a b/c");
    auto found = place(w.engine(), stream);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->remote, c.remote);
    EXPECT_EQ(found->target_branch, c.target_branch);
    EXPECT_FALSE(found->helping);
    // The candidate branch is the default prefix followed by the stream's own branch, notes,
    // whatever the target is.
    EXPECT_EQ(found->candidate_branch(), "quorvell/queue/notes");
    if (c.target == "origin/main") {
      EXPECT_EQ(found->queue_path(), "/v1/queue?project=a%20b%2Fc&target=origin%2Fmain");
    }
  }
}

TEST(QueuePlace, TheQueueRulesComeFromThePolicyRecordedWithTheHead) {
  // A missing policy and one that does not parse both give the default prefix. Finding the place
  // still succeeds, so a broken policy does not turn into an error here.
  struct Case {
    std::optional<std::string> policy;
    std::string prefix;
  } cases[] = {
      {"[review]\napprovals = 1\n[queue]\nbranch_prefix = \"ship/\"\n", "ship/"},
      {std::nullopt, "quorvell/queue/"},
      {"[queue\n", "quorvell/queue/"},
  };
  for (const Case& c : cases) {
    World w;
    auto found = place(w.engine(), queued_stream(w, c.policy));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->queue_rules.branch_prefix, c.prefix) << c.policy.value_or("(none)");
  }
}

TEST(Enqueue, QueuesTheReviewedHeadAndLeavesWithTheReasonGiven) {
  qv_testing::TeamServer server;
  World w;
  qv_client_core::testing::sign_in_to(server, *w.engine().lock(), "ada", server.options().admin.password);
  const std::string stream = queued_stream(w, kQueued);
  w.mate_approves(stream, w.at("notes"));
  // The stream and its approval are synced to the server before the queue is asked to take it.
  ASSERT_TRUE(sync::sync_all(w.engine()));

  auto queued = enqueue(w.engine(), stream);
  ASSERT_TRUE(queued) << queued.error().text();
  // The answer to queueing is the queue's listing afterwards, so the entry can be checked without
  // asking again.
  ASSERT_EQ(queued->entries.size(), 1u);
  EXPECT_EQ(queued->entries[0].stream, stream);
  EXPECT_EQ(queued->entries[0].head, w.at("notes"));
  EXPECT_EQ(queued->entries[0].target, "origin/main");

  // The agent's tool shows the same queue, its own entry marked.
  auto shown = mcp::merge_queue(w.shared(), stream, nlohmann::json{{"action", "show"}});
  ASSERT_TRUE(shown.ok) << shown.text;
  auto read = nlohmann::json::parse(shown.text);
  EXPECT_EQ(read["queue"][0]["this_stream"], true);
  EXPECT_EQ(read["note"], "The author's app builds and lands queued streams while it is open.");

  // Leaving also answers with the listing. It is empty because this stream was the only entry.
  auto left = leave_queue(w.engine(), stream, "ada took it out of the queue.");
  ASSERT_TRUE(left) << left.error().text();
  EXPECT_TRUE(left->entries.empty());
}

}  // namespace
}  // namespace qv_client_core::land::queue
