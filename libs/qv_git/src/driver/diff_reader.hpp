#pragma once
// Diffs of commits read through one long-lived `git diff-tree --stdin` per
// repository and set of options, so that a read costs a round trip rather than
// a git start-up. It ends after 30 s unused and is started again when it dies;
// a read it cannot answer, or one it leaves without a byte for the quiet limit
// (which ends it, and leaves the repository's reads to one-shot gits for a
// while), is the caller's to ask of a one-shot git.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_git::driver {

// What git with `options` (a `diff-tree --stdin` with its own options) prints
// for `commits`, each commit's id line (after `id_prefix`, where a format
// begins its record so) followed by its diff; none when the reader could not
// answer, or gave no id line for one of them (pass --always).
std::optional<Bytes> reader_diffs(const Repo& repo, const std::vector<std::string>& options,
                                  const std::vector<Oid>& commits, std::string_view id_prefix = "");

// The diff of two trees the repository holds (the caller has seen that they
// are trees: for a name that is no tree git answers nothing, as for no change).
std::optional<Bytes> reader_tree_diff(const Repo& repo, const std::vector<std::string>& options, const Oid& from,
                                      const Oid& to);

// The raw records (`-r -z --raw` among `options`) of the changes between two
// trees the repository holds, as a one-shot diff-tree of the two prints them,
// without the line naming the trees; none when the reader could not answer.
std::optional<Bytes> reader_raw_tree_diff(const Repo& repo, const std::vector<std::string>& options, const Oid& from,
                                          const Oid& to);

// diff-tree reads the whole index, which two trees never need; a missing
// index file reads as an empty one at once. Nothing can be made in /proc.
inline constexpr std::string_view kNoIndex = "/proc/self/quorvell-no-index";

// How many diff readers are open now, and the process ids of those of
// `repo`, for tests that kill them.
std::size_t open_diff_readers();
std::vector<int> diff_reader_pids(const Repo& repo);

}  // namespace qv_git::driver
