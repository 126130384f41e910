#include "qv_agent/login_env.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "qv_git/process.hpp"

extern char** environ;

namespace qv_agent::login_env {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(4);
constexpr auto kExitCheck = std::chrono::milliseconds(20);
constexpr int kReaderPollMs = 50;  // how soon the reader notices it was left
constexpr std::size_t kChunk = 8192;
// Far above any real environment; a shell spewing output cannot fill memory
// within the deadline.
constexpr std::size_t kMostCollected = 16u << 20;

constexpr std::string_view kCommand =
    "printf '%s\\0' __QUORVELL_ENVIRONMENT__; env -0; printf '%s\\0' __QUORVELL_ENVIRONMENT_END__";

// The shell's own bookkeeping and prompt settings, meaningless to an agent.
constexpr std::array<std::string_view, 10> kNeverTaken = {"_",  "PWD", "OLDPWD",         "SHLVL", "PS1",
                                                          "PS2", "PS4", "PROMPT_COMMAND", "LINES", "COLUMNS"};

// Chunks from the reading thread to the collector.
struct Channel {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> chunks;
  bool finished = false;   // the reader stopped
  bool abandoned = false;  // the collector receives no more
};

// Polls rather than blocks, so that it ends soon after the collector leaves
// even when something the shell started still holds the pipe open.
void read_output(int fd, Channel& channel) {
  char buffer[kChunk];
  for (;;) {
    {
      std::lock_guard guard(channel.lock);
      if (channel.abandoned) break;
    }
    pollfd ready{fd, POLLIN, 0};
    int count = ::poll(&ready, 1, kReaderPollMs);
    if (count < 0 && errno != EINTR) break;
    if (count <= 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    std::lock_guard guard(channel.lock);
    channel.chunks.emplace_back(buffer, static_cast<std::size_t>(n));
    channel.changed.notify_all();
  }
  std::lock_guard guard(channel.lock);
  channel.finished = true;
  channel.changed.notify_all();
}

// What the reader delivers until a whole block has arrived, the reader
// stopped, or the deadline passed.
std::string collect(Channel& channel, Clock::time_point deadline) {
  std::string collected;
  std::unique_lock hold(channel.lock);
  while (Clock::now() < deadline) {
    if (!channel.changed.wait_until(hold, deadline, [&] { return !channel.chunks.empty() || channel.finished; })) {
      break;
    }
    if (channel.chunks.empty()) break;
    std::size_t before = collected.size();
    collected += channel.chunks.front();
    channel.chunks.pop_front();
    if (collected.size() > kMostCollected) break;
    // A block can only have completed if this chunk brought an end marker.
    std::size_t from = before >= kEndMarker.size() ? before - kEndMarker.size() : 0;
    if (collected.find(kEndMarker, from) != std::string::npos && printed(collected)) break;
  }
  channel.abandoned = true;
  return collected;
}

// Waits for the shell until the deadline without reaping it (the Child reaps),
// then kills it if it is still there.
void end_shell(qv_git::process::Child& shell, Clock::time_point deadline) {
  bool exited = false;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(shell.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
    if (info.si_pid == shell.pid()) {
      exited = true;
      break;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kExitCheck);
  }
  // The whole group: what the shell's start files started goes with it, and
  // nothing is left holding the output pipe open.
  ::kill(-shell.pid(), SIGKILL);
  if (!exited) ::kill(shell.pid(), SIGKILL);
  (void)shell.wait();
}

// The program's own PATH entries after the shell's, each once; none when
// that changes nothing.
std::optional<std::string> merged_path(std::string_view login, std::string_view own) {
  std::vector<std::string_view> entries;
  auto take = [&](std::string_view list) {
    while (true) {
      auto colon = list.find(':');
      auto entry = list.substr(0, colon);
      if (!entry.empty() && std::find(entries.begin(), entries.end(), entry) == entries.end()) {
        entries.push_back(entry);
      }
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  };
  take(login);
  take(own);
  std::string joined;
  for (auto entry : entries) {
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  if (joined == own) return std::nullopt;
  return joined;
}

std::vector<Variable> additions_from(const std::vector<std::string>& pieces) {
  std::set<std::string, std::less<>> own_names;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    own_names.emplace(text.substr(0, text.find('=')));
  }
  const char* own_path = std::getenv("PATH");

  std::vector<Variable> added;
  for (const auto& piece : pieces) {
    auto equals = piece.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    std::string name = piece.substr(0, equals);
    std::string value = piece.substr(equals + 1);
    if (std::find(kNeverTaken.begin(), kNeverTaken.end(), name) != kNeverTaken.end()) continue;
    if (name == "PATH") {
      if (auto path = merged_path(value, own_path ? own_path : "")) added.emplace_back(std::move(name), *path);
    } else if (!own_names.contains(name)) {
      added.emplace_back(std::move(name), std::move(value));
    }
  }
  return added;
}

}  // namespace

std::optional<std::vector<std::string>> printed(std::string_view output) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto nul = output.find('\0');
    pieces.push_back(output.substr(0, nul));
    if (nul == std::string_view::npos) break;
    output.remove_prefix(nul + 1);
  }
  auto start = std::find_if(pieces.begin(), pieces.end(), [](auto piece) { return piece.ends_with(kStartMarker); });
  if (start == pieces.end()) return std::nullopt;
  auto end = std::find(start + 1, pieces.end(), kEndMarker);
  if (end == pieces.end()) return std::nullopt;
  return std::vector<std::string>(start + 1, end);
}

std::vector<Variable> read_login_environment() {
  if (const char* off = std::getenv("QUORVELL_LOGIN_SHELL"); off && std::string_view(off) == "off") return {};
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) return {};

  qv_git::process::Command command{.program = shell,
                                   .args = {"-l", "-i", "-c", std::string(kCommand)},
                                   .new_process_group = true,  // away from our terminal, and killable whole
                                   .stdin_ = qv_git::process::Stdio::null,
                                   .stdout_ = qv_git::process::Stdio::pipe,
                                   .stderr_ = qv_git::process::Stdio::null};
  auto started = qv_git::process::spawn(command);
  if (!started) return {};
  auto& child = *started;

  Channel channel;
  std::thread reader;
  try {
    reader = std::thread(read_output, child.stdout_fd(), std::ref(channel));
  } catch (const std::system_error&) {
    ::kill(-child.pid(), SIGKILL);  // else the Child's wait could hang on it
    return {};
  }
  auto deadline = Clock::now() + kDeadline;
  std::string collected = collect(channel, deadline);
  end_shell(child, deadline);
  reader.join();
  return additions_from(printed(collected).value_or(std::vector<std::string>{}));
}

const std::vector<Variable>& additions() {
  static const std::vector<Variable> computed = read_login_environment();
  return computed;
}

std::optional<std::string> var(std::string_view name) {
  for (const auto& [added, value] : additions()) {
    if (added == name) return value;
  }
  if (const char* own = std::getenv(std::string(name).c_str())) return std::string(own);
  return std::nullopt;
}

void preload_login_environment() {
  try {
    std::thread([] { (void)additions(); }).detach();
  } catch (const std::system_error&) {
    // The first lookup computes it instead.
  }
}

}  // namespace qv_agent::login_env
