// The fingerprint of a change set: each changed path with its modes and its
// content, which is the lines of its text diff, an object id, or, for a
// submodule, the fingerprint of the submodule's own change.

#include "qv_git/fingerprint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "driver/diff_reader.hpp"
#include "driver/object_reader.hpp"
#include "fingerprint_diffs.hpp"
#include "lines.hpp"
#include "qv_git/parallel.hpp"
#include "qv_git/patch.hpp"

namespace qv_git::fingerprint {
namespace {

namespace fs = std::filesystem;
using detail::Diffs;

constexpr std::uint32_t kSymbolicLink = 0120000;
constexpr std::uint32_t kSubmodule = 0160000;
constexpr std::size_t kWorkers = 8;

using repo::as_chars;

std::string mode_text(std::optional<std::uint32_t> mode) { return mode ? fmt::format("{:o}", *mode) : "0"; }

// Two versions of a file (not a link, not a submodule) whose lines are compared.
bool takes_text_diff(const Change& change) {
  auto plain = [](std::optional<std::uint32_t> mode) { return mode && *mode != kSymbolicLink && *mode != kSubmodule; };
  return change.old_blob && change.new_blob && plain(change.old_mode) && plain(change.new_mode) &&
         *change.old_blob != *change.new_blob;
}

// The options of every fingerprint diff; only the headers, which the walk
// skips, depend on how paths are quoted.
std::vector<std::string> diff_args(bool quote_paths) {
  return {"-c", quote_paths ? "core.quotePath=true" : "core.quotePath=false", "-c", "diff.suppressBlankEmpty=false",
          "-c", "diff.noprefix=false", "-c", "diff.mnemonicPrefix=false", "diff", "--no-color", "--no-ext-diff",
          "--no-textconv", "--no-renames", "-U3", "--inter-hunk-context=0", "--diff-algorithm=histogram",
          "--indent-heuristic", "--full-index"};
}

Result<Bytes> blob_diff(const Repo& repo, const Change& change) {
  std::vector<std::string> args = diff_args(true);
  args.push_back(change.old_blob->text());
  args.push_back(change.new_blob->text());
  return repo.output(repo.command(std::move(args)));
}

bool hunk_header(std::string_view line) { return line.size() >= 2 && line.starts_with("@@"); }
bool binary_note(std::string_view line) { return line.size() > 12 && line.starts_with("Binary files "); }

// The hunks of one file's diff, without their positions, or its binary mark.
void feed_diff(Hasher& hasher, std::string_view diff, const Oid& new_blob) {
  bool in_hunks = false;
  while (!diff.empty()) {
    auto end = diff.find('\n');
    std::string_view line = diff.substr(0, end);
    diff.remove_prefix(end == std::string_view::npos ? diff.size() : end + 1);
    if (in_hunks && line.empty()) continue;
    if (hunk_header(line)) {
      feed(hasher, "hunk", "");
      in_hunks = true;
    } else if (binary_note(line)) {
      feed(hasher, "binary", new_blob.text());
      return;
    } else if (in_hunks && std::string_view(" +-\\").find(line.front()) != std::string_view::npos) {
      feed(hasher, "line", line);
    }
  }
}

// The text diffs of the changes that take one, by the change's place in the list.
struct TextDiffs {
  std::vector<Bytes> outputs;  // what the views below point into
  std::vector<std::optional<Result<std::string_view>>> of;
};

void diff_alone(const Repo& repo, const std::vector<Change>& changes, const std::vector<std::size_t>& wanted,
                TextDiffs& diffs) {
  auto runs = parallel::par_map_on(kWorkers, wanted, [&](std::size_t at) { return blob_diff(repo, changes[at]); });
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    if (!runs[k]) {
      diffs.of[wanted[k]] = std::unexpected(runs[k].error());
      continue;
    }
    diffs.outputs.push_back(std::move(*runs[k]));
    diffs.of[wanted[k]] = as_chars(diffs.outputs.back());
  }
}

// The `diff` attribute (set, unset, unspecified or a driver's name) of each path,
// which decides whether git takes a file for binary; none when git cannot tell.
std::optional<std::map<std::string, std::string, std::less<>>> diff_attributes(const Repo& repo,
                                                                               const std::vector<std::string>& paths) {
  std::string input;
  for (const std::string& path : paths) input.append(path).push_back('\0');
  auto out = repo.run_with_input({"check-attr", "--stdin", "-z", "diff"},
                                 ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  if (!out) return std::nullopt;
  std::map<std::string, std::string, std::less<>> found;
  std::string_view rest = as_chars(*out);
  auto field = [&rest] {
    auto end = rest.find('\0');
    std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return piece;
  };
  while (!rest.empty()) {
    std::string_view path = field();
    field();
    found.insert_or_assign(std::string(path), std::string(field()));
  }
  return found;
}

// Every modified file's diff in one run, the two commits compared as a whole:
// added and deleted files, whose diffs the fingerprint never reads, and
// submodules are left out. Asked of the long-lived diff-tree, given the
// commits' trees, else of a git diff of its own.
Result<Bytes> modified_diff(const Repo& repo, const Oid& from, const Oid& to) {
  const std::vector<std::string> only_modified = {"--diff-filter=M", "--ignore-submodules=all", "--src-prefix=a/",
                                                  "--dst-prefix=b/"};
  if (auto trees = driver::reader_trees(repo, from, to)) {
    std::vector<std::string> args = diff_args(false);
    auto diff = std::ranges::find(args, "diff");
    diff = args.erase(diff);
    args.insert(diff, {"diff-tree", "--stdin", "-r", "-p"});
    args.insert(args.end(), only_modified.begin(), only_modified.end());
    if (auto found = driver::reader_tree_diff(repo, args, trees->first, trees->second)) return std::move(*found);
  }
  std::vector<std::string> args = diff_args(false);
  args.insert(args.end(), only_modified.begin(), only_modified.end());
  args.insert(args.end(), {from.text(), to.text()});
  return repo.output(repo.command(std::move(args)));
}

// The diff of two commits gives each modified file the same lines as the run of
// its two blobs, since the blobs and the options are the same and only headers,
// which the walk skips, differ. A file gets a run of its own where they could
// differ: a rename (without rename detection its sides would be two files), a
// path git quotes in the header, a `diff` attribute (which decides what is
// binary) that is not the same on its path and on both blobs' ids, which a run
// of two blobs looks attributes up by; and any file that run did not show.
TextDiffs text_diffs(const Repo& repo, const std::vector<Change>& changes, std::optional<Result<Bytes>>& together,
                     std::jthread& diffing) {
  TextDiffs diffs;
  diffs.of.resize(changes.size());
  std::vector<std::size_t> wanted;
  for (std::size_t at = 0; at < changes.size(); ++at) {
    if (takes_text_diff(changes[at])) wanted.push_back(at);
  }
  std::vector<std::size_t> alone;
  if (diffing.joinable() && !wanted.empty()) {
    std::vector<std::string> names;
    for (std::size_t at : wanted) {
      names.insert(names.end(), {changes[at].path, changes[at].old_blob->text(), changes[at].new_blob->text()});
    }
    auto attributes = diff_attributes(repo, names);
    auto same_attributes = [&](const Change& change) {
      if (!attributes) return false;
      auto of = [&](const std::string& name) {
        auto found = attributes->find(name);
        return found == attributes->end() ? std::optional<std::string>() : std::optional(found->second);
      };
      auto path = of(change.path);
      return path && path == of(change.old_blob->text()) && path == of(change.new_blob->text());
    };
    diffing.join();
    std::unordered_map<std::string_view, std::string_view> sections;
    if (together && *together) {
      diffs.outputs.push_back(std::move(**together));
      sections = patch::sections_by_path(as_chars(diffs.outputs.back()));
    }
    for (std::size_t at : wanted) {
      const Change& change = changes[at];
      auto section = sections.find(change.path);
      if (change.old_path || patch::quoted_by_git(change.path) || !same_attributes(change) ||
          section == sections.end()) {
        alone.push_back(at);
      } else {
        diffs.of[at] = section->second;
      }
    }
  } else {
    alone = std::move(wanted);
  }
  diff_alone(repo, changes, alone, diffs);
  return diffs;
}

std::optional<Fingerprint> submodule_digest(const Repo& repo, std::string_view path, const Oid& old_commit,
                                            const Oid& new_commit, Diffs how) {
  std::error_code error;
  const fs::path folder = fs::canonical(repo.root() / fs::path(path), error);
  if (error) return std::nullopt;
  auto submodule = Repo::open(folder);
  if (!submodule) return std::nullopt;
  // A folder that only lies inside the superproject opens as the superproject.
  const fs::path root = fs::canonical(submodule->root(), error);
  if (error || root != folder) return std::nullopt;
  if (!submodule->has_commit(old_commit.text()) || !submodule->has_commit(new_commit.text())) return std::nullopt;

  // Commits already on the submodule's target branch are not this change's work.
  Oid base = old_commit;
  if (auto target = submodule->default_target(); target && *target) {
    auto merged = submodule->merge_base(new_commit.text(), **target);
    if (merged && *merged && **merged != new_commit) {
      auto after_old = submodule->is_ancestor(old_commit.text(), (*merged)->text());
      if (after_old && *after_old) base = **merged;
    }
  }
  auto digest = detail::fingerprint(*submodule, base, new_commit, how);
  if (!digest) return std::nullopt;
  return *digest;
}

}  // namespace

// Pieces are hashed once this much is gathered.
constexpr std::size_t kHashPiece = 65536;

Hasher::Hasher() { blake3_hasher_init(&state_); }

void Hasher::update(std::string_view bytes) {
  if (pending_.size() + bytes.size() > kHashPiece) {
    blake3_hasher_update(&state_, pending_.data(), pending_.size());
    pending_.clear();
  }
  if (bytes.size() >= kHashPiece) {
    blake3_hasher_update(&state_, bytes.data(), bytes.size());
  } else {
    pending_.append(bytes);
  }
}

Fingerprint Hasher::finish() {
  blake3_hasher_update(&state_, pending_.data(), pending_.size());
  pending_.clear();
  Fingerprint digest;
  blake3_hasher_finalize(&state_, digest.bytes.data(), digest.bytes.size());
  return digest;
}

void feed(Hasher& hasher, std::string_view tag, std::string_view value) {
  auto length = [&hasher](std::uint64_t size) {
    char little_endian[8];
    for (int i = 0; i < 8; ++i) little_endian[i] = static_cast<char>(size >> (8 * i));
    hasher.update(std::string_view(little_endian, sizeof little_endian));
  };
  length(tag.size());
  hasher.update(tag);
  length(value.size());
  hasher.update(value);
}

namespace detail {

Result<Fingerprint> fingerprint(const Repo& repo, const Oid& from, const Oid& to, Diffs how) {
  // The modified files' diff runs while the changes are listed.
  std::optional<Result<Bytes>> together;
  std::jthread diffing;
  if (how == Diffs::together) diffing = std::jthread([&] { together = modified_diff(repo, from, to); });
  auto changes = repo.changes(from.text(), to.text());
  if (!changes) return std::unexpected(changes.error());
  std::ranges::stable_sort(*changes, {}, &Change::path);
  TextDiffs diffs = text_diffs(repo, *changes, together, diffing);

  Hasher hasher;
  feed(hasher, kVersion, "");
  for (std::size_t at = 0; at < changes->size(); ++at) {
    const Change& change = (*changes)[at];
    feed(hasher, "kind", changes::status_letter(change.status));
    feed(hasher, "path", change.path);
    feed(hasher, "from", change.old_path.value_or(""));
    feed(hasher, "old_mode", mode_text(change.old_mode));
    feed(hasher, "new_mode", mode_text(change.new_mode));
    if (!change.new_blob) {
      if (change.old_blob) feed(hasher, "deleted", change.old_blob->text());
    } else if (!change.old_blob) {
      feed(hasher, "new", change.new_blob->text());
    } else if (change.old_mode == kSubmodule && change.new_mode == kSubmodule) {
      auto inner = submodule_digest(repo, change.path, *change.old_blob, *change.new_blob, how);
      if (inner) {
        feed(hasher, "submodule", std::string_view(reinterpret_cast<const char*>(inner->bytes.data()), inner->bytes.size()));
      } else {
        feed(hasher, "new", change.new_blob->text());
      }
    } else if (takes_text_diff(change)) {
      const Result<std::string_view>& diff = *diffs.of[at];
      if (!diff) return std::unexpected(diff.error());
      feed_diff(hasher, *diff, *change.new_blob);
    } else {
      feed(hasher, "new", change.new_blob->text());
    }
  }
  return hasher.finish();
}

}  // namespace detail
}  // namespace qv_git::fingerprint

namespace qv_git::repo {

Result<fingerprint::Fingerprint> Repo::fingerprint(const Oid& from, const Oid& to) const {
  return fingerprint::detail::fingerprint(*this, from, to, fingerprint::detail::Diffs::together);
}

std::optional<fingerprint::Fingerprint> Repo::submodule_fingerprint(std::string_view path, const Oid& old_commit,
                                                                    const Oid& new_commit) const {
  return fingerprint::submodule_digest(*this, path, old_commit, new_commit, fingerprint::detail::Diffs::together);
}

}  // namespace qv_git::repo
