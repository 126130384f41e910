// A user's way through the real program under Xvfb with the scripted agent:
// open a git checkout from the sidebar, start a stream, prompt the agent to
// write a file, prompt it into a permission question and allow it, go on in a
// new stream from a summary of the first; then, with the program stopped,
// what its store and the repository kept.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "qv_client_core/agent/prepare.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_git/process.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/git_world.hpp"
#include "qv_testing/store.hpp"
#include "webdriver.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::http;
using qv_testing::open_store;

// The first shown element under `css` that matches `text` as `how` says:
// "label" (a field's label, aria-label or placeholder), "name" (an enabled
// button's text or aria-label), "has" (contains the text) or "any".
constexpr const char* kFind = R"(
  const [css, text, how] = arguments;
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  const labelOf = (el) => {
    if (el.getAttribute("aria-label")) return words(el.getAttribute("aria-label"));
    const by = el.getAttribute("aria-labelledby");
    if (by) return words(by.split(" ").map((id) => document.getElementById(id)?.textContent).join(" "));
    if (el.labels && el.labels.length) {
      const label = el.labels[0].cloneNode(true);
      label.querySelectorAll("input, textarea, select").forEach((control) => control.remove());
      return words(label.textContent);
    }
    return words(el.getAttribute("placeholder"));
  };
  const fits = (el) => {
    if (how === "label") return labelOf(el) === text;
    if (how === "name") return !el.disabled && words(el.getAttribute("aria-label") || el.textContent) === text;
    if (how === "has") return words(el.textContent).includes(text);
    return true;
  };
  return [...document.querySelectorAll(css)].find((el) => el.getClientRects().length > 0 && fits(el)) ?? null;
)";

constexpr const char* kCount = R"(
  const [css, text] = arguments;
  return [...document.querySelectorAll(css)].filter((el) => el.textContent.includes(text)).length;
)";

// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, so read after its last ")".
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent && state != "Z") children.push_back(std::stoi(entry.path().filename()));
  }
  return children;
}

class StreamFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = world_.home.path() / "data";
    fs::create_directories(data_);
    testing::use_folders(world_.home.path(), data_);
    port_ = testing::free_port();
    driver_ = testing::start_driver(port_);
    ASSERT_TRUE(driver_);
    auto created = http(port_, "POST", "/session", testing::program_capabilities(QUORVELL_PROGRAM));
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body.dump();
    session_.emplace(port_, created->body["value"]["sessionId"].get<std::string>());
  }

  void TearDown() override {
    if (HasFailure() && session_) {
      // What the window showed when the test failed, for the one reading its output.
      try {
        save_screenshot("stream-flow-failure.png");
        std::cerr << "The page read:\n" << session_->script("return document.body.innerText;").get<std::string>() << "\n";
      } catch (const std::exception& error) {
        std::cerr << "The page could not be read: " << error.what() << "\n";
      }
    }
    stop_program();
    if (driver_) {
      ::kill(-driver_->pid(), SIGTERM);
      driver_->wait();
    }
  }

  // Ends the session, which closes the window, and waits until the program is gone.
  void stop_program() {
    if (!session_) return;
    http(port_, "DELETE", "/session/" + session_->id());
    session_.reset();
    for (auto until = std::chrono::steady_clock::now() + 20s;
         !children_of(driver_->pid()).empty() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
    }
  }

  std::string find(const std::string& css, const std::string& text, const std::string& how,
                   std::chrono::milliseconds limit = 20s) {
    return session_->wait_for_element(how + " " + css + " " + text, kFind, json::array({css, text, how}), limit);
  }
  std::string field(const std::string& label) { return find("input, textarea", label, "label"); }
  std::string button(const std::string& name, const std::string& within = "") {
    return find(within.empty() ? "button" : within + " button", name, "name");
  }
  int count(const std::string& css, const std::string& text = "") {
    return session_->script(kCount, json::array({css, text})).get<int>();
  }
  // Until `css` holds `n` elements that contain `text`.
  void wait_for_count(const std::string& css, const std::string& text, int n, std::chrono::milliseconds limit = 60s) {
    for (auto until = std::chrono::steady_clock::now() + limit; count(css, text) != n;) {
      if (std::chrono::steady_clock::now() >= until) {
        throw std::runtime_error(css + " holding \"" + text + "\": " + std::to_string(count(css, text)) + " of " +
                                 std::to_string(n));
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  // Sends a prompt from the message box and waits for its turn's end.
  void ask(const std::string& prompt, int turn_ends_after) {
    session_->type(field("Message"), prompt);
    session_->click(button("Ask agent", "form.composer"));
    wait_for_count(".entry.prompt", prompt, 1);
    if (turn_ends_after > 0) wait_for_count(".entry.turn-end", "", turn_ends_after);
  }

  void save_screenshot(const std::string& name) {
    // Two frames later, and when two shots in a row agree, the page has painted.
    session_->command("POST", "/execute/async",
                      json{{"script", "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));"},
                           {"args", json::array()}});
    std::string shot = session_->command("GET", "/screenshot").get<std::string>();
    for (int tries = 0; tries < 20; ++tries) {
      std::this_thread::sleep_for(200ms);
      std::string again = session_->command("GET", "/screenshot").get<std::string>();
      if (again == shot) break;
      shot = std::move(again);
    }
    auto png = qv_client_core::session::decode_base64(shot);
    ASSERT_TRUE(png);
    fs::create_directories(QUORVELL_SCREENSHOTS);
    std::ofstream(fs::path(QUORVELL_SCREENSHOTS) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }

  qv_testing::GitWorld world_;
  fs::path data_;
  int port_ = 0;
  std::optional<qv_git::process::Child> driver_;
  std::optional<testing::Session> session_;
};

TEST_F(StreamFlow, OpensACheckoutStartsAStreamAndRecordsTwoTurnsWithAPermission) {
  session_->type(field("Path to a git checkout"), world_.repo.string());
  session_->click(button("Open"));
  session_->click(button("New stream…"));
  // The stream starts where the dialog says, so it waits for the checkout to be open.
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  session_->type(field("Title"), "Tidy the notes");
  session_->click(button("Start stream"));
  // The empty state has a message box too; the stream's own comes with its header.
  find(".stream-header", "Tidy the notes", "has");

  // A tool call and the answer after it.
  ask("write notes.txt Notes from the agent", 1);
  EXPECT_EQ(count(".entry.tools"), 1);
  find(".entry.answer", "write completed", "has");

  // A permission question, answered in its dialog; the turn goes on and ends.
  ask("ask before removing the build folder", 0);
  find(".dialog.permission", "Run rm -rf build", "has");
  find("form.composer button", "Stop agent", "name");
  session_->click(button("Allow", ".dialog.permission"));
  find(".entry.answer", "permission: allow", "has", 30s);
  wait_for_count(".entry.turn-end", "", 2);
  EXPECT_EQ(count(".dialog.permission"), 0);
  find("form.composer button", "Ask agent", "has");  // disabled, as the box is empty
  EXPECT_EQ(count(".entry.answer.mark-live"), 0);
  save_screenshot("stream-page.png");

  // The work goes on in a new stream that starts from the summarizer's handoff.
  session_->click(button("More actions"));
  session_->click(button("New stream from a summary of this…"));
  find(".entry", "Tidy the notes", "has", 30s);
  find(".stream-header", "Untitled", "has");

  stop_program();
  ASSERT_TRUE(children_of(driver_->pid()).empty()) << "the program is still running";

  auto store = open_store(data_ / "quorvell.sqlite3");
  auto loaded = store.load_streams();
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ(loaded->logs.size(), 2u);
  qv_client_core::Engine engine(std::move(store), "me", std::nullopt, std::move(loaded->logs));
  auto listed = engine.streams();
  auto first = std::ranges::find(listed, "Tidy the notes", &qv_client_core::StreamSummary::title);
  auto next = std::ranges::find(listed, "", &qv_client_core::StreamSummary::title);
  ASSERT_NE(first, listed.end());
  ASSERT_NE(next, listed.end());
  std::string stream = first->id;
  auto shown = engine.stream_events(stream);
  ASSERT_TRUE(shown) << shown.error().text();
  std::vector<qv_client_core::EventView> events = std::move(*shown).into_vec();

  std::multiset<std::string> kinds;
  for (const auto& event : events) kinds.insert(event.kind);
  for (const auto& [kind, n] : std::vector<std::pair<std::string, std::size_t>>{
           {"turn_start", 2}, {"prompt", 2}, {"tool_result", 1}, {"permission", 1}, {"file_change", 1}, {"turn_end", 2}}) {
    EXPECT_EQ(kinds.count(kind), n) << kind;
  }
  auto with_text = [&](const std::string& kind, const std::string& text) {
    return std::ranges::find_if(events, [&](const auto& e) { return e.kind == kind && e.text == text; });
  };
  auto write_prompt = with_text("prompt", "write notes.txt Notes from the agent");
  auto ask_prompt = with_text("prompt", "ask before removing the build folder");
  auto write_call = with_text("tool_call", "Write notes.txt");
  auto permission = with_text("permission", "Run rm -rf build");
  ASSERT_NE(write_prompt, events.end());
  ASSERT_NE(ask_prompt, events.end());
  ASSERT_NE(write_call, events.end());
  ASSERT_NE(permission, events.end());
  EXPECT_EQ(write_call->turn, write_prompt->turn);
  EXPECT_EQ(permission->turn, ask_prompt->turn);
  EXPECT_NE(with_text("agent_message", "write completed"), events.end());
  EXPECT_NE(with_text("agent_message", "permission: allow"), events.end());
  ASSERT_TRUE(permission->data);
  EXPECT_EQ((*permission->data)["decision"], "allow_once");
  EXPECT_EQ((*permission->data)["choice"], "Allow");
  EXPECT_EQ((*permission->data)["callId"], "call-ask");

  auto continued = engine.stream_events(next->id);
  ASSERT_TRUE(continued) << continued.error().text();
  auto origin = std::ranges::find(*continued, std::string("stream_origin"), &qv_client_core::EventView::kind);
  ASSERT_NE(origin, continued->end());
  EXPECT_EQ(origin->text, "Tidy the notes");
  EXPECT_EQ(origin->detail, "fake handoff summary");

  EXPECT_EQ(qv_testing::read_file(world_.repo / "notes.txt"), "Notes from the agent");
  EXPECT_FALSE(qv_testing::git(world_.repo, {"rev-parse", "--verify", "refs/quorvell/streams/" + stream}).empty());
}

}  // namespace
}  // namespace quorvell
