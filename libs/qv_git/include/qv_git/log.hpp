#pragma once
// Commit history as git's log tells it: the commit record, the key that finds a
// commit again after a rewrite, and the reading of the log's record format.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_git::ops {

// One commit as read from a log record.
struct CommitInfo {
  std::string sha;             // full object id
  std::string short_;          // abbreviated object id
  std::string subject;         // first line of the message
  std::string author;          // author name
  std::string email;           // author e-mail address
  std::string message_hash;    // `message_hash` of the message
  std::int64_t time_ms = 0;    // author time in milliseconds since 1970; negative before it
  std::int64_t authored = 0;   // author time in seconds since 1970
  std::int64_t committed = 0;  // committer time in seconds since 1970

  // email, 0x1F, authored in decimal, 0x1F, message_hash: a rewrite that keeps the
  // author, the author time and the message keeps the key, though the id changes.
  std::string authorship() const;
  friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};

// A commit with its whole message and its stable patch id; none when it has no patch.
struct CommitWithPatch {
  CommitInfo commit;
  std::string message;
  std::optional<std::string> patch;
};

// What a streamed log keeps.
struct LogFilter {
  std::optional<std::string> author;  // matched against name and e-mail, literally, without regard to case
  std::optional<std::string> path;    // only commits that touch it
  std::uint64_t skip = 0;             // commits passed over first
};

// Nine fields split by 0x1F, each record ended by 0x1E; the author time twice,
// for the milliseconds and for the signed seconds of the authorship key.
inline constexpr std::string_view kLogFormat = "--format=%H%x1f%h%x1f%s%x1f%an%x1f%at%x1f%ae%x1f%at%x1f%ct%x1f%B%x1e";

// One record of the log format, read.
struct LogRecord {
  CommitInfo commit;
  std::string message;  // the full message
  // git prints no time it cannot show, which is any before 1970: the times are
  // then read from the commit object itself (`Repo::log` and `log_each` do).
  bool times_unread = false;
};

// The record in `text` (one piece between two 0x1E bytes); none when it does not read.
std::optional<LogRecord> log_record(std::string_view text);

// The first 32 hexadecimal digits of the BLAKE3 hash of `text` without its trailing white space.
std::string message_hash(std::string_view text);

}  // namespace qv_git::ops
