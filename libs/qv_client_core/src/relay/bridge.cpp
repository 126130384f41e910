#include "qv_client_core/relay/bridge.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "qv_client_core/relay/client.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::relay {

namespace fs = std::filesystem;

namespace {

std::string system_error() { return std::strerror(errno); }

// A name in the data folder no one else can have taken: the process, the time and a count.
std::string unused_name(std::string_view base) {
  static std::atomic<unsigned> made = 0;
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string(base) + "." + std::to_string(::getpid()) + "-" + std::to_string(now) + "-" +
         std::to_string(made++);
}

}  // namespace

std::expected<void, std::string> publish(const Bridge& bridge, const fs::path& data_folder) {
  nlohmann::ordered_json record{{"url", bridge.url}, {"token", bridge.token}};
  std::string text = record.dump();
  fs::path file = data_folder / kBridgeFile;
  // The token is the relay's only key: it goes into a file of our own, made
  // new for the owner alone, which then replaces the name. Whatever stood
  // there, a link to somewhere else included, is replaced and never written.
  std::string made;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    made = (data_folder / unused_name(kBridgeFile)).string();
    fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(system_error());
  auto failed = [&] {
    std::string error = system_error();
    ::close(fd);
    ::unlink(made.c_str());
    return std::unexpected(error);
  };
  if (::fchmod(fd, 0600) != 0) return failed();
  for (std::string_view left = text; !left.empty();) {
    ssize_t wrote = ::write(fd, left.data(), left.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return failed();
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (::fsync(fd) != 0) return failed();
  if (::close(fd) != 0) {
    std::string error = system_error();
    ::unlink(made.c_str());
    return std::unexpected(error);
  }
  if (::rename(made.c_str(), file.c_str()) != 0) {
    std::string error = system_error();
    ::unlink(made.c_str());
    return std::unexpected(error);
  }
  return {};
}

void withdraw(const Bridge& bridge, const fs::path& data_folder) {
  auto found = read_bridge(data_folder);
  if (!found || found->url != bridge.url || found->token != bridge.token) return;
  ::unlink((data_folder / kBridgeFile).c_str());
}

TurnFile turn_file(const fs::path& data_folder, std::string_view turn) {
  // A turn id names a file only when it is the relay's own: hexadecimal digits and hyphens.
  if (turn.empty() || turn.find_first_not_of("0123456789abcdef-") != std::string_view::npos) return TurnFile::none;
  const fs::path file = data_folder / kTurnsFolder / std::string(turn);
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return TurnFile::none;
  TurnFile found = TurnFile::held;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
    // A relay that let go between the open and the lock had removed the file first.
    struct stat locked {};
    found = ::fstat(fd, &locked) == 0 && locked.st_nlink == 0 ? TurnFile::none : TurnFile::left;
    if (found == TurnFile::left) ::unlink(file.c_str());
  }
  ::close(fd);
  return found;
}

bool turn_held(const fs::path& data_folder, std::string_view turn) { return turn_file(data_folder, turn) == TurnFile::held; }

std::vector<Observation> Spool::take() {
  fs::path spool = folder_ / kSpoolFile;
  fs::path reading = folder_ / (std::string(kSpoolFile) + ".reading");
  if (read_ == 0 && !skipping_) {
    // Only a file the relay program wrote: a link, a FIFO or another user's file of the name stays as it is.
    struct stat found {};
    if (::lstat(spool.c_str(), &found) != 0 || !S_ISREG(found.st_mode) || found.st_uid != ::geteuid()) return {};
    if (::rename(spool.c_str(), reading.c_str()) != 0) return {};
  }
  int fd = ::open(reading.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
    if (fd >= 0) ::close(fd);
    read_ = 0;
    skipping_ = false;
    return {};
  }
  // A pass reads up to its limit, and on to the end of a line that is longer,
  // up to the longest line the relay program writes.
  std::string text;
  std::size_t got = 0;
  std::size_t want = limit_;
  for (;;) {
    text.resize(want);
    while (got < text.size()) {
      ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(read_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < want || skipping_ || text.find('\n') != std::string::npos || want > line_limit_) break;
    want = line_limit_ + 1;
  }
  ::close(fd);
  text.resize(got);
  bool whole = read_ + got >= static_cast<std::uint64_t>(opened.st_size) && got < want;
  // A pass ends after its last whole line; the rest waits for the next one.
  std::size_t used = whole ? got : text.rfind('\n') + 1;  // npos + 1 is 0: no line ended
  std::string_view rest(text.data(), used);
  std::vector<Observation> observations;
  if (skipping_) {
    std::size_t end = rest.find('\n');
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    skipping_ = end == std::string_view::npos && !whole;
  }
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!qv_model::utf8::valid(line)) continue;
    if (auto observation = read_observation(line)) observations.push_back(std::move(*observation));
  }
  if (used == 0 && !whole) {
    // One line longer than a pass: it is passed over to its end.
    skipping_ = true;
    used = got;
  }
  read_ += used;
  if (whole) {
    ::unlink(reading.c_str());
    read_ = 0;
    skipping_ = false;
  }
  return observations;
}

}  // namespace qv_client_core::relay
