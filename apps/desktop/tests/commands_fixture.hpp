/*
 * Runs commands through a dispatcher whose state and agent hub share one locked engine, so a
 * change made by a command and a turn run by the hub meet in the same store. Answers come back
 * from the call itself, while the hub's reports go to the sink, which keeps them under one mutex
 * and wakes whoever waits. A test therefore issues a call, waits on the sink for the expected line
 * or count, and then reads a copy of what was kept. SetUp has to finish before a call, since it
 * hands the dispatcher its state.
 */
#pragma once
// The commands over a real engine and store, a throw-away git repository and
// the agent hub with its scripted agent, with a sink that keeps what the
// window would have heard.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "commands.hpp"
#include "qv_client_core/hub.hpp"
#include "qv_client_core/permissions.hpp"
#include "qv_client_core/session_state.hpp"
#include "qv_git/process.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell::commands::testing {

namespace fs = std::filesystem;

// Every report as one line: its event name and what tells it apart.
class RecordingSink : public qv_client_core::Sink {
 public:
  void stream_changed(const std::string& stream) override { add("stream-changed " + stream); }
  void agent_delta(const std::string&, const std::string&, std::uint32_t, std::string_view kind,
                   const std::string& text) override {
    // Only the kind and the text go into the line, so kind k with text hi reads "agent-delta k hi"
    // whatever the unnamed arguments hold.
    add("agent-delta " + std::string(kind) + " " + text);
  }
  void permission_requested(const qv_client_core::PermissionView& view) override {
    {
      // The view is stored before add runs, because add is what wakes the waiters: woken earlier,
      // wait_for_permissions could count one too few and sleep on until its time ran out. The
      // inner block must also release the mutex first, since add takes it again and std::mutex is
      // not recursive.
      std::lock_guard guard(lock_);
      permissions_.push_back(qv_client_core::to_json(view));
    }
    add("permission-request");
  }
  void permission_closed(const std::string& id) override { add("permission-closed " + id); }
  void turn_finished(const qv_client_core::TurnOutcome& outcome) override {
    {
      // As with permissions, the outcome is in place before add notifies, and the guard is gone
      // before add locks.
      std::lock_guard guard(lock_);
      outcomes_.push_back(outcome);
    }
    add("turn-finished");
  }
  void session_changed(const qv_client_core::SessionView&) override { add("session-changed"); }
  void sync_status(const nlohmann::ordered_json&) override {}
  void workspace_changed(const nlohmann::ordered_json&) override {}

  std::vector<std::string> lines() {
    // Hands out a copy, so the caller can go through it while further reports arrive.
    std::lock_guard guard(lock_);
    return lines_;
  }
  std::vector<qv_client_core::TurnOutcome> outcomes() {
    std::lock_guard guard(lock_);
    return outcomes_;
  }
  std::vector<nlohmann::ordered_json> permissions() {
    std::lock_guard guard(lock_);
    return permissions_;
  }
  bool has_line(const std::string& line) {
    std::lock_guard guard(lock_);
    return std::ranges::find(lines_, line) != lines_.end();
  }
  // Each waits up to 20 s; a turn that never comes fails the test rather than hanging it.
  bool wait_for_line(const std::string& line) {
    std::unique_lock guard(lock_);
    // The condition is tested before the first sleep, so a line that came before this call counts
    // at once.
    return changed_.wait_for(guard, std::chrono::seconds(20),
                             [&] { return std::ranges::find(lines_, line) != lines_.end(); });
  }
  bool wait_for_outcomes(std::size_t count) {
    std::unique_lock guard(lock_);
    // Counts from the start of the test, not from this call: to wait for a second turn, ask for 2.
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return outcomes_.size() >= count; });
  }
  bool wait_for_permissions(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return permissions_.size() >= count; });
  }

 private:
  void add(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<qv_client_core::TurnOutcome> outcomes_;
  std::vector<nlohmann::ordered_json> permissions_;
};

using qv_testing::git;
using qv_testing::write_file;

class CommandsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = qv_store::open_file(data_.path() / "quorvell.sqlite3");
    // Throwing here makes GoogleTest fail the test and skip its body, so no test goes on with a
    // null engine or hub.
    if (!connection) throw std::runtime_error(connection.error().text());
    auto store = qv_store::Store::init(std::move(*connection));
    if (!store) throw std::runtime_error(store.error().text());
    engine_ = std::make_shared<qv_model::Locked<qv_client_core::Engine>>(
        "engine lock", qv_client_core::Engine(std::move(*store), "me", std::nullopt, {}));
    hub_ = qv_client_core::AgentHub::new_(engine_, sink_, true);
    // The watchdog of a cancel ends before the next test, not ten seconds later.
    hub_->set_stop_grace(std::chrono::milliseconds(300));
    dispatcher_.set_state(std::make_shared<AppState>(
        AppState{.data_folder = data_.path(), .engine = engine_, .hub = hub_, .sink = nullptr}));
  }

  Reply call(std::string name, const Json& arguments) {
    return dispatcher_.call({.name = std::move(name), .arguments = arguments.dump()});
  }
  // The answer of a call that must succeed, as JSON.
  Json answer(std::string name, const Json& arguments) {
    Reply reply = call(name, arguments);
    if (!reply) {
      // A non-fatal failure: the test goes on with a null JSON value, which new_stream turns into
      // an empty id.
      ADD_FAILURE() << name << ": " << reply.error();
      return nullptr;
    }
    return Json::parse(*reply);
  }
  // A stream on the repository, made through the page's command.
  std::string new_stream() {
    Json made = answer("create_stream", {{"title", "Work"}, {"repo", repo_.string()}});
    return made.is_object() ? made["id"].get<std::string>() : std::string();
  }

  // Declared first and so destroyed last: the database file opened in SetUp lies in this folder.
  qv_testing::TempDir data_;
  qv_testing::GitWorld world_;
  // Refers into world_, so world_ must stay declared above it.
  fs::path& repo_ = world_.repo;
  qv_client_core::SharedEngine engine_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<qv_client_core::AgentHub> hub_;
  Dispatcher dispatcher_{App{"1.1.0"}};
};

}  // namespace quorvell::commands::testing
