#pragma once
// What the relay program finds in the data folder: the bridge file that says
// where to post and with which token, and the spool of what it could not post.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/relay/records.hpp"

namespace qv_client_core::relay {

// Where the relay program posts, and the token it posts with.
struct Bridge {
  std::string url;    // "http://" + host:port + "/relay"
  std::string token;  // 32 lower-case hexadecimal digits
};

inline constexpr std::string_view kBridgeFile = "relay.json";
inline constexpr std::string_view kSpoolFile = "relay-spool.jsonl";
// The folder of the turns relay programs are running: a relay holds a lock
// on a file named by the turn from its prompt to its end, and the kernel lets
// go of it when the relay ends in any way.
inline constexpr std::string_view kTurnsFolder = "relay-turns";

// The error of a turn still open when its relay program ended, its agent
// gone, the relay ended by a signal or killed outright.
inline constexpr std::string_view kEndedDuringTurn = "interrupted: quorvell-acp ended during this turn";

// What the turns folder holds for a turn: no file (its relay let go of it,
// having handed its end on, or never held it), a file a running relay holds,
// or one that its relay left behind when it ended without letting go, which
// is removed once seen. A relay removes the file before it lets go.
enum class TurnFile { none, held, left };
TurnFile turn_file(const std::filesystem::path& data_folder, std::string_view turn);

// Whether a running relay program holds `turn` open; a file a relay left
// behind unlocked is removed.
bool turn_held(const std::filesystem::path& data_folder, std::string_view turn);

// Writes "relay.json" in `data_folder` as {"url":…,"token":…} on one line,
// readable by its owner only: a new file renamed into place, so an older file
// with other bits, or a link of that name, is replaced and not written
// through; the file system's error otherwise. The folder is not made here.
std::expected<void, std::string> publish(const Bridge& bridge, const std::filesystem::path& data_folder);

// Removes "relay.json" from `data_folder` when it still names `bridge`, so
// that a program that has ended leaves no port named that another user could
// listen on; a file another run wrote since stays. Failures are ignored.
void withdraw(const Bridge& bridge, const std::filesystem::path& data_folder);

// The spool as one thread of the desktop program takes it in: a pass takes
// over the spool by renaming it to the reading file, when no earlier pass
// left part of one unread, and reads at most `limit` bytes of whole lines
// from where the last pass stopped, or one whole line longer than that; the
// reading file is deleted once read to its end. Only a regular file is taken:
// a link or a FIFO of the name, or a missing folder, gives nothing and is left
// alone. A line that does not read as an observation, bytes that are not
// UTF-8 included, is skipped alone, and so is a line longer than `line_limit`,
// which the relay program never writes.
class Spool {
 public:
  static constexpr std::size_t kPassLimit = std::size_t(8) << 20;
  // The relay program's longest line with some room.
  static constexpr std::size_t kLineLimit = std::size_t(33) << 20;

  explicit Spool(std::filesystem::path data_folder, std::size_t limit = kPassLimit, std::size_t line_limit = kLineLimit)
      : folder_(std::move(data_folder)), limit_(limit), line_limit_(line_limit) {}

  // The observations of one pass in file order; none when there is no spool.
  std::vector<Observation> take();
  // Whether the last pass left part of the reading file for the next one.
  bool partway() const { return read_ != 0 || skipping_; }

 private:
  std::filesystem::path folder_;
  std::size_t limit_;
  std::size_t line_limit_;
  std::uint64_t read_ = 0;   // of the reading file, while a pass left part of it
  bool skipping_ = false;    // inside a line longer than the limit
};

}  // namespace qv_client_core::relay
