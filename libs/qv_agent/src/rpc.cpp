/*
 * Runs a line-based JSON-RPC connection on which both sides may ask. A detached reader thread
 * takes one message per line and sorts it: answers wake the caller blocked in `send_request`,
 * notifications run on the reader thread itself, and requests from the peer get a thread each.
 * Callers and the reader meet in the table `pending_`, keyed by request id and guarded by
 * `pending_lock_`, while `writer_lock_` keeps outgoing lines whole. However the connection ends,
 * `closed_` is set first and the table emptied after it, so that no caller is left waiting.
 */
#include "qv_agent/rpc.hpp"

#include <unistd.h>

#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "qv_git/process.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_agent::rpc {

// One request waiting for its answer, shared by the caller blocked on it and the thread that
// settles it. `on_answer` is set before the entry enters the table and needs no lock; `answer` and
// `dropped` are guarded by `lock`.
struct Connection::Pending {
  std::mutex lock;
  std::condition_variable ready;
  std::optional<Answer> answer;
  bool dropped = false;  // the table was emptied: no answer will come
  OnAnswer on_answer;

  // No value means that the request was dropped. Whoever settles an entry has first taken it out
  // of the table, so it is settled once, by an answer or by a drop.
  void settle(std::optional<Answer> value) {
    std::lock_guard guard(lock);
    if (value) {
      answer = std::move(value);
    } else {
      dropped = true;
    }
    ready.notify_all();
  }
};

namespace {

// Our own ids are unsigned counters, so 7 is accepted while -1, 7.0 and "7" give none and cannot
// match a waiting request.
std::optional<std::uint64_t> unsigned_id(const Json& id) {
  if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) return std::nullopt;
  return id.get<std::uint64_t>();
}

// What an error's "data" says, whatever its shape: agents put the reason in a
// text, in its "message" or "details", or in a shape of their own.
std::string detail_of(const Json& data) {
  if (data.is_string()) return data.get<std::string>();
  for (const char* key : {"message", "details"}) {
    if (auto inner = data.find(key); inner != data.end() && inner->is_string()) return inner->get<std::string>();
  }
  // Numbers, arrays and objects without either text are shown as compact JSON; bytes that are not
  // UTF-8 are replaced instead of making `dump` throw.
  return data.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// "64 MiB", "4 KiB", "100 bytes".
std::string size_text(std::size_t bytes) {
  // Zero is divisible by everything and would read "0 MiB" without the first test. Only exact
  // multiples are shortened: 65536 gives "64 KiB", 1536 stays "1536 bytes".
  if (bytes > 0 && bytes % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes > 0 && bytes % (std::size_t{1} << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

// Reads an error leniently: whatever is missing or of the wrong type keeps its default. Message
// "Internal error" with data {"error":{"message":"quota"}} becomes "Internal error: quota".
RpcError error_of(const Json& error) {
  RpcError out{.code = -32603, .message = "error"};
  if (!error.is_object()) return out;
  if (auto code = error.find("code"); code != error.end() && code->is_number_integer()) {
    if (code->is_number_unsigned() && code->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      // does not fit: keep the default
    } else {
      out.code = code->get<std::int64_t>();
    }
  }
  if (auto message = error.find("message"); message != error.end() && message->is_string()) {
    out.message = message->get<std::string>();
  }
  auto data = error.find("data");
  if (data == error.end() || data->is_null()) return out;
  std::string detail = detail_of(*data);
  std::string trimmed(qv_model::utf8::trim(detail));
  // Data that only repeats the message would say the same thing twice.
  if (trimmed.empty() || trimmed == out.message) return out;
  // Agents often wrap a service's JSON error in "data"; its message is the useful part.
  auto read = qv_model::strict_json::parse_message(trimmed);
  if (read) {
    const Json& parsed = *read;
    const Json* said = nullptr;
    Json::json_pointer pointer("/error/message");
    // The nested message wins over a top-level one. `contains` is asked first because `at` throws
    // on a missing path.
    if (parsed.contains(pointer)) {
      said = &parsed.at(pointer);
    } else if (parsed.is_object() && parsed.contains("message")) {
      said = &parsed.at("message");
    }
    if (said && said->is_string()) {
      out.message += ": " + said->get<std::string>();
      return out;
    }
  }
  // Data that is not JSON, or has no message text in it, is appended whole.
  out.message += ": " + trimmed;
  return out;
}

std::shared_ptr<Connection> Connection::start(std::unique_ptr<pipe::ByteReader> reader,
                                              std::unique_ptr<pipe::ByteWriter> writer,
                                              std::shared_ptr<Incoming> incoming, std::size_t line_limit) {
  std::shared_ptr<Connection> connection(new Connection(std::move(writer)));
  // The thread holds its own share of the connection, which therefore lives until reading ends
  // even if the caller lets go of it.
  auto thread = qv_model::threads::spawn_named(
      "acp-reader", [connection, reader = std::move(reader), incoming = std::move(incoming), line_limit]() mutable {
        connection->read_loop(std::move(reader), std::move(incoming), line_limit);
      });
  thread.detach();
  return connection;
}

std::shared_ptr<Connection> Connection::start(int read_fd, int write_fd, std::shared_ptr<Incoming> incoming,
                                              std::size_t line_limit) {
  return start(std::make_unique<pipe::FdReader>(read_fd), std::make_unique<pipe::FdWriter>(write_fd),
               std::move(incoming), line_limit);
}

AgentResult<void> Connection::send(const Json& message) {
  // Held across the write, so that lines sent by several threads never mix.
  std::lock_guard guard(writer_lock_);
  if (!writer_) return std::unexpected(AgentError::closed());
  std::string line;
  line.reserve(128);
  try {
    // `dump` throws on text that is not UTF-8. That fails this one message; nothing has been
    // written yet and the connection stays usable.
    line = message.dump();
  } catch (const std::exception& error) {
    return std::unexpected(AgentError::protocol(error.what()));
  }
  line.push_back('\n');
  if (!writer_->write(line)) return std::unexpected(AgentError::closed());
  return {};
}

// Blocks without a time limit until the answer comes or the table is emptied. It must not be
// called on the reader thread, for instance from `on_answer` or a notification, since that thread
// is the one that brings the answer.
AgentResult<Json> Connection::send_request(std::string_view method, Json params, OnAnswer on_answer) {
  std::uint64_t id = next_id_.fetch_add(1);
  auto pending = std::make_shared<Pending>();
  pending->on_answer = std::move(on_answer);
  {
    std::lock_guard guard(pending_lock_);
    // Entered before sending, as the answer may arrive before `send` returns.
    pending_.emplace(id, pending);
  }
  // Harmless when the entry has already been taken out by `fail_pending` or `answer`.
  auto forget = [&] {
    std::lock_guard guard(pending_lock_);
    pending_.erase(id);
  };
  // Tested after the entry is in: whoever closes sets the flag before emptying the table.
  if (closed_.load()) {
    forget();
    return std::unexpected(failure());
  }
  Json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (auto sent = send(request); !sent) {
    forget();
    return std::unexpected(sent.error());
  }
  std::unique_lock guard(pending->lock);
  // The condition also covers an entry settled before the wait began, whose wake-up would
  // otherwise be missed.
  pending->ready.wait(guard, [&] { return pending->answer.has_value() || pending->dropped; });
  if (!pending->answer) return std::unexpected(failure());
  // The outer optional says that an answer came; the inner value says whether the peer accepted or
  // refused.
  if (!*pending->answer) {
    const RpcError& error = pending->answer->error();
    return std::unexpected(AgentError::rejected(std::string(method), error.code, error.message));
  }
  return std::move(**pending->answer);
}

// Carries no id, so success means only that the line was written, not that the peer acted on it.
AgentResult<void> Connection::notify(std::string_view method, Json params) {
  return send({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// Waits for a write in progress; later sends report a closed connection. Reading goes on, so
// requests already sent can still be answered.
void Connection::close_writer() {
  std::lock_guard guard(writer_lock_);
  writer_.reset();
}

// Takes the whole table under the lock and settles outside it, so that an entry's lock is never
// taken inside `pending_lock_`. Dropped requests do not get their `on_answer` called.
void Connection::fail_pending() {
  std::map<std::uint64_t, std::shared_ptr<Pending>> failed;
  {
    std::lock_guard guard(pending_lock_);
    failed.swap(pending_);
  }
  for (auto& [id, pending] : failed) pending->settle(std::nullopt);
}

// Wakes the waiting callers but does not stop the reader thread. The flag comes first: a request
// entered after the table was emptied then finds it set and gives up by itself.
void Connection::abandon() {
  closed_.store(true);
  fail_pending();
}

void Connection::end_reading(std::optional<AgentError> cause) {
  {
    std::lock_guard guard(pending_lock_);
    // Stored before anyone is woken, because woken callers read it through `failure`.
    cause_ = std::move(cause);
  }
  closed_.store(true);
  fail_pending();
}

AgentError Connection::failure() {
  std::lock_guard guard(pending_lock_);
  return cause_.value_or(AgentError::closed());
}

void Connection::read_loop(std::unique_ptr<pipe::ByteReader> reader, std::shared_ptr<Incoming> incoming,
                           std::size_t line_limit) {
  bool too_deep = false;
  auto end = pipe::read_lines(*reader, line_limit, pipe::LongLines::Stop, [&](std::string& line) {
    // A stray byte spoils a character of one message, not the connection.
    if (!qv_model::utf8::valid(line)) line = qv_model::utf8::lossy(line);
    if (qv_model::utf8::trim(line).empty()) return true;
    auto message = qv_model::strict_json::parse_message(line);
    if (message) {
      dispatch(std::move(*message), incoming);
    } else if (message.error() == qv_model::strict_json::kTooDeep) {
      // Its id cannot be read safely, so a request of it could never be answered.
      too_deep = true;
      return false;
    }
    // A line that is not JSON at all is skipped too, and reading goes on.
    return true;
  });
  reader.reset();
  if (too_deep) {
    end_reading(AgentError::protocol("the agent sent a message with " + std::string(qv_model::strict_json::kTooDeep)));
    return;
  }
  if (end == pipe::LinesEnd::TooLong) {
    end_reading(AgentError::protocol("the agent sent a message larger than " + size_text(line_limit)));
    return;
  }
  // Not reached after a message too deep or too long, so the flag stays false when we were the
  // ones to stop reading.
  output_ended_.store(true);  // before the waiting requests learn of it
  end_reading(std::nullopt);
}

// Method and id make a request, a method alone a notification, an id alone an answer; anything
// else is dropped, a batch array included. Runs on the reader thread, so a slow notification holds
// up every later line.
void Connection::dispatch(Json message, const std::shared_ptr<Incoming>& incoming) {
  if (!message.is_object()) return;
  std::optional<std::string> method;
  if (auto found = message.find("method"); found != message.end() && found->is_string()) {
    method = found->get<std::string>();
  }
  std::optional<Json> id;
  // A null id counts as none, which makes a method with a null id a notification.
  if (auto found = message.find("id"); found != message.end() && !found->is_null()) id = *found;
  if (method && id && !id->is_string() && !id->is_number()) {
    (void)send({{"error", {{"code", -32600}, {"message", "the request's id is not a string, a number or null"}}},
                {"id", nullptr},
                {"jsonrpc", "2.0"}});
    return;
  }
  if (!method) {
    if (id) answer(std::move(message));
    return;
  }
  Json params = message.contains("params") ? std::move(message["params"]) : Json(nullptr);
  if (!id) {
    incoming->notification(*method, params);
    return;
  }
  // Each request of the peer runs on a thread of its own, so that a slow one
  // (a permission the author has not answered yet) holds up nothing else; their
  // number is bounded so that a peer cannot use up our threads.
  if (serving_.fetch_add(1) >= kConcurrentRequests) {
    // `fetch_add` has counted the refused request as well, so its place is given back.
    serving_.fetch_sub(1);
    (void)send({{"error", {{"code", -32000}, {"message", "too many requests at once"}}}, {"id", *id}, {"jsonrpc", "2.0"}});
    return;
  }
  auto self = shared_from_this();
  // `id` is copied rather than moved because the handler below still needs it if the thread cannot
  // start.
  auto serve = [self, incoming, method = std::move(*method), params = std::move(params), id = *id] {
    Answer result = incoming->request(method, params);
    if (result) {
      (void)self->send({{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(*result)}});
    } else {
      (void)self->send({{"error", {{"code", result.error().code}, {"message", result.error().message}}},
                        {"id", id},
                        {"jsonrpc", "2.0"}});
    }
    self->serving_.fetch_sub(1);
  };
  try {
    std::thread(std::move(serve)).detach();
  } catch (const std::system_error&) {
    // The thread that would have given the place back never ran.
    serving_.fetch_sub(1);
    (void)send({{"error", {{"code", -32603}, {"message", "cannot start a thread for the request"}}}, {"id", *id},
                {"jsonrpc", "2.0"}});
  }
}

void Connection::answer(Json message) {
  auto id = unsigned_id(message["id"]);
  if (!id) return;
  Answer result;
  if (message.contains("error")) {
    result = std::unexpected(error_of(message["error"]));
  } else {
    // An answer with neither error nor result counts as a null result.
    result = message.contains("result") ? std::move(message["result"]) : Json(nullptr);
  }
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard guard(pending_lock_);
    auto found = pending_.find(*id);
    // The first answer takes the entry out, so a second one with the same id ends here, as does
    // one to a request given up.
    if (found == pending_.end()) return;
    pending = std::move(found->second);
    pending_.erase(found);
  }
  // Runs on the reader thread with no lock held, before the caller wakes and before any later line
  // is handled. It must come before `settle`, which moves the result away.
  if (pending->on_answer) pending->on_answer(result);
  pending->settle(std::move(result));
}

}  // namespace qv_agent::rpc
