// The builder's lease as this computer remembers it: held until the end the
// server gave, dropped when the server says it is someone else's, and left as
// it was by a claim that failed.

#include "qv_client_core/land/queue/lease.hpp"

#include <gtest/gtest.h>

#include <string>

#include "land/land_world.hpp"
#include "qv_client_core/land/queue/queue.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "sync/team_computer.hpp"

namespace qv_client_core::land::queue {
namespace {

using land::testing::World;
using qv_testing::TeamServer;

TEST(BuilderLease, IsHeldUntilItsEndAndOnlyAsTheServerLastSaid) {
  TeamServer server;
  World w;
  qv_client_core::testing::sign_in_to(server, *w.engine().lock(), "ada", server.options().admin.password);
  // The policy has a queue section and asks for one approval. The mate's approval of the head
  // below meets it, so the stream can be queued and then leased.
  const std::string stream = w.stream_on("origin/main", "[review]\napprovals = 1\n[queue]\n");
  {
    auto held = w.engine().lock();
    qv_model::StreamMeta meta = *held->meta(stream);
    meta.project = "p";
    ASSERT_TRUE(held->write_meta(stream, meta, 1200));
  }
  w.mate_approves(stream, w.at("notes"));
  ASSERT_TRUE(sync::sync_all(w.engine()));
  ASSERT_TRUE(enqueue(w.engine(), stream));
  const qv_model::DeviceId device = w.engine().lock()->device();
  const std::string path = "/v1/streams/" + stream + "/queue/lease";

  auto lease = claim(w.engine(), stream);
  ASSERT_TRUE(lease) << lease.error().text();
  ASSERT_TRUE(lease->mine) << "the author's computer gets it first";
  // The end is exclusive: at until_ms - 1 the lease is held, at until_ms it is not.
  EXPECT_TRUE(works_on_at(device, stream, lease->until_ms - 1));
  EXPECT_FALSE(works_on_at(device, stream, lease->until_ms)) << "from its end on, though still remembered";
  EXPECT_FALSE(works_on(device, qv_model::StreamId::new_().to_string())) << "another stream has a lease of its own";

  // The cases run in order on one remembered lease. The 503 keeps the first lease, the end at 1
  // replaces it with one long over, and the largest 64-bit value must be kept without wrapping
  // around. That third case also makes the last one count: the lease is held just before, so only
  // the answer naming another holder can end it.
  struct Case {
    const char* name;
    TeamServer::Scripted answer;
    bool fails;
    bool held_after;  // at the first lease's last millisecond
  } cases[] = {
      {"a refusal changes nothing", {.method = "POST", .path = path, .status = 503, .body = "busy", .content_type = "text/plain"},
       true, true},
      {"an end in the past is kept but not held", {.method = "POST", .path = path, .body = R"({"mine":true,"untilMs":1})"},
       false, false},
      {"held again", {.method = "POST", .path = path, .body = R"({"mine":true,"untilMs":18446744073709551615})"}, false, true},
      {"someone else's now", {.method = "POST", .path = path, .body = R"({"mine":false,"holder":"bo","untilMs":99})"},
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each scripted answer stands in for the server's own reply to the claim that follows.
    server.script(c.answer);
    auto answered = claim(w.engine(), stream);
    EXPECT_EQ(!answered.has_value(), c.fails) << (answered ? std::string("an answer") : answered.error().text());
    // The instant stays the first lease's last millisecond, so the result changes only with what
    // is remembered.
    EXPECT_EQ(works_on_at(device, stream, lease->until_ms - 1), c.held_after);
  }
}

}  // namespace
}  // namespace qv_client_core::land::queue
