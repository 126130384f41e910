#pragma once
// The crash log: the program keeps no log in normal operation, but every
// failure that stops a thread appends one record to "crash.log" in the data
// folder, so that a user can send what happened. The file loses its older
// half once it has grown past 256 KiB.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvell::crash {

inline constexpr std::string_view kFileName = "crash.log";
// A log larger than this is halved before the next record; one of exactly this size is left alone.
inline constexpr std::uintmax_t kLimit = 262144;
inline constexpr std::string_view kVersion = "0.1.0";
// The message of a failure that carries no text.
inline constexpr std::string_view kNoText = "a panic";

// Where in the source a failure was raised.
struct Location {
  std::string file;        // "unknown" when the failure does not say
  std::uint32_t line = 0;  // 0 when the failure does not say
  friend bool operator==(const Location&, const Location&) = default;
};

// One failure, as the record shows it.
struct Failure {
  std::uint64_t seconds = 0;  // since 1970; 0 when the clock reads earlier
  std::string thread;         // the thread's name; empty for one without a name
  Location where;
  std::optional<std::string> message;  // none: the failure carried no text
  std::string backtrace;               // lines without a final line break
};

// A failure raised on purpose, carrying where it was raised, so that the
// record can name the place (other exceptions do not know theirs).
class Fatal : public std::runtime_error {
 public:
  Fatal(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_{where.file_name(), static_cast<std::uint32_t>(where.line())} {}
  const Location& where() const { return where_; }

 private:
  Location where_;
};

// Stops the calling thread with `message`: throws `Fatal`.
[[noreturn]] void fail(const std::string& message, std::source_location where = std::source_location::current());

// The record's text: the header line, the message, the backtrace, each ended by a line break.
std::string record(const Failure& failure);
// The part of `log` that survives halving: from its middle byte, moved forward
// to the first byte that starts a character, to the end.
std::string_view newer_half(std::string_view log);
// Appends `record` to the log at `path`, halving the log first when it is past
// the limit (a log that is not UTF-8 is emptied). Every failure is ignored; a
// failed halving leaves the record out.
void append(const std::filesystem::path& path, std::string_view record);

// The calling thread's stack as text, one frame a line.
std::string backtrace_text();
// The calling thread's name for the record: its own name, "main" for the
// process's first thread, else empty.
std::string current_thread();

// Installs the hooks of the whole process for "crash.log" in `data_folder`:
// the hook that hears of every failed thread (qv_model::threads), and the
// terminate handler, which hears of uncaught exceptions and keeps the handler
// installed before it. Installing never fails; a later call moves the log.
void keep_crash_log(const std::filesystem::path& data_folder);

// Records a fatal failure of the calling thread as the hooks do: a record in
// the log (when one is kept) and the standard report on standard error.
void report(std::string_view message, const Location& where);

}  // namespace quorvell::crash
