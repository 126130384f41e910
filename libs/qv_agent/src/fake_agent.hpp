#pragma once
// The scripted agent's record and the operations its commands are written in.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qv_agent/line_input.hpp"
#include "qv_agent/pipe.hpp"
#include "qv_agent/rpc.hpp"

namespace qv_agent::fake {

using rpc::Json;

// The sending half, shared by the serving thread and any thread a command starts.
struct Out {
  std::mutex lock;  // the "out lock"
  std::unique_ptr<pipe::ByteWriter> writer;
};

// Writes the messages as lines in one write, so no other sender's line falls
// between them; a failed write is dropped, as the client is then gone.
void send_all_to(Out& out, const std::vector<Json>& messages);
// A session update, for threads that hold the writer but not the agent.
void update_to(Out& out, std::string_view session_id, Json update);

// A prompt is one line of text, so its "\n" pairs stand for line breaks.
std::string with_line_breaks(std::string text);

// The time `milliseconds` from now; past what the clock holds, its last time, as good as never.
line_input::LineInput::Clock::time_point from_now(std::uint64_t milliseconds);

// Why a command stopped waiting before it had what it waited for.
enum class Interrupted { cancelled, closed };

// The stop reason of a turn whose wait was interrupted: "cancelled", or none
// to stop serving, as the client has gone.
std::optional<std::string> stop_reason_after(Interrupted interrupted);
// Whether `message` is the client's cancel of the turn in `session_id`.
bool cancels(const Json& message, std::string_view session_id);

// One connection's agent, owned by the serving thread.
struct Agent {
  explicit Agent(std::unique_ptr<pipe::ByteReader> input, std::unique_ptr<pipe::ByteWriter> output);

  line_input::LineInput incoming;
  std::deque<Json> backlog;  // set aside while waiting for something else; handled before `incoming`
  bool initialized = false;  // "initialize" was answered; nothing else is served before
  bool client_reads_files = false;   // the client offered "fs/read_text_file"
  bool client_writes_files = false;  // the client offered "fs/write_text_file"
  std::set<std::string, std::less<>> sessions;  // made, resumed or forked on this connection
  std::map<std::string, Json, std::less<>> tool_servers;  // session id -> the "quorvell" HTTP entry it was given
  std::string working_folder = ".";
  std::string model = "fake-fast";
  std::string effort = "low";
  bool fast = false;
  std::vector<Json> prompt_blocks;  // of the latest prompt
  std::shared_ptr<Out> out;
  std::uint64_t next_request_id = 1;
  std::uint64_t turn_count = 0;  // turns finished on this connection, over all its sessions

  // The next message to handle; none once the input has ended and all was taken.
  std::optional<Json> next_message();

  void reply(const Json& id, Json result);
  void fail(const Json& id, std::int64_t code, std::string_view message);
  void update(std::string_view session_id, Json update);
  // A message chunk of the current turn; every chunk of one turn shares its message id.
  Json chunk(std::string_view session_id, std::string_view text) const;
  void say(std::string_view session_id, std::string_view text) { update(session_id, chunk(session_id, text)); }
  // The steering answer and a said text, always arriving together, answer first.
  void injected_and_say(const Json& steering_id, std::string_view session_id, std::string_view text);
  // Asks the client and waits for its answer, setting aside everything else
  // that arrives; a cancel of the turn in `session_id`, or the client
  // closing, ends the wait first.
  std::expected<Json, Interrupted> call(std::string_view session_id, std::string_view method, Json params);
  // Lets the turn in `session_id` take its time until `until`, setting aside
  // what arrives; a cancel, or the client closing, ends it early.
  std::optional<Interrupted> pause(std::string_view session_id, line_input::LineInput::Clock::time_point until);

  Json config() const;
};

// The pieces of a prompt after its command word: the next word, then the unsplit rest.
class WordPieces {
 public:
  explicit WordPieces(std::deque<std::string> pieces) : pieces_(std::move(pieces)) {}
  // The next piece; none when the prompt has no more.
  std::optional<std::string> take();

 private:
  std::deque<std::string> pieces_;
};

// Every piece left, joined with the single spaces the prompt was cut at.
std::string rest_of(WordPieces& pieces);

// A command word's turn: the stop reason, or none to stop serving without an answer.
using Command = std::optional<std::string> (*)(Agent& agent, const std::string& session_id, WordPieces& pieces);

// The handler of a command word; none for a word the agent does not know.
Command command_for(std::string_view word);

using CommandTable = std::map<std::string, Command, std::less<>>;
// Canned answers, flow commands, permission questions and plans.
const CommandTable& flow_commands();
// File, shell and process commands; tasks, subagents and workflows.
const CommandTable& work_commands();
// Calls of the session's tool server.
const CommandTable& tool_commands();
// Calls the session's "quorvell" tool `name` with `args`: the tool's text,
// or why it failed: "NAME failed: text" for a tool error, or "NAME
// unreachable: why" when the server could not be asked.
std::expected<std::string, std::string> call_quorvell_tool(Agent& agent, const std::string& session_id,
                                                           const std::string& name, const Json& args);
// The HTTP entry named "quorvell" among a session request's "mcpServers".
std::optional<Json> quorvell_entry(const Json& params);
// The answer to a prompt that the desktop program itself sends, known by its opening.
std::optional<std::string> canned_answer(std::string_view prompt_text);
// The program's request for a new checkout: "Check out " + address + " into "
// + folder + ", with its submodules.", then " Then create the branch " +
// name + " from …" when it names one; none for any other prompt.
struct CheckoutRequest {
  std::string url;
  std::string folder;
  std::optional<std::string> branch;
};
std::optional<CheckoutRequest> checkout_request(std::string_view prompt_text);
// The clone it asks for, as the command "checkout" (or "clone" without a branch) makes it.
std::optional<std::string> checkout_turn(Agent& agent, const std::string& session_id, const CheckoutRequest& request);

// The check a check run's prompt asks the agent to report, named in its
// report line; none for any other prompt.
std::optional<std::string> reported_check(std::string_view prompt_text);
// A check run's turn: the agent reports the verdict the check's instructions
// give it ("fake verdict pass \"summary\"", a pending one with "recheck N"
// minutes after its summary), calling the report tool once the
// client allows it; without such words it ends the turn without a report,
// and with the verdict "crash" it dies in the middle of the check. A landing
// run whose instructions say "fake lands" lands the branch first and reports
// whether it did; a run of the check "conflicts" without such words, in the
// branch's checkout, rebases the branch, resolves its conflicts and reports
// how that went.
std::optional<std::string> check_turn(Agent& agent, const std::string& session_id, const std::string& check,
                                      std::string_view prompt_text);

// The commands that greet, show what the agent was given, or fail on purpose.
std::optional<std::string> hello(Agent& agent, const std::string& session_id, WordPieces& pieces);
// Answers with the rest of the prompt, as words of its own.
std::optional<std::string> say(Agent& agent, const std::string& session_id, WordPieces& pieces);
std::optional<std::string> recall(Agent& agent, const std::string& session_id, WordPieces& pieces);
std::optional<std::string> whoami(Agent& agent, const std::string& session_id, WordPieces& pieces);
std::optional<std::string> attachments(Agent& agent, const std::string& session_id, WordPieces& pieces);
std::optional<std::string> hang(Agent& agent, const std::string& session_id, WordPieces& pieces);
std::optional<std::string> crash(Agent& agent, const std::string& session_id, WordPieces& pieces);
// Answers the prompt with an error and goes on serving, as an agent whose turn failed.
std::optional<std::string> fail(Agent& agent, const std::string& session_id, WordPieces& pieces);

}  // namespace qv_agent::fake
