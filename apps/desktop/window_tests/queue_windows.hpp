#pragma once
// The team's merge queue from the real windows: the project's policy on main
// lands through the queue after one approval and has a queue check "tests"
// that the stream's agent runs on the candidate; the stand-in team server
// keeps the queue the programs build, and a test reads it as a teammate's
// client would, never writing to it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "landing_windows.hpp"

namespace quorvell::testing {

class QueueWindows : public LandingWindows {
 protected:
  using LandingWindows::LandingWindows;

  // Words with which the scripted agent passes the queue check.
  static constexpr const char* kTestsPass = "fake verdict pass \"all 12 tests pass\".";
  // More keys of the queue check's table, set before the origin holds the policy.
  std::string queue_check_keys_;

  // The origin's main holds the policy before any computer clones it.
  void origin_queues(const std::string& instructions = kTestsPass) {
    origin_main_gets({{".quorvell/policy.toml", "[review]\napprovals = 1\n[queue]\n[[check]]\nname = \"tests\"\n"
                                               "run = \"queue\"\ninstructions = '" + instructions + "'\n" + queue_check_keys_}},
                     "Land through the merge queue");
  }

  // The origin takes no candidate branch: every build fails to push it, so a
  // queued stream waits in the queue as it joined, with no check started.
  void origin_refuses_candidates() {
    qv_testing::write_file(origin_ / "hooks" / "update",
                           "#!/bin/sh\n"
                           "case \"$1\" in refs/heads/quorvell/queue/*) echo 'no candidate branches here' >&2; exit 1;; esac\n");
    std::filesystem::permissions(origin_ / "hooks" / "update", std::filesystem::perms::owner_all);
  }

  void origin_takes_candidates() { std::filesystem::remove(origin_ / "hooks" / "update"); }

  // Ada's and Bo's programs on a project that queues, with Ada's "Notes" of
  // two commits and Bo invited to review it; with `approved`, he approved it
  // and the approval arrived on her bar through sync.
  // Unless `helping`, neither computer helps move the other's streams, so
  // that each author's computer alone builds her own.
  Pair notes_in_review(bool approved, const std::string& instructions = kTestsPass, bool helping = false) {
    origin_queues(instructions);
    Pair pair = signed_in_pair();
    if (!helping) {
      help_off(pair.ada);
      help_off(pair.bo);
    }
    notes_with_two_commits(pair.ada);
    ada_invites_bo_to_review(pair.ada);
    if (approved) {
      bo_approves(pair.bo, "Notes");
      approval_seen(pair.ada);
    }
    return pair;
  }
  // The computer no longer helps move teammates' streams, unticked in its account dialog.
  void help_off(Computer& computer) {
    const std::string help = "Help move the merge queue while authors are away";
    Page page = computer.page();
    tap(computer, [&] { return page.find("footer .status-button", "", "any"); });
    tap(computer, [&] { return page.find(".you-tab label.check input[type=checkbox]:checked", help, "label"); });
    page.find(".you-tab label.check input[type=checkbox]:not(:checked)", help, "label");
    tap(computer, [&] { return page.button("Done", ".dialog.account > .actions"); });
    wait_gone(computer, ".dialog.account");
  }

  // The reviewer's approval arrived on the author's bar.
  void approval_seen(Computer& author, const std::string& reviewer = "bo") {
    open_checklist(author);
    author.page().find(".review-bar .gate.pass", "1 approval 1 of 1: " + reviewer, "has", kServer);
  }

  // The author's stream `title` on a new branch of her clone, with one commit
  // of `file` holding `text` made as in a terminal, its head recorded.
  void stream_with_commit(Computer& author, const std::string& title, const std::string& file, const std::string& text) {
    Page page = author.page();
    page.open_checkout_and_start(title);
    qv_testing::write_file(author.work() / file, text);
    author.git({"add", "-A"});
    author.git({"commit", "-q", "-m", "Add " + file});
    page.find(".entry", "Add " + file, "has", kServer);
    page.find(".review-bar button", "What lands", "name", kServer);
  }

  // Ada's "Notes" and Bo's "Plans", whose one commit writes `file` with
  // `text`, each approved by the other and queued in that order.
  Pair two_in_line(const std::string& file, const std::string& text) {
    Pair pair = notes_in_review(false, kTestsPass);
    stream_with_commit(pair.bo, "Plans", file, text);
    invites_to_review(pair.bo, "ada", "Ada Lovelace");
    approves(pair.bo, "Notes");
    approves(pair.ada, "Plans");
    pair.ada.page().show("Notes");
    approval_seen(pair.ada);
    pair.bo.page().show("Plans");
    approval_seen(pair.bo, "ada");
    add_to_queue(pair.ada, "first in the queue");
    add_to_queue(pair.bo, "second in the queue");
    return pair;
  }

  // The author adds her ready stream to the queue from the review bar; her badge then reads `badge`.
  void add_to_queue(Computer& author, const std::string& badge) {
    Page page = author.page();
    tap(author, [&] { return page.button("Add to queue for main", ".review-bar"); });
    page.find(".review-bar .badge", badge, "has", kServer);
  }
  // The agent asks to report its verdict on a check, in words; the person at the computer allows it.
  void allow_report(Computer& computer) {
    Page page = computer.page();
    page.find(".dialog.permission p", "The agent asks for permission to use a tool", "has", kServer);
    page.find(".dialog.permission h2", "Report check", "has");
    tap(computer, [&] { return page.button("Allow", ".dialog.permission"); });
    wait_gone(computer, ".dialog.permission");
  }

  // The candidate branches on the bare origin, by name.
  std::map<std::string, std::string> origin_candidates() const {
    std::map<std::string, std::string> found;
    const std::string refs =
        git_under(shared_root(), origin_, {"for-each-ref", "--format=%(refname:short) %(objectname)", "refs/heads/quorvell/queue/"});
    std::istringstream lines(refs);
    for (std::string name, commit; lines >> name >> commit;) found[name] = commit;
    return found;
  }
  // Until the bare origin holds no candidate branch, the program that landed the last one having deleted it; whether it does.
  bool candidates_gone(std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + limit; !origin_candidates().empty(); std::this_thread::sleep_for(200ms)) {
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return true;
  }
  // Whether the origin's main is at `commit` or has gone on from it: the
  // candidate queued behind it may land within one look.
  bool origin_main_reached(const std::string& commit) const {
    std::istringstream lines(git_under(shared_root(), origin_, {"rev-list", "--first-parent", "main"}));
    for (std::string one; lines >> one;) {
      if (one == commit) return true;
    }
    return false;
  }
  // Until the origin's main is at `commit` or past it, moved by a program.
  void wait_for_origin_main(const std::string& commit, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + limit; !origin_main_reached(commit); std::this_thread::sleep_for(200ms)) {
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "origin's main stayed at " << bare_main(origin_) << ", not at or past " << commit << "\n" << queue_story();
        return;
      }
    }
  }

  // What the stand-in holds of every stream and queue, and the origin's
  // branches: what a failed wait on the queue says about where it stopped.
  std::string queue_story() {
    std::ostringstream story;
    try {
      const nlohmann::json streams = get_as("ada", "/v1/streams")["streams"];
      std::set<std::pair<std::string, std::string>> queues;
      for (const nlohmann::json& stream : streams) {
        story << "stream " << stream.dump() << "\n";
        if (stream.contains("project") && stream.contains("target"))
          queues.emplace(stream["project"].get<std::string>(), stream["target"].get<std::string>());
      }
      for (const auto& [project, target] : queues) {
        story << "queue " << get_as("ada", "/v1/queue?project=" + encoded(project) + "&target=" + encoded(target)).dump() << "\n";
      }
    } catch (const std::exception& error) {
      story << "the stand-in did not answer: " << error.what() << "\n";
    }
    story << "origin's branches:\n" << git_under(shared_root(), origin_, {"for-each-ref", "--format=%(refname) %(objectname)"});
    // The stream on show on each computer: its header and bar say what its queue step waits for.
    for (auto& computer : computers_) {
      if (!computer->program()) continue;
      try {
        story << "--- " << computer->setup().name << "'s window:\n"
              << computer->session()
                     .script("return [...document.querySelectorAll('.stream-header, .review-bar')]"
                             ".map((e) => e.innerText).join('\\n');")
                     .get<std::string>()
              << "\n";
      } catch (const std::exception& error) {
        story << "--- " << computer->setup().name << "'s window could not be read: " << error.what() << "\n";
      }
    }
    return story.str();
  }

  // The stand-in's record of the stream titled `title`, as `handle` lists it.
  nlohmann::json stand_in_stream(const std::string& title, const std::string& handle = "ada") {
    nlohmann::json streams = get_as(handle, "/v1/streams");
    for (const nlohmann::json& stream : streams["streams"]) {
      if (stream.value("title", "") == title) return stream;
    }
    throw std::runtime_error("the stand-in lists no stream " + title + ": " + streams.dump());
  }
  // The entries of the stand-in's queue that the stream titled `title` joins, in landing order.
  nlohmann::json stand_in_queue(const std::string& title, const std::string& handle = "ada") {
    const nlohmann::json stream = stand_in_stream(title, handle);
    return get_as(handle, "/v1/queue?project=" + encoded(stream["project"]) + "&target=" + encoded(stream["target"]))
        ["entries"];
  }
  // Until `holds` takes the stand-in's queue as `handle` reads it; that queue.
  nlohmann::json wait_for_queue(const std::string& title, const std::function<bool(const nlohmann::json&)>& holds,
                                std::chrono::milliseconds limit = std::chrono::seconds(60),
                                const std::string& handle = "ada") {
    using namespace std::chrono_literals;
    for (auto until = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(200ms)) {
      nlohmann::json entries = stand_in_queue(title, handle);
      if (holds(entries)) return entries;
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "the stand-in's queue never held what the test waited for: " << entries.dump() << "\n"
                      << queue_story();
        return entries;
      }
    }
  }
  // The one stream the author started, beside any teammate's the page lists.
  std::string own_stream(Computer& author) {
    nlohmann::json streams = author.page().call("list_streams");
    std::vector<std::string> own;
    for (const nlohmann::json& stream : streams["ok"]) {
      if (stream.value("own", false)) own.push_back(stream["id"]);
    }
    if (own.size() != 1) throw std::runtime_error("not the author's one stream: " + streams.dump());
    return own.front();
  }

  // The agent's answer to a "tool" prompt, as the transcript shows it: the
  // first entry that holds `opening`, waited for.
  std::string agent_says(Computer& computer, const std::string& opening) {
    Page page = computer.page();
    page.find(".entry", opening, "has", kServer);
    static constexpr const char* kText = R"(
      const [opening] = arguments;
      const found = [...document.querySelectorAll(".entry")].filter((el) => el.textContent.includes(opening));
      return found.length ? found[found.length - 1].textContent : "";
    )";
    return computer.session().script(kText, nlohmann::json::array({opening})).get<std::string>();
  }

 private:
  nlohmann::json get_as(const std::string& handle, const std::string& target) {
    auto answer = server_.request("GET", target, "", {{"Authorization", "Bearer " + server_.token_of(handle)}});
    if (answer.status != 200) throw std::runtime_error("GET " + target + ": " + std::to_string(answer.status) + " " + answer.body);
    return answer.json();
  }
  static std::string encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out += escaped;
      }
    }
    return out;
  }
};

}  // namespace quorvell::testing
