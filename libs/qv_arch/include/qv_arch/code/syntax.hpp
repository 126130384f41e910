#pragma once
// The few questions every reader asks a syntax tree: the text of a node, its
// lines, its named children, the children of a kind, the child in a grammar
// field and a walk. None of them fails: a question without an answer gives an
// empty text, an empty list or nothing.

#include <tree_sitter/api.h>

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/grammars.hpp"

namespace qv_arch::code::syntax {

// A syntax tree; its nodes (tree-sitter's `TSNode` values) refer into it and
// are valid only while it lives.
class Tree {
 public:
  explicit Tree(TSTree* tree) noexcept : tree_(tree) {}
  Tree(Tree&& other) noexcept : tree_(std::exchange(other.tree_, nullptr)) {}
  Tree& operator=(Tree&& other) noexcept;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree();

  TSNode root() const { return ts_tree_root_node(tree_); }
  const TSTree* get() const { return tree_; }
  // Tells the tree of a change of its text, so that a parse of the new text
  // can reuse what the change leaves alone. Its nodes then keep old positions.
  void edit(const TSInputEdit& change) { ts_tree_edit(tree_, &change); }

 private:
  TSTree* tree_;
};

// A tree cursor over the subtree of the node it starts at. Readers make one
// for nearly every node they look into, so the cursors a thread is done with
// are kept and reset rather than allocated anew.
class Cursor {
 public:
  explicit Cursor(TSNode node) noexcept;
  Cursor(Cursor&& other) noexcept : cursor_(std::exchange(other.cursor_, TSTreeCursor{})) {}
  Cursor& operator=(Cursor&&) = delete;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor();

  TSTreeCursor* get() { return &cursor_; }
  TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }

 private:
  TSTreeCursor cursor_;
};

// What is left of the children of a node a cursor is stepping through, so
// that a walk steps neither past the last child (a step that fails costs as
// much as one that succeeds) nor onto the keywords and brackets that close
// most nodes, where a walk has nothing to find.
struct ChildrenLeft {
  std::uint32_t left;   // children after the cursor's one
  std::uint32_t named;  // named children the cursor has not met
  std::uint32_t nodes;  // nodes under the node in the subtrees of children not met

  // Of a node with `count` children, `named` of them named, before the cursor
  // meets the first.
  static ChildrenLeft of(TSNode node, std::uint32_t count, std::uint32_t named) {
    return {.left = count - 1, .named = named, .nodes = ts_node_descendant_count(node) - 1};
  }
  // Takes the child the cursor reached off the counts.
  void met(TSNode child, bool is_named) { met_counted(ts_node_descendant_count(child), is_named); }
  // As above, for a walk that has counted the child's `descendants` already.
  void met_counted(std::uint32_t descendants, bool is_named) {
    nodes -= descendants;
    named -= is_named ? 1 : 0;
  }
  // Whether a child after the cursor's one is named or has children: those
  // left are anonymous leaves when none is named and each counts one node.
  bool more_than_anonymous_leaves() const { return left > 0 && (named > 0 || nodes != left); }
};

// Every child of a node, named or not, each handed to `visit` at the cursor
// until it answers false. The count is known beforehand, so a leaf takes no
// cursor and no step fails past the last child.
template <class Visit>
void each_child(TSNode node, Visit&& visit) {
  std::uint32_t left = ts_node_child_count(node);
  if (left == 0) return;
  Cursor cursor(node);
  TSTreeCursor* at = cursor.get();
  if (!ts_tree_cursor_goto_first_child(at)) return;
  do {
    if (!visit(at)) return;
  } while (--left > 0 && ts_tree_cursor_goto_next_sibling(at));
}

// Of an array of nodes in pre-order whose entries each hold their `node`,
// whether it is `named`, and `end`, the index just past its subtree.

// The index of each named child of the node at `index`, in order, until
// `visit` answers false if it answers at all.
template <class Entry, class Visit>
void each_named_child_in(std::span<const Entry> entries, std::uint32_t index, Visit&& visit) {
  for (std::uint32_t child = index + 1, end = entries[index].end; child < end; child = entries[child].end) {
    if (!entries[child].named) continue;
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, std::uint32_t>, bool>) {
      if (!visit(child)) return;
    } else {
      visit(child);
    }
  }
}

// Where the node stands in the array, if it is in it. Pre-order never goes
// back in the text, so the nodes that start where it starts stand together.
template <class Entry>
std::optional<std::uint32_t> find_in(std::span<const Entry> entries, TSNode node) {
  const std::uint32_t start = ts_node_start_byte(node);
  auto at = std::ranges::lower_bound(entries, start, {}, [](const Entry& entry) { return ts_node_start_byte(entry.node); });
  for (; at != entries.end() && ts_node_start_byte(at->node) == start; ++at) {
    if (ts_node_eq(at->node, node)) return static_cast<std::uint32_t>(at - entries.begin());
  }
  return std::nullopt;
}

// Every visible node under a node and the node itself, in pre-order, but for
// anonymous leaves, each with the index just past its subtree. Passes that
// each go over the whole tree step through this array, and the tree is walked
// once for all of them.
class Preorder {
 public:
  // What the passes ask of every node, read while the walk is at it.
  struct Entry {
    TSNode node;
    std::uint32_t end;          // the index past the node's subtree
    std::uint32_t child_count;  // children in the array
    TSFieldId field;            // of a named node in its parent; 0 for none and for the first node
    TSSymbol symbol;
    bool named;
    bool named_children;  // whether a named node stands among the children
    // Read while the walk has the node at hand: asked later, it is a look far
    // into the tree for every name a pass reads.
    std::uint32_t end_byte;
  };

  explicit Preorder(TSNode root);
  // As above, but a node of one of the `closed` symbols is an entry with no
  // entries under it: for a reader whose passes never look inside such nodes.
  Preorder(TSNode root, std::span<const TSSymbol> closed);
  // As above, but an entry's field is read only under a node whose symbol
  // `fielded` marks (a symbol past its end is unmarked), 0 under every other:
  // for a reader that asks the fields of few kinds, as the look-up costs at
  // every node.
  Preorder(TSNode root, std::span<const TSSymbol> closed, const std::vector<bool>& fielded);
  Preorder(const Preorder&) = delete;
  Preorder& operator=(const Preorder&) = delete;
  ~Preorder();

  std::span<const Entry> entries() const { return entries_; }
  // Where the node stands in the array, if it is in it.
  std::optional<std::uint32_t> find(TSNode node) const { return find_in(entries(), node); }
  // The index of each named child of the node at `index`, in order, until
  // `visit` answers false if it answers at all.
  template <class Visit>
  void each_named_child(std::uint32_t index, Visit&& visit) const {
    each_named_child_in(entries(), index, std::forward<Visit>(visit));
  }

 private:
  // No `fielded` at all: the fields under every node.
  void build(TSNode root, std::span<const TSSymbol> closed, const std::vector<bool>* fielded);

  std::vector<Entry> entries_;
};

// The table for `Preorder`'s `fielded`: the symbols of the kinds named, and
// that of an error node, whose children are read as under the node it stands
// for.
std::vector<bool> fielded(const TSLanguage* grammar, std::span<const std::string_view> kinds);

// Steps through a `Preorder` from one of its nodes as a tree cursor made at
// that node steps through its subtree.
class PreorderCursor {
 public:
  PreorderCursor(const Preorder& order, std::uint32_t at) : entries_(order.entries()), at_(at) {}

  const Preorder::Entry& entry() const { return entries_[at_]; }
  TSNode node() const { return entries_[at_].node; }
  std::uint32_t at() const { return at_; }
  TSSymbol symbol() const { return entries_[at_].symbol; }
  bool named() const { return entries_[at_].named; }
  bool named_children() const { return entries_[at_].named_children; }
  std::uint32_t child_count() const { return entries_[at_].child_count; }
  bool goto_first_child() {
    if (entries_[at_].end <= at_ + 1) return false;
    parents_.push_back(at_++);
    return true;
  }
  bool goto_next_sibling() {
    if (parents_.empty()) return false;
    const std::uint32_t next = entries_[at_].end;
    if (next >= entries_[parents_.back()].end) return false;
    at_ = next;
    return true;
  }
  bool goto_parent() {
    if (parents_.empty()) return false;
    at_ = parents_.back();
    parents_.pop_back();
    return true;
  }

 private:
  std::span<const Preorder::Entry> entries_;
  std::uint32_t at_;
  std::vector<std::uint32_t> parents_;
};

// Kind names, matched by exact text: a braced list of literals, or an array,
// vector or span of views that outlives the call.
class Kinds {
 public:
  Kinds(std::initializer_list<std::string_view> kinds) noexcept : kinds_(kinds.begin(), kinds.size()) {}
  template <class Range>
    requires std::ranges::contiguous_range<const Range&> &&
             std::same_as<std::ranges::range_value_t<const Range&>, std::string_view>
  Kinds(const Range& kinds) noexcept : kinds_(std::ranges::data(kinds), std::ranges::size(kinds)) {}

  bool has(std::string_view kind) const;
  bool empty() const { return kinds_.empty(); }

 private:
  std::span<const std::string_view> kinds_;
};

// The memory each parse on the calling thread may take while it lives, and
// the processor time all its parses together may take: a parse that needs
// more stops and gives no tree, and the budget remembers which it passed.
// Hostile texts (a million nested brackets, say) make tree-sitter's stack and
// trees grow without bound; a byte count is the one measure every such shape
// reaches. A grammar that backtracks without end on some text passes the time
// instead. The time is the thread's own, so a busy machine does not cut a
// reading short.
class [[nodiscard]] ParseBudget {
 public:
  explicit ParseBudget(std::uint64_t bytes, std::chrono::nanoseconds time = std::chrono::nanoseconds::max()) noexcept;
  ParseBudget(const ParseBudget&) = delete;
  ParseBudget& operator=(const ParseBudget&) = delete;
  ~ParseBudget();

  std::uint64_t bytes() const { return bytes_; }
  std::chrono::nanoseconds time() const { return time_; }
  // Whether some parse under it was stopped, for its memory or for its time.
  bool exceeded() const { return exceeded_ || late_; }
  bool late() const { return late_; }
  void exceed() { exceeded_ = true; }
  void overrun() { late_ = true; }
  // The thread time left past which a parse stops, from the thread's clock.
  std::int64_t deadline() const { return deadline_; }

 private:
  std::uint64_t bytes_;
  std::chrono::nanoseconds time_;
  std::int64_t deadline_;
  bool exceeded_ = false;
  bool late_ = false;
  ParseBudget* outer_;
};

// Parses the whole text as UTF-8 with a new parser. Nothing when the runtime
// refuses the grammar's version, the parser gives no tree or the parse passes
// the calling thread's `ParseBudget`; a text with syntax errors still gives a
// tree, with error nodes.
std::optional<Tree> parse(Grammar grammar, std::string_view text);
std::optional<Tree> parse(const TSLanguage* grammar, std::string_view text);
// As above, for a text the old tree was parsed from before the edits, each
// given to the old tree first so that the parser reuses its untouched parts.
std::optional<Tree> reparse(const TSLanguage* grammar, std::string_view text, Tree& old,
                            std::span<const TSInputEdit> edits);
// As above, reading only the one range of the text; its nodes keep the whole
// text's offsets and lines. Nothing when the parser refuses the range.
std::optional<Tree> parse(const TSLanguage* grammar, std::string_view text, const TSRange& range);

// The node's bytes of `text`; empty when they are no character range of it (a
// tree of another text, an end past the text, an end inside a UTF-8 character).
std::string_view text(TSNode node, std::string_view text);

// The node's text with each "comment" node inside it replaced by one blank.
std::string uncommented(TSNode node, std::string_view text);

// Lines from 1 and bytes from 0, the end byte exclusive.
Span span(TSNode node);

std::vector<TSNode> children(TSNode node);
// The named children appended to `to`, in order: a walk that keeps its own
// stack of nodes makes no list for each node it opens.
void add_children(TSNode node, std::vector<TSNode>& to);
std::vector<TSNode> children_of(TSNode node, Kinds kinds);
std::optional<TSNode> child_of(TSNode node, Kinds kinds);

// Every child, named or anonymous, in the grammar field of that name.
std::vector<TSNode> fields(TSNode node, std::string_view name);

namespace detail {
// Answers whether to look under a visited node.
using Visitor = bool (*)(void* context, TSNode node);
void walk(TSNode node, Visitor visit, void* context);
}  // namespace detail

// Pre-order over named nodes; where `visit` answers false nothing under that
// node is visited. Iterative: a tree of any depth walks on a small stack.
template <class F>
void walk(TSNode node, F&& visit) {
  detail::walk(
      node,
      [](void* context, TSNode at) -> bool { return (*static_cast<std::remove_reference_t<F>*>(context))(at); },
      const_cast<void*>(static_cast<const void*>(std::addressof(visit))));
}

// The nodes of `kinds` met by a walk that looks neither inside a found node
// nor inside a node of `stop` other than the starting one, in the order met.
std::vector<TSNode> find(TSNode node, Kinds kinds, Kinds stop);

// The syntax node's own two questions. Field names are constants of the
// program: each is looked up once per grammar and thread, by its address.
struct Syntax {
  static std::string_view kind_name(TSNode node);
  // The name of the kind with that symbol, as `kind_name` gives it.
  static std::string_view kind_name(const TSLanguage* grammar, TSSymbol symbol);
  static std::optional<TSNode> field(TSNode node, std::string_view name);
};

// The id a grammar gives the field of this name; 0 when it has none.
inline TSFieldId field_id_of(const TSLanguage* grammar, std::string_view name) {
  return ts_language_field_id_for_name(grammar, name.data(), static_cast<std::uint32_t>(name.size()));
}

// The number a reader's own list of kinds gives a kind, for its table.
template <class Kind>
constexpr std::uint8_t kind_number(Kind kind) {
  return static_cast<std::uint8_t>(kind);
}

// A small number for every kind of one grammar: that of the kind's name in
// the list, 0 for a kind not in it. A walk that tells a few kinds apart at
// every node looks the number up by the node's symbol instead of comparing
// names one by one.
class KindTable {
 public:
  using Numbered = std::pair<std::string_view, std::uint8_t>;
  // The list outlives the table.
  KindTable(const TSLanguage* grammar, std::span<const Numbered> kinds);

  // The number of the node's kind as `Syntax::kind_name` names it.
  std::uint8_t of(TSNode node) const {
    if (!ts_node_is_null(node) && ts_node_language(node) == grammar_) {
      const TSSymbol symbol = ts_node_symbol(node);
      if (symbol < numbers_.size()) return numbers_[symbol];
    }
    return number(Syntax::kind_name(node));
  }
  // The number of the kind with that symbol of the table's grammar.
  std::uint8_t of(TSSymbol symbol) const {
    if (symbol < numbers_.size()) return numbers_[symbol];
    return grammar_ == nullptr ? 0 : number(Syntax::kind_name(grammar_, symbol));
  }

 private:
  std::uint8_t number(std::string_view kind) const;

  const TSLanguage* grammar_;
  std::span<const Numbered> kinds_;
  std::vector<std::uint8_t> numbers_;
};

// The calling thread's remembered field id of a name in a grammar (0: the
// grammar has no such field), nothing before the thread first asked for it.
std::optional<TSFieldId> remembered_field(const TSLanguage* grammar, std::string_view name);

}  // namespace qv_arch::code::syntax
