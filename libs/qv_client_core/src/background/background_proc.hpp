#pragma once
// Reading one process's files under an open /proc folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_client_core::background::proc {

class ProcFolder {
 public:
  ProcFolder();
  ~ProcFolder();
  ProcFolder(const ProcFolder&) = delete;
  ProcFolder& operator=(const ProcFolder&) = delete;

  // The bytes of /proc/<pid>/<file>; none when it cannot be read.
  std::optional<std::string> read(std::uint32_t pid, const char* file) const;
  // Its stat text; none when unreadable or not UTF-8.
  std::optional<std::string> stat(std::uint32_t pid) const;
  // One entry of its environment equals `needle` byte for byte.
  bool environ_holds(std::uint32_t pid, std::string_view needle) const;

 private:
  int fd_;
};

// The start time after boot, in clock ticks, from a stat text.
std::optional<std::uint64_t> start_ticks(std::string_view stat);

}  // namespace qv_client_core::background::proc
