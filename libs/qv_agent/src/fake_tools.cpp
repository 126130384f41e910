// The scripted agent's calls of the session's tool server: MCP over HTTP, one
// JSON-RPC message per POST with the bearer header the session entry gave, as
// a real agent makes them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "fake_agent.hpp"

namespace qv_agent::fake {
namespace {

// Long enough for a tool that reads a large stream; a server that stops
// answering ends the call rather than the turn hanging.
constexpr std::chrono::seconds kReplyWait{60};

struct Place {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
};

// "http://127.0.0.1:port/path"; only a numeric IPv4 loopback host is reached.
std::expected<Place, std::string> place_of(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::unexpected("not an http URL: " + std::string(url));
  url.remove_prefix(kScheme.size());
  std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  Place place;
  place.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("no port in " + std::string(authority));
  place.host = std::string(authority.substr(0, colon));
  std::string_view port = authority.substr(colon + 1);
  // Parsing into a 16-bit number refuses an empty port and one out of range such as 70000. The
  // check of end also refuses trailing characters, as in "80x".
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), place.port);
  if (error != std::errc() || end != port.data() + port.size()) return std::unexpected("bad port in " + std::string(authority));
  return place;
}

// Owns one descriptor, so that each early return in post closes the connection. Copying is deleted
// because two owners would close the same number twice, and by then it could belong to something
// else.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One POST and its whole reply: the status and the body.
std::expected<std::pair<int, std::string>, std::string> post(const Place& place, const std::string& authorization,
                                                            const std::string& body) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(place.port);
  // inet_pton takes dotted numbers only, so a host name such as "localhost" ends here and no name
  // lookup takes place.
  if (::inet_pton(AF_INET, place.host.c_str(), &to.sin_addr) != 1) return std::unexpected("not an IPv4 host: " + place.host);
  // Close-on-exec keeps the connection out of programs the agent starts, which could otherwise
  // hold it open.
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return std::unexpected(std::string("no socket"));
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    return std::unexpected("cannot connect to " + place.host + ":" + std::to_string(place.port));
  }
  std::string request = "POST " + place.path + " HTTP/1.1\r\nHost: " + place.host + ":" + std::to_string(place.port) +
                        "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  // Each connection carries one request, as "Connection: close" announces. The length counts the
  // bytes of the body, not its characters.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // send may take only part of the data, so the loop drops what was sent and goes on with the
  // rest. MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would end the
  // process.
  for (std::string_view left = request; !left.empty();) {
    ssize_t sent = ::send(socket.fd(), left.data(), left.size(), MSG_NOSIGNAL);
    if (sent <= 0) return std::unexpected(std::string("the tool server closed while being sent to"));
    left.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string reply;
  // One deadline covers the whole reply, so a server that sends a few bytes at a time cannot
  // stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + kReplyWait;
  for (;;) {
    // The head may arrive in pieces, so its end is looked for again after each read.
    std::size_t head_end = reply.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      if (std::size_t at = reply.find("Content-Length: "); at != std::string::npos && at < head_end) {
        length = std::stoul(reply.substr(at + 16));
      }
      // The blank line takes four bytes: with head_end at 100 and a length of 20, the reply is
      // complete at 124 bytes.
      if (reply.size() >= head_end + 4 + length) {
        // "HTTP/1.1 " is nine characters long, so the number starts at offset 9. Any other opening
        // gives status 0, which request refuses because it is not 200.
        int status = reply.starts_with("HTTP/1.1 ") ? std::atoi(reply.c_str() + 9) : 0;
        return std::pair{status, reply.substr(head_end + 4, length)};
      }
    }
    // The time left is worked out anew on each pass. It is tested before poll is called, because a
    // negative timeout would make poll wait without end.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = socket.fd(), .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return std::unexpected(std::string("the tool server did not answer"));
    }
    char chunk[65536];
    ssize_t got = ::recv(socket.fd(), chunk, sizeof chunk, 0);
    if (got <= 0) return std::unexpected(std::string("the tool server closed before its reply"));
    reply.append(chunk, static_cast<std::size_t>(got));
  }
}

// The bearer header of an entry's headers, empty when it has none.
std::string authorization_of(const Json& entry) {
  // The entry is const, so each key is checked before it is indexed. With no such header the
  // result is empty, and post then leaves the Authorization line out.
  if (!entry.contains("headers") || !entry["headers"].is_array()) return "";
  for (const Json& header : entry["headers"]) {
    if (header.is_object() && header.value("name", "") == "Authorization" && header.contains("value") &&
        header["value"].is_string()) {
      return header["value"].get<std::string>();
    }
  }
  return "";
}

// What one JSON-RPC request to the entry's server answered as its result.
std::expected<Json, std::string> request(const Json& entry, std::uint64_t id, std::string_view method, Json params) {
  // A bad URL, a failed connection, an HTTP status other than 200, a body that is not JSON and a
  // JSON-RPC error all come back as a plain reason, which call_quorvell_tool puts after
  // "unreachable: ".
  auto place = place_of(entry.value("url", ""));
  if (!place) return std::unexpected(place.error());
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  auto answered = post(*place, authorization_of(entry), message.dump());
  if (!answered) return std::unexpected(answered.error());
  auto [status, body] = std::move(*answered);
  if (status != 200) return std::unexpected("HTTP " + std::to_string(status));
  // Parsing without exceptions gives a discarded value for bad JSON. That is no object either, so
  // the next check covers both cases.
  Json reply = Json::parse(body, nullptr, false);
  if (!reply.is_object()) return std::unexpected(std::string("not a JSON-RPC reply"));
  if (reply.contains("error")) return std::unexpected(reply["error"].value("message", std::string("an error")));
  return reply.value("result", Json());
}

// A tool's text, and whether the tool answered with an error.
struct ToolAnswer {
  std::string text;
  bool failed = false;
};

// Each call opens with its own initialize and then sends tools/call; nothing is kept from one call
// to the next. The ids come from the counter that Agent::call also uses, so requests to the client
// and to the server never share a number.
std::expected<ToolAnswer, std::string> call_tool(Agent& agent, const Json& entry, std::string_view name,
                                                 const Json& args) {
  Json hello = {{"protocolVersion", "2025-06-18"},
                {"capabilities", Json::object()},
                {"clientInfo", {{"name", "fake-acp-agent"}, {"version", "1.0.0"}}}};
  if (auto opened = request(entry, agent.next_request_id++, "initialize", std::move(hello)); !opened) {
    return std::unexpected(opened.error());
  }
  auto result = request(entry, agent.next_request_id++, "tools/call", {{"name", name}, {"arguments", args}});
  if (!result) return std::unexpected(result.error());
  ToolAnswer answer;
  // isError is the tool's own failure, and its text is still wanted, so it travels in the answer.
  // Only a request that got no result takes the error path.
  answer.failed = result->value("isError", false);
  if (result->contains("content") && (*result)["content"].is_array()) {
    // The text blocks are joined with nothing between them, and blocks without text are passed
    // over.
    for (const Json& block : (*result)["content"]) {
      if (block.is_object() && block.contains("text") && block["text"].is_string()) answer.text += block["text"].get<std::string>();
    }
  }
  return answer;
}

// Calls one tool as a tool call of the turn, shown to the client, and says
// what came back: "NAME: text", "NAME failed: text" for a tool error, or
// "NAME unreachable: why" when the server could not be asked.
void use_tool(Agent& agent, const std::string& session_id, const std::string& name, const Json& args) {
  // The counter is read here but not advanced. With it at 7 the id ends in "-7"; the two requests
  // then take 7 and 8, so the next call's id ends in "-9".
  std::string call_id = "call-" + name + "-" + std::to_string(agent.next_request_id);
  agent.update(session_id, {{"sessionUpdate", "tool_call"},
                            {"toolCallId", call_id},
                            {"title", name},
                            {"kind", "other"},
                            {"status", "in_progress"},
                            {"rawInput", args},
                            {"_meta", {{"claudeCode", {{"toolName", "mcp__quorvell__" + name}}}}}});
  auto answer = call_quorvell_tool(agent, session_id, name, args);
  agent.update(session_id, {{"sessionUpdate", "tool_call_update"},
                            {"toolCallId", call_id},
                            {"status", answer ? "completed" : "failed"}});
  // The error already holds the tool's name and what went wrong, so it is said as it stands.
  agent.say(session_id, answer ? name + ": " + *answer : answer.error());
}

// "tool NAME [ARGUMENTS]": one call, its arguments a JSON object ({} when left out).
std::optional<std::string> tool(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::optional<std::string> name = pieces.take();
  if (!name) {
    agent.say(session_id, "which tool?");
    return "end_turn";
  }
  std::string written = rest_of(pieces);
  // Text that does not parse gives a discarded value, which the object check below turns away
  // together with arrays and plain values.
  Json args = written.empty() ? Json::object() : Json::parse(written, nullptr, false);
  if (!args.is_object()) {
    agent.say(session_id, "the arguments are not a JSON object");
    return "end_turn";
  }
  use_tool(agent, session_id, *name, args);
  return "end_turn";
}

// "check_in [QUESTION]": reads the stream and its review, then asks the author the question.
std::optional<std::string> check_in(Agent& agent, const std::string& session_id, WordPieces& pieces) {
  std::string question = rest_of(pieces);
  if (question.empty()) question = "Shall I go on?";
  // The calls run in this order, and each reports its own outcome; a failed one does not keep the
  // next from being made.
  use_tool(agent, session_id, "read_stream", Json::object());
  use_tool(agent, session_id, "review_status", Json::object());
  use_tool(agent, session_id, "post_questions", {{"questions", Json::array({{{"question", question}}})}});
  return "end_turn";
}

}  // namespace

// Finds the session's server entry and calls the tool there. On success only the text is returned.
// The error is a full sentence starting with the name, where "failed" means the tool ran and
// reported an error and "unreachable" means that no tool result came back.
std::expected<std::string, std::string> call_quorvell_tool(Agent& agent, const std::string& session_id,
                                                           const std::string& name, const Json& args) {
  auto found = agent.tool_servers.find(session_id);
  if (found == agent.tool_servers.end()) return std::unexpected(name + " unreachable: no quorvell tool server");
  auto answer = call_tool(agent, found->second, name, args);
  if (!answer) return std::unexpected(name + " unreachable: " + answer.error());
  if (answer->failed) return std::unexpected(name + " failed: " + answer->text);
  return std::move(answer->text);
}

// Picks the first server entry that is both of type "http" and named "quorvell", and returns a
// copy, so the result does not depend on params staying alive. Parameters without a list of
// servers give none.
std::optional<Json> quorvell_entry(const Json& params) {
  if (!params.is_object() || !params.contains("mcpServers") || !params["mcpServers"].is_array()) return std::nullopt;
  for (const Json& entry : params["mcpServers"]) {
    if (entry.is_object() && entry.value("type", "") == "http" && entry.value("name", "") == "quorvell") return entry;
  }
  return std::nullopt;
}

// The table is built on the first call and lives as long as the process, so the returned reference
// stays valid.
const CommandTable& tool_commands() {
  static const CommandTable table = {{"check_in", check_in}, {"tool", tool}};
  return table;
}

}  // namespace qv_agent::fake
