#pragma once
// What the Java reader shares with the Kotlin reader: the calls made through a
// field that holds a local, and the main source sets of the JVM languages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_arch/code/facts.hpp"

namespace qv_arch::code::java {

// A local assigned to a field, kept until the whole file is read: the code
// that assigned it, the local's made-unique name and the field's name.
struct Kept {
  SharedText by;
  std::string local;
  std::string field;
};

// For each kept entry, every call present on entry made by the same code on
// the field is made again on the local; the new calls are appended in order,
// at most `KEPT_CALLS_LIMIT` of them.
void kept_in_fields(std::vector<Call>& calls, const std::vector<Kept>& kept);

// A real file keeps a few locals in fields and calls each a few times; a text
// written so that every kept local meets every call would make their product,
// which no reading's memory holds.
inline constexpr std::size_t KEPT_CALLS_LIMIT = std::size_t{1} << 20;

// Where the folder of the file's main source set begins in the path, none when
// the file lies in none: a "src/main/" or "src/<x>Main/" folder, or else the
// folder that its package names, found at the end of the file's folder.
std::optional<std::size_t> main_code(std::string_view path, const Facts& facts);

// Where the first "src/" at the path's start or after a "/" begins whose next
// folder (one that a "/" follows) `wanted` accepts; none when no such folder.
std::optional<std::size_t> source_folder(std::string_view path, bool (*wanted)(std::string_view folder));

}  // namespace qv_arch::code::java
