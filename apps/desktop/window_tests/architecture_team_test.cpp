// The architecture of a stream shared with a teammate, from one real program
// to another through the stand-in team server: Ada's branch adds two crates,
// Bo approves it, and Ada then puts a third under them. Her agent reads the
// branch's change, and Bo's diff viewer draws what changed since his review
// and then the whole stream, from the snapshots his own clone fetched.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "landing_windows.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using qv_testing::write_file;

class ArchitectureTeam : public testing::LandingWindows {
 protected:
  // What the agent said of its tool call, as the stream's events hold it, once the transcript shows it.
  static nlohmann::json tool_answer(testing::Page& page, const std::string& stream, const std::string& prompt, int turn,
                                    const std::string& tool) {
    page.ask(prompt, turn);
    const std::string said = tool + ": {";
    page.find(".entry.answer", said, "has", kServer);
    const nlohmann::json events = page.call("stream_events", {{"stream", stream}});
    for (const auto& event : events["ok"]) {
      if (event["kind"] != "agent_message" || !event["text"].is_string()) continue;
      const std::string text = event["text"];
      if (text.starts_with(said)) return nlohmann::json::parse(text.substr(tool.size() + 2));
    }
    ADD_FAILURE() << prompt << ": no answer among the events";
    return nlohmann::json::object();
  }

  // "from > to change" of each dependency the report lists.
  static std::vector<std::string> dependencies(const nlohmann::json& report) {
    std::vector<std::string> lines;
    for (const auto& dependency : report["dependencies"]) {
      lines.push_back(dependency["from"].get<std::string>() + " > " + dependency["to"].get<std::string>() + " " +
                      dependency["change"].get<std::string>());
    }
    return lines;
  }

  static std::string crate(const std::string& name, const std::string& dependencies = "") {
    return "[package]\nname = \"" + name + "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n" +
           (dependencies.empty() ? "" : "\n[dependencies]\n" + dependencies);
  }

  // Files written and committed in the computer's clone, as a terminal would.
  static void commit(testing::Computer& computer, const std::vector<std::pair<std::string, std::string>>& files,
                     const std::string& message) {
    for (const auto& [path, text] : files) write_file(computer.work() / path, text);
    computer.git({"add", "-A"});
    computer.git({"commit", "-q", "-m", message});
  }
};

TEST_F(ArchitectureTeam, TheTeammateSeesWhatChangedSinceHisReviewAndTheAgentTheBranch) {
  auto [ada, bo] = signed_in_pair();
  testing::Page author = ada.page();
  author.open_checkout_and_start("Ledger crates");
  author.ask("write notes.txt two crates first", 1);
  commit(ada,
         {{"Cargo.toml", "[workspace]\nmembers = [\"ledger\", \"cli\"]\nresolver = \"2\"\n"},
          {"ledger/Cargo.toml", crate("ledger")},
          {"ledger/src/lib.rs", "pub struct Note {\n    pub pages: u32,\n}\n"},
          {"cli/Cargo.toml", crate("cli", "ledger = { path = \"../ledger\" }\n")},
          {"cli/src/main.rs", "use ledger::Note;\n\nfn main() {\n    let note = Note { pages: 1 };\n    println!(\"{}\", note.pages);\n}\n"}},
         "Two crates");
  author.find(".entry", "Two crates", "has", kServer);
  author.find(".review-bar button", "What lands", "name", kServer);
  const std::string stream = author.call("list_streams")["ok"][0]["id"];
  ada_invites_bo_to_review(ada);
  bo_approves(bo, "Ledger crates");
  open_checklist(ada);
  author.find(".review-bar .gate.pass", "1 approval 1 of 1: bo", "has", kServer);

  // After the review, the ledger comes to keep its notes in a store.
  commit(ada,
         {{"Cargo.toml", "[workspace]\nmembers = [\"ledger\", \"cli\", \"store\"]\nresolver = \"2\"\n"},
          {"store/Cargo.toml", crate("store")},
          {"store/src/lib.rs", "pub struct Shelf {\n    pub depth: u32,\n}\n"},
          {"ledger/Cargo.toml", crate("ledger", "store = { path = \"../store\" }\n")},
          {"ledger/src/lib.rs", "use store::Shelf;\n\npub struct Note {\n    pub pages: u32,\n    pub shelf: Shelf,\n}\n"}},
         "A store under the ledger");
  author.find(".entry", "A store under the ledger", "has", kServer);

  // The branch holds both steps; only a reviewer has a review to read from.
  const auto branch = tool_answer(author, stream, "tool architecture {\"scope\":\"branch\"}", 2, "architecture");
  EXPECT_EQ(dependencies(branch), (std::vector<std::string>{"cli > ledger added", "ledger > store added"}))
      << branch.dump();
  author.ask("tool architecture {\"scope\":\"since_review\"}", 3);
  author.find(".entry.answer", "architecture failed: you have not reviewed this stream yet", "has", kServer);

  // Bo's diff viewer draws what changed since his review, read in his own
  // clone from the snapshots it fetched: the store and the one new dependency.
  testing::Page teammate = bo.page();
  const std::string added = "return [...document.querySelectorAll('.arch-svg path.arch-line.added')].map((el) => "
                            "el.textContent).sort().join('|');";
  const std::string cards = "return [...document.querySelectorAll('.arch-card')].map((el) => "
                            "el.getAttribute('aria-label')).sort().join(',');";
  auto shows = [&](const std::string& script, const std::string& expected) {
    for (auto until = std::chrono::steady_clock::now() + kServer; bo.session().script(script).get<std::string>() != expected;) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << bo.session().script(script).dump() << ", not " << expected;
      std::this_thread::sleep_for(100ms);
    }
  };
  tap(bo, [&] { return teammate.button("Changed since your review", ".review-bar"); });
  teammate.find(".diff-panel .file-card", "", "any", kServer);
  bo.session().hover(teammate.find(".view-tabs button", "Architecture", "has"));
  tap(bo, [&] { return teammate.find(".view-tabs button", "Architecture", "has"); });
  teammate.find(".arch-view .arch-card", "", "any", kServer);
  shows(cards, "cli,ledger,store");
  shows(added, "ledger → store");
  teammate.save_screenshot("arch-teammate.png");

  // The whole branch, in the tab chosen last, adds both.
  teammate.press("\xEE\x80\x8C");  // the WebDriver key Escape
  teammate.wait_for_count(".diff-panel", "", 0);
  tap(bo, [&] { return teammate.button("All changes"); });
  teammate.find(".view-tabs button[aria-selected=true]", "Architecture", "has", kServer);
  shows(added, "cli → ledger|ledger → store");
}

}  // namespace
}  // namespace quorvell
