#pragma once
// The agents' tool server: HTTP/1.1 on 127.0.0.1 at a port the system chose,
// one JSON-RPC message per POST, each agent session known by a bearer token
// of its own; the relay program's routes beside it with the relay token.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/sink.hpp"
#include "qv_client_core/mcp/call.hpp"
#include "qv_client_core/relay/bridge.hpp"
#include "qv_client_core/relay/records.hpp"
#include "qv_model/locked.hpp"

namespace qv_client_core::mcp {

// One parsed HTTP request.
struct Request {
  std::string method;       // the request line's first word, case kept
  std::string path = "/";   // its second word as sent, a query included
  std::string body;         // exactly content-length bytes
  std::optional<std::string> token;  // from "Authorization: Bearer ..."
  // As sent; a header given twice stands as empty, which no check takes.
  std::optional<std::string> host;
  std::optional<std::string> origin;
  bool keep_alive = true;
};

// Why a request may not reach the server whose port is `port`: a Host other
// than 127.0.0.1 or localhost with that port, or an Origin that is not of
// this computer, as a page another site loaded would send. None: it may.
std::optional<std::string> foreign_request(const Request& request, std::uint16_t port);

// What `respond` answers: a status and, unless empty, a JSON body.
struct Reply {
  std::uint16_t status = 200;
  std::optional<nlohmann::json> body;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// The relay program's requests as the desktop program takes them, each read
// as its record. Called from several request threads at once, with no lock of
// the server held.
class Relays {
 public:
  virtual ~Relays() = default;
  // Taken for recording; the error, answered in place of 202, when it is not,
  // so that the relay program keeps the observation in its spool.
  virtual std::expected<void, std::string> observe(relay::Observation observation) = 0;
  // None: the relayed session gets nothing extra.
  virtual std::optional<relay::SessionAddOns> session(relay::SessionAsk ask) = 0;
  // None: the prompt goes to the agent unchanged.
  virtual std::optional<relay::PromptAddOns> prompt(relay::PromptAsk ask) = 0;
  // A connection on which a relay program was answered has closed, as it
  // does when that relay ends. Called on the server's own threads: it must
  // return at once.
  virtual void connection_closed() = 0;
};

// How much a connection may take of the server. Connections cost no thread
// while they wait, and an idle or slow one is closed past these.
struct Limits {
  // Open connections past which each new one closes the one that has waited
  // longest for a request, so idle keep-alive sockets cannot use up
  // descriptors; only once it has waited this long, so that a client between
  // two requests does not lose its socket as it sends.
  std::size_t crowded = 256;
  std::chrono::milliseconds crowded_idle{std::chrono::seconds(2)};
  std::chrono::milliseconds idle{std::chrono::minutes(5)};     // waiting for a request to begin
  std::chrono::milliseconds request{std::chrono::seconds(30)};  // from its first byte to its last; also a reply's write
  // Connections whose request has begun and not yet ended, from one peer
  // address and in all: past either bound the one of them that began longest
  // ago is closed, so that clients sending a byte now and then cannot hold
  // descriptors by the thousand, while a request sent whole is never among them.
  std::size_t half_sent_per_peer = 64;
  std::size_t half_sent = 256;
};

// The descriptors a connection may never take: those the program needs for
// its own work (git, agents, the store), a quarter of the limit and at least 64.
std::size_t reserved_descriptors(std::size_t limit);

// The largest body read; one byte more closes the connection without a reply.
inline constexpr std::size_t kBodyLimit = 1 << 20;

class ToolServer : public qv_client_core::ToolServer, public std::enable_shared_from_this<ToolServer> {
 public:
  // Binds 127.0.0.1 at a port the system chooses and starts the threads
  // "mcp", the event loops of the connections; the error text of the step that failed.
  static std::expected<std::shared_ptr<ToolServer>, std::string> start(SharedEngine engine, Limits limits = {});

  ToolServer(SharedEngine engine, std::string address, Limits limits);
  ToolServer(const ToolServer&) = delete;
  ToolServer& operator=(const ToolServer&) = delete;

  // host:port, as every URL the server hands out has it.
  const std::string& address() const { return address_; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1))); }

  // The session entry for `key` (a stream id, or "relay:" and a relayed
  // session): {"headers": [{"name": "Authorization", "value": "Bearer " +
  // token}], "name": "quorvell", "type": "http", "url": ".../mcp"}. A key keeps
  // the one token it was first given.
  nlohmann::json server_for(const std::string& key) override;
  nlohmann::json server_for_relay(const std::string& session) override;
  // The relayed session works on `stream` from its next request on.
  void bind_relay(const std::string& session, const std::string& stream) override;
  // Installs the relay handler once; a later call gets the first bridge back.
  relay::Bridge accept_relays(std::unique_ptr<Relays> relays);
  void set_sink(std::shared_ptr<Sink> sink) override;

  // What one request means; never fails, every problem is a reply.
  Reply respond(const Request& request);
  // Whether the request is a relay program's, with the relay token.
  bool from_relay(const Request& request);
  // Tells the relay handler that a connection of a relay program has closed.
  void relay_connection_closed();
  // Whether `respond` may wait on the engine, a tool or the relay handler:
  // a relay's question or a tools/call. Every other request is answered at once.
  static bool may_wait(const Request& request);
  // One tool call of the session working on `stream` (empty: none yet).
  ToolOutcome call(std::string_view stream, std::string_view name, const nlohmann::json& args);
  // A stream-held tool, run under the engine lock.
  ToolOutcome call_held(std::string_view stream, std::string_view name, const nlohmann::json& args);
  ToolOutcome post_questions(std::string_view stream, const nlohmann::json& args);

 private:
  friend struct Listener;
  struct Token {
    std::string token;
    std::string key;
  };
  // The session key a token stands for; none for a token never made.
  std::optional<std::string> key_of(std::string_view token);
  std::string stream_of(const std::string& key);
  Reply relay(const Request& request);
  std::uint64_t token_hash(std::string_view token) const;

  SharedEngine engine_;
  std::string address_;
  Limits limits_;
  // Tokens are found by a keyed hash of them and then compared in constant
  // time, so neither the map nor the comparison tells how close a guess was.
  std::uint64_t hash_keys_[2];
  struct Tokens {
    std::unordered_multimap<std::uint64_t, Token> by_hash;
    std::unordered_map<std::string, std::string> by_key;  // key -> token
  };
  qv_model::Locked<Tokens> tokens_{"tokens lock"};
  qv_model::Locked<std::unordered_map<std::string, std::string>> relayed_{"relayed lock"};
  struct RelaysCell {
    std::string token;
    std::shared_ptr<Relays> handler;
  };
  qv_model::Locked<std::optional<RelaysCell>> relays_{"relays lock"};
  qv_model::Locked<std::shared_ptr<Sink>> sink_{"sink lock"};
};

// Whether two texts are equal, in a time that depends on their lengths only.
bool same_secret(std::string_view a, std::string_view b);
// One element of post_questions' "questions" as the questions service takes it.
std::expected<qv_model::AskedQuestion, std::string> asked_question(const nlohmann::json& element);

}  // namespace qv_client_core::mcp
