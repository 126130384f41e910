/*
 * Runs git commands and turns their output into values: a parsed status, a digest of it, sets of
 * ignored or colliding paths, and counts of what an ignore rule would match. Commands are asked
 * for NUL-separated output, which `nul_records` cuts into strings, and `Status::parse` builds its
 * files and branch data from those records. Most failures travel up as a `GitError` inside a
 * `Result`, while the removal of temporary folders is best effort and reports nothing. The other
 * half edits ignore files: the old file is read with its mode and owner, new rules are appended in
 * memory, and a finished copy is renamed over the original. Folders made by `tempfile_dir` belong
 * to the caller, and `remove_leftover_tempfile_dirs` recognises abandoned ones by the same naming
 * scheme, so the two must change together.
 */
#include "qv_git/ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <random>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "driver/object_reader.hpp"
#include "git_run.hpp"
#include "last_error.hpp"
#include "leftovers.hpp"
#include "lines.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git {
namespace {

namespace fs = std::filesystem;

using repo::as_chars;

// The non-empty NUL-separated pieces of a git `-z` output, as lossy UTF-8.
std::size_t count_records(ByteView bytes) {
  // Counts the starts of pieces, so runs of NULs add nothing and a last piece without a NUL still
  // counts: "a", NUL, NUL, "b" gives 2. This agrees with the number of strings `nul_records` would
  // return, without building them.
  std::size_t count = 0;
  bool in_piece = false;
  for (auto byte : bytes) {
    if (byte == 0) {
      in_piece = false;
    } else if (!in_piece) {
      in_piece = true;
      ++count;
    }
  }
  return count;
}

// Cuts `text` at single spaces into at most `limit` fields; the last keeps its spaces.
std::vector<std::string_view> fields(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  // Stops one short of `limit` so that the remainder becomes the last field: "x y z w" with limit
  // 3 gives "x", "y" and "z w". The result holds at least one field, even for empty text, so
  // callers may read element 0 unchecked.
  while (out.size() + 1 < limit) {
    auto space = text.find(' ');
    if (space == std::string_view::npos) break;
    out.push_back(text.substr(0, space));
    text.remove_prefix(space + 1);
  }
  out.push_back(text);
  return out;
}

using repo::count_or_zero;

// Reads the submodule field of a porcelain v2 entry, in which each letter has a fixed place after
// the "S": "SC.U" gives "commit" and "untracked". No value means the entry is no submodule, while
// "S..." gives an empty list, so callers must keep the two apart.
std::optional<std::vector<std::string>> submodule_words(std::string_view sub) {
  if (!sub.starts_with('S')) return std::nullopt;
  std::vector<std::string> words;
  static constexpr std::pair<char, const char*> kLetters[] = {{'C', "commit"}, {'M', "modified"}, {'U', "untracked"}};
  for (std::size_t i = 0; i < std::size(kLetters) && i + 1 < sub.size(); ++i) {
    if (sub[i + 1] == kLetters[i].first) words.emplace_back(kLetters[i].second);
  }
  return words;
}

// The ignore file as it is now: its text, and its mode and owner when it exists.
struct IgnoreFile {
  std::string text;
  // Empty only when the file does not exist; `replace_file` then leaves the new file with its
  // default mode and owner.
  std::optional<struct stat> info;
};

Result<IgnoreFile> read_ignore_file(const fs::path& path) {
  // Never follow a link: a cloned work tree could point ".gitignore" at any file of the user's.
  // Non-blocking, so that a FIFO in its place cannot hang the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    auto error = last_error();
    // A missing file is a normal start, not a failure: `add_ignores` goes on with empty text and
    // creates the file.
    if (error.value() == ENOENT) return IgnoreFile{};
    struct stat link;
    // ELOOP can also come from a loop of links among the parent folders, so the path itself is
    // looked at before the message calls it a link.
    if (error.value() == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return std::unexpected(GitError::io(fmt::format("{} is a symbolic link", path.string())));
    }
    return std::unexpected(GitError::io(error));
  }
  IgnoreFile file;
  file.info.emplace();
  Result<void> done;
  // Asks about the open descriptor rather than the path, so the type, mode and owner belong to the
  // very file that is read below, even if the path is replaced meanwhile.
  if (::fstat(fd, &*file.info) != 0) {
    done = std::unexpected(GitError::io(last_error()));
  } else if (!S_ISREG(file.info->st_mode)) {
    done = std::unexpected(GitError::io(fmt::format("{} is not a regular file", path.string())));
  } else {
    char buffer[8192];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A signal may interrupt the read before any byte arrives; the same read is then simply
      // tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        done = std::unexpected(GitError::io(last_error()));
        break;
      }
      if (n == 0) break;
      file.text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // The error was stored in `done` before the close, which could have changed errno.
  if (!done) return std::unexpected(done.error());
  // `add_ignores` compares the text as trimmed UTF-8 and writes all of it back, so a file in
  // another encoding is refused rather than handled as something it is not.
  if (!qv_model::utf8::valid(file.text)) {
    return std::unexpected(GitError::io(fmt::format("{} is not UTF-8 text", path.string())));
  }
  return file;
}

// Creates a file beside `path` that no one else can have made first (O_EXCL, random name).
Result<std::pair<int, fs::path>> create_beside(const fs::path& path) {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Two 32-bit draws fill the 64 bits that the name prints as 16 hex digits. The process id and
    // the counter also keep this process's own names apart.
    auto bits = (std::uint64_t{random()} << 32) | random();
    fs::path temp = path.parent_path() / fmt::format(".{}.quorvell-{}-{}-{:016x}", path.filename().string(), ::getpid(),
                                                      counter.fetch_add(1), bits);
    // The new file lies in the same folder as `path`, which keeps the later rename within one file
    // system. Its mode 0666 is narrowed by the umask.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return std::pair{fd, temp};
    // Only a name already taken is worth another draw; a missing folder or a refused permission
    // would fail the same way each time.
    if (errno != EEXIST) return std::unexpected(GitError::io(last_error()));
  }
  return std::unexpected(GitError::io(std::make_error_code(std::errc::file_exists)));
}

// Writes `text` to a new file and renames it over `path`, so the old file is whole until
// the new one is complete.
Result<void> replace_file(const fs::path& path, std::string_view text, const std::optional<struct stat>& old) {
  auto created = create_beside(path);
  if (!created) return std::unexpected(created.error());
  int fd = created->first;
  const fs::path& temp = created->second;
  Result<void> done;
  // The mode is set explicitly because the umask applied at creation. The mask drops the file type
  // bits: 0100644 & 07777 is 0644.
  if (old && ::fchmod(fd, old->st_mode & 07777) != 0) done = std::unexpected(GitError::io(last_error()));
  // Keeping the owner only matters when someone else's file is edited; failing to is harmless.
  if (done && old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    (void)!::fchown(fd, old->st_uid, old->st_gid);
  }
  if (done) done = repo::write_all(fd, text);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on a file whose contents were never stored.
  if (done && ::fsync(fd) != 0) done = std::unexpected(GitError::io(last_error()));
  // The close runs whatever happened before, and its own error counts only when nothing failed
  // earlier, so the first cause is the one reported.
  if (::close(fd) != 0 && done) done = std::unexpected(GitError::io(last_error()));
  if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = std::unexpected(GitError::io(last_error()));
  // Any failure up to and including the rename leaves `path` as it was, and only the temporary
  // file has to go.
  if (!done) ::unlink(temp.c_str());
  return done;
}

// Shared by `status` and `status_digest`. The porcelain v2 format with -z is what `Status::parse`
// depends on, so a change here must be matched there.
const std::vector<std::string> kStatusArgs = {"status", "--porcelain=v2", "--branch", "-z"};

}  // namespace

namespace ops {

// Takes a header without its leading "# ". Keys it does not know are passed over, so further
// headers from git do no harm.
void Status::read_header(Status& status, std::string_view line) {
  auto space = line.find(' ');
  std::string_view key = line.substr(0, space);
  std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (key == "branch.oid") {
    // "(initial)" stands for a branch without commits, so `head` stays empty; the overlay code
    // takes that as nothing to fold.
    if (value != "(initial)") status.head = std::string(value);
  } else if (key == "branch.head") {
    if (value != "(detached)") status.branch = std::string(value);
  } else if (key == "branch.upstream") {
    status.upstream = std::string(value);
  } else if (key == "branch.ab") {
    // The value looks like "+2 -3"; with the signs stripped, that gives 2 ahead and 3 behind.
    auto pieces = fields(value, 3);
    std::string_view ahead = pieces[0];
    std::string_view behind = pieces.size() > 1 ? pieces[1] : std::string_view();
    while (ahead.starts_with('+')) ahead.remove_prefix(1);
    while (behind.starts_with('-')) behind.remove_prefix(1);
    status.ahead = count_or_zero(ahead);
    status.behind = count_or_zero(behind);
  }
}

// Turns one record into a `StatusFile`. `next` is a reference because a rename takes two records:
// the second, its old path, is consumed here so that `parse` does not mistake it for an entry.
void Status::read_entry(Status& status, std::string_view line, std::vector<std::string>::const_iterator& next,
                        std::vector<std::string>::const_iterator end) {
  auto space = line.find(' ');
  std::string_view kind = line.substr(0, space);
  if (kind.size() != 1) return;
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);

  StatusFile file;
  // After the kind come the two state letters, staged first and work tree second: "1 .M N... "
  // leaves x as '.' and y as 'M'.
  file.x = rest.size() > 0 ? rest[0] : '.';
  file.y = rest.size() > 1 ? rest[1] : '.';
  // The number of fields after the kind letter, with the path as the last one. A rename has a
  // score more than a plain change, and an unmerged entry has further modes and ids. An exact
  // count lets `fields` leave the spaces inside a path alone.
  std::size_t count;
  switch (kind[0]) {
    case '1': count = 8; break;
    case '2': count = 9; break;
    case 'u': count = 10; break;
    case '?':
      file.path = std::string(rest);
      // An untracked record has no state letters, so x and y were filled from the first letters of
      // the path and must be set anew.
      file.x = '.';
      file.y = '?';
      status.files.push_back(std::move(file));
      return;
    default: return;
  }
  auto parts = fields(rest, count);
  // A record with too few fields is still listed, but with an empty path rather than some other
  // field in its place.
  if (parts.size() == count) file.path = std::string(parts.back());
  if (parts.size() > 1) file.submodule = submodule_words(parts[1]);
  if (kind[0] == 'u') file.unmerged = true;
  if (kind[0] == '2') {
    while (next != end && next->empty()) ++next;
    // Moves the caller's iterator past the old path; without that step `parse` would read the path
    // as a record of its own.
    if (next != end) file.orig_path = *next++;
  }
  status.files.push_back(std::move(file));
}

Status Status::parse(ByteView output) {
  Status status;
  auto records = nul_records(output);
  auto end = records.cend();
  for (auto next = records.cbegin(); next != end;) {
    // `next` is advanced before the record is handled, so `read_entry` finds it at the record
    // after this one.
    const std::string& record = *next++;
    if (record.starts_with("# ")) {
      read_header(status, std::string_view(record).substr(2));
    } else {
      read_entry(status, record, next, end);
    }
  }
  return status;
}

// Puts a backslash before each character special in a regular expression, so the text matches only
// itself: "a.c*" becomes "a\.c\*".
std::string regex_escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.^$*+?()[]{}|";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Result<fs::path> tempfile_dir() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t number = counter.fetch_add(1);
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return std::unexpected(GitError::io(error));
  // mkdtemp's random part and its exclusive, private (0700) creation keep another user from
  // having made or being able to enter the folder; the number keeps this process's folders apart.
  std::string pattern = (base / fmt::format("quorvell-{}-{}-XXXXXX", ::getpid(), number)).string();
  // mkdtemp replaces the six X's inside `pattern` itself, so afterwards the string holds the real
  // name that is returned.
  if (!::mkdtemp(pattern.data())) return std::unexpected(GitError::io(last_error()));
  return fs::path(pattern);
}

void remove_leftover_tempfile_dirs() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return;
  // Any error of the iterator ends the sweep quietly; folders not reached stay for a later call.
  for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    // "quorvell-<pid>-<number>-" and mkdtemp's six characters, as `tempfile_dir` names them.
    const std::string name = it->path().filename().string();
    auto found = leftovers::owned(name, "quorvell-");
    if (!found) continue;
    // What remains must be digits, a dash and six characters. "3-aB9xYz" passes: the dash is at 1
    // and the size is 8, which is 1 + 7.
    auto dash = found->rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || found->rest.size() != dash + 7 ||
        !std::ranges::all_of(found->rest.substr(0, dash), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // Only a folder of this user's own; the temporary folder is everyone's.
    struct stat info;
    // lstat judges the entry itself, so a link to a folder is passed over and its target is never
    // emptied.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // The folder's modification time goes in beside the owner, since process ids are used again
    // and the number alone would not tell the maker from a later process.
    if (!leftovers::gone_since(found->owner, info.st_mtim.tv_sec)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Cuts at NULs and drops empty pieces; a last piece without a NUL is kept. Each piece passes
// through a lossy conversion, so a path that is not valid UTF-8 may come back different from the
// name on disk.
std::vector<std::string> nul_records(ByteView bytes) {
  std::vector<std::string> records;
  std::string_view rest = as_chars(bytes);
  while (!rest.empty()) {
    auto end = rest.find('\0');
    std::string_view piece = rest.substr(0, end);
    if (!piece.empty()) records.push_back(qv_model::utf8::lossy(piece));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return records;
}

// Makes a NUL-terminated list of pathspecs in which wildcards lose their meaning: ":(literal)a*"
// matches a path named "a*" and not "ab".
Bytes literal(const std::vector<std::string>& paths) {
  static constexpr std::string_view kMagic = ":(literal)";
  Bytes out;
  for (const auto& path : paths) {
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    out.insert(out.end(), path.begin(), path.end());
    out.push_back(0);
  }
  return out;
}

}  // namespace ops

namespace repo {

Result<ops::Status> Repo::status() const {
  auto bytes = output(command(kStatusArgs));
  if (!bytes) return std::unexpected(bytes.error());
  return ops::Status::parse(*bytes);
}

// Condenses the state into 16 hex digits, the first 64 bits of a hash, for cheap comparison of two
// moments. Equal output and an equal HEAD give an equal digest.
Result<std::string> Repo::status_digest() const {
  auto args = kStatusArgs;
  // Names each untracked file instead of only its folder, so that one more file in an already
  // untracked folder changes the digest.
  args.push_back("--untracked-files=all");
  auto bytes = output(command(std::move(args)));
  if (!bytes) return std::unexpected(bytes.error());
  // A HEAD that cannot be resolved, as before the first commit, adds nothing and is no error.
  if (auto head = resolve("HEAD"); head && *head) {
    const std::string& hex = (*head)->text();
    bytes->insert(bytes->end(), hex.begin(), hex.end());
  }
  return qv_model::Hash32::of(*bytes).to_hex().substr(0, 16);
}

Result<std::set<std::string>> Repo::ignored(const std::vector<std::string>& paths) const {
  if (paths.empty()) return std::set<std::string>{};
  // check-ignore takes no literal pathspecs, and a path that begins with ":" would be read as
  // pathspec magic (one malformed one ends git for the whole list); "./" in front keeps it a path.
  // git answers with each path as it was sent, hence the way back.
  std::map<std::string, std::vector<const std::string*>> sent_as;
  Bytes input;
  for (const auto& path : paths) {
    std::string sent = path.starts_with(':') ? "./" + path : path;
    input.insert(input.end(), sent.begin(), sent.end());
    input.push_back(0);
    sent_as[std::move(sent)].push_back(&path);
  }
  // With --no-index the rules alone decide, so a tracked path that matches one is reported too.
  Command check = command({"check-ignore", "--no-index", "-z", "--stdin"});
  check.stdin_ = process::Stdio::pipe;
  check.stdout_ = process::Stdio::pipe;
  check.stderr_ = process::Stdio::pipe;
  auto run = process::run(check, input);
  if (!run) return std::unexpected(GitError::spawn(process::describe(run.error().error)));
  // Exit 1 only says that nothing is ignored; anything else means git gave up part
  // way (a path outside the repository), and a cut-short answer must not pass as whole.
  if (!run->status.success() && run->status.code != 1) {
    return std::unexpected(GitError::failed("check-ignore --no-index -z --stdin", run->status.code, stderr_text(run->err)));
  }
  std::set<std::string> ignored;
  for (auto& piece : ops::nul_records(run->out)) {
    auto found = sent_as.find(piece);
    // An answer may differ from what was sent, for instance after the lossy conversion of a path
    // that is not UTF-8; it is then kept as git gave it.
    if (found == sent_as.end()) {
      ignored.insert(std::move(piece));
      continue;
    }
    for (const std::string* path : found->second) ignored.insert(*path);
  }
  return ignored;
}

Result<std::vector<std::string>> Repo::new_files_in(std::string_view folder, std::size_t limit) const {
  auto bytes = output(command({"ls-files", "--others", "--exclude-standard", "-z", "--",
                               ":(literal)" + std::string(folder)}));
  if (!bytes) return std::unexpected(bytes.error());
  auto files = ops::nul_records(*bytes);
  // Sorting before the cut makes the limit keep the first names in order: "c", "a", "b" with limit
  // 2 gives "a", "b".
  std::sort(files.begin(), files.end());
  if (files.size() > limit) files.resize(limit);
  return files;
}

// Returns the untracked files that collide with a path in the tree of `onto` or with one touched
// by a commit in `onto..head`. Ignored files are not looked at, because --exclude-standard leaves
// them out.
Result<std::vector<std::string>> Repo::untracked_in_the_way(std::string_view onto, std::string_view head) const {
  auto others = output(command({"ls-files", "--others", "--exclude-standard", "-z"}));
  if (!others) return std::unexpected(others.error());
  std::vector<std::string> untracked = ops::nul_records(*others);
  if (untracked.empty()) return untracked;
  auto held = output(command({"ls-tree", "-r", "-z", "--name-only", "--full-tree", "--end-of-options", std::string(onto)}));
  if (!held) return std::unexpected(held.error());
  // Intermediate commits matter as well, since a file may be added by one and removed by the next.
  // --no-renames makes a rename show both its old and its new name.
  auto replayed = output(command({"log", "--no-renames", "--name-only", "-z", "--format=", "--end-of-options",
                                  std::string(onto) + ".." + std::string(head), "--"}));
  if (!replayed) return std::unexpected(replayed.error());
  std::set<std::string> written;
  for (const auto* bytes : {&*held, &*replayed}) {
    for (std::string& path : ops::nul_records(*bytes)) {
      // Each commit's list of names begins on a line of its own.
      while (path.starts_with('\n')) path.erase(0, 1);
      if (!path.empty()) written.insert(std::move(path));
    }
  }
  // Keeps a file in three cases: its own path is written, it stands where a folder is needed, or
  // one of its folders stands where a file is needed.
  std::erase_if(untracked, [&](const std::string& path) {
    if (written.contains(path)) return false;
    const std::string folder = path + "/";
    // The search uses "a/" and not "a", because names such as "a-b" sort between "a" and "a/b".
    // The first entry not below "a/" tells whether anything lies in that folder.
    if (auto below = written.lower_bound(folder); below != written.end() && below->starts_with(folder)) return false;
    // For "a/b/c" this tests "a" and then "a/b".
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (written.contains(path.substr(0, slash))) return false;
    }
    return true;
  });
  return untracked;
}

namespace {

// A rename's new side is a path HEAD has no file at: when HEAD holds a file or
// a submodule at every given path, git's status could add no other to them.
// Each is looked up in its folder's tree, where a submodule stands whose commit
// this repository need not have.
bool held_by_head(const Repo& repo, const std::vector<std::string>& paths) {
  // A path's folder ("" at the top) and its name there.
  auto split = [](std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::pair(std::string_view(), path);
    return std::pair(path.substr(0, slash), path.substr(slash + 1));
  };
  // False here only means that it could not be shown; `with_rename_sources` then asks git's
  // status, so each doubtful case may give up early.
  auto head = repo.head();
  if (!head || !*head) return false;
  std::vector<std::string> folders;
  std::vector<driver::ObjectName> names;
  for (const std::string& path : paths) {
    if (!driver::is_plain_path(path)) return false;
    std::string folder(split(path).first);
    // Each folder is read once. `folders` and `names` grow together, so an index into one is valid
    // for the other and for `trees`.
    if (std::ranges::find(folders, folder) != folders.end()) continue;
    auto name = folder.empty() ? Result<driver::ObjectName>(driver::ObjectName::of(**head).peeled("tree"))
                               : driver::ObjectName::at(**head, folder);
    if (!name) return false;
    folders.push_back(std::move(folder));
    names.push_back(std::move(*name));
  }
  auto trees = driver::reader_contents(repo, names);
  if (!trees) return false;
  // Tree objects hold ids as raw bytes, two hex digits to a byte: 40 digits make 20 bytes.
  const std::size_t id_size = (*head)->text().size() / 2;
  for (const std::string& path : paths) {
    const auto [folder, name] = split(path);
    const auto& tree = (*trees)[std::ranges::find(folders, folder) - folders.begin()];
    if (!tree || tree->info.type != "tree") return false;
    auto entries = driver::parse_tree(tree->bytes, id_size);
    if (!entries) return false;
    auto entry = std::ranges::find(*entries, name, &driver::RawTreeEntry::name);
    // Mode 040000 is a folder, which does not count as a file held at that path; a submodule,
    // 0160000, does.
    if (entry == entries->end() || entry->mode == 040000) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> Repo::with_rename_sources(std::vector<std::string> paths) const {
  if (held_by_head(*this, paths)) return paths;
  // A rename lies between HEAD, the index and the tracked files: neither the new
  // files nor the work inside submodules play a part, and looking at them walks the tree.
  auto bytes = output(command({"status", "--porcelain=v2", "-z", "--untracked-files=no", "--ignore-submodules=dirty"}));
  if (!bytes) return std::unexpected(bytes.error());
  const ops::Status current = ops::Status::parse(*bytes);
  std::set<std::string> given(paths.begin(), paths.end());
  // `held` keeps an old path from being added twice, while `given` stays as it was, so only
  // renames onto the caller's own paths count. Given "new" after a rename from "old", the result
  // is "new", "old".
  std::set<std::string> held = given;
  for (const auto& file : current.files) {
    if (!file.orig_path || !given.contains(file.path)) continue;
    if (held.insert(*file.orig_path).second) paths.push_back(*file.orig_path);
  }
  return paths;
}

// Gives one pair for each pattern, in the same order: the untracked files it would match, then the
// tracked ones.
Result<std::vector<std::pair<std::size_t, std::size_t>>> Repo::ignore_preview(
    const std::vector<std::string>& patterns) const {
  auto folder = ops::tempfile_dir();
  if (!folder) return std::unexpected(folder.error());
  // The work sits in a lambda so that each of its early returns still passes the removal of the
  // folder below.
  auto work = [&]() -> Result<std::vector<std::pair<std::size_t, std::size_t>>> {
    std::vector<std::pair<std::size_t, std::size_t>> counts;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      fs::path file = *folder / fmt::format("pattern-{}", i);
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return std::unexpected(GitError::io(last_error()));
      auto written = write_all(fd, patterns[i] + "\n");
      if (::close(fd) != 0 && written) written = std::unexpected(GitError::io(last_error()));
      if (!written) return std::unexpected(written.error());
      std::string exclude = "--exclude-from=" + file.string();
      // Without --exclude-standard the one pattern in the file is the only rule in force, so the
      // counts are not mixed with rules the repository already has.
      auto untracked = output(command({"ls-files", "--others", "--ignored", exclude, "-z"}));
      if (!untracked) return std::unexpected(untracked.error());
      auto tracked = output(command({"ls-files", "--cached", "--ignored", exclude, "-z"}));
      if (!tracked) return std::unexpected(tracked.error());
      counts.emplace_back(count_records(*untracked), count_records(*tracked));
    }
    return counts;
  };
  auto counts = work();
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
  return counts;
}

Result<fs::path> Repo::add_ignores(const std::vector<std::string>& patterns, bool local) const {
  // Inside a pattern, a line break would write rules that passed no duplicate check.
  for (const auto& pattern : patterns) {
    // The trimmed form is tested because that is what gets written. The explicit length 3 is
    // needed to include the NUL, at which a plain literal would end.
    if (qv_model::utf8::trim(pattern).find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
      return std::unexpected(GitError::message("an ignore rule cannot hold a line break or a NUL byte"));
    }
  }
  fs::path path = root_ / ".gitignore";
  if (local) {
    // Git is asked for the place because a linked work tree has no info/exclude of its own in its
    // git folder. A relative answer is joined to `root_`.
    auto named = text({"rev-parse", "--git-path", "info/exclude"});
    if (!named) return std::unexpected(named.error());
    fs::path given(*named);
    path = given.is_absolute() ? given : root_ / given;
  }

  auto old = read_ignore_file(path);
  if (!old) return std::unexpected(old.error());

  // Holds views into `old->text` and `patterns`, so neither may change while it is in use; the new
  // text is therefore built in a copy.
  std::set<std::string_view> rules;
  for (std::string_view rest = old->text; !rest.empty();) {
    auto end = rest.find('\n');
    rules.insert(qv_model::utf8::trim(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<std::string_view> added;
  for (const auto& pattern : patterns) {
    std::string_view trimmed = qv_model::utf8::trim(pattern);
    // Adding each accepted rule to the set also drops a pattern given twice in the same call, not
    // only one the file already has.
    if (trimmed.empty() || !rules.insert(trimmed).second) continue;
    added.push_back(trimmed);
  }
  // With nothing to add the file is not rewritten, and the caller still learns which file was
  // meant.
  if (added.empty()) return path;

  std::string text = old->text;
  // Without this break the first new rule would join an unfinished last line: "*.o" and "build"
  // would become "*.obuild".
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  for (auto pattern : added) {
    text += pattern;
    text += '\n';
  }
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(GitError::io(error));
  if (auto replaced = replace_file(path, text, old->info); !replaced) return std::unexpected(replaced.error());
  return path;
}

}  // namespace repo
}  // namespace qv_git
