/*
 * Keeps WebSocket sessions on one thread and tells them which streams changed. The public calls
 * only post work to that thread's context, so the session list, the subscriptions and the frame
 * queues need no lock. A connection goes through the handshake into a read loop that collects
 * subscriptions, while outgoing frames wait in the session's own queue. Pending handlers share
 * ownership of their session, so one that has left the list lives until they have run.
 */
#include "live.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <list>
#include <thread>

#include "qv_model/ids.hpp"
#include "qv_model/strict_json.hpp"

namespace team_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMessageLimit = 64 << 10;

struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket socket, std::string account, std::string token)
      : ws(std::move(socket)), account(std::move(account)), token(std::move(token)) {}

  websocket::stream<tcp::socket> ws;
  std::string account, token;
  std::set<std::string> streams;
  beast::flat_buffer buffer;
  std::deque<Live::Frame> queue;
  // True from the end of the handshake until close(); frames are sent only in between.
  bool open = false;

  // May be called again on a closed session, as errors are ignored. Closing the socket makes a
  // pending read finish with an error, which ends the read loop.
  void close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    open = false;
  }

  // A frame for a session still in its handshake waits for the handshake's end.
  void write(Live::Frame frame) {
    if (!beast::get_lowest_layer(ws).is_open()) return;
    queue.push_back(std::move(frame));
    // The frame being sent stays at the front, so a longer queue means a write is already running
    // and its handler will go on to this one. Starting another here would overlap two writes on
    // one stream, which Beast forbids.
    if (open && queue.size() == 1) next();
  }

  void next() {
    if (queue.empty() || !open) return;
    auto self = shared_from_this();
    // The frame is popped only once written, because the write refers to its bytes; pushing to the
    // back of a deque leaves the front in place. The default argument lets a ping, which reports
    // no size, use the same handler.
    auto done = [self](beast::error_code ec, std::size_t = 0) {
      if (ec) return self->close();
      self->queue.pop_front();
      self->next();
    };
    Live::Frame& frame = queue.front();
    switch (frame.type) {
      case Live::Frame::Type::text:
        ws.text(true);
        ws.async_write(asio::buffer(frame.bytes), done);
        break;
      case Live::Frame::Type::binary:
        ws.binary(true);
        ws.async_write(asio::buffer(frame.bytes), done);
        break;
      case Live::Frame::Type::ping:
        ws.async_ping({}, [done](beast::error_code ec) { done(ec); });
        break;
      case Live::Frame::Type::raw:
        asio::async_write(ws.next_layer(), asio::buffer(frame.bytes), done);
        break;
    }
  }
};

std::string changed(const std::string& stream, std::uint64_t head) {
  return nlohmann::ordered_json{{"type", "changed"}, {"stream", stream}, {"head", head}}.dump();
}

}  // namespace

struct Live::State {
  asio::io_context context;
  // Without this guard run() would return as soon as there was nothing to do, such as before the
  // first connection, and the thread would end.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  std::thread thread;
  std::list<std::shared_ptr<Session>> sessions;  // on the context's thread only
  unsigned refuse = 0;
  Subscribed subscribed;

  // Each handler starts the next read, so a session has one read pending at a time. Removing a
  // session that a drop already took off the list does nothing.
  void read(const std::shared_ptr<Session>& session) {
    session->ws.async_read(session->buffer, [this, session](beast::error_code ec, std::size_t) {
      if (ec) {
        session->close();
        sessions.remove(session);
        return;
      }
      if (session->ws.got_text()) {
        std::string text = beast::buffers_to_string(session->buffer.data());
        auto message = qv_model::strict_json::parse(text);
        if (message && message->is_object() && message->value("type", "") == "subscribe" &&
            message->contains("streams") && (*message)["streams"].is_array()) {
          std::vector<std::string> named;
          for (auto& id : (*message)["streams"]) {
            if (!id.is_string()) continue;
            // Unknown ids stay: a stream may become readable later.
            if (auto parsed = qv_model::StreamId::parse(id.get<std::string>())) {
              // Subscriptions add up: naming A and later B leaves both. The callback hears only
              // the ids of this message, in their parsed form.
              session->streams.insert(parsed->to_string());
              named.push_back(parsed->to_string());
            }
          }
          subscribed(session->token, named);
        }
      }
      // The next read appends to the buffer, so a message left in it would be parsed again
      // together with the new one.
      session->buffer.consume(session->buffer.size());
      read(session);
    });
  }
};

Live::Live(Subscribed subscribed) : state_(std::make_shared<State>()) {
  state_->subscribed = std::move(subscribed);
  state_->thread = std::thread([state = state_] { state->context.run(); });
}

Live::~Live() {
  // stop() makes run() return without waiting for open connections. The join has to follow, since
  // destroying a thread that is still joinable ends the process.
  state_->work.reset();
  state_->context.stop();
  state_->thread.join();
}

void Live::take(int fd, std::string head, std::string account, std::string token) {
  asio::post(state_->context, [state = state_, fd, head = std::move(head), account = std::move(account),
                               token = std::move(token)]() mutable {
    tcp::socket socket(state->context);
    beast::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) return;
    auto session = std::make_shared<Session>(std::move(socket), std::move(account), std::move(token));
    session->ws.read_message_max(kMessageLimit);
    // The request was already read from the socket, so the handshake takes it from these bytes;
    // the handler shares them to keep them alive until it is done.
    auto buffer = std::make_shared<std::string>(std::move(head));
    // Listed before the handshake's answer goes out, so that a drop or a
    // revoke that comes once the client has its answer closes this one too.
    state->sessions.push_back(session);
    session->ws.async_accept(asio::buffer(*buffer), [state, session, buffer](beast::error_code ec) {
      // A drop can close the socket after the handshake has succeeded but before this handler
      // runs, so the error code alone does not tell.
      const bool dropped = !beast::get_lowest_layer(session->ws).is_open();
      if (ec || dropped || state->refuse > 0) {
        // Only a handshake that would have stood uses up a refusal: with a count of 2, two failed
        // ones leave it at 2.
        if (!ec && !dropped) --state->refuse;
        session->close();
        state->sessions.remove(session);
        return;
      }
      session->open = true;
      session->next();
      state->read(session);
    });
  });
}

void Live::announce(const std::string& stream, std::uint64_t head, const std::set<std::string>& readers) {
  // The set is copied into the handler, so who may read is settled at the time of the call, even
  // if the handler runs later.
  asio::post(state_->context, [state = state_, stream, head, readers] {
    for (auto& session : state->sessions)
      if (session->streams.contains(stream) && readers.contains(session->account))
        session->write({Frame::Type::text, changed(stream, head)});
  });
}

void Live::nudge(const std::string& stream, std::uint64_t head, const std::set<std::string>& accounts) {
  asio::post(state_->context, [state = state_, stream, head, accounts] {
    for (auto& session : state->sessions)
      if (accounts.contains(session->account)) session->write({Frame::Type::text, changed(stream, head)});
  });
}

void Live::drop_all() {
  asio::post(state_->context, [state = state_] {
    // Closing runs no read handler on the spot; those come later through the context, so the list
    // does not change under this loop.
    for (auto& session : state->sessions) session->close();
    state->sessions.clear();
  });
}

void Live::drop_tokens(const std::set<std::string>& tokens) {
  asio::post(state_->context, [state = state_, tokens] {
    std::erase_if(state->sessions, [&](const std::shared_ptr<Session>& session) {
      if (!tokens.contains(session->token)) return false;
      session->close();
      return true;
    });
  });
}

void Live::refuse_next(unsigned count) {
  asio::post(state_->context, [state = state_, count] { state->refuse += count; });
}

void Live::send(Frame frame) {
  asio::post(state_->context, [state = state_, frame = std::move(frame)] {
    for (auto& session : state->sessions) session->write(frame);
  });
}

}  // namespace team_server
