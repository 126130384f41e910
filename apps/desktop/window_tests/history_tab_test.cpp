// The History tab in the real program over a checkout of 2,000 commits, the
// newest twelve made by a stream recorded before the start: it pages through
// the whole history, narrows it by a word, folds the stream's commits into one
// row; then a next step takes over a stream's branch and the earlier stream
// shows what became of it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "program_window.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_model/payload.hpp"
#include "qv_store/store.hpp"
#include "qv_testing/store.hpp"

namespace quorvell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;

constexpr int kMade = 1999;          // on top of the world's first commit
constexpr int kByTheStream = 12;     // the newest ones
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
    record_the_streams_commits();
    ProgramWindow::SetUp();
  }

  // The commits through git fast-import, twelve hours apart, so that they span many months.
  void make_history() {
    std::string commands;
    for (int at = 1; at <= kMade; ++at) {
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

  // A stream of this computer that made the newest commits, in the store the program opens.
  void record_the_streams_commits() {
    std::string listed = git(world_.repo, {"log", "--format=%H", "-" + std::to_string(kByTheStream)});
    std::vector<std::string> shas;
    for (std::size_t from = 0; from < listed.size();) {
      std::size_t end = listed.find('\n', from);
      if (end == std::string::npos) end = listed.size();
      shas.push_back(listed.substr(from, end - from));
      from = end + 1;
    }
    ASSERT_EQ(shas.size(), static_cast<std::size_t>(kByTheStream));
    std::filesystem::create_directories(world_.home.path() / "data");
    auto store = qv_testing::open_store(world_.home.path() / "data" / "quorvell.sqlite3");
    auto loaded = store.load_streams();
    ASSERT_TRUE(loaded);
    const char* user = std::getenv("USER");
    qv_client_core::Engine engine(std::move(store), user ? user : "me", std::nullopt, std::move(loaded->logs));
    // Recorded just after its newest commit.
    const std::uint64_t at_ms = static_cast<std::uint64_t>(kStart + (kMade + 1) * kApart) * 1000;
    auto made = engine.new_stream("Build the parser", std::nullopt, std::nullopt, std::nullopt, at_ms);
    ASSERT_TRUE(made) << made.error().text();
    for (auto sha = shas.rbegin(); sha != shas.rend(); ++sha) {
      qv_model::CommitObserved commit{.sha = *sha, .subject = "Parser work", .branch = "main", .relation = "created"};
      auto recorded = engine.record(made->id, commit, qv_model::TxnId::new_(), at_ms + 1000);
      ASSERT_TRUE(recorded) << recorded.error().text();
    }
  }

  json call(const std::string& command, const json& args) {
    return session_->command("POST", "/execute/async", json{{"script", kCall}, {"args", json::array({command, args})}});
  }

  int commit_rows() { return count(".history-commits > li.history-commit"); }
};

TEST_F(HistoryTab, PagesThroughTwoThousandCommitsNarrowsThemByAWordAndFoldsAStreamsCommits) {
  open_checkout_and_start("Plan the parser");
  session_->click(button("History"));

  // The stream's twelve commits are one row; the rest come a page at a time.
  find(".history-group", "◆ Build the parser", "has");
  find(".history-group", std::to_string(kByTheStream) + " commits", "has");
  wait_for_count(".history-commits > li.history-commit", "", 100 - kByTheStream);
  save_screenshot("history-tab.png");
  for (int pages = 2; count(".history-more button") > 0; ++pages) {
    ASSERT_LE(pages, (kMade + 1 + 99) / 100) << "more pages than the history holds";
    until_fresh([&] { session_->click(button("Load older commits")); });
    wait_for_count(".history-commits > li.history-commit", "", std::min(100 * pages, kMade + 1) - kByTheStream);
  }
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
