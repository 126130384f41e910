// The tool server's socket side: a few event loops, each on a thread "mcp",
// serve every connection, however many. A request that cannot wait is answered
// on its loop; a tool call or a relay post goes to the lanes, where the
// sessions take turns at the threads that answer them. Asio stays in this file.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/sockets.hpp"
#include "qv_client_core/mcp/server.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::mcp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// An unsigned decimal: digits only after at most one plus sign, within 64 bits.
std::optional<std::size_t> content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::size_t number = 0;
  for (char digit : value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    auto value_of = static_cast<std::size_t>(digit - '0');
    if (number > (SIZE_MAX - value_of) / 10) return std::nullopt;
    number = number * 10 + value_of;
  }
  return number;
}

bool equals_ascii_case(std::string_view value, std::string_view lower) {
  if (value.size() != lower.size()) return false;
  for (std::size_t at = 0; at < value.size(); ++at) {
    char c = value[at];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[at]) return false;
  }
  return true;
}

std::string_view reason(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Method Not Allowed";
  }
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool loopback_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// "http://localhost:5173" and the like: a page served from this computer.
bool loopback_origin(std::string_view origin) {
  std::string text = lower_ascii(origin);
  std::string_view rest = text;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  std::size_t port = rest.rfind(':');
  if (port != std::string_view::npos && port + 1 < rest.size() && rest.find(']', port) == std::string_view::npos) {
    std::string_view digits = rest.substr(port + 1);
    if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
    rest = rest.substr(0, port);
  }
  return loopback_host(rest);
}

std::string reply_bytes(const Reply& reply) {
  // A text that quotes bytes of the request which are not UTF-8 must not fail the reply.
  std::string body =
      reply.body ? reply.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : std::string();
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason(reply.status)) + "\r\n";
  out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}


// What the bytes read so far of a connection hold.
struct Parsed {
  enum class State { More, Broken, Whole };
  State state = State::More;
  Request request;
  std::size_t used = 0;  // the whole request's bytes
};

// Reads the request at the front of `bytes`; `ended` when the client sent
// all it will. Broken closes the connection without a reply.
Parsed parse_request(std::string_view bytes, bool ended) {
  using State = Parsed::State;
  Parsed out;
  std::size_t at = 0;
  // The next line with its line feed, or what is left once the stream ended.
  auto next_line = [&](std::string_view& line) -> State {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) {
      // A line that never ends would grow without bound.
      if (bytes.size() - at > kBodyLimit) return State::Broken;
      if (!ended) return State::More;
      end = bytes.size() - 1;
    }
    line = bytes.substr(at, end + 1 - at);
    at = end + 1;
    return State::Whole;
  };
  auto broken = [&] {
    out.state = State::Broken;
    return out;
  };
  auto more = [&] {
    out.state = State::More;
    return out;
  };

  std::string_view first;
  if (State got = next_line(first); got != State::Whole) return got == State::More ? more() : broken();
  if (first.empty() || !qv_model::utf8::valid(first)) return broken();
  auto words = qv_model::utf8::words(first);
  if (words.empty()) return broken();
  Request& request = out.request;
  request.method = std::string(words[0]);
  if (words.size() > 1) request.path = std::string(words[1]);

  std::size_t length = 0;
  std::size_t header_bytes = 0;
  for (;;) {
    std::string_view line;
    if (State got = next_line(line); got != State::Whole) return got == State::More ? more() : broken();
    if (!qv_model::utf8::valid(line)) return broken();
    if (line.empty()) break;  // the end of the stream ends the headers
    // However many lines, a header block stays within the body's limit.
    header_bytes += line.size();
    if (header_bytes > kBodyLimit) return broken();
    std::string_view text = qv_model::utf8::trim_end(line);
    if (text.empty()) break;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return broken();
    std::string name = lower_ascii(text.substr(0, colon));
    std::string_view value = qv_model::utf8::trim(text.substr(colon + 1));
    if (name.empty()) continue;
    if (name == "connection") {
      request.keep_alive = !equals_ascii_case(value, "close");
    } else if (name == "authorization") {
      if (value.size() >= 7 && value.starts_with("Bearer ")) {
        request.token = std::string(value.substr(7));
      } else {
        request.token.reset();
      }
    } else if (name == "host" || name == "origin") {
      auto& kept = name == "host" ? request.host : request.origin;
      kept = kept ? std::string() : std::string(value);
    } else if (name == "content-length") {
      auto parsed = content_length(value);
      if (!parsed) return broken();
      length = *parsed;
    }
  }
  if (length > kBodyLimit) return broken();
  if (bytes.size() - at < length) return ended ? broken() : more();
  request.body = std::string(bytes.substr(at, length));
  out.used = at + length;
  out.state = State::Whole;
  return out;
}

// Threads that answer requests, taken in turn by the sessions: each session
// (its lane) has at most `kRunningPerLane` requests running, the rest of its
// requests wait in order, and a thread is started whenever a request may run
// and none is free. A session's slow calls thus hold up only its own later
// ones, and the threads stay bounded by the sessions the program made.
class Lanes {
 public:
  static constexpr std::size_t kRunningPerLane = 8;

  void post(const std::string& lane, std::function<void()> task) {
    std::lock_guard guard(lock_);
    Lane& queue = lanes_[lane];
    queue.waiting.push_back(std::move(task));
    if (queue.running < kRunningPerLane) release(lane, queue);
  }

 private:
  struct Lane {
    std::deque<std::function<void()>> waiting;
    std::size_t running = 0;
  };
  struct Ready {
    std::string lane;
    std::function<void()> task;
  };

  // Moves the lane's first waiting request to the ready ones and sees that a
  // thread takes it: `taker` when that is the calling worker itself. The lock is held.
  void release(const std::string& lane, Lane& queue, bool taker = false) {
    ready_.push_back(Ready{lane, std::move(queue.waiting.front())});
    queue.waiting.pop_front();
    ++queue.running;
    if (taker) return;
    if (ready_.size() > free_) {
      try {
        qv_model::spawn_detached("mcp-request", [this] { work(); });
        return;
      } catch (const std::system_error&) {
        // The threads there are take it when one is free.
      }
    }
    changed_.notify_one();
  }

  void work() {
    std::unique_lock guard(lock_);
    for (;;) {
      ++free_;
      // Looks at: the requests handed to it, waking for nothing else; a thread
      // with nothing to do for a while ends, so a burst leaves none behind.
      bool woke = changed_.wait_for(guard, std::chrono::seconds(30), [&] { return !ready_.empty(); });
      --free_;
      if (!woke) return;
      Ready next = std::move(ready_.front());
      ready_.pop_front();
      guard.unlock();
      try {
        next.task();
      } catch (...) {
        // The request ends alone: its place in the lane is given back below.
      }
      next.task = nullptr;
      guard.lock();
      Lane& queue = lanes_[next.lane];
      --queue.running;
      if (!queue.waiting.empty()) {
        release(next.lane, queue, true);
      } else if (queue.running == 0) {
        lanes_.erase(next.lane);
      }
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Lane> lanes_;
  std::deque<Ready> ready_;
  std::size_t free_ = 0;
};

}  // namespace

// The event loops' side of the server: the acceptor, the open connections
// and, oldest first, those that wait idle for a request. Each loop has a
// thread of its own, and a connection stays on the loop it was given, so its
// handlers run one at a time and none waits for another thread to wake.
struct Listener {
  class Connection;

  explicit Listener(unsigned loops) : acceptor(io), retry(io) {
    for (unsigned made = 1; made < loops; ++made) others.push_back(std::make_unique<asio::io_context>(1));
  }

  void accept();
  // Closes the connection that has waited longest for a request, if it has
  // waited at least `least`; false when none has.
  bool close_longest_idle(std::chrono::milliseconds least = {});
  // Counts `connection` among the half-sent ones, closing the oldest of its
  // peer's or of all when that passes a bound; and takes it out again.
  void begin_half_sent(const std::shared_ptr<Connection>& connection);
  void end_half_sent(Connection& connection);
  void forget_half_sent(Connection& connection);  // with idle_lock held
  // Closes the connection whose request began longest ago and has not ended; false when there is none.
  bool close_oldest_half_sent();
  // Whether a new connection given descriptor `fd` would eat into the reserve.
  bool short_of_descriptors(int fd) const;
  // The lane a request runs in: its session's, the relay's, or one for all others.
  std::string lane_of(const Request& request);
  const Limits& limits() const { return server->limits_; }

  // The loops in turn, for each new connection.
  asio::io_context& next_loop() {
    std::size_t at = turn++ % (others.size() + 1);
    return at == 0 ? io : *others[at - 1];
  }

  std::shared_ptr<ToolServer> server;
  asio::io_context io{1};  // the acceptor's, and some connections'
  std::vector<std::unique_ptr<asio::io_context>> others;
  std::size_t turn = 0;
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  Lanes lanes;
  std::atomic<std::size_t> open{0};
  std::mutex idle_lock;
  std::list<std::shared_ptr<Connection>> idle;  // under idle_lock, as each one's idle_at_ and idle_since_
  // Oldest first; under idle_lock too, as each one's half_sent_at_.
  std::list<std::shared_ptr<Connection>> half_sent;
  std::unordered_map<std::string, std::size_t> half_sent_of_peer;
};

class Listener::Connection : public std::enable_shared_from_this<Listener::Connection> {
 public:
  Connection(Listener& listener, tcp::socket socket, std::string peer)
      : listener_(listener), socket_(std::move(socket)), timer_(socket_.get_executor()), peer_(std::move(peer)) {}

  // Answers the requests in the bytes read so far, reading more when they end
  // within a request, until the connection ends.
  void next() {
    if (closed_) return;
    auto parsed = parse_request(buffer_, ended_);
    if (parsed.state == Parsed::State::Broken) return close();
    if (parsed.state == Parsed::State::Whole) {
      listener_.end_half_sent(*this);
      buffer_.erase(0, parsed.used);
      return answer(std::move(parsed.request));
    }
    if (ended_) return close();
    if (buffer_.empty() && !in_request_) {
      deadline_ = Clock::now() + listener_.limits().idle;
      std::lock_guard guard(listener_.idle_lock);
      idle_since_ = Clock::now();
      idle_at_ = listener_.idle.insert(listener_.idle.end(), shared_from_this());
      is_idle_ = true;
    } else if (!in_request_) {
      begin_request();
    }
    read();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    leave_idle();
    listener_.end_half_sent(*this);
    boost::system::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    --listener_.open;
    // A relay's connections close when it ends, killed outright too.
    if (from_relay_) listener_.server->relay_connection_closed();
  }

 private:
  void begin_request() {
    in_request_ = true;
    deadline_ = Clock::now() + listener_.limits().request;
    listener_.begin_half_sent(shared_from_this());
  }
  void leave_idle() {
    std::lock_guard guard(listener_.idle_lock);
    if (!is_idle_) return;
    is_idle_ = false;
    listener_.idle.erase(idle_at_);
  }
  // Closes the connection when `deadline_` passes before what it waits for.
  void arm() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      // A wait that ended as the deadline moved on closes nothing.
      if (!error && Clock::now() >= self->deadline_) self->close();
    });
  }

  void read() {
    arm();
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const boost::system::error_code& error,
                                                                              std::size_t got) {
      if (self->closed_) return;
      self->timer_.cancel();
      if (error == asio::error::eof) {
        self->ended_ = true;
      } else if (error) {
        return self->close();
      } else {
        self->buffer_.append(self->chunk_.data(), got);
        if (!self->in_request_) {
          self->leave_idle();
          self->begin_request();
        }
      }
      self->next();
    });
  }

  void answer(Request request) {
    ToolServer& server = *listener_.server;
    if (!from_relay_) from_relay_ = server.from_relay(request);
    auto reply_to = [&server](const Request& request) {
      auto foreign = foreign_request(request, server.port());
      if (foreign) return reply_bytes(Reply{403, nlohmann::json{{"error", *foreign}}});
      try {
        return reply_bytes(server.respond(request));
      } catch (const std::exception&) {
        // A failure inside one request ends that request, answered, and nothing else.
        return reply_bytes(Reply{500, nlohmann::json{{"error", "the request failed inside Quorvell"}}});
      }
    };
    // What cannot wait is answered here, sparing it two hand-overs between threads.
    if (!ToolServer::may_wait(request)) return write(reply_to(request), request.keep_alive);
    auto self = shared_from_this();
    listener_.lanes.post(listener_.lane_of(request), [self, reply_to, request = std::move(request)] {
      asio::post(self->socket_.get_executor(), [self, bytes = reply_to(request), keep = request.keep_alive]() mutable {
        self->write(std::move(bytes), keep);
      });
    });
  }

  void write(std::string bytes, bool keep) {
    if (closed_) return;
    reply_ = std::move(bytes);
    // A client that stops reading cannot hold its reply's bytes for longer either.
    deadline_ = Clock::now() + listener_.limits().request;
    arm();
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this(), keep](const boost::system::error_code& error, std::size_t) {
                        if (self->closed_) return;
                        self->timer_.cancel();
                        if (error || !keep) return self->close();
                        self->reply_.clear();
                        self->in_request_ = false;
                        // Bytes of a following request already here start its time now.
                        if (!self->buffer_.empty()) self->begin_request();
                        self->next();
                      });
  }

  friend struct Listener;

  Listener& listener_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Clock::time_point deadline_;
  Clock::time_point idle_since_;
  std::array<char, 16384> chunk_;
  std::string buffer_;
  std::string reply_;
  bool ended_ = false;
  bool closed_ = false;
  bool in_request_ = false;
  bool is_idle_ = false;
  bool from_relay_ = false;  // a relay program was answered on it
  std::list<std::shared_ptr<Connection>>::iterator idle_at_;
  std::string peer_;  // the client's address
  bool is_half_sent_ = false;
  std::list<std::shared_ptr<Connection>>::iterator half_sent_at_;
};

bool Listener::close_longest_idle(std::chrono::milliseconds least) {
  std::shared_ptr<Connection> oldest;
  {
    std::lock_guard guard(idle_lock);
    if (idle.empty() || Clock::now() - idle.front()->idle_since_ < least) return false;
    oldest = std::move(idle.front());
    idle.pop_front();
    oldest->is_idle_ = false;
  }
  asio::post(oldest->socket_.get_executor(), [oldest] { oldest->close(); });
  return true;
}

void Listener::begin_half_sent(const std::shared_ptr<Connection>& connection) {
  std::vector<std::shared_ptr<Connection>> closing;
  {
    std::lock_guard guard(idle_lock);
    if (connection->is_half_sent_) return;
    connection->is_half_sent_ = true;
    connection->half_sent_at_ = half_sent.insert(half_sent.end(), connection);
    std::size_t& of_peer = half_sent_of_peer[connection->peer_];
    ++of_peer;
    auto take = [&](std::list<std::shared_ptr<Connection>>::iterator at) {
      closing.push_back(*at);
      forget_half_sent(**at);
    };
    if (of_peer > limits().half_sent_per_peer) {
      auto oldest = std::ranges::find_if(half_sent, [&](const auto& each) { return each->peer_ == connection->peer_; });
      take(oldest);
    }
    if (half_sent.size() > limits().half_sent) take(half_sent.begin());
  }
  for (auto& each : closing) {
    asio::post(each->socket_.get_executor(), [each] { each->close(); });
  }
}

bool Listener::close_oldest_half_sent() {
  std::shared_ptr<Connection> oldest;
  {
    std::lock_guard guard(idle_lock);
    if (half_sent.empty()) return false;
    oldest = half_sent.front();
    forget_half_sent(*oldest);
  }
  asio::post(oldest->socket_.get_executor(), [oldest] { oldest->close(); });
  return true;
}

void Listener::end_half_sent(Connection& connection) {
  std::lock_guard guard(idle_lock);
  if (connection.is_half_sent_) forget_half_sent(connection);
}

void Listener::forget_half_sent(Connection& connection) {
  connection.is_half_sent_ = false;
  if (--half_sent_of_peer[connection.peer_] == 0) half_sent_of_peer.erase(connection.peer_);
  half_sent.erase(connection.half_sent_at_);
}

bool Listener::short_of_descriptors(int fd) const {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return false;
  const auto limit = static_cast<std::size_t>(files.rlim_cur);
  const std::size_t reserve = reserved_descriptors(limit);
  // The system hands out the lowest free descriptor, so all below `fd` are
  // taken; and the connections alone never take more than the rest.
  return static_cast<std::size_t>(fd) + reserve >= limit || open + reserve >= limit;
}

std::string Listener::lane_of(const Request& request) {
  if (request.token) {
    if (auto key = server->key_of(*request.token)) return "session " + *key;
  }
  // The relay program's posts never wait behind requests no session made.
  if (request.path == "/relay" || request.path.starts_with("/relay/")) return "relay";
  return "other";
}

void Listener::accept() {
  // Asio's own accept would give a socket without close-on-exec: the
  // connection is taken here as it comes, with it.
  acceptor.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& waited) {
    int fd = waited ? -1 : ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int code = waited ? waited.value() : errno;
      // Out of descriptors: an idle keep-alive socket gives one back, or the
      // loop waits a moment for one to free up instead of spinning.
      if ((code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) && !close_longest_idle()) {
        retry.expires_after(std::chrono::milliseconds(10));
        retry.async_wait([this](const boost::system::error_code&) { accept(); });
        return;
      }
      return accept();
    }
    // Near the reserve, an idle connection or the oldest half-sent request
    // makes room, so that a request sent whole still gets through; with
    // neither, the new one is refused.
    if (short_of_descriptors(fd) && !close_longest_idle() && !close_oldest_half_sent()) {
      ::close(fd);
      return accept();
    }
    tcp::socket socket(next_loop());
    boost::system::error_code ignored;
    if (socket.assign(tcp::v4(), fd, ignored)) {
      ::close(fd);
      return accept();
    }
    socket.set_option(tcp::no_delay(true), ignored);
    tcp::endpoint peer = socket.remote_endpoint(ignored);
    ++open;
    // Idle keep-alive sockets cost a descriptor each: when many are open, a
    // new connection takes the place of the one that has waited longest.
    if (open > limits().crowded) close_longest_idle(limits().crowded_idle);
    auto connection = std::make_shared<Connection>(*this, std::move(socket), peer.address().to_string());
    asio::post(connection->socket_.get_executor(), [connection] { connection->next(); });
    accept();
  });
}

std::size_t reserved_descriptors(std::size_t limit) { return std::max<std::size_t>(limit / 4, 64); }

std::optional<std::string> foreign_request(const Request& request, std::uint16_t port) {
  // A browser always names the host it thinks it reached; a name other than
  // ours is a page that rebound its own name to this computer.
  if (request.host) {
    std::string host = lower_ascii(*request.host);
    std::string port_text = ":" + std::to_string(port);
    if (host != "127.0.0.1" + port_text && host != "localhost" + port_text) {
      return "the tool server answers only at 127.0.0.1" + port_text + " or localhost" + port_text;
    }
  }
  if (request.origin && !loopback_origin(*request.origin)) return "the tool server answers no page of another site";
  return std::nullopt;
}

std::expected<std::shared_ptr<ToolServer>, std::string> ToolServer::start(SharedEngine engine, Limits limits) {
  // Answering at once what never waits takes CPU: a few loops share the connections.
  auto loop = std::make_shared<Listener>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u));
  boost::system::error_code failed;
  tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  // Without blocking, so that a connection gone before it is taken leaves the loop waiting for the next.
  if ((failed = engine::sockets::open(loop->acceptor, at.protocol(), SOCK_NONBLOCK)))
    return std::unexpected("socket: " + failed.message());
  if (loop->acceptor.bind(at, failed) || loop->acceptor.listen(asio::socket_base::max_listen_connections, failed)) {
    return std::unexpected("bind 127.0.0.1:0: " + failed.message());
  }
  tcp::endpoint local = loop->acceptor.local_endpoint(failed);
  if (failed) return std::unexpected("local address: " + failed.message());
  auto server = std::make_shared<ToolServer>(std::move(engine), "127.0.0.1:" + std::to_string(local.port()), limits);
  loop->server = server;
  loop->accept();
  std::vector<asio::io_context*> contexts{&loop->io};
  for (auto& other : loop->others) contexts.push_back(other.get());
  for (std::size_t started = 0; started < contexts.size(); ++started) {
    try {
      asio::io_context& context = *contexts[started];
      qv_model::spawn_detached("mcp", [loop, &context, keep = asio::make_work_guard(context)] { context.run(); });
    } catch (const std::system_error& error) {
      // The loop that accepts must run; another one's connections would wait forever.
      return std::unexpected(std::string("spawn mcp thread: ") + error.what());
    }
  }
  return server;
}

}  // namespace qv_client_core::mcp
