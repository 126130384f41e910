/*
 * Tests the JSON-RPC connection with the test in the agent's place, at the far ends of two pipes.
 * Since send_request blocks until its answer comes, requests go out through ask on another thread;
 * the test reads the line that was written, which shows that the request is under way, and then
 * writes the answer. What the peer asks or announces ends up in an IncomingRecorder, which can
 * also hold requests back to fill the connection up. Each test gets its own connection and
 * recorder, with request ids starting at 1.
 */
#include "qv_agent/rpc.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "qv_model/strict_json.hpp"

namespace qv_agent::rpc {
namespace {

using namespace std::chrono_literals;

// What the peer's requests and notifications did, for the test to look at.
class IncomingRecorder : public Incoming {
 public:
  // Counts itself as waiting, stays while the recorder is held, and then answers: the method
  // "refuse" gets an error and the others get their params back under "echo".
  Answer request(const std::string& method, const Json& params) override {
    std::unique_lock guard(lock_);
    ++waiting_;
    changed_.notify_all();
    // The wait gives up the lock, so further requests can come in and be counted while this one is
    // held.
    changed_.wait(guard, [&] { return !hold_; });
    --waiting_;
    if (method == "refuse") return std::unexpected(RpcError{-32601, "no such method"});
    return Json{{"echo", params}};
  }
  // A note is the method, a space and the compact params, such as `as/notification {"a":1}`;
  // params left out are noted as null.
  void notification(const std::string& method, const Json& params) override {
    std::lock_guard guard(lock_);
    notes_.push_back(method + " " + params.dump());
    // One condition variable serves three different waits, so all waiters are woken and each
    // checks its own condition.
    changed_.notify_all();
  }
  std::vector<std::string> notes() {
    std::lock_guard guard(lock_);
    return notes_;
  }
  void wait_for_notes(std::size_t count) {
    std::unique_lock guard(lock_);
    // Gives up after 5 s without failing, so a test has to check the notes afterwards.
    changed_.wait_for(guard, 5s, [&] { return notes_.size() >= count; });
  }
  void hold(bool on) {
    std::lock_guard guard(lock_);
    // Switching it off lets go of all the held requests at once, through the notification below.
    hold_ = on;
    changed_.notify_all();
  }
  void wait_for_waiting(std::size_t count) {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, 5s, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> notes_;
  bool hold_ = false;
  // Calls of request that are inside right now, not a total; each takes itself off again when let
  // go.
  std::size_t waiting_ = 0;
};

// The test plays the agent: it reads what the connection writes and writes what the agent would.
class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override { connect(kLineLimit); }
  void TearDown() override { disconnect(); }

  // A new connection in place of the one before.
  void connect(std::size_t line_limit) {
    // SetUp has already made a connection, so a test that wants another line limit replaces that
    // one.
    if (connection_) disconnect();
    // Named from the connection's side: `to_peer` carries what it writes and `from_peer` what it
    // reads. The test keeps the opposite end of each.
    int to_peer[2], from_peer[2];
    ASSERT_EQ(::pipe(to_peer), 0);
    ASSERT_EQ(::pipe(from_peer), 0);
    peer_reads_ = to_peer[0];
    peer_writes_ = from_peer[1];
    // Bytes left over from the connection before would otherwise be read as the first line of this
    // one.
    seen_.clear();
    incoming_ = std::make_shared<IncomingRecorder>();
    connection_ = Connection::start(from_peer[0], to_peer[1], incoming_, line_limit);
  }
  // Ends the peer's output first, so that the connection stops reading, then its writer, and
  // closes the reading end last, so that nothing is written to a pipe without a reader.
  void disconnect() {
    end_output();
    connection_->close_writer();
    if (peer_reads_ >= 0) ::close(peer_reads_);
    peer_reads_ = -1;
  }

  // Serves a buffered line first, since one read may bring several; what follows the line feed
  // stays for the next call. It has no time limit, so call it only when a line or the end is due.
  std::string read_line() {
    for (;;) {
      auto end = seen_.find('\n');
      if (end != std::string::npos) {
        std::string line = seen_.substr(0, end);
        seen_.erase(0, end + 1);
        return line;
      }
      char buffer[4096];
      ssize_t got = ::read(peer_reads_, buffer, sizeof buffer);
      // Stands for the end of the connection's output or a failed read; a line cut off before its
      // line feed is not returned.
      if (got <= 0) return "<end>";
      seen_.append(buffer, static_cast<std::size_t>(got));
    }
  }
  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t put = ::write(peer_writes_, text.data() + done, text.size() - done);
      // Leaves only this helper when it fails; the test itself goes on.
      ASSERT_GT(put, 0);
      done += static_cast<std::size_t>(put);
    }
  }
  void end_output() {
    if (peer_writes_ >= 0) ::close(peer_writes_);
    // The -1 makes a second call do nothing, as when a test ends the output and TearDown does so
    // again.
    peer_writes_ = -1;
  }
  // A request sent from another thread, so that the test can answer it.
  std::future<AgentResult<Json>> ask(std::string method, Json params = Json::object()) {
    // Method and params are copied because the task runs on after this returns. The future's
    // destructor waits for the task, so a request that never ends would hang the test.
    return std::async(std::launch::async, [this, method, params] { return connection_->send_request(method, params); });
  }
  // Whether the request has ended; one that has not is let go, so that a failing test does not hang.
  bool ended(std::future<AgentResult<Json>>& request) {
    if (request.wait_for(5s) == std::future_status::ready) return true;
    // Makes the waiting send_request fail, so the task ends and the future can be destroyed.
    connection_->abandon();
    return false;
  }

  int peer_reads_ = -1;
  int peer_writes_ = -1;
  // Read from the connection but not yet returned by read_line.
  std::string seen_;
  std::shared_ptr<IncomingRecorder> incoming_;
  std::shared_ptr<Connection> connection_;
};

TEST_F(RpcTest, RequestsAreNumberedAndAnswersFindTheirCaller) {
  auto first = ask("initialize", {{"protocolVersion", 1}});
  // Reading this line before the second request is sent fixes the numbering: the first has id 1
  // and the second id 2.
  EXPECT_EQ(read_line(), R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":1}})");
  auto second = ask("session/new", nullptr);
  EXPECT_EQ(read_line(), R"({"id":2,"jsonrpc":"2.0","method":"session/new","params":null})");

  // Ids that are not the unsigned integer wake nobody.
  write(R"({"jsonrpc":"2.0","id":"2","result":1})" "\n" R"({"jsonrpc":"2.0","id":-2,"result":1})" "\n"
        R"({"jsonrpc":"2.0","id":2.5,"result":1})" "\n");
  // Answers the second request first, to show that the id finds the caller and not the order of
  // sending.
  write(R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n");
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*second.get(), Json::object());
  // The first request must still be waiting, as neither the odd ids nor the answer to 2 was meant
  // for it.
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
  // Id 2 has been answered already, so its second answer is dropped, and reading goes on to the
  // answer for 1.
  write(R"({"jsonrpc":"2.0","id":2,"result":"again"})" "\n" R"({"jsonrpc":"2.0","id":1,"result":[1]})" "\n");
  EXPECT_EQ(*first.get(), Json::array({1}));
}

TEST_F(RpcTest, LinesThatAreNoMessageAreSkipped) {
  write("\n   \n[{\"jsonrpc\":\"2.0\",\"method\":\"batch\"}]\n{\"method\":\"trailing\"} extra\nnot json\n"
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":1}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"as/notification\",\"params\":{\"a\":1}}\r\n"
        "{\"method\":\"no/params\"}\n");
  // The two lines that count come last, so once both are noted the ones before have been read.
  incoming_->wait_for_notes(2);
  // A null id together with a method makes a notification, while a null id with a result is
  // skipped. A carriage return before the line feed does no harm.
  EXPECT_EQ(incoming_->notes(), (std::vector<std::string>{R"(as/notification {"a":1})", "no/params null"}));
}

TEST_F(RpcTest, ErrorAnswersBecomeRejections) {
  struct Case {
    std::string error;
    std::int64_t code;
    std::string message;
  };
  // A missing code becomes -32603 and a missing message becomes "error". From `data` comes a
  // detail that is put after the message: a nested error's message, a message or a text under
  // "details", looked for also in a string that holds a JSON object, and otherwise the compact
  // JSON or the plain string. Null adds nothing, nor does a detail that equals the message once
  // trimmed, so "  M  " gives just "M".
  const Case cases[] = {
      {R"({"message":"boom"})", -32603, "boom"},
      {R"({"code":-32000})", -32000, "error"},
      {R"("just a text")", -32603, "error"},
      {R"(null)", -32603, "error"},
      {R"({"code":-32000,"message":"M","data":"{\"error\":{\"message\":\"Q\"}}"})", -32000, "M: Q"},
      {R"({"code":-32000,"message":"M","data":"  M  "})", -32000, "M"},
      {R"({"code":-32000,"message":"M","data":{"message":"R is plain"}})", -32000, "M: R is plain"},
      {R"({"code":-32000,"message":"M","data":{"other":1}})", -32000, R"(M: {"other":1})"},
      {R"({"code":-32603,"message":"Internal error","data":{"details":"Claude Code process exited with code 1"}})",
       -32603, "Internal error: Claude Code process exited with code 1"},
      {R"({"code":-32000,"message":"M","data":{"details":{"why":"nested"}}})", -32000, R"(M: {"details":{"why":"nested"}})"},
      {R"({"code":-32000,"message":"M","data":{"error":{"message":"Q"}}})", -32000, "M: Q"},
      {R"({"code":-32000,"message":"M","data":[1,"two"]})", -32000, R"(M: [1,"two"])"},
      {R"({"code":-32000,"message":"M","data":42})", -32000, "M: 42"},
      {R"({"code":-32000,"message":"M","data":null})", -32000, "M"},
      {R"({"code":-32000,"message":"M","data":"{\"message\":\"inner\"}"})", -32000, "M: inner"},
      {R"({"code":-32000,"message":"M","data":"[1,2]"})", -32000, "M: [1,2]"},
      {R"({"code":-32000,"message":"M"})", -32000, "M"},
  };
  // Follows the connection's own count: all cases share one connection and each sends one request.
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto waiting = ask("session/prompt");
    read_line();
    // The answer has both a result and an error, and the error decides, even when it is null.
    write(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"result":{"ignored":true},"error":)" + c.error + "}\n");
    auto answer = waiting.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), AgentError::Kind::Rejected);
    // For code -32000 and message "M: Q" this reads `agent rejected session/prompt (-32000): M:
    // Q`.
    EXPECT_EQ(answer.error().text(), "agent rejected session/prompt (" + std::to_string(c.code) + "): " + c.message);
  }
}

TEST_F(RpcTest, ThePeersRequestsAreAnsweredWithTheirOwnIds) {
  write(R"({"jsonrpc":"2.0","id":"abc","method":"fs/read_text_file","params":{"path":"a"}})" "\n");
  EXPECT_EQ(read_line(), R"({"id":"abc","jsonrpc":"2.0","result":{"echo":{"path":"a"}}})");
  write(R"({"jsonrpc":"2.0","id":7,"method":"refuse"})" "\n");
  // The error returned by the recorder goes out as it is, under the id the peer chose.
  EXPECT_EQ(read_line(), R"({"error":{"code":-32601,"message":"no such method"},"id":7,"jsonrpc":"2.0"})");
}

TEST_F(RpcTest, APeersRequestWhoseIdIsNoStringOrNumberIsRefusedWithANullId) {
  const std::string refused =
      R"({"error":{"code":-32600,"message":"the request's id is not a string, a number or null"},"id":null,"jsonrpc":"2.0"})";
  const std::size_t limit = qv_model::strict_json::kDepthLimit;
  // The last id nests limit - 1 arrays, and the message's own object makes up the full limit. The
  // message can therefore still be read, and it is the id that gets refused.
  for (const std::string id : {std::string(R"({"a":1})"), std::string("true"),
                               std::string(limit - 1, '[') + std::string(limit - 1, ']')}) {
    write(R"({"jsonrpc":"2.0","method":"fs/read_text_file","params":{"path":"a"},"id":)" + id + "}\n");
    EXPECT_EQ(read_line(), refused) << id.substr(0, 10);
  }
  // A fraction is a valid id for the peer's own request, although in an answer it matches nothing.
  write(R"({"jsonrpc":"2.0","id":2.5,"method":"fs/read_text_file","params":{"path":"a"}})" "\n");
  EXPECT_EQ(read_line(), R"({"id":2.5,"jsonrpc":"2.0","result":{"echo":{"path":"a"}}})");
}

TEST_F(RpcTest, AMessageNestedPastTheLimitFailsTheWaitingRequestWithItsReason) {
  const std::size_t limit = qv_model::strict_json::kDepthLimit;
  auto waiting = ask("session/prompt");
  read_line();
  // At the limit a message is read; one level more ends the connection.
  write(R"({"method":"n","params":)" + std::string(limit - 1, '[') + std::string(limit - 1, ']') + "}\n");
  // Shows that the message at the limit got through before the deeper one is sent.
  incoming_->wait_for_notes(1);
  EXPECT_EQ(incoming_->notes().size(), 1u);
  write(R"({"jsonrpc":"2.0","method":"fs/read_text_file","id":)" + std::string(100000, '[') +
        std::string(100000, ']') + "}\n");
  // Checked before the get, which would block for good if the connection had not failed the
  // request.
  ASSERT_TRUE(ended(waiting));
  auto failed = waiting.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "agent protocol error: the agent sent a message with nesting deeper than 256 levels");
  EXPECT_TRUE(connection_->closed());
}

TEST_F(RpcTest, RequestsOfThePeerAreBounded) {
  // Held requests keep their places, so the limit is reached however fast the recorder would
  // answer.
  incoming_->hold(true);
  std::string burst;
  for (std::size_t i = 0; i < kConcurrentRequests + 3; ++i) {
    burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"slow"})" "\n";
  }
  write(burst);
  incoming_->wait_for_waiting(kConcurrentRequests);
  // The accepted requests are still held, so the first three lines can only be the refusals.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(read_line().find(R"("message":"too many requests at once")"), std::string::npos);
  }
  incoming_->hold(false);
  // Counts the results without looking at ids, because the held requests may finish in any order.
  for (std::size_t i = 0; i < kConcurrentRequests; ++i) EXPECT_NE(read_line().find(R"("result")"), std::string::npos);
}

TEST_F(RpcTest, ClosedWriterFailsSendsAndLeavesNothingWaiting) {
  connection_->close_writer();
  EXPECT_EQ(read_line(), "<end>");
  auto note = connection_->notify("session/cancel", {{"sessionId", "s"}});
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().text(), "connection to the agent is closed");
  // Called on the test's own thread, as it has to fail at once and not wait for an answer.
  auto request = connection_->send_request("session/new", nullptr);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().kind(), AgentError::Kind::Closed);
  // Answers for requests sent before would still come; a late one for an unknown id is dropped quietly.
  write(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
}

TEST_F(RpcTest, AbandonFailsWaitingAndLaterRequestsAtOnce) {
  auto waiting = ask("session/prompt");
  read_line();
  connection_->abandon();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error().kind(), AgentError::Kind::Closed);
  auto later = connection_->send_request("session/new", nullptr);
  EXPECT_EQ(later.error().kind(), AgentError::Kind::Closed);
  // Nothing was written for the later request.
  ASSERT_TRUE(connection_->notify("marker", nullptr));
  // Abandoning ends requests but leaves the writer open. The marker is the next line read, so the
  // later request wrote nothing.
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","method":"marker","params":null})");
}

TEST_F(RpcTest, TheEndOfThePeersOutputFailsEveryWaitingRequest) {
  std::vector<std::future<AgentResult<Json>>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(ask("session/prompt"));
    // Reads each request before the output ends, so that all three are really waiting by then.
    read_line();
  }
  end_output();
  for (auto& request : waiting) {
    ASSERT_EQ(request.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(request.get().error().kind(), AgentError::Kind::Closed);
  }
  EXPECT_TRUE(connection_->closed());
}

TEST_F(RpcTest, InvalidUtf8IsReadLossilyAndReadingGoesOn) {
  auto waiting = ask("session/prompt");
  read_line();
  // Neither byte can occur in UTF-8, so each becomes one U+FFFD. The literal is split because
  // `\xfeb` would be taken as a single escape.
  write("{\"method\":\"x\",\"params\":\"a\xff\xfe" "b\"}\n");
  // 0xC3 opens a two-byte character, but "(" cannot continue it: only the first byte is replaced
  // and the "(" is kept.
  write("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"\xc3(\"}\n");
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  auto answer = waiting.get();
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(*answer, Json("\xef\xbf\xbd("));
  incoming_->wait_for_notes(1);
  EXPECT_EQ(incoming_->notes(), std::vector<std::string>{"x \"a\xef\xbf\xbd\xef\xbf\xbd" "b\""});
  EXPECT_FALSE(connection_->closed());
}

TEST_F(RpcTest, ALineBeyondTheLimitFailsTheWaitingRequestWithItsReason) {
  constexpr std::size_t kLimit = 4096;
  // A notification of exactly `size` bytes.
  auto note = [](std::size_t size) {
    // The head has 24 bytes and the tail 2, so for 4096 the filler is 4070 characters.
    std::string head = R"({"method":"n","params":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    std::string name;
    std::string bytes;
    bool read;
  };
  // The line feed does not count towards the limit: 4096 bytes and a line feed are read, 4097 are
  // not. The last case shows that the limit acts before the end of the line has come.
  const Case cases[] = {
      {"a line at the limit", note(kLimit) + "\n", true},
      {"a line a byte beyond", note(kLimit + 1) + "\n", false},
      {"a line past the limit whose end has not come", std::string(kLimit + 1, 'x'), false},
  };
  const std::string reason = "agent protocol error: the agent sent a message larger than 4 KiB";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A line too long closes the connection, so each case needs a new one; its first request has
    // id 1 again.
    connect(kLimit);
    auto waiting = ask("session/prompt");
    read_line();
    write(c.bytes);
    if (c.read) {
      incoming_->wait_for_notes(1);
      EXPECT_EQ(incoming_->notes().size(), 1u);
      write(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n");
      ASSERT_TRUE(ended(waiting));
      EXPECT_TRUE(waiting.get());
      continue;
    }
    ASSERT_TRUE(ended(waiting));
    auto failed = waiting.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), reason);
    EXPECT_TRUE(connection_->closed());
    // Later requests get the same reason, not just the news that the connection is closed.
    auto later = connection_->send_request("session/new", nullptr);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text(), reason);
  }
}

}  // namespace
}  // namespace qv_agent::rpc
