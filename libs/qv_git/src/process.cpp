#include "qv_git/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "last_error.hpp"

extern char** environ;

namespace qv_git::process {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The inherited environment with the command's changes applied.
std::vector<std::string> environment(const Command& command) {
  std::vector<std::string> entries;
  std::map<std::string, std::optional<std::string>, std::less<>> changes;
  for (const auto& [name, value] : command.env) changes[name] = value;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto name = text.substr(0, text.find('='));
    if (changes.find(name) != changes.end()) continue;
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

ExitStatus exit_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

}  // namespace

PipeSignalGuard::PipeSignalGuard() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
}

PipeSignalGuard::~PipeSignalGuard() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  timespec none{0, 0};
  while (sigtimedwait(&pipe_only, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::string describe(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child old(std::move(*this));  // closed and waited for as it goes
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
  }
  return *this;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0) (void)wait();
}

void Child::close_stdin() { close_fd(in_); }

std::expected<ExitStatus, std::error_code> Child::wait() {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int raw = 0;
  for (;;) {
    pid_t done = ::waitpid(pid_, &raw, 0);
    if (done == pid_) break;
    if (done < 0 && errno == EINTR) continue;
    pid_ = -1;
    return std::unexpected(last_error());
  }
  pid_ = -1;
  return exit_status(raw);
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == 0) return std::optional<ExitStatus>();
  if (done < 0) {
    if (errno == EINTR) return std::optional<ExitStatus>();
    pid_ = -1;
    return std::unexpected(last_error());
  }
  pid_ = -1;
  return std::optional<ExitStatus>(exit_status(raw));
}

std::expected<Child, std::error_code> spawn(const Command& command) {
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  Stdio modes[3] = {command.stdin_, command.stdout_, command.stderr_};
  auto close_all = [&] {
    for (auto& pair : pipes) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
      auto error = last_error();
      close_all();
      return std::unexpected(error);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::pipe) {
      int child_end = i == 0 ? pipes[i][0] : pipes[i][1];
      posix_spawn_file_actions_adddup2(&actions, child_end, i);
    } else if (modes[i] == Stdio::null) {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with the default handling of SIGPIPE whatever this process does.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigmask(&attributes, &no_mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (command.no_terminal) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (command.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = environment(command);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  int failed = command.program.find('/') == std::string::npos
                   ? posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data())
                   : posix_spawn(&pid, command.program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    close_all();
    return std::unexpected(std::error_code(failed, std::system_category()));
  }

  Child child;
  child.pid_ = pid;
  for (int i = 0; i < 3; ++i) {
    if (modes[i] != Stdio::pipe) continue;
    int& ours = i == 0 ? pipes[i][1] : pipes[i][0];
    int& theirs = i == 0 ? pipes[i][0] : pipes[i][1];
    close_fd(theirs);
    (i == 0 ? child.in_ : i == 1 ? child.out_ : child.err_) = std::exchange(ours, -1);
  }
  return child;
}

std::expected<Output, RunError> run(const Command& command, ByteView input) {
  auto started = spawn(command);
  if (!started) return std::unexpected(RunError{Stage::start, started.error()});
  return complete(*started, input);
}

std::expected<Output, RunError> complete(Child& child, ByteView input) {
  Output output;
  std::optional<std::error_code> write_error;
  std::optional<std::error_code> read_error;

  PipeSignalGuard guard;
  std::size_t written = 0;
  int in = child.stdin_fd();
  if (in >= 0) {
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    if (input.empty()) child.close_stdin();
  }
  int out = child.stdout_fd();
  int err = child.stderr_fd();
  char buffer[65536];
  while (child.stdin_fd() >= 0 || out >= 0 || err >= 0) {
    pollfd fds[3];
    int count = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1;
    if (child.stdin_fd() >= 0) fds[in_slot = count++] = {child.stdin_fd(), POLLOUT, 0};
    if (out >= 0) fds[out_slot = count++] = {out, POLLIN, 0};
    if (err >= 0) fds[err_slot = count++] = {err, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = last_error();
      break;
    }
    if (in_slot >= 0 && fds[in_slot].revents) {
      ssize_t n = ::write(child.stdin_fd(), input.data() + written, input.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        if (written == input.size()) child.close_stdin();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        write_error = last_error();
        child.close_stdin();
      }
    }
    auto drain = [&](int slot, int& fd, Bytes& into) {
      if (slot < 0 || !fds[slot].revents) return;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        into.insert(into.end(), buffer, buffer + n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (n < 0 && !read_error) read_error = last_error();
        fd = -1;  // the Child closes it
      }
    };
    drain(out_slot, out, output.out);
    drain(err_slot, err, output.err);
  }
  auto status = child.wait();
  // A child that failed and stopped reading is told by its own failure, as when
  // it failed after reading everything; which one the write met is only timing.
  bool left_failing = write_error && *write_error == std::errc::broken_pipe && status && !status->success();
  if (write_error && !left_failing) return std::unexpected(RunError{Stage::write, *write_error});
  if (!status) return std::unexpected(RunError{Stage::wait, status.error()});
  if (read_error) return std::unexpected(RunError{Stage::read, *read_error});
  output.status = *status;
  return output;
}

}  // namespace qv_git::process
