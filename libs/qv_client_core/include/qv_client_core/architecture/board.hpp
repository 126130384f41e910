#pragma once
// How far the architecture reading under way is: the one board the readers
// report to and the window polls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv_client_core::architecture {

struct ReadProgress {
  std::string step;  // "build files", "sources", "names" or "findings"
  std::string end;   // "before", "after" or empty
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double overall = 0;  // of the whole reading, never going back while it lives
  std::string place;   // the folder being read, three folder names at most
  // Files read as empty facts, each "path: why", the first `kShownSkipped` of them.
  std::vector<std::string> skipped;
  std::uint64_t skipped_total = 0;  // how many there were in all
  friend bool operator==(const ReadProgress&, const ReadProgress&) = default;
};

enum class ReadKind : std::uint8_t { Plain = 0, Modules = 1, Code = 2 };

// While one is alive the board's progress lives; the last one leaving clears it.
class [[nodiscard]] Watching {
 public:
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
  ~Watching();
  // Sets the end being read.
  void at(std::string_view end);

 private:
  friend Watching start_watching(ReadKind kind, bool two_ends);
  Watching() = default;
};

// The first modules or code watch decides how the overall fraction is shared
// out until every guard is gone; a plain watch never overrides it.
Watching start_watching(ReadKind kind, bool two_ends);

// Reports a step of the reading under way.
void report(std::string_view step, std::uint64_t done, std::uint64_t total, std::string_view place);

// Names a file the reading under way reads as empty facts, and why.
void skip(std::string_view path, std::string_view why);

// As many skipped files as the progress names; a hostile checkout may hold millions.
inline constexpr std::size_t kShownSkipped = 50;

// A copy of the progress, none when nothing is read.
std::optional<ReadProgress> reading_progress();

// The answer of the window's progress command: the record's keys in record order, or null.
std::string progress_json(const std::optional<ReadProgress>& progress);

// The folder shown for a file path: its first three folder names.
std::string place_of(std::string_view path);

}  // namespace qv_client_core::architecture
