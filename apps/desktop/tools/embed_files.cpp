// Build-time generator of the embedded interface table.
//
//   embed_files INPUT_DIR OUTPUT_CPP OUTPUT_BLOB
//
// Reads every file under INPUT_DIR (the interface's built `dist`), compresses
// each with brotli (quality 11, 22-bit window) into OUTPUT_BLOB, and writes
// OUTPUT_CPP: the read-only table that embedded_files.hpp describes, with the
// blob pulled in by `.incbin` and the policy hashes of every script file and
// of every page's inline scripts and styles. It fails, writing nothing, when
// there is no index.html, or a page (src, href) or a stylesheet (url()) refers
// to one of the app's own paths that no file answers, so that a broken
// interface build cannot ship.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "embedded_files.hpp"

namespace fs = std::filesystem;
using quorvell::embedded_files::content_type_for;
using quorvell::embedded_files::HashKind;
using quorvell::embedded_files::key_for;
using quorvell::embedded_files::request_path_from_uri;

namespace {

struct InputFile {
  std::string path;  // "/" + relative path, the lookup key
  std::string bytes;
  std::string compressed;
};

struct PageHash {
  HashKind kind;
  std::string source;
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Writes beside the target and renames, so a half-written table never exists.
bool write_file(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

std::string compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(), as_bytes(bytes).data(), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

// "'sha256-" + standard base64 of the digest + "'".
std::string hash_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encoded_size = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(encoded_size)) + "'";
}

bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// What a page asks of the table: the URLs in its src and href attributes, and
// the texts of its inline scripts and styles.
struct PageScan {
  std::vector<std::string> references;
  std::vector<PageHash> inline_hashes;
};

PageScan scan_page(std::string_view html) {
  PageScan scan;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 4) == "<!--") {
      const auto end = html.find("-->", at + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    ++at;
    std::size_t name_end = at;
    while (name_end < html.size() && (std::isalnum(static_cast<unsigned char>(html[name_end])) || html[name_end] == '-'))
      ++name_end;
    if (name_end == at) continue;  // "</x>", "<!DOCTYPE" or a stray "<"
    const std::string tag = lower(html.substr(at, name_end - at));
    at = name_end;
    bool has_src = false;
    // Attributes up to the end of the tag.
    while (at < html.size() && html[at] != '>') {
      if (is_space(html[at]) || html[at] == '/') {
        ++at;
        continue;
      }
      std::size_t attribute_end = at;
      while (attribute_end < html.size() && !is_space(html[attribute_end]) && html[attribute_end] != '=' &&
             html[attribute_end] != '>' && html[attribute_end] != '/')
        ++attribute_end;
      const std::string attribute = lower(html.substr(at, attribute_end - at));
      at = attribute_end;
      while (at < html.size() && is_space(html[at])) ++at;
      std::string value;
      if (at < html.size() && html[at] == '=') {
        ++at;
        while (at < html.size() && is_space(html[at])) ++at;
        if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
          const char quote = html[at];
          const auto end = html.find(quote, at + 1);
          const auto stop = end == std::string_view::npos ? html.size() : end;
          value = html.substr(at + 1, stop - at - 1);
          at = stop == html.size() ? stop : stop + 1;
        } else {
          const std::size_t start = at;
          while (at < html.size() && !is_space(html[at]) && html[at] != '>') ++at;
          value = html.substr(start, at - start);
        }
      }
      if (attribute == "src" || attribute == "href") scan.references.push_back(value);
      if (attribute == "src") has_src = true;
    }
    if (at < html.size()) ++at;  // past ">"
    if ((tag == "script" && !has_src) || tag == "style") {
      const std::string closing = "</" + tag;
      const std::string rest = lower(html.substr(at));
      const auto end = rest.find(closing);
      const std::string_view text = html.substr(at, end == std::string::npos ? std::string_view::npos : end);
      if (!text.empty())
        scan.inline_hashes.push_back({tag == "script" ? HashKind::script : HashKind::style, hash_source(text)});
      at = end == std::string::npos ? html.size() : at + end;
    }
  }
  return scan;
}

// The URLs of a stylesheet's url(...) references (fonts, images).
std::vector<std::string> stylesheet_references(std::string_view css) {
  std::vector<std::string> references;
  std::size_t at = 0;
  while ((at = css.find("url(", at)) != std::string_view::npos) {
    at += 4;
    const auto end = css.find(')', at);
    if (end == std::string_view::npos) break;
    std::string_view value = css.substr(at, end - at);
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    references.emplace_back(value);
    at = end + 1;
  }
  return references;
}

// The path of a reference to the app's own files, resolved against the page;
// nothing for other origins, schemes ("data:", "https:") and fragments.
std::optional<std::string> own_path(std::string_view page, std::string_view reference) {
  while (!reference.empty() && is_space(reference.front())) reference.remove_prefix(1);
  while (!reference.empty() && is_space(reference.back())) reference.remove_suffix(1);
  if (reference.empty() || reference.front() == '#' || reference.starts_with("//")) return std::nullopt;
  const auto colon = reference.find(':');
  if (colon != std::string_view::npos && std::isalpha(static_cast<unsigned char>(reference.front()))) {
    const auto scheme = reference.substr(0, colon);
    if (std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
      return std::nullopt;
  }
  std::string joined;
  if (reference.front() == '/') {
    joined = reference;
  } else {
    joined = std::string(page.substr(0, page.rfind('/') + 1)) + std::string(reference);
  }
  const auto cut = joined.find_first_of("?#");
  const bool directory = joined.substr(0, cut).ends_with('/');
  std::vector<std::string> segments;
  std::stringstream parts(joined.substr(0, cut));
  for (std::string segment; std::getline(parts, segment, '/');) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string normal;
  for (const auto& segment : segments) normal += "/" + segment;
  if (directory || normal.empty()) normal += "/";
  return normal;
}

// Whether the server answers a path with a file of its own, that is by one of
// its fallbacks short of the entry page that stands in for everything.
bool answered(const std::set<std::string, std::less<>>& paths, std::string_view path) {
  const std::string request = request_path_from_uri(path, "");
  return paths.contains(key_for(request)) || paths.contains(key_for(request + ".html")) ||
         paths.contains(key_for(request + "/index.html"));
}

std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F && c != '?') {
      out += c;
    } else {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      out += octal;
    }
  }
  return out + "\"";
}

std::string assembler_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string_view kind_name(HashKind kind) { return kind == HashKind::script ? "HashKind::script" : "HashKind::style"; }

int fail(std::string_view message) {
  std::cerr << "embed_files: error: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_files INPUT_DIR OUTPUT_CPP OUTPUT_BLOB\n";
    return 2;
  }
  const fs::path input = argv[1];
  const fs::path output_cpp = argv[2];
  const fs::path output_blob = fs::absolute(argv[3]);

  std::error_code error;
  if (!fs::is_directory(input, error)) return fail(input.string() + " is not a folder");
  std::vector<InputFile> files;
  for (auto it = fs::recursive_directory_iterator(input, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return fail("cannot read " + it->path().string());
    files.push_back({"/" + it->path().lexically_relative(input).generic_string(), std::move(*bytes), {}});
  }
  if (error) return fail("cannot list " + input.string() + ": " + error.message());
  // The store looks paths up by binary search over their bytes.
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });

  std::set<std::string, std::less<>> paths;
  for (const auto& file : files) paths.insert(file.path);
  if (!paths.contains("/index.html")) return fail(input.string() + " has no index.html, the entry page");

  std::vector<std::string> missing;
  std::vector<std::pair<std::string, std::vector<PageHash>>> pages;
  auto check = [&](const InputFile& file, const std::vector<std::string>& references) {
    for (const auto& reference : references) {
      const auto path = own_path(file.path, reference);
      if (path && !answered(paths, *path))
        missing.push_back(file.path + " refers to \"" + reference + "\", but " + input.string() + " has no " + *path);
    }
  };
  for (const auto& file : files) {
    if (file.path.ends_with(".css")) check(file, stylesheet_references(file.bytes));
    if (!file.path.ends_with(".html")) continue;
    PageScan scan = scan_page(file.bytes);
    check(file, scan.references);
    pages.emplace_back(file.path, std::move(scan.inline_hashes));
  }
  if (!missing.empty()) {
    for (const auto& line : missing) fail(line);
    return 1;
  }

  // Quality 11 is slow; the files are independent.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> workers;
    const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
    for (unsigned i = 0; i < count; ++i) {
      workers.emplace_back([&] {
        for (std::size_t at; (at = next++) < files.size();) {
          files[at].compressed = compress(files[at].bytes);
          if (files[at].compressed.empty()) failed = true;
        }
      });
    }
  }
  if (failed) return fail("brotli could not compress a file");

  std::string blob;
  std::ostringstream table;
  table << "// Generated by embed_files from " << input.generic_string() << "; do not edit.\n"
        << "#include \"embedded_files.hpp\"\n\n"
        << "asm(" << cpp_literal(".pushsection .rodata.quorvell_interface_files,\"a\",@progbits\n"
                                 ".balign 16\n"
                                 ".globl quorvell_interface_files_blob\n"
                                 ".hidden quorvell_interface_files_blob\n"
                                 ".type quorvell_interface_files_blob, @object\n"
                                 "quorvell_interface_files_blob:\n"
                                 ".incbin " +
                                 assembler_string(output_blob.string()) +
                                 "\n"
                                 ".byte 0\n"
                                 ".popsection\n")
        << ");\n"
        << "extern \"C\" const unsigned char quorvell_interface_files_blob[];\n\n"
        << "namespace quorvell::embedded_files {\nnamespace {\n\n";

  std::size_t script_count = 0;
  for (const auto& file : files) {
    if (!is_script(file.path)) continue;
    if (script_count++ == 0) table << "constexpr ContentHash global_hashes[] = {\n";
    table << "    {HashKind::script, " << cpp_literal(hash_source(file.bytes)) << "},  // " << file.path << "\n";
  }
  if (script_count != 0) table << "};\n\n";

  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].second.empty()) continue;
    table << "constexpr ContentHash page_" << i << "_hashes[] = {\n";
    for (const auto& hash : pages[i].second)
      table << "    {" << kind_name(hash.kind) << ", " << cpp_literal(hash.source) << "},\n";
    table << "};\n\n";
  }

  table << "constexpr FileRecord files[] = {\n";
  for (const auto& file : files) {
    const std::size_t offset = blob.size();
    blob += file.compressed;
    table << "    {" << cpp_literal(file.path) << ", " << cpp_literal(content_type_for(as_bytes(file.bytes), file.path))
          << ", " << offset << ", " << file.compressed.size() << ", " << file.bytes.size() << "},\n";
  }
  table << "};\n\n";

  table << "constexpr PageHashRecord page_hashes[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    table << "    {" << cpp_literal(pages[i].first) << ", ";
    if (pages[i].second.empty())
      table << "{}";
    else
      table << "page_" << i << "_hashes";
    table << "},\n";
  }
  table << "};\n\n";

  table << "constinit const InterfaceTables tables{files, quorvell_interface_files_blob, "
        << (script_count != 0 ? "global_hashes" : "{}") << ", page_hashes};\n\n"
        << "}  // namespace\n\n"
        << "const InterfaceTables& interface_tables() { return tables; }\n\n"
        << "}  // namespace quorvell::embedded_files\n";

  fs::create_directories(output_blob.parent_path(), error);
  fs::create_directories(fs::absolute(output_cpp).parent_path(), error);
  if (!write_file(output_blob, blob)) return fail("cannot write " + output_blob.string());
  if (!write_file(output_cpp, table.str())) return fail("cannot write " + output_cpp.string());
  return 0;
}
