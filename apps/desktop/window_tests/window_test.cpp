// The program in its real window under Xvfb, driven through WebKitWebDriver:
// it starts on a fresh data folder, takes over the older product's store,
// shows its page, answers the page's command and delivers an event to it.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_git/process.hpp"
#include "qv_store/store.hpp"
#include "program_window.hpp"
#include "qv_testing/build_paths.hpp"
#include "qv_testing/file_modes.hpp"
#include "qv_testing/store.hpp"
#include "qv_testing/temp_dir.hpp"
#include "webdriver.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::http;
using qv_testing::open_store;

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = home_.path() / "data";
    fs::create_directories(data_);
    ::setenv("HOME", home_.path().c_str(), 1);
    testing::use_folders(home_.path(), data_);
    ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);
    // The older product's database, with one stream in it.
    {
      qv_client_core::Engine engine(open_store(data_ / "driftlane.sqlite3"), "me", std::nullopt, {});
      auto made = engine.new_stream("from before", std::nullopt, std::nullopt, std::nullopt, 1000);
      ASSERT_TRUE(made);
      older_stream_ = made->id;
    }
  }
  // Starts the program and its driver, and opens a session in its window.
  void open() {
    ports_.emplace();
    port_ = ports_->driver.port();
    driver_ = testing::start_window(qv_testing::build::program, *ports_);
    ASSERT_TRUE(driver_) << "the program or its driver never listened";
    auto session = testing::open_session(port_);
    ASSERT_TRUE(session) << session.error();
    session_ = *session;
  }
  void TearDown() override {
    if (!session_.empty()) http(port_, "DELETE", "/session/" + session_);
    if (driver_) {
      ::kill(-driver_->pid(), SIGTERM);
      driver_->wait();
    }
  }

  json command(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt) {
    auto answer = http(port_, method, "/session/" + session_ + path, body);
    if (!answer) throw std::runtime_error("no answer from the driver for " + path);
    if (answer->status != 200) throw std::runtime_error(path + ": " + answer->body.dump());
    return answer->body["value"];
  }

  qv_testing::TempDir home_;
  fs::path data_;
  std::string older_stream_;
  int port_ = 0;
  std::optional<testing::WindowPorts> ports_;
  std::optional<qv_git::process::Child> driver_;
  std::string session_;
};

TEST_F(Window, StartsShowsItsPageAnswersACommandAndDeliversAnEvent) {
  ASSERT_NO_FATAL_FAILURE(open());

  // The page boots and shows, in the sidebar, the version it asked the program for.
  std::string version;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until && version.empty();) {
    auto found = http(port_, "POST", "/session/" + session_ + "/element",
                      json{{"using", "css selector"}, {"value", ".sidebar .app-version"}});
    if (found && found->status == 200) {
      std::string element = found->body["value"].begin().value();
      version = command("GET", "/element/" + element + "/text").get<std::string>();
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  EXPECT_EQ(version, "1.1.0");
  EXPECT_EQ(command("GET", "/url").get<std::string>(), "quorvell://app/index.html");

  // A command through the page's own handler, and an event back to the page.
  const std::string script = R"(
    const done = arguments[arguments.length - 1];
    const handler = window.webkit.messageHandlers.quorvell;
    const previous = window.__quorvell.receive_all;
    const heard = new Promise((resolve) => {
      window.__quorvell.receive_all = (events) => { previous(events); resolve(events); };
    });
    handler.postMessage(JSON.stringify({command: "app_version"})).then((version) =>
      handler.postMessage(JSON.stringify({command: "plugin:event|emit", args: {event: "probe", payload: {n: 1}}}))
        .then((emitted) => heard.then((events) => done([version, emitted, events]))));
    handler.postMessage(JSON.stringify({command: "no_such_command"})).then((answer) => { window.__unknown = answer; });
  )";
  json result = command("POST", "/execute/async", json{{"script", script}, {"args", json::array()}});
  ASSERT_EQ(result.size(), 3u) << result.dump();
  EXPECT_EQ(result[0].get<std::string>(), R"({"ok":"1.1.0"})");
  EXPECT_EQ(result[1].get<std::string>(), R"({"ok":null})");
  EXPECT_EQ(result[2].get<std::string>(), R"(["probe",{"n":1}])");
  EXPECT_EQ(command("POST", "/execute/sync", json{{"script", "return window.__unknown;"}, {"args", json::array()}}),
            R"({"error":"Command no_such_command not found"})");

  // The screenshot shows the page once it has painted: two frames later, and
  // when two shots in a row agree.
  command("POST", "/execute/async",
          json{{"script", "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));"},
               {"args", json::array()}});
  std::string shot = command("GET", "/screenshot").get<std::string>();
  for (int tries = 0; tries < 20; ++tries) {
    std::this_thread::sleep_for(200ms);
    std::string again = command("GET", "/screenshot").get<std::string>();
    if (again == shot) break;
    shot = std::move(again);
  }
  auto png = qv_client_core::session::decode_base64(shot);
  ASSERT_TRUE(png);
  ASSERT_GT(png->size(), 1000u);
  EXPECT_EQ(std::string(png->begin(), png->begin() + 8), "\x89PNG\r\n\x1a\n");
  fs::create_directories(qv_testing::build::screenshots);
  std::ofstream(fs::path(qv_testing::build::screenshots) / "desktop-boot.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

  // The data folder and the store, taken over from the older product's, and
  // made the user's alone although both were open to all.
  EXPECT_TRUE(fs::exists(data_ / "quorvell.sqlite3"));
  EXPECT_EQ(qv_testing::mode_of(data_), 0700u);
  EXPECT_EQ(qv_testing::mode_of(data_ / "quorvell.sqlite3"), 0600u);
  auto store = open_store(data_ / "quorvell.sqlite3");
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->logs.size(), 1u);
  EXPECT_EQ(loaded->logs.front().stream().to_string(), older_stream_);
}

// The page in the window runs on the program whatever its address asks for:
// with "?demo=team" added it still shows the program's version and streams,
// and none of team mode's sample streams or its measuring global.
TEST_F(Window, LoadedAsTheTeamDemoStillTalksToTheProgram) {
  ASSERT_NO_FATAL_FAILURE(open());
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until && command("GET", "/url") != "quorvell://app/index.html";) {
    std::this_thread::sleep_for(100ms);
  }
  command("POST", "/url", json{{"url", "quorvell://app/index.html?demo=team&busy=3&ipc=1"}});
  EXPECT_EQ(command("GET", "/url").get<std::string>(), "quorvell://app/index.html?demo=team&busy=3&ipc=1");

  // What the page shows once it has asked the program for its version and streams.
  const std::string shown = R"(
    const done = arguments[arguments.length - 1];
    const look = () => {
      const version = document.querySelector(".sidebar .app-version")?.textContent;
      const streams = [...document.querySelectorAll(".sidebar .stream-item")].map((item) => item.textContent);
      if (version && streams.length > 0) done([version, streams.some((s) => s.includes("from before")), streams.length, "quorvellIpc" in window]);
      else setTimeout(look, 100);
    };
    look();
  )";
  json result = command("POST", "/execute/async", json{{"script", shown}, {"args", json::array()}});
  EXPECT_EQ(result, json::array({"1.1.0", true, 1, false})) << "the program's version and its one stream, no sample day";
}

TEST_F(Window, HandsBytesToThePageOneCharacterEach) {
  const fs::path repo = home_.path() / "repo";
  fs::create_directories(repo);
  {
    std::ofstream(repo / "five.txt") << "a\xE9\xFF" "de";
  }
  auto run = [&](std::vector<std::string> args) {
    auto done = qv_git::process::run(qv_git::process::Command{.program = "git", .args = std::move(args), .cwd = repo.string()});
    if (!done || !done->status.success()) throw std::runtime_error("git failed");
    std::string out(done->out.begin(), done->out.end());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  run({"init", "-q"});
  const std::string blob = run({"hash-object", "-w", "five.txt"});

  ASSERT_NO_FATAL_FAILURE(open());
  for (auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until && command("GET", "/url") != "quorvell://app/index.html";) {
    std::this_thread::sleep_for(100ms);
  }

  const std::string script = R"(
    const done = arguments[arguments.length - 1];
    const send = (command, args) => window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify({command, args}));
    const call = (args) => send("file_bytes", args);
    send("open_workspace", {path: arguments[0]}).then(() =>
      call({workspace: arguments[0], blob: arguments[1], offset: 1, length: 3})).then((bytes) =>
      call({workspace: arguments[0], blob: "nope", offset: 0, length: 1}).then((failed) =>
        done([typeof bytes.bytes, Array.from(bytes.bytes, (c) => c.charCodeAt(0)), failed])));
  )";
  json result = command("POST", "/execute/async", json{{"script", script}, {"args", json::array({repo.string(), blob})}});
  ASSERT_EQ(result.size(), 3u) << result.dump();
  EXPECT_EQ(result[0], "string");
  EXPECT_EQ(result[1], json::array({5, 0, 0, 0, 0, 0, 0, 0, 0xE9, 0xFF, 'd'}));
  EXPECT_EQ(result[2], R"({"error":"nope is not a git object id"})");
}

// A first start under the usual umask: the data folder the program makes,
// and every folder and file in it while the program runs and has recorded a
// turn (the store and its journal's files, the bridge file with its token, the
// readings store, the agents' skills), are the user's alone. WebKit keeps the
// page's storage and cache with modes of its own, inside folders the program
// makes for the user alone.
class FirstStart : public testing::ProgramWindow {
 protected:
  void SetUp() override {
    data_ = world_.home.path() / "data";
    testing::use_folders(world_.home.path(), data_);
    qv_testing::Umask usual;  // the program is started meanwhile, and keeps it
    open_window();
  }
};

TEST_F(FirstStart, MakesItsDataFolderAndAllItKeepsThereForItsUserAlone) {
  open_checkout_and_start("Private");
  ask("the user's own words", 1);
  std::map<std::string, unsigned> modes{{".", qv_testing::mode_of(data_)}};
  for (auto entry = fs::recursive_directory_iterator(data_); entry != fs::recursive_directory_iterator(); ++entry) {
    const fs::path name = fs::relative(entry->path(), data_);
    if (!entry->is_symlink()) modes[name.string()] = qv_testing::mode_of(entry->path());
    if (name == "webview" || name == "webview-cache") entry.disable_recursion_pending();
  }
  for (const char* made : {"quorvell.sqlite3", "quorvell.sqlite3-wal", "quorvell.sqlite3-shm", "relay.json",
                           "architecture-readings.sqlite", "agent-plugin", "webview", "webview-cache"}) {
    EXPECT_TRUE(modes.contains(made)) << made << " was made";
  }
  for (const auto& [name, mode] : modes) {
    EXPECT_EQ(mode, fs::is_directory(data_ / name) ? 0700u : 0600u) << name;
  }
}

}  // namespace
}  // namespace quorvell
