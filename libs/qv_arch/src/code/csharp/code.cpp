// The code inside C# declarations: type uses, local bindings, member reaches
// and calls on named receivers.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "code/csharp/reader.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::csharp {

namespace {

using syntax::Syntax;

// These words reach types_in() and bound_type() looking like type names although no declaration
// stands behind them. hidden_type() drops them, so "nint size" leaves neither a use nor a binding.
constexpr std::string_view BUILT_IN[]{"var", "nint", "nuint", "dynamic", "notnull", "unmanaged"};
// Becomes Declares::function in the table, which makes a scope that keeps its names from the
// scopes around it.
constexpr std::string_view FUNCTIONS[]{"lambda_expression", "anonymous_method_expression", "local_function_statement"};
// Attributes of a parameter bound from a request: its type is what the code is about.
constexpr std::string_view REQUEST_VALUES[]{"FromBody", "FromForm", "FromQuery", "FromRoute", "FromHeader"};
// Under these kinds each named child in the name field counts as declared, not just the first,
// since one pattern or designation can introduce several names.
constexpr std::string_view NAMED_ALL[]{"parameter",           "from_clause",          "tuple_pattern",
                                       "recursive_pattern",   "variable_declarator",  "declaration_pattern",
                                       "declaration_expression", "catch_declaration", "parenthesized_variable_designation"};
// The members whose code is read in a scope of their own.
constexpr std::string_view SCOPED_MEMBERS[]{"event_declaration",      "property_declaration",
                                            "method_declaration",     "constructor_declaration",
                                            "operator_declaration",   "conversion_operator_declaration",
                                            "indexer_declaration",    "destructor_declaration"};

// The kinds name_and_arguments() is asked to spell as a type. Predefined types such as "string"
// are none of them, so they leave no use.
bool names(Kind k) {
  return k == Kind::identifier || k == Kind::generic_name || k == Kind::qualified_name ||
         k == Kind::alias_qualified_name;
}

// Types built out of other types, with no name of their own to record. types_in() goes through
// their children until it meets a named type.
bool wrapper(Kind k) {
  switch (k) {
    case Kind::ref_type:
    case Kind::array_type:
    case Kind::tuple_type:
    case Kind::scoped_type:
    case Kind::pointer_type:
    case Kind::nullable_type:
    case Kind::function_pointer_type:
      return true;
    default:
      return false;
  }
}

// The first named child of that kind, or none.
std::optional<TSNode> first_of(const Nodes& nodes, TSNode node, Kind wanted) {
  // The callback returns whether to go on, so the pass over the children ends at the first match.
  std::optional<TSNode> found;
  nodes.each_named(node, [&](const Nodes::Entry& child) {
    if (kind_of(child.symbol) == wanted) found = child.node;
    return !found;
  });
  return found;
}

// `Declares` by symbol id, made once per grammar and thread: the measuring
// walk asks it of every node of the file.
const std::vector<Declares>& declares_table(const TSLanguage* grammar) {
  struct Table {
    const TSLanguage* grammar;
    std::vector<Declares> kinds;
  };
  // One list per thread needs no lock. The search is by grammar pointer and linear, and a table is
  // built on the first request for its grammar.
  thread_local std::vector<Table> TABLES;
  for (const auto& table : TABLES)
    if (table.grammar == grammar) return table.kinds;
  // Starts with every symbol declaring nothing, so a kind that no branch below names is passed
  // over by visit().
  std::vector<Declares> kinds(ts_language_symbol_count(grammar), Declares::nothing);
  for (std::size_t symbol = 0; symbol < kinds.size(); ++symbol) {
    const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(symbol));
    if (name == nullptr) continue;
    const std::string_view k = name;
    if (listed(FUNCTIONS, k)) {
      kinds[symbol] = Declares::function;
    } else if (listed(SCOPED_MEMBERS, k)) {
      kinds[symbol] = Declares::member;
    } else if (listed(NAMED_ALL, k)) {
      kinds[symbol] = Declares::all_names;
    } else if (k == "let_clause" || k == "join_into_clause") {
      // The name of these clauses is found as the first identifier among the children, not through
      // a field.
      kinds[symbol] = Declares::identifier;
    } else if (k == "join_clause") {
      kinds[symbol] = Declares::join;
    } else if (k == "foreach_statement") {
      kinds[symbol] = Declares::foreach_;
    } else if (k == "implicit_parameter") {
      // The node is itself the name: in "x => x + 1" the parameter "x" has no child that holds it.
      kinds[symbol] = Declares::itself;
    } else if (k == "comment" || k == "string_literal" || k == "verbatim_string_literal" || k == "raw_string_literal") {
      // Text only: nothing under them declares a name.
      kinds[symbol] = Declares::unread;
    }
  }
  return TABLES.emplace_back(grammar, std::move(kinds)).kinds;
}


// The attribute's own name: the last part of it, without an "Attribute" ending.
std::string_view attribute_name(std::string_view name) {
  // "Web.FromBodyAttribute" loses "Web." here and the ending on the next step, which leaves
  // "FromBody", the form listed in REQUEST_VALUES. The bare name "Attribute" becomes empty.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  constexpr std::string_view ending = "Attribute";
  if (name.size() > ending.size() - 1 && name.ends_with(ending)) name.remove_suffix(ending.size());
  return name;
}

}  // namespace

// Gives the name only when it is a plain identifier. Any other shape yields nothing, and bind()
// then records no binding.
std::optional<TSNode> Reader::declared(TSNode node) const {
  auto name = nodes_.named_in(node, Field::name);
  if (name && kind_of(*name) != Kind::identifier) return std::nullopt;
  return name;
}

// True for a name that must not be recorded as a type: a type parameter in sight, such as "T", or
// a built-in word. Callers pass the spelling with open argument marks, so "List<>" is compared,
// not "List".
bool Reader::hidden_type(std::string_view name, const Sight& sight) const {
  return sight.type_params.contains(name) || listed(BUILT_IN, name);
}

// The syntax alone can't tell a type from a value in "Console.WriteLine", so the case of the first
// letter decides. A property "Items" also starts upper, which is why the known members of the type
// are taken out first.
bool Reader::type_like(TSNode identifier, const Sight& sight) const {
  const auto written = text(identifier);
  return starts_upper(written) && !sight.members.contains(written);
}

// The names collected later are views into the text, so the text has to outlive this object and
// the spans that of() hands out.
Declarations::Declarations(std::string_view text, const TSLanguage* grammar, const syntax::Preorder& order)
    : text_(text), table_(declares_table(grammar)), order_(order), entries_(order.entries()) {}

// Finds the array index of a node, trying the likely places before a search. The cursor last_
// moves only when an entry is found, so a node without one leaves the next guess intact.
std::optional<std::uint32_t> Declarations::entry_of(TSNode node) {
  // Both the id and the tree must agree, and an index past the end of the array is a plain no.
  const auto is = [&](std::uint32_t at) {
    return at < entries_.size() && entries_[at].node.id == node.id && entries_[at].node.tree == node.tree;
  };
  // The walk goes through the array in order: it meets the entry after the
  // one met last, or, past a subtree it did not look under, the entry after
  // that subtree.
  if (last_ == NONE) {
    if (is(0)) return last_ = 0;
  } else {
    // The step down or to the next node. If entry 4 has its end at 9, the guesses are 5 and then
    // 9, the first entry after its subtree.
    if (is(last_ + 1)) return last_ = last_ + 1;
    if (is(entries_[last_].end)) return last_ = entries_[last_].end;
  }
  // Reached when neither guess fits. An empty result means the node has no entry, which visit()
  // takes as nothing to declare.
  const auto found = order_.find(node);
  if (found) last_ = *found;
  return found;
}

// The names the node at `at` itself declares, in the order written. The
// fields read hold named nodes only, which the array has.
template <class Add>
void Declarations::declare(std::uint32_t at, Declares declares, Add&& add) const {
  // Cuts the name out of the text by its byte range and hands it to the caller's callback, which
  // chooses the scopes that receive it.
  const auto named = [&](const syntax::Preorder::Entry& name) {
    add(qv_model::utf8::range(text_, ts_node_start_byte(name.node), name.end_byte));
  };
  switch (declares) {
    case Declares::all_names:
      order_.each_named_child(at, [&](std::uint32_t child) {
        if (in_field(entries_[child].field, Field::name)) named(entries_[child]);
      });
      break;
    case Declares::identifier:
      order_.each_named_child(at, [&](std::uint32_t child) {
        if (kind_of(entries_[child].symbol) != Kind::identifier) return true;
        named(entries_[child]);
        return false;
      });
      break;
    case Declares::join: {
      // The type has to be known first because it may be an identifier too: in "join Order o in
      // orders" the first identifier is "Order", while the name declared is "o".
      std::optional<std::uint32_t> type;
      order_.each_named_child(at, [&](std::uint32_t child) {
        if (in_field(entries_[child].field, Field::type)) type = child;
        return !type;
      });
      order_.each_named_child(at, [&](std::uint32_t child) {
        // Skips the type found above. With no type written the optional is empty and equals no
        // child, so the first identifier is taken.
        if (kind_of(entries_[child].symbol) != Kind::identifier || child == type) return true;
        named(entries_[child]);
        return false;
      });
      break;
    }
    case Declares::foreach_: {
      bool found = false;
      order_.each_named_child(at, [&](std::uint32_t child) {
        // Set anew for each child, and the pass stops as soon as it is true, so it tells
        // afterwards whether a named child stood in the left field.
        found = in_field(entries_[child].field, Field::left);
        if (found) named(entries_[child]);
        return !found;
      });
      // "this" or "base" as what is declared, no entry of the array.
      if (const auto keyword = found ? std::nullopt : child_in(entries_[at].node, Field::left))
        add(syntax::text(*keyword, text_));
      break;
    }
    case Declares::itself:
      named(entries_[at]);
      break;
    default:
      break;
  }
}

void Declarations::visit(TSNode node, std::span<const TSNode> ancestors, bool) {
  // The depth is the number of ancestors. Whatever is open at this depth or deeper belongs to a
  // finished sibling, so popping it leaves in open_ nothing but ancestors of this node.
  const std::size_t depth = ancestors.size();
  while (!open_.empty() && open_.back().depth >= depth) open_.pop_back();
  // The measuring walk of the array meets its entries only.
  const auto at = entry_of(node);
  if (!at) return;
  const syntax::Preorder::Entry& entry = entries_[*at];
  if (!entry.named) {
    // Nothing under a nameless node is looked at by the scopes.
    open_.push_back({depth, NONE, true});
    return;
  }
  // The symbol can lie outside the table, as the one tree-sitter gives its error nodes does, so it
  // is checked before it is used as an index.
  const Declares declares = entry.symbol < table_.size() ? table_[entry.symbol] : Declares::nothing;
  if (declares == Declares::unread) {
    // The same wall as for a nameless node, put around comments and string literals.
    open_.push_back({depth, NONE, true});
    return;
  }
  if (declares == Declares::member || declares == Declares::function) {
    // Scopes are named by index because scopes_ grows during the walk. The two zeros are the first
    // name and the count, which done() fills in.
    const auto index = static_cast<std::uint32_t>(scopes_.size());
    scopes_.push_back({node.id, ts_node_start_byte(node), 0, 0});
    // A function's names are its own: the scopes around it see none of them.
    open_.push_back({depth, index, declares == Declares::function});
    return;
  }
  if (declares == Declares::nothing) return;
  // Offers the name to the open scopes from the innermost outwards. The parameter of a lambda
  // inside a method goes to the lambda's scope and stops there, since that one is closed, while a
  // local written directly in the method reaches the method's.
  declare(*at, declares, [&](std::string_view name) {
    for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
      if (open->scope != NONE) names_.push_back({open->scope, name});
      if (open->closed) break;
    }
  });
}

// Turns the loose pairs of scope and name into one run per scope. It has to run after the walk and
// before the first of(), and just once, since the counts are added to.
void Declarations::done() {
  // Stable, so the names of one scope stay in the order they were met.
  std::ranges::stable_sort(names_, {}, &Named::scope);
  for (std::uint32_t at = 0; at < names_.size(); ++at) {
    Scope& scope = scopes_[names_[at].scope];
    // The first name met for a scope fixes where its run begins. Sorted scopes 0, 1, 1 give scope
    // 0 the start 0 and count 1, and scope 1 the start 1 and count 2.
    if (scope.count++ == 0) scope.first = at;
  }
  ordered_.reserve(names_.size());
  for (const auto& named : names_) ordered_.push_back(named.name);
}

std::span<const std::string_view> Declarations::of(TSNode node) const {
  // The start byte narrows the search to the scopes that begin there, and the node id picks the
  // right one among them. A node that opened no scope gets an empty span.
  const std::uint32_t start = ts_node_start_byte(node);
  // The walk meets scopes in the order they begin.
  auto at = std::ranges::lower_bound(scopes_, start, {}, &Scope::start);
  for (; at != scopes_.end() && at->start == start; ++at) {
    if (at->id == node.id) return std::span(ordered_).subspan(at->first, at->count);
  }
  return {};
}

// Has to be matched by close_scope(), because bound() searches whatever is still open. The start
// point is kept to mark the names found in this scope.
void Reader::open_scope(TSNode node) { scopes_.push_back({ts_node_start_point(node), declarations_.of(node)}); }

// Tells equal names of different scopes apart by adding where the declaring scope starts. A
// parameter "order" of a method that starts at row 11, column 4 becomes "order@12:5". A name no
// open scope declares, such as a field, stays bare, and whole_value() relies on the "@" to tell
// the two apart.
std::string Reader::bound(std::string_view name) const {
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    for (const std::string_view declared : scope->names) {
      if (declared != name) continue;
      return std::string(name) + "@" + std::to_string(scope->at.row + 1) + ":" + std::to_string(scope->at.column + 1);
    }
  }
  return std::string(name);
}

// Gives the one type name a variable can be bound to. "Order?" gives "Order" and "List<Order>"
// gives "List<>", while arrays, tuples and pointers give nothing, as the variable is then not
// itself a value of the named type.
std::optional<std::string> Reader::bound_type(TSNode type, const Sight& sight) const {
  // Each wrapper is looked through in turn, so any nesting takes no stack.
  while (true) {
    const Kind k = kind_of(type);
    if (k == Kind::ref_type || k == Kind::scoped_type || k == Kind::nullable_type) {
      const auto inner = nodes_.named_child(type, 0);
      if (!inner) return std::nullopt;
      type = *inner;
      continue;
    }
    if (!names(k)) return std::nullopt;
    auto name = name_and_arguments(type, true).first;
    if (hidden_type(name, sight)) return std::nullopt;
    return name;
  }
}

// Drops the binding quietly when the name, the type or a usable type name is missing, so callers
// pass on whatever they found.
void Reader::bind(std::optional<TSNode> declared_name, std::optional<TSNode> type, const Sight& sight, UseKind how) {
  if (!declared_name || !type) return;
  auto type_name = bound_type(*type, sight);
  if (!type_name) return;
  // A type that is an argument of a base type is bound as code, whatever the caller asked for: in
  // a class based on "IHandler<Order>", a parameter of type "Order" is such a case.
  if (sight.base_args.contains(*type_name)) how = UseKind::code;
  facts_.bindings.push_back(Binding{.by = sight.by,
                                    .name = bound(text(*declared_name)),
                                    .type_name = std::move(*type_name),
                                    .how = how,
                                    .line = line_of(*declared_name)});
}

// Records each named type inside a type, from the outside in. "Dictionary<string, List<Order>>"
// gives uses of "Dictionary<,>", "List<>" and "Order"; "string" is of no kind handled here and
// gives none.
void Reader::types_in(TSNode node, const Sight& sight, UseKind how) {
  deeper([&] {
    const Kind k = kind_of(node);
    if (wrapper(k)) {
      for (TSNode child : nodes_.children(node)) types_in(child, sight, how);
    } else if (k == Kind::tuple_element || k == Kind::function_pointer_parameter) {
      // Just the type is followed, so the name of a tuple element is not mistaken for a type.
      if (const auto type = nodes_.named_in(node, Field::type)) types_in(*type, sight, how);
    } else if (k == Kind::array_rank_specifier) {
      // The brackets of an array type can hold a size, which is an expression and not a type.
      code(node, sight, how);
    } else if (names(k)) {
      auto [name, lists] = name_and_arguments(node, true);
      if (!hidden_type(name, sight))
        facts_.uses.push_back(Use{.name = std::move(name), .by = sight.by, .line = line_of(node), .how = how});
      // The arguments are read even when the name itself was hidden, since they may still name
      // types worth recording.
      for (TSNode list : lists) {
        for (TSNode argument : nodes_.children(list)) types_in(argument, sight, how);
      }
    }
  });
}

// Reads a member from the parts its heading collected, in source order. The kind of use depends on
// where a type stands: the type of a property or event is a field use, that of a method a
// signature use, and the rest is code.
void Reader::member_code(TSNode member, const Heading& head, const Sight& sight, UseKind binding) {
  std::optional<Sight> wider;
  // A generic method's own type parameters are added to the sight, so the "T" of "T Load<T>()" is
  // not recorded as a type.
  const Sight& in = Sight::with(sight, type_parameters(head.type_parameter_list), wider);
  const auto k = kind(member);
  const UseKind type_kind = k == "event_declaration" || k == "property_declaration" ? UseKind::field : UseKind::signature;
  for (const auto& [field, part] : head.parts) {
    if (in_field(field, Field::parameters)) {
      parameters(part, in, UseKind::signature, binding);
    } else if (in_field(field, Field::returns) || in_field(field, Field::type)) {
      types_in(part, in, type_kind);
    } else if (kind_of(part) == Kind::variable_declaration) {
      const auto type = nodes_.named_in(part, Field::type);
      // The declarators share one type, so "Order a, b;" makes two bindings here, while the pass
      // below records a single use of the type.
      for (TSNode declarator : nodes_.children_of(part, {"variable_declarator"}))
        bind(declared(declarator), type, in, UseKind::field);
      nodes_.each_named(part, [&](const Nodes::Entry& inner) {
        if (in_field(inner.field, Field::type)) {
          types_in(inner.node, in, UseKind::field);
        } else {
          // What isn't the type is the declarators, whose initial values are code.
          code(inner.node, in, UseKind::code);
        }
      });
    } else {
      code(part, in, UseKind::code);
    }
  }
}

void Reader::parameters(TSNode list, const Sight& sight, UseKind code_kind, UseKind binding) {
  nodes_.each_named(list, [&](const Nodes::Entry& entry) {
    const TSNode parameter = entry.node;
    // Starts from what the caller wants, and a request attribute below may turn it into code. That
    // is why the binding waits until every child has been seen.
    UseKind how = binding;
    // Its name, its type and its attributes, in one pass over its children.
    std::optional<TSNode> name;
    std::optional<TSNode> type;
    nodes_.each_named(parameter, [&](const Nodes::Entry& child) {
      if (!name && in_field(child.field, Field::name)) name = child.node;
      if (!type && in_field(child.field, Field::type)) type = child.node;
      if (kind_of(child.symbol) != Kind::attribute_list) return;
      for (TSNode attribute : nodes_.children_of(child.node, {"attribute"})) {
        const auto written = nodes_.named_in(attribute, Field::name);
        if (written && listed(REQUEST_VALUES, attribute_name(name_and_arguments(*written, false).first)))
          how = UseKind::code;
      }
    });
    bind(name, type, sight, how);
    // Binding records the variable only. This second reading records the use of its type, its
    // attributes and its default value.
    code(parameter, sight, code_kind);
  });
}

// The entry point for any piece of code. A node with an entry is judged by its count of named
// children; one without is asked of the tree itself, where a leaf is again skipped.
void Reader::code(TSNode node, const Sight& sight, UseKind how) {
  if (const Nodes::Entry* entry = nodes_.met(node)) {
    // Code without a named node inside it holds nothing to read.
    if (entry->named_children) deeper([&] { walk(node, kind_of(entry->symbol), sight, how); });
    return;
  }
  if (ts_node_child_count(node) == 0) return;
  deeper([&] { walk(node, kind_of(node), sight, how); });
}

void Reader::walk(TSNode node, Kind k, const Sight& sight, UseKind how) {
  switch (k) {
    case Kind::unread:
      return;
    case Kind::attribute:
      // The attribute's name is recorded as a type here, and children_code() leaves it out, so it
      // isn't counted twice.
      if (const auto name = nodes_.named_in(node, Field::name)) types_in(*name, sight, UseKind::code);
      children_code(node, k, sight, UseKind::code);
      return;
    case Kind::constant_pattern:
      // A bare name in a pattern may be a type or a constant, so it passes the same test by first
      // letter as a receiver does.
      if (const auto identifier = first_of(nodes_, node, Kind::identifier); identifier && type_like(*identifier, sight))
        types_in(*identifier, sight, how);
      children_code(node, k, sight, how);
      return;
    case Kind::invocation_expression:
      invocation(node, sight, how);
      return;
    case Kind::member_access_expression:
      access(node, sight, how, false);
      return;
    case Kind::member_binding_expression:
      reach(node, sight, how);
      return;
    case Kind::lambda_expression:
    case Kind::anonymous_method_expression:
    case Kind::local_function_statement:
      function(node, k, sight, how);
      return;
    case Kind::type_argument_list:
    case Kind::explicit_interface_specifier:
      for (TSNode child : nodes_.children(node)) types_in(child, sight, how);
      return;
    case Kind::foreach_statement:
    case Kind::variable_declaration:
    case Kind::recursive_pattern:
    case Kind::catch_declaration:
    case Kind::declaration_pattern:
    case Kind::declaration_expression:
    case Kind::from_clause:
      // The variable is bound first, and then the same node is read for its values and type uses;
      // neither step replaces the other.
      local_bindings(node, k, sight);
      whole_value(node, k, sight, how);
      return;
    case Kind::conditional_access_expression: {
      const auto binding = first_of(nodes_, node, Kind::member_binding_expression);
      const auto member = binding ? nodes_.named_in(*binding, Field::name) : std::nullopt;
      // A condition of "this" or "base", no entry, would be no receiver either.
      const auto condition = nodes_.named_in(node, Field::condition);
      // In "order?.Save" the receiver and the member sit in different nodes, so the call is put
      // together here. The reach of "Save" is recorded later, when the children are walked.
      if (member && condition) call(*condition, *member, sight);
      whole_value(node, k, sight, how);
      return;
    }
    default:
      whole_value(node, k, sight, how);
  }
}

// Reads a lambda, anonymous method or local function in its own scope. The scope opens before the
// parameters are read, so their bindings carry the function's position.
void Reader::function(TSNode node, Kind k, const Sight& sight, UseKind how) {
  const bool local = k == Kind::local_function_statement;
  std::optional<Sight> wider;
  const Sight& in = local ? Sight::with(sight, type_parameters(node), wider) : sight;
  // A local function declares its parameters as a method does, so they bind as signature. Those of
  // a lambda are part of the code around it.
  const UseKind binding = local ? UseKind::signature : UseKind::code;
  open_scope(node);
  nodes_.each_named(node, [&](const Nodes::Entry& entry) {
    const TSNode part = entry.node;
    // The field may hold a lone implicit parameter instead of a list, as in "x => x.Id". It has no
    // type to bind and goes to code() below.
    if (in_field(entry.field, Field::parameters) && kind(part) == "parameter_list") {
      parameters(part, in, how, binding);
    } else if (in_field(entry.field, Field::type)) {
      types_in(part, in, how);
    } else {
      code(part, in, how);
    }
  });
  close_scope();
}

void Reader::local_bindings(TSNode node, Kind k, const Sight& sight) {
  const auto type = nodes_.named_in(node, Field::type);
  if (k == Kind::foreach_statement) {
    bind(nodes_.one_in(node, Field::left), type, sight, UseKind::code);
  } else if (k == Kind::variable_declaration) {
    // With "var" there is no written type, so one is sought in the initial value instead.
    const bool implicit = type && kind_of(*type) == Kind::implicit_type;
    for (TSNode declarator : nodes_.children_of(node, {"variable_declarator"})) {
      const auto name = declared(declarator);
      std::optional<TSNode> bound_to = type;
      if (implicit) {
        // Left empty unless the value shows its type: "new Order()", "(Order)x" and "x as Order"
        // all bind to "Order". For another value, such as a call, bind() records nothing.
        bound_to.reset();
        std::optional<TSNode> value;
        for (TSNode child : nodes_.children(declarator)) {
          // The name is a child of the declarator too, so it has to be passed over to reach the
          // value.
          if (name && ts_node_eq(child, *name)) continue;
          value = child;
          break;
        }
        const Kind value_kind = value ? kind_of(*value) : Kind::other;
        if (value_kind == Kind::object_creation_expression || value_kind == Kind::cast_expression) {
          bound_to = nodes_.named_in(*value, Field::type);
        } else if (value_kind == Kind::as_expression) {
          bound_to = nodes_.named_in(*value, Field::right);
        }
      }
      bind(name, bound_to, sight, UseKind::code);
    }
  } else {
    bind(nodes_.named_in(node, Field::name), type, sight, UseKind::code);
  }
}

// Notes when a variable is handed on whole and not just through one of its members. "return
// order;" gives a call on "order" with the member "*", and then the children are read as usual.
void Reader::whole_value(TSNode node, Kind k, const Sight& sight, UseKind how) {
  std::optional<TSNode> value;
  if (k == Kind::argument) {
    // The last child, because a named argument such as "item: order" has its name first.
    value = nodes_.last_named_child(node);
  } else if (k == Kind::return_statement || k == Kind::equals_value_clause || k == Kind::arrow_expression_clause) {
    value = nodes_.named_child(node, 0);
  } else if (k == Kind::variable_declarator) {
    // Child 0 is the name, so the initial value is child 1.
    value = nodes_.named_child(node, 1);
  } else if (k == Kind::assignment_expression) {
    // "this" and "base", no entries, are no receivers either.
    const auto left = nodes_.named_in(node, Field::left);
    const auto target = left ? receiver(*left) : std::nullopt;
    // The right side counts if the left is no simple receiver, as in "cart.Item = order", or is a
    // local, which the "@" shows. Assigning to a bare name such as a field, or through "this",
    // records nothing.
    if (!target || target->contains('@')) value = nodes_.named_in(node, Field::right);
  }
  if (value) {
    if (auto on = receiver(*value)) facts_.calls.push_back(Call{.by = sight.by, .on = std::move(*on), .member = "*"});
  }
  children_code(node, k, sight, how);
}

void Reader::children_code(TSNode node, Kind k, const Sight& sight, UseKind how) {
  const UseKind type_kind =
      k == Kind::object_creation_expression || k == Kind::array_creation_expression ? UseKind::construct : how;
  // The right side of "as" and "is" is a type, though it stands in a field that holds expressions
  // elsewhere.
  const bool typed_right = k == Kind::as_expression || k == Kind::is_expression;
  nodes_.each_named(node, [&](const Nodes::Entry& child) {
    const TSFieldId field = child.field;
    if (field != 0) {
      if (k == Kind::attribute && in_field(field, Field::name)) return;
      if (in_field(field, Field::type) || in_field(field, Field::returns) ||
          (typed_right && in_field(field, Field::right))) {
        types_in(child.node, sight, type_kind);
        return;
      }
    }
    // Code without a named node inside it holds nothing to read. The entry
    // tells the child's kind, which the tree would be asked for again.
    if (child.named_children) deeper([&] { walk(child.node, kind_of(child.symbol), sight, how); });
  });
}

void Reader::invocation(TSNode node, const Sight& sight, UseKind how) {
  const auto [function, arguments] = nodes_.in_fields(node, std::array{Field::function, Field::arguments});
  // "nameof(Order)" parses as an ordinary call with an identifier as argument, which would
  // otherwise leave no trace of the type.
  if (function && text(*function) == "nameof") {
    if (arguments) {
      for (TSNode argument : nodes_.children(*arguments)) {
        const auto identifier = nodes_.child_of(argument, {"identifier"});
        if (identifier && type_like(*identifier, sight)) types_in(*identifier, sight, how);
      }
    }
  }
  nodes_.each_named(node, [&](const Nodes::Entry& part) {
    if (in_field(part.field, Field::function) && kind_of(part.symbol) == Kind::member_access_expression) {
      // Passes on that the member is being called, so in "Order.Create()" the type "Order" is
      // recorded as constructed and not merely used.
      access(part.node, sight, how, true);
    } else {
      code(part.node, sight, how);
    }
  });
}

// Splits "a.B" into what is reached, "B", and what it is reached on, "a". The reach is recorded
// even when the receiver is not one that receiver() accepts.
void Reader::access(TSNode node, const Sight& sight, UseKind how, bool invoked) {
  // "this" and "base" are no entries, but as the expression they would read as nothing.
  const auto [expression, member] = nodes_.in_fields(node, std::array{Field::expression, Field::name});
  reach_member(member, sight, how);
  if (!expression) return;
  if (member) call(*expression, *member, sight);
  const Kind k = kind_of(*expression);
  const UseKind through = invoked ? UseKind::construct : how;
  if (k == Kind::identifier) {
    if (type_like(*expression, sight)) types_in(*expression, sight, through);
  } else if (k == Kind::generic_name || k == Kind::qualified_name || k == Kind::alias_qualified_name) {
    types_in(*expression, sight, through);
  } else {
    // A longer chain such as "a.B.C" has another access as its expression, which comes back here
    // through walk(), this time as not invoked.
    code(*expression, sight, how);
  }
}

void Reader::reach(TSNode node, const Sight& sight, UseKind how) {
  reach_member(nodes_.named_in(node, Field::name), sight, how);
}

void Reader::reach_member(std::optional<TSNode> member, const Sight& sight, UseKind how) {
  if (!member) return;
  facts_.reached.push_back(Reach{.by = sight.by, .member = name_and_arguments(*member, false).first});
  // For a plain name this finds nothing; it is here for type arguments, such as "Order" in
  // "Get<Order>".
  code(*member, sight, how);
}

void Reader::call(TSNode receiver_node, TSNode member, const Sight& sight) {
  if (auto on = receiver(receiver_node)) {
    facts_.calls.push_back(
        Call{.by = sight.by, .on = std::move(*on), .member = name_and_arguments(member, false).first});
  }
}

// Names the variable behind an expression, or nothing if it is more than one. "order", "order!"
// and "this.order" are accepted; "cart.Item" is not.
std::optional<std::string> Reader::receiver(TSNode node) const {
  const Kind k = kind_of(node);
  if (k == Kind::identifier) return bound(text(node));
  if (k == Kind::postfix_unary_expression) {
    std::optional<TSNode> inner;
    std::uint32_t count = 0;
    nodes_.each_named(node, [&](const Nodes::Entry& child) {
      if (count++ == 0 && kind_of(child.symbol) == Kind::identifier) inner = child.node;
    });
    // A single named child that is an identifier is needed, so an operator applied to a longer
    // expression has no receiver.
    if (count != 1 || !inner) return std::nullopt;
    return bound(text(*inner));
  }
  if (k == Kind::member_access_expression) {
    // The receiver is "this" or "base", no entries of the array: a named
    // expression is none of them.
    const auto [named_expression, name] = nodes_.in_fields(node, std::array{Field::expression, Field::name});
    if (named_expression || !name || kind_of(*name) != Kind::identifier) return std::nullopt;
    const auto expression = child_in(node, Field::expression);
    if (!expression) return std::nullopt;
    const Kind of = kind_of(*expression);
    if (of != Kind::this_ && of != Kind::base) return std::nullopt;
    // Not passed through bound(): "this.order" means the member even where a parameter "order" is
    // in scope, so the name has to stay bare.
    return std::string(text(*name));
  }
  return std::nullopt;
}

}  // namespace qv_arch::code::csharp
