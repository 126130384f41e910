#pragma once
// Files and images that other programs put on the desktop clipboard, as
// attachments for a message. The web view hands the page none of them, so the
// program reads the clipboard itself: on the main thread, where the toolkit's
// clipboard lives, while the caller waits on a worker.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvell::clipboard {

// The largest file that is attached: 10 MiB.
inline constexpr std::uintmax_t kFileLimit = 10'485'760;
// How long a caller waits for the main thread.
inline constexpr std::chrono::seconds kAnswerLimit{5};
inline constexpr std::string_view kNoAnswer = "The clipboard did not answer";

// One attachment, as the page adds it to the message box.
struct Pasted {
  std::string name;
  std::optional<std::string> mime;  // none when the desktop names no type
  std::string data;                 // the bytes in standard, padded Base64
  std::uint64_t size = 0;           // the bytes before encoding
  bool operator==(const Pasted&) const = default;
};

// Keys in the order the page reads them: name, mime, data, size.
nlohmann::ordered_json to_json(const Pasted& pasted);

// Copied files: their local paths, in clipboard order.
struct Files {
  std::vector<std::filesystem::path> paths;
};
// A copied image as PNG; empty when the clipboard held none.
struct Image {
  std::string png;
};

// What the clipboard held.
struct Held {
  std::variant<Files, Image> content;

  // The attachments: the image, or every copied regular file (folders and
  // whatever else is not a file are passed over). One file that fails fails all.
  std::expected<std::vector<Pasted>, std::string> read() const;
};

std::expected<Pasted, std::string> read_file(const std::filesystem::path& path);
Pasted pasted(std::string name, std::optional<std::string> mime, std::string_view bytes);

// The local paths of a clipboard's URI list; URIs with none (a remote
// location) are dropped.
std::vector<std::filesystem::path> local_paths(std::span<const std::string> uris);

// Hands what the clipboard held to the waiting caller, once.
using Send = std::function<void(Held)>;
// Starts a read that answers through `send`, on whatever thread it likes.
using Start = std::function<void(Send send)>;

// What `start`'s read sent; none when it sent nothing within `limit` or ended
// without sending.
std::optional<Held> wait_for(const Start& start, std::chrono::milliseconds limit = kAnswerLimit);

// Reads the CLIPBOARD selection on the main loop: its URI list, or when that
// names no local file, its image. Must run on the main thread.
void read_on_main_thread(Send send);
// Queues `read_on_main_thread` on the main loop, from any thread.
void start_on_main_loop(Send send);

}  // namespace quorvell::clipboard
