// Reads that show and explain files: a file at a revision, where a word is
// used, and which commit made each line.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "driver/object_reader.hpp"
#include "git_run.hpp"
#include "lines.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::repo {
namespace {

// The cast matters because isxdigit is undefined for a negative char, which any byte above 127
// becomes where char is signed.
bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// An empty optional means there is nothing at that path, while an error means git could not be run
// or the object is not a readable blob. The object reader is tried first; whatever it cannot
// settle falls through to two cat-file runs.
Result<std::optional<std::string>> Repo::file_at(std::string_view revision, std::string_view path) const {
  if (auto name = driver::ObjectName::plain(revision)) {
    auto object = driver::ObjectName::at(*name, path);
    auto read = object ? driver::reader_contents(*this, {*object}) : std::nullopt;
    // Two levels of none: an empty `read` means the reader gave no answer and git is asked, an
    // empty first element that the object does not exist.
    if (read && !(*read)[0]) return std::optional<std::string>();
    // Anything but a blob gets cat-file's own complaint.
    if (read && (*read)[0]->info.type == "blob") return std::optional<std::string>(lossy((*read)[0]->bytes));
  }
  const std::string object = fmt::format("{}:{}", revision, path);
  auto exists = process::run(command({"cat-file", "-e", object}));
  if (!exists) return std::unexpected(GitError::spawn(process::describe(exists.error().error)));
  // Any failing exit counts as absence, so an unknown revision also gives none here, not an error.
  if (!exists->status.success()) return std::optional<std::string>();
  auto bytes = output(command({"cat-file", "blob", object}));
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<std::string>(lossy(*bytes));
}

Result<std::vector<std::pair<std::string, std::uint64_t>>> Repo::grep_counts(std::string_view word) const {
  const std::string wanted(word);
  // grep exits with 1 when nothing matches, so the exit code is judged here. A run without an exit
  // code counts as failed.
  auto run = run_checked_by_caller(
      command({"grep", "--recurse-submodules", "-I", "-c", "-w", "-F", "-z", "-e", wanted}));
  if (!run) return std::unexpected(run.error());
  // Code 1 alone means that no line matched.
  const bool failed = !run->status.code || *run->status.code > 1 || (*run->status.code == 1 && !run->err.empty());
  if (failed) {
    return std::unexpected(
        GitError::failed("grep -w " + qv_model::utf8::lossy(wanted), run->status.code, stderr_text(run->err)));
  }
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  const std::string out = lossy(run->out);
  // With -z and -c each record is the path, a NUL, the count and a line break: "src/a.cpp", NUL,
  // "3" becomes {"src/a.cpp", 3}. The count is of matching lines, not of occurrences.
  for (std::string_view line : split_lines(out)) {
    auto nul = line.find('\0');
    if (nul == std::string_view::npos) continue;
    auto count = unsigned_number(line.substr(nul + 1));
    if (!count) continue;
    counts.emplace_back(line.substr(0, nul), *count);
  }
  return counts;
}

Result<std::optional<std::string>> Repo::blame_line(std::string_view revision, std::string_view path,
                                                    std::uint32_t line) const {
  // blame takes no "--end-of-options": a revision may not pass for an option.
  if (revision.starts_with('-')) {
    return std::unexpected(
        GitError::message(fmt::format("the revision \"{}\" begins with \"-\"", qv_model::utf8::lossy(revision))));
  }
  auto out = output(command({"blame", "--porcelain", "-L", fmt::format("{},{}", line, line), std::string(revision),
                             "--", std::string(path)}));
  if (!out) return std::unexpected(out.error());
  const std::string text = lossy(*out);
  std::string_view rest = qv_model::utf8::trim(text);
  // Without any whitespace find_first_of gives npos, which min cuts down to the whole text.
  std::string_view first = rest.substr(0, std::min(rest.size(), rest.find_first_of(" \t\n\r\f\v")));
  // A full id has at least 40 digits, so empty or unexpected output gives none.
  if (first.size() < 40) return std::optional<std::string>();
  return std::optional<std::string>(first);
}

// No revision is passed, so the blame starts from the work tree's content, and line numbers refer
// to the file as it is there.
Result<std::vector<std::pair<std::uint32_t, std::string>>> Repo::blame_range(std::string_view path,
                                                                             std::uint32_t first,
                                                                             std::uint32_t last) const {
  auto out = output(
      command({"blame", "--porcelain", "-L", fmt::format("{},{}", first, last), "--", std::string(path)}));
  if (!out) return std::unexpected(out.error());
  const std::string text = lossy(*out);
  std::vector<std::pair<std::uint32_t, std::string>> lines;
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with('\t')) continue;  // a line of the file itself
    // "<commit> <source line> <line> [<lines in group>]"; other headers have a word first.
    std::vector<std::string_view> fields;
    // Stops after three fields: "<commit> 12 15 3" gives the id, "12" and "15", and the group size
    // is never cut off.
    for (std::string_view rest = line;;) {
      auto space = rest.find(' ');
      fields.push_back(rest.substr(0, space));
      if (space == std::string_view::npos || fields.size() == 3) break;
      rest.remove_prefix(space + 1);
    }
    // A header such as "summary fix the build" also yields three fields, but its first word is too
    // short for an id. The size test comes first because fields[2] is read below.
    if (fields.size() < 3 || fields[0].size() < 40 || !std::ranges::all_of(fields[0], hex_digit)) continue;
    auto number = unsigned_number<std::uint32_t>(fields[2]);
    if (!number) continue;
    lines.emplace_back(*number, std::string(fields[0]));
  }
  return lines;
}

}  // namespace qv_git::repo
