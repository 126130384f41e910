/*
 * Parses C# source into facts about its types, members, imports and uses. read() builds one
 * preorder array of the tree, measures functions over it while collecting declared names, and then
 * hands both to a Reader. From the root, items() tracks the namespace, type_() records a type and
 * prepares the Sight its code is read with, and body() records the members and sends their code
 * on. The names must be complete before reading starts, because scopes are looked up in them.
 * Results gather in a single Facts object.
 */
#include "qv_arch/code/csharp/read.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>
#include <ranges>
#include <vector>

#include "code/csharp/reader.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/measure.hpp"

namespace qv_arch::code::csharp {

namespace {

using syntax::Syntax;

// A name's position here is the index of its id in field_ids(), so the order matters and not just
// the content.
constexpr std::array<std::string_view, 16> FIELD_NAMES{
    "name",      "body",  "type",     "expression", "function", "arguments", "qualifier",  "alias",
    "accessors", "value", "operator", "right",      "left",     "condition", "parameters", "returns"};

}  // namespace

// Looked up once for the process, then only read: every thread asks the same grammar.
const std::array<TSFieldId, 16>& field_ids() {
  static_assert(FIELD_NAMES.size() == 16);
  static const auto found = [] {
    // Starts as zeros, and tree-sitter also answers 0 for a field name the grammar lacks.
    // child_in() takes 0 as no such field.
    std::array<TSFieldId, FIELD_NAMES.size()> out{};
    const TSLanguage* grammar = language(Grammar::csharp);
    for (std::size_t at = 0; at < FIELD_NAMES.size(); ++at) {
      out[at] = ts_language_field_id_for_name(grammar, FIELD_NAMES[at].data(),
                                              static_cast<std::uint32_t>(FIELD_NAMES[at].size()));
    }
    return out;
  }();
  return found;
}

namespace {

// Both items() and body() send these to type_(), which is how nested types get the same treatment
// as top-level ones.
constexpr std::string_view TYPE_KINDS[]{"enum_declaration",     "class_declaration",    "struct_declaration",
                                        "record_declaration",   "delegate_declaration", "interface_declaration"};
// The contents of these are read as if the directive weren't there, so the declarations of every
// branch are recorded.
constexpr std::string_view PREPROC[]{"preproc_if", "preproc_elif", "preproc_else"};

// The kinds whose children the reader asks by field (the measuring walk asks
// the tree itself); the fields of the children of any other kind are not read.
constexpr std::string_view FIELDED[]{
    "accessor_declaration",
    "alias_qualified_name",
    "anonymous_method_expression",
    "argument",
    "array_creation_expression",
    "array_type",
    "as_expression",
    "assignment_expression",
    "attribute",
    "attribute_argument",
    "cast_expression",
    "catch_declaration",
    "class_declaration",
    "conditional_access_expression",
    "constructor_declaration",
    "conversion_operator_declaration",
    "declaration_expression",
    "declaration_pattern",
    "default_expression",
    "delegate_declaration",
    "destructor_declaration",
    "enum_declaration",
    "enum_member_declaration",
    "event_declaration",
    "file_scoped_namespace_declaration",
    "foreach_statement",
    "from_clause",
    "indexer_declaration",
    "interface_declaration",
    "invocation_expression",
    "is_expression",
    "join_clause",
    "lambda_expression",
    "local_function_statement",
    "member_access_expression",
    "member_binding_expression",
    "method_declaration",
    "namespace_declaration",
    "nullable_type",
    "object_creation_expression",
    "operator_declaration",
    "parameter",
    "parameter_list",
    "parenthesized_variable_designation",
    "pointer_type",
    "property_declaration",
    "qualified_name",
    "recursive_pattern",
    "ref_type",
    "refvalue_expression",
    "sizeof_expression",
    "stackalloc_expression",
    "struct_declaration",
    "tuple_element",
    "tuple_pattern",
    "type_parameter",
    "type_parameter_constraint",
    "typeof_expression",
    "using_directive",
    "variable_declaration",
    "variable_declarator",
    "record_declaration",
};

// `FIELDED` by symbol.
const std::vector<bool>& fielded_symbols() {
  // Built on the first call and then shared. The initialisation of a local static is safe between
  // threads in C++.
  static const std::vector<bool> MARKED = syntax::fielded(language(Grammar::csharp), FIELDED);
  return MARKED;
}

// The empty scope adds no dot: "" and "Cart" give "Cart", while "Shop" and "Cart" give
// "Shop.Cart".
std::string joined(const std::string& scope, std::string_view name) {
  return scope.empty() ? std::string(name) : scope + "." + std::string(name);
}

bool has(const std::vector<std::string>& words, std::string_view word) { return std::ranges::find(words, word) != words.end(); }

Visibility visibility(const std::vector<std::string>& modifiers, Visibility fallback) {
  // The rules in this order, whatever the order of the words: "private protected" is internal.
  if (has(modifiers, "public")) return Visibility::public_;
  if (has(modifiers, "protected") || has(modifiers, "internal")) return Visibility::internal;
  if (has(modifiers, "private") || has(modifiers, "file")) return Visibility::private_;
  // Reached when no access word is written, as with a lone "static". The caller supplies the
  // default of the place.
  return fallback;
}

// A namespace with a segment "Internal" or "Internals" keeps its public types inside its assembly.
bool internal_scope(std::string_view scope) {
  // Whole segments are compared, so "Shop.Internal.Db" matches and "Shop.InternalApi" does not.
  for (auto segment : std::views::split(scope, '.')) {
    const std::string_view part(segment.begin(), segment.end());
    if (part == "Internal" || part == "Internals") return true;
  }
  return false;
}

// The type's first line leaves out the attributes written above it.
std::uint64_t first_line(TSNode node) {
  // The node's own line stands if every child is skipped. Otherwise the first child that is
  // neither an attribute nor an extra, such as a comment, decides.
  std::uint64_t line = line_of(node);
  each_child(node, [&](TSNode child) {
    const auto k = kind(child);
    if (ts_node_is_extra(child) || k == "attribute_list" || k == "preproc_if_in_attribute_list") return true;
    line = line_of(child);
    return false;
  });
  return line;
}

// What the keyword of a declaration means for type_(): the word as written, the kind it is filed
// under and flags for the cases that need their own handling.
struct Declared {
  std::string_view word;
  TypeKind kind;
  bool interface = false;
  bool struct_ = false;
  bool value = false;
  bool delegate = false;
};

Declared declared_kind(TSNode node) {
  const auto k = kind(node);
  if (k == "struct_declaration") return {"struct", TypeKind::struct_, false, true, true};
  if (k == "record_declaration") {
    // "record struct" and "record" share one node kind, and the keyword "struct" is a nameless
    // child, so the children have to be searched for it.
    bool struct_ = false;
    each_child(node, [&](TSNode child) {
      struct_ = kind(child) == "struct";
      return !struct_;
    });
    if (struct_) return {"record", TypeKind::struct_, false, true, true};
    return {"record", TypeKind::class_, false, false, true};
  }
  if (k == "interface_declaration") return {"interface", TypeKind::interface, true};
  if (k == "enum_declaration") return {"enum", TypeKind::enum_};
  // Filed as a class, with the flag set so that type_() reads its parameter list as a signature
  // and not as a primary constructor.
  if (k == "delegate_declaration") return {"delegate", TypeKind::class_, false, false, false, true};
  return {"class", TypeKind::class_};
}

// Ties the grammar's names to the Kind values the reader switches on. Four sorts of text share
// Kind::unread, at which walk() returns at once.
constexpr syntax::KindTable::Numbered KINDS[]{
    {"comment", syntax::kind_number(Kind::unread)},
    {"string_literal", syntax::kind_number(Kind::unread)},
    {"verbatim_string_literal", syntax::kind_number(Kind::unread)},
    {"raw_string_literal", syntax::kind_number(Kind::unread)},
    {"attribute", syntax::kind_number(Kind::attribute)},
    {"constant_pattern", syntax::kind_number(Kind::constant_pattern)},
    {"invocation_expression", syntax::kind_number(Kind::invocation_expression)},
    {"member_access_expression", syntax::kind_number(Kind::member_access_expression)},
    {"member_binding_expression", syntax::kind_number(Kind::member_binding_expression)},
    {"lambda_expression", syntax::kind_number(Kind::lambda_expression)},
    {"anonymous_method_expression", syntax::kind_number(Kind::anonymous_method_expression)},
    {"local_function_statement", syntax::kind_number(Kind::local_function_statement)},
    {"type_argument_list", syntax::kind_number(Kind::type_argument_list)},
    {"explicit_interface_specifier", syntax::kind_number(Kind::explicit_interface_specifier)},
    {"foreach_statement", syntax::kind_number(Kind::foreach_statement)},
    {"variable_declaration", syntax::kind_number(Kind::variable_declaration)},
    {"recursive_pattern", syntax::kind_number(Kind::recursive_pattern)},
    {"catch_declaration", syntax::kind_number(Kind::catch_declaration)},
    {"declaration_pattern", syntax::kind_number(Kind::declaration_pattern)},
    {"declaration_expression", syntax::kind_number(Kind::declaration_expression)},
    {"from_clause", syntax::kind_number(Kind::from_clause)},
    {"conditional_access_expression", syntax::kind_number(Kind::conditional_access_expression)},
    {"argument", syntax::kind_number(Kind::argument)},
    {"return_statement", syntax::kind_number(Kind::return_statement)},
    {"equals_value_clause", syntax::kind_number(Kind::equals_value_clause)},
    {"arrow_expression_clause", syntax::kind_number(Kind::arrow_expression_clause)},
    {"variable_declarator", syntax::kind_number(Kind::variable_declarator)},
    {"assignment_expression", syntax::kind_number(Kind::assignment_expression)},
    {"object_creation_expression", syntax::kind_number(Kind::object_creation_expression)},
    {"array_creation_expression", syntax::kind_number(Kind::array_creation_expression)},
    {"as_expression", syntax::kind_number(Kind::as_expression)},
    {"is_expression", syntax::kind_number(Kind::is_expression)},
    {"identifier", syntax::kind_number(Kind::identifier)},
    {"generic_name", syntax::kind_number(Kind::generic_name)},
    {"qualified_name", syntax::kind_number(Kind::qualified_name)},
    {"alias_qualified_name", syntax::kind_number(Kind::alias_qualified_name)},
    {"postfix_unary_expression", syntax::kind_number(Kind::postfix_unary_expression)},
    {"this", syntax::kind_number(Kind::this_)},
    {"base", syntax::kind_number(Kind::base)},
    {"ref_type", syntax::kind_number(Kind::ref_type)},
    {"scoped_type", syntax::kind_number(Kind::scoped_type)},
    {"nullable_type", syntax::kind_number(Kind::nullable_type)},
    {"array_type", syntax::kind_number(Kind::array_type)},
    {"tuple_type", syntax::kind_number(Kind::tuple_type)},
    {"pointer_type", syntax::kind_number(Kind::pointer_type)},
    {"function_pointer_type", syntax::kind_number(Kind::function_pointer_type)},
    {"tuple_element", syntax::kind_number(Kind::tuple_element)},
    {"function_pointer_parameter", syntax::kind_number(Kind::function_pointer_parameter)},
    {"array_rank_specifier", syntax::kind_number(Kind::array_rank_specifier)},
    {"implicit_type", syntax::kind_number(Kind::implicit_type)},
    {"cast_expression", syntax::kind_number(Kind::cast_expression)},
    {"modifier", syntax::kind_number(Kind::modifier)},
    {"type_parameter_list", syntax::kind_number(Kind::type_parameter_list)},
    {"attribute_list", syntax::kind_number(Kind::attribute_list)},
};

}  // namespace

const syntax::KindTable& kind_table() {
  static const syntax::KindTable TABLE(language(Grammar::csharp), KINDS);
  return TABLE;
}

// Asks the tree and not the array, so it also finds nameless children such as "this" or an
// operator sign, which the lookups through Nodes pass over.
std::optional<TSNode> child_in(TSNode node, Field field) {
  const TSFieldId id = field_id(field);
  if (id == 0) return std::nullopt;
  const TSNode child = ts_node_child_by_field_id(node, id);
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

// Adds type parameters without a copy when there are none to add. Otherwise the copy lives in the
// caller's optional, so the reference returned is good only as long as that optional is.
const Sight& Sight::with(const Sight& sight, const std::vector<std::string>& names, std::optional<Sight>& wider) {
  if (names.empty()) return sight;
  Sight& copy = wider.emplace(sight);
  copy.type_params.insert(names.begin(), names.end());
  return copy;
}

std::vector<TSNode> Nodes::children(TSNode node) const {
  std::vector<TSNode> found;
  each_named(node, [&](const Entry& child) { found.push_back(child.node); });
  return found;
}

std::vector<TSNode> Nodes::children_of(TSNode node, syntax::Kinds kinds) const {
  std::vector<TSNode> found;
  each_named(node, [&](const Entry& child) {
    if (kinds.has(Syntax::kind_name(ts_node_language(node), child.symbol))) found.push_back(child.node);
  });
  return found;
}

std::optional<TSNode> Nodes::child_of(TSNode node, syntax::Kinds kinds) const {
  std::optional<TSNode> found;
  each_named(node, [&](const Entry& child) {
    if (kinds.has(Syntax::kind_name(ts_node_language(node), child.symbol))) found = child.node;
    return !found;
  });
  return found;
}

// Counts named children from 0. An index past the last one gives nothing.
std::optional<TSNode> Nodes::named_child(TSNode node, std::uint32_t at) const {
  std::optional<TSNode> found;
  std::uint32_t seen = 0;
  each_named(node, [&](const Entry& child) {
    if (seen++ == at) found = child.node;
    return !found;
  });
  return found;
}

std::optional<TSNode> Nodes::last_named_child(TSNode node) const {
  std::optional<TSNode> found;
  // Each child overwrites the one before, so the last remains, and a node without named children
  // gives nothing.
  each_named(node, [&](const Entry& child) { found = child.node; });
  return found;
}

// Tells whether a dotted name can be copied straight from the text. It must consist of identifiers
// and dots alone, with no spaces, comments or type arguments between them.
bool Nodes::plain_dotted(TSNode node, std::string_view text) const {
  const auto found = locate(node);
  if (!found) return false;
  std::uint64_t identifiers = 0;
  std::uint64_t width = 0;
  // The range from the entry to its end covers the whole subtree, so nested qualifiers are checked
  // without recursion.
  for (std::uint32_t at = *found, end = entries_[*found].end; at < end; ++at) {
    const Entry& entry = entries_[at];
    const Kind k = entry.named ? kind_of(entry.symbol) : Kind::other;
    if (k == Kind::identifier) {
      ++identifiers;
      width += entry.end_byte - ts_node_start_byte(entry.node);
    } else if (k != Kind::qualified_name) {
      return false;
    }
  }
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end = entries_[*found].end_byte;
  // The width has to be the identifiers plus one dot between each two. "System.Text" has 6 + 4
  // letters and 1 dot, which is its 11 bytes; "System . Text" takes 13 and fails.
  if (identifiers == 0 || end - start != width + identifiers - 1 || end > text.size()) return false;
  // ASCII only, so that no piece of it ends inside a character.
  return std::ranges::all_of(text.substr(start, end - start), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> Reader::modifiers(TSNode node) const {
  std::vector<std::string> found;
  for (TSNode modifier : nodes_.children_of(node, {"modifier"})) found.emplace_back(text(modifier));
  return found;
}

std::vector<std::string> Reader::type_parameters(TSNode node) const {
  return type_parameters(nodes_.child_of(node, {"type_parameter_list"}));
}

// Collects in one pass what body() and member_code() need of a member. For a repeated field the
// first child wins, while parts keeps every named child in source order.
Heading Reader::heading(TSNode node) const {
  Heading head;
  const auto first = [](std::optional<TSNode>& slot, TSNode child) {
    if (!slot) slot = child;
  };
  // The fields looked for hold named nodes only.
  nodes_.each_named(node, [&](const Nodes::Entry& entry) {
    const TSNode child = entry.node;
    const TSFieldId field = entry.field;
    if (field != 0) {
      if (in_field(field, Field::name)) first(head.name, child);
      else if (in_field(field, Field::type)) first(head.type, child);
      else if (in_field(field, Field::body)) first(head.body, child);
      else if (in_field(field, Field::value)) first(head.value, child);
      else if (in_field(field, Field::accessors)) first(head.accessors, child);
      else if (in_field(field, Field::parameters)) first(head.parameters, child);
    }
    // Kept with its field, since member_code() decides by the field how a part is read.
    head.parts.emplace_back(field, child);
    switch (kind_of(entry.symbol)) {
      case Kind::modifier:
        head.modifiers.emplace_back(text(child));
        break;
      case Kind::explicit_interface_specifier:
        // An explicit implementation such as "void IStore.Save()". body() treats it as public and
        // as overriding.
        head.explicit_ = true;
        break;
      case Kind::variable_declaration:
        first(head.variables, child);
        break;
      case Kind::type_parameter_list:
        first(head.type_parameter_list, child);
        break;
      default:
        break;
    }
    return true;
  });
  return head;
}

std::vector<std::string> Reader::type_parameters(std::optional<TSNode> list) const {
  std::vector<std::string> found;
  // A declaration that isn't generic has no list and so no parameters, which Sight::with() answers
  // with the unchanged sight.
  if (!list) return found;
  for (TSNode parameter : nodes_.children(*list)) {
    if (auto name = nodes_.named_in(parameter, Field::name)) found.emplace_back(text(*name));
  }
  return found;
}

// Writes how many type arguments there are, not which: "<T>" gives "<>" and "<K, V>" gives "<,>".
// A declaration and its uses thus get the same name. The commas are nameless children, so every
// child is visited.
std::string open(TSNode list) {
  std::string marker = "<";
  each_child(list, [&](TSNode child) {
    if (kind(child) == ",") marker += ',';
    return true;
  });
  return marker + ">";
}

// Spells a type name without its arguments and returns their lists for the caller to read. With
// open_ set, "Shop.Map<string, Order>" becomes "Shop.Map<,>"; without it, "Shop.Map".
std::pair<std::string, std::vector<TSNode>> Reader::name_and_arguments(TSNode node, bool open_) const {
  const Kind whole = kind_of(node);
  // Most names are one plain segment, or plain segments and dots, written as they stand.
  if ((whole != Kind::alias_qualified_name && whole != Kind::qualified_name && whole != Kind::generic_name) ||
      (whole == Kind::qualified_name && nodes_.plain_dotted(node, text_)))
    // Both halves given as values, so the pair takes the name over rather than copying it.
    return {std::string(text(node)), std::vector<TSNode>()};
  // Filled from the last segment to the first, because a qualified name nests to the left: "A.B.C"
  // is "C" with the qualifier "A.B".
  std::vector<std::string> segments;
  std::vector<TSNode> lists;
  std::optional<TSNode> at = node;
  while (at) {
    const Kind k = kind_of(*at);
    std::optional<TSNode> segment;
    std::optional<TSNode> next;
    if (k == Kind::alias_qualified_name) {
      const auto [name, alias] = nodes_.in_fields(*at, std::array{Field::name, Field::alias});
      segment = name;
      next = alias;
      // "global::" only says where the lookup starts. Dropping it makes "global::Shop.Cart" and
      // "Shop.Cart" the same name.
      if (next && text(*next) == "global") next.reset();
    } else if (k == Kind::qualified_name) {
      const auto [name, qualifier] = nodes_.in_fields(*at, std::array{Field::name, Field::qualifier});
      segment = name;
      next = qualifier;
    } else {
      segment = at;
    }
    if (segment && kind_of(*segment) == Kind::generic_name) {
      // The first identifier and the first argument list, in one pass over the children.
      std::optional<TSNode> identifier;
      std::optional<TSNode> arguments;
      nodes_.each_named(*segment, [&](const Nodes::Entry& child) {
        const Kind of = kind_of(child.symbol);
        if (of == Kind::identifier && !identifier) identifier = child.node;
        if (of == Kind::type_argument_list && !arguments) arguments = child.node;
        return !identifier || !arguments;
      });
      // Empty if the grammar found no identifier, so the segment still holds its place in the
      // name.
      std::string written(identifier ? text(*identifier) : std::string_view());
      if (const auto list = arguments) {
        if (open_) written += open(*list);
        lists.push_back(*list);
      }
      segments.push_back(std::move(written));
    } else if (segment) {
      segments.emplace_back(text(*segment));
    }
    at = next;
  }
  std::string name;
  // Read backwards to restore the written order. The argument lists aren't turned round, so those
  // of the last segment come first.
  for (auto segment = segments.rbegin(); segment != segments.rend(); ++segment) {
    if (segment != segments.rbegin()) name += '.';
    name += *segment;
  }
  return {std::move(name), std::move(lists)};
}

bool starts_upper(std::string_view name) {
  if (name.empty()) return false;
  const auto first = static_cast<unsigned char>(name.front());
  // Plain ASCII is settled without the Unicode tables.
  if (first < 0x80) return first >= 'A' && first <= 'Z';
  std::int32_t at = 0;
  UChar32 c = 0;
  // Four bytes are the longest UTF-8 character, so no more are offered. Malformed bytes give a
  // negative value, which counts as not upper.
  U8_NEXT(name.data(), at, static_cast<std::int32_t>(std::min<std::size_t>(name.size(), 4)), c);
  return c >= 0 && u_isUUppercase(c);
}

// Tree-sitter counts rows from 0, while the facts count lines from 1.
std::uint64_t line_of(TSNode node) { return std::uint64_t{ts_node_start_point(node).row} + 1; }

std::string Reader::name(TSNode node) const {
  const auto child = nodes_.named_in(node, Field::name);
  // No name gives an empty string, which body() takes as a member to leave out.
  return child ? name_and_arguments(*child, false).first : std::string();
}

std::optional<std::pair<std::string, std::uint64_t>> Reader::own_name(TSNode node) const {
  const auto child = nodes_.named_in(node, Field::name);
  if (!child) return std::nullopt;
  return std::pair{std::string(text(*child)), line_of(*child)};
}

std::string Reader::operator_(TSNode node) const {
  // The operator sign is a nameless child, so the tree is asked. A conversion has no sign and is
  // named by its target type, as in "operator string".
  if (const auto written = child_in(node, Field::operator_)) return "operator " + std::string(text(*written));
  if (const auto type = nodes_.named_in(node, Field::type)) return "operator " + std::string(text(*type));
  return "operator ";
}

// The scope is taken by value because a file-scoped namespace changes it for the siblings that
// follow, and that change must not reach the caller.
void Reader::items(TSNode node, std::string scope) {
  for (TSNode child : nodes_.children(node)) {
    const auto k = kind(child);
    if (listed(PREPROC, k)) {
      deeper([&] { items(child, scope); });
    } else if (k == "using_directive") {
      using_(child);
    } else if (k == "global_statement") {
      // Marks a file with statements outside any type. Their code has no type to belong to, so it
      // is read with the top-level sight.
      facts_.loose = true;
      code(child, top_, UseKind::code);
    } else if (k == "global_attribute") {
      code(child, top_, UseKind::code);
    } else if (listed(TYPE_KINDS, k)) {
      // A top-level type with no access word is internal in C#.
      deeper([&] { type_(child, scope, top_, Visibility::internal); });
    } else if (k == "namespace_declaration") {
      const auto inner = nodes_.named_in(child, Field::body);
      if (!inner) continue;
      const std::string within = joined(scope, name(child));
      deeper([&] { items(*inner, within); });
    } else if (k == "file_scoped_namespace_declaration") {
      // This namespace has no body around its types: they follow it as siblings, so the scope is
      // changed in place.
      scope = joined(scope, name(child));
    }
  }
}

void Reader::using_(TSNode node) {
  // The alias is the first named child in the name field; what is imported,
  // the last named child in none.
  std::optional<TSNode> alias;
  std::optional<TSNode> target;
  nodes_.each_named(node, [&](const Nodes::Entry& piece) {
    if (!in_field(piece.field, Field::name)) {
      // Later pieces replace earlier ones, so the last piece outside the name field is what is
      // imported.
      target = piece.node;
    } else if (!alias) {
      alias = piece.node;
    }
  });
  if (!target) return;
  std::string specifier = name_and_arguments(*target, false).first;
  const std::uint64_t line = line_of(node);
  if (!alias) {
    facts_.imports.push_back(Import::new_(std::move(specifier), line));
    return;
  }
  // An alias is stored as a renamed import: "using Api = Shop.Client;" imports "Shop.Client" with
  // "Client" known as "Api". Without a dot the whole specifier is the name.
  const auto dot = specifier.rfind('.');
  std::string imported = dot == std::string::npos ? specifier : specifier.substr(dot + 1);
  facts_.imports.push_back(Import::of(std::move(specifier), line, {Named{std::move(imported), std::string(text(*alias))}}));
}

// Builds the sight first, then the bases, then the type's entry and last its members. Reading code
// needs the complete sight, as type_like() and hidden_type() judge names by it.
void Reader::type_(TSNode node, const std::string& scope, const Sight& sight, Visibility fallback) {
  const auto parameter_list = nodes_.child_of(node, {"type_parameter_list"});
  // The open marks belong to the name, so "Cart" and "Cart<T>" in one namespace stay two types,
  // "Cart" and "Cart<>".
  const std::string type_name = name(node) + (parameter_list ? open(*parameter_list) : std::string());
  const Declared is = declared_kind(node);
  const auto written = modifiers(node);

  Sight inner;
  // A nested type takes the answer from the type around it. Only a type without an owner has its
  // namespace checked.
  inner.internal = sight.owner ? sight.internal : internal_scope(scope);
  inner.owner = type_name;
  inner.by = shared_text(type_name);
  // Type parameters and members of the outer type stay visible in a nested one, so both sets are
  // inherited before its own are added.
  inner.type_params = sight.type_params;
  for (auto& parameter : type_parameters(node)) inner.type_params.insert(std::move(parameter));
  inner.members = sight.members;
  // Parameters of a record or primary constructor can be used throughout the type, so they count
  // as members.
  if (const auto list = nodes_.child_of(node, {"parameter_list"})) {
    for (TSNode parameter : nodes_.children(*list)) {
      if (const auto named = nodes_.named_in(parameter, Field::name)) inner.members.emplace(text(*named));
    }
  }
  if (const auto declarations = nodes_.named_in(node, Field::body)) {
    for (TSNode member : nodes_.children(*declarations)) {
      // Its variable declaration and its name, in one pass over its children.
      std::optional<TSNode> variables;
      std::optional<TSNode> named;
      nodes_.each_named(member, [&](const Nodes::Entry& child) {
        if (!named && in_field(child.field, Field::name)) named = child.node;
        if (!variables && kind_of(child.symbol) == Kind::variable_declaration) variables = child.node;
        return !variables;
      });
      // A field declaration can name several members, as in "int a, b;", and holds its names in
      // the declarators. Other members have their name directly.
      if (variables) {
        for (TSNode declarator : nodes_.children_of(*variables, {"variable_declarator"})) {
          if (const auto name = nodes_.named_in(declarator, Field::name)) inner.members.emplace(text(*name));
        }
      } else if (named) {
        inner.members.emplace(text(*named));
      }
    }
  }
  const auto bases = nodes_.child_of(node, {"base_list"});
  if (bases) {
    // Collects the type arguments of the bases at any depth, with a list of its own instead of
    // recursion. "IHandler<Order, Result<Item>>" adds "Order", "Result<>" and "Item".
    std::vector<TSNode> stack{*bases};
    while (!stack.empty()) {
      const TSNode at = stack.back();
      stack.pop_back();
      if (kind(at) == "type_argument_list") {
        for (TSNode argument :
             nodes_.children_of(at, {"identifier", "generic_name", "qualified_name", "alias_qualified_name"})) {
          inner.base_args.insert(name_and_arguments(argument, true).first);
        }
      }
      for (TSNode child : nodes_.children(at)) {
        // Constructor arguments passed to a base are expressions, so nothing in them counts as an
        // argument of the base type.
        if (kind(child) != "argument_list") stack.push_back(child);
      }
    }
  }

  std::vector<Super> supers;
  // What follows the colon of an enum is its underlying number type, not a supertype.
  if (bases && is.kind != TypeKind::enum_) {
    // An interface can only extend and a struct can only implement. For a class the syntax doesn't
    // tell a base class from an interface, so the answer stays open.
    const std::optional<bool> implements =
        is.interface ? std::optional(false) : is.struct_ ? std::optional(true) : std::nullopt;
    for (TSNode entry : nodes_.children(*bases)) {
      const auto k = kind(entry);
      if (k == "primary_constructor_base_type") {
        if (const auto type = nodes_.named_in(entry, Field::type)) supers.push_back(base(*type, implements, inner));
        // In "class Admin(string id) : User(id)" the base is recorded above, and its arguments are
        // read as code here.
        for (TSNode arguments : nodes_.children_of(entry, {"argument_list"})) code(arguments, inner, UseKind::code);
      } else if (k == "argument_list") {
        code(entry, inner, UseKind::code);
      } else {
        supers.push_back(base(entry, implements, inner));
      }
    }
  }

  Visibility seen = visibility(written, fallback);
  // Public by its modifier, but inside an internal namespace or a type nested there, so it is
  // filed as hidden.
  if (seen == Visibility::public_ && inner.internal) seen = Visibility::hidden;
  Span span = syntax::span(node);
  span.line = first_line(node);
  // The entry is added before its members are known, so an outer type comes before its nested
  // ones. The index stays right while nested types make the list grow, where a reference might
  // not.
  const std::size_t index = facts_.types.size();
  facts_.types.push_back(TypeFact{.name = type_name,
                                  .scope = scope,
                                  .kind = is.kind,
                                  .word = is.word,
                                  .abstract_ = is.interface || has(written, "abstract"),
                                  .visibility = seen,
                                  .span = span,
                                  .supers = std::move(supers),
                                  .members = {}});
  const std::string qualified = joined(scope, type_name);
  // Records count here as well as structs, although a plain record is filed as a class.
  if (is.struct_ || is.word == "record") facts_.values.insert(qualified);

  std::vector<Member> members;
  nodes_.each_named(node, [&](const Nodes::Entry& entry) {
    const TSNode part = entry.node;
    const auto k = kind(part);
    if (k == "parameter_list") {
      if (is.word == "record") {
        // The parameters of a record also become public properties, so each is listed as a field
        // member. For other types they make no member.
        for (TSNode parameter : nodes_.children_of(part, {"parameter"})) {
          members.push_back({name(parameter), MemberKind::field, Visibility::public_, line_of(parameter), false});
        }
        parameters(part, inner, UseKind::field, UseKind::field);
      } else if (is.delegate) {
        // Read as a signature without binding the names, since a delegate has no body in which
        // they could be used.
        code(part, inner, UseKind::signature);
      } else {
        parameters(part, inner, UseKind::signature, UseKind::signature);
      }
    } else if (k == "attribute_list" || k == "type_parameter_constraints_clause") {
      code(part, inner, UseKind::code);
    } else if (k == "declaration_list") {
      body(part, qualified, inner, is.kind, members);
    } else if (k == "enum_member_declaration_list") {
      enum_members(part, members);
    } else if (in_field(entry.field, Field::type)) {
      deeper([&] { types_in(part, inner, UseKind::signature); });
    }
  });
  facts_.types[index].members = std::move(members);
}

void Reader::body(TSNode list, const std::string& qualified, const Sight& sight, TypeKind container,
                  std::vector<Member>& members) {
  const bool interface = container == TypeKind::interface;
  // Members without an access word are public in an interface and private elsewhere. Nested types
  // get the same default.
  const Visibility fallback = interface ? Visibility::public_ : Visibility::private_;
  for (TSNode child : nodes_.children(list)) {
    const auto k = kind(child);
    if (listed(PREPROC, k)) {
      // Passes on the same member list, so members inside a directive land beside the others.
      deeper([&] { body(child, qualified, sight, container, members); });
      continue;
    }
    if (listed(TYPE_KINDS, k)) {
      deeper([&] { type_(child, qualified, sight, fallback); });
      continue;
    }
    const bool fields = k == "field_declaration" || k == "event_field_declaration";
    const bool named = k == "event_declaration" || k == "property_declaration" || k == "method_declaration" ||
                       k == "constructor_declaration";
    const bool operator_kind = k == "operator_declaration" || k == "conversion_operator_declaration";
    if (!fields && !named && !operator_kind && k != "indexer_declaration" && k != "destructor_declaration") continue;
    const Heading head = heading(child);
    // Pairs of name and line. A destructor adds none, so it makes no member although its code is
    // read below.
    std::vector<std::pair<std::string, std::uint64_t>> names;
    const MemberKind member_kind =
        fields || k == "event_declaration" || k == "property_declaration" ? MemberKind::field : MemberKind::method;
    if (fields) {
      if (head.variables) {
        for (TSNode declarator : nodes_.children_of(*head.variables, {"variable_declarator"}))
          names.emplace_back(name(declarator), line_of(declarator));
      }
    } else if (named) {
      if (head.name) names.emplace_back(text(*head.name), line_of(*head.name));
    } else if (k == "indexer_declaration") {
      names.emplace_back("this", line_of(child));
    } else if (operator_kind) {
      names.emplace_back(operator_(child), line_of(child));
    }
    const auto& written = head.modifiers;
    const bool explicit_ = head.explicit_;
    // An explicit implementation can't carry an access word, yet it is reachable through its
    // interface.
    const Visibility seen = visibility(written, explicit_ || interface ? Visibility::public_ : Visibility::private_);
    bool abstract_ = has(written, "abstract");
    // Interface members needn't say "abstract", so it is worked out from whether they have a body.
    if (!abstract_ && interface) {
      if (k == "event_field_declaration") {
        abstract_ = true;
      } else if (k != "field_declaration") {
        bool bodied = head.body || head.value;
        if (const auto accessors = head.accessors; accessors && !bodied) {
          const auto list = nodes_.children(*accessors);
          // A property has its code in the accessors. "int Count { get; }" has none and is
          // abstract; "int Count { get => 1; }" has a default and is not.
          bodied = std::ranges::any_of(list, [&](TSNode accessor) { return nodes_.named_in(accessor, Field::body).has_value(); });
        }
        abstract_ = !bodied;
      }
    }
    const auto parameter_list = head.parameters;
    std::uint64_t count = 0;
    if (parameter_list) {
      for (TSNode parameter : nodes_.children_of(*parameter_list, {"parameter"})) {
        // The receiver of an extension method isn't written among the call's arguments, so
        // "Total(this Cart cart, int tax)" counts as 1.
        if (!has(modifiers(parameter), "this")) ++count;
      }
    }
    for (auto& [member, line] : names) {
      // A name the grammar could not find leaves no member, though the code is still read.
      if (member.empty()) continue;
      // Has to come before the next step, which moves the name away.
      if (parameter_list) facts_.arities.push_back({sight.owner.value_or(""), member, count, std::nullopt});
      members.push_back({std::move(member), member_kind, seen, line, abstract_});
    }
    // An overriding member has its parameter types set by the base or interface, so they are bound
    // as code and not as a signature of this type.
    const bool overriding = explicit_ || has(written, "override");
    const UseKind parameter_binding = overriding ? UseKind::code : UseKind::signature;
    const UseKind field_binding = overriding ? UseKind::code : UseKind::field;
    if (fields) {
      // A field opens no scope, so its names are stored bare, the way bound() spells them when
      // they are used from a method.
      member_code(child, head, sight, parameter_binding);
      continue;
    }
    // Bound before the member's scope opens, so that no name declared inside its accessors can
    // mark the property's own name as local.
    if (member_kind == MemberKind::field) bind(head.name, head.type, sight, field_binding);
    open_scope(child);
    member_code(child, head, sight, parameter_binding);
    close_scope();
  }
}

// Enum members have no modifiers of their own, so each is a public field. Directives between them
// are looked through, adding to the same list.
void Reader::enum_members(TSNode list, std::vector<Member>& members) {
  for (TSNode child : nodes_.children(list)) {
    const auto k = kind(child);
    if (k == "enum_member_declaration") {
      members.push_back({name(child), MemberKind::field, Visibility::public_, line_of(child), false});
    } else if (listed(PREPROC, k)) {
      deeper([&] { enum_members(child, members); });
    }
  }
}

Super Reader::base(TSNode node, std::optional<bool> implements, const Sight& sight) {
  // The base is recorded as a use as well as a supertype, together with any types among its
  // arguments.
  deeper([&] { types_in(node, sight, UseKind::code); });
  return Super{.name = name_and_arguments(node, true).first, .line = line_of(node), .implements = implements};
}

Facts read(std::string_view, std::string_view text) {
  Facts facts;
  const auto tree = syntax::parse(Grammar::csharp, text);
  // Without a tree there is nothing to measure or read, and the caller gets empty facts.
  if (!tree) return facts;
  const TSNode root = tree->root();
  // The measures and the reader step through one array of the tree.
  const syntax::Preorder order(root, {}, fielded_symbols());
  // The array and this view on it refer to nodes of the tree, so the tree has to live until
  // reading is over.
  const Nodes nodes(order);
  Declarations declarations(text, language(Grammar::csharp), order);
  // This one walk does two jobs: it measures the functions and feeds each node to
  // Declarations::visit().
  facts.functions = functions::measure(order, text, functions::CSHARP_RULES, &declarations);
  // Needed before the reader starts, as open_scope() asks for names that are sorted into their
  // scopes here.
  declarations.done();
  Reader reader(text, facts, declarations, nodes);
  reader.items(root, "");
  return facts;
}

}  // namespace qv_arch::code::csharp
