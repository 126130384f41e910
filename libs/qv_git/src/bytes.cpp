// Windows of single blobs, and the first region where two versions differ.

#include "qv_git/bytes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include "last_error.hpp"
#include "qv_model/private_files.hpp"

namespace qv_git {
namespace {

namespace fs = std::filesystem;

// Failed reads, writes, seeks and renames are also reported as this kind of error, not just
// processes that did not start.
GitError system_failure(const std::error_code& error) { return GitError::spawn(process::describe(error)); }

// Guards the set of ".part" paths that threads of this process are writing now. `Writing` adds and
// removes them, and `prune` asks through `being_written`.
std::mutex writing_lock;
std::set<fs::path>& writing() {
  static std::set<fs::path> paths;
  return paths;
}

// Paths are compared as spelled. This works because `source` builds the part's path from the same
// folder that it hands to `prune`, whose listing puts the file names behind that folder.
bool being_written(const fs::path& path) {
  std::lock_guard lock(writing_lock);
  return writing().contains(path);
}

// A ".part" file is "<id>.<pid>.<counter>.part"; the writer's pid decides whether it may go.
bool written_by_another_process(const std::string& name) {
  if (!name.ends_with(".part")) return false;
  auto first = name.find('.');
  auto second = name.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) return false;
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data() + first + 1, name.data() + second, pid);
  if (error != std::errc() || end != name.data() + second || pid <= 0) return false;
  // The pid cannot tell which thread of this process owns a file, or whether it is still at work;
  // the set of paths being written answers that.
  if (pid == ::getpid()) return false;
  // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it does,
  // under another user. The part of a writer that is gone gives false, so `prune` may count and
  // remove it like any other file.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

Result<bool> write_all(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_failure(last_error()));
    // A write may take fewer bytes than it was given; the loop goes on with the rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// `git cat-file blob <id>` with its output piped and its errors dropped.
process::Command blob_command(const Repo& repo, const Oid& id) {
  process::Command command = repo.command({"cat-file", "blob", id.text()});
  command.stderr_ = process::Stdio::null;
  return command;
}

// Closes the descriptor on every way out of `copy_blob`; -1 stands for none.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the whole blob to `part`; true when git printed it all.
Result<bool> copy_blob(const Repo& repo, const Oid& id, const fs::path& part) {
  Fd out{qv_model::private_files::open(part, O_WRONLY | O_CREAT | O_TRUNC)};
  if (out.fd < 0) return std::unexpected(system_failure(last_error()));
  auto child = process::spawn(blob_command(repo, id));
  if (!child) return std::unexpected(system_failure(child.error()));
  std::vector<std::uint8_t> buffer(bytes::kBufferSize);
  for (;;) {
    ssize_t n = ::read(child->stdout_fd(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is saved before kill, which may overwrite errno.
      auto error = last_error();
      ::kill(child->pid(), SIGKILL);
      return std::unexpected(system_failure(error));
    }
    if (n == 0) break;
    auto wrote = write_all(out.fd, ByteView(buffer.data(), static_cast<std::size_t>(n)));
    if (!wrote) {
      ::kill(child->pid(), SIGKILL);
      return std::unexpected(wrote.error());
    }
  }
  // The end of the output alone does not show that the blob is whole, as git may have failed
  // midway. Only its exit status tells, and on false the caller removes the part.
  auto status = child->wait();
  if (!status) return std::unexpected(system_failure(status.error()));
  return status->success();
}

std::atomic<std::uint64_t> part_counter{0};

}  // namespace

namespace bytes {

// The pid keeps processes apart and the counter keeps the threads of one process apart, so two
// writers of the same blob never share a part. `written_by_another_process` reads the pid back out
// of this form.
std::string part_name(const Oid& id) {
  return id.text() + "." + std::to_string(::getpid()) + "." + std::to_string(part_counter.fetch_add(1)) + ".part";
}

detail::Writing::Writing(fs::path path) : path_(std::move(path)) {
  std::lock_guard lock(writing_lock);
  writing().insert(path_);
}

detail::Writing::~Writing() {
  std::lock_guard lock(writing_lock);
  writing().erase(path_);
}

Source::Source(int fd, std::optional<process::Child> child)
    : fd_(fd), child_(std::move(child)), buffer_(kBufferSize) {}

Source Source::spooled(int fd) { return Source(fd, std::nullopt); }

Source Source::streamed(process::Child child) {
  // The descriptor is read before the child is moved away. It still belongs to the child, so the
  // destructor closes it itself only when there is no child.
  int fd = child.stdout_fd();
  return Source(fd, std::move(child));
}

// The source moved from is left with no child and with -1, so its destructor neither kills the
// process nor closes the descriptor that the new one now uses.
Source::Source(Source&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      child_(std::exchange(other.child_, std::nullopt)),
      buffer_(std::move(other.buffer_)),
      begin_(other.begin_),
      end_(other.end_) {}

Source::~Source() {
  if (child_) {
    // The child owns its pipe; killing first lets a blob read only in part end at once.
    if (child_->pid() > 0) ::kill(child_->pid(), SIGKILL);
    child_.reset();
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Gives the bytes not consumed yet, and reads more only once all of them are. An empty view means
// the end of the data. The view points into the buffer, so it is good only until a later call
// reads again.
Result<ByteView> Source::fill() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(system_failure(last_error()));
      end_ = static_cast<std::size_t>(n);
      break;
    }
  }
  return ByteView(buffer_.data() + begin_, end_ - begin_);
}

void Source::consume(std::size_t count) { begin_ = std::min(end_, begin_ + count); }

void prune(const fs::path& folder, const fs::path& keep) {
  struct Found {
    fs::file_time_type time;
    std::uintmax_t size;
    fs::path path;
  };
  std::vector<Found> files;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return;
  for (const auto& entry : listing) {
    std::error_code failed;
    auto status = entry.symlink_status(failed);
    // Links are not followed, so links and folders are neither counted nor removed.
    if (failed || !fs::is_regular_file(status)) continue;
    const std::string name = entry.path().filename().string();
    // Another thread's or another running process's file is still being written.
    if (being_written(entry.path()) || written_by_another_process(name)) continue;
    auto size = entry.file_size(failed);
    if (failed) continue;
    auto time = entry.last_write_time(failed);
    // A file whose time cannot be read is dated 1970, which puts it among the first to go.
    if (failed) time = fs::file_time_type(std::chrono::file_clock::from_sys(std::chrono::sys_seconds{}));
    files.push_back({time, size, entry.path()});
  }
  // Newest first, so that the limits below fall on the oldest files.
  std::stable_sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.time > b.time; });
  std::uintmax_t total = 0;
  for (std::size_t at = 0; at < files.size(); ++at) {
    total += files[at].size;
    // Keeps the 16 newest files while their sizes add up to at most 2 GiB, and `keep` in any case.
    // Removed files stay in the total: with 1.5 GiB, 1 GiB and 1 KiB, newest first, the second
    // goes over the limit and the small third one goes too.
    bool kept = files[at].path == keep || (at <= 15 && total <= 2147483648ULL);
    if (!kept) fs::remove(files[at].path, error);
  }
}

}  // namespace bytes

namespace repo {

Result<bytes::Source> Repo::source(const Oid& id, std::uint64_t size, std::uint64_t offset,
                                   const std::optional<std::filesystem::path>& spool) const {
  if (spool && size > bytes::kSpoolAbove) {
    const fs::path target = *spool / id.text();
    std::error_code error;
    // The file is named after the blob's id, and an id always stands for the same content, so a
    // copy that is there can be used again without asking git.
    if (!fs::is_regular_file(target, error)) {
      error = qv_model::private_files::make_folder(*spool);
      if (error) return std::unexpected(system_failure(error));
      const fs::path part = *spool / bytes::part_name(id);
      // Marked before the file exists and until this block ends, so that a `prune` in another
      // thread never takes the part away while it is written.
      bytes::detail::Writing marked(part);
      auto copied = copy_blob(*this, id, part);
      if (!copied || !*copied) {
        fs::remove(part, error);
        if (!copied) return std::unexpected(copied.error());
        return std::unexpected(GitError::message("could not read blob " + id.text()));
      }
      // The copy gets its final name only when complete, so a reader that finds `target` never
      // sees half a blob.
      fs::rename(part, target, error);
      if (error) return std::unexpected(system_failure(error));
      bytes::prune(*spool, target);
    }
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_failure(last_error()));
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      auto failed = last_error();
      ::close(fd);
      return std::unexpected(system_failure(failed));
    }
    return bytes::Source::spooled(fd);
  }

  auto child = process::spawn(blob_command(*this, id));
  if (!child) return std::unexpected(system_failure(child.error()));
  bytes::Source source = bytes::Source::streamed(std::move(*child));
  // A pipe cannot seek, so the bytes before `offset` are read and dropped. With an offset of 10
  // and reads of 8 bytes, 8 and then 2 are consumed, and the other 6 wait in the buffer for the
  // caller.
  for (std::uint64_t skipped = 0; skipped < offset;) {
    auto bytes = source.fill();
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) break;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes->size(), offset - skipped));
    source.consume(take);
    skipped += take;
  }
  return source;
}

Result<Bytes> Repo::blob_part(const Oid& id, std::uint64_t size, std::uint64_t offset, std::uint64_t max,
                              const std::optional<std::filesystem::path>& spool) const {
  // The comparison comes first because `size - offset` is unsigned and would wrap around. A size
  // of 100, an offset of 90 and a max of 64 give 10 bytes. When nothing is wanted, no git is
  // started.
  const std::uint64_t wanted = offset >= size ? 0 : std::min(max, size - offset);
  Bytes part;
  if (wanted == 0) return part;
  auto source = this->source(id, size, offset, spool);
  if (!source) return std::unexpected(source.error());
  while (part.size() < wanted) {
    auto bytes = source->fill();
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) break;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes->size(), wanted - part.size()));
    part.insert(part.end(), bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(take));
    source->consume(take);
  }
  return part;
}

// Gives the first differing region at or after `offset` as (start, end), the end not included, or
// none. Passing that end as the next offset finds the region after it.
Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> Repo::blob_change(
    const Oid& old_id, std::uint64_t old_size, const Oid& new_id, std::uint64_t new_size, std::uint64_t offset,
    const std::optional<std::filesystem::path>& spool) const {
  using Region = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  const std::uint64_t longer = std::max(old_size, new_size);
  if (offset >= longer) return Region();
  auto old_source = source(old_id, old_size, offset, spool);
  if (!old_source) return std::unexpected(old_source.error());
  auto new_source = source(new_id, new_size, offset, spool);
  if (!new_source) return std::unexpected(new_source.error());

  // A region ends after 32 equal bytes in a row, and is never longer than 1 MiB.
  constexpr std::uint64_t kSettled = 32;
  constexpr std::uint64_t kLongest = 1048576;
  std::uint64_t position = offset;
  bool inside = false;
  // `run` counts the equal bytes since the last difference inside the region.
  std::uint64_t start = 0, run = 0;
  for (;;) {
    auto old_bytes = old_source->fill();
    if (!old_bytes) return std::unexpected(old_bytes.error());
    auto new_bytes = new_source->fill();
    if (!new_bytes) return std::unexpected(new_bytes.error());
    // The two reads may give different amounts. Only the part both have is compared and consumed,
    // so both sources stay at `position` and the longer one's rest is kept for the next round.
    const std::size_t n = std::min(old_bytes->size(), new_bytes->size());
    if (n == 0) break;
    const std::uint8_t* a = old_bytes->data();
    const std::uint8_t* b = new_bytes->data();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t k = position + i;
      if (!inside) {
        if (a[i] != b[i]) {
          inside = true;
          start = k;
          run = 0;
        }
        continue;
      }
      run = a[i] == b[i] ? run + 1 : 0;
      // The settled bytes are not part of the region: if bytes 100 to 103 differ, the run reaches
      // 32 at k = 135, and the end is 135 + 1 - 32 = 104.
      if (run == kSettled) return Region({start, k + 1 - kSettled});
      if (k + 1 - start > kLongest - 1) return Region({start, k + 1});
    }
    old_source->consume(n);
    new_source->consume(n);
    position += n;
  }
  // At equal sizes the equal bytes at the very end, too few to settle, are cut off: ending at 200
  // with a run of 5 gives 195.
  if (inside) return Region({start, old_size == new_size ? position - run : longer});
  if (old_size == new_size) return Region();
  // No byte differed before the shorter version ended, so the change is what the longer one has
  // beyond it: sizes of 100 and 140 give (100, 140).
  return Region({position, longer});
}

}  // namespace repo
}  // namespace qv_git
