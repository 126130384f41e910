#pragma once
// A scripted agent on a bare line connection, for tests that check the exact lines it writes.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qv_agent/fake.hpp"
#include "qv_agent/pipe.hpp"
#include "qv_agent/rpc.hpp"
#include "qv_git/process.hpp"
#include "qv_testing/build_paths.hpp"

namespace qv_agent::testing {

// How a test reaches the scripted agent: on a thread of this program over
// in-memory pipes, or as the program of its own over its standard input and output.
enum class Over { pipes, program };

inline std::vector<Over> both_ways() { return {Over::pipes, Over::program}; }
inline const char* name_of(Over over) { return over == Over::pipes ? "over pipes" : "over the program"; }

// The client capabilities of a handshake that offers the agent file access.
inline const rpc::Json kFileAccess = {{"fs", {{"readTextFile", true}, {"writeTextFile", true}}}};

// One scripted agent: what goes in is written as lines, what comes out is
// collected line by line. On pipes both threads are left running, as a hanging
// agent never ends; the program is killed when the wire goes. The wire first
// makes the handshake with the capabilities given, and none without them.
class Wire {
 public:
  explicit Wire(Over over = Over::pipes, std::optional<rpc::Json> capabilities = kFileAccess) {
    if (over == Over::pipes) {
      start_in_this_program();
    } else {
      start_program();
    }
    if (capabilities) {
      send(rpc::Json{{"jsonrpc", "2.0"},
                     {"id", "handshake"},
                     {"method", "initialize"},
                     {"params", {{"protocolVersion", 1}, {"clientCapabilities", *capabilities}}}});
      if (next(1).empty()) throw std::runtime_error("the scripted agent did not answer the handshake");
    }
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;
  ~Wire() {
    to_agent_.reset();
    std::lock_guard guard(seen_->lock);
    if (program_ && seen_->served.empty()) ::kill(pid_, SIGKILL);
  }

  // The process the agent serves in, whose id its session ids carry.
  pid_t pid() const { return pid_; }

  void send_line(std::string_view line) { to_agent_->write(std::string(line) + "\n"); }
  void send(const rpc::Json& message) { send_line(message.dump()); }
  void close_input() { to_agent_.reset(); }

  // The next `count` lines; fewer when they do not come within a few seconds.
  std::vector<std::string> next(std::size_t count) {
    std::unique_lock guard(seen_->lock);
    seen_->changed.wait_for(guard, std::chrono::seconds(5), [&] { return seen_->lines.size() >= taken_ + count || seen_->closed; });
    std::size_t end = std::min(seen_->lines.size(), taken_ + count);
    std::vector<std::string> lines(seen_->lines.begin() + static_cast<long>(taken_), seen_->lines.begin() + static_cast<long>(end));
    taken_ = end;
    return lines;
  }
  rpc::Json next_value() {
    auto lines = next(1);
    return lines.empty() ? rpc::Json() : rpc::Json::parse(lines.front());
  }
  // Lines that came without being taken, after a pause that leaves the agent time to write.
  std::vector<std::string> untaken_after_a_pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard guard(seen_->lock);
    return {seen_->lines.begin() + static_cast<long>(taken_), seen_->lines.end()};
  }
  // How serving ended, once the agent's output has closed; empty while it runs.
  std::string ending() {
    std::unique_lock guard(seen_->lock);
    seen_->changed.wait_for(guard, std::chrono::seconds(5), [&] { return seen_->closed && !seen_->served.empty(); });
    return seen_->served;
  }

  std::string new_session(std::string_view cwd = "/work") {
    send(rpc::Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "session/new"}, {"params", {{"cwd", cwd}}}});
    return next_value()["result"]["sessionId"];
  }
  void prompt(std::string_view session, std::string_view text, int id = 2) {
    send(rpc::Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "session/prompt"},
              {"params", {{"sessionId", session}, {"prompt", rpc::Json::array({{{"type", "text"}, {"text", text}}})}}}});
  }

 private:
  struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool closed = false;
    std::string served;

    void serving_ended(bool stopped) {
      std::lock_guard guard(lock);
      served = stopped ? "stopped" : "input ended";
      changed.notify_all();
    }
  };

  void start_in_this_program() {
    auto [to_agent, agent_input] = pipe::pipe();
    auto [agent_output, from_agent] = pipe::pipe();
    to_agent_ = std::move(to_agent);
    pid_ = ::getpid();
    std::thread([input = std::move(agent_input), output = std::move(agent_output), seen = seen_]() mutable {
      bool stopped = fake::serve(std::move(input), std::move(output));
      seen->serving_ended(stopped);
    }).detach();
    read_from(std::move(from_agent));
  }

  void start_program() {
    qv_git::process::Command command{.program = qv_testing::build::fake_agent, .stdin_ = qv_git::process::Stdio::pipe,
                                     .stderr_ = qv_git::process::Stdio::inherit};
    auto child = qv_git::process::spawn(command);
    if (!child) throw std::runtime_error("the scripted agent's program did not start: " + child.error().message());
    pid_ = child->pid();
    to_agent_ = std::make_unique<pipe::FdWriter>(child->take_stdin());
    read_from(std::make_unique<pipe::FdReader>(child->take_stdout()));
    // The program ends with 0 when its input ended and otherwise when serving stopped.
    std::thread([child = std::move(*child), seen = seen_]() mutable {
      auto status = child.wait();
      seen->serving_ended(!status || !status->success());
    }).detach();
    program_ = true;
  }

  void read_from(std::unique_ptr<pipe::ByteReader> from_agent) {
    std::thread([reader = std::move(from_agent), seen = seen_] {
      std::string pending;
      char chunk[4096];
      long got;
      while ((got = reader->read(chunk, sizeof chunk)) > 0) {
        pending.append(chunk, static_cast<std::size_t>(got));
        std::lock_guard guard(seen->lock);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
          seen->lines.push_back(pending.substr(0, end));
        }
        seen->changed.notify_all();
      }
      std::lock_guard guard(seen->lock);
      seen->closed = true;
      seen->changed.notify_all();
    }).detach();
  }

  std::unique_ptr<pipe::ByteWriter> to_agent_;
  pid_t pid_ = -1;
  bool program_ = false;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::size_t taken_ = 0;
};

// `text` with every `from` written as `to`.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// One short note per line the agent writes, the session id shown as "{S}":
// said texts, other updates as compact JSON, answers, and the agent's own requests.
inline std::string note_of(const std::string& line, const std::string& session) {
  rpc::Json message = rpc::Json::parse(replaced(line, session, "{S}"));
  if (message.value("method", "") == "session/update") {
    const rpc::Json& update = message["params"]["update"];
    if (update["sessionUpdate"] == "agent_message_chunk") return "say " + update["content"]["text"].get<std::string>();
    return update.dump();
  }
  if (message.contains("method")) return "request " + message["method"].get<std::string>();
  if (message["id"] == 2 && message.contains("result")) return "stop " + message["result"]["stopReason"].get<std::string>();
  std::string id = message["id"].is_string() ? message["id"].get<std::string>() : message["id"].dump();
  return "answer " + id + " " + (message.contains("result") ? message["result"] : message["error"]).dump();
}

// A request the agent surely answers, and only after what was sent before it.
inline const std::string kEnd = R"({"id":"end","method":"nothing/served"})";

// The notes of a turn and of whatever the agent then handles, up to the answer to `kEnd`.
inline std::vector<std::string> notes_until_the_end(Wire& wire, const std::string& session) {
  std::vector<std::string> notes;
  for (auto lines = wire.next(1); !lines.empty(); lines = wire.next(1)) {
    std::string note = note_of(lines.front(), session);
    if (note.starts_with("answer end ")) break;
    if (!note.contains(R"("sessionUpdate":"usage_update")")) notes.push_back(std::move(note));
  }
  return notes;
}

// The verdict and summary the agent reports in the check turn of `prompt`,
// opened in `checkout` and allowed to report, read from the report call it
// announces: no tool server takes the report here.
inline std::pair<std::string, std::string> reported(const std::filesystem::path& checkout, const std::string& prompt,
                                                    const std::string& check) {
  Wire wire;
  std::string session = wire.new_session(checkout.string());
  wire.prompt(session, prompt);
  wire.send_line(R"({"jsonrpc":"2.0","id":1,"result":{"outcome":{"outcome":"selected","optionId":"allow"}}})");
  wire.send_line(kEnd);
  for (const std::string& note : notes_until_the_end(wire, session)) {
    if (!note.starts_with('{')) continue;
    rpc::Json update = rpc::Json::parse(note);
    if (update.value("sessionUpdate", "") == "tool_call" && update.value("toolCallId", "") == "call-report") {
      const rpc::Json& input = update["rawInput"];
      if (input["check"] != check) return {"(reported for " + input["check"].dump() + ")", ""};
      return {input["verdict"], input["summary"]};
    }
  }
  return {"(no report)", ""};
}

}  // namespace qv_agent::testing
