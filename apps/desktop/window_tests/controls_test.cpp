// Every control the page shows does something: the real program under Xvfb
// with the scripted agent, walked through the states a user reaches first
// (nothing open yet, a stream without a project, a stream in a checkout, a
// turn done), every button, menu item, tab and choice of a list clicked once.
//
// A click acts when it calls one of the commands the program serves, changes
// the page (a menu, a dialog, another page, a toggled part), or opens the file
// chooser. It fails when it calls a command the program does not serve, when
// nothing follows it, when all it leads to is a note that what it stands for
// comes later, or when the page then shows a call of a method its backend lacks. Calls made by the walk's own clicks are answered by the test
// with a failure rather than passed on, so that nothing a control does (forget
// a project, undo a turn, delete the stream) changes the ground the walk stands
// on; only questions that change nothing go through.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program_window.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Put into the page after each load. It asks the program what it serves, then
// watches every call the page makes, the page's changes and file choosers, and
// lists the page's controls. A call made while a click of the walk is handled
// is held back: answered with a failure here, never sent.
constexpr const char* kWalker = R"(
  const done = arguments[arguments.length - 1];
  // The handler's own method, replaced where every lookup of the handler finds it.
  const handler = window.webkit.messageHandlers.quorvell;
  const shape = Object.getPrototypeOf(handler);
  const post = shape.postMessage;
  const real = (message) => post.call(window.webkit.messageHandlers.quorvell, message);
  const ask = (command) => real(JSON.stringify({ command })).then((text) => JSON.parse(text));
  ask("command_names").then((answer) => {
    const served = new Set(answer.ok ?? []);
    // Questions that change nothing, passed on so that the dialog they fill can be walked.
    const reads = new Set(["stream_removal", "workspace_status", "branch_commits", "git_last_commit", "git_commit_view",
                           "git_other_branch", "stream_submodule_branches", "new_files"]);
    const walk = { holding: false, inClick: false, clicked: false, held: [], unknown: [], changes: 0, choosers: 0, reading: 0, asked: 0 };
    window.__walk = walk;
    shape.postMessage = function (message) {
      const { command } = JSON.parse(message);
      if (!served.has(command)) walk.unknown.push(command);
      if (walk.holding && walk.inClick && !reads.has(command)) {
        walk.held.push(command);
        return Promise.resolve(JSON.stringify({ error: "held back by the test" }));
      }
      if (!reads.has(command)) return real(message);
      // Reading again is all that "Read again" does, even when nothing changed since.
      if (walk.inClick) walk.asked++;
      walk.reading++;
      return real(message).finally(() => walk.reading--);
    };
    // The click's own handling and what it awaits at once are the click's.
    walk.during = (act) => {
      walk.inClick = true;
      setTimeout(() => (walk.inClick = false), 0);
      act();
    };
    document.addEventListener("click", (event) => {
      walk.clicked = true;
      walk.inClick = true;
      setTimeout(() => (walk.inClick = false), 0);
      if (event.target instanceof HTMLInputElement && event.target.type === "file") {
        event.preventDefault();
        walk.choosers++;
      }
    }, true);
    // A control that puts the caret in a field, as "Write the message" does, has acted.
    document.addEventListener("focusin", (event) => {
      const field = event.target;
      if (field instanceof HTMLTextAreaElement || (field instanceof HTMLInputElement && /^(text|search|)$/.test(field.type))) walk.changes++;
    }, true);
    // A control that brings a place into view, as the guide's contents do, has
    // acted; the scroll that makes a control reachable ends before its click.
    // A smooth scroll moves every control under the walk's measures until it ends.
    walk.scrolled = 0;
    document.addEventListener("scroll", () => {
      walk.scrolled = performance.now();
      if (walk.clicked) walk.changes++;
    }, true);
    // Copying, as "Copy path" does again once it says "Copied", is what such a control is for.
    if (navigator.clipboard && navigator.clipboard.writeText) {
      const write = navigator.clipboard.writeText.bind(navigator.clipboard);
      navigator.clipboard.writeText = (text) => (walk.clicked && walk.changes++, write(text));
    }
    new MutationObserver((records) => (walk.changes += records.length))
      .observe(document, { subtree: true, childList: true, attributes: true, characterData: true });

    const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
    // Where a control is, what it is and what it says; numbers (times, counts) left out.
    const keyOf = (el, choice) => {
      const place = el.closest(".dialog, [role=menu], aside.sidebar, .stream-header, form.composer, .changes-slot, .changes-panel, main");
      const where = place ? place.tagName.toLowerCase() + "." + place.className.trim().replace(/\s+/g, ".") : "page";
      const what = el.getAttribute("role") || el.tagName.toLowerCase();
      // A count beside a label (the Git tab's changes) comes and goes; the control stays the same.
      const bare = el.cloneNode(true);
      for (const count of bare.querySelectorAll(".count")) count.remove();
      const says = el.getAttribute("aria-label") || words(bare.textContent) || el.title;
      return (where + " | " + what + " | " + says + (choice ? " = " + choice : "")).replace(/[0-9]+/g, "#");
    };
    // Whether a click on its middle reaches it, once it is scrolled into view.
    // What lay over a control that a click could not reach, for the report.
    walk.covers = {};
    const reachable = (el, key) => {
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      const box = el.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const reached = hit !== null && (hit === el || el.contains(hit));
      if (!reached) walk.covers[key] = hit ? hit.tagName.toLowerCase() + "." + String(hit.className).trim().replace(/\s+/g, ".") : "nothing";
      return reached;
    };
    // WebKit gives the contents of a closed <details> boxes of their own, though nothing shows them.
    const folded = (el) => {
      for (let box = el.closest("details"); box; box = box.parentElement?.closest("details")) {
        if (!box.open && !box.querySelector(":scope > summary")?.contains(el)) return true;
      }
      return false;
    };
    // Controls that would only say what is already so: the open tab, the open stream.
    const current = (el) => el.getAttribute("aria-selected") === "true" || el.getAttribute("aria-current") === "true";
    walk.controls = () => {
      const found = [];
      for (const el of document.querySelectorAll("button, [role=menuitem], [role=tab], summary")) {
        if (el.getClientRects().length === 0 || el.disabled || current(el) || folded(el)) continue;
        const key = keyOf(el);
        // A choice among tabs that put controls away gives them back through its group's first tab.
        const group = el.closest("[role=group]")?.querySelector("button");
        found.push({ key, el, reach: reachable(el, key), menu: el.closest("[role=menu]") !== null,
                     first: group && group !== el ? keyOf(group) : "" });
      }
      for (const el of document.querySelectorAll("select")) {
        if (el.getClientRects().length === 0 || el.disabled || folded(el)) continue;
        const reach = reachable(el, keyOf(el));
        for (const option of el.options) {
          if (option.selected || option.disabled || option.hidden) continue;
          found.push({ key: keyOf(el, words(option.textContent)), el, value: option.value, reach, menu: false });
        }
      }
      walk.held = [];
      walk.clicked = false;
      walk.changes = 0;
      walk.choosers = 0;
      walk.asked = 0;
      return found;
    };
    walk.ground = () => JSON.stringify([
      document.querySelector(".stream-header .stream-title")?.textContent ?? null,
      [...document.querySelectorAll("main.stream .page > *")].map((el) => el.className),
      document.querySelector("[role=tab][aria-selected=true]")?.textContent ?? null,
      document.querySelector("[aria-label='User guide']")?.getAttribute("aria-pressed") ?? null,
    ]);
    walk.open = () => document.querySelector(".overlay, .diff-layer, [role=menu]") !== null;
    // Back from the guide or another tab without loading the page again, where that is all that changed.
    walk.restore = (base) => {
      const [, , tab, guide] = JSON.parse(base);
      const guideButton = document.querySelector("[aria-label='User guide']");
      if (guideButton && guideButton.getAttribute("aria-pressed") !== guide) guideButton.click();
      const wanted = [...document.querySelectorAll("[role=tab]")].find((el) => el.textContent === tab);
      if (wanted && wanted.getAttribute("aria-selected") !== "true") wanted.click();
      if (walk.ground() !== base) document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      return walk.ground() === base;
    };
    done([...served]);
  });
)";

// Waits until the click shows anything and the questions passed on are
// answered and drawn (two seconds at most: only a control that does nothing
// waits that long), then tells what followed it.
constexpr const char* kOutcome = R"(
  const done = arguments[arguments.length - 1];
  const walk = window.__walk;
  const started = performance.now();
  let frames = 0;
  let answered = 0;  // the frame by which every question passed on had its answer
  const look = () => {
    frames++;
    // A page still loading (the Git tab before its checkout is read) has not drawn its controls yet.
    if (walk.reading > 0 || document.querySelector(".git-tab.loading")) answered = frames;
    const acted = walk.held.length > 0 || walk.changes > 0 || walk.choosers > 0 || walk.asked > 0;
    const still = performance.now() - walk.scrolled > 150;
    if ((acted && still && frames >= 2 && frames - answered >= 2) || performance.now() - started > 2000) {
      done({
        acted,
        held: walk.held,
        unknown: walk.unknown.splice(0),
        error: document.querySelector("main .error[role=alert]")?.textContent ?? "",
        // A page that only says it is still to come is no page to go to.
        later: /in a later version/i.test(document.body.innerText),
        crashed: document.querySelector(".crashed") !== null,
        ground: walk.ground(),
        controls: walk.controls(),
      });
    } else {
      requestAnimationFrame(look);
    }
  };
  requestAnimationFrame(look);
)";

constexpr const char* kEscape = R"(
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
)";

// One state of the page to walk: what shows once it is there, and what is
// typed after each load so that the controls that need text are enabled.
struct Ground {
  std::string name;
  std::string ready;                                  // css of an element that shows once the state is there
  std::vector<std::pair<std::string, std::string>> typed;  // field label, text
};

struct Control {
  std::string key;
  std::string element;
  std::optional<std::string> value;  // the option to choose, for a list
  bool reach = false;
  bool menu = false;
  std::string first;  // the first choice of the group of tabs it is one of, when it is another
};

std::vector<Control> controls_of(const json& found) {
  std::vector<Control> controls;
  for (const json& each : found) {
    Control control{.key = each["key"], .element = each["el"].begin().value(), .reach = each["reach"], .menu = each["menu"]};
    if (each.contains("value")) control.value = each["value"].get<std::string>();
    if (each.contains("first")) control.first = each["first"].get<std::string>();
    controls.push_back(std::move(control));
  }
  return controls;
}

std::set<std::string> keys_of(const std::vector<Control>& controls) {
  std::set<std::string> keys;
  for (const Control& control : controls) keys.insert(control.key);
  return keys;
}

bool missing_method(const std::string& error) {
  return error.find("is not a function") != std::string::npos || error.find("undefined is not") != std::string::npos;
}

// How a script's argument names an element the driver found.
json element_argument(const std::string& element) { return {{"element-6066-11e4-a52e-4f735466cecf", element}}; }

class Controls : public testing::ProgramWindow {
 protected:
  json async(const std::string& script, json args = json::array()) {
    return session_->command("POST", "/execute/async", json{{"script", script}, {"args", std::move(args)}});
  }

  // The walker in the page as it is now; the names the program serves.
  std::set<std::string> install() {
    find(ground_.ready, "", "any");
    std::set<std::string> served;
    for (const json& name : async(kWalker)) served.insert(name.get<std::string>());
    fill();
    return served;
  }

  // The state's typed texts, into the fields that show empty (drawn anew, or after a load).
  void fill() {
    for (const auto& [label, text] : ground_.typed) {
      // The page may draw the field anew between finding it and reading it.
      until_fresh([&] {
        auto box = session_->element_of(testing::kFind, json::array({"input, textarea", label, "label"}));
        if (box && session_->script("return arguments[0].value;", json::array({element_argument(*box)})) == "") {
          type(label, text);
        }
      });
    }
  }

  // A fresh load of the page, with what it keeps in its storage set to `kept` when given.
  void load_again(const std::optional<std::string>& kept = std::nullopt) {
    session_->script(R"(
      const [kept] = arguments;
      window.__left = true;
      if (kept !== null) {
        localStorage.clear();
        for (const [key, value] of Object.entries(JSON.parse(kept))) localStorage.setItem(key, value);
      }
      location.reload();
    )", json::array({kept ? json(*kept) : json(nullptr)}));
    for (auto until = std::chrono::steady_clock::now() + 20s;;) {
      try {
        if (session_->script("return window.__left !== true && document.readyState === 'complete';").get<bool>()) return;
      } catch (const std::exception&) {
        // asked while the page was changing
      }
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("the page did not load again");
      std::this_thread::sleep_for(100ms);
    }
  }

  // Back to the state being walked, as it was when the walk began.
  void back_to_ground() {
    load_again(kept_);
    install();
    session_->script("window.__walk.holding = true;");
  }

  void fault(const std::string& key, const std::string& what) { faults_.push_back(ground_.name + ": " + key + ": " + what); }

  // Whether the control could be clicked; one that the page has just drawn anew is not.
  bool act(const Control& control) {
    try {
      click(control);
      return true;
    } catch (const std::exception& error) {
      if (std::string(error.what()).find("stale element") == std::string::npos) throw;
      return false;
    }
  }

  void click(const Control& control) {
    if (control.value) {
      session_->script(R"(
        const [list, value] = arguments;
        window.__walk.during(() => {
          list.value = value;
          list.dispatchEvent(new Event("change", { bubbles: true }));
        });
      )", json::array({element_argument(control.element), *control.value}));
    } else {
      session_->click(control.element);
    }
  }

  // Clicks every control of `ground` not clicked before, each once.
  void walk(Ground ground) {
    ground_ = std::move(ground);
    served_ = install();
    kept_ = session_->script("return JSON.stringify({ ...localStorage });").get<std::string>();
    const std::string base = session_->script("return window.__walk.ground();").get<std::string>();
    session_->script("window.__walk.holding = true;");
    std::vector<Control> shown = controls_of(session_->script("return window.__walk.controls();"));
    // What clicking a control brought out, to open it again for what it holds.
    std::map<std::string, std::set<std::string>> brought;
    // A menu of an earlier state may hold other things here: it is opened again once to see.
    for (const std::string& key : openers_) brought[key] = {"\x01what it holds here"};
    // How often each opener was opened again with no new control clicked since:
    // the guide's contents need it once per section, a loop never gets past ten.
    std::map<std::string, int> reopened;
    std::string last_opener;
    std::set<std::string> seen;
    for (int steps = 0; steps < 300; ++steps) {
      std::set<std::string> now = keys_of(shown);
      seen.insert(now.begin(), now.end());
      auto unclicked = [&](const Control& c) { return c.reach && !clicked_.contains(c.key); };
      auto next = std::ranges::find_if(shown, [&](const Control& c) { return unclicked(c) && c.menu; });
      if (next == shown.end()) next = std::ranges::find_if(shown, unclicked);
      if (next == shown.end()) {
        // An opener that brings out a control not clicked yet, or another opener
        // that does (a menu's item that opens a dialog), else out of what is
        // open, else done.
        std::function<bool(const std::string&, int)> leads = [&](const std::string& opener, int depth) {
          return std::ranges::any_of(brought[opener], [&](const std::string& key) {
            if (now.contains(key)) return false;  // shown already: it is the opener to take
            return !clicked_.contains(key) || (depth > 0 && key != opener && leads(key, depth - 1));
          });
        };
        auto opening = [&](int depth) {
          return std::ranges::find_if(shown, [&](const Control& c) { return c.reach && reopened[c.key] < 10 && leads(c.key, depth); });
        };
        auto opener = opening(0);
        if (opener == shown.end()) opener = opening(2);
        if (opener != shown.end()) {
          const std::string key = opener->key;
          ++reopened[key];
          last_opener = key;
          act(*opener);
          // What it opens may fill in once a question is answered, as on the first click.
          json outcome = async(kOutcome);
          for (const json& name : outcome["unknown"]) fault(key, "called " + name.get<std::string>() + ", which is not served");
          shown = controls_of(outcome["controls"]);
          brought[key].clear();
          for (const std::string& each : keys_of(shown)) {
            if (!now.contains(each)) brought[key].insert(each);
          }
          continue;
        } else if (session_->script("return window.__walk.open();").get<bool>()) {
          session_->script(kEscape);
          if (session_->script("return window.__walk.open();").get<bool>()) back_to_ground();
        } else {
          break;
        }
        shown = controls_of(session_->script("return window.__walk.controls();"));
        continue;
      }

      const Control control = *next;
      bool clicked = false;
      try {
        clicked = act(control);
      } catch (const std::exception& error) {
        fault(control.key, std::string("could not be clicked: ") + error.what());
        clicked_.insert(control.key);
        back_to_ground();
        shown = controls_of(session_->script("return window.__walk.controls();"));
        continue;
      }
      if (!clicked) {
        shown = controls_of(session_->script("return window.__walk.controls();"));
        continue;
      }
      clicked_.insert(control.key);
      if (!last_opener.empty()) reopened[std::exchange(last_opener, "")] = 0;
      json outcome = async(kOutcome);
      for (const json& name : outcome["unknown"]) fault(control.key, "called " + name.get<std::string>() + ", which is not served");
      std::string error = outcome["error"];
      if (outcome["crashed"].get<bool>()) fault(control.key, "the page crashed");
      else if (missing_method(error)) fault(control.key, "the page called what its backend lacks: " + error);
      else if (outcome["later"].get<bool>()) fault(control.key, "it led only to a note of what comes in a later version");
      else if (!outcome["acted"].get<bool>()) fault(control.key, "nothing followed the click");

      std::vector<Control> after = controls_of(outcome["controls"]);
      std::set<std::string> then = keys_of(after);
      for (const std::string& key : then) {
        if (!now.contains(key)) brought[control.key].insert(key);
      }
      // A tab, like a menu, may hold other controls in a later state of the window.
      if (control.key.find(" | tab | ") != std::string::npos ||
          std::ranges::any_of(after, [&](const Control& c) { return c.menu && !now.contains(c.key); })) {
        openers_.insert(control.key);
      }
      bool lost = std::ranges::any_of(now, [&](const std::string& key) { return !then.contains(key) && !clicked_.contains(key); });
      shown = std::move(after);
      if (outcome["crashed"].get<bool>() ||
          (outcome["ground"] != base && !session_->script("return window.__walk.restore(arguments[0]);", json::array({base})).get<bool>())) {
        back_to_ground();
        shown = controls_of(session_->script("return window.__walk.controls();"));
      } else if (outcome["ground"] != base) {
        fill();
        shown = controls_of(session_->script("return window.__walk.controls();"));
      } else if (lost) {
        // A toggle that put other controls away brings them back; a dialog's
        // Cancel is undone by what opened the dialog.
        auto again = std::ranges::find_if(shown, [&](const Control& c) { return c.key == control.key && c.reach; });
        if (again == shown.end() && !control.first.empty()) {
          again = std::ranges::find_if(shown, [&](const Control& c) { return c.key == control.first && c.reach; });
        }
        if (again == shown.end()) {
          again = std::ranges::find_if(shown, [&](const Control& c) {
            return c.reach && reopened[c.key] < 10 && std::ranges::any_of(brought[c.key], [&](const std::string& key) {
                     return now.contains(key) && !then.contains(key) && !clicked_.contains(key);
                   });
          });
          if (again != shown.end()) {
            ++reopened[again->key];
            last_opener = again->key;
          }
        }
        if (again != shown.end()) {
          act(*again);
          shown = controls_of(session_->script("return window.__walk.controls();"));
        }
      }
    }
    json covers = session_->script("return window.__walk.covers;");
    for (const std::string& key : seen) {
      if (clicked_.contains(key)) continue;
      fault(key, std::string("shown but never reached by a click") +
                     (covers.contains(key) ? ": " + covers[key].get<std::string>() + " lies over it" : ""));
    }
    session_->script("window.__walk.holding = false;");
  }

  // A call of the program's, made by the test itself.
  json call(const std::string& command, const json& args) {
    return async(R"(
      const [command, args, done] = arguments;
      window.webkit.messageHandlers.quorvell.postMessage(JSON.stringify({ command, args })).then((text) => done(JSON.parse(text)));
    )", json::array({command, args}));
  }

  Ground ground_;
  std::set<std::string> served_;
  std::string kept_;
  std::set<std::string> clicked_;
  std::set<std::string> openers_;  // the controls that opened a menu
  std::vector<std::string> faults_;
};

TEST_F(Controls, EveryShownControlActsInTheFirstStatesOfTheWindow) {
  const std::string checkout = world_.repo.string();

  // Nothing open yet.
  walk({.name = "welcome", .ready = ".empty .hint", .typed = {{"Path to a git checkout", checkout}}});
  // The program lists its own table and the window shell's calls, the listing itself too.
  for (const std::string name : {"list_streams", "prompt_agent", "command_names", "plugin:event|emit"}) {
    EXPECT_TRUE(served_.contains(name)) << name;
  }

  // A stream without a project, made as asking the agent anywhere makes one.
  json made = call("create_stream", {{"title", "Loose notes"}, {"repo", nullptr}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  session_->script("localStorage.setItem('stream', arguments[0]);", json::array({made["ok"]["id"]}));
  load_again();
  find(".stream-header", "Loose notes", "has");
  walk({.name = "a stream without a project", .ready = ".stream-header", .typed = {{"Message", "hello"}}});

  // A stream in a checkout, opened and started from the sidebar.
  load_again();
  open_checkout_and_start("Tidy the notes");
  walk({.name = "a stream in a checkout", .ready = ".stream-header", .typed = {{"Message", "hello"}}});

  // The same stream once a turn of the agent's is done.
  load_again();
  ask("write notes.txt Notes from the agent", 1);
  walk({.name = "a turn done", .ready = ".entry.turn-end", .typed = {{"Message", "hello"}}});

  // The walk went through the menus, the dialogs, the message box and the turn's end.
  // Deleting the stream was pressed and held back, so the walk went on with it.
  for (const std::string name : {"More actions", "New stream from a summary of this…", "Manage projects…", "Ask agent", "Undo turn",
                                 "Delete stream…", "Delete for good", "Create a git repository…", "Use an existing checkout…"}) {
    EXPECT_TRUE(std::ranges::any_of(clicked_, [&](const std::string& key) { return key.find(name) != std::string::npos; })) << name;
  }
  EXPECT_TRUE(faults_.empty()) << [&] {
    std::string all;
    for (const std::string& each : faults_) all += each + "\n";
    return all;
  }();
  save_screenshot("sidebar.png", find("aside.sidebar", "", "any"));
}

}  // namespace
}  // namespace quorvell
