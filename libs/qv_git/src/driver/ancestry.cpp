#include "ancestry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "file_stamp.hpp"
#include "lines.hpp"
#include "object_reader.hpp"
#include "refs.hpp"

namespace qv_git::driver {
namespace {

namespace fs = std::filesystem;

// What a walk needs of a commit. Commit objects never change, so it is kept by id.
struct Node {
  std::vector<std::string> parents;
  std::uint64_t date = 0;  // the committer's time, as git reads it for its queue
};

// git's own reading of a commit's header: "tree", then the "parent" lines
// that follow it at once, then the time after the first '>' of a "committer"
// line that follows an "author" line (0 when the header is not so). None for
// what git would not take for a commit.
std::optional<Node> parse_commit(std::string_view object, std::size_t hex_size) {
  Node node;
  if (!object.starts_with("tree ") || object.size() < 5 + hex_size + 1 || object[5 + hex_size] != '\n') {
    return std::nullopt;
  }
  object.remove_prefix(5 + hex_size + 1);
  while (object.starts_with("parent ")) {
    if (object.size() < 7 + hex_size + 1 || object[7 + hex_size] != '\n') return std::nullopt;
    auto parent = Oid::parse(object.substr(7, hex_size));
    if (!parent) return std::nullopt;
    node.parents.push_back(parent->text());
    object.remove_prefix(7 + hex_size + 1);
  }
  if (!object.starts_with("author")) return node;
  auto line_end = object.find('\n');
  if (line_end == std::string_view::npos) return node;
  object.remove_prefix(line_end + 1);
  if (!object.starts_with("committer")) return node;
  auto address_end = object.find('>');
  if (address_end == std::string_view::npos) return node;
  object.remove_prefix(address_end + 1);
  line_end = object.find('\n');
  if (line_end == std::string_view::npos) return node;
  // strtoumax as git uses it: leading blanks, digits, whatever follows ignored.
  std::string digits(object.substr(0, line_end));
  node.date = std::strtoumax(digits.c_str(), nullptr, 10);
  return node;
}

// The parsed commits of each repository, bounded: a full cache starts over.
class Commits {
 public:
  std::optional<Node> find(const std::string& id) {
    std::lock_guard hold(lock_);
    auto found = nodes_.find(id);
    if (found == nodes_.end()) return std::nullopt;
    return found->second;
  }
  void keep(const std::string& id, const Node& node) {
    std::lock_guard hold(lock_);
    if (nodes_.size() >= kKept) nodes_.clear();
    nodes_.insert_or_assign(id, node);
  }

 private:
  static constexpr std::size_t kKept = 50'000;
  std::mutex lock_;
  std::unordered_map<std::string, Node> nodes_;
};

// Held while a walk uses it: the caches of many repositories are let go together.
std::shared_ptr<Commits> commits_of(const Repo& repo) {
  static constexpr std::size_t kRepositories = 64;
  static std::mutex lock;
  // Never destroyed: a background thread may still walk while the program exits.
  static auto& all = *new std::map<std::string, std::shared_ptr<Commits>>;
  std::lock_guard hold(lock);
  if (all.size() >= kRepositories && !all.contains(repo.root().string())) all.clear();
  auto& slot = all[repo.root().string()];
  if (!slot) slot = std::make_shared<Commits>();
  return slot;
}

// What changes the parents git sees beyond the commits' own: the shallow
// boundary, read here; replace refs and grafts, which send the walk to git.
struct History {
  std::unordered_set<std::string> shallow;
};

std::optional<History> read_history(const fs::path& common) {
  std::error_code error;
  if (fs::exists(common / "info" / "grafts", error) || error) return std::nullopt;
  if (fs::exists(common / "refs" / "replace", error)) {
    for (auto it = fs::recursive_directory_iterator(common / "refs" / "replace", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_directory()) return std::nullopt;
    }
    if (error) return std::nullopt;
  }
  if (std::ifstream packed(common / "packed-refs"); packed) {
    for (std::string line; std::getline(packed, line);) {
      if (line.find(" refs/replace/") != std::string::npos) return std::nullopt;
    }
  }
  History history;
  if (std::ifstream shallow(common / "shallow"); shallow) {
    for (std::string line; std::getline(shallow, line);) {
      if (!line.empty()) history.shallow.insert(line);
    }
  } else if (fs::exists(common / "shallow", error)) {
    return std::nullopt;
  }
  return history;
}

// Read again only when one of its files changed: a packed-refs file may be large.
std::optional<History> history_of(const Repo& repo) {
  auto folders = git_folders(repo.root());
  if (!folders) return std::nullopt;
  const fs::path* common = &folders->common_dir;
  auto stamp_of = [](const fs::path& common) {
    std::vector<fs::path> paths;
    for (const char* name : {"packed-refs", "shallow", "refs/replace", "info/grafts"}) paths.push_back(common / name);
    return Stamps::of(std::move(paths)).stamps;
  };
  struct Known {
    std::vector<FileStamp> stamp;
    std::optional<History> history;
  };
  static std::mutex lock;
  static auto& known = *new std::map<std::string, Known>;
  const std::vector<FileStamp> stamp = stamp_of(*common);
  {
    std::lock_guard hold(lock);
    if (auto found = known.find(common->string()); found != known.end() && found->second.stamp == stamp) {
      return found->second.history;
    }
  }
  auto history = read_history(*common);
  // Kept only when nothing changed while it was read.
  if (stamp_of(*common) == stamp) {
    std::lock_guard hold(lock);
    if (known.size() >= 64) known.clear();
    known.insert_or_assign(common->string(), Known{stamp, history});
  }
  return history;
}

constexpr unsigned kParent1 = 1, kParent2 = 2, kStale = 4, kResult = 8;

std::atomic<std::size_t> walk_limit{kWalkBound};

// One walk's marks over the commits it met; commits come from the cache or,
// a whole frontier at a time, from the object reader.
class Walk {
 public:
  Walk(const Repo& repo, History history) : repo_(repo), commits_(commits_of(repo)), history_(std::move(history)) {}

  // The commit `revision` names, loaded; none when it names none, or on failure (`failed_`).
  std::optional<std::string> resolve(std::string_view revision) {
    auto name = ObjectName::parse(std::string(revision) + "^{commit}");
    if (!name) {
      failed_ = true;
      return std::nullopt;
    }
    auto found = reader_info(repo_, {*name});
    if (!found) {
      failed_ = true;
      return std::nullopt;
    }
    if (!found->front() || found->front()->type != "commit") return std::nullopt;
    std::string id = found->front()->id.text();
    hex_size_ = id.size();
    if (!load({id})) return std::nullopt;
    return id;
  }

  bool failed() const { return failed_; }
  // The commit `id`, read if it was not; none on failure.
  const Node* loaded(const std::string& id) { return load({id}) ? &node(id) : nullptr; }
  const Node& node(const std::string& id) const { return nodes_.at(id); }
  unsigned& flags(const std::string& id) { return flags_[id]; }
  void clear_flags() { flags_.clear(); }

  // git's paint_down_to_common: gives the commits found reachable from `one`
  // and from one of `twos` whose parents were then marked stale; none on failure.
  std::optional<std::vector<std::string>> paint(const std::string& one, const std::vector<std::string>& twos) {
    std::vector<std::string> result;
    flags(one) |= kParent1;
    if (twos.empty()) return std::vector<std::string>{one};
    queue_.clear();
    put(one);
    for (const auto& two : twos) {
      flags(two) |= kParent2;
      put(two);
    }
    while (std::ranges::any_of(queue_, [&](const Queued& q) { return !(flags(q.id) & kStale); })) {
      auto next = pop();
      if (!next) return std::nullopt;
      const std::string id = std::move(*next);
      unsigned marks = flags(id) & (kParent1 | kParent2 | kStale);
      if (marks == (kParent1 | kParent2)) {
        if (!(flags(id) & kResult)) {
          flags(id) |= kResult;
          result.push_back(id);
        }
        marks |= kStale;
      }
      const auto parents = node(id).parents;
      if (!load_frontier(parents)) return std::nullopt;
      for (const std::string& parent : parents) {
        if ((flags(parent) & marks) == marks) continue;
        flags(parent) |= marks;
        put(parent);
      }
    }
    return result;
  }

  // The commits reachable from `one` alone and from `two` alone; none on
  // failure or where a parent is newer than its child. Marks spread down in
  // date order until none of one side is left queued and everything queued is
  // older than every commit found of one side: without a parent newer than its
  // child, nothing below can then be reachable from one side only, or be one
  // already counted that the other side reaches too.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> apart(const std::string& one, const std::string& two) {
    constexpr unsigned kBoth = kParent1 | kParent2;
    auto one_sided = [&](const std::string& id) { return (flags(id) & kBoth) != kBoth; };
    flags(one) |= kParent1;
    flags(two) |= kParent2;
    queue_.clear();
    put(one);
    if (two != one) put(two);
    std::uint64_t oldest_apart = UINT64_MAX;
    while (!queue_.empty()) {
      if (queue_.front().date < oldest_apart &&
          std::ranges::none_of(queue_, [&](const Queued& q) { return one_sided(q.id); })) {
        break;
      }
      auto next = pop();
      if (!next) return std::nullopt;
      const std::string id = std::move(*next);
      const unsigned marks = flags(id) & kBoth;
      const std::uint64_t date = node(id).date;
      if (marks != kBoth) oldest_apart = std::min(oldest_apart, date);
      const auto parents = node(id).parents;
      if (!load_frontier(parents)) return std::nullopt;
      for (const std::string& parent : parents) {
        if (node(parent).date > date) {
          failed_ = true;
          return std::nullopt;
        }
        if ((flags(parent) & marks) == marks) continue;
        flags(parent) |= marks;
        put(parent);
      }
    }
    std::pair<std::uint32_t, std::uint32_t> counts{0, 0};
    for (const auto& [id, marks] : flags_) {
      if ((marks & kBoth) == kParent1) ++counts.first;
      if ((marks & kBoth) == kParent2) ++counts.second;
    }
    return counts;
  }

 private:
  struct Queued {
    std::uint64_t date;
    std::uint64_t order;
    std::string id;
  };
  // Newest first, the first queued first among equals.
  static bool later(const Queued& a, const Queued& b) {
    return a.date != b.date ? a.date < b.date : a.order > b.order;
  }
  // The newest commit queued; none past the walk's bound.
  std::optional<std::string> pop() {
    std::ranges::pop_heap(queue_, later);
    std::string id = std::move(queue_.back().id);
    queue_.pop_back();
    if (++visited_ > bound_) {
      failed_ = true;
      return std::nullopt;
    }
    return id;
  }
  void put(const std::string& id) {
    queue_.push_back({node(id).date, next_order_++, id});
    std::ranges::push_heap(queue_, later);
  }

  // `wanted` loaded, and with them the parents of everything queued: one exchange for the frontier.
  bool load_frontier(const std::vector<std::string>& wanted) {
    if (std::ranges::all_of(wanted, [&](const std::string& id) { return nodes_.contains(id); })) return true;
    std::vector<std::string> ids = wanted;
    for (const Queued& q : queue_) {
      if (ids.size() >= kBatch) break;
      for (const auto& parent : node(q.id).parents) ids.push_back(parent);
    }
    return load(ids);
  }

  bool load(const std::vector<std::string>& ids) {
    std::vector<ObjectName> names;
    std::vector<std::string> asked;
    for (const std::string& id : ids) {
      if (nodes_.contains(id) || std::ranges::find(asked, id) != asked.end()) continue;
      if (auto kept = commits_->find(id)) {
        take(id, std::move(*kept));
        continue;
      }
      auto checked = Oid::parse(id);
      if (!checked) return fail();
      names.push_back(ObjectName::of(*checked));
      asked.push_back(id);
    }
    if (names.empty()) return true;
    auto read = reader_contents(repo_, names);
    if (!read || read->size() != names.size()) return fail();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& object = (*read)[i];
      // A parent git cannot read is git's error to word.
      if (!object || object->info.type != "commit") return fail();
      auto node = parse_commit(repo::as_chars(object->bytes), hex_size_);
      if (!node) return fail();
      commits_->keep(asked[i], *node);
      take(asked[i], std::move(*node));
    }
    return true;
  }

  void take(const std::string& id, Node node) {
    if (history_.shallow.contains(id)) node.parents.clear();
    nodes_.insert_or_assign(id, std::move(node));
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  static constexpr std::size_t kBatch = 2048;
  const Repo& repo_;
  std::shared_ptr<Commits> commits_;
  History history_;
  std::size_t hex_size_ = 40;
  std::unordered_map<std::string, Node> nodes_;
  std::unordered_map<std::string, unsigned> flags_;
  std::vector<Queued> queue_;
  std::uint64_t next_order_ = 0;
  std::size_t visited_ = 0;
  const std::size_t bound_ = walk_bound();
  bool failed_ = false;
};

// Both revisions' commits, or the reason there is no walk: none to ask git,
// an empty pair where a revision names no commit.
std::optional<std::optional<std::pair<std::string, std::string>>> both(Walk& walk, std::string_view a,
                                                                       std::string_view b) {
  auto one = walk.resolve(a);
  if (walk.failed()) return std::nullopt;
  auto two = walk.resolve(b);
  if (walk.failed()) return std::nullopt;
  if (!one || !two) return std::optional<std::pair<std::string, std::string>>();
  return std::pair(std::move(*one), std::move(*two));
}

}  // namespace

std::optional<std::optional<Oid>> walked_merge_base(const Repo& repo, std::string_view a, std::string_view b) {
  auto history = history_of(repo);
  if (!history) return std::nullopt;
  Walk walk(repo, std::move(*history));
  auto ends = both(walk, a, b);
  if (!ends) return std::nullopt;
  if (!*ends) return std::optional<Oid>();
  const auto& [one, two] = **ends;
  if (one == two) return std::optional<Oid>(*Oid::parse(one));
  auto found = walk.paint(one, {two});
  if (!found) return std::nullopt;
  std::vector<std::string> bases;
  for (const auto& id : *found) {
    if (!(walk.flags(id) & kStale)) bases.push_back(id);
  }
  if (bases.empty()) return std::optional<Oid>();
  if (bases.size() > 1) {
    // git's remove_redundant: a base that is an ancestor of another is no best base.
    std::vector<std::string> best;
    for (const auto& base : bases) {
      std::vector<std::string> others;
      for (const auto& other : bases) {
        if (other != base) others.push_back(other);
      }
      walk.clear_flags();
      if (!walk.paint(base, others)) return std::nullopt;
      if (!(walk.flags(base) & kParent2)) best.push_back(base);
    }
    bases = std::move(best);
    std::ranges::stable_sort(bases, [&](const auto& x, const auto& y) { return walk.node(x).date > walk.node(y).date; });
    // Which of two bases equally new git prints follows its queue's order, which
    // a commit-graph changes: git is asked.
    if (bases.size() > 1 && walk.node(bases[0]).date == walk.node(bases[1]).date) return std::nullopt;
  }
  return std::optional<Oid>(*Oid::parse(bases.front()));
}

std::optional<bool> walked_is_ancestor(const Repo& repo, std::string_view a, std::string_view b) {
  auto history = history_of(repo);
  if (!history) return std::nullopt;
  Walk walk(repo, std::move(*history));
  auto ends = both(walk, a, b);
  if (!ends) return std::nullopt;
  if (!*ends) return false;
  const auto& [one, two] = **ends;
  if (one == two) return true;
  if (!walk.paint(one, {two})) return std::nullopt;
  return (walk.flags(one) & kParent2) != 0;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> walked_apart(const Repo& repo, std::string_view a,
                                                                   std::string_view b) {
  auto history = history_of(repo);
  if (!history) return std::nullopt;
  Walk walk(repo, std::move(*history));
  auto ends = both(walk, a, b);
  if (!ends || !*ends) return std::nullopt;
  const auto& [one, two] = **ends;
  return walk.apart(one, two);
}

std::size_t walk_bound() { return walk_limit.load(); }

void set_walk_bound(std::size_t walks) { walk_limit.store(walks == 0 ? kWalkBound : walks); }

std::optional<std::vector<RangeCommit>> walked_line(const Repo& repo, std::string_view range,
                                                    std::optional<std::size_t> longest) {
  // Only "a..b" with both ends written: an empty end is HEAD, a third dot a symmetric difference.
  auto dots = range.find("..");
  if (dots == std::string_view::npos || dots == 0 || dots + 2 >= range.size()) return std::nullopt;
  if (range.find('.', dots + 2) == dots + 2 || range.find("..", dots + 2) != std::string_view::npos) {
    return std::nullopt;
  }
  auto history = history_of(repo);
  if (!history) return std::nullopt;
  Walk walk(repo, std::move(*history));
  // A revision that names no commit is git's error to word.
  auto ends = both(walk, range.substr(0, dots), range.substr(dots + 2));
  if (!ends || !*ends) return std::nullopt;
  const auto& [base, tip] = **ends;
  std::vector<RangeCommit> line;
  // Nothing on the line can be an ancestor of the base it comes down to, so the
  // line is the whole range; anything else (a merge, a root, a shallow end) is git's.
  for (std::string at = tip; at != base;) {
    if (line.size() >= std::min(walk_bound(), longest.value_or(walk_bound()))) return std::nullopt;
    const Node* node = walk.loaded(at);
    if (!node || node->parents.size() != 1) return std::nullopt;
    line.push_back({.id = at, .parent = node->parents.front()});
    at = node->parents.front();
  }
  std::ranges::reverse(line);
  return line;
}

}  // namespace qv_git::driver
