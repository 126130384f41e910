#include "qv_arch/code/syntax.hpp"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <unordered_map>

#include "qv_model/utf8.hpp"

namespace qv_arch::code::syntax {

namespace {

// The bytes tree-sitter holds that the calling thread allocated less those it
// freed. A tree freed on another thread counts there, so only a difference
// taken within one parse on one thread means anything.
thread_local std::int64_t TS_HELD = 0;

std::int64_t usable(void* block) { return static_cast<std::int64_t>(::malloc_usable_size(block)); }

void* counted_malloc(std::size_t size) {
  void* block = std::malloc(size);
  if (block) TS_HELD += usable(block);
  return block;
}

void* counted_calloc(std::size_t count, std::size_t size) {
  void* block = std::calloc(count, size);
  if (block) TS_HELD += usable(block);
  return block;
}

void* counted_realloc(void* block, std::size_t size) {
  const std::int64_t before = block ? usable(block) : 0;
  void* moved = std::realloc(block, size);
  if (moved) TS_HELD += usable(moved) - before;
  return moved;
}

void counted_free(void* block) {
  if (!block) return;
  TS_HELD -= usable(block);
  std::free(block);
}

// Set before main, while no thread can be inside tree-sitter; the counting
// functions hand every block to the C library, so they free what the default
// ones allocated and the other way round.
[[maybe_unused]] const bool COUNTING =
    (ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free), true);

thread_local ParseBudget* BUDGET = nullptr;

// The calling thread's processor time in nanoseconds.
std::int64_t thread_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Watch {
  std::int64_t start;
  std::int64_t limit;
  std::int64_t deadline;
  std::uint32_t calls = 0;
  bool stopped = false;
  bool late = false;
};

// Called by the parser every hundred steps or so. The clock is a system call,
// which on every call would cost a tenth of the parse; a few thousand steps
// take well under a millisecond.
bool over_budget(TSParseState* state) {
  auto* watch = static_cast<Watch*>(state->payload);
  watch->stopped = TS_HELD - watch->start > watch->limit;
  if (!watch->stopped && ++watch->calls % 32 == 0) watch->late = thread_time() > watch->deadline;
  return watch->stopped || watch->late;
}

struct ParserDelete {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

std::string_view piece(std::string_view text, std::uint32_t start, std::uint32_t end) {
  return qv_model::utf8::range(text, start, end);
}

struct FieldKey {
  const TSLanguage* grammar;
  const char* name;
  std::size_t size;
  friend bool operator==(const FieldKey&, const FieldKey&) = default;
};

struct FieldKeyHash {
  std::size_t operator()(const FieldKey& key) const noexcept {
    auto mix = [](std::size_t seed, std::size_t value) {
      return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    return mix(mix(std::hash<const void*>{}(key.grammar), std::hash<const void*>{}(key.name)), key.size);
  }
};

// Misses are kept too, so a name a grammar lacks is searched for once per thread.
thread_local std::unordered_map<FieldKey, TSFieldId, FieldKeyHash> FIELDS;

TSFieldId field_id(const TSLanguage* grammar, std::string_view name) {
  const FieldKey key{grammar, name.data(), name.size()};
  if (auto found = FIELDS.find(key); found != FIELDS.end()) return found->second;
  TSFieldId id = 0;
  if (name.size() <= std::numeric_limits<std::uint32_t>::max())
    id = ts_language_field_id_for_name(grammar, name.data(), static_cast<std::uint32_t>(name.size()));
  FIELDS.emplace(key, id);
  return id;
}

// The name of every visible kind of one grammar, by its public symbol id; a
// hidden or unnamed one is empty. Readers ask a node's kind at nearly every
// node, and so the names are measured once, not once per question.
struct KindNames {
  const TSLanguage* grammar = nullptr;
  std::vector<std::string_view> names;
};

const KindNames& kind_names(const TSLanguage* grammar) {
  // A thread reads a file in one grammar at a time: the table asked last
  // comes first. A deque keeps every table where it was made.
  thread_local std::deque<KindNames> TABLES;
  thread_local const KindNames* LAST = nullptr;
  if (LAST != nullptr && LAST->grammar == grammar) return *LAST;
  for (const auto& table : TABLES) {
    if (table.grammar == grammar) {
      LAST = &table;
      return table;
    }
  }
  KindNames made{.grammar = grammar};
  const std::uint32_t count = ts_language_symbol_count(grammar);
  made.names.resize(count);
  for (std::uint32_t symbol = 0; symbol < count && symbol <= std::numeric_limits<TSSymbol>::max(); ++symbol) {
    const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(symbol));
    if (name != nullptr) made.names[symbol] = name;
  }
  LAST = &TABLES.emplace_back(std::move(made));
  return *LAST;
}

// The field ids asked last, in front of the table of all of them: a reader
// asks the same few fields again and again.
struct RecentField {
  const TSLanguage* grammar = nullptr;
  const char* name = nullptr;
  std::size_t size = 0;
  TSFieldId id = 0;
};

thread_local std::array<RecentField, 256> RECENT_FIELDS{};

TSFieldId recent_field_id(const TSLanguage* grammar, std::string_view name) {
  const auto slot = (reinterpret_cast<std::uintptr_t>(name.data()) ^ (reinterpret_cast<std::uintptr_t>(grammar) >> 4) ^
                     (reinterpret_cast<std::uintptr_t>(name.data()) >> 9)) %
                    RECENT_FIELDS.size();
  RecentField& recent = RECENT_FIELDS[slot];
  if (recent.grammar == grammar && recent.name == name.data() && recent.size == name.size()) return recent.id;
  const TSFieldId id = field_id(grammar, name);
  recent = RecentField{.grammar = grammar, .name = name.data(), .size = name.size(), .id = id};
  return id;
}


// What is left of the children at each open level of a walk. Most walks
// stay shallow enough for the array.
class Levels {
 public:
  void push(const ChildrenLeft& children) {
    if (size_ < near_.size()) {
      near_[size_] = children;
    } else {
      far_.push_back(children);
    }
    ++size_;
  }
  void pop() {
    --size_;
    if (size_ >= near_.size()) far_.pop_back();
  }
  ChildrenLeft& back() { return size_ <= near_.size() ? near_[size_ - 1] : far_.back(); }
  bool empty() const { return size_ == 0; }

 private:
  std::array<ChildrenLeft, 64> near_;
  std::vector<ChildrenLeft> far_;
  std::size_t size_ = 0;
};

// Which children of a node a walk steps to.
enum class Meets : bool {
  // all but the anonymous leaves after the last named child or inner node
  nodes,
  // all up to the last named one: the walk does not look under anonymous nodes
  named,
};

// Pre-order over the visible nodes of the cursor's subtree that `meets`
// tells: `enter` is given each and whether it is named, and answers whether
// to look under it. The cursor keeps the path, so the depth of the tree costs
// heap, not stack.
template <class Enter>
void each_node(TSNode node, Meets meets, Enter&& enter) {
  if (!enter(node, ts_node_is_named(node))) return;
  const std::uint32_t count = ts_node_child_count(node);
  if (count == 0) return;
  Cursor cursor(node);
  TSTreeCursor* at = cursor.get();
  if (!ts_tree_cursor_goto_first_child(at)) return;
  const auto more = [meets](const ChildrenLeft& children) {
    return meets == Meets::named ? children.left > 0 && children.named > 0 : children.more_than_anonymous_leaves();
  };
  Levels levels;
  levels.push(ChildrenLeft::of(node, count, ts_node_named_child_count(node)));
  while (!levels.empty()) {
    const TSNode here = ts_tree_cursor_current_node(at);
    const bool named = ts_node_is_named(here);
    levels.back().met(here, named);
    if (enter(here, named)) {
      const std::uint32_t children = ts_node_child_count(here);
      if (children > 0 && ts_tree_cursor_goto_first_child(at)) {
        levels.push(ChildrenLeft::of(here, children, ts_node_named_child_count(here)));
        continue;
      }
    }
    while (!levels.empty()) {
      if (more(levels.back()) && ts_tree_cursor_goto_next_sibling(at)) {
        --levels.back().left;
        break;
      }
      ts_tree_cursor_goto_parent(at);
      levels.pop();
    }
  }
}

// Every named child of a node, each handed to `visit` until it answers
// false. The cursor stops at the last named one.
template <class Visit>
void each_named(TSNode node, Visit&& visit) {
  std::uint32_t named = ts_node_named_child_count(node);
  if (named == 0) return;
  each_child(node, [&](TSTreeCursor* at) {
    const TSNode child = ts_tree_cursor_current_node(at);
    if (!ts_node_is_named(child)) return true;
    return visit(child) && --named > 0;
  });
}

// The cursors this thread is done with, each holding the stack it grew.
class CursorPool {
 public:
  CursorPool() { free_.reserve(KEPT); }
  CursorPool(const CursorPool&) = delete;
  CursorPool& operator=(const CursorPool&) = delete;
  ~CursorPool() {
    for (auto& cursor : free_) ts_tree_cursor_delete(&cursor);
  }

  TSTreeCursor take(TSNode node) {
    if (free_.empty()) return ts_tree_cursor_new(node);
    TSTreeCursor cursor = free_.back();
    free_.pop_back();
    ts_tree_cursor_reset(&cursor, node);
    return cursor;
  }

  void give(TSTreeCursor& cursor) {
    if (cursor.tree != nullptr && free_.size() < KEPT) {
      free_.push_back(cursor);
    } else {
      ts_tree_cursor_delete(&cursor);
    }
  }

 private:
  // Walks nest cursors a few deep; past that many they are freed, and so a
  // thread keeps at most this many stacks as deep as the deepest tree it read.
  static constexpr std::size_t KEPT = 16;
  std::vector<TSTreeCursor> free_;
};

thread_local CursorPool CURSORS;

}  // namespace

Cursor::Cursor(TSNode node) noexcept : cursor_(CURSORS.take(node)) {}

Cursor::~Cursor() { CURSORS.give(cursor_); }

namespace {

// The array of the last walk this thread made, kept for its next one: a file
// after file would otherwise grow one anew, page by page.
thread_local std::vector<Preorder::Entry> SPARE_ENTRIES;
// Past this many entries (some MiB) an array is freed, not kept.
constexpr std::size_t KEPT_ENTRIES = std::size_t{1} << 18;

// An array for at most `wanted` entries. A tree too large to keep an array
// for gets one of its own, so the kept one still serves the files after it;
// a kept one grows at least twofold, so a thread's files seldom outgrow it.
std::vector<Preorder::Entry> entries_for(std::size_t wanted) {
  std::vector<Preorder::Entry> entries;
  if (wanted <= SPARE_ENTRIES.capacity() || wanted <= KEPT_ENTRIES) entries = std::move(SPARE_ENTRIES);
  entries.clear();
  if (wanted > entries.capacity()) {
    entries.reserve(wanted > KEPT_ENTRIES ? wanted : std::max(wanted, std::min(2 * entries.capacity(), KEPT_ENTRIES)));
  }
  return entries;
}

}  // namespace

Preorder::Preorder(TSNode root) { build(root, {}, nullptr); }

Preorder::Preorder(TSNode root, std::span<const TSSymbol> closed) { build(root, closed, nullptr); }

Preorder::Preorder(TSNode root, std::span<const TSSymbol> closed, const std::vector<bool>& fielded) {
  build(root, closed, &fielded);
}

std::vector<bool> fielded(const TSLanguage* grammar, std::span<const std::string_view> kinds) {
  // The runtime gives an error node the last symbol, past every grammar's own.
  constexpr TSSymbol ERROR_SYMBOL = std::numeric_limits<TSSymbol>::max();
  std::vector<bool> marked(std::size_t{ERROR_SYMBOL} + 1);
  marked[ERROR_SYMBOL] = true;
  const std::uint32_t count = std::min<std::uint32_t>(ts_language_symbol_count(grammar), ERROR_SYMBOL);
  for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
    const auto name = Syntax::kind_name(grammar, static_cast<TSSymbol>(symbol));
    marked[symbol] = std::ranges::find(kinds, name) != kinds.end();
  }
  return marked;
}

void Preorder::build(TSNode root, std::span<const TSSymbol> closed, const std::vector<bool>* fielded) {
  if (ts_node_is_null(root)) return;
  const auto fields_under = [fielded](TSSymbol symbol) {
    return fielded == nullptr || (symbol < fielded->size() && (*fielded)[symbol]);
  };
  entries_ = entries_for(ts_node_descendant_count(root));
  // Each entry's children are counted as they are added.
  const auto add = [&](TSNode node, bool named, TSFieldId field, std::uint32_t named_count) {
    entries_.push_back({.node = node,
                        .end = static_cast<std::uint32_t>(entries_.size()) + 1,
                        .child_count = 0,
                        .field = field,
                        .symbol = ts_node_symbol(node),
                        .named = named,
                        .named_children = named_count > 0,
                        .end_byte = ts_node_end_byte(node)});
  };
  const std::uint32_t root_count = ts_node_child_count(root);
  const std::uint32_t root_named = root_count > 0 ? ts_node_named_child_count(root) : 0;
  add(root, ts_node_is_named(root), 0, root_named);
  if (root_count == 0) return;
  Cursor cursor(root);
  TSTreeCursor* at = cursor.get();
  if (!ts_tree_cursor_goto_first_child(at)) return;
  // The entry of each open node, with what is left of its children.
  struct Open {
    std::uint32_t index;
    ChildrenLeft children;
    bool fields;  // whether the fields of its children are read
  };
  std::vector<Open> open{{0, ChildrenLeft::of(root, root_count, root_named), fields_under(entries_[0].symbol)}};
  while (true) {
    const TSNode here = ts_tree_cursor_current_node(at);
    const std::uint32_t count = ts_node_child_count(here);
    const bool named = ts_node_is_named(here);
    // A node without children has none under it either: it is its one descendant.
    const std::uint32_t descendants = count > 0 ? ts_node_descendant_count(here) : 1;
    open.back().children.met_counted(descendants, named);
    // An anonymous leaf (a keyword, an operator, a bracket) is no entry: no
    // pass looks at one, and they are nearly half the nodes of a tree.
    if (named || count > 0) {
      const auto index = static_cast<std::uint32_t>(entries_.size());
      ++entries_[open.back().index].child_count;
      const bool open_node =
          count > 0 && (closed.empty() || std::ranges::find(closed, ts_node_symbol(here)) == closed.end());
      const std::uint32_t named_count = open_node ? ts_node_named_child_count(here) : 0;
      add(here, named, named && open.back().fields ? ts_tree_cursor_current_field_id(at) : TSFieldId{0}, named_count);
      // Children that are all anonymous leaves (a type's keyword, modifiers
      // said only in words, empty brackets) would add no entry: not stepped to.
      const bool descend = open_node && (named_count > 0 || descendants != count + 1);
      if (descend && ts_tree_cursor_goto_first_child(at)) {
        open.push_back({index, ChildrenLeft::of(here, count, named_count), fields_under(entries_[index].symbol)});
        continue;
      }
    }
    while (!open.back().children.more_than_anonymous_leaves() || !ts_tree_cursor_goto_next_sibling(at)) {
      entries_[open.back().index].end = static_cast<std::uint32_t>(entries_.size());
      open.pop_back();
      if (open.empty()) return;
      ts_tree_cursor_goto_parent(at);
    }
    --open.back().children.left;
  }
}

Preorder::~Preorder() {
  if (entries_.capacity() <= KEPT_ENTRIES && entries_.capacity() > SPARE_ENTRIES.capacity())
    SPARE_ENTRIES = std::move(entries_);
}

Tree& Tree::operator=(Tree&& other) noexcept {
  if (this != &other) {
    if (tree_) ts_tree_delete(tree_);
    tree_ = std::exchange(other.tree_, nullptr);
  }
  return *this;
}

Tree::~Tree() {
  if (tree_) ts_tree_delete(tree_);
}

bool Kinds::has(std::string_view kind) const { return std::ranges::find(kinds_, kind) != kinds_.end(); }

std::optional<Tree> parse(Grammar grammar, std::string_view text) { return parse(language(grammar), text); }

namespace {

std::optional<Tree> parse_within(const TSLanguage* grammar, std::string_view text, const TSRange* range,
                                 const TSTree* old = nullptr) {
  if (grammar == nullptr || text.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  Watch watch{.start = TS_HELD,
              .limit = BUDGET ? static_cast<std::int64_t>(std::min<std::uint64_t>(BUDGET->bytes(), INT64_MAX))
                              : INT64_MAX,
              .deadline = BUDGET ? BUDGET->deadline() : INT64_MAX};
  std::unique_ptr<TSParser, ParserDelete> parser(ts_parser_new());
  if (!parser || !ts_parser_set_language(parser.get(), grammar)) return std::nullopt;
  if (range && !ts_parser_set_included_ranges(parser.get(), range, 1)) return std::nullopt;
  struct Whole {
    std::string_view text;
    static const char* read(void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) {
      const std::string_view all = static_cast<Whole*>(payload)->text;
      if (byte >= all.size()) {
        *bytes_read = 0;
        return "";
      }
      *bytes_read = static_cast<std::uint32_t>(all.size() - byte);
      return all.data() + byte;
    }
  } whole{text};
  const TSInput input{.payload = &whole, .read = &Whole::read, .encoding = TSInputEncodingUTF8, .decode = nullptr};
  const TSParseOptions options{.payload = &watch, .progress_callback = BUDGET ? &over_budget : nullptr};
  TSTree* tree = ts_parser_parse_with_options(parser.get(), old, input, options);
  if (watch.stopped || watch.late) {
    if (tree) ts_tree_delete(tree);
    if (watch.stopped) BUDGET->exceed();
    if (watch.late) BUDGET->overrun();
    return std::nullopt;
  }
  if (tree == nullptr) return std::nullopt;
  return Tree(tree);
}

// The thread time `time` from now; the clock is a system call, asked once.
std::int64_t deadline_after(std::chrono::nanoseconds time) {
  const std::int64_t now = thread_time();
  return time.count() >= INT64_MAX - now ? INT64_MAX : now + time.count();
}

}  // namespace

ParseBudget::ParseBudget(std::uint64_t bytes, std::chrono::nanoseconds time) noexcept
    : bytes_(bytes),
      time_(time),
      deadline_(deadline_after(time)),
      outer_(std::exchange(BUDGET, this)) {}

ParseBudget::~ParseBudget() { BUDGET = outer_; }

std::optional<Tree> parse(const TSLanguage* grammar, std::string_view text) {
  return parse_within(grammar, text, nullptr);
}

std::optional<Tree> parse(const TSLanguage* grammar, std::string_view text, const TSRange& range) {
  return parse_within(grammar, text, &range);
}

std::optional<Tree> reparse(const TSLanguage* grammar, std::string_view text, Tree& old,
                            std::span<const TSInputEdit> edits) {
  for (const auto& change : edits) old.edit(change);
  return parse_within(grammar, text, nullptr, old.get());
}

std::string_view text(TSNode node, std::string_view text) {
  return piece(text, ts_node_start_byte(node), ts_node_end_byte(node));
}

std::string uncommented(TSNode node, std::string_view text) {
  std::string result;
  std::uint32_t from = ts_node_start_byte(node);
  each_node(node, Meets::nodes, [&](TSNode at, bool) {
    if (Syntax::kind_name(at) != "comment") return true;
    result += piece(text, from, ts_node_start_byte(at));
    result += ' ';
    from = ts_node_end_byte(at);
    return false;
  });
  result += piece(text, from, ts_node_end_byte(node));
  return result;
}

Span span(TSNode node) {
  return Span{
      .line = std::uint64_t{ts_node_start_point(node).row} + 1,
      .end_line = std::uint64_t{ts_node_end_point(node).row} + 1,
      .start = ts_node_start_byte(node),
      .end = ts_node_end_byte(node),
  };
}

std::vector<TSNode> children_of(TSNode node, Kinds kinds) {
  std::vector<TSNode> found;
  if (kinds.empty()) return found;
  each_named(node, [&](TSNode child) {
    if (kinds.has(Syntax::kind_name(child))) found.push_back(child);
    return true;
  });
  return found;
}

std::vector<TSNode> children(TSNode node) {
  std::vector<TSNode> found;
  // One allocation, not one for each doubling.
  if (const std::uint32_t named = ts_node_named_child_count(node); named > 0) found.reserve(named);
  add_children(node, found);
  return found;
}

void add_children(TSNode node, std::vector<TSNode>& to) {
  each_named(node, [&](TSNode child) {
    to.push_back(child);
    return true;
  });
}

std::optional<TSNode> child_of(TSNode node, Kinds kinds) {
  std::optional<TSNode> found;
  if (kinds.empty()) return found;
  each_named(node, [&](TSNode child) {
    if (kinds.has(Syntax::kind_name(child))) found = child;
    return !found;
  });
  return found;
}

std::vector<TSNode> fields(TSNode node, std::string_view name) {
  std::vector<TSNode> found;
  const TSFieldId id = recent_field_id(ts_node_language(node), name);
  if (id == 0) return found;
  each_child(node, [&](TSTreeCursor* at) {
    if (ts_tree_cursor_current_field_id(at) == id) found.push_back(ts_tree_cursor_current_node(at));
    return true;
  });
  return found;
}

void detail::walk(TSNode node, Visitor visit, void* context) {
  // Below the start, anonymous nodes are neither visited nor looked under.
  bool start = true;
  each_node(node, Meets::named, [&](TSNode at, bool is_named) {
    const bool named = std::exchange(start, false) || is_named;
    return named && visit(context, at);
  });
}

std::vector<TSNode> find(TSNode node, Kinds kinds, Kinds stop) {
  std::vector<TSNode> found;
  if (kinds.empty()) return found;
  walk(node, [&](TSNode at) {
    const std::string_view kind = Syntax::kind_name(at);
    if (kinds.has(kind)) {
      found.push_back(at);
      return false;
    }
    return !stop.has(kind) || ts_node_eq(at, node);
  });
  return found;
}

std::string_view Syntax::kind_name(TSNode node) {
  if (ts_node_is_null(node)) return {};
  const auto& table = kind_names(ts_node_language(node));
  const TSSymbol symbol = ts_node_symbol(node);
  if (symbol < table.names.size()) return table.names[symbol];
  const char* kind = ts_node_type(node);
  return kind == nullptr ? std::string_view{} : std::string_view{kind};
}

std::string_view Syntax::kind_name(const TSLanguage* grammar, TSSymbol symbol) {
  const auto& table = kind_names(grammar);
  if (symbol < table.names.size()) return table.names[symbol];
  const char* kind = ts_language_symbol_name(grammar, symbol);
  return kind == nullptr ? std::string_view{} : std::string_view{kind};
}

std::optional<TSNode> Syntax::field(TSNode node, std::string_view name) {
  const TSFieldId id = recent_field_id(ts_node_language(node), name);
  if (id == 0) return std::nullopt;
  TSNode child = ts_node_child_by_field_id(node, id);
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

KindTable::KindTable(const TSLanguage* grammar, std::span<const Numbered> kinds) : grammar_(grammar), kinds_(kinds) {
  // By the names `Syntax::kind_name` gives, so that the numbers answer as it would.
  if (grammar == nullptr) return;
  const auto& names = kind_names(grammar).names;
  numbers_.reserve(names.size());
  for (const auto name : names) numbers_.push_back(number(name));
}

std::uint8_t KindTable::number(std::string_view kind) const {
  const auto found = std::ranges::find(kinds_, kind, &Numbered::first);
  return found == kinds_.end() ? 0 : found->second;
}

std::optional<TSFieldId> remembered_field(const TSLanguage* grammar, std::string_view name) {
  auto found = FIELDS.find(FieldKey{grammar, name.data(), name.size()});
  if (found == FIELDS.end()) return std::nullopt;
  return found->second;
}

}  // namespace qv_arch::code::syntax
