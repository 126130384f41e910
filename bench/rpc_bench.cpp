// Session updates from an agent: 10,000 notifications through the line
// connection into a handler, beside the same bytes read from a plain pipe.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "qv_agent/rpc.hpp"

using namespace qv_agent::rpc;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kUpdates = 10000;

// Counts updates as the connection delivers them and lets the timing thread sleep until the last
// one; the lock guards the count between the two.
class Counter : public Incoming {
 public:
  Answer request(const std::string&, const Json&) override { return Json(nullptr); }
  void notification(const std::string& method, const Json& params) override {
    // Anything else goes uncounted, and wait() returns only after all 10,000 updates have passed
    // this test.
    if (method != "session/update" || !params.contains("update")) return;
    std::lock_guard guard(lock_);
    // Equality wakes the waiter once, at the last update, not at each one.
    if (++seen_ == kUpdates) done_.notify_all();
  }
  void wait() {
    std::unique_lock guard(lock_);
    // The count is tested under the lock before sleeping, so a last update that arrives before
    // wait() is called is not missed.
    done_.wait(guard, [&] { return seen_ >= kUpdates; });
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int seen_ = 0;
};

std::string updates() {
  std::string bytes;
  for (int i = 0; i < kUpdates; ++i) {
    // The newline that ends each message sits in an ordinary literal, since a raw one would hold a
    // backslash and an n.
    bytes += R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"sess-1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Reading the parser and the tokenizer, chunk )" +
             std::to_string(i) + R"("}}}})" "\n";
  }
  return bytes;
}

// Runs on a thread of its own: the roughly 2 MB are far more than a pipe holds, so writing blocks
// until the other side reads. A write may take only part, hence the loop; the close at the end is
// what gives the reader its end of file.
void feed(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) std::exit(1);
    done += static_cast<std::size_t>(put);
  }
  ::close(fd);
}

double through_connection(const std::string& bytes) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
  auto counter = std::make_shared<Counter>();
  // The clock starts before the connection and the writer exist, so setting them up counts too.
  auto start = Clock::now();
  auto connection = Connection::start(in[0], out[1], counter);
  // Passed by reference to spare a copy within the timed stretch; the join below keeps the thread
  // from outliving the string.
  std::thread writer(feed, in[1], std::cref(bytes));
  counter->wait();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  ::close(out[0]);
  return kUpdates / seconds;
}

// The plain reading; with `parse`, each line is also parsed as JSON, which is the
// least any reader of these messages has to do.
double through_plain_pipe(const std::string& bytes, bool parse) {
  int in[2];
  if (::pipe(in) != 0) std::exit(1);
  auto start = Clock::now();
  std::thread writer(feed, in[1], std::cref(bytes));
  char buffer[65536];
  std::size_t lines = 0;
  std::string line;
  for (;;) {
    // Returns 0 once feed has closed its end and the pipe is drained, which ends the loop.
    ssize_t got = ::read(in[0], buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] != '\n') {
        // The line is kept across reads, as a message may straddle two buffers.
        if (parse) line.push_back(buffer[i]);
        continue;
      }
      ++lines;
      if (parse) {
        // The false turns exceptions off, so bad JSON comes back as a discarded value.
        Json message = Json::parse(line, nullptr, false);
        if (message.is_discarded()) std::exit(1);
        line.clear();
      }
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  ::close(in[0]);
  return static_cast<double>(lines) / seconds;
}

}  // namespace

int main() {
  std::string bytes = updates();
  double best_connection = 0, best_plain = 0, best_parsed = 0;
  for (int run = 0; run < 5; ++run) {
    // The highest rate of five runs is kept, so a run slowed by other work doesn't count.
    best_connection = std::max(best_connection, through_connection(bytes));
    best_plain = std::max(best_plain, through_plain_pipe(bytes, false));
    best_parsed = std::max(best_parsed, through_plain_pipe(bytes, true));
  }
  std::printf("session updates through the connection:    %10.0f per second\n", best_connection);
  std::printf("the same bytes, plain pipe, lines only:    %10.0f per second (ratio %.3f)\n", best_plain,
              best_connection / best_plain);
  std::printf("the same bytes, plain pipe, each parsed:   %10.0f per second (ratio %.2f, target at least 0.5)\n",
              best_parsed, best_connection / best_parsed);
}
