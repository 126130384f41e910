// The agents' tool server under 50 keep-alive clients calling stream_info,
// beside a plain loopback HTTP echo of our own serving the same clients:
// requests per second, their ratio and the 99th percentile of latency. First,
// how long another session waits beside 500 keep-alive clients of one.
// Rounds of the two alternate, so that the machine's other load falls on both.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine_setup.hpp"
#include "measure.hpp"
#include "qv_client_core/mcp/server.hpp"
#include "qv_testing/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 50;

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads one whole HTTP message (head and content-length body) into `buffer`'s front; false when the peer closed.
bool read_message(int fd, std::string& buffer, std::string* body) {
  char chunk[16384];
  for (;;) {
    std::size_t head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t at = buffer.find("ontent-Length: ");
      std::size_t length = at == std::string::npos || at > head_end ? 0 : std::stoul(buffer.substr(at + 15));
      std::size_t whole = head_end + 4 + length;
      if (buffer.size() >= whole) {
        if (body) body->assign(buffer, head_end + 4, length);
        buffer.erase(0, whole);
        return true;
      }
    }
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// The baseline: answers every POST with its own body, one thread per connection.
std::uint16_t start_echo() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 128);
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::thread([listener] {
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([fd] {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::string buffer, body;
        while (read_message(fd, buffer, &body)) {
          std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
          if (!send_all(fd, reply)) break;
        }
        ::close(fd);
      }).detach();
    }
  }).detach();
  return ntohs(address.sin_port);
}

struct Round {
  double per_second;
  std::vector<double> latencies_us;
};

// 50 clients, each on one keep-alive connection, sending `request` one after another for `seconds`.
Round drive(std::uint16_t port, const std::string& request, double seconds) {
  std::vector<int> connections;
  for (int client = 0; client < kClients; ++client) connections.push_back(connect_to(port));
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::vector<double>> latencies(kClients);
  std::vector<std::thread> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.emplace_back([&, client] {
      while (!go) std::this_thread::yield();
      std::string buffer;
      while (!stop) {
        auto sent = Clock::now();
        if (!send_all(connections[client], request) || !read_message(connections[client], buffer, nullptr)) {
          throw std::runtime_error("the server closed a connection");
        }
        latencies[client].push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      }
    });
  }
  auto began = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& client : clients) client.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  for (int fd : connections) ::close(fd);
  Round round{0, {}};
  for (auto& each : latencies) round.latencies_us.insert(round.latencies_us.end(), each.begin(), each.end());
  round.per_second = static_cast<double>(round.latencies_us.size()) / elapsed;
  return round;
}

// Milliseconds from a new connection's first byte to its whole reply.
double answered_ms(std::uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  std::string buffer;
  auto sent = Clock::now();
  if (!send_all(fd, request) || !read_message(fd, buffer, nullptr)) throw std::runtime_error("no answer");
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  ::close(fd);
  return ms;
}

// 500 keep-alive clients of one session, idle and then busy, while another
// session's one request on a new connection is timed.
void crowd(std::uint16_t port, const std::string& busy_request, const std::string& other_request) {
  constexpr int kCrowd = 500;
  constexpr int kSamples = 20;
  std::vector<int> crowd;
  std::string buffer;
  for (int made = 0; made < kCrowd; ++made) {
    crowd.push_back(connect_to(port));
    if (!send_all(crowd.back(), busy_request) || !read_message(crowd.back(), buffer, nullptr)) {
      throw std::runtime_error("a keep-alive client of the crowd was not answered");
    }
  }
  std::vector<double> idle;
  for (int at = 0; at < kSamples; ++at) idle.push_back(answered_ms(port, other_request));

  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int client = 0; client < kCrowd; ++client) {
    clients.emplace_back([&, client] {
      std::string own;
      while (!stop && send_all(crowd[client], busy_request) && read_message(crowd[client], own, nullptr)) {
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> busy;
  for (int at = 0; at < kSamples; ++at) busy.push_back(answered_ms(port, other_request));
  stop = true;
  for (std::thread& client : clients) client.join();
  for (int fd : crowd) ::close(fd);
  std::printf("%d keep-alive clients of one session, another session's tools/list on a new connection (%d times):\n",
              kCrowd, kSamples);
  std::printf("  crowd idle:  median %6.2f ms, worst %6.2f ms (target 50 ms)\n", qv_bench::median(idle),
              *std::max_element(idle.begin(), idle.end()));
  std::printf("  crowd busy:  median %6.2f ms, worst %6.2f ms (target 50 ms)\n", qv_bench::median(busy),
              *std::max_element(busy.begin(), busy.end()));
}

double p99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() * 99 / 100];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;  // for each of the two, spread over the rounds
  for (int at = 1; at < argc; ++at) {
    if (std::strncmp(argv[at], "--seconds=", 10) == 0) seconds = std::stod(argv[at] + 10);
  }
  constexpr int kRounds = 4;

  qv_testing::TempDir folder;
  auto engine = qv_bench::shared(qv_bench::open_engine(folder.path() / "quorvell.sqlite3"));
  std::string stream, first;
  for (int made = 0; made < 20; ++made) {
    if (made == 1) first = stream;
    stream = engine->lock()->new_stream("stream " + std::to_string(made), std::nullopt, std::nullopt, std::nullopt, 1000)->id;
  }
  auto server = qv_client_core::mcp::ToolServer::start(engine);
  if (!server) {
    std::fprintf(stderr, "the tool server did not start: %s\n", server.error().c_str());
    return 1;
  }
  std::string token = (*server)->server_for(stream)["headers"][0]["value"].get<std::string>().substr(7);
  auto tool_port = static_cast<std::uint16_t>(std::stoi((*server)->address().substr(10)));
  std::uint16_t echo_port = start_echo();

  auto post = [&](const std::string& body) {
    return "POST /mcp HTTP/1.1\r\nHost: " + (*server)->address() + "\r\nAuthorization: Bearer " + token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  std::string request =
      post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"stream_info","arguments":{}}})");
  // A ping takes no engine lock: what the server's own HTTP and threads cost.
  std::string ping = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");

  std::string other = (*server)->server_for(first)["headers"][0]["value"].get<std::string>().substr(7);
  std::string list_request = "POST /mcp HTTP/1.1\r\nHost: " + (*server)->address() + "\r\nAuthorization: Bearer " + other +
                             "\r\nContent-Type: application/json\r\nContent-Length: 46\r\n\r\n" +
                             R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  crowd(tool_port, ping, list_request);

  std::vector<double> tool_rates, echo_rates, ping_rates, ratios, ping_ratios, tool_latencies, echo_latencies, ping_latencies;
  for (int round = 0; round < kRounds; ++round) {
    Round tools = drive(tool_port, request, seconds / kRounds);
    Round echo = drive(echo_port, request, seconds / kRounds);
    Round pings = drive(tool_port, ping, seconds / kRounds);
    ping_rates.push_back(pings.per_second);
    ping_ratios.push_back(pings.per_second / echo.per_second);
    ping_latencies.insert(ping_latencies.end(), pings.latencies_us.begin(), pings.latencies_us.end());
    tool_rates.push_back(tools.per_second);
    echo_rates.push_back(echo.per_second);
    ratios.push_back(tools.per_second / echo.per_second);
    tool_latencies.insert(tool_latencies.end(), tools.latencies_us.begin(), tools.latencies_us.end());
    echo_latencies.insert(echo_latencies.end(), echo.latencies_us.begin(), echo.latencies_us.end());
  }
  // What a stream-held call did under the engine lock before its tool ran (the
  // whole stream list), beside what it does now (the summaries alone), interleaved.
  constexpr int kListings = 2000;
  std::vector<double> whole_lists, tool_lists;
  for (int round = 0; round < kRounds; ++round) {
    auto listed = Clock::now();
    for (int at = 0; at < kListings / kRounds; ++at) engine->lock()->streams();
    whole_lists.push_back(kListings / kRounds / std::chrono::duration<double>(Clock::now() - listed).count());
    listed = Clock::now();
    for (int at = 0; at < kListings / kRounds; ++at) qv_client_core::mcp::tool_summaries(*engine->lock());
    tool_lists.push_back(kListings / kRounds / std::chrono::duration<double>(Clock::now() - listed).count());
  }
  std::printf("%d keep-alive clients, %.0f s each, %d alternating rounds\n", kClients, seconds, kRounds);
  std::printf("tool server, stream_info:  %10.0f requests per second (median of rounds), p99 %8.0f us\n",
              qv_bench::median(tool_rates), p99(tool_latencies));
  std::printf("plain loopback HTTP echo:  %10.0f requests per second (median of rounds), p99 %8.0f us\n",
              qv_bench::median(echo_rates), p99(echo_latencies));
  std::printf("tool server, ping:         %10.0f requests per second (median of rounds), p99 %8.0f us\n",
              qv_bench::median(ping_rates), p99(ping_latencies));
  std::printf("Engine::streams alone, one thread: %8.0f listings per second\n", qv_bench::median(whole_lists));
  std::printf("tool_summaries alone, one thread:  %8.0f listings per second\n", qv_bench::median(tool_lists));
  std::printf("ratio stream_info / echo:  %10.3f (median of the rounds' ratios)\n", qv_bench::median(ratios));
  std::printf("ratio ping / echo:         %10.3f (median of the rounds' ratios)\n", qv_bench::median(ping_ratios));
}
