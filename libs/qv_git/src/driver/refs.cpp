/*
 * Answers questions about refs, upstreams and remotes from the repository's files and its git
 * configuration. An empty `Known` means that the files do not settle the question and it is left
 * to git, while an empty optional inside a filled one is a definite "there is none". `Refs::of`
 * gathers the git folders, the configuration and the packed refs once, but loose ref files are
 * read anew at each lookup. `read` looks at one ref, `resolve_chain` follows symbolic refs through
 * it, and the searches, listings and the upstream are built on those two.
 */
#include "driver/refs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>

#include "driver/git_files.hpp"
#include "driver/packed_refs.hpp"

namespace qv_git::driver {
namespace {

namespace fs = std::filesystem;

// The refs each worktree keeps for itself; in a linked worktree they live in its own git folder.
constexpr std::array<std::string_view, 3> kPerWorktree = {"refs/bisect/", "refs/worktree/", "refs/rewritten/"};

// rev-parse's rules for finding a ref by a shorter name, in its order.
struct Rule {
  std::string_view prefix;
  std::string_view suffix;
};
// `dwim` walks these from the front; `shorten` walks them from the back and leaves out the first,
// whose empty prefix and suffix would shorten nothing.
constexpr std::array<Rule, 6> kRules = {{{"", ""},
                                         {"refs/", ""},
                                         {"refs/tags/", ""},
                                         {"refs/heads/", ""},
                                         {"refs/remotes/", ""},
                                         {"refs/remotes/", "/HEAD"}}};

// The last rule makes "origin" into "refs/remotes/origin/HEAD".
std::string by_rule(const Rule& rule, std::string_view name) {
  return std::string(rule.prefix) + std::string(name) + std::string(rule.suffix);
}

// An empty text passes, so callers check the length too.
bool hex_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// lstat judges a symbolic link by its own owner, not its target's. A path that cannot be examined
// counts as not ours.
bool owned_by_us(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

// A for-each-ref pattern without a glob matches its own name and the names below it.
bool matches(std::string_view name, std::string_view pattern) {
  if (!name.starts_with(pattern)) return false;
  // The pattern "refs/heads/a" takes "refs/heads/a" and "refs/heads/a/b" but not "refs/heads/ab".
  // The index is in range: the name starts with the pattern and differs from it in length, so it
  // is longer.
  return pattern.ends_with('/') || name.size() == pattern.size() || name[pattern.size()] == '/';
}

// What a name that no ref has may still be to rev-parse: an abbreviated id, or
// the "-g<id>" end of a description.
bool may_name_an_object(std::string_view name) {
  // Four digits is the shortest abbreviation git takes.
  if (name.size() >= 4 && hex_digits(name)) return true;
  // In "v1.0-3-gabc1234" the digits after the last "-g" are "abc1234".
  auto g = name.rfind("-g");
  return g != std::string_view::npos && g + 2 < name.size() && hex_digits(name.substr(g + 2));
}

}  // namespace

// A ref's own file, or its packed line; `blocked` where a folder stands at its
// path or a file where a folder of it should be.
struct Refs::Value {
  enum class Kind { Id, Symbolic, Blocked } kind = Kind::Id;
  // Empty when Blocked.
  std::string text;  // the id, or the symbolic ref's target
};

// Names that pass have no leading slash and no "..", which matters where `read` appends them to a
// folder: an absolute path there would replace the folder, and ".." would climb out of it.
bool plain_ref_name(std::string_view name) {
  if (name.empty() || name == "@" || name.starts_with('-') || name.ends_with('/') || name.ends_with('.')) return false;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) return false;
  if (name.find("//") != std::string_view::npos) return false;
  // Unsigned, so that the bytes of UTF-8 names are not negative and taken for control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' ||
        c == '\\') {
      return false;
    }
  }
  // Goes through the parts between slashes: "a/b" gives "a" from 0 and "b" from 2, then start is
  // 4, past the size of 3. A leading slash shows as an empty first part.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = std::min(name.find('/', start), name.size());
    std::string_view part = name.substr(start, end - start);
    if (part.empty() || part.starts_with('.') || part.ends_with(".lock")) return false;
    start = end + 1;
  }
  return true;
}

// Climbs from `folder` to the nearest folder that holds a `.git` and gives that one, provided its
// git folders can be made out and belong to this user.
Known<fs::path> top_folder(const fs::path& folder) {
  // What changes git's own search, or where it stops, is left to git.
  for (const char* name : {"GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_DIR", "GIT_WORK_TREE"}) {
    if (::getenv(name)) return std::nullopt;
  }
  // Run by root through sudo, git takes the folders of the user sudo names for its own.
  if (::geteuid() == 0 && ::getenv("SUDO_UID")) return std::nullopt;
  std::error_code error;
  // With links resolved first, `parent_path` below climbs the real folders rather than the way the
  // caller came.
  fs::path at = fs::canonical(folder, error);
  if (error) return std::nullopt;
  struct stat first;
  if (::stat(at.c_str(), &first) != 0) return std::nullopt;
  // A start inside a `.git` folder is not a start inside a checkout.
  for (const auto& part : at) {
    if (part == ".git") return std::nullopt;
  }
  for (;;) {
    struct stat info;
    // The climb ends without an answer where it would cross into another filesystem, as git's own
    // search stops there by default.
    if (::stat(at.c_str(), &info) != 0 || info.st_dev != first.st_dev) return std::nullopt;
    const fs::path dot_git = at / ".git";
    if (::lstat(dot_git.c_str(), &info) == 0) break;
    // Only a plain absence lets the climb go on. errno is tested first, before `git_folder` can
    // change it.
    if (errno != ENOENT || git_folder(at)) return std::nullopt;
    // The root is its own parent, so without this the loop would not end.
    if (at == at.root_path()) return std::nullopt;
    at = at.parent_path();
  }
  auto folders = git_folders(at);
  if (!folders) return std::nullopt;
  // git refuses a repository of another user unless told it is safe: it says so itself.
  if (!owned_by_us(at) || !owned_by_us(at / ".git") || !owned_by_us(folders->git_dir)) return std::nullopt;
  return at;
}

// Gives nothing for a repository whose format the lookups below cannot read, so that they need not
// check it again.
Known<Refs> Refs::of(const repo::Repo& repo) {
  auto folders = git_folders(repo.root());
  if (!folders) return std::nullopt;
  // With reftable the refs are kept in that folder, not in loose files and `packed-refs`.
  if (fs::exists(folders->common_dir / "reftable")) return std::nullopt;
  auto config = config_of(repo, *folders);
  if (!config) return std::nullopt;
  // A repository git does not take for one leaves its configuration out of the listing.
  const fs::path own = fs::weakly_canonical(folders->common_dir / "config");
  if (!(*config)->from_file(own)) return std::nullopt;
  Refs refs;
  refs.folders_ = std::move(*folders);
  refs.config_ = std::move(*config);
  std::string version = "0";
  // The last setting wins where there are several; with none the version counts as 0.
  if (auto found = refs.config_->all("core.repositoryformatversion"); !found.empty()) {
    if (!found.back()->value) return std::nullopt;
    version = *found.back()->value;
  }
  if (version != "0" && version != "1") return std::nullopt;
  for (const ConfigEntry& entry : refs.config_->entries) {
    if (!entry.key.starts_with("extensions.")) continue;
    // 11 is the length of "extensions.".
    const std::string_view name = std::string_view(entry.key).substr(11);
    if (name == "objectformat") {
      if (version != "1" || !entry.value || (*entry.value != "sha1" && *entry.value != "sha256")) return std::nullopt;
      refs.hex_ = *entry.value == "sha256" ? 64 : 40;
    } else if (name != "worktreeconfig" && name != "partialclone" && name != "preciousobjects" && name != "noop") {
      // An extension not listed here may change how the repository is stored, so nothing is read
      // from it.
      return std::nullopt;
    }
  }
  // Comes after the extensions, since the length of the ids in the packed lines depends on the
  // hash they name.
  auto packed = packed_refs(refs.folders_.common_dir / "packed-refs", refs.hex_);
  if (!packed) return std::nullopt;
  refs.packed_ = std::move(*packed);
  return refs;
}

Known<fs::path> Refs::own_file(std::string_view name) const {
  // Names git places under no other folder, and that no setting moves.
  constexpr std::array<std::string_view, 5> kMarkers = {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge",
                                                        "rebase-apply"};
  constexpr std::array<std::string_view, 3> kFolders = {"rebase-merge/", "rebase-apply/", "sequencer/"};
  // Keeps what follows the folder to a single name, so "rebase-merge/a/b" and "rebase-merge/.."
  // are not known.
  auto plain_file = [](std::string_view rest) {
    return !rest.empty() && rest != "." && rest != ".." && rest.find('/') == std::string_view::npos;
  };
  const bool known = name == "index" || std::ranges::find(kMarkers, name) != kMarkers.end() ||
                     std::ranges::any_of(kFolders, [&](std::string_view folder) {
                       return name.starts_with(folder) && plain_file(name.substr(folder.size()));
                     });
  // With either variable set, git may use a folder other than the one found here.
  if (!known || ::getenv("GIT_DIR") || ::getenv("GIT_COMMON_DIR")) return std::nullopt;
  if (name == "index" && ::getenv("GIT_INDEX_FILE")) return std::nullopt;
  return folders_.git_dir / std::string(name);
}

// Names outside "refs/", such as HEAD, belong to the worktree as well.
bool Refs::per_worktree(std::string_view name) const {
  return !name.starts_with("refs/") ||
         std::ranges::any_of(kPerWorktree, [&](std::string_view root) { return name.starts_with(root); });
}

// A loose file wins over the packed line of the same name, which is used only when the file is
// missing. An empty inner optional means that neither exists.
Known<std::optional<Refs::Value>> Refs::read(std::string_view name) const {
  // These prefixes name another worktree's refs, which do not lie at the path built below.
  if (!plain_ref_name(name) || name.starts_with("main-worktree/") || name.starts_with("worktrees/")) {
    return std::nullopt;
  }
  const fs::path path = (per_worktree(name) ? folders_.git_dir : folders_.common_dir) / std::string(name);
  struct stat info;
  const bool found = ::lstat(path.c_str(), &info) == 0;
  // Kept at once, before later calls can overwrite errno.
  const int why = found ? 0 : errno;
  auto packed = packed_->ids.find(name);
  if (!found && why == ENOENT) {
    if (packed == packed_->ids.end()) return std::optional<Value>();
    return std::optional(Value{.kind = Value::Kind::Id, .text = packed->second});
  }
  if ((!found && why == ENOTDIR) || (found && S_ISDIR(info.st_mode))) {
    // With a packed ref of the same name it is unclear from here which one counts.
    if (packed != packed_->ids.end()) return std::nullopt;
    return std::optional(Value{.kind = Value::Kind::Blocked, .text = {}});
  }
  // Symbolic links are among what is refused here, since lstat does not follow them.
  if (!found || !S_ISREG(info.st_mode)) return std::nullopt;
  auto content = small_file(path);
  if (!content) return std::nullopt;
  auto line = one_line(*content);
  if (!line) return std::nullopt;
  if (line->starts_with("ref: ")) {
    // Skips "ref: ", so "ref: refs/heads/main" gives "refs/heads/main".
    std::string_view target = line->substr(5);
    if (!plain_ref_name(target) || !(target.starts_with("refs/") || target == "HEAD")) return std::nullopt;
    return std::optional(Value{.kind = Value::Kind::Symbolic, .text = std::string(target)});
  }
  if (line->size() != hex_ || !hex_digits(*line)) return std::nullopt;
  return std::optional(Value{.kind = Value::Kind::Id, .text = std::string(*line)});
}

Known<Resolved> Refs::resolve(std::string_view name) const { return resolve_chain(name, true); }

// The name given back is the last one reached, even if no such ref exists: HEAD on a branch
// without commits gives "refs/heads/main", symbolic, with no id. `reading` decides what a blocked
// path means: a ref without an id when true, no answer when false.
Known<Resolved> Refs::resolve_chain(std::string_view name, bool reading) const {
  // git gives up on a chain longer than this.
  constexpr int kMaxDepth = 5;
  Resolved resolved{.name = std::string(name), .id = std::nullopt, .symbolic = false};
  // Depths 0 to 5 make six reads: five symbolic refs that lead to an id still resolve, a sixth
  // symbolic one does not. The limit also ends a loop of refs that point at each other.
  for (int depth = 0; depth <= kMaxDepth; ++depth) {
    auto value = read(resolved.name);
    if (!value) return std::nullopt;
    if (!*value) return resolved;
    switch ((*value)->kind) {
      case Value::Kind::Blocked:
        if (!reading) return std::nullopt;
        return resolved;
      case Value::Kind::Id: resolved.id = (*value)->text; return resolved;
      case Value::Kind::Symbolic:
        resolved.symbolic = true;
        resolved.name = (*value)->text;
        break;
    }
  }
  return std::nullopt;
}

// The first rule whose ref has an id wins, so for "v1" the tag comes before the branch. A symbolic
// ref to nothing does not stop the search.
Known<std::optional<std::string>> Refs::dwim(std::string_view name) const {
  for (const Rule& rule : kRules) {
    auto found = resolve(by_rule(rule, name));
    if (!found) return std::nullopt;
    if (found->id) return std::optional(*found->id);
  }
  // No ref has the name, but it could still be an object's, which the refs cannot tell.
  if (may_name_an_object(name)) return std::nullopt;
  return std::optional<std::string>();
}

// Finds a short form that leads back to `name`, trying the longest rules first:
// "refs/remotes/origin/HEAD" is tried as "origin" before "origin/HEAD".
Known<std::string> Refs::shorten(std::string_view name, bool strict) const {
  for (std::size_t i = kRules.size() - 1; i > 0; --i) {
    const Rule& rule = kRules[i];
    // The `<=` also refuses a name that would be shortened to nothing.
    if (name.size() <= rule.prefix.size() + rule.suffix.size() || !name.starts_with(rule.prefix) ||
        !name.ends_with(rule.suffix)) {
      continue;
    }
    std::string_view short_name = name.substr(rule.prefix.size(), name.size() - rule.prefix.size() - rule.suffix.size());
    // Without `strict` only the earlier rules matter, as they would be found first. Where both a
    // tag and a branch are called v1, the branch becomes "heads/v1" either way, while the tag
    // stays "v1" unless strict, which makes it "tags/v1".
    const std::size_t to_fail = strict ? kRules.size() : i;
    bool taken = false;
    for (std::size_t j = 0; j < to_fail && !taken; ++j) {
      if (j == i) continue;
      auto found = resolve(by_rule(kRules[j], short_name));
      if (!found) return std::nullopt;
      taken = found->id.has_value();
    }
    if (!taken) return std::string(short_name);
  }
  return std::string(name);
}

namespace {

// The loose refs in `folder` (the ref folder `name`) and below it, as git's
// own walk finds them; false where a folder cannot be read or holds what a
// ref folder does not.
bool walk_loose(const fs::path& folder, const std::string& name, std::vector<std::string>& found) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool fine = true;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view leaf(entry->d_name);
    // Git writes a ref through a ".lock" file beside it, which is not a ref itself.
    if (leaf.starts_with('.') || leaf.ends_with(".lock")) continue;
    const fs::path path = folder / entry->d_name;
    const std::string ref = name + "/" + std::string(leaf);
    struct stat info;
    // An entry deleted since `readdir` named it also ends here, and the whole listing is given up
    // rather than returned in part.
    if (::lstat(path.c_str(), &info) != 0) {
      fine = false;
    } else if (S_ISDIR(info.st_mode)) {
      fine = walk_loose(path, ref, found);
    } else if (S_ISREG(info.st_mode)) {
      found.push_back(ref);
    } else {
      fine = false;
    }
    // Leaves the loop rather than the function, so that the folder is closed after a failure too.
    if (!fine) break;
  }
  ::closedir(dir);
  return fine;
}

}  // namespace

// Collects candidate names from loose files and packed lines, then filters and resolves them. One
// name that cannot be resolved leaves the whole listing unanswered.
Known<std::map<std::string, std::string>> Refs::under(const std::vector<std::string>& patterns) const {
  if (patterns.empty()) return std::nullopt;
  const bool linked = folders_.git_dir != folders_.common_dir;
  std::vector<std::string> names;
  for (const std::string& pattern : patterns) {
    if (pattern.find_first_of("*?[\\") != std::string::npos || !pattern.starts_with("refs/")) return std::nullopt;
    std::string folder = pattern;
    while (folder.ends_with('/')) folder.pop_back();
    if (folder.empty() || folder == "refs") return std::nullopt;
    // In a linked worktree these refs lie in its own git folder, while the walk below reads the
    // common one.
    if (linked && std::ranges::any_of(kPerWorktree, [&](std::string_view root) {
          return (folder + "/").starts_with(root) || root.starts_with(folder + "/");
        })) {
      return std::nullopt;
    }
    const fs::path path = folders_.common_dir / folder;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      // A missing path is no failure: the refs may be packed only.
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    } else if (S_ISDIR(info.st_mode)) {
      if (!walk_loose(path, folder, names)) return std::nullopt;
    } else if (S_ISREG(info.st_mode)) {
      names.push_back(folder);
    } else {
      return std::nullopt;
    }
    // The names are sorted, so those with this prefix stand together. "refs/heads/ab" comes along
    // for "refs/heads/a" and is dropped by `matches` below.
    for (auto it = packed_->ids.lower_bound(folder); it != packed_->ids.end() && it->first.starts_with(folder); ++it) {
      names.push_back(it->first);
    }
  }
  std::map<std::string, std::string> refs;
  for (const std::string& name : names) {
    // A ref may be both loose and packed, or fall under two patterns.
    if (refs.contains(name)) continue;
    // Compared with the pattern as given, not the trimmed folder: "refs/heads/a/" must not list
    // "refs/heads/a" itself.
    if (!std::ranges::any_of(patterns, [&](const std::string& pattern) { return matches(name, pattern); })) continue;
    auto found = resolve(name);
    if (!found) return std::nullopt;
    // A symbolic ref to nothing is no ref to list.
    if (found->id) refs.emplace(name, *found->id);
  }
  return refs;
}

// The full name of the ref that tracks the current branch's upstream. It is a definite none on a
// detached HEAD, without both settings, or when that ref has no id.
Known<std::optional<std::string>> Refs::upstream() const {
  auto head = resolve_chain("HEAD", false);
  if (!head) return std::nullopt;
  if (!head->symbolic || !head->name.starts_with("refs/heads/")) return std::optional<std::string>();
  const std::string branch = head->name.substr(11);
  auto remotes = config_->all("branch." + branch + ".remote");
  auto merges = config_->all("branch." + branch + ".merge");
  if (remotes.empty() || merges.empty()) return std::optional<std::string>();
  // Of several remotes the last counts, but of several merges the first.
  if (!remotes.back()->value || !merges.front()->value) return std::nullopt;
  const std::string& remote = *remotes.back()->value;
  const std::string& merge = *merges.front()->value;
  if (!merge.starts_with("refs/") || !plain_ref_name(merge) || remote.empty()) return std::nullopt;
  std::optional<std::string> tracking;
  // The remote "." is this repository, so the merge ref is already the local one.
  if (remote == ".") {
    tracking = merge;
  } else {
    // Remotes can also be described by files in these older folders, which are not parsed here.
    for (const char* legacy : {"remotes", "branches"}) {
      if (fs::exists(folders_.common_dir / legacy / remote)) return std::nullopt;
    }
    for (const ConfigEntry* fetch : config_->all("remote." + remote + ".fetch")) {
      if (!fetch->value) return std::nullopt;
      std::string_view mapping = *fetch->value;
      // A negative refspec may exclude the branch that another one maps.
      if (mapping.starts_with('^')) return std::nullopt;
      if (mapping.starts_with('+')) mapping.remove_prefix(1);
      auto colon = mapping.find(':');
      // Without a destination, what is fetched is stored under no ref.
      if (colon == std::string_view::npos || colon + 1 == mapping.size()) continue;
      std::string_view source = mapping.substr(0, colon);
      std::string_view destination = mapping.substr(colon + 1);
      const auto stars = std::ranges::count(source, '*');
      if (stars != std::ranges::count(destination, '*') || stars > 1) return std::nullopt;
      if (stars == 0) {
        if (source == merge) tracking = std::string(destination);
      } else {
        const auto star = source.find('*');
        std::string_view before = source.substr(0, star);
        std::string_view after = source.substr(star + 1);
        // The length check keeps the two ends from overlapping: "ab*bc" would otherwise take
        // "abc", which starts with "ab" and ends with "bc".
        if (merge.size() >= before.size() + after.size() && std::string_view(merge).starts_with(before) &&
            std::string_view(merge).ends_with(after)) {
          std::string_view matched =
              std::string_view(merge).substr(before.size(), merge.size() - before.size() - after.size());
          const auto to = destination.find('*');
          tracking = std::string(destination.substr(0, to)) + std::string(matched) +
                     std::string(destination.substr(to + 1));
        }
      }
      if (tracking) break;
    }
  }
  if (!tracking) return std::optional<std::string>();
  if (!tracking->starts_with("refs/") || !plain_ref_name(*tracking)) return std::nullopt;
  auto found = resolve(*tracking);
  if (!found) return std::nullopt;
  if (!found->id) return std::optional<std::string>();
  return tracking;
}

Known<std::vector<std::string>> Refs::remote_names() const {
  for (const char* legacy : {"remotes", "branches"}) {
    std::error_code error;
    // Empty folders are let through, as they describe no remote.
    if (fs::exists(folders_.common_dir / legacy, error) && !fs::is_empty(folders_.common_dir / legacy, error)) {
      return std::nullopt;
    }
    if (error) return std::nullopt;
  }
  std::vector<std::string> names;
  for (const ConfigEntry& entry : config_->entries) {
    if (!entry.key.starts_with("remote.")) continue;
    auto last = entry.key.rfind('.');
    // For "remote.pushdefault" the last dot is at 6, so it names no remote. For
    // "remote.origin.url" it is at 13, and the 6 characters from 7 are "origin". Searching from
    // the end keeps dots within a remote's name.
    if (last <= 7) continue;
    names.push_back(entry.key.substr(7, last - 7));
  }
  // `unique` drops only neighbours, and a remote has a name here for each of its settings.
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  return names;
}

Known<std::optional<std::string>> Refs::remote_url(std::string_view remote) const {
  // Settings such as `url.<base>.insteadOf` rewrite addresses, so the configured one may not be
  // the one git uses.
  if (config_->any_with_prefix("url.")) return std::nullopt;
  for (const char* legacy : {"remotes", "branches"}) {
    if (fs::exists(folders_.common_dir / legacy / std::string(remote))) return std::nullopt;
  }
  const std::string prefix = "remote." + std::string(remote) + ".";
  // No setting at all means no such remote; settings without a usable url are left unanswered
  // below.
  if (!config_->any_with_prefix(prefix)) return std::optional<std::string>();
  auto urls = config_->all(prefix + "url");
  if (urls.empty() || !urls.front()->value || urls.front()->value->empty()) return std::nullopt;
  return std::optional(*urls.front()->value);
}

// Whether the configuration lets `top` be the checkout of this git folder.
bool Refs::checkout_at(const fs::path& top) const {
  for (const ConfigEntry* bare : config_->all("core.bare")) {
    // Every `core.bare` entry must read exactly "false", even one that a later entry overrides.
    if (!bare->value || *bare->value != "false") return false;
  }
  return config_->all("core.worktree").empty() || [&] {
    auto worktree = config_->all("core.worktree");
    if (!worktree.back()->value) return false;
    // Git reads a relative `core.worktree` from the git folder, not from the checkout.
    return placed(folders_.git_dir, *worktree.back()->value) == top;
  }();
}

}  // namespace qv_git::driver
