// The scripted agent's file, shell and process commands, tasks, subagents and workflows.

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fake_agent.hpp"
#include "fake_work.hpp"
#include "qv_git/process.hpp"

namespace qv_agent::fake {

// Replaces the file's whole content. The folder must exist already, as none is made here. The
// stream is closed before it is checked, since buffered data may fail to reach the disk only then;
// a failed open also ends as false.
bool write_file(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  file.close();
  return !file.fail();
}

// None means a missing path, something other than a regular file, or a read error; an empty file
// gives an empty string. The type is checked before opening, so that a folder is never read as
// text and a named pipe cannot block the agent. Links are followed, so a caller that must not do
// so has to check first.
std::optional<std::string> file_text(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), {});
  if (file.bad()) return std::nullopt;
  return text;
}

namespace {

namespace fs = std::filesystem;
namespace process = qv_git::process;

// An absolute name replaces the working folder, as path joining does.
std::string joined_path(const Agent& agent, const std::string& name) {
  return (fs::path(agent.working_folder) / name).string();
}

Json tool_meta(std::string_view tool_name) { return {{"claudeCode", {{"toolName", tool_name}}}}; }

// The parent's tool call id in the metadata is what ties a subagent's call to the task that made
// it.
Json nested_tool_meta(std::string_view tool_name, std::string_view parent) {
  return {{"claudeCode", {{"toolName", tool_name}, {"parentToolUseId", parent}}}};
}

// Unlike Agent::chunk this needs no Agent and sets no message id, so the detached threads below,
// which hold only the output, can use it.
Json plain_chunk(std::string_view text) {
  return {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}};
}

// The folder a real agent keeps its transcripts in; nothing is written there.
std::string transcript_folder(const std::string& session_id) {
  return "/home/omek/.claude/projects/-home-omek-demo/" + session_id;
}

// Shows an edit as a tool call in three steps: announced with empty input, filled in with path and
// diff, then ended as completed or failed. The write itself happens between the last two, through
// the client when it offered to write files.
std::optional<std::string> write(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string name = pieces.take().value_or("out.txt");
  std::string content = with_line_breaks(pieces.take().value_or(""));
  std::string path = joined_path(agent, name);
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", "call-write"},
                            {"title", "Preparing file…"},
                            {"kind", "edit"},
                            {"status", "pending"},
                            {"rawInput", Json::object()}});
  // The same toolCallId makes this an update of the call announced above. oldText is null whether
  // or not the file exists, so the diff presents the content as a new file.
  agent.update(session_id,
               {{"sessionUpdate", "tool_call_update"},
                {"toolCallId", "call-write"},
                {"title", "Write " + name},
                {"rawInput", {{"file_path", path}, {"content", content}}},
                {"content", Json::array({{{"type", "diff"}, {"path", path}, {"oldText", nullptr}, {"newText", content}}})},
                {"locations", Json::array({{{"path", path}}})}});
  bool written = false;
  Json ended = {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "call-write"}};
  if (agent.client_writes_files) {
    auto answer =
        agent.call(session_id, "fs/write_text_file", {{"sessionId", session_id}, {"path", path}, {"content", content}});
    // A cancel or closed input ends the turn here, and the tool call gets no final update.
    if (!answer) return stop_reason_after(answer.error());
    written = !answer->contains("error");
    // The client's refusal is the tool's output, as a real agent shows it.
    const Json::json_pointer refusal("/error/message");
    // The pointer finds nothing when the answer has no error or the error has no message, so
    // rawOutput is set only when there is text to show.
    if (answer->contains(refusal) && (*answer)[refusal].is_string()) ended["rawOutput"] = (*answer)[refusal];
  } else {
    // A client that did not offer to write files is not asked to: the agent writes its own.
    written = write_file(path, content);
  }
  std::string outcome = written ? "completed" : "failed";
  ended["status"] = outcome;
  agent.update(session_id, ended);
  agent.say(session_id, "write " + outcome);
  return "end_turn";
}

// Reads through the client when it offered to, and otherwise straight from disk. The text is said
// after "read: ", with "<error>" standing for anything that gave no text; an empty file shows as
// nothing after the colon.
std::optional<std::string> read(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string path = joined_path(agent, pieces.take().value_or(""));
  std::optional<std::string> text;
  if (agent.client_reads_files) {
    auto answer = agent.call(session_id, "fs/read_text_file", {{"sessionId", session_id}, {"path", path}});
    if (!answer) return stop_reason_after(answer.error());
    const Json::json_pointer at("/result/content");
    // An error answer has no /result/content, so text stays empty and the turn goes on to say
    // "<error>".
    if (answer->contains(at) && (*answer)[at].is_string()) text = (*answer)[at].get<std::string>();
  } else {
    text = file_text(path);  // nor is one that did not offer to read them
  }
  agent.say(session_id, "read: " + text.value_or("<error>"));
  return "end_turn";
}

// Looks to the client like a shell command but does the work in this process with write_file.
// Unlike the write command it never asks the client to write, and it makes missing folders on the
// way.
std::optional<std::string> shell(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string name = pieces.take().value_or("out.txt");
  std::string content = with_line_breaks(pieces.take().value_or(""));
  // Shown as a real agent would write it; the quotes are not escaped, as no shell runs it.
  std::string command = "printf '%s' '" + content + "' > " + name;
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", "call-shell"},
                            {"title", "Terminal"},
                            {"kind", "execute"},
                            {"status", "pending"},
                            {"rawInput", Json::object()}});
  agent.update(session_id, {{"sessionUpdate", "tool_call_update"},
                            {"toolCallId", "call-shell"},
                            {"title", command},
                            {"rawInput", {{"command", command}, {"description", "Write " + name}}}});
  fs::path path = fs::path(agent.working_folder) / name;
  std::error_code ignored;  // a missing folder shows as the write failing
  fs::create_directories(path.parent_path(), ignored);
  bool written = write_file(path.string(), content);
  // The call ends as completed in both cases, as the command itself has run; a failed write shows
  // in rawOutput and in the closing words.
  agent.update(session_id, {{"sessionUpdate", "tool_call_update"},
                            {"toolCallId", "call-shell"},
                            {"status", "completed"},
                            {"rawOutput", written ? "(no output)" : "write failed"}});
  agent.say(session_id, written ? "shell wrote" : "shell failed");
  return "end_turn";
}

// Prints a file through a shell tool, so that its text comes back as the tool's output.
std::optional<std::string> cat(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string name = pieces.take().value_or("");
  std::string command = "cat " + name;
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", "call-cat"},
                            {"title", command},
                            {"kind", "execute"},
                            {"status", "pending"},
                            {"rawInput", {{"command", command}}}});
  // The file is read here and no shell is started. Text is set only when the file could be read,
  // and it decides the status, the output and the closing words together.
  std::optional<std::string> text = file_text(joined_path(agent, name));
  agent.update(session_id, {{"sessionUpdate", "tool_call_update"},
                            {"toolCallId", "call-cat"},
                            {"status", text ? "completed" : "failed"},
                            {"rawOutput", text.value_or("cat: " + name + ": No such file or directory")}});
  agent.say(session_id, text ? "printed " + name : "no " + name);
  return "end_turn";
}

// What the agent's process holds open, each descriptor by number and kind
// ("0 pipe, 1 pipe, 2 pipe"): run as a program of its own, the agent should
// hold nothing of the program that started it but its standard streams.
std::optional<std::string> descriptors(Agent& agent, const std::string& session_id, WordPieces&) {
  std::vector<std::pair<int, std::string>> held;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    // Opening the folder takes a descriptor of its own, which would show up in the list; its
    // number is kept so that the loop can leave it out.
    const int listing = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
      std::string_view name = entry->d_name;
      int fd = -1;
      // "." and ".." do not parse as numbers and are skipped here as well.
      if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{} || fd == listing) continue;
      std::error_code unread;
      std::string target = fs::read_symlink(fs::path("/proc/self/fd") / name, unread).string();
      // "pipe:[1234]" and "socket:[1234]" by their kind; a file by its path.
      auto bracket = target.find(":[");
      // "pipe:[1234]" is cut to "pipe", since the number in brackets differs from run to run. A
      // path without ":[" is kept whole.
      held.emplace_back(fd, bracket == std::string::npos ? target : target.substr(0, bracket));
    }
    ::closedir(folder);
  }
  // readdir promises no order. Sorting the pairs puts the descriptors in number order and makes
  // the answer repeatable.
  std::ranges::sort(held);
  std::string said;
  for (const auto& [fd, kind] : held) said += (said.empty() ? "" : ", ") + std::to_string(fd) + " " + kind;
  agent.say(session_id, "descriptors: " + said);
  return "end_turn";
}

// The shell returns as soon as it has put the command in the background, so the child waited for
// below is the shell and not the command. The turn's answer says only that the shell was started,
// not how the command fares.
std::optional<std::string> background(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  // As a real agent's shell tool leaves work running: a shell that puts the
  // command in the background and ends at once.
  process::Command command{.program = "sh", .args = {"-c", rest_of(pieces) + " &"}, .cwd = agent.working_folder};
  command.stdin_ = command.stdout_ = command.stderr_ = process::Stdio::inherit;
  auto child = process::spawn(command);
  if (!child) {
    agent.say(session_id, "could not start it");
    return "end_turn";
  }
  // The process outlives the turn; its reaper keeps it from lingering as a zombie.
  std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
  agent.say(session_id, "running in the background");
  return "end_turn";
}

// Runs git in the working folder until it ends or the turn is interrupted:
// true when it worked, false when it failed, a stop reason when interrupted.
std::variant<bool, std::optional<std::string>> run_git(Agent& agent, const std::string& session_id,
                                                      std::vector<std::string> args) {
  // A group of its own, so that a cancel ends git with whatever it started.
  process::Command command{.program = "git", .args = std::move(args), .cwd = agent.working_folder, .new_process_group = true};
  command.stdin_ = command.stdout_ = command.stderr_ = process::Stdio::inherit;
  // A failed spawn skips the loop and falls through to the false at the end.
  auto child = process::spawn(command);
  // A clone from far away takes its time: the turn listens between looks at git.
  while (child) {
    // Three outcomes are told apart: an error from the wait counts as failure, an exit status
    // gives success or failure, and an empty one means git is still running.
    auto status = child->try_wait();
    if (!status || *status) return status && (*status)->success();
    // The pause serves both as the wait between looks at git and as the place where a cancel is
    // noticed. On an interruption the negative pid addresses the whole process group, so helpers
    // git started for a clone end too, and the wait then reaps git itself.
    if (auto interrupted = agent.pause(session_id, from_now(20))) {
      ::kill(-child->pid(), SIGKILL);
      (void)child->wait();
      return stop_reason_after(*interrupted);
    }
  }
  // Reached only when git could not be started, since each way out of the loop returns.
  return false;
}

// Clones `url` into `folder` and, given a branch, makes it there and switches to it,
// as an agent asked for a new checkout of the project does.
std::optional<std::string> clone_into(Agent& agent, const std::string& session_id, const std::string& url,
                                      const std::string& folder, const std::optional<std::string>& branch) {
  // "--" first: a URL that looks like an option ("--upload-pack=...") stays a URL.
  auto cloned = run_git(agent, session_id, {"clone", "-q", "--recurse-submodules", "--", url, folder});
  // The second alternative is present only after an interruption, and its stop reason then ends
  // the turn with nothing said. Otherwise the bool is held, so the get below cannot throw.
  if (auto* stopped = std::get_if<std::optional<std::string>>(&cloned)) return *stopped;
  bool done = std::get<bool>(cloned);
  // The branch is made only after a clone that worked, since git is run inside the new folder
  // through -C.
  if (done && branch) {
    // A name that looks like an option is refused rather than handed to git as one.
    auto switched = branch->starts_with('-')
                        ? std::variant<bool, std::optional<std::string>>(false)
                        : run_git(agent, session_id, {"-C", folder, "switch", "-q", "-c", *branch});
    if (auto* stopped = std::get_if<std::optional<std::string>>(&switched)) return *stopped;
    done = std::get<bool>(switched);
  }
  // "clone failed" also covers a branch that could not be made; the cloned folder is then left in
  // place.
  agent.say(session_id, done ? "cloned" : "clone failed");
  return "end_turn";
}

// The folder defaults to "checkout", and without a branch clone_into leaves the clone on whatever
// branch git checked out.
std::optional<std::string> clone_repo(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string url = pieces.take().value_or("");
  return clone_into(agent, session_id, url, pieces.take().value_or("checkout"), std::nullopt);
}

std::optional<std::string> checkout(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string url = pieces.take().value_or("");
  // The branch is one word; the folder, the rest, may hold spaces.
  std::string rest = pieces.take().value_or("");
  // "fix-1 my folder" gives the branch "fix-1" and the folder "my folder". With "fix-1" alone no
  // space is found, so the folder is "checkout" and the substr below takes the whole text as the
  // branch.
  std::size_t space = rest.find(' ');
  std::string folder = space == std::string::npos ? "checkout" : rest.substr(space + 1);
  return clone_into(agent, session_id, url, folder, rest.substr(0, space));
}

// Plays a subagent inside the parent's own session: the nested read is told apart only by its
// metadata. The agents and subagents commands give each subagent a session of its own instead.
std::optional<std::string> task(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string description = rest_of(pieces);
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", "call-task"},
                            {"title", description},
                            {"kind", "think"},
                            {"status", "pending"},
                            {"rawInput", {{"description", description}}},
                            {"_meta", tool_meta("Task")}});
  // The nested call names "call-task" as its parent, so it is sent after that call was announced
  // and ended before that call ends.
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", "call-task-read"},
                            {"title", "Read README.md"},
                            {"kind", "read"},
                            {"status", "pending"},
                            {"rawInput", {{"file_path", "README.md"}}},
                            {"_meta", nested_tool_meta("Read", "call-task")}});
  agent.update(session_id, {{"sessionUpdate", "tool_call_update"},
                            {"toolCallId", "call-task-read"},
                            {"status", "completed"},
                            {"rawOutput", "# Demo"},
                            {"_meta", nested_tool_meta("Read", "call-task")}});
  agent.update(session_id, {{"sessionUpdate", "tool_call_update"},
                            {"toolCallId", "call-task"},
                            {"status", "completed"},
                            {"rawOutput", "The subagent is done."},
                            {"_meta", tool_meta("Task")}});
  agent.say(session_id, "task done");
  return "end_turn";
}

// Starts a subagent and ends the turn while it is still at work. A detached thread reports the
// rest after the delay, so the client gets updates for both sessions with no turn running.
std::optional<std::string> agents(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::optional<std::string> delay_word = pieces.take();
  // A missing delay and one that is no number both fall back to 300.
  std::uint64_t delay = delay_word ? agents_delay(*delay_word).value_or(300) : 300;
  std::string path = joined_path(agent, pieces.take().value_or("found.txt"));
  // The turn count keeps the ids of subagents started in different turns of one session apart.
  std::string sub_session = "sub-" + session_id + "-" + std::to_string(agent.turn_count);
  std::string call_id = sub_session + "-read";
  agent.update(session_id, {{"sessionUpdate", "subagent_spawned"},
                            {"subagentSessionId", sub_session},
                            {"name", "Explore"},
                            {"task", "Read the gauges"},
                            {"prompt", "Find every gauge and what it reads"},
                            {"capabilities", Json::object()}});
  agent.update(sub_session, {{"sessionUpdate", "tool_call"},
                             {"toolCallId", call_id},
                             {"title", "Read gauges.txt"},
                             {"kind", "read"},
                             {"status", "in_progress"}});
  agent.say(session_id, "the agents carry on");
  // The thread may outlive the turn, so it copies the values it needs and the output handle and
  // never touches agent. The end time is worked out as the thread is made, so the delay runs from
  // now and not from when the thread gets to run.
  std::thread([out = agent.out, session_id, sub_session, call_id, path, until = from_now(delay)] {
    std::this_thread::sleep_until(until);
    update_to(*out, sub_session, {{"sessionUpdate", "tool_call_update"}, {"toolCallId", call_id}, {"status", "completed"}});
    (void)write_file(path, "three gauges\n");
    // The file is written before this is said, so a client that reacts to the message can already
    // look for it.
    update_to(*out, sub_session, plain_chunk("found three gauges"));
    // The state change goes to the parent session, which also got the spawn; only the subagent's
    // own calls and words go to sub_session.
    update_to(*out, session_id,
              {{"sessionUpdate", "subagent_state_update"}, {"subagentSessionId", sub_session}, {"state", "completed"}});
    update_to(*out, session_id, plain_chunk("the agents are done"));
  }).detach();
  return "end_turn";
}

// Two (or the given number of) subagents at work side by side: each reads a
// file of its own in its own session, says what it found and ends.
std::optional<std::string> subagents(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  // agents_delay serves here as a plain number parser, so "3" and "+3" both give three subagents.
  // A count of 0 starts none and still says that they are done.
  std::uint64_t count = agents_delay(pieces.take().value_or("2")).value_or(2);
  std::vector<std::string> sessions;
  // Starting, reading and ending are separate loops, so that all the subagents are open at once; a
  // single loop would run them one after another.
  for (std::uint64_t n = 1; n <= count; ++n) {
    std::string sub = "sub-" + session_id + "-" + std::to_string(agent.turn_count) + "-" + std::to_string(n);
    sessions.push_back(sub);
    agent.update(session_id, {{"sessionUpdate", "subagent_spawned"},
                              {"subagentSessionId", sub},
                              {"name", "reader-" + std::to_string(n)},
                              {"task", "Read part " + std::to_string(n)},
                              {"prompt", "Read part " + std::to_string(n) + " and say what it holds"},
                              {"capabilities", Json::object()}});
  }
  for (std::size_t n = 0; n < sessions.size(); ++n) {
    // Sessions are indexed from 0 but named from 1, so the first one reads part-1.txt and later
    // says that part 1 is read.
    std::string file = "part-" + std::to_string(n + 1) + ".txt";
    agent.update(sessions[n], {{"sessionUpdate", "tool_call"},
                               {"toolCallId", sessions[n] + "-read"},
                               {"title", "Read " + file},
                               {"kind", "read"},
                               {"status", "in_progress"},
                               {"rawInput", {{"file_path", file}}},
                               {"_meta", tool_meta("Read")}});
  }
  for (std::size_t n = 0; n < sessions.size(); ++n) {
    // Each subagent ends its read and speaks in its own session before the parent session is told
    // that it completed.
    agent.update(sessions[n], {{"sessionUpdate", "tool_call_update"}, {"toolCallId", sessions[n] + "-read"}, {"status", "completed"}});
    agent.update(sessions[n], plain_chunk("part " + std::to_string(n + 1) + " is read"));
    agent.update(session_id,
                 {{"sessionUpdate", "subagent_state_update"}, {"subagentSessionId", sessions[n]}, {"state", "completed"}});
  }
  agent.say(session_id, "the subagents are done");
  return "end_turn";
}

// Ends the turn, then says the rest of the prompt after the delay, unprompted,
// as an agent does that carries on when its background work reports back.
std::optional<std::string> later(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  // The first word is used up as the delay even when it is no number, in which case 300 applies;
  // only what follows it is said later.
  std::uint64_t delay = agents_delay(pieces.take().value_or("")).value_or(300);
  std::string text = rest_of(pieces);
  agent.say(session_id, "back later");
  // As in agents, the thread works on copies, with the end time fixed as it is made, because the
  // turn is over before it speaks.
  std::thread([out = agent.out, session_id, text, until = from_now(delay)] {
    std::this_thread::sleep_until(until);
    update_to(*out, session_id, plain_chunk(text));
  }).detach();
  return "end_turn";
}

// Plays the launch of a background workflow: a tool call that completes at once with a text
// telling where the run can be followed. The words after the task id are, in order, the name, the
// run id and a flag; nothing is really started.
std::optional<std::string> workflow(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string task_id = pieces.take().value_or("w1");
  std::vector<std::string> words;
  std::string rest = pieces.take().value_or("");
  // Splits at spaces and drops empty words, so "a  b" gives "a" and "b". Without a further space
  // end becomes the size, and start then moves past it, which ends the loop.
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = std::min(rest.find(' ', start), rest.size());
    if (end > start) words.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  std::string name = words.size() > 0 ? words[0] : "survey";
  std::optional<std::string> run_id = words.size() > 1 ? std::optional(words[1]) : std::nullopt;
  std::string flag = words.size() > 2 ? words[2] : "";
  std::string folder = transcript_folder(session_id);
  std::string script_file = run_id ? folder + "/workflows/scripts/" + name + "-" + *run_id + ".js" : "";

  // Only the flag "resume" together with a run id points back at an earlier script; otherwise the
  // input carries the script itself, even when a run id is given.
  Json raw_input = run_id && flag == "resume"
                       ? Json{{"scriptPath", script_file}, {"resumeFromRunId", *run_id}}
                       : Json{{"script", "export const meta = { name: '" + name + "', description: 'x' }"}};
  std::string call_id = "call-" + task_id;
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", call_id},
                            {"title", "Workflow"},
                            {"kind", "other"},
                            {"status", "pending"},
                            {"rawInput", raw_input},
                            {"_meta", tool_meta("Workflow")}});
  // In the text form the desktop program's workflow follower reads.
  std::string launch = "Workflow launched in background. Task ID: " + task_id + "\nSummary: Survey every gauge";
  // Without a run id the text has just the task id and the summary. The flag "idonly" leaves out
  // the transcript folder but keeps the script file and the run id.
  if (run_id) {
    if (flag != "idonly") launch += "\nTranscript dir: " + folder + "/subagents/workflows/" + *run_id;
    launch += "\nScript file: " + script_file + "\nRun ID: " + *run_id;
  }
  agent.update(session_id,
               {{"sessionUpdate", "tool_call_update"},
                {"toolCallId", call_id},
                {"status", "completed"},
                {"_meta", tool_meta("Workflow")},
                {"content", Json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", launch}}}}})}});
  agent.say(session_id, "started");
  return "end_turn";
}

// Announces a call and never ends it: the tool call stays pending while the words claim that work
// was started.
std::optional<std::string> dropped(Agent& agent, const std::string& session_id, WordPieces&) {
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", "call-dropped"},
                            {"title", "Workflow"},
                            {"kind", "other"},
                            {"status", "pending"}});
  agent.say(session_id, "Started the work in the background.");
  return "dropped";  // the dispatcher answers with the error a real agent gives here
}

}  // namespace

std::optional<std::uint64_t> agents_delay(std::string_view word) {
  // from_chars takes no plus sign, so one is removed first. "+500" gives 500, while "++5", "-1",
  // "5x", an empty word and a number too large for 64 bits give none.
  if (word.starts_with('+')) word.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Takes the prompt apart from left to right, each part ending at the first match of the next fixed
// phrase. "Check out U into F, with its submodules. Then create the branch B from T" gives the url
// U, the folder F and the branch B; T is not kept.
std::optional<CheckoutRequest> checkout_request(std::string_view prompt_text) {
  static constexpr std::string_view kOpening = "Check out ", kInto = " into ", kSubmodules = ", with its submodules.",
                                    kBranch = " Then create the branch ", kFrom = " from ";
  // The sentence must open the prompt; the same words further in do not make it a checkout
  // request.
  if (!prompt_text.starts_with(kOpening)) return std::nullopt;
  std::string_view rest = prompt_text.substr(kOpening.size());
  // The first " into " ends the URL, so the folder may itself contain that word.
  std::size_t into = rest.find(kInto);
  if (into == std::string_view::npos) return std::nullopt;
  CheckoutRequest request{.url = std::string(rest.substr(0, into))};
  rest.remove_prefix(into + kInto.size());
  std::size_t submodules = rest.find(kSubmodules);
  if (submodules == std::string_view::npos) return std::nullopt;
  request.folder = std::string(rest.substr(0, submodules));
  rest.remove_prefix(submodules + kSubmodules.size());
  // The branch sentence is optional, and without it the branch stays unset, so clone_into only
  // clones. If " from " is missing, everything after the phrase is taken as the name.
  if (rest.starts_with(kBranch)) {
    rest.remove_prefix(kBranch.size());
    request.branch = std::string(rest.substr(0, rest.find(kFrom)));
  }
  return request;
}

// Shares clone_into with the clone and checkout commands, so a prompt in plain words and a
// scripted command behave and answer alike.
std::optional<std::string> checkout_turn(Agent& agent, const std::string& session_id, const CheckoutRequest& request) {
  return clone_into(agent, session_id, request.url, request.folder, request.branch);
}

const CommandTable& work_commands() {
  // Maps the word of a command to its function. The table is built once, on first use, and a new
  // command above is reachable from here only after it is added to the list.
  static const CommandTable table = {
      {"write", write},   {"read", read},       {"shell", shell},       {"background", background},
      {"clone", clone_repo}, {"checkout", checkout}, {"task", task},    {"agents", agents},     {"workflow", workflow},
      {"dropped", dropped}, {"cat", cat},       {"subagents", subagents}, {"later", later},
      {"descriptors", descriptors},
  };
  return table;
}

}  // namespace qv_agent::fake
