#include "leftovers.hpp"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace qv_git::leftovers {
namespace {

namespace fs = std::filesystem;

// The file name of a running program; one replaced or removed since it started
// reads as "name (deleted)".
std::string program_name(const fs::path& program) {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string name = program.filename().string();
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  return name;
}

}  // namespace

std::optional<Owned> owned(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size());
  if (rest.empty() || rest.front() < '1' || rest.front() > '9') return std::nullopt;
  pid_t pid = 0;
  auto [end, failed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (failed != std::errc{} || end == rest.data() + rest.size() || *end != '-') return std::nullopt;
  return Owned{pid, rest.substr(static_cast<std::size_t>(end - rest.data()) + 1)};
}

bool left_behind(pid_t owner) {
  if (owner == ::getpid()) return false;
  std::error_code error;
  std::string ours = program_name(fs::read_symlink("/proc/self/exe", error));
  if (error || ours.empty()) return false;
  std::error_code unread;
  std::string name = program_name(fs::read_symlink(fmt::format("/proc/{}/exe", owner), unread));
  if (unread) return unread == std::errc::no_such_file_or_directory;
  return name != ours && !name.starts_with("quorvell");
}

bool gone_since(pid_t owner, std::int64_t made) {
  if (owner == ::getpid()) return false;
  std::ifstream stat(fmt::format("/proc/{}/stat", owner));
  if (!stat) return !fs::exists(fmt::format("/proc/{}", owner));
  std::string line;
  std::getline(stat, line);
  // The fields after the program's name, which may hold spaces, start with the third.
  const auto named_until = line.rfind(')');
  if (named_until == std::string::npos) return false;
  std::istringstream fields(line.substr(named_until + 1));
  std::string field;
  // A zombie has ended; only its parent has not yet asked how.
  if (!(fields >> field)) return false;
  if (field == "Z" || field == "X") return true;
  for (int at = 4; at < 22 && fields >> field; ++at) {
  }
  std::uint64_t started_ticks = 0;
  if (!(fields >> started_ticks)) return false;
  std::ifstream machine("/proc/stat");
  std::int64_t booted = -1;
  for (std::string key; machine >> key;) {
    if (key == "btime") {
      machine >> booted;
      break;
    }
    std::getline(machine, key);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (booted < 0 || ticks <= 0) return false;
  const std::int64_t started = booted + static_cast<std::int64_t>(started_ticks / static_cast<std::uint64_t>(ticks));
  // A second's slack: both times are whole seconds here.
  return started > made + 1;
}

}  // namespace qv_git::leftovers
