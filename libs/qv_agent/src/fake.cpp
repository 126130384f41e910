// The scripted agent's serving loop, its protocol methods and the prompt turn.

#include "qv_agent/fake.hpp"

#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "fake_agent.hpp"

namespace qv_agent::fake {
namespace {

// Ids handed out by any connection in this process, so a session opened on one connection can be
// resumed or forked on another. The transparent comparator allows lookups by string_view.
struct Sessions {
  std::mutex lock;  // the "sessions lock"
  std::set<std::string, std::less<>> ids;
};

// Built on first use, which the language makes thread-safe; access to the contents still needs the
// lock, which callers take themselves.
Sessions& sessions() {
  static Sessions shared;
  return shared;
}

// Counted without the sessions lock; the atomic increment alone keeps two threads from drawing the
// same number.
std::atomic<std::uint64_t> next_session{1};

// JSON-RPC has no code for a request that comes before the handshake, and the
// agent protocol's codes near it mean other things: -32000 asks the client to
// sign in, -32002 names a missing resource. A request that is well formed but
// not valid in the connection's state is an invalid request.
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;
constexpr std::int64_t kInternalError = -32603;

// A missing key, a value that is not a string and params that are not an object all give the
// fallback, so handlers need no type checks of their own for text.
std::string text_or(const Json& params, const char* key, std::string fallback) {
  if (params.is_object()) {
    auto found = params.find(key);
    if (found != params.end() && found->is_string()) return found->get<std::string>();
  }
  return fallback;
}

Json initialize_result() {
  return {{"protocolVersion", 1},
          {"agentCapabilities",
           {{"loadSession", false},
            {"promptCapabilities", {{"image", true}, {"embeddedContext", true}}},
            {"sessionCapabilities", {{"resume", Json::object()}, {"fork", Json::object()}}}}},
          {"agentInfo", {{"name", "fake-acp-agent"}, {"version", "1.0.0"}}},
          {"_meta", {{"steering", {{"supported", true}}}}},
          {"authMethods", Json::array()}};
}

// A protocol method's handler; true asks the serving loop to stop.
using Method = bool (*)(Agent& agent, const Json& id, const Json& params);

// Only a capability given as true counts: the protocol's default is false.
bool offered(const Json& params, const char* pointer) {
  Json::json_pointer at(pointer);
  // The presence test must come before at(), which throws on a missing path. The comparison is
  // between JSON values, so the string "true" or the number 1 does not count.
  return params.is_object() && params.contains(at) && params.at(at) == true;
}

bool initialize(Agent& agent, const Json& id, const Json& params) {
  // From here on handle() lets the other methods through. A repeated handshake is accepted and
  // overwrites both file capabilities.
  agent.initialized = true;
  agent.client_reads_files = offered(params, "/clientCapabilities/fs/readTextFile");
  agent.client_writes_files = offered(params, "/clientCapabilities/fs/writeTextFile");
  agent.reply(id, initialize_result());
  return false;
}

// Refuses a request for a session this connection has not opened; true when it did.
bool refused_unknown(Agent& agent, const Json& id, std::string_view session_id) {
  // Looks in the connection's own set, not the process-wide one: a session opened elsewhere has to
  // be resumed here before it can be prompted or configured.
  if (agent.sessions.contains(session_id)) return false;
  agent.fail(id, kInvalidParams, "session not found");
  return true;
}

// Keeps the session's own tool server, as a real agent connects to what it is given.
void keep_tool_server(Agent& agent, const std::string& session_id, const Json& params) {
  // Without an entry in the request the map is left as it was, so resuming a session on the same
  // connection keeps the server it was given before.
  if (auto entry = quorvell_entry(params)) agent.tool_servers[session_id] = std::move(*entry);
}

bool new_session(Agent& agent, const Json& id, const Json& params) {
  // The folder is held per connection, not per session, so the latest new or resumed session sets
  // it for all of them; a fork leaves it alone.
  agent.working_folder = text_or(params, "cwd", ".");
  std::string session_id = new_session_id("fake-session");
  agent.sessions.insert(session_id);
  keep_tool_server(agent, session_id, params);
  agent.reply(id, {{"sessionId", session_id}, {"configOptions", agent.config()}});
  return false;
}

bool resume_session(Agent& agent, const Json& id, const Json& params) {
  std::string session_id = text_or(params, "sessionId", "");
  // Asks the process-wide set, since the session may come from another connection; inserting it
  // below is what makes refused_unknown() accept it here.
  if (!known(session_id)) {
    agent.fail(id, kInvalidParams, "session not found");
    return false;
  }
  agent.working_folder = text_or(params, "cwd", ".");
  agent.sessions.insert(session_id);
  keep_tool_server(agent, session_id, params);
  agent.reply(id, {{"configOptions", agent.config()}});
  return false;
}

bool fork_session(Agent& agent, const Json& id, const Json& params) {
  static const Json::json_pointer fork_point("/_meta/vodevirur/air/fork/messageId");
  bool has_point = params.is_object() && params.contains(fork_point) && params.at(fork_point).is_string();
  // The fork point only has to be a string and the parent only has to be known to the process.
  // Neither is used further: the fork gets a fresh id and its own tool server from the request.
  if (!has_point || !known(text_or(params, "sessionId", ""))) {
    agent.fail(id, kInvalidParams, "no such session or fork point");
    return false;
  }
  std::string session_id = new_session_id("fake-fork");
  agent.sessions.insert(session_id);
  keep_tool_server(agent, session_id, params);
  agent.reply(id, {{"sessionId", session_id}});
  return false;
}

bool set_config_option(Agent& agent, const Json& id, const Json& params) {
  std::string session_id = text_or(params, "sessionId", "");
  if (refused_unknown(agent, id, session_id)) return false;
  // value() throws on anything but an object, hence the guard. A missing key becomes null, matches
  // no branch below and ends in the error answer.
  Json config_id = params.is_object() ? params.value("configId", Json()) : Json();
  Json value = params.is_object() ? params.value("value", Json()) : Json();
  if (config_id == "model" && value.is_string()) {
    // Any string is taken, whether or not config() lists it as an option, and it applies to all
    // sessions of the connection.
    agent.model = value.get<std::string>();
  } else if (config_id == "effort" && value.is_string()) {
    agent.effort = value.get<std::string>();
  } else if (config_id == "fast" && value.is_boolean()) {
    agent.fast = value.get<bool>();
  } else {
    agent.fail(id, kInvalidParams, "unknown option or value");
    return false;
  }
  // The notification goes out before the answer, and both carry the full option list, built after
  // the change.
  agent.update(session_id, {{"sessionUpdate", "config_option_update"}, {"configOptions", agent.config()}});
  agent.reply(id, {{"configOptions", agent.config()}});
  return false;
}

bool steer(Agent& agent, const Json& id, const Json& params) {
  if (refused_unknown(agent, id, text_or(params, "sessionId", ""))) return false;
  // Only the commands that wait take steering into a turn.
  agent.reply(id, {{"outcome", "promptRequired"}});
  return false;
}

// The command word, then the next word, then the unsplit rest; only a space separates.
std::pair<std::string, std::deque<std::string>> cut_words(const std::string& text) {
  // For example, "say a b c" gives "say" with the pieces "a" and "b c", and "say" alone gives no
  // pieces. Two spaces in a row produce an empty piece, so rest_of() can rebuild the text exactly.
  std::size_t first = text.find(' ');
  if (first == std::string::npos) return {text, {}};
  std::string rest = text.substr(first + 1);
  std::size_t second = rest.find(' ');
  if (second == std::string::npos) return {text.substr(0, first), {rest}};
  return {text.substr(0, first), {rest.substr(0, second), rest.substr(second + 1)}};
}

std::string prompt_text(const std::vector<Json>& blocks) {
  // Searches from the back because the command is in the last block with text; blocks before it
  // are context, which the recall command shows.
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
    if (block->is_object() && block->contains("text") && (*block)["text"].is_string()) {
      return (*block)["text"].get<std::string>();
    }
  }
  return "";
}

// The first match wins: the program's own prompts are recognised by their wording before the text
// is cut into a command word. No value returned means that serving stops.
std::optional<std::string> run_turn(Agent& agent, const std::string& session_id, const std::string& text) {
  if (auto answer = canned_answer(text)) {
    agent.say(session_id, *answer);
    return "end_turn";
  }
  if (auto check = reported_check(text)) return check_turn(agent, session_id, *check, text);
  if (auto request = checkout_request(text)) return checkout_turn(agent, session_id, *request);
  auto [word, pieces] = cut_words(text);
  Command command = command_for(word);
  // A null handler means an unknown word; the turn then ends normally with a message, not with an
  // error.
  if (!command) {
    agent.say(session_id, "unknown command");
    return "end_turn";
  }
  WordPieces word_pieces(std::move(pieces));
  return command(agent, session_id, word_pieces);
}

bool prompt(Agent& agent, const Json& id, const Json& params) {
  std::string session_id = text_or(params, "sessionId", "");
  if (refused_unknown(agent, id, session_id)) return false;
  // Cleared first so that a prompt without a block array does not run with the blocks of the
  // previous one.
  agent.prompt_blocks.clear();
  if (params.is_object() && params.contains("prompt") && params["prompt"].is_array()) {
    agent.prompt_blocks = params["prompt"].get<std::vector<Json>>();
  }
  std::optional<std::string> stop_reason = run_turn(agent, session_id, prompt_text(agent.prompt_blocks));
  // Leaves before the turn is counted and before anything is sent for it, so the request stays
  // unanswered; true travels through handle() and makes serve() return.
  if (!stop_reason) return true;

  // Failed and dropped turns count too. The figures grow with the count: the third turn reports
  // 3000 used, a cost of 0.03 and 450 total tokens.
  std::uint64_t n = ++agent.turn_count;
  agent.update(session_id, {{"sessionUpdate", "usage_update"},
                            {"used", 1000 * n},
                            {"size", 200000},
                            {"cost", {{"amount", 0.01 * static_cast<double>(n)}, {"currency", "USD"}}},
                            {"_meta",
                             {{"_claude/rateLimit",
                               {{"status", "allowed"},
                                {"rateLimitType", "five_hour"},
                                {"utilization", 0.25},
                                {"resetsAt", 1900000000}}}}}});
  // "failed" and "dropped" are markers between the commands and this function; they become error
  // answers and are not sent as stop reasons.
  if (*stop_reason == "failed") {
    agent.fail(id, kInternalError, "Internal error: the scripted agent failed the turn, as it was told");
  } else if (*stop_reason == "dropped") {
    agent.fail(id, kInternalError,
               "Internal error: Claude ended the turn without returning results for tool calls: call-dropped");
  } else {
    agent.reply(id, {{"stopReason", *stop_reason},
                     {"usage", {{"totalTokens", 150 * n}, {"inputTokens", 100 * n}, {"outputTokens", 50 * n}}}});
  }
  return false;
}

// Of these handlers only prompt() can return true and so end the serving loop.
const std::map<std::string, Method, std::less<>>& methods() {
  static const std::map<std::string, Method, std::less<>> table = {
      {"initialize", initialize},
      {"session/new", new_session},
      {"session/resume", resume_session},
      {"session/fork", fork_session},
      {"session/set_config_option", set_config_option},
      {"session/prompt", prompt},
      {"_session/steering", steer},
  };
  return table;
}

// True when the serving loop is to stop.
bool handle(Agent& agent, const Json& message) {
  // Notifications, and answers nobody waits for, get no answer.
  if (!message.is_object() || !message.contains("id")) return false;
  auto method = message.find("method");
  // A message with an id but no method is an answer to a request, and one that reaches this point
  // has nobody waiting for it.
  if (method == message.end() || !method->is_string()) return false;
  const Json& id = message["id"];
  auto handler = methods().find(method->get<std::string>());
  // Tested before the handshake, so an unknown method is "not supported" even on a connection that
  // is not initialized.
  if (handler == methods().end()) {
    agent.fail(id, kMethodNotFound, "not supported");
    return false;
  }
  if (!agent.initialized && handler->first != "initialize") {
    agent.fail(id, kInvalidRequest, "the connection is not initialized");
    return false;
  }
  // Absent params arrive as null, which is why the handlers check for an object before they read
  // from it.
  return handler->second(agent, id, message.value("params", Json()));
}

std::optional<Json> pop_front(std::deque<Json>& messages) {
  if (messages.empty()) return std::nullopt;
  Json message = std::move(messages.front());
  messages.pop_front();
  return message;
}

}  // namespace

std::string with_line_breaks(std::string text) {
  std::string broken;
  broken.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A backslash at the end or before another letter is kept. There is no way to escape the pair:
    // two backslashes and an "n" become one backslash and a line break.
    if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == 'n') {
      broken += '\n';
      ++at;
    } else {
      broken += text[at];
    }
  }
  return broken;
}

line_input::LineInput::Clock::time_point from_now(std::uint64_t milliseconds) {
  line_input::LineInput::Clock::time_point now = line_input::LineInput::Clock::now();
  // Adding a huge count to the current time would overflow, so the count is first compared with
  // the room left. The comparison is unsigned, and the value is turned into a signed duration only
  // once it is known to fit.
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(line_input::LineInput::Clock::time_point::max() - now);
  if (milliseconds >= static_cast<std::uint64_t>(room.count())) return line_input::LineInput::Clock::time_point::max();
  return now + std::chrono::milliseconds(milliseconds);
}

std::optional<std::string> stop_reason_after(Interrupted interrupted) {
  // Only a cancel gives the client an answer; for a closed client the empty result makes prompt()
  // stop the serving loop.
  if (interrupted == Interrupted::cancelled) return "cancelled";
  return std::nullopt;
}

bool cancels(const Json& message, std::string_view session_id) {
  if (!message.is_object()) return false;
  auto method = message.find("method");
  // A method that is not a string compares unequal, so it needs no type check.
  if (method == message.end() || *method != "session/cancel") return false;
  static const Json::json_pointer session_at("/params/sessionId");
  return message.contains(session_at) && message.at(session_at) == Json(session_id);
}

// The writer sits behind a shared pointer so that a thread started by a command can go on sending
// after this agent is destroyed.
Agent::Agent(std::unique_ptr<pipe::ByteReader> input, std::unique_ptr<pipe::ByteWriter> output)
    : incoming(std::move(input)), out(std::make_shared<Out>()) {
  out->writer = std::move(output);
}

std::optional<Json> Agent::next_message() {
  // Messages set aside during a wait arrived before those still unread, so taking them first keeps
  // the order of arrival. They are also handed out after the input has ended.
  if (auto message = pop_front(backlog)) return message;
  return incoming.next();
}

Json Agent::config() const {
  return Json::array({
      {{"id", "model"},
       {"name", "Model"},
       {"category", "model"},
       {"type", "select"},
       {"currentValue", model},
       {"options", Json::array({{{"value", "fake-fast"}, {"name", "Fake Fast"}},
                                {{"value", "fake-smart"}, {"name", "Fake Smart"}}})}},
      {{"id", "effort"},
       {"name", "Effort"},
       {"category", "thought_level"},
       {"type", "select"},
       {"currentValue", effort},
       {"options", Json::array({{{"group", "level"},
                                 {"name", "Level"},
                                 {"options", Json::array({{{"value", "low"}, {"name", "Low"}},
                                                          {{"value", "high"}, {"name", "High"}}})}}})}},
      {{"id", "fast"}, {"name", "Fast mode"}, {"category", "model_config"}, {"type", "boolean"}, {"currentValue", fast}},
  });
}

std::optional<std::string> WordPieces::take() {
  if (pieces_.empty()) return std::nullopt;
  std::string piece = std::move(pieces_.front());
  pieces_.pop_front();
  return piece;
}

std::string rest_of(WordPieces& pieces) {
  std::string text;
  bool first = true;
  while (auto piece = pieces.take()) {
    // A flag and not a test for empty text, because the first piece itself can be empty: the
    // pieces "" and "a" must give " a", with its leading space.
    if (!first) text += ' ';
    text += *piece;
    first = false;
  }
  return text;
}

bool known(std::string_view session_id) {
  std::lock_guard guard(sessions().lock);
  return sessions().ids.contains(session_id);
}

std::string new_session_id(std::string_view prefix) {
  // The process id keeps apart agents running at the same time, and the counter is shared by all
  // prefixes: in process 4242 a new session "fake-session-4242-1" may be followed by the fork
  // "fake-fork-4242-2".
  std::string id = fmt::format("{}-{}-{}", prefix, ::getpid(), next_session.fetch_add(1));
  std::lock_guard guard(sessions().lock);
  // Recorded before the id is returned, so it is already known when the client first hears of it
  // and tries it on another connection.
  sessions().ids.insert(id);
  return id;
}

// Handles one message at a time on the calling thread. True means a command asked to stop, false
// that the input ended and the backlog was used up.
bool serve(std::unique_ptr<pipe::ByteReader> input, std::unique_ptr<pipe::ByteWriter> output) {
  Agent agent(std::move(input), std::move(output));
  while (auto message = agent.next_message()) {
    if (handle(agent, *message)) return true;
  }
  return false;
}

}  // namespace qv_agent::fake
