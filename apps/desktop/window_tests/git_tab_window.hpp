// What the Git tab's window suites share: a program window over checkouts
// that git made as a terminal makes them, with local bare origins and a
// teammate's clone, and the ways a user reads and works the tab.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "program_window.hpp"
#include "qv_testing/build_paths.hpp"

namespace quorvell {
namespace git_window {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;
using qv_testing::git_may_fail;
using qv_testing::write_file;

// A watcher's look takes a few seconds on a loaded machine with sanitizers,
// its period is three, and the tab's read after it may take as long again.
constexpr auto kSeen = 120s;

// Keeps what the page shows of the Git tab, each change once: "loading" or
// "loaded", and every "workspace-changed" the program sends. A page loaded
// anew loses the marks.
constexpr const char* kMark = R"(
  if (window.__qvGit) return;
  const marks = (window.__qvGit = {shown: [], heard: 0});
  const bridge = window.__quorvell;
  const receive = bridge.receive_all.bind(bridge);
  bridge.receive_all = (events) => {
    try {
      const flat = JSON.parse(events);
      for (let at = 0; at + 1 < flat.length; at += 2) if (flat[at] === "workspace-changed") marks.heard++;
    } catch (error) {}
    return receive(events);
  };
  const look = () => {
    const tab = document.querySelector(".git-tab");
    const now = !tab ? "none" : tab.classList.contains("loading") ? "loading: " + tab.textContent.trim() : "loaded";
    if (marks.shown[marks.shown.length - 1] !== now) marks.shown.push(now);
  };
  new MutationObserver(look).observe(document.documentElement, {childList: true, subtree: true, characterData: true});
  look();
)";

// Each row of the uncommitted list: its text, its indent, and whether its own
// check box is disabled.
constexpr const char* kRows = R"(
  const words = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  return [...document.querySelectorAll(".git-tab section.uncommitted .git-files > li")].map((row) => ({
    text: words(row.textContent),
    indent: parseFloat(row.style.paddingLeft || "0"),
    disabled: !!row.querySelector(":scope > input[type=checkbox]:disabled"),
    submodule: row.classList.contains("submodule"),
    count: words(row.querySelector(":scope > .count")?.textContent),
  }));
)";

// The subjects of the branch log's commit rows, top to bottom.
constexpr const char* kSubjects = R"(
  return [...document.querySelectorAll(".git-tab ol.git-commits .git-commit .subject")].map((s) => s.textContent.trim());
)";

// Picks `path` in the sidebar's checkout list, as a user's pick does.
constexpr const char* kOpenCheckout = R"(
  const [path] = arguments;
  const select = document.querySelector("select[aria-label=Checkout]");
  if (!select || ![...select.options].some((o) => o.value === path)) return false;
  select.value = path;
  select.dispatchEvent(new Event("change", { bubbles: true }));
  return true;
)";

// The commit message box: the element, its text, where the caret is, and whether it has the focus.
constexpr const char* kMessageBox = R"(
  const box = arguments[0];
  return {value: box.value, caret: box.selectionStart, end: box.selectionEnd, focused: document.activeElement === box,
          connected: box.isConnected};
)";

struct Row {
  std::string text;
  double indent = 0;
  bool disabled = false;
  bool submodule = false;
  std::string count;
};

class GitTabWindow : public testing::ProgramWindow {
 protected:
  // "Open…" answers from a file of answers, read only when tests drive the window.
  void SetUp() override {
    answers_ = world_.home.path() / "dialog-answers";
    write_file(answers_, "");
    ::setenv("QUORVELL_DIALOG_ANSWERS", answers_.c_str(), 1);
    ProgramWindow::SetUp();
  }
  void TearDown() override {
    ProgramWindow::TearDown();
    ::unsetenv("QUORVELL_DIALOG_ANSWERS");
  }

  fs::path home() const { return fs::weakly_canonical(world_.home.path()); }
  fs::path remotes() const { return home() / "remotes"; }
  fs::path teammate() const { return home() / "teammate"; }

  // git that may add submodules from this disk: the test passes the permission, the program never does.
  static std::string git_local(const fs::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
    return git(folder, std::move(args));
  }

  // A repository made from `files`, and its bare origin under remotes/, whose path it answers.
  fs::path origin_of(const std::string& name, const std::map<std::string, std::string>& files) {
    const fs::path source = home() / "sources" / name;
    fs::create_directories(source);
    git(source, {"init", "-q", "-b", "main"});
    for (const auto& [path, content] : files) write_file(source / path, content);
    git(source, {"add", "-A"});
    git(source, {"commit", "-q", "-m", "Start " + name});
    const fs::path bare = remotes() / (name + ".git");
    git(home(), {"clone", "-q", "--bare", source.string(), bare.string()});
    return bare;
  }

  // The checkout records the submodule lib, with a bare origin of its own.
  void add_lib() {
    const fs::path lib = origin_of("lib", {{"lib.txt", "lib one\n"}});
    git_local(world_.repo, {"submodule", "add", "-q", lib.string(), "lib"});
    git(world_.repo, {"commit", "-q", "-m", "Add lib"});
  }

  // The checkout gets a bare origin whose main it follows, and the teammate a clone of it.
  void give_origin() {
    const fs::path bare = remotes() / "work.git";
    git(home(), {"clone", "-q", "--bare", world_.repo.string(), bare.string()});
    git(world_.repo, {"remote", "add", "origin", bare.string()});
    git(world_.repo, {"fetch", "-q", "origin"});
    git(world_.repo, {"branch", "-q", "--set-upstream-to", "origin/main"});
    git(home(), {"clone", "-q", bare.string(), teammate().string()});
  }

  // A commit on main at the origin from the teammate, fetched here.
  void teammate_pushes(const std::string& file, const std::string& message) {
    git(teammate(), {"pull", "-q", "--ff-only"});
    write_file(teammate() / file, message + "\n");
    git(teammate(), {"add", file});
    git(teammate(), {"-c", "user.name=Tea Mate", "-c", "user.email=teammate@example.test", "commit", "-q", "-m", message});
    git(teammate(), {"push", "-q", "origin", "main"});
    git(world_.repo, {"fetch", "-q", "origin"});
  }

  void commit(const fs::path& checkout, const std::string& file, const std::string& message) {
    git(checkout, {"add", "--", file});
    git(checkout, {"commit", "-q", "-m", message});
  }

  // Opens `checkout` with the sidebar's path form, shown while no project is open.
  void open_from_sidebar(const fs::path& checkout) {
    type("Path to a git checkout", checkout.string());
    session_->click(button("Open"));
    find(".checkout-picker .git-summary", "", "any");
  }

  void open_git_tab() {
    click_on(".tabs [role=tab]", "Git", "has");
    find(".git-tab", "", "any");
  }

  // Clicks what `css`, `text` and `how` find. The tab moves as reads land, and
  // a click that went elsewhere pressed nothing, so it is given again.
  void click_on(const std::string& css, const std::string& text = "", const std::string& how = "any") {
    for (int tries = 0;; ++tries) {
      try {
        until_fresh([&] { session_->click(find(css, text, how, kSeen)); });
        return;
      } catch (const std::runtime_error& error) {
        if (tries == 10 || std::string(error.what()).find(" instead") == std::string::npos) throw;
      }
    }
  }

  // Reads the checkout again, as after work in a terminal.
  void read_again() { click_on(".git-tab .branch-bar button", "Read again", "name"); }

  // Until the next-step card has `title`.
  void wait_for_card(const std::string& title) {
    find(".git-tab section.next-step h3", title, "has", kSeen);
    wait_for_count(".git-tab section.next-step h3", title, 1, kSeen);
  }

  // The labels of the next-step card's buttons, in their order.
  std::vector<std::string> card_buttons() {
    json labels = session_->script(
        "return [...document.querySelectorAll('.git-tab section.next-step button')].map((b) => b.textContent);");
    return labels.get<std::vector<std::string>>();
  }

  std::string new_stream(const std::string& title) {
    session_->click(button("New stream…"));
    find(".dialog.new-stream code", world_.repo.filename().string(), "has");
    start_on_new_branch(title);
    return title;
  }

  // A part of the window alone, cut from a picture of the whole: WebKit paints
  // an element of the tab black when asked for a picture of it alone.
  // With several elements, the picture holds them all.
  void shoot_part(const std::string& name, const std::vector<std::string>& parts) {
    save_screenshot(name);
    const json box = session_->script(R"(
      const rects = arguments[0].map((css) => document.querySelector(css).getBoundingClientRect());
      const left = Math.min(...rects.map((r) => r.left)), top = Math.min(...rects.map((r) => r.top));
      return [left, top, Math.max(...rects.map((r) => r.right)) - left, Math.max(...rects.map((r) => r.bottom)) - top];
    )", json::array({parts}));
    const std::string path = (fs::path(qv_testing::build::screenshots) / name).string();
    GError* error = nullptr;
    GdkPixbuf* whole = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_TRUE(whole) << (error ? error->message : "no picture");
    const int x = std::max(0, static_cast<int>(box[0].get<double>()));
    const int y = std::max(0, static_cast<int>(box[1].get<double>()));
    const int width = std::min(gdk_pixbuf_get_width(whole) - x, static_cast<int>(box[2].get<double>()) + 1);
    const int height = std::min(gdk_pixbuf_get_height(whole) - y, static_cast<int>(box[3].get<double>()) + 1);
    ASSERT_TRUE(width > 0 && height > 0) << name << " is out of sight: " << box.dump();
    GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(whole, x, y, width, height);
    const bool saved = gdk_pixbuf_save(part, path.c_str(), "png", &error, nullptr);
    g_object_unref(part);
    g_object_unref(whole);
    ASSERT_TRUE(saved) << (error ? error->message : "not saved");
  }

  void mark_page() { session_->script(kMark); }
  json marks() { return session_->script("return window.__qvGit ?? null;"); }

  std::vector<Row> rows() {
    std::vector<Row> rows;
    for (const json& row : session_->script(kRows)) {
      rows.push_back({row["text"].get<std::string>(), row["indent"].get<double>(), row["disabled"].get<bool>(),
                      row["submodule"].get<bool>(), row["count"].get<std::string>()});
    }
    return rows;
  }
  // The first row that holds `text`; with `submodule`, the first submodule row that starts with it.
  static const Row& row_with(const std::vector<Row>& rows, const std::string& text, bool submodule = false) {
    for (const Row& row : rows) {
      if (submodule ? row.submodule && row.text.starts_with(text) : row.text.find(text) != std::string::npos) return row;
    }
    throw std::runtime_error("no row shows " + text);
  }

  fs::path answers_;
};

}  // namespace git_window
}  // namespace quorvell
