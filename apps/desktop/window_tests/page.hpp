#pragma once
// The ways a test finds and works the page of one program's window, bound to
// that window's WebDriver session and the checkout the test gave it.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv_client_core/agent/prepare.hpp"
#include "qv_testing/build_paths.hpp"
#include "webdriver.hpp"

namespace quorvell::testing {

// The first shown element under `css` that matches `text` as `how` says:
// "label" (a field's label, aria-label or placeholder), "name" (an enabled
// button's text or aria-label), "has" (contains the text) or "any".
inline constexpr const char* kFind = R"(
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

inline constexpr const char* kCount = R"(
  const [css, text] = arguments;
  return [...document.querySelectorAll(css)].filter((el) => el.textContent.includes(text)).length;
)";

// Chooses the entry named `text` of the session bar's list labelled `label`, as
// a user's pick does; false while the list is held or has no such entry.
inline constexpr const char* kChoose = R"(
  const [label, text] = arguments;
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  for (const select of document.querySelectorAll(".session-bar select")) {
    const own = select.closest("label").cloneNode(true);
    own.querySelectorAll("select").forEach((el) => el.remove());
    if (words(own.textContent) !== label) continue;
    const option = [...select.options].find((o) => words(o.textContent) === text);
    if (!option || option.disabled || select.disabled) return false;
    select.value = option.value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
    return true;
  }
  return false;
)";

// A file's content as the scripted agent's write prompt takes it.
inline std::string write_prompt(const std::string& path, const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return "write " + path + " " + escaped;
}

class Page {
 public:
  Page(const Session& session, std::filesystem::path repo) : session_(&session), repo_(std::move(repo)) {}

  // The limit is generous: a loaded machine with two cores and sanitizers may
  // take that long to draw the page first.
  std::string find(const std::string& css, const std::string& text, const std::string& how,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return session_->wait_for_element(how + " " + css + " " + text, kFind, nlohmann::json::array({css, text, how}), limit);
  }
  std::string field(const std::string& label) { return find("input, textarea", label, "label"); }
  std::string button(const std::string& name, const std::string& within = "") {
    return find(within.empty() ? "button" : within + " button", name, "name");
  }
  int count(const std::string& css, const std::string& text = "") {
    return session_->script(kCount, nlohmann::json::array({css, text})).get<int>();
  }
  // Until `css` holds `n` elements that contain `text`.
  void wait_for_count(const std::string& css, const std::string& text, int n,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + limit; count(css, text) != n;) {
      if (std::chrono::steady_clock::now() >= until) {
        throw std::runtime_error(css + " holding \"" + text + "\": " + std::to_string(count(css, text)) + " of " +
                                 std::to_string(n));
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  // Chooses `text` in the session bar's list `label` until `took` says the page
  // has it: a redraw can land between the script's pick and its change, put the
  // list back, and so lose the pick.
  template <class Took>
  void choose(const std::string& label, const std::string& text, Took&& took) {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("the page never took " + text + " in " + label);
      if (!session_->script(kChoose, nlohmann::json::array({label, text})).get<bool>()) continue;
      for (auto given = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < given;
           std::this_thread::sleep_for(100ms)) {
        if (took()) return;
      }
    }
  }

  // Runs `step` again when the page drew an element it used anew meanwhile, or
  // still holds it out of reach (a field that is not ready for typing yet).
  template <class Step>
  void until_fresh(Step&& step) {
    using namespace std::chrono_literals;
    for (int tries = 0;; ++tries) {
      try {
        step();
        return;
      } catch (const std::exception& error) {
        const std::string what = error.what();
        const bool passing = what.find("stale element") != std::string::npos ||
                             what.find("element not interactable") != std::string::npos;
        if (tries == 50 || !passing) throw;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  // Types into the field, found again when the page draws it anew meanwhile.
  void type(const std::string& label, const std::string& text) {
    until_fresh([&] { session_->type(field(label), text); });
  }
  // Empties a field as a user does, by selecting all and deleting: WebDriver's
  // own clear sets the value without the input event that React listens for.
  void empty(const std::string& element) {
    session_->type(element, "\xEE\x80\x89" "a" "\xEE\x80\x80" "\xEE\x80\x83");  // Control, a, release, Backspace
  }
  void empty_field(const std::string& label) {
    until_fresh([&] { empty(field(label)); });
  }

  // Presses `key` (a character, or a WebDriver key such as "\xEE\x80\x87"
  // for Enter) where the focus is, with Control held when `control`.
  void press(const std::string& key, bool control = false) {
    using nlohmann::json;
    const std::string ctrl = "\xEE\x80\x89";  // the WebDriver key for Control
    json keys = json::array({{{"type", "keyDown"}, {"value", key}}, {{"type", "keyUp"}, {"value", key}}});
    if (control) {
      keys.insert(keys.begin(), json{{"type", "keyDown"}, {"value", ctrl}});
      keys.push_back(json{{"type", "keyUp"}, {"value", ctrl}});
    }
    session_->command("POST", "/actions",
                      json{{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", keys}}})}});
  }
  void press_ctrl(const std::string& key) { press(key, true); }

  // Opens the test's checkout from the sidebar and starts a stream there with `title`.
  void open_checkout_and_start(const std::string& title) {
    type("Path to a git checkout", repo_.string());
    session_->click(button("Open"));
    // The checkout's summary moves the sidebar's buttons down when it comes.
    find(".checkout-picker .git-summary", "", "any");
    session_->click(button("New stream…"));
    // The stream starts where the dialog says, so it waits for the checkout to be open.
    find(".dialog.new-stream code", repo_.filename().string(), "has");
    start_on_new_branch(title);
  }

  // Starts the stream of the open new-stream dialog on a new branch named after
  // `title`; with a `shot`, the filled dialog is saved under that name first.
  void start_on_new_branch(const std::string& title, const std::string& shot = "") {
    std::string branch;
    for (char c : title) branch += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    type("Branch name", branch);
    type("Title (optional; the first prompt names it otherwise)", title);
    if (!shot.empty()) save_screenshot(shot, find(".dialog.new-stream", "", "any"));
    session_->click(button("Start stream"));
    // The empty state may have a message box too; the stream's own comes with its header.
    find(".stream-header", title, "has");
  }

  // Opens a stream by its row in the sidebar.
  void show(const std::string& title) {
    until_fresh([&] { session_->click(find("button.stream-item", title, "has")); });
    find(".stream-header", title, "has");
  }

  // Starts a stream in a new checkout at `folder` on `branch` from the new-stream
  // dialog, saving the filled dialog as `shot`; an empty title leaves it to the prompt.
  void start_in_new_checkout(const std::filesystem::path& folder, const std::string& branch, const std::string& title,
                             const std::string& shot) {
    session_->click(button("New stream…"));
    until_fresh([&] { session_->click(find(".dialog.new-stream label.choice-label", "In a new checkout of", "has")); });
    type("Folder for the new checkout", folder.string());
    type("Branch for the new checkout", branch);
    if (!title.empty()) type("Title (optional; the first prompt names it otherwise)", title);
    save_screenshot(shot, find(".dialog.new-stream", "", "any"));
    session_->click(button("Start stream and check out"));
  }

  // Sends a prompt from the message box and waits for its turn's end.
  void ask(const std::string& prompt, int turn_ends_after) {
    using namespace std::chrono_literals;
    type("Message", prompt);
    // A page still settling after a load may draw the box anew, without what was
    // typed: the text is typed again into the box that stands.
    std::string send;
    for (auto until = std::chrono::steady_clock::now() + 60s; send.empty();) {
      try {
        send = find("form.composer button", "Ask agent", "name", 5s);
      } catch (const std::exception&) {
        if (std::chrono::steady_clock::now() >= until) throw;
        if (session_->script("return document.querySelector('form.composer textarea')?.value ?? '';") == "") {
          type("Message", prompt);
        }
      }
    }
    // The same prompt asked again shows once more: what counts is one entry more than before.
    const int shown = count(".entry.prompt", prompt);
    session_->click(send);
    wait_for_count(".entry.prompt", prompt, shown + 1);
    if (turn_ends_after > 0) wait_for_count(".entry.turn-end", "", turn_ends_after);
  }

  // Runs `command` with `args` through the page's own line to the program, as
  // the page calls it; the program's answer unchanged: {"ok": ...} or {"error": ...}.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    static constexpr const char* kCall = R"(
      const [command, args, done] = arguments;
      window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify({command, args}))
        .then((reply) => done(JSON.parse(reply)), (error) => done({error: "the page's line failed: " + String(error)}));
    )";
    return session_->command("POST", "/execute/async",
                             nlohmann::json{{"script", kCall}, {"args", nlohmann::json::array({command, args})}});
  }

  // What the window shows, or only `element` when given.
  void save_screenshot(const std::string& name, const std::optional<std::string>& element = std::nullopt) {
    using namespace std::chrono_literals;
    using nlohmann::json;
    // Two frames later, and when two shots in a row agree, the page has painted.
    session_->command("POST", "/execute/async",
                      json{{"script", "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(1)));"},
                           {"args", json::array()}});
    const std::string path = element ? "/element/" + *element + "/screenshot" : "/screenshot";
    std::string shot = session_->command("GET", path).get<std::string>();
    for (int tries = 0; tries < 20; ++tries) {
      std::this_thread::sleep_for(200ms);
      std::string again = session_->command("GET", path).get<std::string>();
      if (again == shot) break;
      shot = std::move(again);
    }
    auto png = qv_client_core::session::decode_base64(shot);
    ASSERT_TRUE(png);
    std::filesystem::create_directories(qv_testing::build::screenshots);
    std::ofstream(std::filesystem::path(qv_testing::build::screenshots) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  }

  // The gutter's buttons of a file card show under the pointer or once
  // focused, as a keyboard reaches them.
  void press_in_gutter(const std::string& name, const std::string& card) {
    std::string gutter = button(name, card);
    session_->script("arguments[0].focus();", nlohmann::json::array({nlohmann::json{{"element-6066-11e4-a52e-4f735466cecf", gutter}}}));
    session_->click(gutter);
  }

 private:
  const Session* session_;
  std::filesystem::path repo_;
};

}  // namespace quorvell::testing
