#pragma once
// The working record of the C# reader for one file: the declaration walk
// (read.cpp) and the code walk inside declarations (code.cpp).

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/syntax.hpp"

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
};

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

// Each named child with the grammar field it stands in (empty when none).
std::vector<std::pair<std::string_view, TSNode>> parts(TSNode node);
std::vector<std::string> modifiers(TSNode node, std::string_view text);
std::vector<std::string> type_parameters(TSNode node, std::string_view text);
// "<", a "," per comma of the list, ">".
std::string open(TSNode list);
// A dotted name and the type argument lists met, the rightmost first; with
// `open` each generic segment keeps its open marker.
std::pair<std::string, std::vector<TSNode>> name_and_arguments(TSNode node, std::string_view text, bool open);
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

class Reader {
 public:
  Reader(std::string_view text, Facts& facts) : text_(text), facts_(facts) {}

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

  // Code.
  void code(TSNode node, const Sight& sight, UseKind how);
  void member_code(TSNode member, const Sight& sight, UseKind binding);
  void parameters(TSNode list, const Sight& sight, UseKind code_kind, UseKind binding);
  void bind(std::optional<TSNode> declared, std::optional<TSNode> type, const Sight& sight, UseKind how);
  std::string bound(std::string_view name) const;
  std::optional<std::string> bound_type(TSNode type, const Sight& sight) const;
  void types_in(TSNode node, const Sight& sight, UseKind how);
  void open_scope(TSNode node);
  void close_scope() { scopes_.pop_back(); }

 private:
  std::string_view text(TSNode node) const { return syntax::text(node, text_); }
  std::string_view text_in(TSNode node, Field field) const {
    auto child = child_in(node, field);
    return child ? text(*child) : std::string_view();
  }
  // Runs `read` one level deeper, unless the readings open are already at the limit.
  template <class Read>
  void deeper(Read&& read) {
    if (depth_ >= DEPTH_LIMIT) return;
    ++depth_;
    read();
    --depth_;
  }
  void using_(TSNode node);
  void walk(TSNode node, const Sight& sight, UseKind how);
  void children_code(TSNode node, std::string_view kind, const Sight& sight, UseKind how);
  void whole_value(TSNode node, std::string_view kind, const Sight& sight, UseKind how);
  void local_bindings(TSNode node, std::string_view kind, const Sight& sight);
  void function(TSNode node, std::string_view kind, const Sight& sight, UseKind how);
  void invocation(TSNode node, const Sight& sight, UseKind how);
  void access(TSNode node, const Sight& sight, UseKind how, bool invoked);
  void reach(TSNode node, const Sight& sight, UseKind how);
  void call(TSNode receiver_node, TSNode member, const Sight& sight);
  std::optional<std::string> receiver(TSNode node) const;
  // An identifier that names a type by its spelling: upper-case and no member in sight.
  bool type_like(TSNode identifier, const Sight& sight) const;
  bool hidden_type(std::string_view name, const Sight& sight) const;

  std::vector<syntax::Cursor> cursors_;
  std::vector<std::vector<std::pair<std::string, std::string>>> scopes_;
  std::string_view text_;
  Facts& facts_;
  std::size_t depth_ = 0;
  const Sight top_{};
};

}  // namespace qv_arch::code::csharp
