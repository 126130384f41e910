#pragma once
// The interface's files, built into the program brotli-compressed, and the
// default window icon. The tables are written at build time by
// tools/embed_files.cpp (CMake: quorvell_embed) and used in place; the store
// only records where they are and decodes a file afresh on every lookup.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvell::embedded_files {

using Bytes = std::vector<std::uint8_t>;

enum class HashKind : std::uint8_t { script = 0, style = 1 };

// One source of the page's content-security policy: "'sha256-<base64>'".
struct ContentHash {
  HashKind kind;
  std::string_view source;

  bool operator==(const ContentHash&) const = default;
};

// One file of the table. Its brotli stream is blob[offset, offset + stored_size).
struct FileRecord {
  std::string_view path;          // "/index.html", "/assets/index-AbCd1234.js"
  std::string_view content_type;  // the file's own type, by its bytes and its path
  std::size_t offset;
  std::size_t stored_size;
  std::size_t decoded_size;
};

// The hashes of one page's own inline scripts and styles.
struct PageHashRecord {
  std::string_view page;
  std::span<const ContentHash> hashes;
};

// What the generator writes. `files` and `page_hashes` are in ascending byte
// order of their paths, which the lookup relies on.
struct InterfaceTables {
  std::span<const FileRecord> files;
  const unsigned char* blob;
  std::span<const ContentHash> global_hashes;  // one per script file
  std::span<const PageHashRecord> page_hashes;
};

// Defined by the source that quorvell_embed generates into an executable;
// only a program (or test) that embeds a folder may call it.
const InterfaceTables& interface_tables();

// One file as stored: its path and its brotli stream.
struct StoredFile {
  std::string_view path;
  std::span<const std::uint8_t> contents;
};

class AssetError {
 public:
  static AssetError not_found(std::string request_path) { return AssetError(std::move(request_path)); }

  const std::string& request_path() const { return request_path_; }
  // "asset not found: " + the request path.
  std::string text() const;

 private:
  explicit AssetError(std::string request_path) : request_path_(std::move(request_path)) {}
  std::string request_path_;
};

// A file ready to be answered: the key that was served, its decoded bytes and
// the content type the response carries.
struct ServedFile {
  std::string key;
  Bytes bytes;
  std::string content_type;
};

class EmbeddedInterfaceFiles {
 public:
  explicit EmbeddedInterfaceFiles(const InterfaceTables& tables) : tables_(&tables) {}

  // Called by the shell once its windows exist; the embedded table needs nothing.
  void prepare() const {}

  // The decoded bytes of the file stored under `key` ("/" + relative path).
  // A stream that does not decode counts as absent.
  std::optional<Bytes> find(std::string_view key) const;

  // Every file with its stored (compressed) bytes, in table order.
  std::vector<StoredFile> list_files() const;

  // The hashes that apply to every page, followed by the page's own.
  std::vector<ContentHash> hashes_for_page(std::string_view key) const;

  // Looks up a request path (as `request_path_from_uri` gives it) with the
  // fallbacks: the key itself, then + ".html", then + "/index.html", then
  // "/index.html". The type is by the served bytes and the request path.
  std::expected<ServedFile, AssetError> serve(std::string_view request_path) const;

  const InterfaceTables& tables() const { return *tables_; }

 private:
  const FileRecord* record(std::string_view key) const;
  const InterfaceTables* tables_;  // constant data of the program, never freed
};

// The request path of a URI on the application's origin: cut at the first
// "?" or "#", the origin removed (a foreign URI gives ""), one trailing "/"
// removed, percent-decoded (invalid UTF-8 becomes U+FFFD), and "" replaced by
// "index.html"; one leading "/" is dropped.
std::string request_path_from_uri(std::string_view uri, std::string_view origin);

// The lookup key of a request path: "/" in front unless it begins with one.
std::string key_for(std::string_view request_path);

// The type of a response by its leading bytes, unless the path ends in ".svg"
// or the bytes carry no known signature; then by the path's extension.
std::string_view content_type_for(std::span<const std::uint8_t> bytes, std::string_view path);

// The type of a known leading signature, or "" when the bytes carry none.
std::string_view sniff_content_type(std::span<const std::uint8_t> bytes);

// The type of the text after the path's last "." ("text/html" for unknown ones).
std::string_view content_type_by_extension(std::string_view path);

// The default icon of every window: a rounded square, straight alpha,
// rows top to bottom, no padding. The pixels are constant data.
struct WindowIconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width;
  std::uint32_t height;
};

WindowIconImage default_window_icon();

}  // namespace quorvell::embedded_files
