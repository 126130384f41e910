#include "qv_agent/relay.hpp"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "qv_git/process.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/threads.hpp"

namespace qv_agent::relay {

namespace process = qv_git::process;

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Lines as they came, line feed included; the last one may lack it. A line
// has no length limit: it grows by chunks of `kReadChunk`.
class LineReader {
 public:
  explicit LineReader(std::unique_ptr<pipe::ByteReader> reader) : reader_(std::move(reader)) {}
  // None at the end of input or on a read error.
  std::optional<std::string> next();
  // Whether `next` has a line, or the end, without reading.
  bool ready() const { return ended_ || held_.find('\n', scanned_) != std::string::npos; }

 private:
  std::unique_ptr<pipe::ByteReader> reader_;
  std::string held_;         // read; from `start_` on not yet handed out
  std::size_t start_ = 0;    // so that handing out a line moves none of the rest
  std::size_t scanned_ = 0;  // bytes of `held_` before it known to hold no line feed
  bool ended_ = false;
};

std::optional<std::string> LineReader::next() {
  for (;;) {
    if (auto end = held_.find('\n', scanned_); end != std::string::npos) {
      std::string line = held_.substr(start_, end + 1 - start_);
      start_ = scanned_ = end + 1;
      return line;
    }
    held_.erase(0, start_);
    start_ = 0;
    scanned_ = held_.size();
    if (ended_) {
      if (held_.empty()) return std::nullopt;
      scanned_ = 0;
      return std::exchange(held_, {});
    }
    std::size_t had = held_.size();
    held_.resize(had + kReadChunk);
    long got = reader_->read(held_.data() + had, kReadChunk);
    held_.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got <= 0) ended_ = true;
  }
}

// The message of a line that holds exactly one JSON value, white space
// around it allowed. A line nested past the reader's depth limit is no
// message: it passes untouched and unobserved, and nothing recurses over it.
std::optional<Json> message_of(const std::string& line) {
  auto message = qv_model::strict_json::parse_message(line);
  if (!message) return std::nullopt;
  return std::move(*message);
}

// A replacement as it goes on: compact, members in ascending order of name,
// one line feed. Bytes of a replaced text that are not UTF-8 become U+FFFD
// rather than ending the thread.
std::string line_of(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The most of the lines already read that wait for one write.
constexpr std::size_t kWriteChunk = 64 * 1024;

// Each line from `from`, as `seen` leaves it once it has seen it, to `to`,
// until either side has gone. Lines that came in one read go on in one write
// once each is seen, so that a turn of many small lines costs few writes; a
// line still waits only for the lines read with it, never for more input.
template <class Seen>
void copy_lines(LineReader& from, pipe::ByteWriter& to, Seen seen) {
  std::string seen_lines;
  while (auto line = from.next()) {
    seen(*line);
    seen_lines += *line;
    if (from.ready() && seen_lines.size() < kWriteChunk) continue;
    if (!to.write(seen_lines)) return;
    seen_lines.clear();
  }
  if (!seen_lines.empty()) to.write(seen_lines);
}

// The editor's lines to the agent, until either side has gone.
void copy_to_agent(LineReader& editor, pipe::ByteWriter& agent, Tap& tap) {
  copy_lines(editor, agent, [&](std::string& line) {
    if (auto message = message_of(line)) {
      if (auto replaced = tap.client_sent(*message)) line = line_of(*replaced);
    }
  });
}

}  // namespace

AgentResult<int> run(const AgentSpec& agent, std::shared_ptr<Tap> tap, Editor editor) {
  pipe::FdWriter to_editor(editor.output);
  auto from_editor = std::make_unique<pipe::FdReader>(editor.input);
  // A reader gone on either side is a failed write, never the end of the relay.
  std::signal(SIGPIPE, SIG_IGN);

  process::Command command{.program = agent.program, .args = agent.args};
  for (const auto& [name, value] : agent.env) command.set_env(name, value);
  command.cwd = agent.working_folder.string();
  command.stdin_ = command.stdout_ = process::Stdio::pipe;
  command.stderr_ = process::Stdio::inherit;
  auto child = process::spawn(command);
  if (!child) return std::unexpected(AgentError::spawn(process::describe(child.error())));

  try {
    qv_model::threads::spawn_named("relay-client", [editor = LineReader(std::move(from_editor)),
                                                    to_agent = child->take_stdin(), tap]() mutable {
      {
        // Closed when the copy stops, so that the agent sees the end of its input.
        pipe::FdWriter agent_input(to_agent);
        copy_to_agent(editor, agent_input, *tap);
      }
      tap.reset();
    }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "quorvell-acp: spawn relay thread: %s\n", error.what());
    std::_Exit(1);
  }

  {
    LineReader from_agent(std::make_unique<pipe::FdReader>(child->take_stdout()));
    copy_lines(from_agent, to_editor, [&](const std::string& line) {
      if (auto message = message_of(line)) tap->agent_sent(*message);
    });
  }
  tap.reset();
  auto status = child->wait();
  if (!status) return std::unexpected(AgentError::spawn(process::describe(status.error())));
  return status->code.value_or(1);
}

}  // namespace qv_agent::relay
