/*
 * Runs the relay between a pretend editor and real child programs, and checks the bytes that reach
 * each side, the messages the tap is shown and the status that comes back. One pipe carries the
 * editor's bytes in and another carries the relay's output back, drained by a thread so that the
 * relay is not held up by a full pipe. A usual test sends lines, closes the input so that the
 * agent sees its end, takes the result, and only then looks at the output and the tap. The relay
 * works on other threads than the test, so what both touch sits behind a lock.
 */
#include "qv_agent/relay.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qv_testing/build_paths.hpp"
#include "qv_testing/temp_dir.hpp"

namespace qv_agent::relay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps what it is shown, and sends each editor message back as itself when asked to.
class Watching : public Tap {
 public:
  explicit Watching(bool replace = false) : replace_(replace) {}
  // Returning the message makes the relay write its own compact form of it, while nullopt leaves
  // the editor's bytes as they came. That is how one line can be expected in two forms:
  // `{"n":1e3}` stays as it is or becomes `{"n":1000.0}`.
  std::optional<Json> client_sent(const Json& message) override {
    std::lock_guard guard(lock_);
    from_editor.push_back(message);
    if (replace_) return message;
    return std::nullopt;
  }
  void agent_sent(const Json& message) override {
    std::lock_guard guard(lock_);
    from_agent.push_back(message);
  }
  // Hands out a copy made under the lock, so the test can look at it while the relay still runs.
  std::vector<Json> editor_messages() {
    std::lock_guard guard(lock_);
    return from_editor;
  }
  std::vector<Json> agent_messages() {
    std::lock_guard guard(lock_);
    return from_agent;
  }

 private:
  bool replace_;
  std::mutex lock_;
  std::vector<Json> from_editor, from_agent;
};

std::string read_file(const fs::path& path) {
  // A file that does not exist reads as an empty string here, so a missing file shows up as a
  // mismatch and not as an exception.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The editor's side of a relay run on a thread of its own: what it writes, and what reaches it.
class EditorSide {
 public:
  // Keeps the writing end of `in` and gives the reading end of `out` to the thread; the two other
  // ends go to the relay. The thread starts before the relay does, so output is drained from the
  // first byte.
  EditorSide(const AgentSpec& agent, std::shared_ptr<Tap> tap) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    to_relay_ = in[1];
    // The descriptor is captured by value because the array is gone once the constructor returns,
    // and the thread closes it itself.
    reading_ = std::thread([this, fd = out[0]] {
      char chunk[65536];
      for (;;) {
        // The read blocks without the lock, so wait_for and received can look at the buffer while
        // nothing arrives.
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        std::lock_guard guard(lock_);
        // Zero means that the writing end is closed, and a negative value is a failed read; both
        // count as the end of the output.
        if (got <= 0) {
          ended_ = true;
        } else {
          received_.append(chunk, static_cast<std::size_t>(got));
        }
        // Also needed at the end of the output, as received waits for `ended_` and not for bytes.
        arrived_.notify_all();
        if (ended_) break;
      }
      ::close(fd);
    });
    // The task outlives the constructor's arguments, so it holds copies of the agent, the tap and
    // the descriptors.
    result_ = std::async(std::launch::async, [agent, tap = std::move(tap), in0 = in[0], out1 = out[1]] {
      return run(agent, tap, Editor{.input = in0, .output = out1});
    });
  }
  // The order matters: closing the input lets the relay end, its end closes the output, and only
  // then does the thread's read return so that the join can finish. The future is no longer valid
  // once result has taken its value, hence the check.
  ~EditorSide() {
    close();
    if (result_.valid()) result_.wait();
    reading_.join();
  }

  // A pipe takes only part of a large text at a time, so this loops and blocks until the relay has
  // read enough. A failed write ends it silently; the test then notices by what did not arrive.
  void send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = ::write(to_relay_, bytes.data() + done, bytes.size() - done);
      if (put <= 0) return;
      done += static_cast<std::size_t>(put);
    }
  }
  void close() {
    // The exchange leaves -1 behind, so the destructor may close again after a test has done so.
    if (to_relay_ >= 0) ::close(std::exchange(to_relay_, -1));
  }
  // Everything received once it holds `text`, or what came within 20 s.
  std::string wait_for(std::string_view text) {
    // Returns the whole buffer whether or not the text came, so the caller has to check what it
    // got.
    std::unique_lock guard(lock_);
    arrived_.wait_for(guard, 20s, [&] { return received_.find(text) != std::string::npos; });
    return received_;
  }
  AgentResult<int> result() {
    // Turns a relay that hangs into an exception after 30 s. The value can be taken only once,
    // since get leaves the future empty.
    if (result_.wait_for(30s) != std::future_status::ready) throw std::runtime_error("the relay did not return");
    return result_.get();
  }
  // Everything the relay wrote, once it has closed its output (it does when it returns).
  std::string received() {
    std::unique_lock guard(lock_);
    arrived_.wait_for(guard, 20s, [&] { return ended_; });
    return received_;
  }

 private:
  int to_relay_ = -1;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::string received_;
  bool ended_ = false;
  std::thread reading_;
  std::future<AgentResult<int>> result_;
};

AgentSpec program(std::string name, std::vector<std::string> args, const fs::path& folder,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
  return AgentSpec{.program = std::move(name), .args = std::move(args), .env = std::move(env), .working_folder = folder};
}

const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1}})";

TEST(LineRelay, EditorLinesReachTheAgentAsSentOrCompactWhenTheTapReplacesThem) {
  // Longer than the 65536-byte chunk that the reading thread uses, so the line comes back in more
  // than one piece.
  const std::string long_value(100 * 1024, 'a');
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  struct Case {
    const char* name;
    std::string sent;
    bool replace;
    std::string reached;  // what the agent reads, byte for byte
    std::size_t seen;     // editor messages shown to the tap
  };
  // The lines that are not exactly one JSON value are paired with a tap that replaces, so being
  // shown to it by mistake would raise its count. Replacing also ends the line: `{"id":1}` sent
  // without a line feed reaches the agent with one.
  const std::vector<Case> cases = {
      {"an empty line", "\n", true, "\n", 0},
      {"two values on one line", "{\"a\":1} {\"b\":2}\n", true, "{\"a\":1} {\"b\":2}\n", 0},
      {"a value and text after it", "{\"a\":1} and more\n", true, "{\"a\":1} and more\n", 0},
      {"a line that is not JSON", "hello there\n", true, "hello there\n", 0},
      {"white space around one value", "  { \"a\" : 1 }  \r\n", false, "  { \"a\" : 1 }  \r\n", 1},
      {"the last line without a line feed", "{\"id\":1}", false, "{\"id\":1}", 1},
      {"the last line replaced", "{\"id\":1}", true, "{\"id\":1}\n", 1},
      {"members in name order when replaced", "{\"params\": {}, \"method\": \"x\"}\n", true,
       "{\"method\":\"x\",\"params\":{}}\n", 1},
      {"1e3 kept when not replaced", "{\"n\":1e3}\n", false, "{\"n\":1e3}\n", 1},
      {"1e3 written from its value when replaced", "{\"n\":1e3}\n", true, "{\"n\":1000.0}\n", 1},
      {"a line longer than a read", "{\"v\":\"" + long_value + "\"}\n", false, "{\"v\":\"" + long_value + "\"}\n", 1},
      // Nothing recurses over it: the tap would copy it, and the copy would exhaust the stack.
      {"a request nested far past the reader's depth", "{\"id\":1,\"method\":\"x\",\"params\":" + deep + "}\n", true,
       "{\"id\":1,\"method\":\"x\",\"params\":" + deep + "}\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::TempDir dir;
    const fs::path reached = dir.path() / "reached";
    auto tap = std::make_shared<Watching>(c.replace);
    // tee keeps what the agent reads byte for byte, and echoes it.
    EditorSide editor(program("tee", {reached.string()}, dir.path()), tap);
    editor.send(c.sent);
    // tee ends only at the end of its input, so result would wait in vain without this.
    editor.close();
    auto status = editor.result();
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_EQ(*status, 0);
    // tee has ended by now, so its file is complete.
    EXPECT_EQ(read_file(reached), c.reached);
    EXPECT_EQ(tap->editor_messages().size(), c.seen);
    // The agent's lines reach the editor as they came, each seen when it is one value.
    EXPECT_EQ(editor.received(), c.reached);
    // The agent side has the same count because tee echoes the very lines that it was given.
    EXPECT_EQ(tap->agent_messages().size(), c.seen);
  }
}

TEST(LineRelay, AHundredMegabyteLineThatIsNotJsonGoesOnUnseenAndTheSessionWithIt) {
  qv_testing::TempDir dir;
  auto tap = std::make_shared<Watching>(true);
  EditorSide editor(program(qv_testing::build::stub_agent, {}, dir.path()), tap);
  // Far more than a pipe holds, so the send blocks until the relay has read most of it; a thread
  // of its own lets the test wait for the answer meanwhile.
  std::thread writing([&] {
    editor.send(std::string(100 * 1024 * 1024, 'x') + "\n");
    editor.send(kInitialize + "\n");
  });
  std::string got = editor.wait_for("protocolVersion");
  // Joined before the close, because send uses the descriptor that close resets.
  writing.join();
  editor.close();
  auto status = editor.result();
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 0);
  EXPECT_NE(got.find(R"("id":1)"), std::string::npos) << got;
  // Only the initialize line was shown to the tap; the long line before it was passed on without
  // being counted.
  ASSERT_EQ(tap->editor_messages().size(), 1u);
  EXPECT_EQ(tap->editor_messages()[0]["method"], "initialize");
}

// The relay's status follows the agent's: an exit code is handed on, as with 3, and an end by a
// signal becomes 1.
TEST(LineRelay, TheAgentsEndGivesItsStatus) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    // Whether the stub replies before it ends, which decides both the waiting and the expected
    // output.
    bool answered;
  };
  const std::vector<Case> cases = {
      {"an agent that answers and ends at the end of its input", {}, 0, true},
      {"an agent that exits with 3", {{"STUB_EXIT_ON", "initialize"}}, 3, false},
      {"an agent ended by a signal", {{"STUB_EXIT_ON", "initialize"}, {"STUB_END", "signal"}}, 1, false},
      // It never answers; the editor gives up and closes its input, and the agent ends.
      {"an agent that never answers initialize", {{"STUB_INIT_HANG", "1"}}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv_testing::TempDir dir;
    auto tap = std::make_shared<Watching>();
    EditorSide editor(program(qv_testing::build::stub_agent, {}, dir.path(), c.env), tap);
    editor.send(kInitialize + "\n");
    // Waits for the answer before the input is closed, so that the end of the input cannot come
    // ahead of it.
    if (c.answered) editor.wait_for("protocolVersion");
    editor.close();
    auto status = editor.result();
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_EQ(*status, c.status);
    // An answer written before the end has reached the editor whole by the time the relay returns.
    EXPECT_EQ(editor.received(), c.answered ? R"({"id":1,"jsonrpc":"2.0","result":{"protocolVersion":1}})"
                                              "\n"
                                            : "");
    EXPECT_EQ(tap->agent_messages().size(), c.answered ? 1u : 0u);
  }
}

// Plays a session up to the prompt that makes the agent crash, so the relay has passed on two
// answers before the agent dies.
TEST(LineRelay, AnAgentThatCrashesMidPromptEndsTheRelayWithWhatItSaidPassedOn) {
  qv_testing::TempDir dir;
  auto tap = std::make_shared<Watching>();
  EditorSide editor(program(qv_testing::build::fake_agent, {}, dir.path()), tap);
  editor.send(kInitialize + "\n");
  editor.send(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":")" + dir.path().string() +
              R"(","mcpServers":[]}})" + "\n");
  std::string got = editor.wait_for(R"("id":2)");
  // Finds the start of the line that holds the match. With a line feed at 40 the line starts at
  // 41; with none before it, npos + 1 wraps to 0, the start of the text.
  auto line = got.substr(got.rfind('\n', got.find(R"("id":2)")) + 1);
  auto answer = Json::parse(line.substr(0, line.find('\n')));
  // The agent chooses the session's id, so the prompt has to quote the one from this answer.
  std::string session = answer["result"]["sessionId"];
  editor.send(R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":")" + session +
              R"(","prompt":[{"type":"text","text":"crash"}]}})" + "\n");
  // The editor still holds its input open: the agent's end alone ends the relay.
  auto status = editor.result();
  ASSERT_TRUE(status.has_value()) << status.error().text();
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(editor.received().find(R"("id":3)"), std::string::npos);
  // The three are initialize, session/new and session/prompt; the last was shown to the tap
  // although no answer to it came.
  EXPECT_EQ(tap->editor_messages().size(), 3u);
}

// Calls run directly, as EditorSide would keep the reading end of the output open.
TEST(LineRelay, AnEditorThatStopsReadingEndsTheCopyWithoutEndingTheRelay) {
  qv_testing::TempDir dir;
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);  // nobody reads what the relay writes
  std::string line = kInitialize + "\n";
  // The line is short enough to fit in the pipe, so it can be written whole before the relay
  // exists to read it.
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  auto status = run(program(qv_testing::build::stub_agent, {}, dir.path()), std::make_shared<PassingTap>(),
                    Editor{.input = in[0], .output = out[1]});
  ASSERT_TRUE(status.has_value()) << status.error().text();
  // The answer has nowhere to go, yet the result is still the agent's own status.
  EXPECT_EQ(*status, 0);
}

TEST(LineRelay, AStartThatFailsSaysWhyAndStartsNothing) {
  qv_testing::TempDir dir;
  struct Case {
    const char* name;
    AgentSpec agent;
    std::string text;
  };
  // All three end in the same system error, so the text does not tell a missing program from a
  // missing folder. An empty working folder is refused too; it does not mean the current one.
  const std::vector<Case> cases = {
      {"no such program", program((dir.path() / "missing").string(), {}, dir.path()),
       "cannot start the agent: No such file or directory (os error 2)"},
      {"a working folder that is gone", program(qv_testing::build::stub_agent, {}, dir.path() / "gone"),
       "cannot start the agent: No such file or directory (os error 2)"},
      {"no working folder", program(qv_testing::build::stub_agent, {}, fs::path()),
       "cannot start the agent: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tap = std::make_shared<Watching>();
    EditorSide editor(c.agent, tap);
    // The input is still open here, so a failed start has to return by itself without waiting for
    // the editor.
    auto status = editor.result();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().text(), c.text);
    editor.close();
    EXPECT_EQ(editor.received(), "");
  }
}

}  // namespace
}  // namespace qv_agent::relay
