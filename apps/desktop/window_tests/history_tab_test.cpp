// The History tab in the real program over a checkout of 2,000 commits, the
// newest twelve committed on a stream's branch after its agent's turns: it
// pages through the whole history, narrows it by a word, folds the stream's
// commits into one row; then a next step takes over a stream's branch and the
// earlier stream shows what became of it.

#include <gtest/gtest.h>

#include <string>

#include "program_window.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;

constexpr int kMade = 1999;          // on top of the world's first commit
static_assert((kMade + 1) % 100 == 0, "the history fills its last page exactly");
constexpr int kByTheStream = 12;     // the newest ones, on the stream's branch
constexpr int kLexerEvery = 40;      // commits whose subject names the lexer
constexpr std::int64_t kStart = 1704067200;  // the first made commit's time, 2024-01-01
constexpr std::int64_t kApart = 43200;

std::string subject_of(int at) {
  if (at > kMade - kByTheStream) return "Parser work " + std::to_string(at);
  if (at % kLexerEvery == 0) return "Tune the lexer, step " + std::to_string(at);
  return "Change number " + std::to_string(at);
}

// Calls one command through the page's line to the program and answers its reply.
constexpr const char* kCall = R"(
  const [command, args, done] = arguments;
  const handler = window.webkit.messageHandlers.quorvell;
  handler.postMessage(JSON.stringify({command, args})).then((reply) => done(JSON.parse(reply)), (error) => done({error: String(error)}));
)";

class HistoryTab : public testing::ProgramWindow {
 protected:
  void SetUp() override {
    make_history();
    ProgramWindow::SetUp();
  }

  // The commits on main through git fast-import, twelve hours apart, so that they span many months.
  void make_history() {
    std::string commands;
    for (int at = 1; at <= kMade - kByTheStream; ++at) {
      std::string message = subject_of(at) + "\n";
      std::string content = std::to_string(at) + "\n";
      commands += "commit refs/heads/main\n";
      commands += "committer Test Author <author@example.test> " + std::to_string(kStart + at * kApart) + " +0000\n";
      commands += "data " + std::to_string(message.size()) + "\n" + message;
      if (at == 1) commands += "from refs/heads/main^0\n";
      commands += "M 100644 inline counter.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    qv_git::process::Command command{.program = "git", .args = {"-C", world_.repo.string(), "fast-import", "--quiet"}};
    command.stdin_ = qv_git::process::Stdio::pipe;
    auto ran = qv_git::process::run(command, qv_model::ByteView(reinterpret_cast<const std::uint8_t*>(commands.data()), commands.size()));
    ASSERT_TRUE(ran && ran->status.success()) << "git fast-import failed";
    git(world_.repo, {"reset", "-q", "--hard", "main"});
  }

  // The user commits the agent's files and then goes on by hand, one commit at a
  // time in a terminal, as the newest commits of the history.
  void commit_the_streams_work() {
    for (int at = kMade - kByTheStream + 1; at <= kMade; ++at) {
      qv_testing::write_file(world_.repo / "counter.txt", std::to_string(at) + "\n");
      git(world_.repo, {"add", "-A"});
      git(world_.repo, {"commit", "-q", "-m", subject_of(at)});
    }
  }

  json call(const std::string& command, const json& args) {
    return session_->command("POST", "/execute/async", json{{"script", kCall}, {"args", json::array({command, args})}});
  }

  int commit_rows() { return count(".history-commits > li.history-commit"); }
};

TEST_F(HistoryTab, PagesThroughTwoThousandCommitsNarrowsThemByAWordAndFoldsAStreamsCommits) {
  open_checkout_and_start("Plan the parser");
  // Started second, the stream that commits leaves the checkout on its branch, so HEAD's history ends in its commits.
  session_->click(button("New stream…"));
  find(".dialog.new-stream code", world_.repo.filename().string(), "has");
  start_on_new_branch("Build the parser");
  ask("write parser.txt the parser", 1);
  ask("write grammar.txt the grammar", 2);
  commit_the_streams_work();
  // The program's own look at the checkout finds the branch's commits: the transcript names each,
  // and only then is the history read, so that it names their stream.
  wait_for_count(".entry", "Parser work", kByTheStream);
  session_->click(button("History"));

  // The stream's twelve commits are one row; the rest come a page at a time.
  find(".history-group", "◆ Build the parser", "has");
  find(".history-group", std::to_string(kByTheStream) + " commits", "has");
  wait_for_count(".history-commits > li.history-commit", "", 100 - kByTheStream);
  save_screenshot("history-tab.png");
  for (int pages = 2; pages <= (kMade + 1) / 100; ++pages) {
    until_fresh([&] { session_->click(button("Load older commits")); });
    wait_for_count(".history-commits > li.history-commit", "", 100 * pages - kByTheStream);
  }
  // The last page was full, so it could not tell that nothing is older: one more look finds nothing and the button goes.
  until_fresh([&] { session_->click(button("Load older commits")); });
  wait_for_count(".history-more button", "", 0);
  EXPECT_EQ(commit_rows(), kMade + 1 - kByTheStream);
  EXPECT_EQ(count(".history-commit", "first"), 1);
  EXPECT_GT(count(".history-month"), 12);

  // Every commit is searched at once: nothing older to look for.
  type("Search commits and the streams behind them", "lexer");
  wait_for_count(".history-commits > li.history-commit", "", kMade / kLexerEvery);
  EXPECT_EQ(count(".history-commits > li.history-commit", "Tune the lexer"), kMade / kLexerEvery);
  EXPECT_EQ(count(".history-more button"), 0);
  save_screenshot("history-tab-lexer.png");

  // A word of the streams' titles: both streams mention it, and the one that made commits brings them.
  session_->click(button("Clear search"));
  type("Search commits and the streams behind them", "parser");
  find(".history-streams h3", "Streams that mention “parser” 2", "has");
  find(".history-streams", "Build the parser", "has");
  find(".history-group", "◆ Build the parser", "has");
  session_->click(field("One row per stream"));
  wait_for_count(".history-commits > li.history-commit", "Parser work", kByTheStream);
  save_screenshot("history-tab-parser.png");
}

TEST_F(HistoryTab, ANextStepTakesTheBranchAndTheEarlierStreamSaysWhere) {
  open_checkout_and_start("Plan the parser");
  json streams = call("list_streams", json::object());
  ASSERT_TRUE(streams.contains("ok")) << streams.dump();
  std::string plan;
  for (const auto& stream : streams["ok"]) {
    if (stream["title"] == "Plan the parser") plan = stream["id"].get<std::string>();
  }
  ASSERT_FALSE(plan.empty());
  json made = call("next_step", {{"stream", plan}, {"title", "Build it"}, {"summary", false}, {"agent", nullptr}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  // The branch checked out is the new step's now, and the window follows the checkout there.
  find(".stream-header", "Build it", "has");
  session_->click(find(".stream-header .step-trail button", "Plan the parser", "has"));

  find(".step-card", "An earlier step. The branch's work goes on in “Build it”", "has");
  find(".stream-header .step-trail", "this step", "has");
  save_screenshot("earlier-step.png");

  session_->click(button("Open “Build it”"));
  find(".stream-header", "Build it", "has");
  find(".stream-header .step-trail", "Plan the parser", "has");
  EXPECT_EQ(count(".step-card"), 0);
  save_screenshot("next-step.png");
}

}  // namespace
}  // namespace quorvell
