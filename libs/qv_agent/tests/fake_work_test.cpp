// The scripted agent's file, shell and process commands, tasks, subagents and
// workflows, as a client's handler hears them, with files in a folder of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "qv_agent/client.hpp"
#include "qv_agent/fake.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/temp_dir.hpp"
#include "fake_fixture.hpp"
#include "fake_transports.hpp"
#include "scoped_env.hpp"
#include "../src/fake_work.hpp"

namespace qv_agent {
namespace {

using namespace std::chrono_literals;
using rpc::Json;
using testing::replaced;
namespace fs = std::filesystem;

// Nothing is returned for a missing path or a folder, which keeps both apart from an empty file.
// Binary mode preserves the bytes exactly as they were written.
std::optional<std::string> file_text(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Notes what the client's handler hears, with the prompt's session written
// "S" and the working folder "D", and acts on file requests as the desktop
// program does, refusing what is not a file.
class WorkRecorder : public ClientHandler {
 public:
  // The folder must be the same text that the session is opened with, or the paths in the notes
  // will not be shortened to "D".
  explicit WorkRecorder(std::string folder) : folder_(std::move(folder)) {}
  // The session's id is known only once the client has connected and opened it, which needs the
  // recorder to exist already. It has to be set before the prompt is sent, so that the turn's
  // notes are rewritten.
  void set_session(std::string session) { session_ = std::move(session); }

  void on_update(const std::string& session_id, acp::SessionUpdate update) override {
    // Updates for another session, such as a subagent's, keep that session's id in front, so the
    // expected notes show where each one was heard.
    std::string note = session_id == session_ ? "" : "[" + session_id + "] ";
    if (auto* message = std::get_if<acp::SessionUpdate::AgentMessageChunk>(&update.value)) {
      note += "message " + message->text;
      if (!message->message_id) note += " (plain)";  // sent from outside a turn
    } else if (auto* call = std::get_if<acp::ToolCall>(&update.value)) {
      // A missing kind or status is written "-" to hold its place. The optional parts after it
      // appear only when they were sent, so an expected note also checks that nothing more came
      // along.
      note += "call " + call->tool_call_id + " " + call->title + " " + call->kind.value_or("-") + " " +
              call->status.value_or("-");
      if (call->raw_input) note += " in=" + call->raw_input->dump();
      if (call->meta) note += " meta=" + call->meta->dump();
    } else if (auto* change = std::get_if<acp::ToolCallUpdate>(&update.value)) {
      note += "update " + change->tool_call_id;
      if (change->title) note += " title=" + *change->title;
      if (change->status) note += " " + *change->status;
      if (change->raw_input) note += " in=" + change->raw_input->dump();
      if (change->raw_output) note += " out=" + change->raw_output->dump();
      if (change->content) note += " content=" + Json(*change->content).dump();
      if (change->locations) note += " locations=" + Json(*change->locations).dump();
      if (change->meta) note += " meta=" + change->meta->dump();
    } else if (auto* spawned = std::get_if<acp::SessionUpdate::SubagentSpawned>(&update.value)) {
      note += "spawned " + spawned->subagent_session_id + " " + spawned->name + ": " + spawned->task + ": " +
              spawned->prompt.value_or("-");
    } else if (auto* state = std::get_if<acp::SessionUpdate::SubagentStateUpdate>(&update.value)) {
      note += "subagent " + state->subagent_session_id + " " + state->state;
    } else {
      return;  // usage: the dispatcher's, checked with it
    }
    add(note);
  }
  std::expected<std::string, std::string> read_text_file(const acp::ReadTextFile& request) override {
    // Noted before the file is touched, so a request that is then refused still shows up in the
    // list.
    add("fs read " + request.path);
    if (auto text = file_text(request.path)) return *text;
    return std::unexpected("not a file");
  }
  std::expected<void, std::string> write_text_file(const acp::WriteTextFile& request) override {
    // The content goes through Json so that it is quoted and its newlines escaped: an empty text
    // shows as "" and a note stays on one line.
    add("fs write " + request.path + " " + Json(request.content).dump());
    std::ofstream file(request.path, std::ios::binary);
    file << request.content;
    // A stream that could not be opened stays failed through the write, so one check afterwards
    // also covers a missing folder and a path that is itself a folder.
    if (!file) return std::unexpected("cannot write");
    return {};
  }
  acp::PermissionOutcome request_permission(const acp::PermissionRequest&) override {
    return {acp::PermissionOutcome::Cancelled{}};
  }

  // The notes once there are at least `count`, or after a few seconds.
  std::vector<std::string> notes(std::size_t count = 0) {
    std::unique_lock guard(lock_);
    // With a count of 0 the condition holds at once and nothing is waited for. When the time runs
    // out the notes so far are returned, so a test that misses one fails on the comparison and
    // shows what did arrive.
    changed_.wait_for(guard, 5s, [&] { return notes_.size() >= count; });
    return notes_;
  }

 private:
  void add(std::string note) {
    std::lock_guard guard(lock_);
    // Rewriting the finished note catches the folder and the session wherever they occur, also
    // inside dumped JSON. With the folder /tmp/q1, "/tmp/q1/out.txt" becomes "D/out.txt"; a
    // subagent's id built around the session's becomes "sub-S-0".
    notes_.push_back(replaced(replaced(std::move(note), folder_, "D"), session_, "S"));
    changed_.notify_all();
  }

  std::string folder_;
  std::string session_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> notes_;
};

// One prompt in a session whose working folder is `folder`: the handler's
// notes (waiting until there are `expected_notes`, as some come after the
// answer) and the answer's stop reason, or its error message.
struct Turn {
  std::vector<std::string> notes;
  // A failure to connect or to open the session is reported here too, as "no client: " or "no
  // session: " with the reason and with no notes, so the calling test fails with a readable text.
  std::string ending;
};

// Which way the scripted agent is reached in the running test: inside the program or as a process.
std::string g_transport = "in-process";

class FakeWork : public ::testing::TestWithParam<std::string> {
 protected:
  // prompt_in is a free function and cannot call GetParam(), so the parameter is handed to it
  // through g_transport before each test body runs.
  void SetUp() override { g_transport = GetParam(); }
};

// Every call connects a new client and opens a new session, so nothing carries over from one
// prompt to the next but what lies in the folder.
Turn prompt_in(const std::string& folder, const std::string& text, std::size_t expected_notes = 0) {
  auto recorder = std::make_shared<WorkRecorder>(folder);
  // Starting from an error means that a transport name found in no entry ends in the "no client"
  // branch below, and the pointer is not used.
  AgentResult<std::unique_ptr<AgentClient>> client = std::unexpected(AgentError::closed());
  for (const auto& transport : testing::fake_transports()) {
    if (transport.name == g_transport) client = transport.connect(recorder);
  }
  if (!client) return {{}, "no client: " + client.error().text()};
  auto session = (*client)->new_session(folder);
  if (!session) return {{}, "no session: " + session.error().text()};
  recorder->set_session(session->id);
  // The raw request keeps both outcomes visible: the stop reason of a turn that ended normally,
  // and the agent's own error message of one that did not.
  auto answer = (*client)->connection()->send_request(
      "session/prompt",
      {{"sessionId", session->id}, {"prompt", Json::array({{{"type", "text"}, {"text", text}}})}});
  std::string ending = answer ? (*answer)["stopReason"].get<std::string>() : answer.error().text();
  // The notes are collected while the client is still alive, and the client is destroyed as the
  // function returns. Late notes must therefore be waited for here through expected_notes, and a
  // caller that looks at files afterwards does so when the connection has gone.
  return {recorder->notes(expected_notes), ending};
}

// The write is announced before its details, with an empty input; the update that follows fills in
// the title, the input and the diff.
const std::string kWriteTitle = "call call-write Preparing file… edit pending in={}";

// The JSON is put together by hand with its keys in sorted order, as dump() would write it. The
// content is dumped so that a newline in it is escaped, while path goes in as it stands and must
// hold nothing that JSON would escape.
std::string write_update(const std::string& path, const std::string& title, const std::string& content) {
  Json text = content;
  return "update call-write title=" + title + " in={\"content\":" + text.dump() + ",\"file_path\":\"" + path +
         "\"} content=[{\"newText\":" + text.dump() + ",\"oldText\":null,\"path\":\"" + path +
         "\",\"type\":\"diff\"}] locations=[{\"path\":\"" + path + "\"}]";
}

// The title holds the command as it is, with a real newline if the content has one, whereas the
// same command inside in= is escaped by dump().
std::string shell_update(const std::string& command, const std::string& name) {
  return "update call-shell title=" + command + " in=" + Json{{"command", command}, {"description", "Write " + name}}.dump();
}

TEST_P(FakeWork, FileAndShellCommandsReportTheirToolCallsAndTouchTheFiles) {
  struct Case {
    std::string prompt;
    std::vector<std::string> notes;
    std::map<std::string, std::string> files;  // under the working folder, after the turn
  };
  // A backslash followed by n in the prompt becomes a newline, and spaces after the one that ends
  // the name belong to the content. Two spaces after the command thus mean an empty name, which
  // leads to "D/" and fails. The shell command makes missing folders, as deep/er shows, while
  // write depends on the client and fails there. A failed shell write is still reported as
  // completed, with "write failed" as its output, but a failed cat is reported as failed.
  const Case cases[] = {
      {"write",
       {kWriteTitle, write_update("D/out.txt", "Write out.txt", ""), "fs write D/out.txt \"\"",
        "update call-write completed", "message write completed"},
       {{"out.txt", ""}}},
      {"write notes.md two  words\\nand a line",
       {kWriteTitle, write_update("D/notes.md", "Write notes.md", "two  words\nand a line"),
        "fs write D/notes.md \"two  words\\nand a line\"", "update call-write completed", "message write completed"},
       {{"notes.md", "two  words\nand a line"}}},
      {"write  content",
       {kWriteTitle, write_update("D/", "Write ", "content"), "fs write D/ \"content\"", "update call-write failed out=\"cannot write\"",
        "message write failed"},
       {}},
      {"write missing/a.txt x",
       {kWriteTitle, write_update("D/missing/a.txt", "Write missing/a.txt", "x"), "fs write D/missing/a.txt \"x\"",
        "update call-write failed out=\"cannot write\"", "message write failed"},
       {}},
      {"read", {"fs read D/", "message read: <error>"}, {}},
      {"read absent.txt", {"fs read D/absent.txt", "message read: <error>"}, {}},
      {"shell it's.txt it's\\n done",
       {"call call-shell Terminal execute pending in={}", shell_update("printf '%s' 'it's\n done' > it's.txt", "it's.txt"),
        "update call-shell completed out=\"(no output)\"", "message shell wrote"},
       {{"it's.txt", "it's\n done"}}},
      {"shell",
       {"call call-shell Terminal execute pending in={}", shell_update("printf '%s' '' > out.txt", "out.txt"),
        "update call-shell completed out=\"(no output)\"", "message shell wrote"},
       {{"out.txt", ""}}},
      {"shell deep/er/f.txt x",
       {"call call-shell Terminal execute pending in={}", shell_update("printf '%s' 'x' > deep/er/f.txt", "deep/er/f.txt"),
        "update call-shell completed out=\"(no output)\"", "message shell wrote"},
       {{"deep/er/f.txt", "x"}}},
      {"cat .env",
       {"call call-cat cat .env execute pending in={\"command\":\"cat .env\"}",
        "update call-cat completed out=\"KEY=1\\n\"", "message printed .env"},
       {{".env", "KEY=1\n"}}},
      {"cat gone.txt",
       {"call call-cat cat gone.txt execute pending in={\"command\":\"cat gone.txt\"}",
        "update call-cat failed out=\"cat: gone.txt: No such file or directory\"", "message no gone.txt"},
       {}},
      {"shell  x",
       {"call call-shell Terminal execute pending in={}", shell_update("printf '%s' 'x' > ", ""),
        "update call-shell completed out=\"write failed\"", "message shell failed"},
       {}},
  };
  for (const Case& c : cases) {
    qv_testing::TempDir folder;
    // Seeded for this case alone; in the others the folder starts empty, so their expected files
    // are exactly what the command made.
    if (c.prompt.starts_with("cat .env")) std::ofstream(folder.path() / ".env") << "KEY=1\n";
    Turn turn = prompt_in(folder.path().string(), c.prompt);
    EXPECT_EQ(turn.ending, "end_turn") << c.prompt;
    EXPECT_EQ(turn.notes, c.notes) << c.prompt;
    std::map<std::string, std::string> files;
    // The whole tree is walked and not just the expected names, so a file left behind by mistake
    // or put in the wrong folder fails the comparison as well.
    for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), folder.path()).string()] = *file_text(entry.path());
    }
    EXPECT_EQ(files, c.files) << c.prompt;
  }
}

TEST_P(FakeWork, ReadSaysWhatTheClientReadAndOnlyTheFirstName) {
  qv_testing::TempDir folder;
  std::ofstream(folder.path() / "a.txt") << "alpha\nbeta";
  // The second name is dropped without a word: one request goes to the client, for a.txt.
  Turn turn = prompt_in(folder.path().string(), "read a.txt b.txt");
  EXPECT_EQ(turn.notes, (std::vector<std::string>{"fs read D/a.txt", "message read: alpha\nbeta"}));
  // An absolute name replaces the working folder.
  Turn absolute = prompt_in("/nowhere", "read " + (folder.path() / "a.txt").string());
  // Only the last note is compared. The request's note would hold the full path here, because the
  // recorder replaces "/nowhere" and not the folder in which the file really lies.
  EXPECT_EQ(absolute.notes.back(), "message read: alpha\nbeta");
}

// Waits until `path` holds `text`, or a few seconds pass.
bool comes_to_hold(const fs::path& path, const std::string& text) {
  // The text is compared and not just the file's existence, since a shell creates the target of a
  // redirection before the command has written to it. Where the caller expects false, the full
  // five seconds are spent.
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    if (file_text(path) == text) return true;
  }
  return false;
}

TEST_P(FakeWork, BackgroundRunsTheRestOfThePromptInTheWorkingFolderWithoutWaiting) {
  qv_testing::TempDir folder;
  // The answer comes while the command still runs; its file shows that it ran whole, where it should.
  // Over the process the command sleeps past the client's teardown, however slow the machine.
  std::string sleep = GetParam() == "in-process" ? "0.3" : "2";
  // The rest of the prompt reaches the shell as it is, with the semicolon, the quotes and the
  // double space. The sleep makes sure that the file is still missing when the answer arrives, and
  // pwd -P writes down the folder in which the command really ran.
  Turn turn = prompt_in(folder.path().string(), "background sleep " + sleep + ";  printf '%s' \"$(pwd -P)\" > ran.txt");
  EXPECT_EQ(turn.notes, std::vector<std::string>{"message running in the background"});
  // Finding no file yet is the proof that the turn did not wait for the command to finish.
  EXPECT_FALSE(fs::exists(folder.path() / "ran.txt"));
  if (GetParam() == "in-process") {
    // pwd -P resolves symbolic links, so the expected folder is made canonical as well; the
    // temporary folder may be reached through a link.
    EXPECT_TRUE(comes_to_hold(folder.path() / "ran.txt", fs::canonical(folder.path()).string()));
  } else {
    // An agent process's group ends with its client, and what it left running goes with it.
    EXPECT_FALSE(comes_to_hold(folder.path() / "ran.txt", fs::canonical(folder.path()).string()));
  }

  struct Case {
    std::string folder;
    std::string prompt;
    std::string said;
  };
  // An empty command still counts as started. A working folder that does not exist prevents the
  // start, and this is noticed before the turn is answered.
  const Case cases[] = {
      {folder.path().string(), "background", "message running in the background"},
      {(folder.path() / "absent").string(), "background true", "message could not start it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prompt_in(c.folder, c.prompt).notes, std::vector<std::string>{c.said}) << c.prompt;
  }
}

// Whether git, run in `folder` as its own home, succeeded.
bool git_ran(const fs::path& folder, std::vector<std::string> args) {
  // With the home set to the folder and the system configuration switched off, the settings of the
  // machine that runs the test, such as hooks or signing, do not take part.
  qv_git::process::Command command{.program = "git", .args = std::move(args), .cwd = folder.string()};
  command.set_env("GIT_CONFIG_NOSYSTEM", "1").set_env("HOME", folder.string());
  auto ran = qv_git::process::run(command);
  // A git that could not be started and one that ended with an error both give false.
  return ran && ran->status.success();
}

TEST_P(FakeWork, CloneClonesIntoTheWorkingFolderAndSaysWhetherGitSucceeded) {
  qv_testing::TempDir folder;
  namespace process = qv_git::process;
  auto git = [&](std::vector<std::string> args) { return git_ran(folder.path(), std::move(args)); };
  ASSERT_TRUE(git({"init", "-q", "origin"}));
  std::ofstream(folder.path() / "origin" / "README.md") << "# Demo\n";
  ASSERT_TRUE(git({"-C", "origin", "add", "README.md"}));
  // The name and the address are given on the command line because the home used here holds no git
  // configuration, and git will not commit without an identity.
  ASSERT_TRUE(git({"-C", "origin", "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one"}));
  ASSERT_TRUE(git({"clone", "-q", "--bare", "origin", "origin.git"}));
  const std::string origin = (folder.path() / "origin.git").string();

  struct Case {
    std::string prompt;
    std::string said;
    std::string cloned_readme;  // under the working folder; empty when nothing is cloned
  };
  // The cases run in this order in one folder. For clone, what follows the URL is the target's
  // name, spaces included, and "checkout" stands in when there is none. The checkout command takes
  // the URL, a branch and then the folder. In its last case the clone succeeds and making the
  // branch fails, so README.md is there although the turn says that it failed.
  const Case cases[] = {
      {"clone " + origin, "message cloned", "checkout/README.md"},
      {"clone " + origin + " my copy", "message cloned", "my copy/README.md"},
      {"clone " + origin + " checkout", "message clone failed", ""},  // the first case's checkout is in the way
      {"clone", "message clone failed", ""},
      {"clone " + (folder.path() / "absent.git").string(), "message clone failed", ""},
      // A URL that looks like an option is taken as a URL, never as git's option.
      {"clone --upload-pack=touch" + std::string(" ") + "injected", "message clone failed", ""},
      // A checkout is a clone that then makes the branch asked for there and switches to it.
      {"checkout " + origin + " feature mine", "message cloned", "mine/README.md"},
      {"checkout " + origin + " --orphan odd", "message clone failed", "odd/README.md"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prompt_in(folder.path().string(), c.prompt).notes, std::vector<std::string>{c.said}) << c.prompt;
    if (!c.cloned_readme.empty()) {
      // A case whose field is empty makes no claim about files, as a failed clone need not leave a
      // readable file.
      EXPECT_EQ(file_text(folder.path() / c.cloned_readme), "# Demo\n") << c.prompt;
    }
  }
  // This is the second word of the option-like case. It would exist if that clone had made its
  // target folder, or if git had run touch on it.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "injected"));
  auto on_branch = [&](const std::string& checkout) {
    process::Command command{.program = "git", .args = {"-C", checkout, "branch", "--show-current"}, .cwd = folder.path().string()};
    auto ran = process::run(command);
    // A git that could not be started gives a text that is no branch name, so it cannot match the
    // expected "feature".
    return ran ? std::string(ran->out.begin(), ran->out.end()) : std::string("(git failed)");
  };
  EXPECT_EQ(on_branch("mine"), "feature\n");
  // The name of the first branch depends on git's default, as init was called without -b, so the
  // two repositories are compared with each other and not with a fixed name.
  EXPECT_EQ(on_branch("odd"), on_branch("origin"));  // the option-like name went nowhere
}

TEST_P(FakeWork, TheProgramsCheckoutRequestIsTakenAsItsCloneWithTheSubmodules) {
  qv_testing::TempDir folder;
  namespace process = qv_git::process;
  // Submodules on this disk: git clones them only where the file protocol is allowed.
  testing::ScopedEnv env;
  // Set before the first git command, because the submodule add below clones from this disk too.
  // An agent process must also be started after this, as it takes over the environment at its
  // start.
  env.set("GIT_CONFIG_COUNT", "1").set("GIT_CONFIG_KEY_0", "protocol.file.allow").set("GIT_CONFIG_VALUE_0", "always");
  auto git = [&](std::vector<std::string> args) { return git_ran(folder.path(), std::move(args)); };
  const std::vector<std::string> who = {"-c", "user.name=T", "-c", "user.email=t@example.com"};
  // The -c settings have to stand before the word commit, since git reads its general options only
  // ahead of the command's name.
  auto commit = [&](const std::string& repo, const std::string& message) {
    std::vector<std::string> args = {"-C", repo};
    args.insert(args.end(), who.begin(), who.end());
    args.insert(args.end(), {"commit", "-q", "-m", message});
    return git(args);
  };
  ASSERT_TRUE(git({"init", "-q", "-b", "main", "lib"}));
  std::ofstream(folder.path() / "lib" / "index.js") << "export {};\n";
  ASSERT_TRUE(git({"-C", "lib", "add", "index.js"}) && commit("lib", "lib"));
  ASSERT_TRUE(git({"init", "-q", "-b", "main", "app"}));
  std::ofstream(folder.path() / "app" / "README.md") << "# Demo\n";
  ASSERT_TRUE(git({"-C", "app", "add", "README.md"}));
  // The library is given by its absolute path, so a clone of app finds it from whatever folder it
  // is made in. The command also stages what it adds, so the commit after it needs no further add.
  ASSERT_TRUE(git({"-C", "app", "submodule", "add", "-q", (folder.path() / "lib").string(), "vendor/lib"}));
  ASSERT_TRUE(commit("app", "app"));
  const std::string app = (folder.path() / "app").string();

  struct Case {
    std::string into;  // under the working folder
    std::string then;
    std::string branch;
  };
  // The folder "app 3" shows that a name with a space is read up to the comma that follows it.
  // With no branch asked for, the checkout stays on main, the name given to init above.
  const Case cases[] = {
      {"app-2", "", "main"},
      {"app 3", "Then create the branch feature/ui from main and switch to it. ", "feature/ui"},
  };
  for (const Case& c : cases) {
    const std::string into = (folder.path() / c.into).string();
    // With an empty middle part this is two sentences. In the second case it reads: Check out
    // D/app into D/app 3, with its submodules. Then create the branch feature/ui from main and
    // switch to it. Tell me when the checkout is ready. The middle part brings its own closing
    // space.
    const std::string request =
        "Check out " + app + " into " + into + ", with its submodules. " + c.then + "Tell me when the checkout is ready.";
    EXPECT_EQ(prompt_in(folder.path().string(), request).notes, std::vector<std::string>{"message cloned"}) << request;
    // The file belongs to the library and not to app, so it is here only if the submodule was
    // cloned too; a plain clone leaves vendor/lib empty.
    EXPECT_EQ(file_text(folder.path() / c.into / "vendor" / "lib" / "index.js"), "export {};\n") << request;
    process::Command command{.program = "git", .args = {"-C", into, "branch", "--show-current"}, .cwd = folder.path().string()};
    auto ran = process::run(command);
    EXPECT_EQ(ran ? std::string(ran->out.begin(), ran->out.end()) : "(git failed)", c.branch + "\n") << request;
  }
  // Any other text that starts alike is no request.
  EXPECT_EQ(prompt_in(folder.path().string(), "Check out the README").notes, std::vector<std::string>{"message unknown command"});
}

TEST_P(FakeWork, TaskNestsItsCannedReadUnderItself) {
  const std::string task = R"({"claudeCode":{"toolName":"Task"}})";
  const std::string read = R"({"claudeCode":{"parentToolUseId":"call-task","toolName":"Read"}})";
  struct Case {
    std::string prompt;
    std::string description;
  };
  // Without words the description is empty, and not left out; the double space in the second case
  // must survive.
  const Case cases[] = {{"task", ""}, {"task look  at it all", "look  at it all"}};
  for (const Case& c : cases) {
    Turn turn = prompt_in("/elsewhere", c.prompt);
    EXPECT_EQ(turn.ending, "end_turn");
    // The inner call names call-task as its parent in its meta, which is how a client knows to
    // nest it. Its output is fixed: no "fs read" note appears, so the client was not asked for the
    // file. The inner call completes before the outer one.
    EXPECT_EQ(turn.notes, (std::vector<std::string>{
                              "call call-task " + c.description + " think pending in=" +
                                  Json{{"description", c.description}}.dump() + " meta=" + task,
                              R"(call call-task-read Read README.md read pending in={"file_path":"README.md"} meta=)" + read,
                              R"(update call-task-read completed out="# Demo" meta=)" + read,
                              R"(update call-task completed out="The subagent is done." meta=)" + task,
                              "message task done",
                          }))
        << c.prompt;
  }
}

TEST_P(FakeWork, AgentsFinishItsSubagentAfterTheTurnHasEnded) {
  struct Case {
    std::string words;
    std::string file;
  };
  // The first word after the command is the delay, where a plus sign is allowed, and the second is
  // the file to write. With the delay alone the file is found.txt.
  const Case cases[] = {{" +1", "found.txt"}, {" 0 gauges.txt", "gauges.txt"}};
  for (const Case& c : cases) {
    qv_testing::TempDir folder;
    // Seven notes are waited for because the turn is answered after the third; the other four come
    // later, while the client has to stay connected.
    Turn turn = prompt_in(folder.path().string(), "agents" + c.words, 7);
    EXPECT_EQ(turn.ending, "end_turn") << c.words;
    // The subagent's read and its message are heard under its own session, its start and its end
    // under the parent's. What is said after the turn has ended carries no message id, hence the
    // "(plain)" marks.
    EXPECT_EQ(turn.notes, (std::vector<std::string>{
                              "spawned sub-S-0 Explore: Read the gauges: Find every gauge and what it reads",
                              "[sub-S-0] call sub-S-0-read Read gauges.txt read in_progress",
                              "message the agents carry on",
                              "[sub-S-0] update sub-S-0-read completed",
                              "[sub-S-0] message found three gauges (plain)",
                              "subagent sub-S-0 completed",
                              "message the agents are done (plain)",
                          }))
        << c.words;
    // The file is read without further waiting, so it must have been written by the time the last
    // note is heard.
    EXPECT_EQ(file_text(folder.path() / c.file), "three gauges\n") << c.words;
  }
}

TEST_P(FakeWork, AgentsAloneWaitsItsDefaultDelayBeforeWritingFoundTxt) {
  qv_testing::TempDir folder;
  auto started = std::chrono::steady_clock::now();
  Turn turn = prompt_in(folder.path().string(), "agents", 7);
  // Only a lower limit is checked, as a slow machine may add to the time but cannot take from it.
  // The clock starts before the client connects, so that part is counted as well.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(turn.notes.back(), "message the agents are done (plain)");
  EXPECT_EQ(file_text(folder.path() / "found.txt"), "three gauges\n");
}

TEST_P(FakeWork, AgentsDelayIsPlainDecimalOrNothing) {
  struct Case {
    std::string word;
    std::optional<std::uint64_t> delay;
  };
  // One plus sign is accepted, a minus sign, a space or a unit is not. The largest value that 64
  // bits hold, 18446744073709551615, is still read, while the next number up gives nothing instead
  // of wrapping round to 0.
  const Case cases[] = {
      {"250", 250},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-5", std::nullopt},
      {"5ms", std::nullopt},
      {"++5", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fake::agents_delay(c.word), c.delay) << c.word;
}

TEST_P(FakeWork, WorkflowLaunchesInTheTextTheFollowerReads) {
  const std::string meta = R"( meta={"claudeCode":{"toolName":"Workflow"}})";
  // This path is part of the canned text and does not follow the working folder, which is
  // "/elsewhere" here. Its last part is the session's id, shortened by the recorder to "S".
  const std::string folder = "/home/omek/.claude/projects/-home-omek-demo/S";
  // The text arrives in the update's content and not as raw output, wrapped as a content block
  // that holds a text block.
  auto launched = [&](const std::string& task_id, const std::string& text) {
    return "update call-" + task_id + " completed content=" +
           Json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", text}}}}}).dump() + meta;
  };
  auto script = [](const std::string& name) {
    return Json{{"script", "export const meta = { name: '" + name + "', description: 'x' }"}}.dump();
  };
  const std::string opening = "Workflow launched in background. Task ID: ";
  struct Case {
    std::string prompt;
    std::string task_id;
    std::string raw_input;
    std::string launch_text;
  };
  // The words are the task, the script's name, the run and a mode. Without a run the text ends
  // after the summary; with r9 it gains the transcript folder, the script file and the run's id.
  // The mode resume changes only the call's input, to the script's path and the run, and idonly
  // drops the transcript line. Runs of spaces between the words do not matter, unlike in the write
  // command.
  const Case cases[] = {
      {"workflow", "w1", script("survey"), opening + "w1\nSummary: Survey every gauge"},
      {"workflow t7 audit", "t7", script("audit"), opening + "t7\nSummary: Survey every gauge"},
      {"workflow t7 audit r9", "t7", script("audit"),
       opening + "t7\nSummary: Survey every gauge\nTranscript dir: " + folder + "/subagents/workflows/r9\nScript file: " +
           folder + "/workflows/scripts/audit-r9.js\nRun ID: r9"},
      {"workflow t7 audit r9 resume", "t7",
       Json{{"scriptPath", folder + "/workflows/scripts/audit-r9.js"}, {"resumeFromRunId", "r9"}}.dump(),
       opening + "t7\nSummary: Survey every gauge\nTranscript dir: " + folder + "/subagents/workflows/r9\nScript file: " +
           folder + "/workflows/scripts/audit-r9.js\nRun ID: r9"},
      {"workflow t7   audit  r9   idonly ", "t7", script("audit"),
       opening + "t7\nSummary: Survey every gauge\nScript file: " + folder + "/workflows/scripts/audit-r9.js\nRun ID: r9"},
  };
  for (const Case& c : cases) {
    Turn turn = prompt_in("/elsewhere", c.prompt);
    EXPECT_EQ(turn.ending, "end_turn");
    EXPECT_EQ(turn.notes, (std::vector<std::string>{
                              "call call-" + c.task_id + " Workflow other pending in=" + c.raw_input + meta,
                              launched(c.task_id, c.launch_text),
                              "message started",
                          }))
        << c.prompt;
  }
}

TEST_P(FakeWork, DroppedEndsTheTurnWithAnErrorPastItsPendingCall) {
  Turn turn = prompt_in("/elsewhere", "dropped");
  // No update follows the call, so it is still pending when the turn ends. That is the state which
  // the error complains of, and the message is heard all the same.
  EXPECT_EQ(turn.notes, (std::vector<std::string>{"call call-dropped Workflow other pending",
                                                  "message Started the work in the background."}));
  // Searched for and not compared whole, since the error's text may have more around the agent's
  // own words.
  EXPECT_NE(turn.ending.find("Internal error: Claude ended the turn without returning results for tool calls: call-dropped"),
            std::string::npos)
      << turn.ending;
}

// How the test's client meets the turn: it serves the agent's file requests,
// or it cancels the turn at once.
enum class Client { serves, cancels };

// What a client sees of a turn on the wire: the agent's requests, what it
// says and the stop reason, up to that.
std::vector<std::string> heard_on(testing::Wire& wire, const std::string& session, Client client) {
  // Sent right after the prompt and before a line is read, so the cancel may reach the agent
  // before or during its wait; the notes must be the same in both cases.
  if (client == Client::cancels) {
    wire.send(Json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", session}}}});
  }
  std::vector<std::string> notes;
  for (auto lines = wire.next(1); !lines.empty(); lines = wire.next(1)) {
    std::string note = testing::note_of(lines.front(), session);
    if (note.starts_with("request ") && client == Client::serves) {
      // The client's text differs from the "on disk" in the seed file, so the words the agent says
      // show which of the two it read. A write is merely acknowledged, and nothing is put on the
      // disk for it.
      Json result = note == "request fs/read_text_file" ? Json{{"content", "from the client"}} : Json::object();
      // The answer needs the request's id, which the note does not carry, so it is taken from the
      // raw line.
      wire.send(Json{{"jsonrpc", "2.0"}, {"id", Json::parse(lines.front())["id"]}, {"result", result}});
    }
    if (note.starts_with("request ") || note.starts_with("say ") || note.starts_with("stop ")) notes.push_back(note);
    // The connection stays open after the turn, so asking for another line would only wait in
    // vain.
    if (note.starts_with("stop ")) break;
  }
  return notes;
}

// A client that did not offer file access in its handshake is never asked
// for it: the agent reads and writes in the working folder itself.
TEST(FakeFileAccess, OnlyAClientThatOfferedItIsAskedAndAnyWaitEndsOnACancel) {
  // Each right is offered separately, and only by the boolean true: a missing entry, false and the
  // text "true" all mean no. With reads alone the agent asks the client for a file to read but
  // writes by itself.
  const Json none = Json::object();
  const Json both = testing::kFileAccess;
  const Json refused = {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}};
  const Json reads = {{"fs", {{"readTextFile", true}}}};
  const Json writes_as_text = {{"fs", {{"readTextFile", "true"}, {"writeTextFile", "true"}}}};
  const std::vector<std::string> wrote = {"say write completed", "stop end_turn"};
  const std::vector<std::string> asked_to_write = {"request fs/write_text_file", "say write completed", "stop end_turn"};
  const std::vector<std::string> read_on_disk = {"say read: on disk", "stop end_turn"};
  struct Case {
    Json capabilities;
    std::string prompt;
    Client client;
    std::vector<std::string> heard;
    std::optional<std::string> written;  // notes.md after the turn
  };
  // In the cases that ask the client to write, notes.md must be absent afterwards, because this
  // client acknowledges without writing; a file there would mean that the agent had written it
  // too. When the agent writes by itself, a missing folder is not created and the write fails.
  const Case cases[] = {
      {none, "write notes.md two\\nlines", Client::serves, wrote, "two\nlines"},
      {refused, "write notes.md x", Client::serves, wrote, "x"},
      {reads, "write notes.md x", Client::serves, wrote, "x"},
      {writes_as_text, "write notes.md x", Client::serves, wrote, "x"},
      {none, "write missing/notes.md x", Client::serves, {"say write failed", "stop end_turn"}, std::nullopt},
      {both, "write notes.md x", Client::serves, asked_to_write, std::nullopt},
      {none, "read seed.txt", Client::serves, read_on_disk, std::nullopt},
      {refused, "read seed.txt", Client::serves, read_on_disk, std::nullopt},
      {writes_as_text, "read seed.txt", Client::serves, read_on_disk, std::nullopt},
      {none, "read absent.txt", Client::serves, {"say read: <error>", "stop end_turn"}, std::nullopt},
      {none, "read", Client::serves, {"say read: <error>", "stop end_turn"}, std::nullopt},
      {reads, "read seed.txt", Client::serves, {"request fs/read_text_file", "say read: from the client", "stop end_turn"},
       std::nullopt},
      // While the agent waits for the client, a cancel ends the turn.
      {both, "write notes.md x", Client::cancels, {"request fs/write_text_file", "stop cancelled"}, std::nullopt},
      {both, "read seed.txt", Client::cancels, {"request fs/read_text_file", "stop cancelled"}, std::nullopt},
      // git's ssh only sleeps: the clone runs until the cancel ends it.
      {none, "clone ssh://example.invalid/slow.git", Client::cancels, {"stop cancelled"}, std::nullopt},
  };
  testing::ScopedEnv env;
  // Git runs this command through a shell and adds the host and more words at its end. The ";:"
  // hands those to a command that does nothing, so sleep receives just its 30. Naming the variant
  // spares git from trying out which kind of ssh it has. The cancel must cut this sleep short.
  env.set("GIT_SSH_COMMAND", "sleep 30;:").set("GIT_SSH_VARIANT", "simple");
  for (testing::Over over : testing::both_ways()) {
    for (const Case& c : cases) {
      qv_testing::TempDir folder;
      // A new folder for each case keeps a notes.md written by one of them from being found by the
      // next.
      std::ofstream(folder.path() / "seed.txt") << "on disk";
      testing::Wire wire(over, c.capabilities);
      std::string session = wire.new_session(folder.path().string());
      wire.prompt(session, c.prompt);
      EXPECT_EQ(heard_on(wire, session, c.client), c.heard) << c.capabilities.dump() << " " << c.prompt << " " << testing::name_of(over);
      // Checked once the turn has stopped, so a write that the agent makes by itself must be
      // finished before it reports the end.
      EXPECT_EQ(file_text(folder.path() / "notes.md"), c.written) << c.capabilities.dump() << " " << c.prompt;
    }
  }
}

// The values must equal the names in fake_transports(), as prompt_in looks its transport up by
// them. The function below supplies the test names because googletest allows no hyphen in them,
// and "in-process" has one.
INSTANTIATE_TEST_SUITE_P(Transports, FakeWork, ::testing::Values("in-process", "process"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param == "process" ? std::string("Process") : std::string("InProcess");
                         });

}  // namespace
}  // namespace qv_agent
