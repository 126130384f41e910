/*
 * Talks to three running git processes, one that reads objects, one that writes trees and one that
 * writes commits, and builds path edits and a tree merge on top of them. Each request is sent
 * whole and its answer read to the end before the next, because answers are matched to requests by
 * order alone. Trees that were read or written stay in a cache by id, so walking the same folders
 * again costs no request. When a process stops answering, the caller gets an error built from its
 * exit code and error output.
 */
#include "object_pipes.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>

#include "git_run.hpp"
#include "last_error.hpp"
#include "qv_git/ops.hpp"

namespace qv_git::rework {
namespace fs = std::filesystem;
namespace {

// mktree wants the type spelled out beside the mode. Plain files, executables and symbolic links
// are all blobs; a commit entry is a submodule.
std::string_view type_of(std::uint32_t mode) {
  if (mode == kFolderMode) return "tree";
  if (mode == kLinkMode) return "commit";
  return "blob";
}

std::string hex_of(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(raw.size() * 2);
  // The bytes are taken as unsigned because a negative char would index outside the table. 0xaf
  // gives 10 and 15, hence "af".
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A tree object's bytes: "<octal mode> <name>\0<raw id>" repeated.
Result<TreeEntries> parse_tree(std::string_view bytes, std::size_t id_size) {
  // `id_size` is 20 bytes for SHA-1 and 32 for SHA-256. With 20, an entry "100644 a" has its space
  // at 6 and its NUL at 8, so 9 + 20 = 29 bytes are consumed before the next entry.
  TreeEntries entries;
  while (!bytes.empty()) {
    auto space = bytes.find(' ');
    auto nul = bytes.find('\0');
    // The first space ends the mode, and later ones may belong to the name. The length check comes
    // before the id is cut out, so a short answer becomes an error and not a truncated id.
    if (space == std::string_view::npos || nul == std::string_view::npos || space > nul ||
        nul + 1 + id_size > bytes.size()) {
      return std::unexpected(GitError::unexpected("cat-file --batch"));
    }
    // Git stores a folder's mode as "40000", without a leading zero; digit by digit this gives 4,
    // 32, 256, 2048, 16384, which equals kFolderMode.
    std::uint32_t mode = 0;
    for (char c : bytes.substr(0, space)) {
      if (c < '0' || c > '7') return std::unexpected(GitError::unexpected("cat-file --batch"));
      mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
    }
    entries.emplace(std::string(bytes.substr(space + 1, nul - space - 1)),
                    TreeEntry{.mode = mode, .id = hex_of(bytes.substr(nul + 1, id_size))});
    bytes.remove_prefix(nul + 1 + id_size);
  }
  return entries;
}

}  // namespace

Result<GitPipe> GitPipe::start(const Repo& repo, std::vector<std::string> args) {
  // Copied before `args` is moved into the command; it names the process in later errors. `args`
  // must not be empty.
  std::string name = args.front();
  auto command = repo.command(std::move(args));
  command.stdin_ = process::Stdio::pipe;
  auto child = process::spawn(command);
  if (!child) return std::unexpected(GitError::spawn(process::describe(child.error())));
  return GitPipe(std::move(name), std::move(*child));
}

GitPipe::~GitPipe() {
  // git ends at the end of its input; the child's own end waits for it.
  child_.close_stdin();
}

// Closing the input comes first: a git still waiting for requests would otherwise keep its error
// output open, and the read loop would never finish. That output is drained before the wait, so
// the process cannot hang on a full pipe. The pipe takes no further requests after this.
GitError GitPipe::ended() {
  child_.close_stdin();
  std::string err;
  char chunk[4096];
  for (int fd = child_.stderr_fd(); fd >= 0;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    err.append(chunk, static_cast<std::size_t>(n));
  }
  auto status = child_.wait();
  std::optional<int> code = status ? status->code : std::nullopt;
  return GitError::failed(name_, code,
                          repo::stderr_text(ByteView(reinterpret_cast<const std::uint8_t*>(err.data()), err.size())));
}

Result<void> GitPipe::send(std::string_view request) {
  // Must live through the whole loop: the EPIPE branch is reached only if SIGPIPE does not end
  // this program first.
  process::PipeSignalGuard guard;
  int fd = child_.stdin_fd();
  if (fd < 0) return std::unexpected(ended());
  while (!request.empty()) {
    ssize_t n = ::write(fd, request.data(), request.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) return std::unexpected(ended());
    if (n < 0) return std::unexpected(GitError::io(last_error()));
    // A write may take only part of the request, so the loop goes on with what is left.
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Waits until at least one more byte has arrived. Consumed bytes are dropped first, which shifts
// the buffer, so a position found before this call is no longer valid after it. End of output is
// an error here, because callers ask only when an answer is still incomplete.
Result<void> GitPipe::fill() {
  if (offset_ > 0) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(child_.stdout_fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(GitError::io(last_error()));
    if (n == 0) return std::unexpected(ended());
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return {};
  }
}

Result<std::string> GitPipe::line() {
  for (;;) {
    auto end = buffer_.find('\n', offset_);
    if (end != std::string::npos) {
      std::string found = buffer_.substr(offset_, end - offset_);
      offset_ = end + 1;
      return found;
    }
    if (auto filled = fill(); !filled) return std::unexpected(filled.error());
  }
}

// Counts bytes and ignores their content, so line feeds and NULs inside an object are harmless.
// `offset_` never passes the buffer's end, which keeps the subtraction from wrapping.
Result<std::string> GitPipe::bytes(std::size_t size) {
  while (buffer_.size() - offset_ < size) {
    if (auto filled = fill(); !filled) return std::unexpected(filled.error());
  }
  std::string found = buffer_.substr(offset_, size);
  offset_ += size;
  return found;
}

Result<Objects> Objects::start(const Repo& repo) {
  auto folder = ops::tempfile_dir();
  if (!folder) return std::unexpected(folder.error());
  auto reader = GitPipe::start(repo, {"cat-file", "--batch"});
  // Every entry comes from a tree git wrote, so git need not look each one up again.
  auto trees = GitPipe::start(repo, {"mktree", "-z", "--batch", "--missing"});
  // hash-object takes file paths on its input, not contents, which is why commits go through a
  // file in the folder. --no-filters keeps attributes and line-ending conversion from altering the
  // bytes.
  auto commits = GitPipe::start(repo, {"hash-object", "-w", "-t", "commit", "--no-filters", "--stdin-paths"});
  std::error_code ignored;
  // No Objects owns the folder yet, so it has to be removed by hand; from a successful return on,
  // the destructor does it.
  if (!reader || !trees || !commits) fs::remove_all(*folder, ignored);
  if (!reader) return std::unexpected(reader.error());
  if (!trees) return std::unexpected(trees.error());
  if (!commits) return std::unexpected(commits.error());
  return Objects(std::move(*reader), std::move(*trees), std::move(*commits), std::move(*folder));
}

// The source's path is explicitly left empty, since a moved-from path has no guaranteed value and
// the source's destructor would otherwise delete the folder still in use here.
Objects::Objects(Objects&& other) noexcept
    : reader_(std::move(other.reader_)),
      trees_(std::move(other.trees_)),
      commits_(std::move(other.commits_)),
      folder_(std::exchange(other.folder_, fs::path())),
      known_(std::move(other.known_)) {}

Objects::~Objects() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

// No value means there is no such object of that type; an error means the exchange with git broke
// down.
Result<std::optional<std::pair<std::string, std::string>>> Objects::read(std::string_view name,
                                                                        std::string_view type) {
  // A line feed would end the request early and leave the answers out of step.
  if (name.find('\n') != std::string_view::npos) return std::nullopt;
  if (auto sent = reader_.send(std::string(name) + "\n"); !sent) return std::unexpected(sent.error());
  auto header = reader_.line();
  if (!header) return std::unexpected(header.error());
  // "<id> <type> <size>", or "<name> missing" (and "ambiguous") with nothing after.
  auto first = header->find(' ');
  auto last = header->rfind(' ');
  // A single space means there is no size and no content to read.
  if (first == std::string::npos || first == last) return std::nullopt;
  auto size = repo::unsigned_number<std::size_t>(std::string_view(*header).substr(last + 1));
  if (!size) return std::unexpected(GitError::unexpected("cat-file --batch"));
  // Git adds a line feed after the content that the size does not count: for size 29, 30 bytes are
  // read and the last is dropped. The content is consumed even if the type turns out wrong, or the
  // next request would read it as its header.
  auto bytes = reader_.bytes(*size + 1);
  if (!bytes) return std::unexpected(bytes.error());
  bytes->pop_back();
  if (std::string_view(*header).substr(first + 1, last - first - 1) != type) return std::nullopt;
  return std::pair{header->substr(0, first), std::move(*bytes)};
}

// The pointer leads into the cache and stays good while later trees are added, because map nodes
// do not move. Entries never go stale, as an id is derived from the tree's content.
Result<const TreeEntries*> Objects::tree(const std::string& id) {
  if (auto found = known_.find(id); found != known_.end()) return &found->second;
  auto object = read(id, "tree");
  if (!object) return std::unexpected(object.error());
  if (!*object) return std::unexpected(GitError::failed("cat-file", std::nullopt, "no tree " + id));
  // Half the length of the hex id is the raw id's size, so 40 digits give 20 bytes.
  auto entries = parse_tree((*object)->second, (*object)->first.size() / 2);
  if (!entries) return std::unexpected(entries.error());
  return &known_.emplace(id, std::move(*entries)).first->second;
}

// Each entry ends with a NUL and one extra NUL closes the tree, so an empty map sends a lone NUL
// and yields the empty tree. Modes are padded to six digits, which turns a folder's into "040000".
Result<std::string> Objects::write_tree(const TreeEntries& entries) {
  std::string request;
  for (const auto& [name, entry] : entries) {
    request += fmt::format("{:06o} {} {}\t{}", entry.mode, type_of(entry.mode), entry.id, name);
    request += '\0';
  }
  request += '\0';
  if (auto sent = trees_.send(request); !sent) return std::unexpected(sent.error());
  auto id = trees_.line();
  if (!id) return std::unexpected(id.error());
  auto parsed = Oid::parse(*id);
  if (!parsed) return std::unexpected(parsed.error());
  // Stored only after the answer parsed as an id. Reading this tree back, as merges and nested
  // edits do, then needs no request.
  known_.emplace(*id, entries);
  return *id;
}

// Every commit reuses the same file. That works because the call waits for git's id before it
// returns, so the file is never overwritten while git may still read it.
Result<std::string> Objects::write_commit(std::string_view object) {
  fs::path file = folder_ / "commit";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(object.data(), static_cast<std::streamsize>(object.size()));
    // The bytes must be on their way to the file before its path is sent, as git opens it at once.
    if (!out.flush()) return std::unexpected(GitError::io("cannot write " + file.string()));
  }
  if (auto sent = commits_.send(file.string() + "\n"); !sent) return std::unexpected(sent.error());
  auto id = commits_.line();
  if (!id) return std::unexpected(id.error());
  auto parsed = Oid::parse(*id);
  if (!parsed) return std::unexpected(parsed.error());
  return *id;
}

// Turns a missing object, or one that is no commit, into an error. The id comes first in the pair,
// so a revision such as "HEAD" is resolved by the same request.
Result<std::pair<std::string, std::string>> Objects::commit(std::string_view name) {
  auto object = read(name, "commit");
  if (!object) return std::unexpected(object.error());
  if (!*object) return std::unexpected(GitError::failed("cat-file", std::nullopt, "no commit " + std::string(name)));
  return std::move(**object);
}

// For "a/b/c" it finds `a` in the root, `b` in the tree of `a`, and returns `c` from the tree of
// `b`. A missing part gives no value.
Result<std::optional<TreeEntry>> Objects::entry_at(const std::string& root, std::string_view path) {
  std::string folder = root;
  for (;;) {
    auto entries = tree(folder);
    if (!entries) return std::unexpected(entries.error());
    auto slash = path.find('/');
    auto found = (*entries)->find(std::string(path.substr(0, slash)));
    if (found == (*entries)->end()) return std::nullopt;
    if (slash == std::string_view::npos) return found->second;
    // Without this check a file in the middle of the path would be requested as a tree and fail,
    // where the answer is simply that nothing is there.
    if (found->second.mode != kFolderMode) return std::nullopt;
    folder = found->second.id;
    path.remove_prefix(slash + 1);
  }
}

// Paths are grouped by their first part, so a folder is rewritten once however many entries fall
// below it. Setting "f", "a/x" and "a/y/z" puts `f` here and hands "x" and "y/z" to one call for
// `a`. When a path is given twice, the later entry wins.
Result<std::string> Objects::with_entries(const std::string& root,
                                          const std::vector<std::pair<std::string, TreeEntry>>& set) {
  auto entries = tree(root);
  if (!entries) return std::unexpected(entries.error());
  // A copy, because the cached entries must go on describing the id they are stored under.
  TreeEntries changed = **entries;
  std::map<std::string, std::vector<std::pair<std::string, TreeEntry>>> below;
  for (const auto& [path, entry] : set) {
    auto slash = path.find('/');
    if (slash == std::string::npos) {
      changed[path] = entry;
    } else {
      below[path.substr(0, slash)].emplace_back(path.substr(slash + 1), entry);
    }
  }
  // Runs after the direct entries are in place, so if the set has both a folder `a` and "a/x", `x`
  // goes into the new `a`. Something that is not a folder but stands in the way is replaced by
  // one.
  for (const auto& [name, inner] : below) {
    auto found = changed.find(name);
    std::string folder;
    if (found != changed.end() && found->second.mode == kFolderMode) {
      folder = found->second.id;
    } else {
      auto empty = write_tree({});
      if (!empty) return std::unexpected(empty.error());
      folder = *empty;
    }
    auto written = with_entries(folder, inner);
    if (!written) return std::unexpected(written.error());
    changed[name] = TreeEntry{.mode = kFolderMode, .id = *written};
  }
  return write_tree(changed);
}

Result<std::optional<std::string>> merge_apart(Objects& objects, const std::string& base, const std::string& ours,
                                               const std::string& theirs) {
  // Equal ids mean equal content, so a folder that one side left alone is settled without reading
  // anything below it.
  if (theirs == base) return ours;
  if (ours == base) return theirs;
  auto read = [&](const std::string& id) -> Result<TreeEntries> {
    auto entries = objects.tree(id);
    if (!entries) return std::unexpected(entries.error());
    return **entries;
  };
  auto base_entries = read(base);
  if (!base_entries) return std::unexpected(base_entries.error());
  auto our_entries = read(ours);
  if (!our_entries) return std::unexpected(our_entries.error());
  auto their_entries = read(theirs);
  if (!their_entries) return std::unexpected(their_entries.error());

  auto at = [](const TreeEntries& entries, const std::string& name) -> std::optional<TreeEntry> {
    auto found = entries.find(name);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  };
  // A name found only in ours cannot have been changed by theirs, and `merged` starts out with it,
  // so those names are left out.
  std::set<std::string> names;
  for (const auto& [name, entry] : *base_entries) names.insert(name);
  for (const auto& [name, entry] : *their_entries) names.insert(name);
  TreeEntries merged = *our_entries;
  bool changed = false;
  for (const auto& name : names) {
    auto in_base = at(*base_entries, name);
    auto in_theirs = at(*their_entries, name);
    if (in_theirs == in_base) continue;
    auto in_ours = at(*our_entries, name);
    std::optional<TreeEntry> result;
    // Only their side changed this name. If they removed it, `result` stays empty and the name is
    // erased below.
    if (in_ours == in_base) {
      result = in_theirs;
    } else {
      // Both sides changed this name. If it is a folder in all three trees, the changes may still
      // lie on different paths inside, so the merge goes one level down; otherwise the whole merge
      // is given up. One such path deep in a subfolder ends it at every level above.
      bool folders = in_base && in_ours && in_theirs && in_base->mode == kFolderMode &&
                     in_ours->mode == kFolderMode && in_theirs->mode == kFolderMode;
      if (!folders) return std::nullopt;
      auto inner = merge_apart(objects, in_base->id, in_ours->id, in_theirs->id);
      if (!inner) return std::unexpected(inner.error());
      if (!*inner) return std::nullopt;
      auto inner_entries = objects.tree(**inner);
      if (!inner_entries) return std::unexpected(inner_entries.error());
      // A folder both sides emptied between them is gone, as git keeps no empty folders.
      if (!(*inner_entries)->empty()) result = TreeEntry{.mode = kFolderMode, .id = **inner};
    }
    changed = true;
    if (result) {
      merged[name] = *result;
    } else {
      merged.erase(name);
    }
  }
  if (!changed) return ours;
  return objects.write_tree(merged);
}

}  // namespace qv_git::rework
