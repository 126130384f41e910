// Agents run from another editor through quorvell-acp, recorded by the real
// program in its window: the editor is the official ACP SDK's client, the
// agents the scripted one, the stub and the real Claude agent signed out, and
// every observation comes from the relay program itself.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_window.hpp"
#include "relay_editor.hpp"

namespace quorvell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qv_testing::git;
using qv_testing::read_file;
using testing::Editor;

constexpr const char* kWrite = R"(write notes.txt Hello\nworld)";

// A project whose origin is a bare repository, with checkouts on a branch no
// stream follows and on a detached head.
class Relay : public testing::ProgramWindow {
 protected:
  void before_start() override {
    const fs::path home = world_.home.path();
    origin_ = home / "origin.git";
    git(home, {"clone", "-q", "--bare", world_.repo.string(), origin_.string()});
    feature_ = checkout("feature-x");
    git(feature_, {"checkout", "-q", "-b", "feature-x"});
    detached_ = checkout("detached");
    git(detached_, {"checkout", "-q", "--detach"});
  }

  fs::path checkout(const std::string& name) {
    fs::path folder = fs::canonical(world_.home.path()) / name;
    git(world_.home.path(), {"clone", "-q", origin_.string(), folder.string()});
    return folder;
  }

  fs::path spool() const { return data_ / "relay-spool.jsonl"; }

  static std::vector<std::string> relayed(const std::vector<std::string>& agent) {
    std::vector<std::string> command = {qv_testing::build::relay, "--"};
    command.insert(command.end(), agent.begin(), agent.end());
    return command;
  }

  // The streams whose snapshots the checkout's repository holds.
  static std::vector<std::string> stream_refs(const fs::path& checkout) {
    std::istringstream listed(git(checkout, {"for-each-ref", "--format=%(refname)", "refs/quorvell/streams/"}));
    std::vector<std::string> refs;
    for (std::string ref; std::getline(listed, ref);) refs.push_back(ref);
    return refs;
  }

  // Until the checkout holds `n` stream refs; then the refs.
  std::vector<std::string> wait_for_streams(const fs::path& checkout, std::size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
      auto refs = stream_refs(checkout);
      if (refs.size() >= n) return refs;
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "the checkout holds " << refs.size() << " stream refs of " << n;
        return refs;
      }
    }
  }

  // Until the spool's last line is a turn's end, which the relay's delivery
  // thread writes after the editor has its answer; then its lines.
  std::vector<std::string> wait_for_spooled_end() {
    for (auto until = std::chrono::steady_clock::now() + 60s;; std::this_thread::sleep_for(100ms)) {
      std::vector<std::string> lines;
      std::istringstream text(read_file(spool()));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      if (!lines.empty() && json::parse(lines.back(), nullptr, false).value("kind", "") == "end") return lines;
      if (std::chrono::steady_clock::now() >= until) {
        ADD_FAILURE() << "the spool holds no turn's end";
        return lines;
      }
    }
  }

  // The stream of the relayed turn that wrote notes.txt: the prompt from the
  // editor, the tool call, and the turn's end whose changes hold the file.
  // With a `shot`, the transcript is saved under that name before the changes open.
  void show_written_turn(const std::string& shot = "") {
    show("write notes.txt");
    find(".entry.prompt", "in Test Editor", "has");
    until_fresh([&] { session_->click(find(".entry.tools summary", "1 step", "has")); });
    find(".entry.tools", "Write notes.txt", "has");
    if (!shot.empty()) save_screenshot(shot);
    until_fresh([&] { session_->click(button("Turn's changes", ".entry.turn-end")); });
    find(".diff-panel .file-card", "notes.txt", "has");
  }

  // A turn of `editor` in feature-x recorded and shown, and a second one
  // under way, its agent waiting.
  void second_turn_waits(Editor& editor) {
    EXPECT_EQ(editor.prompt("hello").value("text", ""), "Hello!");
    wait_for_streams(feature_, 1);
    show("hello");
    wait_for_count(".entry.turn-end", "", 1);
    editor.send("prompt wait");
    wait_for_count(".entry.prompt", "", 2);
  }

  fs::path origin_, feature_, detached_;
};

std::string id_of(const std::string& ref) { return ref.substr(ref.rfind('/') + 1); }

// The turn's start and end snapshots on the stream's ref, newest first, as "subject tree-listing".
std::vector<std::string> snapshots(const fs::path& checkout, const std::string& ref) {
  std::istringstream listed(git(checkout, {"log", "--format=%H %s", ref}));
  std::vector<std::string> found;
  for (std::string line; std::getline(listed, line);) {
    std::string commit = line.substr(0, line.find(' '));
    found.push_back(line.substr(line.find(' ') + 1) + " [" + git(checkout, {"ls-tree", "--name-only", commit}) + "]");
  }
  return found;
}

// What reached the stub agent: every line it recorded, parsed.
std::vector<json> recorded(const fs::path& file) {
  std::vector<json> lines;
  std::istringstream text(read_file(file));
  for (std::string line; std::getline(text, line);) lines.push_back(json::parse(line));
  return lines;
}

json first_of(const std::vector<json>& messages, const std::string& method) {
  for (const json& message : messages) {
    if (message.value("method", "") == method) return message;
  }
  ADD_FAILURE() << "no " << method << " reached the agent";
  return json::object();
}

std::string kind_of(const std::string& line) { return json::parse(line).value("kind", ""); }

// The editor's outcomes of a session: what session/new got, the prompt's
// answer or error without its timing, and the program's exit status.
json outcomes(const Editor& editor) {
  json kept = json::array();
  for (json seen : editor.seen()) {
    const std::string event = seen.value("event", "");
    if (event == "answer") seen.erase("ms");
    if (event == "exit") seen = {{"event", "exit"}, {"code", seen["code"]}, {"signal", seen["signal"]}};
    if (event == "session" && seen.contains("result")) seen = {{"event", "session"}, {"result", "opened"}};
    if (event == "session" || event == "answer" || event == "exit") kept.push_back(seen);
  }
  return kept;
}

TEST_F(Relay, AnEditorsTurnBecomesAStreamOfItsBranchWithTheBriefingAndContext) {
  Editor editor({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
  ASSERT_TRUE(editor.next("session").contains("result"));
  json written = editor.prompt(kWrite);
  EXPECT_EQ(written.value("text", ""), "write completed");
  EXPECT_EQ(read_file(feature_ / "notes.txt"), "Hello\nworld");

  // The stream on feature-x, titled from the prompt, with the editor named.
  std::vector<std::string> refs = wait_for_streams(feature_, 1);
  ASSERT_EQ(refs.size(), 1u);
  const std::string stream = id_of(refs[0]);
  show_written_turn("relay-stream.png");
  session_->click(button("Close (Esc)"));
  wait_for_count(".diff-panel", "", 0);

  // Its ref holds the turn's start, without the file, and its end, with it.
  std::vector<std::string> taken = snapshots(feature_, refs[0]);
  ASSERT_GE(taken.size(), 2u);
  EXPECT_NE(taken[0].find(" end ["), std::string::npos) << taken[0];
  EXPECT_NE(taken[0].find("notes.txt"), std::string::npos) << taken[0];
  EXPECT_NE(taken[1].find(" start ["), std::string::npos) << taken[1];
  EXPECT_EQ(taken[1].find("notes.txt"), std::string::npos) << taken[1];
  EXPECT_EQ(git(feature_, {"show", refs[0] + ":notes.txt"}), "Hello\nworld");

  EXPECT_EQ(editor.close().value("code", -1), 0);

  // A new session's first prompt reaches the agent after the briefing, which
  // names the stream now that there is one, and the stream's context.
  Editor again({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
  const std::string said = again.prompt("recall").value("text", "");
  EXPECT_TRUE(said.starts_with("context: You are working in Test Editor. Quorvell records this session: ")) << said;
  EXPECT_NE(said.find("Now that is stream " + stream + ", on branch feature-x"), std::string::npos) << said;
  wait_for_count(".entry.turn-end", "", 2);
  find(".entry.answer", "context: You are working in Test Editor. Quorvell records this session: ", "has");
  EXPECT_EQ(stream_refs(feature_), refs) << "the second session records in the same stream";
  EXPECT_EQ(again.close().value("code", -1), 0);
}

// The briefing's paragraphs, as the relayed session's add-ons give them.
constexpr const char* kYouAreIn = "You are working in Test Editor. Quorvell records this session: ";
constexpr const char* kStreamIs = "Now that is stream ";
constexpr const char* kCommits = "Commits on the branch are linked to its stream automatically";
constexpr const char* kToolServer = "The quorvell MCP server tells you about the stream";
constexpr const char* kGuide = "Its guide tool holds Quorvell's instructions";

TEST_F(Relay, TheAgentGetsTheToolServerAndTheBriefingTheWayItsKindTakesThem) {
  const fs::path followed = checkout("followed");
  testing::Page(*session_, followed).open_checkout_and_start("Followed work");

  struct Case {
    std::string name;
    std::string init;
    bool claude;
    bool http;
    fs::path checkout;
  };
  // The last on a detached head, whose turn goes to a stream that waits for a branch.
  const std::vector<Case> cases = {
      {"another agent", R"({"protocolVersion":1,"agentInfo":{"name":"stub-agent","version":"1.0"},"agentCapabilities":{"mcpCapabilities":{"http":true}}})", false, true, followed},
      {"a claude agent", R"({"protocolVersion":1,"agentInfo":{"name":"claude-stub","version":"1.0"},"agentCapabilities":{"mcpCapabilities":{"http":true}}})", true, true, followed},
      {"an agent without http", R"({"protocolVersion":1,"agentInfo":{"name":"stub-agent","version":"1.0"},"agentCapabilities":{"mcpCapabilities":{"http":false}}})", false, false, detached_},
  };
  int turns = 0;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    const fs::path record = world_.home.path() / (each.name + ".jsonl");
    Editor editor({.cwd = each.checkout,
                   .program = relayed({qv_testing::build::stub_agent}),
                   .env = {{"STUB_INIT", each.init}, {"STUB_RECORD", record.string()}}});
    EXPECT_TRUE(editor.prompt("Tidy the notes").contains("result"));
    EXPECT_EQ(editor.close().value("code", -1), 0);
    if (each.checkout == followed) {
      wait_for_count(".entry.turn-end", "", ++turns);
    } else {
      wait_for_streams(each.checkout, 1);
    }

    const std::vector<json> messages = recorded(record);
    const json opened = first_of(messages, "session/new");
    const json prompt = first_of(messages, "session/prompt");
    const json servers = opened["params"].value("mcpServers", json::array());
    json entry;
    for (const json& server : servers) {
      if (server.value("name", "") == "quorvell") entry = server;
    }
    if (!each.http) {
      EXPECT_TRUE(entry.is_null()) << servers.dump();
      continue;
    }
    ASSERT_TRUE(entry.is_object()) << servers.dump();
    EXPECT_EQ(entry.value("type", ""), "http");

    const json blocks = prompt["params"]["prompt"];
    ASSERT_FALSE(blocks.empty());
    const std::string first_block = blocks[0].value("text", "");
    const json::json_pointer append("/params/_meta/systemPrompt/append");
    if (each.claude) {
      ASSERT_TRUE(opened.contains(append)) << opened.dump();
      const std::string told = opened[append].get<std::string>();
      for (const char* paragraph : {kYouAreIn, kStreamIs, kCommits, kToolServer}) {
        EXPECT_NE(told.find(paragraph), std::string::npos) << paragraph;
      }
      EXPECT_EQ(told.find(kGuide), std::string::npos) << told;
      EXPECT_FALSE(first_block.starts_with("You are working in")) << first_block;
    } else {
      EXPECT_FALSE(opened.contains(append)) << opened.dump();
      EXPECT_TRUE(first_block.starts_with(kYouAreIn)) << first_block;
      EXPECT_NE(first_block.find(kGuide), std::string::npos) << first_block;
      EXPECT_EQ(blocks.back().value("text", ""), "Tidy the notes");

      // The MCP SDK's client connects with the entry, bound to the relayed stream.
      std::vector<std::string> refs = wait_for_streams(followed, 1);
      ASSERT_EQ(refs.size(), 1u);
      const std::string bearer = entry["headers"][0].value("value", "");
      qv_git::process::Command client{.program = qv_testing::build::node,
                                      .args = {(fs::path(qv_testing::build::mcp_client) / "client.mjs").string(),
                                               entry.value("url", ""), bearer.substr(bearer.find(' ') + 1)},
                                      .cwd = qv_testing::build::mcp_client};
      auto ran = qv_git::process::run(client);
      ASSERT_TRUE(ran && ran->status.success()) << (ran ? std::string(ran->err.begin(), ran->err.end()) : "");
      const json seen = json::parse(std::string(ran->out.begin(), ran->out.end()));
      EXPECT_NE(seen["held"].dump().find(id_of(refs[0])), std::string::npos) << seen["held"].dump();
    }
  }
}

TEST_F(Relay, WhileTheProgramIsAwayTheObservationsWaitInTheSpoolUntilItTakesThem) {
  // Not running when the session starts: the session goes on as with the agent alone.
  ASSERT_TRUE(fs::exists(data_ / "relay.json"));
  stop_program();
  // A program that has ended leaves no bridge naming a port another user could take.
  EXPECT_FALSE(fs::exists(data_ / "relay.json"));
  {
    Editor editor({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
    EXPECT_EQ(editor.prompt(kWrite).value("text", ""), "write completed");
    EXPECT_EQ(editor.close().value("code", -1), 0);
  }
  EXPECT_EQ(read_file(feature_ / "notes.txt"), "Hello\nworld");
  std::vector<std::string> lines = wait_for_spooled_end();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(kind_of(lines.front()), "hello");
  EXPECT_EQ(kind_of(lines.back()), "end");
  for (const std::string& line : lines) EXPECT_EQ(nlohmann::ordered_json::parse(line).dump(), line);

  // Once started, the program takes the spool and records the whole turn.
  open_window();
  std::vector<std::string> refs = wait_for_streams(feature_, 1);
  ASSERT_EQ(refs.size(), 1u);
  show_written_turn();
  session_->click(button("Close (Esc)"));
  EXPECT_FALSE(fs::exists(spool()));

  // The stream's start and end snapshots hold the trees of the relay's own.
  std::string started, ended;
  for (const std::string& line : lines) {
    const json seen = json::parse(line);
    if (seen.value("kind", "") == "prompt") started = seen.value("snapshot", "");
    if (seen.value("kind", "") == "end") ended = seen.value("snapshot", "");
  }
  ASSERT_FALSE(started.empty());
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(git(feature_, {"rev-parse", refs[0] + "~1^{tree}"}), git(feature_, {"rev-parse", started + "^{tree}"}));
  EXPECT_EQ(git(feature_, {"rev-parse", refs[0] + "^{tree}"}), git(feature_, {"rev-parse", ended + "^{tree}"}));

  // Stopped mid-session: the first observation whose post fails starts the
  // spool, which first says who the relay is and which session it runs.
  Editor editor({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
  EXPECT_EQ(editor.prompt("hello").value("text", ""), "Hello!");
  wait_for_count(".entry.turn-end", "", 2);
  stop_program();
  EXPECT_EQ(editor.prompt("recall").value("text", "").substr(0, 9), "context: ");
  lines = wait_for_spooled_end();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(kind_of(lines[0]), "hello");
  EXPECT_EQ(kind_of(lines[1]), "session");
  EXPECT_EQ(kind_of(lines[2]), "prompt");
  EXPECT_EQ(json::parse(lines[2]).value("text", ""), "recall");
  EXPECT_EQ(kind_of(lines.back()), "end");

  // The program started afresh takes that spool and the rest of the session:
  // the spooled turn, and the next one as it happens.
  open_window();
  show("write notes.txt");
  wait_for_count(".entry.turn-end", "", 3);
  find(".entry.prompt", "recall", "has");
  EXPECT_EQ(editor.prompt("hello").value("text", ""), "Hello!");
  wait_for_count(".entry.turn-end", "", 4);
  EXPECT_EQ(count(".entry.prompt", "hello"), 2);
  EXPECT_EQ(editor.close().value("code", -1), 0);
  EXPECT_EQ(stream_refs(feature_), refs) << "all in the one stream";
}

// The program goes while a relayed turn runs, and is back before it ends:
// the turn ends as its agent ended it, not as interrupted.
TEST_F(Relay, ATurnUnderWayWhenTheProgramGoesEndsAsItsAgentEndsItOnceTheProgramIsBack) {
  Editor editor({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
  second_turn_waits(editor);
  stop_program();

  open_window();
  show("hello");
  wait_for_count(".entry.prompt", "", 2);
  EXPECT_EQ(count(".entry.turn-end"), 1) << "still under way";
  editor.send("cancel");
  EXPECT_EQ(editor.next("answer")["result"].value("stopReason", ""), "cancelled");
  wait_for_count(".entry.turn-end", "", 2);
  EXPECT_EQ(count(".entry.turn-end", "Quorvell stopped during this turn"), 0);
  EXPECT_EQ(count(".entry.prompt"), 2) << "the turn is not recorded again";
  EXPECT_EQ(editor.close().value("code", -1), 0);
}

// The relay is killed outright in the middle of a turn, and its lock on the
// turn goes with it: the running program ends the turn as ended by the relay.
TEST_F(Relay, ATurnWhoseRelayIsKilledEndsAsEndedByTheRelayWhileTheProgramRuns) {
  Editor editor({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
  second_turn_waits(editor);
  find(".entry.answer", "waiting", "has");
  std::optional<pid_t> relay = editor.agent();
  ASSERT_TRUE(relay) << "no relay under the editor";
  ASSERT_EQ(::kill(*relay, SIGKILL), 0);

  find(".entry.turn-end", "interrupted: quorvell-acp ended during this turn", "has");
  EXPECT_EQ(count(".entry.turn-end"), 2);
  EXPECT_EQ(count(".entry.turn-end", "Quorvell stopped during this turn"), 0);
}

// With the program closed, a turn on edge-a, a commit, and a switch to edge-b
// before the program starts: the turn is edge-a's.
TEST_F(Relay, ASpooledTurnIsRecordedOnTheBranchItRanOn) {
  stop_program();
  git(feature_, {"checkout", "-q", "-b", "edge-a"});
  {
    Editor editor({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
    EXPECT_EQ(editor.prompt("write edge.txt edge").value("text", ""), "write completed");
    EXPECT_EQ(editor.close().value("code", -1), 0);
  }
  wait_for_spooled_end();
  git(feature_, {"add", "edge.txt"});
  git(feature_, {"commit", "-q", "-m", "edge"});
  git(feature_, {"checkout", "-q", "-b", "edge-b", "origin/main"});

  open_window();
  wait_for_streams(feature_, 1);
  find("button.stream-item", "write edge.txt", "has");
  find("button.stream-item .chip.branch", "⎇ edge-a", "has");
  EXPECT_EQ(count("button.stream-item .chip.branch", "edge-b"), 0);
}

// Two editors on one checkout record into its one stream, their turns
// overlapping either way round and then side by side: each turn is recorded
// whole, its start and end on the stream's ref, whatever the other moved the
// ref to meanwhile.
TEST_F(Relay, TwoEditorsOnOneCheckoutLoseNoTurnWhenTheirTurnsOverlap) {
  Editor first({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
  Editor second({.cwd = feature_, .program = relayed({qv_testing::build::fake_agent})});
  int ended = 0;
  const auto answered = [&](std::initializer_list<Editor*> editors) {
    for (Editor* editor : editors) EXPECT_TRUE(editor->next("answer").contains("result"));
    ended += static_cast<int>(editors.size());
    wait_for_count(".entry.turn-end", "", ended);
  };

  // The first's turn is under way while the second's starts and ends.
  first.send("prompt wait");
  wait_for_streams(feature_, 1);
  show("wait");
  wait_for_count(".entry.prompt", "", 1);
  second.send("prompt write second.txt two");
  answered({&second});
  second.send("prompt wait");
  wait_for_count(".entry.prompt", "", 3);
  first.send("cancel");
  answered({&first});
  // And the other way round: the first starts and ends inside the second's turn.
  first.send("prompt write first.txt one");
  answered({&first});
  second.send("cancel");
  answered({&second});
  // Side by side.
  for (int round = 0; round < 3; ++round) {
    first.send("prompt hello");
    second.send("prompt hello");
    answered({&first, &second});
  }
  // The two turns cancelled are the only ones that stopped.
  EXPECT_EQ(count(".entry.turn-end .turn-error"), 2);
  EXPECT_EQ(count(".entry.turn-end .turn-error", "cancelled"), 2);
  EXPECT_EQ(first.close().value("code", -1), 0);
  EXPECT_EQ(second.close().value("code", -1), 0);

  // Every turn's start and end is on the ref, the one stream's, with what the
  // turns wrote at their ends.
  std::vector<std::string> refs = stream_refs(feature_);
  ASSERT_EQ(refs.size(), 1u);
  std::map<std::string, std::set<std::string>> sides;
  std::istringstream subjects(git(feature_, {"log", "--format=%s", refs[0]}));
  for (std::string subject; std::getline(subjects, subject);) {
    if (!subject.starts_with("turn ")) continue;
    const std::size_t space = subject.rfind(' ');
    sides[subject.substr(5, space - 5)].insert(subject.substr(space + 1));
  }
  EXPECT_EQ(sides.size(), static_cast<std::size_t>(ended));
  for (const auto& [turn, seen] : sides) {
    EXPECT_EQ(seen, (std::set<std::string>{"start", "end"})) << turn;
  }
  EXPECT_EQ(git(feature_, {"show", refs[0] + ":first.txt"}), "one");
  EXPECT_EQ(git(feature_, {"show", refs[0] + ":second.txt"}), "two");
}

TEST_F(Relay, ASignedOutAgentFailsThroughTheRelayAsItDoesAlone) {
  const fs::path home = world_.home.path() / "signed-out";
  fs::create_directories(home);
  // A private HOME and no credentials. Told it runs in a sandbox, the agent
  // takes a session as root too, and its prompt fails.
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"HOME", home.string()}, {"IS_SANDBOX", "1"}, {"ANTHROPIC_API_KEY", std::nullopt},
      {"CLAUDE_CODE_OAUTH_TOKEN", std::nullopt}, {"ANTHROPIC_AUTH_TOKEN", std::nullopt}};
  const auto run = [&](std::vector<std::string> program, std::optional<fs::path> session_cwd) {
    Editor editor({.cwd = feature_, .session_cwd = session_cwd, .program = std::move(program), .env = env, .quiet = true});
    if (editor.next("session").contains("result")) editor.prompt("Say hello");
    json exit = editor.close();
    return std::pair(outcomes(editor), exit.value("stderr", ""));
  };

  // A session refused: in a folder of the checkout that is not there.
  {
    const fs::path gone = feature_ / "gone";
    auto [alone, alone_said] = run({testing::claude_agent().string()}, gone);
    auto [through, through_said] = run(relayed({testing::claude_agent().string()}), gone);
    ASSERT_EQ(alone.size(), 2u) << alone.dump();
    ASSERT_TRUE(alone[0].contains("error")) << alone.dump();
    EXPECT_EQ(through, alone);
    EXPECT_EQ(through_said.find("quorvell-acp"), std::string::npos) << through_said;
    EXPECT_TRUE(stream_refs(feature_).empty());
  }

  auto [alone, alone_said] = run({testing::claude_agent().string()}, std::nullopt);
  auto [through, through_said] = run(relayed({testing::claude_agent().string()}), std::nullopt);
  ASSERT_EQ(alone.size(), 3u) << alone.dump();
  ASSERT_TRUE(alone[1].contains("error")) << alone.dump();
  EXPECT_EQ(through, alone) << "the agent's own error, its detail unchanged, and its status";
  EXPECT_EQ(through_said.find("quorvell-acp"), std::string::npos) << through_said;

  // The stream of the failed turn, ended with that error and nothing left open.
  show("Say hello");
  find(".entry.turn-end .sign-in-card", "is not signed in on this computer", "has");
  EXPECT_EQ(count(".entry.turn-end .sign-in-card strong", "Claude is not signed in on this computer"), 1)
      << "the card names the agent the editor ran, not the program's own";
  EXPECT_EQ(count("button.stream-item"), 1) << "the refused session made no stream";
  EXPECT_EQ(count(".entry.working"), 0);
  save_screenshot("relay-real-agent.png");
}

}  // namespace
}  // namespace quorvell
