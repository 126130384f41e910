#include "crash_log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>

#include "qv_model/private_files.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace quorvell::crash {
namespace {

namespace fs = std::filesystem;

// Set by keep_crash_log; read by the hooks on whichever thread fails.
std::atomic<std::shared_ptr<const fs::path>> log_path;
std::atomic<std::terminate_handler> earlier_terminate{nullptr};

std::uint64_t seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool write_file(const fs::path& path, std::string_view bytes, int flags) {
  // What failed may quote the user's prompts and folders: the log is its user's alone.
  int fd = qv_model::private_files::open(path, O_WRONLY | O_CREAT | flags);
  if (fd < 0) return false;
  bool written = write_all(fd, bytes);
  return ::close(fd) == 0 && written;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

// What the failure in flight says of itself: its text (none when it has
// none) and its place, when it was raised through `fail`.
struct InFlight {
  std::optional<std::string> message;
  Location where;
};

Location unknown_place() { return {"unknown", 0}; }

InFlight in_flight(std::exception_ptr failure) {
  InFlight found{std::nullopt, unknown_place()};
  if (!failure) return found;
  try {
    std::rethrow_exception(failure);
  } catch (const Fatal& fatal) {
    found.message = fatal.what();
    found.where = fatal.where();
  } catch (const std::exception& error) {
    found.message = error.what();
  } catch (const std::string& text) {
    found.message = text;
  } catch (const char* text) {
    if (text) found.message = text;
  } catch (...) {
  }
  return found;
}

void write_record(const std::string& thread, std::optional<std::string> message, Location where) {
  std::shared_ptr<const fs::path> path = log_path.load();
  if (!path) return;
  // Nothing that goes wrong here may stop the report that follows.
  try {
    Failure failure{seconds_now(), thread, std::move(where), std::move(message), backtrace_text()};
    append(*path, record(failure));
  } catch (...) {
  }
}

void standard_report(const std::string& thread, const std::string& message) {
  std::fprintf(stderr, "thread %s stopped: %s\n", thread.empty() ? "unnamed" : thread.c_str(), message.c_str());
}

// The hook of qv_model's threads. It runs inside the failed thread's catch
// block, so the failure itself is still at hand for its place.
void on_thread_failure(const std::string& thread, const std::string& failure) {
  std::string name = thread.empty() ? current_thread() : thread;
  InFlight found = in_flight(std::current_exception());
  if (!std::current_exception() && !failure.empty()) found.message = failure;
  write_record(name, found.message, found.where);
  standard_report(name, found.message.value_or(std::string(kNoText)));
}

void on_terminate() {
  // A failure while recording calls terminate again; that time only the earlier handler runs.
  static thread_local bool recording = false;
  if (!recording) {
    recording = true;
    try {
      InFlight found = in_flight(std::current_exception());
      write_record(current_thread(), found.message, found.where);
    } catch (...) {
    }
  }
  std::terminate_handler earlier = earlier_terminate.load();
  if (earlier) earlier();
  std::abort();
}

std::string demangled(const char* frame) {
  // glibc writes "file(symbol+offset) [address]"; only the symbol is mangled.
  std::string line(frame);
  auto open = line.find('(');
  auto plus = line.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string symbol = line.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                  std::free);
  if (status != 0 || !readable) return line;
  return line.substr(0, open + 1) + readable.get() + line.substr(plus);
}

}  // namespace

void fail(const std::string& message, std::source_location where) { throw Fatal(message, where); }

std::string record(const Failure& failure) {
  std::string text = "== " + std::to_string(failure.seconds) + " (seconds since 1970) \u00b7 Quorvell " +
                     std::string(kVersion) + " \u00b7 thread " +
                     (failure.thread.empty() ? std::string("unnamed") : failure.thread) + " \u00b7 " +
                     failure.where.file + ":" + std::to_string(failure.where.line) + "\n";
  text += failure.message.value_or(std::string(kNoText));
  text += "\n";
  text += failure.backtrace;
  text += "\n";
  return text;
}

std::string_view newer_half(std::string_view log) {
  std::size_t from = log.size() / 2;
  while (from < log.size() && (static_cast<unsigned char>(log[from]) & 0xc0) == 0x80) ++from;
  return log.substr(from);
}

void append(const fs::path& path, std::string_view record) {
  std::error_code ignored;
  auto size = fs::file_size(path, ignored);
  if (!ignored && size > kLimit) {
    std::string text = read_file(path).value_or(std::string());
    if (!qv_model::utf8::valid(text)) text.clear();
    if (!write_file(path, newer_half(text), O_TRUNC)) return;
  }
  (void)write_file(path, record, O_APPEND);
}

std::string backtrace_text() {
  void* frames[128];
  int count = ::backtrace(frames, static_cast<int>(std::size(frames)));
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  std::ostringstream text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text << "\n";
    text << "  " << i << ": ";
    if (symbols) {
      text << demangled(symbols.get()[i]);
    } else {
      text << frames[i];
    }
  }
  return text.str();
}

std::string current_thread() {
  const std::string& name = qv_model::threads::current_thread_name();
  if (!name.empty()) return name;
  // The first thread is never named, so that the process keeps its own name.
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
  return {};
}

void keep_crash_log(const fs::path& data_folder) {
  log_path.store(std::make_shared<const fs::path>(data_folder / kFileName));
  qv_model::threads::set_failure_hook(on_thread_failure);
  std::terminate_handler earlier = std::set_terminate(on_terminate);
  // A second call must not make the handler its own predecessor.
  if (earlier != on_terminate) earlier_terminate.store(earlier);
}

void report(std::string_view message, const Location& where) {
  std::string thread = current_thread();
  write_record(thread, std::string(message), where);
  standard_report(thread, std::string(message));
}

}  // namespace quorvell::crash
