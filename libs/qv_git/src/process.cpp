#include "qv_git/process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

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

// Where the program may be, in the order an exec along PATH tries them, as
// posix_spawnp looks: a name with a "/" is taken as it is.
std::vector<std::string> program_places(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/bin:/usr/bin";
  std::vector<std::string> places;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    places.push_back((folder.empty() ? std::string(".") : std::string(folder)) + "/" + program);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return places;
}

// What the child does between its start and its exec, all of it prepared
// beforehand: until the exec it runs in this process's memory on a borrowed
// stack, so it only makes system calls and writes nothing but `failure`.
// The soft limit of open descriptors this program had before it raised its
// own; 0 while it has not.
std::atomic<rlim_t> children_descriptor_limit{0};

struct Launch {
  const char* const* places = nullptr;  // the program's possible paths, tried in order
  std::size_t place_count = 0;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;
  bool new_session = false;
  bool new_group = false;
  int death_signal = 0;
  pid_t parent = 0;
  int open_max = 1024;         // how far descriptors go, where they must be closed one by one
  int from[3] = {-1, -1, -1};  // the descriptor each standard stream becomes; -1 keeps what it has
  bool null[3] = {};           // the standard stream reads or writes /dev/null instead
  int failure = 0;             // the error of the step that failed, set by the child
  rlim_t descriptor_limit = 0;  // the soft limit of open descriptors the child gets; 0 keeps this program's
};

// Uninstrumented like the child's side: the sanitizer's check before a call
// that never returns would warn on the child's stack, through a standard error
// the child may share with this program.
[[noreturn]] __attribute__((no_sanitize("address"))) void give_up(Launch& launch, int error) {
  launch.failure = error;
  ::_exit(127);
}

// The child's side. Its signals were all blocked by the parent when it
// started; none is let through before the handlers of this program, which
// would run in memory the parent is suspended in, are taken away.
__attribute__((no_sanitize("address"))) int child_side(void* data) {
  Launch& launch = *static_cast<Launch*>(data);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action;
    if (::sigaction(signal, nullptr, &action) != 0) continue;
    // SIGPIPE starts with its default handling whatever this program does with it.
    bool own = action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
    if (!own && !(signal == SIGPIPE && action.sa_handler == SIG_IGN)) continue;
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
  }
  if (launch.new_session) {
    if (::setsid() < 0) give_up(launch, errno);
  } else if (launch.new_group && ::setpgid(0, 0) != 0) {
    give_up(launch, errno);
  }
  if (launch.death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, launch.death_signal) != 0) give_up(launch, errno);
    // Ended before it could be asked: the child ends as it would have been told to.
    if (::getppid() != launch.parent) ::_exit(127);
  }
  for (int stream = 0; stream < 3; ++stream) {
    if (launch.null[stream]) {
      int fd = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) give_up(launch, errno);
      if (fd != stream) {
        if (::dup2(fd, stream) < 0) give_up(launch, errno);
        ::close(fd);
      }
    } else if (launch.from[stream] == stream) {
      if (::fcntl(stream, F_SETFD, 0) < 0) give_up(launch, errno);
    } else if (launch.from[stream] >= 0 && ::dup2(launch.from[stream], stream) < 0) {
      give_up(launch, errno);
    }
  }
  if (launch.cwd && ::chdir(launch.cwd) != 0) give_up(launch, errno);
  if (launch.descriptor_limit != 0) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
      files.rlim_cur = launch.descriptor_limit;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  // Nothing this program holds goes with the child but its standard streams:
  // not a listening socket, nor a file some other thread has open this moment.
  if (::close_range(3, ~0U, 0) != 0) {
    for (int fd = 3; fd < launch.open_max; ++fd) ::close(fd);  // a kernel older than close_range
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As an exec along PATH goes on past a folder that lacks the program or lets
  // nobody in, and stops at any other failure.
  bool refused = false;
  for (std::size_t at = 0; at < launch.place_count; ++at) {
    ::execve(launch.places[at], launch.argv, launch.envp);
    int error = errno;
    if (error == EACCES) {
      refused = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      give_up(launch, error);
    }
  }
  give_up(launch, refused ? EACCES : ENOENT);
}

// Starts the child as vfork does, so that nothing of this program's memory
// is copied, and learns whether its exec succeeded.
std::expected<pid_t, std::error_code> start_child(Launch& launch) {
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(last_error());
  sigset_t all, kept;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &kept);
  pid_t pid = ::clone(&child_side, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
  std::error_code cloned = pid < 0 ? last_error() : std::error_code();
  ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) return std::unexpected(cloned);
  if (launch.failure != 0) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(launch.failure, std::system_category()));
  }
  return pid;
}

ExitStatus exit_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
    status.core_dumped = WCOREDUMP(raw);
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

std::expected<std::optional<ExitStatus>, std::error_code> Child::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  const auto until = std::chrono::steady_clock::now() + limit;
  // The kernel tells the end through a pidfd; without one, a look every few milliseconds.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  for (;;) {
    auto ended = try_wait();
    if (!ended || *ended) {
      if (handle >= 0) ::close(handle);
      return ended;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (handle >= 0) {
      pollfd wait{.fd = handle, .events = POLLIN, .revents = 0};
      (void)::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<std::int64_t>(left.count(), 5) * 1000));
    }
  }
  if (handle >= 0) ::close(handle);
  return std::optional<ExitStatus>();
}

namespace {
std::atomic<StartWatch> g_start_watch{nullptr};
}  // namespace

void watch_starts(StartWatch watch) { g_start_watch.store(watch); }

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

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.args.size() + 1);
  argv_texts.push_back(command.program);
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = environment(command);
  auto envp = pointers(env_texts);
  std::vector<std::string> places = program_places(command.program);
  std::vector<const char*> place_names;
  for (const auto& place : places) place_names.push_back(place.c_str());

  Launch launch{.places = place_names.data(),
                .place_count = place_names.size(),
                .argv = argv.data(),
                .envp = envp.data(),
                .cwd = command.cwd ? command.cwd->c_str() : nullptr,
                .new_session = command.no_terminal,
                .new_group = command.new_process_group,
                .death_signal = command.death_signal,
                .parent = ::getpid(),
                .open_max = static_cast<int>(std::clamp<long>(::sysconf(_SC_OPEN_MAX), 1024, 1 << 20)),
                .descriptor_limit = children_descriptor_limit.load()};
  for (int i = 0; i < 3; ++i) {
    launch.null[i] = modes[i] == Stdio::null;
    if (modes[i] == Stdio::pipe) launch.from[i] = i == 0 ? pipes[i][0] : pipes[i][1];
  }

  const auto began = std::chrono::steady_clock::now();
  auto started = start_child(launch);
  if (!started) {
    close_all();
    return std::unexpected(started.error());
  }
  if (StartWatch watch = g_start_watch.load()) watch(*started, command, began);

  Child child;
  child.pid_ = *started;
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

void raise_descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  const rlim_t before = files.rlim_cur;
  files.rlim_cur = files.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &files) == 0) children_descriptor_limit = before;
}

}  // namespace qv_git::process
