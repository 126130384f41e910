// Commit history read through git's log: parsed records of a range, a streamed
// log that its reader may stop, touched paths, merge bases, counts and patch ids.

#include "qv_git/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <functional>

#include "driver/ancestry.hpp"
#include "driver/diff_reader.hpp"
#include "driver/object_reader.hpp"
#include "driver/patch_id.hpp"
#include "git_run.hpp"
#include "lines.hpp"
#include "qv_git/ops.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git {
namespace {

using ops::CommitInfo;

using repo::as_chars;

ByteView as_bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

enum class Read { ok, empty, bad };

// A decimal with an optional sign ("+" or "-"), digits only, within 64 bits.
template <class Int>
Read read_decimal(std::string_view text, Int& value) {
  if (text.empty()) return Read::empty;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return Read::bad;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? Read::ok : Read::bad;
}

// The time in an "author" or "committer" header line: the number after the address.
std::optional<std::int64_t> header_time(std::string_view line) {
  auto address_end = line.rfind('>');
  if (address_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(address_end + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  std::int64_t seconds = 0;
  if (read_decimal(rest.substr(0, rest.find(' ')), seconds) != Read::ok) return std::nullopt;
  return seconds;
}

// Reads from the commit objects the times that their log records lacked; gives
// for each commit whether its objects held times that read.
Result<std::vector<bool>> read_times(const Repo& repo, const std::vector<CommitInfo*>& commits) {
  std::vector<bool> read(commits.size(), false);
  if (commits.empty()) return read;
  std::vector<driver::ObjectName> names;
  std::vector<std::size_t> asked;  // which commit each name is of; a record whose id is no name names nothing
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (auto name = driver::ObjectName::parse(commits[i]->sha)) {
      names.push_back(std::move(*name));
      asked.push_back(i);
    }
  }
  auto objects = driver::contents(repo, names);
  if (!objects) return std::unexpected(objects.error());
  for (std::size_t at = 0; at < asked.size(); ++at) {
    const std::size_t i = asked[at];
    if (!(*objects)[at]) continue;
    std::string_view object = as_chars((*objects)[at]->bytes);
    std::optional<std::int64_t> authored, committed;
    for (std::string_view header = object; !header.empty() && !header.starts_with('\n');) {
      std::string_view this_line = header.substr(0, header.find('\n'));
      header.remove_prefix(std::min(this_line.size() + 1, header.size()));
      if (this_line.starts_with("author ")) authored = header_time(this_line);
      if (this_line.starts_with("committer ")) committed = header_time(this_line);
    }
    std::int64_t milliseconds = 0;
    if (!authored || !committed || __builtin_mul_overflow(*authored, 1000, &milliseconds)) continue;
    commits[i]->authored = *authored;
    commits[i]->committed = *committed;
    commits[i]->time_ms = milliseconds;
    read[i] = true;
  }
  return read;
}

// `items` with the times their records lacked (those at `unread`, in order)
// read from the commit objects; one whose object holds no time that reads
// either is left out, as a record that does not read.
template <class Item, class CommitOf>
Result<std::vector<Item>> with_times(const Repo& repo, std::vector<Item> items, const std::vector<std::size_t>& unread,
                                     CommitOf commit_of) {
  if (unread.empty()) return items;
  std::vector<CommitInfo*> lacking;
  for (std::size_t at : unread) lacking.push_back(&commit_of(items[at]));
  auto times = read_times(repo, lacking);
  if (!times) return std::unexpected(times.error());
  std::vector<Item> kept;
  kept.reserve(items.size());
  for (std::size_t i = 0, next = 0; i < items.size(); ++i) {
    bool lacked = next < unread.size() && unread[next] == i;
    if (lacked && !(*times)[next++]) continue;
    kept.push_back(std::move(items[i]));
  }
  return kept;
}

// Runs a command that answers by its exit status; any failure to run it is `Spawn`.
Result<process::Output> ask(const process::Command& command, ByteView input = {}) {
  auto run = process::run(command, input);
  if (!run) return std::unexpected(GitError::spawn(process::describe(run.error().error)));
  return std::move(*run);
}

// The base of `tip`'s own commits, and those commits oldest first; none without a base.
Result<std::vector<CommitInfo>> since_base(const Repo& repo, std::string_view other, std::string_view tip,
                                           std::string_view range_end, std::uint64_t limit) {
  auto base = repo.merge_base(other, tip);
  if (!base) return std::unexpected(base.error());
  if (!*base) return std::vector<CommitInfo>();
  const std::string range = (*base)->text() + ".." + std::string(range_end);
  // A short line of commits of one parent each is the range in git's own order;
  // their records come from the long-lived diff-tree, which prints them as the
  // log does. It reads each commit's patch as well, so a long line is one git
  // log sooner (a watcher's pass meets a few new commits, the Git tab hundreds).
  constexpr std::size_t kShortLine = 32;
  if (auto line = driver::walked_line(repo, range, kShortLine)) {
    if (line->size() > limit) line->erase(line->begin(), line->end() - static_cast<std::ptrdiff_t>(limit));
    std::vector<std::string> ids;
    for (driver::RangeCommit& commit : *line) ids.push_back(std::move(commit.id));
    if (ids.empty()) return std::vector<CommitInfo>();
    auto read = repo.commits_with_patch_ids(ids);
    if (read && std::ranges::equal(*read, ids, {}, [](const ops::CommitWithPatch& each) { return each.commit.sha; })) {
      std::vector<CommitInfo> commits;
      for (ops::CommitWithPatch& each : *read) commits.push_back(std::move(each.commit));
      return commits;
    }
  }
  auto commits = repo.log(range, limit);
  if (!commits) return std::unexpected(commits.error());
  std::reverse(commits->begin(), commits->end());
  return commits;
}

}  // namespace

namespace ops {

std::string CommitInfo::authorship() const {
  return qv_model::payload::CommitIdentity{.author = email, .authored = authored, .message = message_hash}.authorship();
}

std::string message_hash(std::string_view text) {
  return qv_model::Hash32::of(as_bytes(qv_model::utf8::trim_end(text))).to_hex().substr(0, 32);
}

std::optional<LogRecord> log_record(std::string_view text) {
  text = qv_model::utf8::trim(text);
  if (text.empty()) return std::nullopt;
  // Only the first eight separators split: the message may hold the byte too.
  std::array<std::string_view, 9> pieces;
  std::size_t count = 0;
  for (; count < 8; ++count) {
    auto cut = text.find('\x1f');
    if (cut == std::string_view::npos) break;
    pieces[count] = text.substr(0, cut);
    text.remove_prefix(cut + 1);
  }
  pieces[count++] = text;
  if (count < 8) return std::nullopt;

  LogRecord record;
  CommitInfo& commit = record.commit;
  // git leaves a time out when it cannot show it: the record is still a commit.
  Read times[] = {read_decimal(pieces[4], commit.time_ms), read_decimal(pieces[6], commit.authored),
                  read_decimal(pieces[7], commit.committed)};
  for (Read read : times) {
    if (read == Read::bad) return std::nullopt;
    record.times_unread = record.times_unread || read == Read::empty;
  }
  if (__builtin_mul_overflow(commit.time_ms, 1000, &commit.time_ms)) return std::nullopt;
  commit.sha = pieces[0];
  commit.short_ = pieces[1];
  commit.subject = pieces[2];
  commit.author = pieces[3];
  commit.email = pieces[5];
  if (count == 9) record.message = pieces[8];
  commit.message_hash = message_hash(record.message);
  return record;
}

}  // namespace ops

namespace repo {

Result<std::vector<ops::CommitInfo>> Repo::log(std::string_view range, std::uint64_t limit) const {
  Command log = command({"log", "--no-color", std::string(ops::kLogFormat), "-n" + std::to_string(limit),
                         "--end-of-options", std::string(range), "--"});
  // Read to its end anyway: git need not flush the pipe after every commit.
  log.set_env("GIT_FLUSH", "0");
  // Messages are dropped as soon as their records are read.
  std::vector<ops::CommitInfo> commits;
  std::vector<std::size_t> unread;
  auto read = repo::read_records(log, '\x1e', [&](std::string_view raw) -> Result<bool> {
    if (auto record = ops::log_record(qv_model::utf8::lossy(raw))) {
      if (record->times_unread) unread.push_back(commits.size());
      commits.push_back(std::move(record->commit));
    }
    return true;
  });
  if (!read) return std::unexpected(read.error());
  return with_times(*this, std::move(commits), unread, [](CommitInfo& commit) -> CommitInfo& { return commit; });
}

Result<void> Repo::log_each(std::string_view range, const ops::LogFilter& filter,
                            const ops::LogCallback& callback) const {
  std::vector<std::string> args = {"log", "--no-color", std::string(ops::kLogFormat)};
  bool sparse = false;  // git itself passes over commits
  if (filter.author) {
    if (auto author = qv_model::utf8::trim(*filter.author); !author.empty()) {
      // Extended syntax reads every character that regex_escape quotes as itself.
      args.insert(args.end(), {"--author=" + ops::regex_escape(author), "--regexp-ignore-case", "--extended-regexp"});
      sparse = true;
    }
  }
  if (filter.skip > 0) args.push_back("--skip=" + std::to_string(filter.skip));
  args.insert(args.end(), {"--end-of-options", std::string(range), "--"});
  if (filter.path) {
    if (auto path = qv_model::utf8::trim(*filter.path); !path.empty()) {
      args.push_back(":(literal)" + std::string(path));
      sparse = true;
    }
  }
  Command log = command(std::move(args));
  // Where git passes over commits, it flushes after each one it shows, so that a
  // commit found far down reaches the reader at once. Where it shows every one,
  // the next record follows at once anyway, and a flush per commit would cost a
  // write and a wake-up per commit.
  if (!sparse) log.set_env("GIT_FLUSH", "0");
  return repo::read_records(log, '\x1e', [&](std::string_view raw) -> Result<bool> {
    auto record = ops::log_record(qv_model::utf8::lossy(raw));
    if (!record) return true;
    if (record->times_unread) {
      auto read = read_times(*this, {&record->commit});
      if (!read) return std::unexpected(read.error());
      if (!read->front()) return true;
    }
    return callback(std::move(record->commit), std::move(record->message));
  });
}

Result<std::string> Repo::files_log(std::string_view range, std::uint64_t limit) const {
  Command log = command({"log", "--no-merges", "--no-renames", "--name-only", "--format=%x1e",
                         "-n" + std::to_string(limit), "--end-of-options", std::string(range), "--"});
  log.set_env("GIT_FLUSH", "0");
  auto out = output(log);
  if (!out) return std::unexpected(out.error());
  std::string text = lossy(*out);
  text.resize(qv_model::utf8::trim_end(text).size());
  return text;
}

Result<std::optional<Oid>> Repo::merge_base(std::string_view a, std::string_view b) const {
  if (auto walked = driver::walked_merge_base(*this, a, b)) return std::move(*walked);
  auto run = ask(command({"merge-base", "--end-of-options", std::string(a), std::string(b)}));
  if (!run) return std::unexpected(run.error());
  // No common history, a revision that names nothing or any other failure: no base.
  if (!run->status.success()) return std::optional<Oid>();
  auto id = Oid::parse(lossy(run->out));
  if (!id) return std::unexpected(id.error());
  return std::optional<Oid>(std::move(*id));
}

Result<bool> Repo::is_ancestor(std::string_view a, std::string_view b) const {
  if (auto walked = driver::walked_is_ancestor(*this, a, b)) return *walked;
  auto run = ask(command({"merge-base", "--is-ancestor", "--end-of-options", std::string(a), std::string(b)}));
  if (!run) return std::unexpected(run.error());
  return run->status.success();
}

Result<std::uint32_t> Repo::count_between(std::string_view a, std::string_view b) const {
  if (auto walked = driver::walked_apart(*this, a, b)) return walked->second;
  auto counted = text({"rev-list", "--count", "--end-of-options", fmt::format("{}..{}", a, b), "--"});
  if (!counted) return std::unexpected(counted.error());
  std::uint32_t count = 0;
  if (read_decimal(*counted, count) != Read::ok) return 0;
  return count;
}

Result<std::vector<ops::CommitInfo>> Repo::commits_since(std::string_view a, std::string_view b,
                                                         std::uint64_t limit) const {
  return since_base(*this, a, b, b, limit);
}

Result<std::vector<ops::CommitInfo>> Repo::branch_commits(std::string_view target, std::uint64_t limit) const {
  return since_base(*this, target, "HEAD", "HEAD", limit);
}

namespace {

// (commit id, stable patch id) of each commit in a `git show` output that has a patch.
Result<std::vector<std::pair<std::string, std::string>>> patch_ids_of(ByteView shown) {
  return driver::stable_patch_ids(as_chars(shown));
}

// The diff options behind patch ids, the same for the log's diff and the
// long-lived diff-tree's and whatever the user's diff configuration says, so
// that a patch id is the same however it was read.
std::vector<std::string> with_patch_options(std::vector<std::string> args) {
  std::vector<std::string> options = {"-c", "diff.suppressBlankEmpty=false", "-c", "diff.noprefix=false",
                                      "-c", "diff.mnemonicPrefix=false"};
  options.insert(options.end(), args.begin(), args.end());
  options.insert(options.end(), {"--no-color", "--no-ext-diff", "--no-textconv", "--no-relative", "-M",
                                 "--diff-algorithm=myers", "-U3", "--inter-hunk-context=0", "--indent-heuristic",
                                 "--src-prefix=a/", "--dst-prefix=b/"});
  return options;
}

std::vector<std::string> show_args(std::string format, const std::vector<std::string>& commits) {
  std::vector<std::string> args = with_patch_options({"show", std::move(format), "--patch"});
  args.emplace_back("--end-of-options");
  args.insert(args.end(), commits.begin(), commits.end());
  args.emplace_back("--");  // a commit that is also a file's name stays a commit
  return args;
}

// Each commit's log record sits between its "commit" line and its 0x1E, ahead
// of its patch; patch-id is fed the output without the records, as if the
// format were the "commit" line alone, so that no message reads as a patch.
std::string records_format() {
  return "--format=commit %H%n" + std::string(ops::kLogFormat.substr(std::string_view("--format=").size()));
}

// The diffs of the commits from the long-lived diff-tree, as the log shows
// them (merges combined, a root commit against nothing), each after its
// record in `records_format`; none when it cannot answer or a commit is no full id.
std::optional<Bytes> read_diffs(const Repo& repo, const std::vector<std::string>& commits) {
  std::vector<Oid> ids;
  for (const std::string& commit : commits) {
    auto id = Oid::parse(commit);
    if (!id || id->text() != commit) return std::nullopt;
    ids.push_back(std::move(*id));
  }
  // Short ids as the log abbreviates them.
  std::vector<std::string> args = {"diff-tree", "--stdin", "--always", "--cc", "--root", "--abbrev", records_format()};
  return driver::reader_diffs(repo, with_patch_options(std::move(args)), ids, "commit ");
}

// A show or diff-tree output in `records_format`, taken apart.
struct Shown {
  Bytes patches;                           // the patches, each after its "commit" line
  std::vector<ops::CommitWithPatch> found;  // the records that read, without their patch ids
  std::vector<std::size_t> unread;          // of those, the ones whose times git left out

  bool gives(const std::vector<std::string>& commits) const {
    return std::ranges::equal(found, commits, {}, [](const ops::CommitWithPatch& each) { return each.commit.sha; });
  }
};

Shown shown_of(std::string_view rest) {
  Shown shown;
  while (rest.starts_with("commit ")) {
    const std::size_t line_end = rest.find('\n');
    const std::size_t record_end = rest.find('\x1e');
    if (line_end == std::string_view::npos || record_end == std::string_view::npos || record_end < line_end) break;
    const std::size_t next = rest.find("\ncommit ", record_end);
    const std::size_t block_end = next == std::string_view::npos ? rest.size() : next + 1;
    const std::string_view head = rest.substr(0, line_end + 1);
    const std::string_view patch = rest.substr(record_end + 1, block_end - record_end - 1);
    shown.patches.insert(shown.patches.end(), head.begin(), head.end());
    shown.patches.insert(shown.patches.end(), patch.begin(), patch.end());
    if (auto record = ops::log_record(qv_model::utf8::lossy(rest.substr(line_end + 1, record_end - line_end - 1)))) {
      if (record->times_unread) shown.unread.push_back(shown.found.size());
      shown.found.push_back({.commit = std::move(record->commit), .message = std::move(record->message), .patch = std::nullopt});
    }
    rest.remove_prefix(block_end);
  }
  return shown;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> Repo::patch_ids(const std::vector<std::string>& commits) const {
  if (commits.empty()) return std::vector<std::pair<std::string, std::string>>();
  // Asked of the reader that gives the commits' records too, so that one reader of a repository serves both.
  if (auto diffs = read_diffs(*this, commits)) {
    Shown shown = shown_of(as_chars(*diffs));
    if (shown.gives(commits)) return patch_ids_of(shown.patches);
  }
  auto shown = output(command(show_args("--format=commit %H", commits)));
  if (!shown) return std::unexpected(shown.error());
  return patch_ids_of(*shown);
}

Result<std::vector<ops::CommitWithPatch>> Repo::commits_with_patch_ids(const std::vector<std::string>& commits) const {
  if (commits.empty()) return std::vector<ops::CommitWithPatch>();
  // From the long-lived diff-tree while it gives every commit asked, in order, a record that reads.
  std::optional<Shown> shown;
  if (auto read = read_diffs(*this, commits)) {
    shown = shown_of(as_chars(*read));
    if (!shown->gives(commits)) shown.reset();
  }
  if (!shown) {
    auto run = output(command(show_args(records_format(), commits)));
    if (!run) return std::unexpected(run.error());
    shown = shown_of(as_chars(*run));
  }
  auto& [patches, found, unread] = *shown;
  auto pairs = patch_ids_of(patches);
  if (!pairs) return std::unexpected(pairs.error());
  for (ops::CommitWithPatch& each : found) {
    auto hit = std::ranges::find(*pairs, each.commit.sha, &std::pair<std::string, std::string>::first);
    if (hit != pairs->end()) each.patch = hit->second;
  }
  return with_times(*this, std::move(found), unread,
                    [](ops::CommitWithPatch& each) -> CommitInfo& { return each.commit; });
}

Result<void> read_records(const process::Command& log, char end,
                          const std::function<Result<bool>(std::string_view)>& take) {
  auto started = process::spawn(log);
  if (!started) return std::unexpected(GitError::spawn(process::describe(started.error())));
  process::Child& child = *started;
  int out_fd = child.stdout_fd(), err_fd = child.stderr_fd();
  // A deep pipe lets git write on while a record is being read.
  ::fcntl(out_fd, F_SETPIPE_SZ, 1 << 20);

  bool stopped = false;
  auto stop = [&] {
    ::kill(child.pid(), SIGKILL);  // it may have ended already; then there is nothing to stop
    stopped = true;
  };
  auto failed = [&](GitError error) -> Result<void> {
    stop();
    return std::unexpected(std::move(error));
  };
  auto hand_on = [&](std::string_view raw) -> Result<void> {
    while (raw.ends_with(end)) raw.remove_suffix(1);
    auto go_on = take(raw);
    if (!go_on) return failed(go_on.error());
    if (!*go_on) stop();
    return {};
  };

  // Only the record being read is held, with what came after it in the last read.
  std::string pending;
  std::size_t scanned = 0;
  Bytes err;
  char buffer[65536];
  while (!stopped && (out_fd >= 0 || err_fd >= 0)) {
    pollfd fds[2];
    int count = 0;
    int out_slot = -1, err_slot = -1;
    if (out_fd >= 0) fds[out_slot = count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[err_slot = count++] = {err_fd, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      return failed(GitError::spawn(process::describe({errno, std::system_category()})));
    }
    for (int slot : {out_slot, err_slot}) {
      if (slot < 0 || !fds[slot].revents || stopped) continue;
      int& fd = slot == out_slot ? out_fd : err_fd;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(GitError::spawn(process::describe({errno, std::system_category()})));
      if (slot == err_slot) {
        if (n == 0) err_fd = -1;
        err.insert(err.end(), buffer, buffer + n);
        continue;
      }
      if (n == 0) {
        out_fd = -1;  // the last record may end without its mark
        if (auto handed = hand_on(pending); !handed) return handed;
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t cut; !stopped && (cut = pending.find(end, scanned)) != std::string::npos;) {
        if (auto handed = hand_on(std::string_view(pending).substr(start, cut + 1 - start)); !handed) return handed;
        start = scanned = cut + 1;
      }
      pending.erase(0, start);
      scanned = pending.size();
    }
  }
  auto status = child.wait();
  if (!status) return std::unexpected(GitError::spawn(process::describe(status.error())));
  if (stopped || status->success()) return {};
  std::string args = fmt::format("{}", fmt::join(log.args.begin() + 2, log.args.end(), " "));
  return std::unexpected(GitError::failed(qv_model::utf8::lossy(args), status->code, stderr_text(err)));
}

}  // namespace repo
}  // namespace qv_git
