#pragma once
// The working record of the C# reader for one file: the declaration walk
// (read.cpp) and the code walk inside declarations (code.cpp).

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::csharp {

using Names = std::set<std::string, std::less<>>;

// The grammar fields the reader looks up; their ids are found once per process.
enum class Field : std::uint8_t {
  name,
  body,
  type,
  expression,
  function,
  arguments,
  qualifier,
  alias,
  accessors,
  value,
  operator_,
  right,
  left,
  condition,
  parameters,
  returns,
};

// The grammar field ids of the fields, in their order, found once for the process.
const std::array<TSFieldId, 16>& field_ids();
// The grammar field id of that field, 0 when the grammar has none. Asked of
// nearly every child the code walk meets, so the lookup stays in the caller.
inline TSFieldId field_id(Field field) {
  static const std::array<TSFieldId, 16>& IDS = field_ids();
  return IDS[static_cast<std::size_t>(field)];
}
// Whether a child's field id (0: in no field) is that field.
inline bool in_field(TSFieldId id, Field field) { return id != 0 && id == field_id(field); }

// The kinds the code walk tells apart at every node, by the node's symbol
// rather than by comparing names; every other kind is `other`.
enum class Kind : std::uint8_t {
  other,
  unread,  // comments and string literals, nothing inside is read
  attribute,
  constant_pattern,
  invocation_expression,
  member_access_expression,
  member_binding_expression,
  lambda_expression,
  anonymous_method_expression,
  local_function_statement,
  type_argument_list,
  explicit_interface_specifier,
  foreach_statement,
  variable_declaration,
  recursive_pattern,
  catch_declaration,
  declaration_pattern,
  declaration_expression,
  from_clause,
  conditional_access_expression,
  argument,
  return_statement,
  equals_value_clause,
  arrow_expression_clause,
  variable_declarator,
  assignment_expression,
  object_creation_expression,
  array_creation_expression,
  as_expression,
  is_expression,
  identifier,
  generic_name,
  qualified_name,
  alias_qualified_name,
  postfix_unary_expression,
  this_,
  base,
  ref_type,
  scoped_type,
  nullable_type,
  array_type,
  tuple_type,
  pointer_type,
  function_pointer_type,
  tuple_element,
  function_pointer_parameter,
  array_rank_specifier,
  implicit_type,
  cast_expression,
  modifier,
  type_parameter_list,
  attribute_list,
};
// The table of the kinds above by symbol, made once for the process.
const syntax::KindTable& kind_table();
// Of a node of the C# grammar by its symbol, looked up in the caller as the
// code walk asks it of nearly every node.
inline Kind kind_of(TSSymbol symbol) {
  static const syntax::KindTable& TABLE = kind_table();
  return static_cast<Kind>(TABLE.of(symbol));
}
inline Kind kind_of(TSNode node) { return ts_node_is_null(node) ? Kind::other : kind_of(ts_node_symbol(node)); }

// The child in that grammar field, or none.
std::optional<TSNode> child_in(TSNode node, Field field);

// What is in view while a declaration's code is read.
struct Sight {
  std::optional<std::string> owner;  // the type's name as its record has it
  SharedText by;                     // `owner`, as the `by` of records
  Names type_params;
  Names members;
  Names base_args;  // type arguments written in the type's base list
  bool internal = false;

  // The sight, or, when `names` is not empty, a copy kept in `wider` whose
  // type parameters also hold them.
  static const Sight& with(const Sight& sight, const std::vector<std::string>& names, std::optional<Sight>& wider);
};

// Every child, named or not, in order, until `visit` answers false; `visit`
// takes the child, or the child and its field id (0: in no field).
template <class Visit>
void each_child(TSNode node, Visit&& visit) {
  syntax::each_child(node, [&](TSTreeCursor* at) -> bool {
    const TSNode child = ts_tree_cursor_current_node(at);
    if constexpr (std::is_invocable_v<Visit&, TSNode, TSFieldId>) {
      return visit(child, ts_tree_cursor_current_field_id(at));
    } else {
      return visit(child);
    }
  });
}

// The file's tree as the one array its measuring walk went through: the
// named children the reader asks for are read from it rather than stepped
// to by a cursor. It holds no anonymous leaf (a keyword, "this", a comma), so
// what must see those asks the tree.
class Nodes {
 public:
  using Entry = syntax::Preorder::Entry;
  explicit Nodes(const syntax::Preorder& order) : order_(order), entries_(order.entries()) {}

  // Each named child's entry, in order, until `visit` answers false if it
  // answers at all.
  template <class Visit>
  void each_named(TSNode node, Visit&& visit) const {
    std::optional<std::uint32_t> found;
    if (const Entry* entry = met(node)) {
      found = static_cast<std::uint32_t>(entry - entries_.data());
    } else {
      if (ts_node_child_count(node) == 0) return;
      found = order_.find(node);
    }
    if (!found) return;
    order_.each_named_child(*found, [&](std::uint32_t at) {
      remember(at);
      if constexpr (std::is_same_v<std::invoke_result_t<Visit&, const Entry&>, bool>) {
        return visit(entries_[at]);
      } else {
        visit(entries_[at]);
        return true;
      }
    });
  }
  // The entry of a node handed to a visit a little before, if it is still
  // remembered: what the array holds of it need not be asked of the tree,
  // whose records lie far apart in memory.
  const Entry* met(TSNode node) const {
    const std::uint32_t at = near_[slot(node)];
    if (at < entries_.size() && entries_[at].node.id == node.id && entries_[at].node.tree == node.tree)
      return &entries_[at];
    return nullptr;
  }
  TSSymbol symbol(TSNode node) const {
    const Entry* entry = met(node);
    return entry ? entry->symbol : ts_node_symbol(node);
  }
  std::uint32_t end_byte(TSNode node) const {
    const Entry* entry = met(node);
    return entry ? entry->end_byte : ts_node_end_byte(node);
  }
  // The named children, in order; those of the kinds only; the first of the kinds.
  std::vector<TSNode> children(TSNode node) const;
  std::vector<TSNode> children_of(TSNode node, syntax::Kinds kinds) const;
  std::optional<TSNode> child_of(TSNode node, syntax::Kinds kinds) const;
  // Whether the node is a dotted name of identifiers alone with nothing but
  // the dots between them: its text is then its name.
  bool plain_dotted(TSNode node, std::string_view text) const;
  // The first named child in each of the fields.
  template <std::size_t N>
  std::array<std::optional<TSNode>, N> in_fields(TSNode node, const std::array<Field, N>& fields) const {
    std::array<std::optional<TSNode>, N> found{};
    std::size_t left = N;
    each_named(node, [&](const Entry& child) {
      if (child.field == 0) return true;
      for (std::size_t at = 0; at < N; ++at) {
        if (!found[at] && in_field(child.field, fields[at])) {
          found[at] = child.node;
          --left;
        }
      }
      return left > 0;
    });
    return found;
  }
  // The first named child in the field.
  std::optional<TSNode> named_in(TSNode node, Field field) const { return in_fields(node, std::array{field})[0]; }
  // The child in a field that holds one child, named or not: from the array
  // when it is named, from the tree when it is a keyword.
  std::optional<TSNode> one_in(TSNode node, Field field) const {
    if (auto named = named_in(node, field)) return named;
    return child_in(node, field);
  }
  // The named child at that place among the named ones; the last one.
  std::optional<TSNode> named_child(TSNode node, std::uint32_t at) const;
  std::optional<TSNode> last_named_child(TSNode node) const;

 private:
  // The node asked about is most often one handed to a visit a little
  // before, which is looked for before any search.
  std::optional<std::uint32_t> locate(TSNode node) const {
    if (const Entry* entry = met(node)) return static_cast<std::uint32_t>(entry - entries_.data());
    return order_.find(node);
  }
  void remember(std::uint32_t at) const { near_[slot(entries_[at].node)] = at; }
  // Node ids are addresses of the tree's own records, some bytes apart.
  static std::size_t slot(TSNode node) { return (reinterpret_cast<std::uintptr_t>(node.id) >> 3) % NEAR; }

  static constexpr std::size_t NEAR = 1024;
  const syntax::Preorder& order_;
  std::span<const Entry> entries_;
  mutable std::array<std::uint32_t, NEAR> near_{};
};

// What a member's reading asks of its children, gathered in one pass over
// them rather than one pass per question.
struct Heading {
  std::vector<std::string> modifiers;
  bool explicit_ = false;                    // an explicit interface specifier stands among them
  std::optional<TSNode> variables;           // the first variable declaration
  std::optional<TSNode> type_parameter_list;
  // The first child in each field, as `child_in` finds it.
  std::optional<TSNode> name, type, body, value, accessors, parameters;
  // Each named child with its field id (0: in no field).
  std::vector<std::pair<TSFieldId, TSNode>> parts;
};
// "<", a "," per comma of the list, ">".
std::string open(TSNode list);
inline bool listed(std::span<const std::string_view> kinds, std::string_view kind) {
  return std::ranges::find(kinds, kind) != kinds.end();
}
inline std::string_view kind(TSNode node) { return syntax::Syntax::kind_name(node); }
// Whether the first character is an upper-case letter, as Unicode has it.
bool starts_upper(std::string_view name);
std::uint64_t line_of(TSNode node);

// Past this many nested readings nothing deeper is read, so that a file
// nested to hurt reads fewer facts instead of overflowing a worker's stack.
inline constexpr std::size_t DEPTH_LIMIT = 400;

// What a node means to the scopes the code walk opens.
enum class Declares : std::uint8_t { nothing, member, function, all_names, identifier, join, foreach_, itself, unread };

// The names each scope of the code walk declares (a member's or a function's,
// less those of the functions inside it), gathered on the measuring walk so
// that no walk of its own goes over the code again for them.
class Declarations final : public functions::Visitor {
 public:
  // `order` is the array the measuring walk goes through.
  Declarations(std::string_view text, const TSLanguage* grammar, const syntax::Preorder& order);
  void visit(TSNode node, std::span<const TSNode> ancestors, bool passed) override;
  // Once the walk is over, before any `of`.
  void done();
  // The names declared in the scope `node` opens, in the order written.
  std::span<const std::string_view> of(TSNode node) const;

 private:
  static constexpr std::uint32_t NONE = UINT32_MAX;
  struct Scope {
    const void* id;
    std::uint32_t start;
    std::uint32_t first;
    std::uint32_t count;
  };
  struct Open {
    std::size_t depth;
    std::uint32_t scope;  // NONE: a node whose inside declares nothing
    bool closed;          // the scopes around it see nothing from inside it
  };
  struct Named {
    std::uint32_t scope;
    std::string_view name;
  };
  // The node's entry: what the walk met is read from the array, not asked
  // again of the tree, whose records lie far apart in memory.
  std::optional<std::uint32_t> entry_of(TSNode node);
  template <class Add>
  void declare(std::uint32_t at, Declares declares, Add&& add) const;

  std::string_view text_;
  const std::vector<Declares>& table_;
  const syntax::Preorder& order_;
  std::span<const syntax::Preorder::Entry> entries_;
  std::uint32_t last_ = NONE;  // the entry met last
  std::vector<Scope> scopes_;
  std::vector<Open> open_;
  std::vector<Named> names_;
  std::vector<std::string_view> ordered_;
};

class Reader {
 public:
  Reader(std::string_view text, Facts& facts, const Declarations& declarations, const Nodes& nodes)
      : text_(text), facts_(facts), declarations_(declarations), nodes_(nodes) {}

  // Declarations.
  void items(TSNode node, std::string scope);
  void type_(TSNode node, const std::string& scope, const Sight& sight, Visibility fallback);
  void body(TSNode list, const std::string& qualified, const Sight& sight, TypeKind kind,
            std::vector<Member>& members);
  void enum_members(TSNode list, std::vector<Member>& members);
  Super base(TSNode node, std::optional<bool> implements, const Sight& sight);
  std::string name(TSNode node) const;
  std::optional<std::pair<std::string, std::uint64_t>> own_name(TSNode node) const;
  std::string operator_(TSNode node) const;
  Heading heading(TSNode node) const;
  std::vector<std::string> modifiers(TSNode node) const;
  std::vector<std::string> type_parameters(TSNode node) const;
  // The names declared by a type parameter list, if there is one.
  std::vector<std::string> type_parameters(std::optional<TSNode> list) const;
  // A dotted name and the type argument lists met, the rightmost first; with
  // `open` each generic segment keeps its open marker.
  std::pair<std::string, std::vector<TSNode>> name_and_arguments(TSNode node, bool open) const;

  // Code.
  void code(TSNode node, const Sight& sight, UseKind how);
  void member_code(TSNode member, const Heading& head, const Sight& sight, UseKind binding);
  void parameters(TSNode list, const Sight& sight, UseKind code_kind, UseKind binding);
  void bind(std::optional<TSNode> declared, std::optional<TSNode> type, const Sight& sight, UseKind how);
  std::string bound(std::string_view name) const;
  std::optional<std::string> bound_type(TSNode type, const Sight& sight) const;
  void types_in(TSNode node, const Sight& sight, UseKind how);
  void open_scope(TSNode node);
  void close_scope() { scopes_.pop_back(); }

 private:
  // As the free ones, but from the array for a node met a little before.
  std::string_view text(TSNode node) const {
    return qv_model::utf8::range(text_, ts_node_start_byte(node), nodes_.end_byte(node));
  }
  Kind kind_of(TSNode node) const {
    return ts_node_is_null(node) ? Kind::other : csharp::kind_of(nodes_.symbol(node));
  }
  static Kind kind_of(TSSymbol symbol) { return csharp::kind_of(symbol); }
  std::string_view kind(TSNode node) const {
    return ts_node_is_null(node) ? std::string_view()
                                 : syntax::Syntax::kind_name(ts_node_language(node), nodes_.symbol(node));
  }
  // The declared name of a declarator, when it is a plain identifier.
  std::optional<TSNode> declared(TSNode node) const;
  // Runs `read` one level deeper, unless the readings open are already at the limit.
  template <class Read>
  void deeper(Read&& read) {
    if (depth_ >= DEPTH_LIMIT) return;
    ++depth_;
    read();
    --depth_;
  }
  void using_(TSNode node);
  void walk(TSNode node, Kind kind, const Sight& sight, UseKind how);
  void children_code(TSNode node, Kind kind, const Sight& sight, UseKind how);
  void whole_value(TSNode node, Kind kind, const Sight& sight, UseKind how);
  void local_bindings(TSNode node, Kind kind, const Sight& sight);
  void function(TSNode node, Kind kind, const Sight& sight, UseKind how);
  void invocation(TSNode node, const Sight& sight, UseKind how);
  void access(TSNode node, const Sight& sight, UseKind how, bool invoked);
  void reach(TSNode node, const Sight& sight, UseKind how);
  void reach_member(std::optional<TSNode> member, const Sight& sight, UseKind how);
  void call(TSNode receiver_node, TSNode member, const Sight& sight);
  std::optional<std::string> receiver(TSNode node) const;
  // An identifier that names a type by its spelling: upper-case and no member in sight.
  bool type_like(TSNode identifier, const Sight& sight) const;
  bool hidden_type(std::string_view name, const Sight& sight) const;

  struct Scope {
    TSPoint at;  // where the scope opens, which tells its names from the same ones elsewhere
    std::span<const std::string_view> names;
  };
  std::vector<Scope> scopes_;
  std::string_view text_;
  Facts& facts_;
  const Declarations& declarations_;
  const Nodes& nodes_;
  std::size_t depth_ = 0;
  const Sight top_{};
};

}  // namespace qv_arch::code::csharp
