// The program's window under Xvfb, through WebKitWebDriver: how long from
// starting the program to the page's first paint, and how fast events reach
// the page when 10,000 "agent-delta" events are pushed at it (all of them, in
// order, or the figure says so). Then a stream's transcript under floods of
// 10,000 and 100,000 pieces of the agent's text: how long until it shows all
// of it, the longest the page could not answer meanwhile, and how much the web
// process grew. Beside them, how long from clicking Architecture to the drawn
// map of the stream's checkout, a Cargo workspace of 300 crates.
//
// The events are set off by the page itself, one "plugin:event|emit" call
// each sent without waiting, so the figure covers the program's whole event
// path: the call, the emit from the program's side and the page's delivery.
// For the transcript they go out a thousand at a time, so that the page's
// own clock sees every stall between them.

#include <signal.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "window_setup.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quorvell::testing::http;
using namespace qv_bench::window;

namespace {

constexpr int kCrates = 300;

// The resident kilobytes of every web process below `ancestor`.
long web_process_kb(pid_t ancestor) {
  long total = 0;
  for (const Process& process : tree_of(ancestor)) {
    if (process.name.starts_with("WebKitWebProces")) {
      total += std::atol(status_field(fs::path("/proc") / std::to_string(process.pid), "VmRSS").c_str());
    }
  }
  return total;
}

// Opens the checkout and starts a stream in it as a user would; the stream's id.
constexpr const char* kStartStream = R"js(
  const [repo, done] = [arguments[0], arguments[arguments.length - 1]];
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  const shown = (el) => el.getClientRects().length > 0;
  const field = (label) => [...document.querySelectorAll("input, textarea")].find((el) => shown(el) &&
    [el.getAttribute("aria-label"), el.placeholder, el.labels?.[0]?.textContent].some((t) => words(t) === label));
  const fill = (label, value) => {
    const el = field(label);
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), "value").set.call(el, value);
    el.dispatchEvent(new Event("input", {bubbles: true}));
  };
  const button = (name) => [...document.querySelectorAll("button")].find((el) => shown(el) && !el.disabled &&
    words(el.getAttribute("aria-label") || el.textContent) === name);
  const until = async (test, what) => {
    for (const end = performance.now() + 30000; performance.now() < end;) {
      const seen = test();
      if (seen) return seen;
      await new Promise((next) => setTimeout(next, 20));
    }
    throw new Error(what + " never came");
  };
  (async () => {
    await until(() => field("Path to a git checkout"), "the checkout's field");
    fill("Path to a git checkout", repo);
    (await until(() => button("Open"), "Open")).click();
    await until(() => document.querySelector(".checkout-picker .git-summary"), "the open checkout");
    (await until(() => button("New stream…"), "New stream…")).click();
    await until(() => document.querySelector(".dialog.new-stream code"), "the new stream's dialog");
    fill("Branch name", "flood");
    fill("Title (optional; the first prompt names it otherwise)", "Flood");
    (await until(() => button("Start stream"), "Start stream")).click();
    await until(() => [...document.querySelectorAll(".stream-header")].some((h) => h.textContent.includes("Flood")), "the stream");
    const reply = JSON.parse(await window.webkit.messageHandlers.quorvell.postMessage(
      JSON.stringify({command: "list_streams", args: {}})));
    done(reply.ok.find((stream) => stream.title === "Flood").id);
  })().catch((error) => done({error: String(error)}));
)js";

// Clicks the tab named arguments[0] and answers how long until the page drew
// arguments[1] cards of the architecture's map, two frames on.
constexpr const char* kArchitectureMap = R"js(
  const [tabName, expected, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
  const tab = [...document.querySelectorAll(".tabs button")].find((el) => el.textContent.trim() === tabName);
  if (!tab) return done({error: "no tab " + tabName});
  const start = performance.now();
  tab.click();
  const tick = () => {
    const cards = document.querySelectorAll(".arch-card").length;
    if (cards >= expected) {
      requestAnimationFrame(() => requestAnimationFrame(() => done({ms: performance.now() - start, cards})));
    } else if (document.querySelector(".arch-failed")) {
      done({error: document.querySelector(".arch-failed").textContent});
    } else if (performance.now() - start > 300000) {
      done({error: "the map never came: " + cards + " cards"});
    } else {
      requestAnimationFrame(tick);
    }
  };
  tick();
)js";

// Pieces of one answer to the shown stream, the last one "done"; the page's
// longest stall is the longest gap between runs of a timer that asks to run at once.
constexpr const char* kTranscriptFlood = R"js(
  const [stream, total, turn, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
  const handler = window.webkit.messageHandlers.quorvell;
  const start = performance.now();
  const entry = () => [...document.querySelectorAll(".entry.mark-live.answer .markdown")].pop();
  let last = start, longest = 0, sent = 0;
  const send = () => {
    for (const end = Math.min(total, sent + 1000); sent < end; sent += 1) {
      handler.postMessage(JSON.stringify({command: "plugin:event|emit", args: {event: "agent-delta",
        payload: {stream, turn, block: 0, kind: "message", text: sent + 1 === total ? "done" : "word "}}}));
    }
    if (sent < total) setTimeout(send, 0);
  };
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    const shown = entry();
    if (sent === total && shown?.lastElementChild?.textContent.endsWith("done")) {
      done({ms: now - start, longest, words: shown.textContent.split("word").length - 1});
    } else if (now - start > 300000) {
      done({ms: -1, longest, words: shown ? shown.textContent.split("word").length - 1 : 0});
    } else {
      setTimeout(tick, 0);
    }
  };
  setTimeout(tick, 0);
  send();
)js";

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
  ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);

  // The driver starts the program itself here, so that its start counts from the session's request.
  std::optional<Driver> driver;
  driver.emplace();
  const int port = driver->port();
  auto started = std::chrono::steady_clock::now();
  const std::string base = driver->open(QUORVELL_PROGRAM);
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

  // The transcript's floods, in a stream of a checkout opened as a user would.
  // A Cargo workspace of 300 crates, each depending on the one before it and on one further back.
  const fs::path repo = home / "repo";
  fs::create_directories(repo);
  std::string members;
  for (int crate = 0; crate < kCrates; ++crate) {
    const std::string name = "c" + std::to_string(crate);
    members += (crate ? ", \"" : "\"") + std::string("crates/") + name + "\"";
    std::string manifest = "[package]\nname = \"" + name + "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";
    std::string code = "pub struct Part" + std::to_string(crate) + ";\n";
    for (int on : std::set<int>{crate - 1, crate / 2}) {
      if (on < 0 || on == crate) continue;
      manifest += "c" + std::to_string(on) + " = { path = \"../c" + std::to_string(on) + "\" }\n";
      code += "pub use c" + std::to_string(on) + "::Part" + std::to_string(on) + ";\n";
    }
    fs::create_directories(repo / "crates" / name / "src");
    std::ofstream(repo / "crates" / name / "Cargo.toml") << manifest;
    std::ofstream(repo / "crates" / name / "src/lib.rs") << code;
  }
  std::ofstream(repo / "Cargo.toml") << "[workspace]\nmembers = [" << members << "]\n";
  const std::string git = "git -C '" + repo.string() + "' -c user.name=bench -c user.email=bench@example.invalid ";
  if (std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -q -m first").c_str()) != 0) {
    fail("git could not make the checkout");
  }
  json started_stream =
      value_of(port, "POST", base + "/execute/async", json{{"script", kStartStream}, {"args", json::array({repo.string()})}});
  if (!started_stream.is_string()) fail("the stream did not start: " + started_stream.dump());

  // Architecture clicked: the map of the checkout's 300 crates, first as it is
  // read, then again from what the program keeps.
  for (const char* when : {"first", "again"}) {
    json drawn = value_of(port, "POST", base + "/execute/async",
                          json{{"script", kArchitectureMap}, {"args", json::array({"Architecture", kCrates})}});
    if (drawn.contains("error")) fail("the architecture map: " + drawn["error"].get<std::string>());
    std::printf("Architecture clicked to the drawn map of a %d-crate checkout (%s): %.0f ms, %d cards\n", kCrates, when,
                drawn["ms"].get<double>(), drawn["cards"].get<int>());
    value_of(port, "POST", base + "/execute/sync",
             json{{"script", "[...document.querySelectorAll('.tabs button')].find((el) => el.textContent.trim() === 'Stream').click();"},
                  {"args", json::array()}});
  }
  for (int total : {10000, 100000}) {
    long kb_before = web_process_kb(driver->pid());
    json seen = value_of(port, "POST", base + "/execute/async",
                         json{{"script", kTranscriptFlood},
                              {"args", json::array({started_stream, total, "flood-" + std::to_string(total)})}});
    long kb_after = web_process_kb(driver->pid());
    const bool complete = seen["ms"].get<double>() >= 0 && seen["words"].get<int>() == total - 1;
    std::printf("%d pieces into the transcript: %s in %.0f ms; the page's longest stall %.0f ms (target under 100 ms); "
                "the web process grew by %.0f MB\n",
                total, complete ? "shown complete" : "NOT ALL SHOWN", seen["ms"].get<double>(),
                seen["longest"].get<double>(), static_cast<double>(kb_after - kb_before) / 1024);
  }

  driver.reset();
  fs::remove_all(home);
  return 0;
}
