// Patches of a change set: renames and awkward paths one per git run, the rest
// in batches, the runs spread over a few workers.

#include "qv_git/patch.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "lines.hpp"
#include "qv_git/parallel.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git {
namespace {

// Ceiling on the size batches() works out by itself; a larger `least` from the caller goes above
// it.
constexpr std::size_t kMostPerBatch = 64;
// Bounds the path arguments of one git run, because each path of a batch goes on its command line.
constexpr std::size_t kBatchBytes = 16384;
constexpr std::size_t kWorkers = 8;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

// Moves `at` back to the start of the UTF-8 character it falls in.
std::size_t char_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && is_continuation(text[at])) --at;
  // An offset at or past the end comes back unchanged. In a text that is one two-byte character,
  // offset 1 gives 0.
  return at;
}

// Without this pathspec magic git would read `*`, `?` or `[` in a file name as a pattern and could
// match other files.
std::string literal(std::string_view path) { return ":(literal)" + std::string(path); }

// The diff's arguments with each file's patch on its own: a batch's files are found by path.
std::vector<std::string> without_renames(std::string_view from, std::string_view to) {
  std::vector<std::string> args = patch::diff_args(from, to);
  // The flag has to stand before "--end-of-options", since git takes nothing after that as an
  // option. Coming later than "-M50%", it overrides it.
  args.insert(std::ranges::find(args, "--end-of-options"), "--no-renames");
  return args;
}

void sort_by_path(std::vector<Change>& changes) {
  std::ranges::stable_sort(changes, {}, &Change::path);
}

}  // namespace

namespace patch {

// Cuts the list into consecutive runs without reordering. item_patches relies on that: it matches
// changes to their positions by batch sizes alone.
std::vector<std::vector<Change>> batches(std::vector<Change> changes, std::size_t least) {
  // Aims at about eight batches: 100 changes with `least` 1 give (100 + 7) / 8 = 13 per batch, so
  // eight batches when the byte limit does not cut in. Above 512 changes the ceiling of 64 holds
  // and the number of batches grows instead.
  const std::size_t most =
      changes.empty() ? 1 : std::max(least, std::min(kMostPerBatch, (changes.size() + 7) / 8));
  std::vector<std::vector<Change>> formed;
  std::size_t bytes = 0;
  for (Change& change : changes) {
    const std::size_t length = change.path.size();
    // A path longer than kBatchBytes still gets a batch, because a new one is opened without a
    // size check; the next change then starts another.
    if (!formed.empty() && formed.back().size() < most && bytes + length <= kBatchBytes) {
      // The 12 covers the ten characters that literal() puts before each path, with two to spare.
      bytes += length + 12;
    } else {
      formed.emplace_back();
      bytes = length + 12;
    }
    formed.back().push_back(std::move(change));
  }
  return formed;
}

// Git quotes these bytes in a header even with core.quotePath=false, and sections_by_path could
// not find such a file by its plain path. Bytes from 0x80 up are left out because that setting
// keeps them unquoted.
bool quoted_by_git(std::string_view path) {
  return std::ranges::any_of(path, [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the `< 0x20` test
    // without this cast.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7f;
  });
}

// Both the keys and the sections are views into `diff`, so its text must outlive the map.
std::unordered_map<std::string_view, std::string_view> sections_by_path(std::string_view diff) {
  std::unordered_map<std::string_view, std::string_view> sections;
  std::string_view* current = nullptr;
  std::string_view rest = diff;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    // Lines of file content inside a hunk begin with a space, a sign or a backslash, so content
    // cannot pass for a header here.
    if (line.starts_with("diff --git ")) {
      // If the header below cannot be split into two equal paths, its lines belong to no section,
      // rather than growing the one before.
      current = nullptr;
      std::string_view named = line.substr(11);
      while (named.ends_with('\n')) named.remove_suffix(1);
      // "a/P b/P" is 2n + 5 bytes for a path of n bytes. "a/x.c b/x.c" has 11, so half is 3 and
      // the path "x.c". Splitting by length also works for a path that itself contains " b/".
      if (named.starts_with("a/") && named.size() >= 5 && (named.size() - 5) % 2 == 0) {
        const std::size_t half = (named.size() - 5) / 2;
        std::string_view path = named.substr(2, half);
        if (named.substr(2 + half, 3) == " b/" && named.substr(5 + half) == path) {
          // The pointer stays good as the map grows, since unordered_map does not move its
          // elements on a rehash.
          current = &sections[path];
          // A type change is two sections in a row under one path: they stay one.
          if (current->data() + current->size() != line.data()) *current = line.substr(0, 0);
        }
      }
    }
    // Stretches the view from the section's start through this line, which works because the lines
    // of a section lie next to each other in `diff`.
    if (current) *current = std::string_view(current->data(), line.data() + line.size() - current->data());
  }
  return sections;
}

// The "-c" settings must come before the subcommand, and "--" must stay last: callers append paths
// after it, and hunks() takes it off by position.
std::vector<std::string> diff_args(std::string_view from, std::string_view to) {
  // The settings and prefixes make every header "diff --git a/<path> b/<path>",
  // unquoted, whatever the user's configuration.
  return {"-c", "diff.noprefix=false", "-c", "diff.mnemonicPrefix=false", "-c", "core.quotePath=false",
          "diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M50%", "--src-prefix=a/", "--dst-prefix=b/",
          "--end-of-options", std::string(from), std::string(to), "--"};
}

// Counts are taken over the whole text even when the kept patch is cut to `budget`.
FilePatch file_patch(Change change, std::string_view text, std::uint64_t budget) {
  FilePatch found{.change = std::move(change)};
  bool in_hunk = false;
  for (std::string_view line : repo::split_lines(text)) {
    ++found.patch_lines;
    if (line.starts_with("diff --git ")) {
      // A type change holds two sections in one text. Without this reset the second one's "---"
      // and "+++" lines would count as a deletion and an addition.
      in_hunk = false;
    } else if (line.starts_with("@@")) {
      in_hunk = true;
    } else if (in_hunk) {
      if (line.starts_with('+')) ++found.additions;
      if (line.starts_with('-')) ++found.deletions;
    } else if (line.starts_with("Binary files ")) {
      found.binary = true;
    }
  }
  if (text.size() > budget) {
    // With "ab\ncdef\n" and a budget of 5, the cut moves back to 3 and keeps "ab\n". If no line
    // ends within the budget, the patch stops at a character boundary instead.
    std::size_t cut = char_start(text, static_cast<std::size_t>(budget));
    auto line_end = text.substr(0, cut).rfind('\n');
    if (line_end != std::string_view::npos) cut = line_end + 1;
    found.patch = std::string(text.substr(0, cut));
    found.truncated = true;
  } else {
    found.patch = std::string(text);
  }
  return found;
}

// Returns the start and end offsets of a window of whole lines after the first `skip`, and whether
// it reaches the end of the text.
std::tuple<std::size_t, std::size_t, bool> lines_from(std::string_view text, std::size_t skip, std::uint64_t budget) {
  std::size_t start = 0;
  for (std::size_t skipped = 0; skipped < skip; ++skipped) {
    auto end = text.find('\n', start);
    // Fewer line ends than `skip` give an empty window at the end, marked as finished.
    if (end == std::string_view::npos) return {text.size(), text.size(), true};
    start = end + 1;
  }
  std::string_view rest = text.substr(start);
  if (rest.size() <= budget) return {start, text.size(), true};
  std::size_t limit = char_start(rest, static_cast<std::size_t>(budget));
  std::size_t window;
  if (auto last = rest.substr(0, limit).rfind('\n'); last != std::string_view::npos) {
    window = last + 1;
  } else if (auto first = rest.find('\n'); first != std::string_view::npos) {
    // A first line longer than the budget is given whole, so a reader going window by window still
    // advances. In "aa\nbbbb\ncc", skip 1 and budget 4 give offsets 3 to 8.
    window = first + 1;
  } else {
    window = rest.size();
  }
  return {start, start + window, start + window == text.size()};
}

Result<FilePatch> snapshot_change_patch(const Repo& repo, std::string_view from, std::string_view to,
                                        std::uint64_t budget, const SnapshotItem& item) {
  const Change& change = item.change;
  if (item.inner) {
    const std::size_t cut = item.inner->prefix.size();
    Change inner = change;
    // The min keeps substr from throwing when the path is shorter than the prefix.
    inner.path = inner.path.substr(std::min(cut, inner.path.size()));
    if (inner.old_path) *inner.old_path = inner.old_path->substr(std::min(cut, inner.old_path->size()));
    auto found = repo.patch(item.inner->from.text(), item.inner->to.text(), std::move(inner), budget);
    if (!found) return std::unexpected(found.error());
    // The caller gets the change with its full path back, while the patch text keeps the shortened
    // one.
    found->change = change;
    return found;
  }
  constexpr std::uint32_t kSubmodule = 0160000;
  // With a submodule on both sides the patch is written from the two ids, without running git.
  if (change.old_mode == kSubmodule && change.new_mode == kSubmodule) {
    auto id = [](const std::optional<Oid>& oid) { return oid ? oid->text() : std::string(); };
    return FilePatch{.change = change,
                     .patch = "diff --git a/" + change.path + " b/" + change.path + "\n@@ -1 +1 @@\n-Subproject commit " +
                              id(change.old_blob) + "\n+Subproject commit " + id(change.new_blob) + "\n",
                     .additions = 1,
                     .deletions = 1,
                     .patch_lines = 4};
  }
  return repo.patch(from, to, change, budget);
}

// Patches come back in the order of `items`, whatever order the units ran in. When `whole` is
// given, plain changes are looked up in it instead of read through batches.
Result<std::vector<FilePatch>> item_patches(const Repo& repo, std::string_view from, std::string_view to,
                                            const std::vector<SnapshotItem>& items, std::uint64_t budget,
                                            std::size_t least_per_batch, const std::string* whole) {
  // Each unit of work is a list of item positions: one item alone, or a batch of plain changes.
  std::vector<std::vector<std::size_t>> work;
  std::vector<Change> plain;
  std::vector<std::size_t> plain_at;
  for (std::size_t at = 0; at < items.size(); ++at) {
    const Change& change = items[at].change;
    // A rename needs rename detection and both paths, which a batch run turns off.
    if (items[at].inner || change.old_path || quoted_by_git(change.path)) {
      work.push_back({at});
    } else {
      plain.push_back(change);
      plain_at.push_back(at);
    }
  }
  if (whole) {
    // Read already: the plain changes are one unit, whatever their number.
    if (!plain_at.empty()) work.push_back(std::move(plain_at));
  } else {
    std::size_t taken = 0;
    // Positions 0, 2 and 5 with batches of two and one become the units {0, 2} and {5}.
    for (auto& batch : batches(std::move(plain), least_per_batch)) {
      work.emplace_back(plain_at.begin() + static_cast<std::ptrdiff_t>(taken),
                        plain_at.begin() + static_cast<std::ptrdiff_t>(taken + batch.size()));
      taken += batch.size();
    }
  }

  auto results = parallel::par_map_on(kWorkers, work, [&](const std::vector<std::size_t>& unit) {
    using Patches = Result<std::vector<FilePatch>>;
    const SnapshotItem& item = items[unit.front()];
    const bool alone = item.inner || item.change.old_path || quoted_by_git(item.change.path);
    // A lone plain change skips the batch path only when there is no `whole`; otherwise its
    // section is taken from the text already read.
    if (unit.size() == 1 && (alone || !whole)) {
      auto one = item.inner ? snapshot_change_patch(repo, from, to, budget, item) : repo.patch(from, to, item.change, budget);
      if (!one) return Patches(std::unexpected(one.error()));
      return Patches(std::vector{std::move(*one)});
    }
    std::vector<Change> batch;
    for (std::size_t at : unit) batch.push_back(items[at].change);
    return repo.batch_patches(from, to, batch, budget, whole);
  });

  // The error of the first item that failed, as if they had run one by one.
  std::optional<std::pair<std::size_t, GitError>> first_error;
  std::vector<std::optional<FilePatch>> placed(items.size());
  for (std::size_t unit = 0; unit < work.size(); ++unit) {
    auto& result = results[unit];
    if (!result) {
      // Units are not in item order, as lone items are queued before batches. If item 0 is plain
      // and item 1 a rename and both fail, the rename's unit comes first, yet the error of item 0
      // is returned.
      if (!first_error || work[unit].front() < first_error->first) first_error.emplace(work[unit].front(), result.error());
      continue;
    }
    // Needs exactly one patch per position, in the same order, which batch_patches keeps.
    for (std::size_t n = 0; n < work[unit].size(); ++n) placed[work[unit][n]] = std::move((*result)[n]);
  }
  if (first_error) return std::unexpected(std::move(first_error->second));
  std::vector<FilePatch> patches;
  patches.reserve(items.size());
  // Each position belongs to exactly one unit and no unit failed, so every slot is filled here.
  for (auto& one : placed) patches.push_back(std::move(*one));
  return patches;
}

}  // namespace patch

namespace repo {

Result<patch::FilePatch> Repo::patch(std::string_view from, std::string_view to, Change change,
                                     std::uint64_t budget) const {
  std::vector<std::string> args = patch::diff_args(from, to);
  // Git must see both paths to pair them; given the new one alone it would show an added file.
  if (change.old_path) args.push_back(literal(*change.old_path));
  args.push_back(literal(change.path));
  auto out = output(command(std::move(args)));
  if (!out) return std::unexpected(out.error());
  return patch::file_patch(std::move(change), lossy(*out), budget);
}

Result<std::vector<patch::FilePatch>> Repo::batch_patches(std::string_view from, std::string_view to,
                                                          const std::vector<Change>& batch,
                                                          std::uint64_t budget, const std::string* whole) const {
  // The sections below point into this string, so it lives to the end of the function.
  std::string read;
  if (!whole) {
    std::vector<std::string> args = without_renames(from, to);
    for (const Change& change : batch) args.push_back(literal(change.path));
    auto out = output(command(std::move(args)));
    if (!out) return std::unexpected(out.error());
    read = lossy(*out);
  }
  const std::string& text = whole ? *whole : read;
  auto sections = patch::sections_by_path(text);

  std::vector<patch::FilePatch> patches;
  patches.reserve(batch.size());
  for (const Change& change : batch) {
    auto section = sections.find(change.path);
    if (section != sections.end()) {
      patches.push_back(patch::file_patch(change, section->second, budget));
      // A path that appears again in the batch no longer finds a section and gets its own run.
      sections.erase(section);
      continue;
    }
    // A file the batch run did not show is asked for on its own.
    auto alone = patch(from, to, change, budget);
    if (!alone) return std::unexpected(alone.error());
    patches.push_back(std::move(*alone));
  }
  return patches;
}

// Uses the same arguments as a batch but names no paths, so the text covers all files and can
// serve as `whole`.
Result<std::string> Repo::whole_diff(std::string_view from, std::string_view to) const {
  auto out = output(command(without_renames(from, to)));
  if (!out) return std::unexpected(out.error());
  return lossy(*out);
}

Result<std::vector<patch::FilePatch>> Repo::patches(std::string_view from, std::string_view to,
                                                    std::uint64_t budget) const {
  auto found = changes(from, to);
  if (!found) return std::unexpected(found.error());
  // item_patches keeps the order it is given, so this fixes the order of the result.
  sort_by_path(*found);
  std::vector<patch::SnapshotItem> items;
  items.reserve(found->size());
  for (Change& change : *found) items.push_back({.change = std::move(change)});
  return patch::item_patches(*this, from, to, items, budget);
}

Result<std::string> Repo::hunks(const std::optional<Oid>& old_blob, const std::optional<Oid>& new_blob) const {
  // Kept between the two calls of `side`, so the empty blob is stored at most once.
  std::optional<Oid> empty;
  auto side = [&](const std::optional<Oid>& blob) -> Result<Oid> {
    if (blob) return *blob;
    if (!empty) {
      // A missing side is compared as an empty blob; "-w" stores it, so the diff can find it by
      // its id.
      auto stored = run_with_input({"hash-object", "-w", "-t", "blob", "--stdin"}, {});
      if (!stored) return std::unexpected(stored.error());
      auto id = Oid::parse(qv_model::utf8::trim(lossy(*stored)));
      if (!id) return std::unexpected(id.error());
      empty = *id;
    }
    return *empty;
  };
  auto old_id = side(old_blob);
  if (!old_id) return std::unexpected(old_id.error());
  auto new_id = side(new_blob);
  if (!new_id) return std::unexpected(new_id.error());
  std::vector<std::string> args = patch::diff_args(old_id->text(), new_id->text());
  args.pop_back();
  auto out = output(command(std::move(args)));
  if (!out) return std::unexpected(out.error());
  std::string text = lossy(*out);
  auto first = text.find("\n@@");
  // No hunk at all, as for equal or binary blobs, gives an empty string and not an error.
  if (first == std::string::npos) return std::string();
  // Drops the file headers and starts at the first "@@"; the 1 skips the newline matched before
  // it.
  return text.substr(first + 1);
}

}  // namespace repo
}  // namespace qv_git
