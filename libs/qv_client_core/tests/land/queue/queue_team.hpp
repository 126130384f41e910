#pragma once
// The checkout of the landing tests on ada's computer, signed in to a
// stand-in team server, with streams queued there the way the program queues
// them and leaving the way the builder tells it; bo, a teammate on a
// computer of his own, when a test asks for him.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "land/land_world.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/land/queue/queue.hpp"
#include "qv_client_core/land/resolution.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_client_core/sync/engine_sync.hpp"
#include "qv_client_core/sync/pass.hpp"
#include "sync/team_computer.hpp"

namespace qv_client_core::land::queue::testing {

using land::testing::World;
using qv_model::QueueConflict;
using qv_sync::wire::QueueAction;
using qv_testing::TeamServer;

using land::testing::kQueued;

class QueueTeam {
 public:
  QueueTeam() { signed_in(); }

  // A stream on notes queueing on origin/main of project "p"; approved by bo unless not asked to.
  std::string stream(bool approved = true) {
    std::string stream = w.stream_on("origin/main", kQueued);
    {
      auto held = w.engine().lock();
      qv_model::StreamMeta meta = *held->meta(stream);
      meta.project = "p";
      EXPECT_TRUE(held->write_meta(stream, meta, 1200));
    }
    if (approved) approve(stream);
    EXPECT_TRUE(sync::sync_all(w.engine()));
    return stream;
  }
  void approve(const std::string& stream) {
    w.mate_approves(stream, w.at("notes"));
    signed_in();
  }
  void enqueued(const std::string& stream) {
    auto queued = enqueue(w.engine(), stream);
    ASSERT_TRUE(queued) << queued.error().text();
  }
  // What a builder tells the team server when a stream leaves, by ada unless
  // `as` is given; the server's event is then synced here.
  void leaves(const std::string& stream, std::optional<QueueConflict> conflict, sync::Client* as = nullptr) {
    std::optional<sync::Client> own;
    if (!as) {
      auto made = client(w.engine());
      ASSERT_TRUE(made) << made.error().text();
      own.emplace(std::move(*made));
      as = &*own;
    }
    auto told = tell(*as, stream, QueueAction{QueueAction::Leave{.reason = "It conflicts.", .conflict = std::move(conflict)}});
    ASSERT_TRUE(told) << told.error().text();
    synced();
  }
  void synced() {
    auto pulled = sync::sync_all(w.engine());
    ASSERT_TRUE(pulled) << pulled.error().text();
  }
  bool listed(const std::string& stream) {
    auto listing = queue_listing(w.engine(), stream);
    EXPECT_TRUE(listing) << listing.error().text();
    if (!listing) return false;
    return std::ranges::any_of(listing->entries, [&](const auto& entry) { return entry.stream == stream; });
  }
  // The branch watcher's records of a stream whose commit landed on the target.
  void lands(const std::string& stream) {
    auto held = w.engine().lock();
    for (const char* relation : {"created", "merged"}) {
      auto recorded = held->record(
          stream, qv_model::CommitObserved{.sha = w.at("notes"), .subject = "s", .relation = relation},
          qv_model::TxnId::new_(), 4000);
      ASSERT_TRUE(recorded) << recorded.error().text();
    }
  }
  std::optional<review::Waiting> waiting(const std::string& stream) { return review::resolving(*w.engine().lock(), stream); }
  bool marked(const std::string& stream) { return land::requeue(*w.engine().lock(), stream); }
  std::optional<std::string> adopted(const std::string& stream) {
    return *w.engine().lock()->store().setting(land::adopted_key(stream));
  }
  // The id of the stream's latest queue event, as the adoption keeps it.
  std::string last_event(const std::string& stream) {
    auto held = w.engine().lock();
    auto last = engine::review::last_queue_event(**held->log(stream));
    return last ? last->first : "";
  }

  // Bo, signed up and in on a computer of his own.
  qv_client_core::testing::TeamComputer& bo() {
    if (!bo_) {
      server.sign_up({"bo@example.test", "bo", "Bo", "bo-password-1"}, server.options().invite);
      bo_ = std::make_unique<qv_client_core::testing::TeamComputer>(server, "bo", "bo-password-1");
    }
    return *bo_;
  }

  // Bo's stream in the project of ada's checkout unless `in` names another,
  // which ada follows and bo queues; its latest head judged under bo's own
  // policy when asked.
  std::string mates(std::optional<std::string> in = std::nullopt, bool personal = false) {
    auto& computer = bo();
    const std::string project = in ? *in : checkout_project();
    const std::string stream = computer.new_stream("bo's");
    {
      auto held = computer.engine->lock();
      qv_model::StreamMeta meta = *held->meta(stream);
      meta.project = project;
      meta.branch = "notes";
      meta.target = "origin/main";
      EXPECT_TRUE(held->write_meta(stream, meta, 1200));
      if (personal) {
        auto noted = review::note_branch_head(*held, 
            stream, qv_model::BranchHead{.branch = "notes", .target = "origin/main", .head = w.at("notes"),
                                         .base = w.at("main"), .head_tree = "t1", .base_tree = "t0",
                                         .fingerprint = "f", .policy = kQueued, .personal_policy = true},
            1300);
        EXPECT_TRUE(noted) << noted.error().text();
      }
    }
    EXPECT_TRUE(sync::sync_all(*computer.engine));
    computer.invite(stream, account);
    EXPECT_TRUE(sync::follow(*w.engine().lock(), stream));
    sync::Client client = computer.client();
    EXPECT_TRUE(tell(client, stream,
                     QueueAction{QueueAction::Enqueue{.project = project, .target = "origin/main", .head = w.at("notes")}}));
    synced();
    return stream;
  }
  // The project of ada's checkout, known here once she opened it.
  std::string checkout_project() {
    auto opened = w.engine().lock()->open_workspace(w.work().string(), 1300);
    EXPECT_TRUE(opened) << opened.error().text();
    return opened ? opened->id : "";
  }

  TeamServer server;
  World w;
  std::string account;  // ada's

 private:
  void signed_in() {
    account = qv_client_core::testing::sign_in_to(server, *w.engine().lock(), "ada", server.options().admin.password).first;
  }
  std::unique_ptr<qv_client_core::testing::TeamComputer> bo_;
};

}  // namespace qv_client_core::land::queue::testing
