// The program's window under Xvfb, through WebKitWebDriver: how long from
// starting the program to the page's first paint, and how fast events reach
// the page when 10,000 "agent-delta" events are pushed at it (all of them, in
// order, or the figure says so).
//
// The events are set off by the page itself, one "plugin:event|emit" call
// each sent without waiting, so the figure covers the program's whole event
// path: the call, the emit from the program's side and the page's delivery.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "../apps/desktop/window_tests/webdriver.hpp"
#include "qv_git/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quorvell::testing::http;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "window bench: %s\n", what.c_str());
  std::exit(1);
}

json value_of(int port, const std::string& method, const std::string& path, const std::optional<json>& body = {}) {
  auto answer = http(port, method, path, body);
  if (!answer || answer->status != 200) fail(path + ": " + (answer ? answer->body.dump() : "no answer"));
  return answer->body["value"];
}

}  // namespace

int main() {
  fs::path home = fs::temp_directory_path() / ("quorvell-window-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("QUORVELL_DATA_DIR", (home / "data").c_str(), 1);
  ::setenv("QUORVELL_AGENT", "fake", 1);

  int port = quorvell::testing::free_port();
  qv_git::process::Command command{.program = "xvfb-run",
                                   .args = {"-a", "dbus-run-session", "--", "WebKitWebDriver", "--port=" + std::to_string(port)},
                                   .new_process_group = true,
                                   .stdout_ = qv_git::process::Stdio::null,
                                   .stderr_ = qv_git::process::Stdio::null};
  auto driver = qv_git::process::spawn(command);
  if (!driver) fail("WebKitWebDriver did not start");
  if (!quorvell::testing::wait_for_port(port, 30s)) fail("WebKitWebDriver does not answer");

  json capabilities = {{"capabilities",
                        {{"alwaysMatch",
                          {{"webkitgtk:browserOptions", {{"binary", QUORVELL_PROGRAM}, {"args", json::array({"--automation"})}}}}}}}};
  auto started = std::chrono::steady_clock::now();
  std::string session = value_of(port, "POST", "/session", capabilities)["sessionId"];
  const std::string base = "/session/" + session;
  // The first paint as the page's own clock tells it, once it has come.
  double paint_ms = -1, session_ms = 0;
  for (auto until = started + 30s; std::chrono::steady_clock::now() < until && paint_ms < 0;) {
    json seen = value_of(port, "POST", base + "/execute/sync",
                         json{{"script", "const p = performance.getEntriesByName('first-contentful-paint')[0];"
                                         "return p ? p.startTime : -1;"},
                              {"args", json::array()}});
    if (seen.is_number() && seen.get<double>() >= 0) {
      paint_ms = seen.get<double>();
      session_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  if (paint_ms < 0) fail("the page never painted");

  const std::string flood = R"(
    const done = arguments[arguments.length - 1];
    const total = 10000;
    const handler = window.webkit.messageHandlers.quorvell;
    const previous = window.__quorvell.receive_all;
    let seen = 0, inOrder = true;
    const start = performance.now();
    window.__quorvell.receive_all = (events) => {
      const flat = JSON.parse(events);
      for (let at = 0; at + 1 < flat.length; at += 2) {
        if (flat[at] !== "agent-delta") continue;
        if (flat[at + 1].block !== seen) inOrder = false;
        seen += 1;
      }
      if (seen === total) {
        window.__quorvell.receive_all = previous;
        done({ms: performance.now() - start, seen, inOrder});
      }
    };
    for (let n = 0; n < total; n += 1) {
      handler.postMessage(JSON.stringify({command: "plugin:event|emit",
        args: {event: "agent-delta", payload: {stream: "s", turn: "t", block: n, kind: "message", text: "word "}}}));
    }
  )";
  value_of(port, "POST", base + "/timeouts", json{{"script", 120000}});
  json flooded = value_of(port, "POST", base + "/execute/async", json{{"script", flood}, {"args", json::array()}});
  double flood_ms = flooded["ms"].get<double>();

  std::printf("first paint: %.0f ms after the page began loading; %.0f ms from asking for the program to seeing it "
              "painted (target under 1000 ms under Xvfb)\n",
              paint_ms, session_ms);
  std::printf("10000 agent-delta events: %s, %s, in %.0f ms: %.0f events per second (target at least 10000)\n",
              flooded["seen"].get<int>() == 10000 ? "all received" : "SOME LOST",
              flooded["inOrder"].get<bool>() ? "in order" : "OUT OF ORDER", flood_ms, 10000 / (flood_ms / 1000));

  http(port, "DELETE", base);
  ::kill(-driver->pid(), SIGTERM);
  driver->wait();
  fs::remove_all(home);
  return 0;
}
