// Line counts of the changed files, discarding changes into a stash commit
// that can bring them back, and git's stash list.

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <ranges>
#include <set>

#include "git_run.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/rework.hpp"
#include "qv_model/utf8.hpp"
#include "rework_run.hpp"

namespace qv_git::rework {
namespace {

namespace fs = std::filesystem;
using Counts = std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>;

// Bringing changes back would touch `paths`, which changed here since they were set aside.
std::unexpected<GitError> changed_here(const std::vector<std::string>& paths) {
  return std::unexpected(GitError::message(joined(paths) + " changed here since: commit, stash or discard that first"));
}

Result<std::optional<std::string>> stash_top(const Repo& repo) {
  auto top = repo.resolve("refs/stash");
  if (!top) return std::unexpected(top.error());
  if (!*top) return std::optional<std::string>();
  return std::optional<std::string>((*top)->text());
}

// The NUL-separated records of git's output, their bytes as git wrote them.
std::vector<std::string> records_of(ByteView bytes) {
  std::vector<std::string> records;
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (auto end = rest.find('\0'); end != std::string_view::npos; end = rest.find('\0')) {
    records.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  return records;
}

// Whether `path` is one of `paths`, or lies below one of them that names a folder.
bool named_by(const std::vector<std::string>& paths, std::string_view path) {
  return std::ranges::any_of(paths, [&](const std::string& each) {
    return each == path || (each.ends_with('/') && path.starts_with(each));
  });
}

void append(Bytes& to, std::string_view text) { to.insert(to.end(), text.begin(), text.end()); }

std::vector<std::string> push_args(std::optional<std::string_view> message) {
  std::vector<std::string> args = {"stash", "push", "--quiet", "--include-untracked"};
  if (message) {
    args.push_back("-m");
    args.emplace_back(*message);
  }
  args.push_back("--pathspec-from-file=-");
  args.push_back("--pathspec-file-nul");
  return args;
}

// A stash entry whose index and work tree are both `tree`, with the messages
// git's own stash gives: for changes that are all staged deletions, which no
// pathspec of git's stash can name.
Result<void> store_index(const Repo& repo, const Result<Bytes>& tree, std::optional<std::string_view> message) {
  if (!tree) return std::unexpected(tree.error());
  auto head = repo.text({"log", "-1", "--format=%h %s", "HEAD"});
  if (!head) return std::unexpected(head.error());
  auto branch = repo.branch();
  if (!branch) return std::unexpected(branch.error());
  const std::string on = branch->value_or("(no branch)");
  const std::string made_of = std::string(qv_model::utf8::trim(repo::lossy(*tree)));
  auto commit = [&](std::vector<std::string> parents, const std::string& text) -> Result<std::string> {
    std::vector<std::string> args = {"commit-tree", made_of, "-p", "HEAD"};
    for (std::string& parent : parents) args.insert(args.end(), {"-p", std::move(parent)});
    auto made = repo.output_with_stdin(repo.command(std::move(args)), bytes_of(text));
    if (!made) return std::unexpected(made.error());
    return std::string(qv_model::utf8::trim(repo::lossy(*made)));
  };
  auto index = commit({}, "index on " + on + ": " + *head + "\n");
  if (!index) return std::unexpected(index.error());
  const std::string text = message ? "On " + on + ": " + std::string(*message) : "WIP on " + on + ": " + *head;
  auto entry = commit({*index}, text + "\n");
  if (!entry) return std::unexpected(entry.error());
  auto stored = repo.output(repo.command({"stash", "store", "--quiet", "-m", text, *entry}));
  if (!stored) return std::unexpected(stored.error());
  return {};
}

// A path from the page as git would take it: relative, with no empty, "." or
// ".." part; a folder's ends in "/". Anything else could name a place outside.
bool plain_path(std::string_view path) {
  if (path.empty() || path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
  if (path.ends_with('/')) path.remove_suffix(1);
  for (auto part : std::views::split(path, '/')) {
    const std::string_view name(part.begin(), part.end());
    if (name.empty() || name == "." || name == "..") return false;
  }
  return true;
}

// Why git would set nothing aside for `path` while the call went through: a
// part before its last is a symbolic link, or its last is one to a folder.
// git keeps a link as a link and never looks behind it.
std::optional<std::string> behind_a_link(const fs::path& root, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::error_code ignored;
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    const std::string part(path.substr(0, end));
    if (fs::is_symlink(fs::symlink_status(root / part, ignored))) {
      if (end != std::string_view::npos) return "goes through the symbolic link " + part;
      if (fs::is_directory(fs::status(root / part, ignored))) return std::string("is a symbolic link to a folder");
    }
    if (end == std::string_view::npos) return std::nullopt;
  }
}

// Refuses, before anything is set aside, every path of the page's that is not
// one of this checkout's: one that is no plain path, one behind a symbolic
// link, and one that names nothing in the files, the index or HEAD. git itself
// would refuse some only once the stash entry was made, and take others as
// naming nothing while the call says it went through.
Result<void> refuse_foreign_paths(const Repo& repo, const std::vector<std::string>& paths) {
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    if (!plain_path(path)) return std::unexpected(GitError::message(path + " is no path inside this checkout"));
    if (auto link = behind_a_link(repo.root(), path)) {
      return std::unexpected(
          GitError::message(path + " " + *link + "; only files of this checkout are discarded or set aside"));
    }
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(repo.root() / path, ignored))) missing.push_back(path);
  }
  if (missing.empty()) return {};
  // One gone from the files may still be in the index or in HEAD: its deletion is a change.
  auto head = repo.head();
  if (!head) return std::unexpected(head.error());
  std::vector<std::string> args = {"ls-files", "-z", "--cached"};
  if (*head) args.emplace_back("--with-tree=HEAD");
  auto listed = repo.output(repo.command(std::move(args)));
  if (!listed) return std::unexpected(listed.error());
  const std::vector<std::string> records = records_of(*listed);
  const std::set<std::string, std::less<>> known(records.begin(), records.end());
  for (const std::string& path : missing) {
    const std::string folder = path.ends_with('/') ? path : path + "/";
    auto below = known.lower_bound(folder);
    if (known.contains(path) || (below != known.end() && below->starts_with(folder))) continue;
    // A name the window showed with bytes it could not show is never taken as another file.
    constexpr std::string_view kReplaced = "\xEF\xBF\xBD";
    const bool shown_replaced = path.find(kReplaced) != std::string::npos;
    return std::unexpected(GitError::message(
        path + " names no file here" + (shown_replaced ? ": its name holds bytes that cannot be shown" : "")));
  }
  return {};
}

// Sets `paths` aside, with the old paths of renames. The stash is made on an
// index of its own that holds HEAD with only these paths' staged state, so
// that the entry keeps exactly what was staged for them and nothing else
// staged; the user's index then lets these paths go. A path gone from both the
// index and the files (a staged deletion, as a rename leaves its old path)
// is no pathspec git can stash, so its deletion stays in the own index alone
// and its file comes back from HEAD afterwards; when there is nothing else,
// the entry is made of the own index directly.
Result<void> push_paths(const Repo& repo, const std::vector<std::string>& paths,
                        std::optional<std::string_view> message) {
  auto working = repo.with_rename_sources(paths);
  if (!working) return std::unexpected(working.error());
  auto head = repo.head();
  if (!head) return std::unexpected(head.error());
  if (!*head) {  // git refuses this in its own words
    auto pushed = repo.run_with_input(push_args(message), ops::literal(*working));
    if (!pushed) return std::unexpected(pushed.error());
    return {};
  }
  auto folder = ops::tempfile_dir();
  if (!folder) return std::unexpected(folder.error());
  const std::string index = (*folder / "index").string();
  auto own = [&](std::vector<std::string> args, const Bytes& input) {
    process::Command command = repo.command(std::move(args));
    command.set_env("GIT_INDEX_FILE", index);
    return repo.output_with_stdin(std::move(command), input);
  };
  auto pushed = [&]() -> Result<void> {
    if (auto read = own({"read-tree", "HEAD"}, {}); !read) return std::unexpected(read.error());
    auto listed = repo.output(repo.command({"ls-files", "--stage", "-z"}));
    if (!listed) return std::unexpected(listed.error());
    Bytes entries;
    std::set<std::string, std::less<>> indexed;
    for (const std::string& record : records_of(*listed)) {
      auto tab = record.find('\t');
      if (tab == std::string::npos || !named_by(*working, std::string_view(record).substr(tab + 1))) continue;
      indexed.insert(record.substr(tab + 1));
      append(entries, record);
      entries.push_back(0);
    }
    std::vector<std::string> kept;
    std::vector<std::string> gone;
    for (const std::string& path : *working) {
      std::error_code ignored;
      const bool absent = !path.ends_with('/') && !indexed.contains(path) &&
                          !fs::exists(fs::symlink_status(repo.root() / path, ignored));
      (absent ? gone : kept).push_back(path);
    }
    const std::string none((*head)->text().size(), '0');
    for (const std::string& path : gone) {
      append(entries, "0 " + none + "\t" + path);
      entries.push_back(0);
    }
    if (!entries.empty()) {
      if (auto put = own({"update-index", "-z", "--index-info"}, entries); !put) return std::unexpected(put.error());
    }
    if (kept.empty()) {
      if (auto stored = store_index(repo, own({"write-tree"}, {}), message); !stored) return stored;
    } else if (auto stashed = own(push_args(message), ops::literal(kept)); !stashed) {
      return std::unexpected(stashed.error());
    }
    auto reset = repo.run_with_input({"reset", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"},
                                     ops::literal(*working));
    if (!reset) return std::unexpected(reset.error());
    if (gone.empty()) return {};
    auto restored = repo.run_with_input({"checkout", "-q", "--pathspec-from-file=-", "--pathspec-file-nul"},
                                        ops::literal(gone));
    if (!restored) return std::unexpected(restored.error());
    return {};
  }();
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  return pushed;
}

}  // namespace

Result<Counts> change_counts(const Repo& repo) {
  auto head = repo.resolve("HEAD");
  if (!head) return std::unexpected(head.error());
  Counts counts;
  if (!*head) return counts;
  // git's diff would otherwise write the stat it refreshed into the user's index,
  // under a lock no setting makes optional; the counts hold without it.
  auto out = repo.output(repo.command({"-c", "diff.autoRefreshIndex=false", "diff", "--numstat", "-z", "-M",
                                       "--ignore-submodules=all", "HEAD", "--"}));
  if (!out) return std::unexpected(out.error());
  // Each record is NUL-terminated; a rename's empty path is followed by its old and new paths.
  std::vector<std::string> fields;
  std::string text = repo::lossy(*out);
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    auto first = field.find('\t');
    auto second = first == std::string::npos ? std::string::npos : field.find('\t', first + 1);
    if (second == std::string::npos) continue;
    std::string path = field.substr(second + 1);
    if (path.empty()) {
      if (i + 2 >= fields.size()) break;
      path = fields[i + 2];
      i += 2;
    }
    auto added = repo::unsigned_number<std::uint32_t>(std::string_view(field).substr(0, first));
    auto deleted = repo::unsigned_number<std::uint32_t>(std::string_view(field).substr(first + 1, second - first - 1));
    if (!added || !deleted) continue;
    counts[path] = {*added, *deleted};
  }
  return counts;
}

Result<std::optional<std::string>> discard(const Repo& repo, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::optional<std::string>();
  if (auto ours = refuse_foreign_paths(repo, paths); !ours) return std::unexpected(ours.error());
  auto before = stash_top(repo);
  if (!before) return std::unexpected(before.error());
  if (auto pushed = push_paths(repo, paths, kDiscarded); !pushed) return std::unexpected(pushed.error());
  auto after = stash_top(repo);
  if (!after) return std::unexpected(after.error());
  if (*after == *before || !*after) return std::optional<std::string>();
  // The files are discarded by now, and the id is all that brings them back: a
  // drop that fails (git may have taken the entry off the list all the same)
  // must not lose it. The entry is found by its id rather than taken as the
  // newest, so that a stash pushed meanwhile is never the one dropped.
  if (auto name = stash_name(repo, **after)) (void)repo.output(repo.command({"stash", "drop", "--quiet", *name}));
  return *after;
}

// git's own "--index" gives up on any other staged change, and then leaves the
// index emptied of it: the files come back by a plain apply, and the entry's
// index state, which holds only the discarded paths, is put back after it.
Result<void> restore_discarded(const Repo& repo, std::string_view id) {
  if (auto plain = repo::refuse_option_like(id); !plain) return std::unexpected(plain.error());
  const std::string base = std::string(id) + "^1";
  auto taken = repo.output(repo.command({"diff-tree", "-r", "-z", "--no-renames", "--raw", base, std::string(id) + "^2"}));
  // Each change is ":<old mode> <new mode> <old id> <new id> <kind>", then its path.
  // An id with no such parents is no stash commit, which the apply says in git's words.
  Bytes entries;
  std::vector<std::string> staged;
  const auto records = taken ? records_of(*taken) : std::vector<std::string>();
  for (std::size_t i = 0; i + 1 < records.size(); i += 2) {
    std::vector<std::string_view> fields;
    for (auto field : std::views::split(std::string_view(records[i]), ' ')) fields.emplace_back(field.begin(), field.end());
    if (fields.size() < 4) continue;
    append(entries, fmt::format("{} {}\t{}", fields[1], fields[3], records[i + 1]));
    entries.push_back(0);
    staged.push_back(records[i + 1]);
  }
  if (!staged.empty()) {
    auto since = repo.output(repo.command({"diff-index", "--cached", "-z", "--name-only", "--no-renames", base}));
    if (!since) return std::unexpected(since.error());
    std::vector<std::string> clashing;
    for (const std::string& path : records_of(*since)) {
      if (std::ranges::find(staged, path) != staged.end()) clashing.push_back(path);
    }
    if (!clashing.empty()) return changed_here(clashing);
  }
  auto applied = repo.output(repo.command({"stash", "apply", "--quiet", std::string(id)}));
  if (!applied) return std::unexpected(applied.error());
  if (entries.empty()) return {};
  auto put = repo.output_with_stdin(repo.command({"update-index", "-z", "--index-info"}), entries);
  if (!put) return std::unexpected(put.error());
  return {};
}

Result<bool> stash(const Repo& repo, const std::optional<std::vector<std::string>>& paths) {
  if (paths && paths->empty()) return false;
  if (paths) {
    if (auto ours = refuse_foreign_paths(repo, *paths); !ours) return std::unexpected(ours.error());
  }
  auto before = stash_top(repo);
  if (!before) return std::unexpected(before.error());
  if (!paths) {
    auto pushed = repo.output(repo.command({"stash", "push", "--quiet", "--include-untracked"}));
    if (!pushed) return std::unexpected(pushed.error());
  } else if (auto pushed = push_paths(repo, *paths, std::nullopt); !pushed) {
    return std::unexpected(pushed.error());
  }
  auto after = stash_top(repo);
  if (!after) return std::unexpected(after.error());
  return *after != *before;
}

std::vector<Stash> read_stashes(std::string_view listing) {
  std::vector<Stash> entries;
  for (auto line : repo::split_lines(listing)) {
    auto first = line.find('\x1f');
    if (first == std::string_view::npos) continue;
    auto second = line.find('\x1f', first + 1);
    if (second == std::string_view::npos) continue;
    auto seconds = repo::unsigned_number<std::uint64_t>(line.substr(first + 1, second - first - 1));
    if (!seconds) continue;
    std::string_view description = line.substr(second + 1);
    Stash entry{.id = std::string(line.substr(0, first)), .branch = std::nullopt, .time_ms = *seconds * 1000,
                .message = {}};
    const bool wip = description.starts_with("WIP on ");
    std::optional<std::string_view> rest;
    if (description.starts_with("On ")) rest = description.substr(3);
    if (wip) rest = description.substr(7);
    auto colon = rest ? rest->find(": ") : std::string_view::npos;
    if (colon != std::string_view::npos) {
      auto branch = rest->substr(0, colon);
      if (branch != "(no branch)") entry.branch = std::string(branch);
      entry.message = std::string(rest->substr(colon + 2));
    } else {
      entry.message = std::string(description);
    }
    if (wip) entry.message.clear();
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<Stash>> stashes(const Repo& repo) {
  auto top = stash_top(repo);
  if (!top) return std::unexpected(top.error());
  if (!*top) return std::vector<Stash>();
  auto listing = repo.text({"stash", "list", "--format=%H%x1f%ct%x1f%gs"});
  if (!listing) return std::unexpected(listing.error());
  return read_stashes(*listing);
}

Result<std::string> stash_name(const Repo& repo, std::string_view id) {
  auto entries = stashes(repo);
  if (!entries) return std::unexpected(entries.error());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if ((*entries)[i].id == id) return "stash@{" + std::to_string(i) + "}";
  }
  return std::unexpected(GitError::message("that stash is gone"));
}

Result<std::vector<std::string>> unstash(const Repo& repo, std::string_view id, bool keep) {
  auto name = stash_name(repo, id);
  if (!name) return std::unexpected(name.error());
  auto shown = repo.text({"stash", "show", "--name-only", "--include-untracked", *name});
  if (!shown) return std::unexpected(shown.error());
  auto status = repo.status();
  if (!status) return std::unexpected(status.error());
  std::vector<std::string> clashing;
  for (auto file : repo::split_lines(*shown)) {
    for (const auto& changed : status->files) {
      if (changed.path == file || (changed.path.ends_with('/') && file.starts_with(changed.path))) {
        clashing.emplace_back(file);
        break;
      }
    }
  }
  if (!clashing.empty()) return changed_here(clashing);
  return stopping(repo, {"stash", keep ? "apply" : "pop", "--quiet", *name});
}

Result<void> drop_stash(const Repo& repo, std::string_view id) {
  auto name = stash_name(repo, id);
  if (!name) return std::unexpected(name.error());
  auto dropped = repo.output(repo.command({"stash", "drop", "--quiet", *name}));
  if (!dropped) return std::unexpected(dropped.error());
  return {};
}

}  // namespace qv_git::rework
