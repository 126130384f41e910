// The editor's reads and writes of a checkout's files. The checks are made on
// what was opened, not only on the names: a file is read through a descriptor
// that followed no link at its end, and a file is written into a folder that
// was opened first and found inside the checkout, so a link swapped in
// between the check and the write leads nowhere outside.

#include "qv_client_core/context/edit.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "qv_git/process.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::context::edit {
namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// read_file takes these three bytes off the text it hands out, and content_like puts them back
// when the file on disk had them.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Owns one descriptor. It can be moved but not copied, and a moved-from Fd holds -1, so the same
// number is never closed twice by two owners.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, for a caller that must know whether closing failed.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Reads errno, so call it straight after the failed call, before anything else can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

EditError not_a_path(std::string_view path) { return EditError::refused(std::string(path) + " is not a path in the checkout"); }
EditError outside(std::string_view path) { return EditError::refused(std::string(path) + " is outside the checkout"); }
// The size is in bytes and the shown KB is rounded down: 2047 bytes read as 1 KB.
EditError too_large(std::string_view path, std::uint64_t size) {
  return EditError::refused(fmt::format("{} is too large to edit here ({} KB)", path, size / 1024));
}

// The names of a plain relative path; none for an empty or absolute path, a
// leading "." or any "..". Repeated "/", later "." names and a trailing "/" drop out.
std::optional<fs::path> plain_relative(std::string_view path) {
  // A NUL byte is refused because the system calls take C strings and would end the path there, so
  // another file than the one checked would be opened.
  if (path.empty() || path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path relative;
  bool first = true;
  std::size_t at = 0;
  // The bound is `<=` so that a path ending in "/" runs once more with an empty name, which is
  // skipped. After the last name `at` is size + 1 and the loop ends. "a//b/./c/" gives a/b/c.
  while (at <= path.size()) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string_view name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (name == "..") return std::nullopt;
    if (name == ".") {
      // Only a "." before the first real name is refused: "./a" fails, while "a/./b" passes as
      // a/b.
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    relative /= std::string(name);
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

// Compares whole names, not characters: /w/repo2 is not inside /w/repo, though its text begins the
// same. The root counts as inside itself. It touches no disk, so both paths must have their links
// resolved before.
bool inside(const fs::path& root, const fs::path& path) {
  auto [left, right] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return left == root.end();
}

// Where an open descriptor really is, whatever names led to it.
std::optional<fs::path> real_path(int fd) {
  // The kernel's link names the object the descriptor holds, so a folder or link exchanged after
  // the open does not change the answer to that of another object.
  std::error_code error;
  fs::path found = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
  if (error) return std::nullopt;
  return found;
}

// The root is resolved first because `inside` compares with real paths; a root reached through a
// link would otherwise match none of them. `path` serves the error text only.
EditResult<fs::path> resolved_root(const fs::path& root, std::string_view path) {
  std::error_code error;
  fs::path resolved = fs::canonical(root, error);
  if (error) return std::unexpected(EditError::io(path, error));
  return resolved;
}

// The folder opened, when it lies inside the root as opened.
EditResult<Fd> open_folder_inside(const fs::path& root, const fs::path& folder, std::string_view path) {
  // O_PATH gives a handle for the later *at calls without needing the right to list the folder.
  // Links on the way are followed here, which is why the place reached is checked next.
  Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(EditError::io(path, last_error()));
  auto real = real_path(fd.get());
  // A place that cannot be found out is treated like one outside.
  if (!real || !inside(root, *real)) return std::unexpected(outside(path));
  return fd;
}

// With `crlf`, "a\r\nb\n" becomes "a\r\nb\r\n": a CR before an LF is dropped and each LF brings
// its own, so none is doubled. A CR that stands alone stays. Without `crlf` the text passes
// through unchanged.
std::string with_line_ends(std::string_view text, bool crlf) {
  if (!crlf) return std::string(text);
  std::string out;
  // Room for about one line feed in 16 bytes; a guess that saves growing the string, not a limit.
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;  // becomes the LF's
    if (text[at] == '\n') out += '\r';
    out += text[at];
  }
  return out;
}

// Counts matches that do not overlap. `what` must not be empty: the search would then never move
// on.
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The new content with the old file's line ends and mark: CR LF when more
// than half of its line feeds had a carriage return before them.
std::string content_like(std::string_view on_disk, std::string_view text) {
  // Replacing undecodable bytes never touches CR or LF, so the raw bytes count alike.
  const std::size_t crlf = count_of(on_disk, "\r\n");
  const std::size_t lf = count_of(on_disk, "\n");
  // The halving rounds down and still means more than half: 2 of 3 gives 2 > 1, CR LF; 1 of 3
  // gives 1 > 1, plain LF. An even split, as 1 of 2, and a file without line feeds stay with LF.
  std::string content = with_line_ends(text, crlf > lf / 2);
  if (on_disk.starts_with(kByteOrderMark) && !std::string_view(content).starts_with(kByteOrderMark)) {
    content.insert(0, kByteOrderMark);
  }
  return content;
}

// One write may take only part of the bytes, so the rest is offered again until none is left; a
// write broken by a signal is repeated. On false errno still tells the cause, and the caller must
// read it at once.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// The checks of the first pass leave time for another writer; the file is
// looked at once more just before it is replaced or removed.
EditResult<void> still_as_read(const fs::path& root, const FileWrite& write) {
  // The whole file is read and hashed again, so a change that kept its size or time is noticed
  // too. A file gone by now gives read_raw's error, not "changed".
  auto now = read_raw(root, write.path);
  if (!now) return std::unexpected(now.error());
  if (version_of(now->bytes) != write.version) return std::unexpected(EditError::changed(write.path));
  return {};
}

// Writes `content` beside the target and renames it into place, so the
// target is never half-written. An existing file's permission bits go over,
// and it must still be as the editor read it; a new file must still be
// missing at the rename.
EditResult<void> write_through_temporary(const fs::path& root, const fs::path& target, std::string_view content,
                                         std::optional<mode_t> mode, const FileWrite& write) {
  const std::string_view path = write.path;
  // From here the folder is reached by this descriptor, so the temporary and the rename stay in
  // the folder that was checked, even if its path comes to lead elsewhere.
  auto folder = open_folder_inside(root, target.parent_path(), path);
  if (!folder) return std::unexpected(folder.error());
  const std::string name = target.filename().string();
  // The temporary lies in the target's own folder because a rename cannot cross file systems. The
  // name is fixed, so one left by a broken-off write is found and removed by the next.
  const std::string temporary = "." + name + ".quorvell-edit";
  // An earlier one goes first; a link left there is removed, never followed.
  if (::unlinkat(folder->get(), temporary.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(EditError::io(path, last_error()));
  }
  // O_EXCL makes a name taken again since the unlink an error. For an existing target the file
  // starts as 0600, so nobody else reads the content before fchmod sets the real bits; a new file
  // gets 0666 less the umask.
  Fd out(::openat(folder->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  mode ? 0600 : 0666));
  if (!out) return std::unexpected(EditError::io(path, last_error()));
  // The error comes in as an argument, so errno has been read before the unlinkat in here can
  // overwrite it.
  auto fail = [&](std::error_code error) -> EditResult<void> {
    ::unlinkat(folder->get(), temporary.c_str(), 0);
    return std::unexpected(EditError::io(path, error));
  };
  if (!write_all(out.get(), content)) return fail(last_error());
  // st_mode also holds the file type, which the mask cuts off: 0100644 becomes 0644. Unlike the
  // mode given to openat, fchmod is not narrowed by the umask.
  if (mode && ::fchmod(out.get(), *mode & 07777) != 0) return fail(last_error());
  // The data must reach the disk before the rename; after a crash the name could otherwise stand
  // for a file whose content never got there.
  if (::fsync(out.get()) != 0) return fail(last_error());
  // Some file systems report a failed write only on closing, so the result is checked while the
  // old file is still in place.
  if (out.close() != 0) return fail(last_error());
  if (!mode) {
    // No mode means a new file. Looking first and renaming after would leave a gap, so the kernel
    // refuses a taken name in the rename itself.
    if (::renameat2(folder->get(), temporary.c_str(), folder->get(), name.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) {
      ::unlinkat(folder->get(), temporary.c_str(), 0);
      return std::unexpected(EditError::changed(path));
    }
    if (errno != EINVAL) return fail(last_error());
    // A file system without the no-replace rename: a hard link refuses a taken name too.
    if (::linkat(folder->get(), temporary.c_str(), folder->get(), name.c_str(), 0) != 0) {
      // Kept aside because the unlinkat below may set errno anew.
      const int failed = errno;
      ::unlinkat(folder->get(), temporary.c_str(), 0);
      if (failed == EEXIST) return std::unexpected(EditError::changed(path));
      return std::unexpected(EditError::io(path, {failed, std::system_category()}));
    }
    ::unlinkat(folder->get(), temporary.c_str(), 0);
    return {};
  }
  // Compared only now, after the slow writing and syncing, so that a change made during them is
  // seen as well.
  if (auto same = still_as_read(root, write); !same) {
    ::unlinkat(folder->get(), temporary.c_str(), 0);
    return same;
  }
  // The rename swaps the directory entry in one step: a reader sees the whole old file or the
  // whole new one. A link put at that name is itself replaced, not written through.
  if (::renameat(folder->get(), temporary.c_str(), folder->get(), name.c_str()) != 0) return fail(last_error());
  return {};
}

// One write after its checks: where it goes and what it puts there.
struct Prepared {
  // Points into the list given to write_files, which must outlive this.
  const FileWrite* write;
  fs::path target;
  std::string content;
  // True for a file that must not exist yet; carry_out then makes its folders and passes no mode,
  // which selects the rename that replaces nothing.
  bool fresh = false;
};

// Only checks and creates nothing, so a later refusal in the same batch leaves no stray folders.
// The text is taken as it is, there being no old file whose line ends could be kept.
EditResult<Prepared> prepare_new(const fs::path& root, const FileWrite& write) {
  auto relative = plain_relative(write.path);
  if (!relative) return std::unexpected(not_a_path(write.path));
  auto resolved = resolved_root(root, write.path);
  if (!resolved) return std::unexpected(resolved.error());
  fs::path target = *resolved / *relative;
  struct stat entry;
  // lstat sees the entry itself, so a link that points nowhere also counts as a taken name.
  if (::lstat(target.c_str(), &entry) == 0) return std::unexpected(EditError::changed(write.path));
  // The folders that will hold it must not lead out of the checkout.
  fs::path above = target.parent_path();
  // canonical needs a path that exists, so the climb stops at the nearest folder that does, at the
  // latest at the root. For a new a/b/c.txt with only `a` present, `a` is resolved and checked.
  std::error_code error;
  while (above != *resolved && !fs::exists(above, error)) above = above.parent_path();
  fs::path real = fs::canonical(above, error);
  if (error) return std::unexpected(EditError::io(write.path, error));
  if (!inside(*resolved, real)) return std::unexpected(outside(write.path));
  return Prepared{.write = &write, .target = std::move(target), .content = write.text, .fresh = true};
}

// The content is built from the very bytes whose version was just compared, so line ends and mark
// come from the file the editor saw.
EditResult<Prepared> prepare_existing(const fs::path& root, const FileWrite& write) {
  auto raw = read_raw(root, write.path);
  if (!raw) return std::unexpected(raw.error());
  if (version_of(raw->bytes) != write.version) return std::unexpected(EditError::changed(write.path));
  return Prepared{.write = &write, .target = std::move(raw->path), .content = content_like(raw->bytes, write.text)};
}

// Does one prepared write: removes, creates or replaces. Time has passed since the preparation, so
// the folder is opened and checked anew, and for a removal or a replacement the version is
// compared again.
EditResult<DiskFile> carry_out(const fs::path& root, const Prepared& prepared) {
  const FileWrite& write = *prepared.write;
  auto resolved = resolved_root(root, write.path);
  if (!resolved) return std::unexpected(resolved.error());
  if (write.remove) {
    auto folder = open_folder_inside(*resolved, prepared.target.parent_path(), write.path);
    if (!folder) return std::unexpected(folder.error());
    if (auto same = still_as_read(*resolved, write); !same) return std::unexpected(same.error());
    if (::unlinkat(folder->get(), prepared.target.filename().c_str(), 0) != 0) {
      return std::unexpected(EditError::io(write.path, last_error()));
    }
    // A removed file is answered with its path alone; no text or version is set.
    return DiskFile{.path = write.path};
  }
  std::optional<mode_t> mode;
  if (prepared.fresh) {
    std::error_code error;
    // Made before the writing because open_folder_inside can open only a folder that exists.
    fs::create_directories(prepared.target.parent_path(), error);
    if (error) return std::unexpected(EditError::io(write.path, error));
  } else {
    struct stat now;
    if (::stat(prepared.target.c_str(), &now) != 0) return std::unexpected(EditError::io(write.path, last_error()));
    // Besides carrying the permission bits, a set mode tells write_through_temporary that an old
    // file is to be replaced.
    mode = now.st_mode;
  }
  auto written = write_through_temporary(*resolved, prepared.target, prepared.content, mode, write);
  if (!written) return std::unexpected(written.error());
  // Read back from disk so that the answer carries the version of the bytes now there, with the
  // restored mark and line ends. The next edit must send that version.
  return read_file(root, write.path);
}

std::expected<std::string, std::string> text_of(const OrderedJson& value) {
  if (!value.is_string()) return std::unexpected("invalid type: " + qv_model::strict_json::describe(value) + ", expected a string");
  return value.get<std::string>();
}

std::expected<bool, std::string> flag_of(const OrderedJson& value) {
  if (!value.is_boolean()) {
    return std::unexpected("invalid type: " + qv_model::strict_json::describe(value) + ", expected a boolean");
  }
  return value.get<bool>();
}

}  // namespace

EditError EditError::io(std::string_view path, const std::error_code& error) {
  return {Kind::Io, std::string(path) + ": " + qv_git::process::describe(error)};
}

std::string EditError::text() const {
  // For this kind text_ holds only what comes before the phrase, so the sentence is completed
  // here.
  if (kind_ == Kind::Changed) return text_ + " changed on disk since it was opened";
  return text_;
}

OrderedJson DiskFile::to_json() const { return {{"path", path}, {"text", text}, {"version", version}}; }

OrderedJson NameUse::to_json() const { return {{"path", path}, {"count", count}}; }

// Takes two shapes: an array by position, path, version, text and perhaps remove, or an object by
// name. `remove` may be left out in both and then keeps its default. Other names in an object are
// ignored, while a fifth array element is an error.
std::expected<FileWrite, std::string> FileWrite::from_json(const OrderedJson& value) {
  FileWrite write;
  std::string* texts[] = {&write.path, &write.version, &write.text};
  constexpr std::string_view names[] = {"path", "version", "text"};
  if (value.is_array()) {
    if (value.size() < 3) return std::unexpected(fmt::format("invalid length {}, expected struct FileWrite with 4 elements", value.size()));
    if (value.size() > 4) return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    for (std::size_t at = 0; at < 3; ++at) {
      auto text = text_of(value[at]);
      if (!text) return std::unexpected(text.error());
      *texts[at] = std::move(*text);
    }
    if (value.size() == 4) {
      auto remove = flag_of(value[3]);
      if (!remove) return std::unexpected(remove.error());
      write.remove = *remove;
    }
    return write;
  }
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + qv_model::strict_json::describe(value) + ", expected struct FileWrite");
  }
  for (std::size_t at = 0; at < 3; ++at) {
    auto found = value.find(names[at]);
    if (found == value.end()) return std::unexpected(fmt::format("missing field `{}`", names[at]));
    auto text = text_of(*found);
    if (!text) return std::unexpected(text.error());
    *texts[at] = std::move(*text);
  }
  if (auto found = value.find("remove"); found != value.end()) {
    auto remove = flag_of(*found);
    if (!remove) return std::unexpected(remove.error());
    write.remove = *remove;
  }
  return write;
}

// A 64-bit hash over the bytes, wrapping on overflow, then the length: no bytes give
// "cbf29ce484222325-0". The result is never empty, which lets write_files take an empty version to
// mean a new file. The loop reads unsigned chars, since a negative char would be sign-extended and
// alter the upper bits.
std::string version_of(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}-{}", hash, bytes.size());
}

// Checks the name, then what lies there, then what was really opened, and returns the bytes
// untouched. Both the version check before a write and read_file build on it, so their hashes
// cover the same bytes.
EditResult<RawFile> read_raw(const fs::path& root, std::string_view path) {
  auto relative = plain_relative(path);
  if (!relative) return std::unexpected(not_a_path(path));
  auto resolved = resolved_root(root, path);
  if (!resolved) return std::unexpected(resolved.error());
  fs::path joined = *resolved / *relative;
  struct stat entry;
  // lstat does not follow a link at the end, so a link can be told from the file it points to.
  if (::lstat(joined.c_str(), &entry) != 0) return std::unexpected(EditError::io(path, last_error()));
  if (S_ISLNK(entry.st_mode)) return std::unexpected(EditError::refused(std::string(path) + " is a link; edit the file it points to"));
  if (!S_ISREG(entry.st_mode)) return std::unexpected(EditError::refused(std::string(path) + " is not a file"));
  std::error_code error;
  fs::path real = fs::canonical(joined, error);
  if (error) return std::unexpected(EditError::io(path, error));
  if (!inside(*resolved, real)) return std::unexpected(outside(path));
  if (static_cast<std::uint64_t>(entry.st_size) > kMaxFileBytes) return std::unexpected(too_large(path, entry.st_size));

  // What is read is what was opened: a link or a pipe put there since is not followed or waited on.
  Fd in(::open(joined.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) {
    // ELOOP is how O_NOFOLLOW reports that the last name has become a link since lstat.
    if (errno == ELOOP) return std::unexpected(EditError::refused(std::string(path) + " is a link; edit the file it points to"));
    return std::unexpected(EditError::io(path, last_error()));
  }
  struct stat opened;
  // The earlier answers were about a name; these are asked again of the descriptor, which can no
  // longer be exchanged.
  if (::fstat(in.get(), &opened) != 0) return std::unexpected(EditError::io(path, last_error()));
  if (!S_ISREG(opened.st_mode)) return std::unexpected(EditError::refused(std::string(path) + " is not a file"));
  auto opened_at = real_path(in.get());
  if (!opened_at || !inside(*resolved, *opened_at)) return std::unexpected(outside(path));

  // One byte over the limit tells a file that grew since it was examined.
  const std::size_t most = kMaxFileBytes + 1;
  // One byte more than the size lets the end be seen without growing: a 100-byte file gets 101
  // bytes, the first read fills 100 and the next returns 0.
  std::string bytes(std::min<std::uint64_t>(opened.st_size, kMaxFileBytes) + 1, '\0');
  std::size_t have = 0;
  while (have < most) {
    // The file is longer than fstat said: the buffer doubles, but never past one byte over the
    // limit, so a file that keeps growing cannot fill the memory.
    if (have == bytes.size()) bytes.resize(std::min(most, bytes.size() * 2));
    ssize_t got = ::read(in.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(EditError::io(path, last_error()));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  // The larger number is reported, since a file that grew has more bytes read than fstat told.
  if (have > kMaxFileBytes) return std::unexpected(too_large(path, std::max<std::uint64_t>(opened.st_size, have)));
  bytes.resize(have);
  if (bytes.find('\0') != std::string::npos) return std::unexpected(EditError::refused(std::string(path) + " is a binary file"));
  return RawFile{.bytes = std::move(bytes), .path = std::move(joined)};
}

// Gives the editor plain text, without the mark and with LF line ends, but the version of the raw
// bytes. The two do not match on purpose: hashing the text would make later comparisons with the
// disk fail.
EditResult<DiskFile> read_file(const fs::path& root, std::string_view path) {
  auto raw = read_raw(root, path);
  if (!raw) return std::unexpected(raw.error());
  if (!qv_model::utf8::valid(raw->bytes)) {
    return std::unexpected(EditError::refused(std::string(path) + " is not UTF-8 text, so it cannot be edited here"));
  }
  std::string_view text = raw->bytes;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Only a CR right before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
    plain += text[at];
  }
  return DiskFile{.path = std::string(path), .text = std::move(plain), .version = version_of(raw->bytes)};
}

// All writes are checked before the first is made, so one stale file stops the whole batch
// untouched. A failure in the second pass ends it there, with the earlier files already written. A
// new path listed twice passes the checks, but the second write finds the name taken and reports
// it as changed.
EditResult<std::vector<DiskFile>> write_files(const fs::path& root, const std::vector<FileWrite>& files) {
  std::vector<Prepared> prepared;
  prepared.reserve(files.size());
  for (const FileWrite& write : files) {
    // An empty version says that the editor knows of no such file, so one found there is a
    // conflict.
    auto ready = write.version.empty() ? prepare_new(root, write) : prepare_existing(root, write);
    if (!ready) return std::unexpected(ready.error());
    prepared.push_back(std::move(*ready));
  }
  std::vector<DiskFile> written;
  written.reserve(prepared.size());
  for (const Prepared& each : prepared) {
    auto done = carry_out(root, each);
    if (!done) return std::unexpected(done.error());
    written.push_back(std::move(*done));
  }
  return written;
}

EditResult<std::vector<NameUse>> uses_outside(const fs::path& root, std::string_view name,
                                              const std::vector<std::string>& except) {
  if (name.empty()) return std::vector<NameUse>();
  auto repo = qv_git::Repo::open(root);
  if (!repo) return std::unexpected(EditError(repo.error()));
  auto counts = repo->grep_counts(name);
  if (!counts) return std::unexpected(EditError(counts.error()));
  std::vector<NameUse> uses;
  // Bound by reference and not const, so that each path can be moved out of the counts.
  for (auto& [path, count] : *counts) {
    if (std::ranges::find(except, path) != except.end()) continue;
    uses.push_back(NameUse{.path = std::move(path), .count = count});
  }
  // Most uses first; equal counts go by path, which keeps the order the same from call to call.
  std::ranges::sort(uses, [](const NameUse& a, const NameUse& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.path < b.path;
  });
  return uses;
}

}  // namespace qv_client_core::context::edit
