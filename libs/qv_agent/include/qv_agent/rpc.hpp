#pragma once
// JSON-RPC 2.0 over lines: one JSON object per line on the peer's standard
// input and output. Requests are numbered and matched to their answers; the
// peer's requests and notifications go to an `Incoming` handler.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv_agent/error.hpp"
#include "qv_agent/pipe.hpp"

namespace qv_agent::rpc {

using Json = nlohmann::json;  // sorted keys: what the wire carries

struct RpcError {
  std::int64_t code = 0;
  std::string message;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};

using Answer = std::expected<Json, RpcError>;

// What the peer asks of us. Requests run on threads of their own, so both
// operations may be called on several threads at once.
class Incoming {
 public:
  virtual ~Incoming() = default;
  virtual Answer request(const std::string& method, const Json& params) = 0;
  virtual void notification(const std::string& method, const Json& params) = 0;
};

// A message longer than this ends the connection: a peer cannot fill our
// memory, and the request whose answer it may have been learns why.
inline constexpr std::size_t kLineLimit = 64u << 20;
// The peer's requests handled at once; more are refused until one ends.
inline constexpr std::size_t kConcurrentRequests = 32;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using OnAnswer = std::function<void(const Answer&)>;

  // Takes both ends; reading starts at once on the thread "acp-reader".
  static std::shared_ptr<Connection> start(std::unique_ptr<pipe::ByteReader> reader,
                                           std::unique_ptr<pipe::ByteWriter> writer,
                                           std::shared_ptr<Incoming> incoming, std::size_t line_limit = kLineLimit);
  // The same over a process's pipes, given as descriptors.
  static std::shared_ptr<Connection> start(int read_fd, int write_fd, std::shared_ptr<Incoming> incoming,
                                           std::size_t line_limit = kLineLimit);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Blocks until the answer comes, the connection is abandoned or reading ends.
  AgentResult<Json> send_request(std::string_view method, Json params, OnAnswer on_answer = {});
  AgentResult<void> notify(std::string_view method, Json params);
  // The peer sees the end of its input; answers to waiting requests still arrive.
  void close_writer();
  // Every waiting request fails now, and every later one at once.
  void abandon();
  bool closed() const { return closed_.load(); }
  // The peer closed its output (or it could not be read): the peer ended the talk, not us.
  bool output_ended() const { return output_ended_.load(); }

  struct Pending;  // one request waiting for its answer

 private:
  explicit Connection(std::unique_ptr<pipe::ByteWriter> writer) : writer_(std::move(writer)) {}
  AgentResult<void> send(const Json& message);
  void read_loop(std::unique_ptr<pipe::ByteReader> reader, std::shared_ptr<Incoming> incoming, std::size_t line_limit);
  void dispatch(Json message, const std::shared_ptr<Incoming>& incoming);
  void answer(Json message);
  void end_reading(std::optional<AgentError> cause);
  void fail_pending();
  AgentError failure();

  std::mutex writer_lock_;
  std::unique_ptr<pipe::ByteWriter> writer_;  // none once closed
  std::mutex pending_lock_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::optional<AgentError> cause_;  // under the pending lock: why requests fail, when not a plain close
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<bool> closed_{false};
  std::atomic<bool> output_ended_{false};
  std::atomic<std::size_t> serving_{0};  // the peer's requests under way
};

// The error the peer answered with, as one RpcError (its "data" folded into the message).
RpcError error_of(const Json& error);

}  // namespace qv_agent::rpc
