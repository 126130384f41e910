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

#include "../../../../libs/qv_client_core/tests/agent/recording_sink.hpp"
#include "app_state.hpp"
#include "commands.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/permissions.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_git/process.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/temp_dir.hpp"

namespace quorvell::commands::testing {

namespace fs = std::filesystem;

using qv_client_core::testing::RecordingSink;

using qv_testing::git;
using qv_testing::write_file;

class CommandsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto connection = qv_store::open_file(data_.path() / "quorvell.sqlite3");
    if (!connection) throw std::runtime_error(connection.error().text());
    auto store = qv_store::Store::init(std::move(*connection));
    if (!store) throw std::runtime_error(store.error().text());
    engine_ = std::make_shared<qv_model::Locked<qv_client_core::Engine>>(
        "engine lock", qv_client_core::Engine(std::move(*store), "me", std::nullopt, {}));
    hub_ = qv_client_core::AgentHub::new_(engine_, sink_, true);
    // The watchdog of a cancel ends before the next test, not ten seconds later.
    hub_->core().stop_grace = std::chrono::milliseconds(300);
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
      ADD_FAILURE() << name << ": " << reply.error().text();
      return nullptr;
    }
    return Json::parse(*reply);
  }
  // A stream on the repository, made through the page's command.
  std::string new_stream() {
    Json made = answer("create_stream", {{"title", "Work"}, {"repo", repo_.string()}});
    return made.is_object() ? made["id"].get<std::string>() : std::string();
  }

  qv_testing::TempDir data_;
  qv_testing::GitWorld world_;
  fs::path& repo_ = world_.repo;
  qv_client_core::SharedEngine engine_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<qv_client_core::AgentHub> hub_;
  Dispatcher dispatcher_{App{"1.1.0"}};
};

// The same with the repository opened as the author opens it in the sidebar:
// the commands that take a workspace answer only for a checkout opened so.
class OpenedCheckoutFixture : public CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    answer("open_workspace", {{"path", repo_.string()}});
  }
};

}  // namespace quorvell::commands::testing
