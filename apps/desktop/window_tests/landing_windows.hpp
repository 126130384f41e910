#pragma once
// Landing from the real window: Ada's stream, two commits on its branch, Bo
// approving it from his own program through the stand-in team server, and
// the landing dialog in between.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "team_pair.hpp"

namespace quorvell::testing {

class LandingWindows : public TeamPair {
 protected:
  using TeamPair::TeamPair;

  // Ada's stream "Notes" on the new branch notes: two scripted turns, each
  // committed as a terminal would, the head recorded by the branch watcher.
  // Ada's stream "Notes" on the new branch notes, with the commit of its first scripted turn.
  void notes_with_one_commit(Computer& ada) {
    Page author = ada.page();
    author.open_checkout_and_start("Notes");
    author.ask("write notes.txt read the notes first", 1);
    ada.git({"add", "-A"});
    ada.git({"commit", "-q", "-m", "Add the notes"});
  }

  // Ada's and Bo's programs, each signed in to the team; Ada's computer as `ada` sets it up.
  struct Pair {
    Computer& ada;
    Computer& bo;
  };
  Pair signed_in_pair(const ComputerSetup& ada = ada_setup()) {
    Computer& author = add_computer(ada);
    Computer& teammate = add_bo();
    sign_in_ada(author);
    sign_in_bo(teammate);
    return {author, teammate};
  }

  // With `second`, that makes the second commit instead of a turn; its message.
  void notes_with_two_commits(Computer& ada, const std::function<std::string()>& second = {}) {
    Page author = ada.page();
    notes_with_one_commit(ada);
    std::string last = "Add the guide";
    if (second) {
      last = second();
    } else {
      author.ask("write guide.txt follow the notes", 2);
      ada.git({"add", "-A"});
      ada.git({"commit", "-q", "-m", last});
    }
    // The watcher recorded the head the review sees once the last commit shows.
    author.find(".entry", last, "has", kServer);
    author.find(".review-bar button", "What lands", "name", kServer);
  }

  // Ada invites Bo in the Reviewers… dialog, finding him by typing.
  void ada_invites_bo_to_review(Computer& ada) { invites_to_review(ada, "bo", "Bo Teammate"); }
  // The author of the open stream invites the teammate with `handle` and `name` in the Reviewers… dialog.
  void invites_to_review(Computer& author, const std::string& handle, const std::string& name) {
    Page page = author.page();
    tap(author, [&] { return page.button("Reviewers…"); });
    page.until_fresh([&] {
      author.session().type(page.find(".dialog.reviewers input:not([disabled])", "Find someone by name, handle or email",
                                      "label", kServer),
                            handle);
    });
    page.wait_for_count(".dialog.reviewers .found li", name, 1, kServer);
    page.press(kEnter);
    page.find(".dialog.reviewers ul.chosen li", name + " " + handle, "has");
    tap(author, [&] { return page.button("Save reviewers"); });
    wait_gone(author, ".dialog.reviewers");
  }

  // Bo opens the stream he was asked to review and approves it from his window.
  void bo_approves(Computer& bo, const std::string& title) {
    open_clone(bo);
    approves(bo, title);
  }
  // The reviewer, whose clone is open, opens the stream he was asked to review and approves it.
  void approves(Computer& reviewer, const std::string& title) {
    Page page = reviewer.page();
    tap(reviewer, [&] { return page.find(".section button.stream-item.remote", title, "has", kServer); });
    page.find(".stream-header", title, "has", kServer);
    open_checklist(reviewer);
    tap(reviewer, [&] { return page.button("Approve", ".review-bar"); });
    // A stream handed over to land when ready lands as soon as the approval
    // reaches its author, and its bar then says so instead.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
         page.count(".review-bar", "you approved") == 0 && page.count(".stream-header", "landed") == 0;) {
      if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("the approval never showed");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  void open_checklist(Computer& computer) {
    Page page = computer.page();
    if (page.count(".review-bar .gate") > 0) return;
    tap(computer, [&] { return page.find(".review-bar button[title=\"Show the checklist\"]", "", "any"); });
    page.find(".review-bar .gate", "", "any");
  }

  // The prompts of the agent's turns that the transcript's entry of the check
  // `check` folds in, as the stream's events hold them, once the entry shows.
  std::vector<std::string> check_prompts(Computer& computer, const std::string& check) {
    static constexpr const char* kIds = R"(
      const [check] = arguments;
      const entry = [...document.querySelectorAll(".entry.check-fold")]
        .find((el) => el.querySelector("summary strong, strong")?.textContent === check);
      return entry?.dataset.events ?? "";
    )";
    Page page = computer.page();
    page.find(".entry.check-fold", check, "has", kServer);
    std::istringstream words(computer.session().script(kIds, nlohmann::json::array({check})).get<std::string>());
    std::set<std::string> ids{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    std::vector<std::string> prompts;
    const nlohmann::json streams = page.call("list_streams");
    for (const nlohmann::json& stream : streams["ok"]) {
      const nlohmann::json events = page.call("stream_events", {{"stream", stream["id"]}});
      for (const nlohmann::json& event : events["ok"]) {
        if (event["kind"] == "prompt" && ids.contains(event["id"].get<std::string>()) && event["text"].is_string())
          prompts.push_back(event["text"]);
      }
    }
    return prompts;
  }

  // Bo's own clone puts a commit on the origin's main, as a teammate landing elsewhere would.
  void bo_pushes_to_main(Computer& bo, const std::string& file, const std::string& text) {
    bo.git({"switch", "-q", "main"});
    qv_testing::write_file(bo.work() / file, text);
    bo.git({"add", "-A"});
    bo.git({"commit", "-q", "-m", "Bo's " + file});
    bo.git({"push", "-q", "origin", "main"});
  }

  // Opens the landing dialog from the review bar's button.
  void open_landing(Computer& computer, const std::string& label) {
    Page page = computer.page();
    tap(computer, [&] { return page.button(label, ".review-bar"); });
    page.find(".dialog.landing", "", "any");
  }

  std::string short_id(const std::string& commit) const { return commit.substr(0, 7); }

  std::string moved_;  // the message of the commit that moved a submodule
  std::filesystem::path shared_root() const { return std::filesystem::canonical(shared_.path()); }
  std::string shared_git(const std::filesystem::path& folder, std::vector<std::string> args) const {
    args.insert(args.begin(), {"-c", "protocol.file.allow=always"});
    return git_under(shared_root(), folder, std::move(args));
  }
  // The origin's main gets `files` (path to text) in one commit with `message`; before any computer clones.
  void origin_main_gets(const std::map<std::string, std::string>& files, const std::string& message) {
    const std::filesystem::path seed = shared_root() / "seed";
    for (const auto& [path, text] : files) qv_testing::write_file(seed / path, text);
    shared_git(seed, {"add", "-A"});
    shared_git(seed, {"commit", "-q", "-m", message});
    shared_git(seed, {"push", "-q", origin_.string(), "main"});
  }

  // The origin's main gets the submodule `path`, cloned from a bare origin of
  // its own whose main holds one commit; that origin. Before any computer clones.
  std::filesystem::path origin_with_submodule(const std::string& path) {
    const std::filesystem::path root = shared_root();
    const std::string name = std::filesystem::path(path).filename().string();
    const std::filesystem::path seed = root / ("seed-" + name);
    std::filesystem::create_directories(seed);
    shared_git(seed, {"init", "-q", "-b", "main"});
    qv_testing::write_file(seed / "lib.txt", "one\n");
    shared_git(seed, {"add", "-A"});
    shared_git(seed, {"commit", "-q", "-m", "lib"});
    const std::filesystem::path bare = root / (name + ".git");
    shared_git(root, {"clone", "-q", "--bare", seed.string(), bare.string()});
    const std::filesystem::path top = root / "seed";
    shared_git(top, {"submodule", "add", "-q", bare.string(), path});
    shared_git(top, {"commit", "-q", "-m", "add " + path});
    shared_git(top, {"push", "-q", origin_.string(), "main"});
    return bare;
  }
  // The computer's clone fetches its submodules, as `git submodule update --init` in a terminal.
  void init_submodules(Computer& computer) {
    git_under(computer.home(), computer.work(), {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
  }
  // `count` commits in the submodule, recorded on the checked-out branch as one more commit; the submodule's head.
  std::string move_submodule(Computer& computer, const std::string& path, int count) {
    moved_ = "Move " + path;
    const std::filesystem::path sub = computer.work() / path;
    for (int i = 0; i < count; ++i) {
      qv_testing::write_file(sub / "lib.txt", "change " + std::to_string(i) + "\n");
      git_under(computer.home(), sub, {"commit", "-q", "-am", "lib change " + std::to_string(i)});
    }
    computer.git({"add", path});
    computer.git({"commit", "-q", "-m", moved_});
    return git_under(computer.home(), sub, {"rev-parse", "HEAD"});
  }
  // The origin refuses to move its main while the marker exists, saying so in its own words.
  std::filesystem::path protect_main() {
    const std::filesystem::path marker = shared_root() / "main-protected";
    qv_testing::write_file(origin_ / "hooks" / "update",
                           "#!/bin/sh\n"
                           "if [ \"$1\" = refs/heads/main ] && [ -e '" + marker.string() + "' ]; then\n"
                           "  echo 'main is protected: land it through a pull request' >&2\n"
                           "  exit 1\n"
                           "fi\n");
    std::filesystem::permissions(origin_ / "hooks" / "update", std::filesystem::perms::owner_all);
    qv_testing::write_file(marker, "");
    return marker;
  }
  std::string bare_main(const std::filesystem::path& bare) const {
    return git_under(shared_root(), bare, {"rev-parse", "main"});
  }
};

}  // namespace quorvell::testing
