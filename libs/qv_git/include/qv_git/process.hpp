#pragma once
// Child processes: a command described as data, started with only its three
// standard streams open whatever else this program holds, its input fed and
// its outputs drained together so that no pipe can block another.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "qv_model/ids.hpp"

namespace qv_git::process {

using qv_model::ByteView;
using qv_model::Bytes;

enum class Stdio { null, pipe, inherit };

// A process to start: nothing runs until it is handed to `run` or `spawn`.
struct Command {
  std::string program;                 // looked up on PATH when it holds no "/"
  std::vector<std::string> args;       // after the program name
  // Environment changes over the inherited environment, in order: a value sets, none removes.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::string> cwd;
  bool new_process_group = false;      // the child leads a group of its own, which a kill can address whole
  bool no_terminal = false;            // the child starts a session of its own, without a controlling terminal
  // The signal the child gets when this program ends, however it ends; 0 lets
  // it run on. The kernel sends it when the thread that started the child
  // ends, so it is only for a child that its own thread waits for.
  int death_signal = 0;
  Stdio stdin_ = Stdio::null;
  Stdio stdout_ = Stdio::pipe;
  Stdio stderr_ = Stdio::pipe;

  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Command& remove_env(std::string name) {
    env.emplace_back(std::move(name), std::nullopt);
    return *this;
  }
};

struct ExitStatus {
  std::optional<int> code;  // present when the process exited normally
  int signal = 0;           // the signal that ended it otherwise
  bool core_dumped = false;  // and whether it left a core behind
  bool success() const { return code == 0; }
};

struct Output {
  ExitStatus status;
  Bytes out;
  Bytes err;
};

// Where a run failed, for the caller to word.
enum class Stage { start, write, read, wait };

struct RunError {
  Stage stage;
  std::error_code error;
};

// "No such file or directory (os error 2)".
std::string describe(const std::error_code& error);

// Starts the command, feeds it `input` (when its standard input is a pipe),
// collects both outputs and waits for it. A failed write wins over the
// process's own end, so a caller learns that its input did not get through.
std::expected<Output, RunError> run(const Command& command, ByteView input = {});

// A started process whose pipes the caller reads itself.
class Child {
 public:
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();  // waits for the process if nobody did

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();
  // Hands a pipe end to the caller, who closes it.
  int take_stdin() { return std::exchange(in_, -1); }
  int take_stdout() { return std::exchange(out_, -1); }
  int take_stderr() { return std::exchange(err_, -1); }
  std::expected<ExitStatus, std::error_code> wait();
  // None while the child still runs.
  std::expected<std::optional<ExitStatus>, std::error_code> try_wait();
  // `wait` for at most `limit`: none when the child still runs by then.
  std::expected<std::optional<ExitStatus>, std::error_code> wait_for(std::chrono::milliseconds limit);

 private:
  friend std::expected<Child, std::error_code> spawn(const Command& command);

// `run` for a child already started with its pipes untouched since.
std::expected<Output, RunError> complete(Child& child, ByteView input = {});
  Child() = default;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

std::expected<Child, std::error_code> spawn(const Command& command);

// Told of every child `spawn` starts, with the moment just before the start:
// how benchmarks count and time the processes the program runs. One at a time;
// nullptr stops it. Called on the starting thread.
using StartWatch = void (*)(pid_t pid, const Command& command, std::chrono::steady_clock::time_point began);
void watch_starts(StartWatch watch);

// `run` for a child already started with its pipes untouched since.
std::expected<Output, RunError> complete(Child& child, ByteView input = {});

// Raises this program's soft limit of open descriptors to its hard limit, so
// that however many connections and pipes it holds, its own work has room;
// the programs it starts from then on get the soft limit it had before, as
// programs written for the usual limit expect.
void raise_descriptor_limit();

// Blocks SIGPIPE on this thread for the guard's life and takes any SIGPIPE it
// raised, so that writing to a child that stopped reading is an error value
// (EPIPE) rather than the end of the program.
class PipeSignalGuard {
 public:
  PipeSignalGuard();
  ~PipeSignalGuard();
  PipeSignalGuard(const PipeSignalGuard&) = delete;
  PipeSignalGuard& operator=(const PipeSignalGuard&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace qv_git::process
