/*
 * Serves the interface's files out of tables held in memory. request_path_from_uri turns a page
 * address into a relative path, serve tries that path as several keys, and find looks a key up by
 * binary search and unpacks its brotli stream. The content type comes from the unpacked bytes
 * first and from the path's extension second. Both binary searches need tables sorted by path in
 * byte order. The window icon at the end uses none of the tables.
 */
#include "embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace quorvell::embedded_files {

std::string AssetError::text() const { return "asset not found: " + request_path_; }

namespace {

// Gives a view into the blob, not a copy; the offset counts bytes from the blob's start.
std::span<const std::uint8_t> stored_bytes(const InterfaceTables& tables, const FileRecord& file) {
  return {reinterpret_cast<const std::uint8_t*>(tables.blob) + file.offset, file.stored_size};
}

// Decodes one whole brotli stream; a damaged or truncated stream, or bytes
// after its end, give nothing.
std::optional<Bytes> decode_brotli(std::span<const std::uint8_t> stream, std::size_t expected_size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  Bytes decoded;
  // The expected size only saves reallocations; the stream itself decides how long the result is.
  decoded.reserve(expected_size);
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    // The decoder has moved next_out past the last byte it wrote, so this range is exactly the
    // output of this round, even when that is nothing.
    decoded.insert(decoded.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) break;
    // The whole stream was handed over at the start, so a request for more input means it is cut
    // short and ends here like a decoding error.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
  if (available_in != 0) return std::nullopt;
  return decoded;
}

bool ends_with_svg(std::string_view path) { return path.ends_with(".svg"); }

// Skips leading white space, then compares without regard to case. "  <p>x" matches "<P" at byte 2
// and the ">" after it confirms the tag, while "<pre>" fails because "r" follows.
std::string_view html_sniff(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size() &&
         (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\f'))
    ++at;
  static constexpr std::array<std::string_view, 17> openings = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P",   "<!--"};
  for (std::string_view opening : openings) {
    // Also keeps the read of the following byte inside the span; the subtraction cannot wrap
    // because the loop above stops at the size.
    if (bytes.size() - at <= opening.size()) continue;  // the terminating byte must follow
    bool same = true;
    for (std::size_t i = 0; i < opening.size() && same; ++i) {
      std::uint8_t c = bytes[at + i];
      if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
      same = c == static_cast<std::uint8_t>(opening[i]);
    }
    const std::uint8_t after = bytes[at + opening.size()];
    if (same && (after == ' ' || after == '>')) return "text/html";
  }
  return {};
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view signature, std::size_t at = 0) {
  if (bytes.size() < at + signature.size()) return false;
  // Both sides are compared as unsigned bytes, since a signature byte such as 0x89 is negative
  // where char is signed.
  return std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
}

using namespace std::string_view_literals;

// Splits the code into groups of six bits, lowest last: U+FFFD becomes EF BF BD.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Valid UTF-8 stays; each maximal invalid part becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    if (lead < 0x80) {
      out += bytes[at++];
      continue;
    }
    // Stays 0 for a byte that cannot start a sequence (0x80 to 0xC1, 0xF5 and up); such a byte is
    // replaced on its own.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // The narrowed ranges refuse overlong forms (after E0 and F0), surrogates (after ED) and
      // codes above U+10FFFF (after F4).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    std::size_t taken = 1;
    while (length != 0 && taken < length && at + taken < bytes.size()) {
      const auto c = static_cast<std::uint8_t>(bytes[at + taken]);
      const bool fits = taken == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      ++taken;
    }
    if (length != 0 && taken == length) {
      out.append(bytes.substr(at, length));
    } else {
      append_utf8(out, U'\uFFFD');
    }
    // Steps over only the bytes that fitted. For E2 82 41 two bytes are taken and become one
    // U+FFFD, and the next round keeps the 41 as "A".
    at += taken;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
      at += 2;
    } else {
      bytes += text[at];
    }
  }
  // UTF-8 is checked only after all escapes are bytes again, because one character can span
  // several: "%C3%A9" is a single "é".
  return utf8_lossy(bytes);
}

}  // namespace

// The pointer leads into the tables; lower_bound gives the first path not below the key, so
// equality still has to be checked.
const FileRecord* EmbeddedInterfaceFiles::record(std::string_view key) const {
  const auto files = tables_->files;
  const auto found = std::lower_bound(files.begin(), files.end(), key,
                                      [](const FileRecord& file, std::string_view k) { return file.path < k; });
  if (found == files.end() || found->path != key) return nullptr;
  return &*found;
}

// Empty both for an unknown key and for a stream that does not decode, so serve moves on to its
// next key in either case.
std::optional<Bytes> EmbeddedInterfaceFiles::find(std::string_view key) const {
  const FileRecord* file = record(key);
  if (!file) return std::nullopt;
  return decode_brotli(stored_bytes(*tables_, *file), file->decoded_size);
}

// The listed bytes are still compressed, and they are views into the blob.
std::vector<StoredFile> EmbeddedInterfaceFiles::list_files() const {
  std::vector<StoredFile> files;
  files.reserve(tables_->files.size());
  for (const FileRecord& file : tables_->files) files.push_back({file.path, stored_bytes(*tables_, file)});
  return files;
}

// The global hashes come first, then the page's own; a page without a record gets the global ones
// alone.
std::vector<ContentHash> EmbeddedInterfaceFiles::hashes_for_page(std::string_view key) const {
  std::vector<ContentHash> hashes(tables_->global_hashes.begin(), tables_->global_hashes.end());
  const auto pages = tables_->page_hashes;
  const auto page = std::lower_bound(pages.begin(), pages.end(), key,
                                     [](const PageHashRecord& p, std::string_view k) { return p.page < k; });
  if (page != pages.end() && page->page == key) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

// For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html", and the
// first that decodes wins. The last one answers unknown paths with the start page, so the error
// appears only when that cannot be found or decoded either.
std::expected<ServedFile, AssetError> EmbeddedInterfaceFiles::serve(std::string_view request_path) const {
  const std::string path(request_path);
  for (std::string key : {key_for(path), key_for(path + ".html"), key_for(path + "/index.html"),
                          std::string("/index.html")}) {
    if (auto bytes = find(key)) {
      // The type must be worked out before the bytes are moved into the result on the next line.
      std::string type(content_type_for(*bytes, request_path));
      return ServedFile{std::move(key), std::move(*bytes), std::move(type)};
    }
  }
  return std::unexpected(AssetError::not_found(path));
}

std::string request_path_from_uri(std::string_view uri, std::string_view origin) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view path = uri.starts_with(origin) ? uri.substr(origin.size()) : std::string_view{};
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  return decoded;
}

std::string key_for(std::string_view request_path) {
  if (request_path.starts_with('/')) return std::string(request_path);
  return std::string("/").append(request_path);
}

std::string_view sniff_content_type(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "wOFF") || starts_with(bytes, "wOF2")) return "application/font-woff";
  // Bytes 4 to 7 of a RIFF file hold its length, so they are passed over.
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "image/webp";
  if (starts_with(bytes, "\x1F\x8B\x08"sv)) return "application/gzip";
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  // The sv suffix keeps the full length; a plain literal would end at its first zero byte and
  // match nearly anything.
  if (starts_with(bytes, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with(bytes, "%PDF")) return "application/pdf";
  // The literal is in two pieces because "a" is a hex digit and would otherwise be read as part of
  // the escape.
  if (starts_with(bytes, "\x00" "asm"sv)) return "application/wasm";
  if (starts_with(bytes, "\x00\x01\x00\x00\x00"sv) || starts_with(bytes, "OTTO")) return "application/font-sfnt";
  if (starts_with(bytes, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with(bytes, "<?xml ")) return "text/xml";
  return html_sniff(bytes);
}

// The comparison is case-sensitive. A path without a dot is compared whole, and whatever matches
// no entry, such as "docs", counts as HTML.
std::string_view content_type_by_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Entry, 16> types = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Entry& entry : types)
    if (entry.extension == extension) return entry.type;
  return "text/html";
}

std::string_view content_type_for(std::span<const std::uint8_t> bytes, std::string_view path) {
  // An SVG skips the sniffing, which would call one that opens with "<?xml " text/xml.
  if (!ends_with_svg(path)) {
    const std::string_view sniffed = sniff_content_type(bytes);
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  return content_type_by_extension(path);
}

namespace {

constexpr std::uint32_t icon_size = 256;

// A rounded square in the product's indigo with a light ring and tail: the
// artwork only has to be recognisable at task-bar sizes.
constexpr std::array<std::uint8_t, icon_size * icon_size * 4> make_icon() {
  std::array<std::uint8_t, icon_size * icon_size * 4> pixels{};
  constexpr int margin = 8, radius = 48;
  // These come to 56 and 199, the bounds of the square in which the corner circles have their
  // centres.
  constexpr int inner_low = margin + radius, inner_high = static_cast<int>(icon_size) - 1 - margin - radius;
  for (int y = 0; y < static_cast<int>(icon_size); ++y) {
    for (int x = 0; x < static_cast<int>(icon_size); ++x) {
      // Clamping gives the nearest point of that inner square. Pixel (8, 100) is 48 away from it
      // and lies inside, while (8, 8) is 48 away on both axes, 4608 against 2304 squared, and is
      // cut off by the rounding.
      const int nearest_x = x < inner_low ? inner_low : (x > inner_high ? inner_high : x);
      const int nearest_y = y < inner_low ? inner_low : (y > inner_high ? inner_high : y);
      const int corner_x = x - nearest_x, corner_y = y - nearest_y;
      const bool inside = x >= margin && y >= margin && x < static_cast<int>(icon_size) - margin &&
                          y < static_cast<int>(icon_size) - margin &&
                          corner_x * corner_x + corner_y * corner_y <= radius * radius;
      if (!inside) continue;  // stays 0, 0, 0, 0
      const int centre_x = x - 128, centre_y = y - 128;
      const int distance = centre_x * centre_x + centre_y * centre_y;
      // Squared distances avoid a square root; the ring spans radii 56 to 84 around (128, 128).
      const bool ring = distance >= 56 * 56 && distance <= 84 * 84;
      const int diagonal = x - y;
      const bool tail = diagonal >= -14 && diagonal <= 14 && x >= 160 && x <= 204 && y >= 160 && y <= 204;
      // Rows run from the top, four bytes a pixel with the opacity last, so pixel (1, 0) starts at
      // byte 4.
      const std::size_t at = (static_cast<std::size_t>(y) * icon_size + static_cast<std::size_t>(x)) * 4;
      if (ring || tail) {
        pixels[at] = 0xF2, pixels[at + 1] = 0xF0, pixels[at + 2] = 0xFF;
      } else {
        // The colour brightens downwards; at the lowest painted row, 247, the channels reach 89,
        // 71 and 184, so none overflows its byte.
        pixels[at] = static_cast<std::uint8_t>(0x3B + y / 8);
        pixels[at + 1] = static_cast<std::uint8_t>(0x2F + y / 10);
        pixels[at + 2] = static_cast<std::uint8_t>(0x8F + y / 6);
      }
      pixels[at + 3] = 0xFF;
    }
  }
  return pixels;
}

// Computed at compile time, so the 262144 bytes are constant data and no drawing happens at run
// time.
constexpr auto icon_pixels = make_icon();

}  // namespace

WindowIconImage default_window_icon() { return {icon_pixels, icon_size, icon_size}; }

}  // namespace quorvell::embedded_files
