// What a request to the tool server means: the session its token stands for,
// the MCP methods, the relay routes, and the choice of the tool a call runs.

#include "qv_client_core/mcp/server.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/siphash.hpp"
#include "qv_client_core/engine/token.hpp"
#include "qv_client_core/land/direct.hpp"
#include "qv_client_core/mcp/catalogue.hpp"
#include "qv_client_core/mcp/engine_tools.hpp"
#include "qv_model/strict_json.hpp"

namespace qv_client_core::mcp {

namespace {

nlohmann::json error_body(std::string_view text) { return {{"error", text}}; }

constexpr std::string_view kInstructions = "Tools for the Quorvell stream this session works on, and the project's other streams.";
constexpr std::string_view kNoStreamYet = "There is no Quorvell stream for this session yet: its first prompt makes one.";

// The slash in the prefix matters: "/relay/prompt" is a relay route, "/relayed" is not.
bool is_relay_route(std::string_view path) { return path == "/relay" || path.starts_with("/relay/"); }

// A tool that fails still gives a JSON-RPC result, marked with isError, so the agent can read the
// text; JSON-RPC errors are kept for requests the server cannot carry out.
nlohmann::json tool_result(const ToolOutcome& outcome) {
  nlohmann::json result{{"content", nlohmann::json::array({{{"type", "text"}, {"text", outcome.text}}})}};
  if (!outcome.ok) result["isError"] = true;
  return result;
}

}  // namespace

// Compares without stopping at the first difference, so the time taken does not tell how much of a
// guess was right. Only a difference in length returns early.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop as soon as a byte differs.
  volatile std::uint8_t differ = 0;
  for (std::size_t at = 0; at < a.size(); ++at) {
    // Differences are gathered with or, so a later equal byte cannot clear an earlier mismatch.
    differ = differ | static_cast<std::uint8_t>(a[at] ^ b[at]);
  }
  return differ == 0;
}

// The hash keys are random for each server, so the hashes in the token table mean nothing outside
// this instance.
ToolServer::ToolServer(SharedEngine engine, std::string address, Limits limits)
    : engine_(std::move(engine)), address_(std::move(address)), limits_(limits) {
  random_bytes(reinterpret_cast<std::uint8_t*>(hash_keys_), sizeof hash_keys_);
}

std::uint64_t ToolServer::token_hash(std::string_view token) const {
  siphash::SipHasher13 hasher(hash_keys_[0], hash_keys_[1]);
  hasher.write(token);
  return hasher.finish();
}

// Gives the connection settings an agent needs to reach this server. The token for a key is made
// on first use and then reused, so asking twice for a key gives the same header.
nlohmann::json ToolServer::server_for(const std::string& key) {
  // Held until the return, because the header is built from the table entry and both maps must
  // change together: by_hash finds the key for a token, by_key the token for a key.
  auto tokens = tokens_.lock();
  auto known = tokens->by_key.find(key);
  if (known == tokens->by_key.end()) {
    std::string token = new_token();
    tokens->by_hash.emplace(token_hash(token), Token{token, key});
    known = tokens->by_key.emplace(key, std::move(token)).first;
  }
  return {{"type", "http"},
          {"name", "quorvell"},
          {"url", "http://" + address_ + "/mcp"},
          {"headers", nlohmann::json::array({{{"name", "Authorization"}, {"value", "Bearer " + known->second}}})}};
}

// The prefix sets a session id apart from a stream id, since both are keys in the same token
// table. stream_of takes it off again.
nlohmann::json ToolServer::server_for_relay(const std::string& session) { return server_for("relay:" + session); }

void ToolServer::bind_relay(const std::string& session, const std::string& stream) {
  (*relayed_.lock())[session] = stream;
}

// The first handler stays: a later call drops the relays it brings and answers with the token
// already given out, so bridges handed out earlier keep working.
relay::Bridge ToolServer::accept_relays(std::unique_ptr<Relays> relays) {
  auto cell = relays_.lock();
  if (!*cell) *cell = RelaysCell{new_token(), std::shared_ptr<Relays>(std::move(relays))};
  return relay::Bridge{"http://" + address_ + "/relay", (*cell)->token};
}

// As with the relays, the first sink set is kept and later ones are ignored.
void ToolServer::set_sink(std::shared_ptr<Sink> sink) {
  auto kept = sink_.lock();
  if (!*kept) *kept = std::move(sink);
}

// The hash only narrows the search. Two tokens may share one, so every candidate is compared in
// full before its key is given out.
std::optional<std::string> ToolServer::key_of(std::string_view token) {
  auto tokens = tokens_.lock();
  auto [first, last] = tokens->by_hash.equal_range(token_hash(token));
  for (auto at = first; at != last; ++at) {
    if (same_secret(at->second.token, token)) return at->second.key;
  }
  return std::nullopt;
}

// A plain key is the stream id itself. A relay key is looked up at each request, so a session can
// hold its token before bind_relay names its stream; until then the result is empty and call
// answers that there is no stream yet.
std::string ToolServer::stream_of(const std::string& key) {
  if (!key.starts_with("relay:")) return key;
  auto relayed = relayed_.lock();
  // 6 is the length of "relay:".
  auto bound = relayed->find(key.substr(6));
  return bound == relayed->end() ? std::string() : bound->second;
}

bool ToolServer::from_relay(const Request& request) {
  if (!is_relay_route(request.path) || !request.token) return false;
  auto cell = relays_.lock();
  return *cell && same_secret(*request.token, (*cell)->token);
}

void ToolServer::relay_connection_closed() {
  // The cell is copied and the lock let go at the end of this statement, so the handler runs
  // without it and stays alive through its shared pointer.
  std::optional<RelaysCell> cell = *relays_.lock();
  if (cell) cell->handler->connection_closed();
}

// Serves the relay routes, which have a token of their own apart from the session tokens. The
// token is checked before the body is read; a body that cannot be read is answered 400.
Reply ToolServer::relay(const Request& request) {
  std::optional<RelaysCell> cell = *relays_.lock();
  if (!cell) return {401, error_body("no relays here")};
  if (!request.token || !same_secret(*request.token, cell->token)) return {401, error_body("unknown relay")};
  // No add-ons is a normal answer, sent as 202 without a body; otherwise they go out as JSON with
  // 200.
  auto answer = [](const auto& add_ons) -> Reply {
    if (!add_ons) return {202, std::nullopt};
    return {200, nlohmann::json(relay::to_json(*add_ons))};
  };
  if (request.path == "/relay/session") {
    auto ask = relay::read_session_ask(request.body);
    if (!ask) return {400, error_body(ask.error())};
    return answer(cell->handler->session(std::move(*ask)));
  }
  if (request.path == "/relay/prompt") {
    auto ask = relay::read_prompt_ask(request.body);
    if (!ask) return {400, error_body(ask.error())};
    return answer(cell->handler->prompt(std::move(*ask)));
  }
  // Every other path under the relay route is read as an observation.
  auto observation = relay::read_observation(request.body);
  if (!observation) return {400, error_body(observation.error())};
  // Answered 202 only once taken: a relay counts that as delivered.
  if (auto taken = cell->handler->observe(std::move(*observation)); !taken) return {503, error_body(taken.error())};
  return {202, std::nullopt};
}

// Tells whether answering may take long, from the request alone and without checking its token. A
// body that cannot be read counts as quick, since respond turns it down at once.
bool ToolServer::may_wait(const Request& request) {
  // A relay's questions wait for the hub; its observations only join a queue,
  // and a streamed turn posts thousands of them.
  if (is_relay_route(request.path)) return request.path == "/relay/session" || request.path == "/relay/prompt";
  if (request.method != "POST") return false;
  auto read = qv_model::strict_json::parse_message(request.body);
  if (!read || !read->is_object()) return false;
  auto method = read->find("method");
  return method != read->end() && *method == "tools/call";
}

// Handles one HTTP request: relay routes go to relay, the rest is JSON-RPC for the session its
// token stands for. The token is checked before method and body, so an unknown session gets 401
// whatever it sends.
Reply ToolServer::respond(const Request& request) {
  if (is_relay_route(request.path)) return relay(request);

  if (!request.token) return {401, error_body("unknown session")};
  std::optional<std::string> key = key_of(*request.token);
  if (!key) return {401, error_body("unknown session")};
  std::string stream = stream_of(*key);

  if (request.method == "DELETE") return {200, std::nullopt};
  if (request.method != "POST") return {405, std::nullopt};
  auto read = qv_model::strict_json::parse_message(request.body);
  // Nesting that is too deep keeps its own message, since such a body may well be JSON; other read
  // errors become "not JSON".
  if (!read) return {400, error_body(read.error() == qv_model::strict_json::kTooDeep ? read.error() : "not JSON")};
  const nlohmann::json& message = *read;
  // A message without an id is a notification, which JSON-RPC leaves unanswered, so it is accepted
  // and not acted on, even if its method is tools/call.
  if (!message.is_object() || !message.contains("id")) return {202, std::nullopt};

  const nlohmann::json& id = message["id"];
  if (!id.is_string() && !id.is_number() && !id.is_null()) {
    // The bad id cannot be echoed, so the error carries a null id. The HTTP status stays 200, as
    // for the other JSON-RPC errors.
    return {200, nlohmann::json{{"jsonrpc", "2.0"},
                                {"id", nullptr},
                                {"error", {{"code", -32600}, {"message", "the request's id is not a string, a number or null"}}}}};
  }
  auto method_at = message.find("method");
  std::string method = method_at != message.end() && method_at->is_string() ? method_at->get<std::string>() : "";
  // Stands in for missing params; it is static because params below is a reference and needs
  // something that outlives the expression.
  static const nlohmann::json kNull;
  auto params_at = message.find("params");
  const nlohmann::json& params = params_at != message.end() ? *params_at : kNull;
  auto param = [&](std::string_view name) -> const nlohmann::json* {
    if (!params.is_object()) return nullptr;
    auto found = params.find(name);
    return found == params.end() ? nullptr : &*found;
  };

  nlohmann::json response{{"jsonrpc", "2.0"}, {"id", id}};
  if (method == "initialize") {
    const nlohmann::json* version = param("protocolVersion");
    // The client's own version is echoed when it is a string; the fixed one is only the fallback.
    response["result"] = {{"protocolVersion", version && version->is_string() ? *version : nlohmann::json("2025-06-18")},
                          {"capabilities", {{"tools", nlohmann::json::object()}}},
                          {"serverInfo", {{"name", "quorvell"}, {"version", "0.1.0"}}},
                          {"instructions", kInstructions}};
  } else if (method == "ping") {
    response["result"] = nlohmann::json::object();
  } else if (method == "tools/list") {
    response["result"] = {{"tools", catalogue()}};
  } else if (method == "tools/call") {
    const nlohmann::json* name = param("name");
    const nlohmann::json* args = param("arguments");
    // A missing or non-string name becomes empty text and is left to call to refuse. Missing
    // arguments become an empty object, while given ones are passed on whatever their type.
    ToolOutcome outcome = call(stream, name && name->is_string() ? name->get_ref<const std::string&>() : std::string(),
                               args ? *args : nlohmann::json::object());
    response["result"] = tool_result(outcome);
  } else {
    response["error"] = {{"code", -32601}, {"message", "no method " + method}};
  }
  return {200, std::move(response)};
}

// Picks the tool by name. Those named here get the shared engine and take its lock themselves, so
// they can let go of it during long work; the rest run in call_held under one lock from start to
// end.
ToolOutcome ToolServer::call(std::string_view stream, std::string_view name, const nlohmann::json& args) {
  if (stream.empty()) return ToolOutcome::failure(std::string(kNoStreamYet));
  if (name == "why") return why(engine_, stream, args);
  if (name == "land") return land(engine_, stream, args);
  if (name == "merge_queue") return merge_queue(engine_, stream, args);
  if (name == "work_in_checkout") return work_in_checkout(engine_, stream, args);
  if (name == "architecture") return architecture(engine_, stream, args);
  if (name == "architecture_map" || name == "architecture_type" || name == "architecture_find" ||
      name == "architecture_would") {
    return architecture_look(engine_, stream, name, args);
  }
  if (name == "post_questions") return post_questions(stream, args);
  // Same answer as the held tool, but a long stream's lines are built with the lock let go.
  if (name == "read_stream") return read_stream_shared(engine_, stream, args);
  ToolOutcome outcome = call_held(stream, name, args);
  if (landing_passed(name, args, outcome)) {
    // The agent says it landed: the look that records it fetches, so the call's answer does not wait for it.
    try {
      // The thread outlives this call, so it takes its own engine handle and a copy of the id; the
      // stream view may be gone by then. call_held has already let go of the lock that
      // after_landing may need.
      std::thread([engine = engine_, id = std::string(stream)] { (void)land::after_landing(*engine, id); }).detach();
    } catch (const std::system_error&) {
      // The branch watcher's next look records the landing all the same.
    }
  }
  return outcome;
}

ToolOutcome ToolServer::call_held(std::string_view stream, std::string_view name, const nlohmann::json& args) {
  // Held until the handler returns, so the summaries and the engine state the tool works on belong
  // together.
  auto engine = engine_->lock();
  std::vector<StreamSummary> summaries = tool_summaries(*engine);
  auto summary = std::ranges::find(summaries, stream, &StreamSummary::id);
  // A token can outlive its stream, so the stream is looked for at each call, and before the tool
  // name: a call on a lost stream reports that even when the tool is unknown too.
  if (summary == summaries.end()) return ToolOutcome::failure("the stream is gone");
  auto tools = held_tools();
  auto tool = std::ranges::find(tools, name, &HeldTool::name);
  if (tool == tools.end()) return ToolOutcome::failure("no tool " + std::string(name));
  Call held{.stream = stream, .summary = *summary, .summaries = summaries, .args = args};
  return tool->handler(*engine, held);
}

}  // namespace qv_client_core::mcp
