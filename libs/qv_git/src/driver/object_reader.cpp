#include "object_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "git_run.hpp"
#include "qv_git/parallel.hpp"
#include "qv_git/tree.hpp"
#include "reader_pool.hpp"
#include "last_error.hpp"
#include "lines.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_git::driver {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than any header line cat-file writes for a name we sent.
constexpr std::size_t kHeaderSlack = 256;

// How many readers a repository may keep when a test sets it; zero for the machine's own count.
std::atomic<std::size_t> readers_set{0};

bool refused_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool is_type(std::string_view type) {
  return type == "blob" || type == "tree" || type == "commit" || type == "tag";
}

// Why an exchange gave no answer: the reader is ended either way, and the read
// asked again of a one-shot git.
struct Broken {};

// Reads the answers of cat-file's default format, "<id> <type> <size>" or
// "<name> missing", each by its announced size and never past it.
class AnswerReader {
 public:
  AnswerReader(const std::vector<ObjectName>& names, bool with_bytes) : names_(names), with_bytes_(with_bytes) {
    answers_.reserve(names.size());
  }

  bool done() const { return answers_.size() == names_.size() && !body_; }
  std::vector<std::optional<Object>> take() { return std::move(answers_); }

  // Where the next bytes read may go: straight into an object's bytes while
  // one is being read, so that a large blob is copied once.
  std::span<std::uint8_t> space(std::span<std::uint8_t> chunk) {
    if (body_ && filled_ < wanted_) {
      auto& bytes = answers_.back()->bytes;
      return std::span<std::uint8_t>(bytes.data() + filled_, std::min<std::size_t>(wanted_ - filled_, 1 << 20));
    }
    return chunk;
  }

  // Takes `count` bytes just read into `space(chunk)`; false when they do not parse.
  bool took(std::span<std::uint8_t> into, std::size_t count) {
    if (body_ && filled_ < wanted_ && into.data() != nullptr && count > 0 &&
        into.data() == answers_.back()->bytes.data() + filled_) {
      filled_ += count;
      return true;
    }
    pending_.append(reinterpret_cast<const char*>(into.data()), count);
    return parse();
  }

  // Parses what is pending; false when it does not parse.
  bool parse() {
    std::size_t at = 0;
    for (;;) {
      if (body_) {
        std::size_t copy = std::min(wanted_ - filled_, pending_.size() - at);
        if (copy > 0) {
          std::memcpy(answers_.back()->bytes.data() + filled_, pending_.data() + at, copy);
          filled_ += copy;
          at += copy;
        }
        if (filled_ < wanted_ || at == pending_.size()) break;
        // The bytes are followed by one line feed.
        if (pending_[at] != '\n') return false;
        ++at;
        body_ = false;
        continue;
      }
      if (at == pending_.size()) break;
      // Bytes after the last answer: the exchange is out of step.
      if (answers_.size() == names_.size()) return false;
      auto end = pending_.find('\n', at);
      if (end == std::string::npos) {
        if (pending_.size() - at > names_[answers_.size()].text().size() + kHeaderSlack) return false;
        break;
      }
      if (!header(std::string_view(pending_).substr(at, end - at))) return false;
      at = end + 1;
    }
    pending_.erase(0, at);
    return true;
  }

 private:
  bool header(std::string_view line) {
    const std::string& name = names_[answers_.size()].text();
    if (line.size() == name.size() + 8 && line.starts_with(name) && line.ends_with(" missing")) {
      answers_.emplace_back();
      return true;
    }
    // A short id or a name that fits several objects names none of them for certain.
    if (line.size() == name.size() + 10 && line.starts_with(name) && line.ends_with(" ambiguous")) {
      answers_.emplace_back();
      return true;
    }
    auto first = line.find(' ');
    auto last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return false;
    auto id = Oid::parse(line.substr(0, first));
    std::string_view type = line.substr(first + 1, last - first - 1);
    auto size = repo::unsigned_number<std::uint64_t>(line.substr(last + 1));
    if (!id || id->text().size() != first || !is_type(type) || !size) return false;
    Object object{.info = ObjectInfo{.id = std::move(*id), .type = std::string(type), .size = *size}};
    if (with_bytes_) {
      object.bytes.resize(*size);
      body_ = true;
      wanted_ = *size;
      filled_ = 0;
    }
    answers_.emplace_back(std::move(object));
    return true;
  }

  const std::vector<ObjectName>& names_;
  bool with_bytes_;
  std::vector<std::optional<Object>> answers_;
  std::string pending_;
  bool body_ = false;  // the last answer's bytes and line feed are still to come
  std::size_t wanted_ = 0;
  std::size_t filled_ = 0;
};

std::string request_of(const std::vector<ObjectName>& names, bool with_bytes) {
  std::string request;
  for (const ObjectName& name : names) {
    request += with_bytes ? "contents " : "info ";
    request += name.text();
    request += '\n';
  }
  request += "flush\n";
  return request;
}

// One `git cat-file --batch-command --buffer`, asked by one thread at a time.
class Reader : public LongLivedGit {
 public:
  using LongLivedGit::LongLivedGit;

  // The answers to `names`, each in full; none when the reader broke, which
  // ends it, or when another thread's exchange holds it.
  std::optional<std::vector<std::optional<Object>>> exchange(const std::vector<ObjectName>& names, bool with_bytes) {
    return guarded_unless_busy([&] { return exchange_held(names, with_bytes); });
  }

 private:
  std::optional<std::vector<std::optional<Object>>> exchange_held(const std::vector<ObjectName>& names,
                                                                   bool with_bytes) {
    const std::string request = request_of(names, with_bytes);
    AnswerReader reader(names, with_bytes);
    std::vector<std::uint8_t> chunk(65536);
    if (!talk(
            request, [&] { return reader.done(); }, [&] { return reader.space(chunk); },
            [&](std::span<std::uint8_t> into, std::size_t n) { return reader.took(into, n); })) {
      return std::nullopt;
    }
    return reader.take();
  }

};

// The open readers by repository root, a few to a repository.
class Pool {
 public:
  // A reader of `repo` that no other exchange holds, started when it has
  // none, or when its repository was replaced since; none when every one it
  // may keep is busy, or it cannot start: the caller asks a git of its own
  // rather than wait behind another thread's exchange. Released when the
  // lease ends.
  class Lease {
   public:
    Lease(Pool& pool, std::string key, std::shared_ptr<Reader> reader)
        : pool_(pool), key_(std::move(key)), reader_(std::move(reader)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (reader_) pool_.readers_.release(key_, reader_);
    }
    Reader* operator->() const { return reader_.get(); }
    explicit operator bool() const { return reader_ != nullptr; }

   private:
    Pool& pool_;
    std::string key_;
    std::shared_ptr<Reader> reader_;
  };

  Lease acquire(const Repo& repo) {
    auto [key, reader] = readers_.acquire_idle(repo.root().string(), most_per_repository(), repo.root(),
                                               [&repo](const FolderMark& mark) -> std::shared_ptr<Reader> {
      auto command = repo.command({"cat-file", "--batch-command", "--buffer"});
      command.stdin_ = process::Stdio::pipe;
      // Nothing reads its complaints while it runs; when it stops answering the
      // one-shot git asked instead gives them.
      command.stderr_ = process::Stdio::null;
      auto child = process::spawn(command);
      if (!child) return nullptr;
      return std::make_shared<Reader>(std::move(*child), mark);
    });
    return Lease(*this, std::move(key), std::move(reader));
  }
  std::size_t open() { return readers_.open(); }
  void close_all() { readers_.close_all(); }
  std::optional<int> pid_of(const Repo& repo) {
    auto pids = readers_.pids([key = repo.root().string()](const std::string& each) { return each == key; });
    if (pids.empty()) return std::nullopt;
    return pids.front();
  }

 private:
  // The architecture reads the blobs of one repository from as many threads
  // as the machine runs; a few readers keep them from queueing at one, and
  // more would mostly hold processes open. Two at least, for the reads that
  // go on beside another on a machine of one core.
  static std::size_t most_per_repository() { return tree::object_readers_per_repository(); }

  ReaderPool<Reader> readers_{"git-object-readers"};
};

Pool& pool() {
  // Never destroyed: the keeper thread may still sleep in it while the program exits.
  static Pool& pool = *new Pool;
  return pool;
}

// The exchange asked of a one-shot git, for when no reader could answer.
Result<std::vector<std::optional<Object>>> one_shot(const Repo& repo, const std::vector<ObjectName>& names,
                                                    bool with_bytes) {
  const std::string request = request_of(names, with_bytes);
  auto out = repo.run_with_input({"cat-file", "--batch-command", "--buffer"},
                                ByteView(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
  if (!out) return std::unexpected(out.error());
  AnswerReader reader(names, with_bytes);
  if (!reader.took(std::span<std::uint8_t>(out->data(), out->size()), out->size()) || !reader.done()) {
    return std::unexpected(GitError::unexpected("cat-file --batch-command"));
  }
  return reader.take();
}

std::optional<std::vector<std::optional<Object>>> ask_reader(const Repo& repo, const std::vector<ObjectName>& names,
                                                              bool with_bytes) {
  if (names.empty()) return std::vector<std::optional<Object>>();
  auto reader = pool().acquire(repo);
  if (!reader) return std::nullopt;
  return reader->exchange(names, with_bytes);
}

Result<std::vector<std::optional<Object>>> ask(const Repo& repo, const std::vector<ObjectName>& names,
                                               bool with_bytes) {
  if (auto answers = ask_reader(repo, names, with_bytes)) return std::move(*answers);
  return one_shot(repo, names, with_bytes);
}

std::vector<std::optional<ObjectInfo>> infos_of(std::vector<std::optional<Object>> answers) {
  std::vector<std::optional<ObjectInfo>> infos;
  infos.reserve(answers.size());
  for (auto& answer : answers) {
    infos.push_back(answer ? std::optional<ObjectInfo>(std::move(answer->info)) : std::nullopt);
  }
  return infos;
}

}  // namespace

Result<ObjectName> ObjectName::parse(std::string_view text) {
  if (text.empty() || text.starts_with('-') || std::ranges::any_of(text, [](char c) { return c == ' ' || refused_byte(c); })) {
    return std::unexpected(GitError::message(
        fmt::format("the object name \"{}\" cannot be asked of git's object reader", qv_model::utf8::lossy(text))));
  }
  return ObjectName(std::string(text));
}

std::optional<ObjectName> ObjectName::plain(std::string_view revision) {
  // cat-file finds a ref by its short name ("origin/main") as rev-parse does,
  // with the same code of git's; peels, paths, ranges and reflog entries stay
  // with the callers' own git runs.
  bool named = !revision.empty() && !revision.starts_with('-') && revision.find("..") == std::string_view::npos &&
               std::ranges::all_of(revision, [](char c) {
                 return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-';
               });
  if (!named) return std::nullopt;
  auto name = parse(revision);
  if (!name) return std::nullopt;
  return std::move(*name);
}

ObjectName ObjectName::of(const Oid& id) { return ObjectName(id.text()); }

Result<ObjectName> ObjectName::at(const Oid& id, std::string_view path) {
  return at(of(id), path);
}

Result<ObjectName> ObjectName::at(const ObjectName& treeish, std::string_view path) {
  if (std::ranges::any_of(path, [](char c) { return c == '\n' || c == '\r' || c == '\0'; })) {
    return std::unexpected(GitError::message(
        fmt::format("the path \"{}\" cannot be asked of git's object reader", qv_model::utf8::lossy(path))));
  }
  return ObjectName(treeish.text() + ":" + std::string(path));
}

Result<std::vector<std::optional<ObjectInfo>>> info(const Repo& repo, const std::vector<ObjectName>& names) {
  auto answers = ask(repo, names, false);
  if (!answers) return std::unexpected(answers.error());
  return infos_of(std::move(*answers));
}

std::optional<std::vector<std::optional<ObjectInfo>>> reader_info(const Repo& repo,
                                                                  const std::vector<ObjectName>& names) {
  auto answers = ask_reader(repo, names, false);
  if (!answers) return std::nullopt;
  return infos_of(std::move(*answers));
}

std::optional<std::vector<std::optional<Object>>> reader_contents(const Repo& repo,
                                                                  const std::vector<ObjectName>& names) {
  return ask_reader(repo, names, true);
}

std::optional<std::pair<Oid, Oid>> reader_trees(const Repo& repo, const Oid& from, const Oid& to) {
  std::vector<ObjectName> names;
  for (const Oid& commit : {from, to}) {
    auto name = ObjectName::parse(commit.text() + "^{tree}");
    if (!name) return std::nullopt;
    names.push_back(std::move(*name));
  }
  auto found = reader_info(repo, names);
  if (!found || found->size() != 2 || !(*found)[0] || !(*found)[1] || (*found)[0]->type != "tree" ||
      (*found)[1]->type != "tree") {
    return std::nullopt;
  }
  return std::pair((*found)[0]->id, (*found)[1]->id);
}

Result<std::vector<std::optional<Object>>> contents(const Repo& repo, const std::vector<ObjectName>& names) {
  return ask(repo, names, true);
}

namespace {

// Whether the bytes of the object `info` tells of are to be read.
bool small(const std::optional<ObjectInfo>& info, std::uint64_t limit, std::string_view type) {
  return info && info->size <= limit && (type.empty() || info->type == type);
}

// The names to read the bytes of, by their ids, so that a ref moved between
// the two exchanges cannot mix two objects.
std::vector<ObjectName> small_names(const std::vector<std::optional<ObjectInfo>>& infos, std::uint64_t limit,
                                    std::string_view type) {
  std::vector<ObjectName> names;
  for (const auto& found : infos) {
    if (small(found, limit, type)) names.push_back(ObjectName::of(found->id));
  }
  return names;
}

// `infos` with the bytes `read` of their small ones; none when one of those
// was gone by the second exchange.
std::optional<std::vector<std::optional<Object>>> with_small_bytes(std::vector<std::optional<ObjectInfo>> infos,
                                                                   std::vector<std::optional<Object>> read,
                                                                   std::uint64_t limit, std::string_view type) {
  std::vector<std::optional<Object>> objects;
  objects.reserve(infos.size());
  std::size_t next = 0;
  for (auto& found : infos) {
    if (!found) {
      objects.emplace_back();
    } else if (!small(found, limit, type)) {
      objects.push_back(Object{.info = std::move(*found)});
    } else {
      auto& object = read[next++];
      if (!object) return std::nullopt;
      objects.push_back(std::move(*object));
    }
  }
  return objects;
}

}  // namespace

Result<std::vector<std::optional<Object>>> contents_up_to(const Repo& repo, const std::vector<ObjectName>& names,
                                                          std::uint64_t limit) {
  auto infos = info(repo, names);
  if (!infos) return std::unexpected(infos.error());
  auto read = contents(repo, small_names(*infos, limit, {}));
  if (!read) return std::unexpected(read.error());
  auto objects = with_small_bytes(std::move(*infos), std::move(*read), limit, {});
  // Gone between the two exchanges: the object store lost it, which is git's answer now.
  if (!objects) return std::unexpected(GitError::unexpected("cat-file --batch-command"));
  return std::move(*objects);
}

std::optional<std::vector<std::optional<Object>>> reader_contents_up_to(const Repo& repo,
                                                                        const std::vector<ObjectName>& names,
                                                                        std::uint64_t limit, std::string_view type) {
  if (names.empty()) return std::vector<std::optional<Object>>();
  // One reader for both exchanges: each caller's pair goes to a reader of its own.
  auto reader = pool().acquire(repo);
  if (!reader) return std::nullopt;
  auto told = reader->exchange(names, false);
  if (!told) return std::nullopt;
  auto infos = infos_of(std::move(*told));
  auto wanted = small_names(infos, limit, type);
  std::vector<std::optional<Object>> read;
  if (!wanted.empty()) {
    auto answers = reader->exchange(wanted, true);
    if (!answers) return std::nullopt;
    read = std::move(*answers);
  }
  return with_small_bytes(std::move(infos), std::move(read), limit, type);
}

Result<std::vector<RawTreeEntry>> parse_tree(ByteView bytes, std::size_t id_size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<RawTreeEntry> entries;
  std::string_view rest = repo::as_chars(bytes);
  auto bad = [] { return std::unexpected(GitError::unexpected("cat-file --batch-command")); };
  while (!rest.empty()) {
    auto space = rest.find(' ');
    auto nul = rest.find('\0');
    if (space == std::string_view::npos || nul == std::string_view::npos || space > nul || space == 0 ||
        nul + 1 + id_size > rest.size()) {
      return bad();
    }
    std::uint32_t mode = 0;
    for (char c : rest.substr(0, space)) {
      if (c < '0' || c > '7') return bad();
      mode = mode * 8 + static_cast<std::uint32_t>(c - '0');
    }
    // Old trees hold modes such as 100664; git reads every mode as one of five.
    switch (mode & 0170000) {
      case 0100000: mode = (mode & 0100) ? 0100755 : 0100644; break;
      case 0120000: mode = 0120000; break;
      case 040000: mode = 040000; break;
      default: mode = 0160000; break;
    }
    std::string hex;
    hex.reserve(id_size * 2);
    for (unsigned char c : rest.substr(nul + 1, id_size)) {
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    auto id = Oid::parse(hex);
    if (!id) return bad();
    entries.push_back(RawTreeEntry{.mode = mode, .name = std::string(rest.substr(space + 1, nul - space - 1)),
                                   .id = std::move(*id)});
    rest.remove_prefix(nul + 1 + id_size);
  }
  return entries;
}

std::optional<TreeWalk> reader_tree_walk(const Repo& repo, const ObjectName& root) {
  // One reader for every level: the walk is one caller's, and costs a round trip a level.
  auto reader = pool().acquire(repo);
  if (!reader) return std::nullopt;
  std::optional<TreeWalk> walk;
  std::vector<ObjectName> level = {root};
  while (!level.empty()) {
    auto answers = reader->exchange(level, true);
    if (!answers) return std::nullopt;
    std::vector<ObjectName> below;
    for (auto& answer : *answers) {
      // Missing, or an entry of a folder's mode that is no tree: ls-tree words it.
      if (!answer || answer->info.type != "tree") return std::nullopt;
      if (!walk) walk = TreeWalk{.root = answer->info.id};
      auto entries = parse_tree(answer->bytes, answer->info.id.text().size() / 2);
      if (!entries) return std::nullopt;
      for (const RawTreeEntry& entry : *entries) {
        // git refuses a tree with a nameless entry.
        if (entry.name.empty()) return std::nullopt;
        if (entry.mode != 040000 || walk->trees.contains(entry.id)) continue;
        // Held twice within a level (two folders of the same files), asked once.
        walk->trees.emplace(entry.id, std::vector<RawTreeEntry>());
        below.push_back(ObjectName::of(entry.id));
      }
      walk->trees.insert_or_assign(std::move(answer->info.id), std::move(*entries));
    }
    level = std::move(below);
  }
  return walk;
}

bool is_plain_path(std::string_view path) {
  for (std::string_view rest = path;;) {
    auto part = rest.substr(0, rest.find('/'));
    if (part.empty() || part == "." || part == "..") return false;
    if (part.size() == rest.size()) return true;
    rest.remove_prefix(part.size() + 1);
  }
}

std::size_t open_readers() { return pool().open(); }

void close_readers() { pool().close_all(); }

std::optional<int> reader_pid(const Repo& repo) { return pool().pid_of(repo); }

void set_quiet_limit(std::chrono::milliseconds limit) { quiet_limit_ms = limit.count(); }

void set_readers_per_repository(std::size_t most) { readers_set = most; }

}  // namespace qv_git::driver

namespace qv_git::tree {

void end_object_readers() { driver::close_readers(); }

std::size_t object_readers_per_repository() {
  static const std::size_t most = std::clamp<std::size_t>(parallel::detail::available_parallelism().value_or(1), 2, 8);
  const std::size_t set = driver::readers_set.load();
  return set > 0 ? set : most;
}

}  // namespace qv_git::tree
