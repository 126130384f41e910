#pragma once
// The program's one HTTP client, over libcurl: the team server's requests and
// the plain downloads go through it.

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv_sync::http {

// Both ends of a request's connection as the client sees them.
struct Connection {
  std::string peer_ip;
  int peer_port = 0;
  std::string local_ip;
  int local_port = 0;
};

struct Options {
  // One limit for the whole request, from resolving the name to the end of the body.
  std::chrono::milliseconds limit{20'000};
  // Downloads follow redirects within HTTP and HTTPS; the team server's requests
  // follow none, so a bearer header never reaches another origin.
  bool follow_redirects = false;
  // A body longer than this fails its reading; none leaves bodies unbounded.
  std::optional<std::size_t> body_limit;
  // Never through a proxy, whatever the environment names: what goes to a
  // program on this machine must not pass another one on its way.
  bool direct = false;
  // Asked once for each connection, once it stands and before any byte of its
  // first request goes on it: false ends the request unsent, so that nothing
  // reaches a peer the caller does not trust. A kept connection keeps its peer.
  std::function<bool(const Connection&)> admit;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // whole header lines without the line end: "Name: value"
  std::optional<std::string> body;
  // What the request carries that no reply may show back (passwords, the
  // token); they must outlive the request.
  std::vector<std::string_view> secrets;
};

// The HTTP client's own description of what went wrong; `interrupted` when a
// system call was cut short by a signal, which is worth sending again.
struct Failure {
  std::string text;
  bool interrupted = false;
  // Nothing answered at the address at all: the connection was refused or
  // timed out, or there was no route or no such name. A TLS failure or a
  // broken reply came from something that is there.
  bool unreached = false;
  // The body ran past the agent's limit: the reply came, too long to take.
  bool too_long = false;
  // The time limit passed before the reply was whole: something there took
  // the request and did not answer in time.
  bool timed_out = false;
};

struct Reply {
  long status = 0;
  std::string body;
  // Why the body did not arrive whole (cut off, too long, refused by the taker);
  // `body` is then empty.
  std::optional<Failure> body_error;
  // An error reply whose body holds the request's body or one of its secrets,
  // as a server that echoes what it was sent gives: never to be shown.
  bool echoes = false;
};

using Outcome = std::expected<Reply, Failure>;

// Takes one piece of a 2xx reply's body as it arrives; an error text stops the transfer.
using Chunk = std::function<std::optional<std::string>(std::string_view)>;

// One libcurl handle, so that the requests of one operation reuse its
// connection. Not for two threads at once.
class Agent {
 public:
  explicit Agent(Options options);
  ~Agent();
  Agent(Agent&&) noexcept;
  Agent& operator=(Agent&&) noexcept;
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Replies of any status come back as replies; only a missing reply is a Failure.
  Outcome send(const Request& request);
  // The same, a 2xx body handed to `chunk` instead of kept.
  Outcome send(const Request& request, const Chunk& chunk);

 private:
  struct Handle;
  Options options_;
  std::unique_ptr<Handle> handle_;
};

// Keeps SIGCHLD blocked on this thread while it lives, so that a child process
// ending elsewhere does not cut the transfer's waits short; restores the mask after.
class BlockedChildSignal {
 public:
  BlockedChildSignal();
  ~BlockedChildSignal();
  BlockedChildSignal(const BlockedChildSignal&) = delete;
  BlockedChildSignal& operator=(const BlockedChildSignal&) = delete;

 private:
  sigset_t before_;
};

inline constexpr int kRetryingRuns = 4;

// Runs `send` again at once while it fails as interrupted, at most
// kRetryingRuns times in all, with SIGCHLD blocked; the last outcome as it came.
template <class Send>
std::invoke_result_t<Send&> retrying(Send&& send) {
  BlockedChildSignal blocked;
  for (int run = 1;; ++run) {
    auto outcome = send();
    if (outcome || !outcome.error().interrupted || run == kRetryingRuns) return outcome;
  }
}

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace qv_sync::http
