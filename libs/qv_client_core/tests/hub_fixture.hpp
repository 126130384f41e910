/*
 * Lets a test drive an AgentHub and check it from two sides: what it reported to the sink, and
 * what it wrote to the stream's log. SetUp creates the engine and the stream, and the make
 * functions then give a hub sharing that engine and sink. A test starts work on the hub, waits on
 * the sink, and then reads the records. Sink and engine have separate locks, and the helpers that
 * read them take the lock they need for the length of the call.
 */
#pragma once
// A hub over a real engine and store, with one stream on a throw-away git
// repository, and a sink that keeps what the window would have heard.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "qv_agent/catalog.hpp"
#include "qv_client_core/hub.hpp"
#include "qv_client_core/permissions.hpp"
#include "qv_client_core/session_state.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/git_world.hpp"

namespace qv_client_core::testing {

// Every report as one line: its event name and its payload.
class RecordingSink : public Sink {
 public:
  void stream_changed(const std::string& stream) override { add("stream-changed " + stream); }
  void agent_delta(const std::string&, const std::string&, std::uint32_t block, std::string_view kind,
                   const std::string& text) override {
    // The first two arguments are left out of the line. Block 0 with kind "k" and text "hi" gives
    // "agent-delta 0 k hi".
    add("agent-delta " + std::to_string(block) + " " + std::string(kind) + " " + text);
  }
  void permission_requested(const PermissionView& view) override {
    {
      // Held only in this inner block, because add takes the same mutex and a std::mutex must not
      // be locked twice by one thread. The view is stored before add wakes the waiters, so they
      // find it when they look.
      std::lock_guard guard(lock_);
      permissions_.push_back(to_json(view));
    }
    add("permission-request");
  }
  void permission_closed(const std::string& id) override { add("permission-closed " + id); }
  void turn_finished(const TurnOutcome& outcome) override {
    {
      // The outcome goes in before the line that announces it; in the other order a waiter could
      // wake, see too few outcomes and sleep on.
      std::lock_guard guard(lock_);
      outcomes_.push_back(outcome);
    }
    add("turn-finished " + outcome.to_json().dump());
  }
  void session_changed(const SessionView&) override { add("session-changed"); }
  // Sync and workspace reports leave no line and wake nobody, so a test cannot wait for them here.
  void sync_status(const nlohmann::ordered_json&) override {}
  void workspace_changed(const nlohmann::ordered_json&) override {}

  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<TurnOutcome> outcomes() {
    std::lock_guard guard(lock_);
    return outcomes_;
  }
  std::vector<nlohmann::ordered_json> permissions() {
    std::lock_guard guard(lock_);
    return permissions_;
  }
  // Waits up to 20 s until `ready` holds for the lines so far.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ready) {
    // `ready` runs with the lock held, so it must judge by the lines it is given and not call
    // lines() or outcomes(). False means the time ran out.
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return ready(lines_); });
  }
  bool wait_for_outcomes(std::size_t count) {
    // Counts all outcomes since the sink was made, so waiting for a second turn takes a count of
    // 2.
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return outcomes_.size() >= count; });
  }
  bool wait_for_permission() {
    // True at once if any permission was ever requested, even one closed since.
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return !permissions_.empty(); });
  }

 private:
  // The only place that wakes waiters, so a report that skips it stays unnoticed until the next
  // line.
  void add(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<TurnOutcome> outcomes_;
  std::vector<nlohmann::ordered_json> permissions_;
};

using qv_testing::git;
using qv_testing::read_file;
using qv_testing::write_file;

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = qv_store::open_file(folder_.path() / "quorvell.sqlite3");
    auto store = qv_store::Store::init(std::move(*connection));
    engine_ = std::make_shared<qv_model::Locked<Engine>>(
        "engine lock", Engine(std::move(*store), "me", std::nullopt, {}));
    // The stream is created at time 1000 on the throw-away repository. A failure throws, which
    // ends the test before its body runs with a stream that does not exist.
    auto made = engine_->lock()->create_stream("", repo_.string(), 1000);
    if (!made) throw std::runtime_error(made.error().text());
    stream_ = made->id;
  }

  std::shared_ptr<AgentHub> make_hub(bool fake = true) {
    auto hub = AgentHub::new_(engine_, sink_, fake);
    // A short grace keeps tests that stop an agent from waiting long.
    hub->set_stop_grace(std::chrono::milliseconds(300));
    return hub;
  }
  // The scripted agent as a child process: an agent of the author's own in the
  // catalog, chosen for the stream.
  std::shared_ptr<AgentHub> make_process_hub() {
    // The agent is stored in a catalog in this test's own folder, and the id it gets there is what
    // the stream's setting must name.
    auto added = qv_agent::AgentCatalog{folder_.path()}.add_own({.name = "Scripted", .program = QV_FAKE_AGENT});
    if (!added) throw std::runtime_error(added.error().text());
    if (auto set = engine_->lock()->store().set_setting("agent.stream:" + stream_, added->id); !set) {
      throw std::runtime_error(set.error().text());
    }
    auto hub = make_hub(false);
    // The hub has to read the same folder the agent was added to, or the id in the setting would
    // lead nowhere.
    hub->set_catalog(folder_.path());
    return hub;
  }
  std::shared_ptr<AgentHub> make_hub_over(bool process) { return process ? make_process_hub() : make_hub(); }

  // The kinds of the stream's events in log order, from the first of kind `from` on.
  std::vector<std::string> kinds_since(std::string_view from) {
    // Held for the whole loop, since the events are pointers into the engine's log.
    auto engine = engine_->lock();
    std::vector<std::string> kinds;
    bool on = false;
    for (const auto* event : (*engine->log(stream_))->ordered()) {
      std::string kind(event->header().kind.as_str());
      // Once on, it stays on: a log of a, b, c, b read from b gives b, c, b. If the kind never
      // occurs the result is empty.
      on = on || kind == from;
      if (on) kinds.push_back(kind);
    }
    return kinds;
  }
  // The stream's records of one kind that read, in log order.
  template <class R>
  std::vector<R> records() {
    auto engine = engine_->lock();
    const qv_log::StreamLog& log = **engine->log(stream_);
    std::vector<R> out;
    for (const auto& entry : log.entries_of(R::KIND)) {
      // Entries that do not decode as R are skipped, so the result can be shorter than the log's
      // list of that kind.
      if (auto record = qv_log::decoded<R>(log, log.at(entry))) out.push_back(std::move(*record));
    }
    return out;
  }
  std::size_t event_count() { return (*engine_->lock()->log(stream_))->ordered().size(); }

  // Members are destroyed in reverse order, so the folder holding the store's file outlives the
  // fixture's hold on the engine.
  TempFolder folder_;
  qv_testing::GitWorld world_;
  // This and repo_ refer into world_ and must stay declared after it.
  qv_testing::TempDir& home_ = world_.home;
  fs::path& repo_ = world_.repo;
  SharedEngine engine_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::string stream_;
};

}  // namespace qv_client_core::testing
