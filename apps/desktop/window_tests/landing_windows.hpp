#pragma once
// Landing from the real window: Ada's stream, two commits on its branch, Bo
// approving it from his own program through the stand-in team server, and
// the landing dialog in between.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "team_pair.hpp"

namespace quorvell::testing {

class LandingWindows : public TeamPair {
 protected:
  static constexpr const char* kEnter = "\xEE\x80\x87";  // the WebDriver key
  static constexpr std::chrono::seconds kServer{30};

  // Clicks what `find` finds, found again when the page drew it anew meanwhile.
  template <class Find>
  void tap(Computer& computer, Find&& find) {
    computer.page().until_fresh([&] { computer.session().click(find()); });
  }
  void wait_gone(Computer& computer, const std::string& css) { computer.page().wait_for_count(css, "", 0); }

  // Ada's stream "Notes" on the new branch notes: two scripted turns, each
  // committed as a terminal would, the head recorded by the branch watcher.
  void notes_with_two_commits(Computer& ada) {
    Page author = ada.page();
    author.open_checkout_and_start("Notes");
    author.ask("write notes.txt read the notes first", 1);
    ada.git({"add", "-A"});
    ada.git({"commit", "-q", "-m", "Add the notes"});
    author.ask("write guide.txt follow the notes", 2);
    ada.git({"add", "-A"});
    ada.git({"commit", "-q", "-m", "Add the guide"});
    author.find(".review-bar button", "What lands", "name", kServer);
  }

  // Ada invites Bo in the Reviewers… dialog, finding him by typing.
  void ada_invites_bo_to_review(Computer& ada) {
    Page author = ada.page();
    tap(ada, [&] { return author.button("Reviewers…"); });
    author.until_fresh([&] {
      ada.session().type(author.find(".dialog.reviewers input:not([disabled])", "Find someone by name, handle or email",
                                     "label", kServer),
                         "bo");
    });
    author.wait_for_count(".dialog.reviewers .found li", "Bo Teammate", 1, kServer);
    author.press(kEnter);
    author.find(".dialog.reviewers ul.chosen li", "Bo Teammate bo", "has");
    tap(ada, [&] { return author.button("Save reviewers"); });
    wait_gone(ada, ".dialog.reviewers");
  }

  // Bo opens the stream he was asked to review and approves it from his window.
  void bo_approves(Computer& bo, const std::string& title) {
    Page teammate = bo.page();
    open_clone(bo);
    tap(bo, [&] { return teammate.find(".section button.stream-item.remote", title, "has", kServer); });
    teammate.find(".stream-header", title, "has", kServer);
    open_checklist(bo);
    tap(bo, [&] { return teammate.button("Approve", ".review-bar"); });
    teammate.find(".review-bar", "you approved", "has", std::chrono::seconds(40));
  }

  void open_checklist(Computer& computer) {
    Page page = computer.page();
    if (page.count(".review-bar .gate") > 0) return;
    tap(computer, [&] { return page.find(".review-bar button[title=\"Show the checklist\"]", "", "any"); });
    page.find(".review-bar .gate", "", "any");
  }

  // Opens the landing dialog from the review bar's button.
  void open_landing(Computer& computer, const std::string& label) {
    Page page = computer.page();
    tap(computer, [&] { return page.button(label, ".review-bar"); });
    page.find(".dialog.landing", "", "any");
  }

  std::string short_id(const std::string& commit) const { return commit.substr(0, 7); }
};

}  // namespace quorvell::testing
