#include "diff_reader.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <memory>
#include <mutex>

#include "reader_pool.hpp"

namespace qv_git::driver {
namespace diff_tree {
namespace {

// How the end of an answer is found.
enum class Ending { echo_line, raw_records };

// diff-tree flushes after a line it cannot parse, which it echoes as it is,
// but not after every request: each request ends with such a line, and the
// answer is read up to its echo. No commit id, diff header or diff line can
// begin with its word.
std::string sentinel(std::uint64_t counter) { return fmt::format("quorvell-end {}\n", counter); }

// Whether the answer holds the id line of each commit asked, in order, and
// nothing before the first: with --always every commit git could read has
// one, and one it could not has none, which is git's error to word.
bool in_step(const Bytes& answer, const std::vector<Oid>& commits, std::string_view prefix) {
  std::string_view rest(reinterpret_cast<const char*>(answer.data()), answer.size());
  std::size_t next = 0;
  bool first = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const bool id_line = next < commits.size() && line.size() == prefix.size() + commits[next].text().size() &&
                         line.starts_with(prefix) && line.ends_with(commits[next].text());
    if (first && !id_line) return false;
    first = false;
    if (id_line) ++next;
  }
  return next == commits.size();
}

// With -z a path may hold a line feed, so a path can read as the echo. Raw
// records are walked field by field instead, after the line naming the two
// trees: the answer ends where a record would begin and the echo stands.
struct RawWalk {
  std::size_t at = 0;  // where the next record begins
  bool header = false;

  bool ended(const Bytes& answer, std::string_view end) {
    std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
    if (text == end) return true;  // a line git refused prints nothing
    if (!header) {
      const auto line_end = text.find('\n');
      if (line_end == std::string_view::npos) return false;
      at = line_end + 1;
      header = true;
    }
    while (at < text.size()) {
      std::string_view rest = text.substr(at);
      if (rest == end) return true;
      // Anything but a record there would leave the end unknown: the echo, if
      // it comes, ends the answer, which then does not parse.
      if (rest.front() != ':') return rest.size() >= end.size() && rest.ends_with(end);
      const auto status_end = rest.find('\0');
      if (status_end == std::string_view::npos) return false;
      const std::string_view status = rest.substr(0, status_end);
      const std::size_t letter = status.rfind(' ');
      const bool two_paths = letter != std::string_view::npos && letter + 1 < status.size() &&
                             (status[letter + 1] == 'R' || status[letter + 1] == 'C');
      std::size_t next = status_end + 1;
      for (int path = 0; path < (two_paths ? 2 : 1); ++path) {
        const auto path_end = rest.find('\0', next);
        if (path_end == std::string_view::npos) return false;
        next = path_end + 1;
      }
      at += next;
    }
    return false;
  }
};

// One `git diff-tree --stdin`, asked by one thread at a time.
class Reader : public LongLivedGit {
 public:
  using LongLivedGit::LongLivedGit;

  // The answer to `lines` (each a request line with its line feed), when `in_step` takes it.
  std::optional<Bytes> exchange(const std::string& lines, const std::function<bool(const Bytes&)>& in_step,
                                Ending ending) {
    return guarded([&] { return exchange_held(lines, in_step, ending); });
  }

 private:
  std::optional<Bytes> exchange_held(const std::string& lines, const std::function<bool(const Bytes&)>& in_step,
                                     Ending ending) {
    std::string request = lines;
    const std::string end = sentinel(++counter_);
    request += end;
    Bytes answer;
    std::uint8_t chunk[65536];
    RawWalk walk;
    // Read up to the echo: nothing comes after it until the next request.
    auto ended = [&] {
      if (ending == Ending::raw_records) return walk.ended(answer, end);
      if (answer.size() < end.size()) return false;
      std::string_view tail(reinterpret_cast<const char*>(answer.data() + answer.size() - end.size()), end.size());
      return tail == end && (answer.size() == end.size() || answer[answer.size() - end.size() - 1] == '\n');
    };
    auto took = [&](std::span<std::uint8_t> into, std::size_t n) {
      answer.insert(answer.end(), into.data(), into.data() + n);
      return true;
    };
    if (!talk(request, ended, [&] { return std::span<std::uint8_t>(chunk, sizeof chunk); }, took)) {
      return std::nullopt;
    }
    answer.resize(answer.size() - end.size());
    if (!in_step(answer)) return std::nullopt;
    return answer;
  }

  std::uint64_t counter_ = 0;
};

std::string key_of(const Repo& repo, const std::vector<std::string>& options) {
  std::string key = repo.root().string();
  for (const auto& option : options) key += '\0' + option;
  return key;
}

// The open readers by repository and options.
using Pool = ReaderPool<Reader>;

Pool& pool() {
  // Never destroyed: the keeper thread may still sleep in it while the program exits.
  static Pool& pool = *new Pool("git-diff-readers");
  return pool;
}

}  // namespace
}  // namespace diff_tree

namespace {

using diff_tree::Ending;

std::optional<Bytes> ask(const Repo& repo, const std::vector<std::string>& options, const std::string& lines,
                         const std::function<bool(const Bytes&)>& in_step, Ending ending = Ending::echo_line,
                         std::optional<std::string_view> index_file = std::nullopt) {
  std::string key = diff_tree::key_of(repo, options);
  if (index_file) key += std::string("\0GIT_INDEX_FILE=", 16) + std::string(*index_file);
  auto reader = diff_tree::pool().acquire(key, repo.root(),
                                          [&](const FolderMark& mark) -> std::shared_ptr<diff_tree::Reader> {
                                            auto command = repo.command(options);
                                            command.stdin_ = process::Stdio::pipe;
                                            // Its complaints are git's to word in the one-shot run asked instead.
                                            command.stderr_ = process::Stdio::null;
                                            if (index_file) command.set_env("GIT_INDEX_FILE", std::string(*index_file));
                                            auto child = process::spawn(command);
                                            if (!child) return nullptr;
                                            return std::make_shared<diff_tree::Reader>(std::move(*child), mark);
                                          });
  if (!reader) return std::nullopt;
  auto answer = reader->exchange(lines, in_step, ending);
  diff_tree::pool().release(key, reader);
  return answer;
}

}  // namespace

std::optional<Bytes> reader_diffs(const Repo& repo, const std::vector<std::string>& options,
                                  const std::vector<Oid>& commits, std::string_view id_prefix) {
  if (commits.empty()) return Bytes();
  std::string lines;
  for (const Oid& commit : commits) lines += commit.text() + '\n';
  return ask(repo, options, lines, [&](const Bytes& answer) { return diff_tree::in_step(answer, commits, id_prefix); });
}

std::optional<Bytes> reader_tree_diff(const Repo& repo, const std::vector<std::string>& options, const Oid& from,
                                      const Oid& to) {
  // The answer is the diff alone, no id line: any answer that ends at the echo is it.
  return ask(repo, options, from.text() + ' ' + to.text() + '\n', [](const Bytes&) { return true; });
}

std::optional<Bytes> reader_raw_tree_diff(const Repo& repo, const std::vector<std::string>& options, const Oid& from,
                                          const Oid& to) {
  // Git names the two trees on a line of their own before their records.
  const std::string header = from.text() + ' ' + to.text() + '\n';
  auto answer = ask(repo, options, header, [&](const Bytes& answer) {
    return std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()).starts_with(header);
  }, Ending::raw_records, kNoIndex);
  if (!answer) return std::nullopt;
  answer->erase(answer->begin(), answer->begin() + static_cast<std::ptrdiff_t>(header.size()));
  return answer;
}

std::size_t open_diff_readers() { return diff_tree::pool().open(); }

std::vector<int> diff_reader_pids(const Repo& repo) {
  const std::string prefix = repo.root().string() + '\0';
  return diff_tree::pool().pids([&](const std::string& key) { return key.starts_with(prefix); });
}

}  // namespace qv_git::driver
