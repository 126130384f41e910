#pragma once
// The ten code languages, and what a path alone says about a file: its
// language, whether the readers read it and whether it is a header.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/files.hpp"

namespace qv_arch::code {

struct CodeLanguage {
  std::string_view ecosystem;                        // the label the build readers of its ecosystem use
  std::string_view name;                             // as the project graph shows and compares it
  std::span<const std::string_view> extensions;      // without the dot
  std::span<const std::string_view> common_methods;  // names every type of the language has
  std::span<const std::string_view> header_extensions;
  std::span<const std::string_view> excluded_endings;  // path endings that are never its sources
  bool (*test_named)(std::string_view path);           // whether the file name marks test code; may be empty
  Facts (*read)(std::string_view path, std::string_view text);
  std::vector<std::string> (*imports)(std::string_view path, std::string_view specifier, const Files& files);
  bool (*test)(std::string_view path);
  std::optional<std::string> (*header_of)(std::string_view path, const Files& files);
  // Where the folder of the file's main source set begins in the path.
  std::optional<std::size_t> (*main_code)(std::string_view path, const Facts& facts);
  // What the spelling of a file-level name says of its visibility; empty where it says nothing (public).
  Visibility (*visibility)(std::string_view name);
  bool structural;   // interfaces are satisfied by shape
  bool file_scoped;  // a file is its own module
  bool includes;     // a file sees the names of the files it includes
  bool module_wide;  // a visibility reaches exactly the whole module
  bool imported_only;  // another file's name is reached only through an import
  // An addition is an extension declared outside its type: to no type of its
  // own module it is its file's code, as other top-level code is.
  bool extends_outside = false;
};

// Indexed by `code_index`. Row 1 is C, row 2 C++; a ".h" file is C++.
extern const std::array<CodeLanguage, 10> CODE_LANGUAGES;

// The language of a path by the extension after its last "." (compared exactly).
std::optional<std::size_t> code_index(std::string_view path);
// Whether the readers read the file: a language's, not excluded by it, in no left-out folder.
bool is_source(std::string_view path);
bool is_header(std::string_view path);

// The facts of one file by its language's reader, completed with the digests
// of its types and additions and of the text outside them, its repeated names
// shared. A path of no language, or a text `unreadable` or over its parse
// budget, gives the empty record.
Facts read(std::string_view path, std::string_view text);

// What `read` gives, or why the file was read as the empty record instead,
// in words shown beside its name ("binary", "larger than 16 MiB"...).
std::expected<Facts, std::string> read_within_budgets(std::string_view path, std::string_view text);

// Why a text is never parsed, none when it may be: over `TEXT_LIMIT`, binary
// (a NUL byte, or not UTF-8) or brackets nested deeper than `NESTING_LIMIT`.
std::optional<std::string> unreadable(std::string_view text);
// Why a text of that size is never parsed, none when its size allows it.
std::optional<std::string> unreadable_size(std::uint64_t size);

// The memory a text's parse may take: `PARSE_BYTES_PER_BYTE` per byte of it,
// between `PARSE_FLOOR` and `PARSE_CEILING`.
std::uint64_t parse_budget(std::size_t text_size);
// What `read` does after the reader: `digests` of the type and addition spans,
// `outside` of the text they leave, then `Facts::share`. A span that does not
// fit the text, or falls inside a character, counts as the empty text.
void complete(Facts& facts, std::string_view text);

// The largest text that is read; a larger blob has no text to read.
inline constexpr std::size_t TEXT_LIMIT = 16'777'216;
// Hand-written code nests brackets a few dozen deep and generated data a few
// hundred; thousands only come from texts made to hurt the parser, whose stack
// grows by a frame per open bracket.
inline constexpr std::size_t NESTING_LIMIT = 4096;
// Real sources parse into trees of at most a few dozen bytes per byte of text
// (minified scripts are the densest); a text that needs several times that
// is made to exhaust memory. The floor covers the parser's own tables.
inline constexpr std::uint64_t PARSE_BYTES_PER_BYTE = 128;
inline constexpr std::uint64_t PARSE_FLOOR = 16ull << 20;
// Keeps the largest texts' trees well inside a reading's memory; still some
// thirty bytes per byte at `TEXT_LIMIT`.
inline constexpr std::uint64_t PARSE_CEILING = 512ull << 20;
// The processor time all parses of one file may take. The largest real
// sources parse in a second or two even in a sanitizer build, repairs and all.
inline constexpr std::chrono::seconds PARSE_TIME{30};

// The `header_of` of languages without headers, and the `main_code` of those without source sets.
std::optional<std::string> alone(std::string_view path, const Files& files);
// Whether the path's language pairs sources with headers (C and C++), whose
// sources define their types' members outside the types.
bool with_headers(std::string_view path);
std::optional<std::size_t> no_main(std::string_view path, const Facts& facts);

}  // namespace qv_arch::code
