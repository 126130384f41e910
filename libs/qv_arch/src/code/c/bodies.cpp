// The code of bodies and initialisers: the type names they use, the plain
// names other files may declare, the calls and member reaches on receivers
// and the locals with their types. One work list walks an expression of any
// depth on a small stack.
#include <algorithm>
#include <ranges>

#include "code/c/kinds.hpp"
#include "code/c/reader.hpp"
#include "code/c/scan.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/siphash.hpp"

namespace qv_arch::code::c {

namespace {
namespace in_bodies {

using scan::line_of;
using scan::listed;
using syntax::Syntax;

// Kinds whose subtrees hold no name the code walk records.
bool not_walked(Kind kind) {
  // The walk drops the whole subtree of these kinds, so a kind added here also hides every type
  // and call beneath it. Member names are among them because the field expression above records
  // them.
  switch (kind) {
    case Kind::this_:
    case Kind::comment:
    case Kind::preproc_arg:
    case Kind::char_literal:
    case Kind::primitive_type:
    case Kind::number_literal:
    case Kind::string_literal:
    case Kind::raw_string_literal:
    case Kind::concatenated_string:
    case Kind::field_identifier:
    case Kind::sized_type_specifier:
    case Kind::namespace_identifier:
    case Kind::statement_identifier:
    case Kind::ms_declspec_modifier:
    case Kind::attribute_declaration:
    case Kind::lambda_capture_specifier:
    case Kind::placeholder_type_specifier:
    case Kind::namespace_alias_definition:
      return true;
    default:
      return false;
  }
}

bool is_condition(Kind kind) {
  switch (kind) {
    case Kind::preproc_if:
    case Kind::preproc_elif:
    case Kind::preproc_ifdef:
    case Kind::preproc_elifdef:
    case Kind::preproc_defined:
      return true;
    default:
      return false;
  }
}

// Names every file may use without another file declaring them.
constexpr std::string_view STANDARD_NAMES[]{
    "std",          "size_t",         "ssize_t",       "ptrdiff_t",       "intptr_t",     "uintptr_t",
    "intmax_t",     "uintmax_t",      "int8_t",        "int16_t",         "int32_t",      "int64_t",
    "uint8_t",      "uint16_t",       "uint32_t",      "uint64_t",        "wchar_t",      "char8_t",
    "char16_t",     "char32_t",       "nullptr_t",     "max_align_t",     "va_list",      "std.size_t",
    "std.ptrdiff_t", "std.nullptr_t", "std.int8_t",    "std.int16_t",     "std.int32_t",  "std.int64_t",
    "std.uint8_t",  "std.uint16_t",   "std.uint32_t",  "std.uint64_t",    "std.intptr_t", "std.uintptr_t",
    "std.max_align_t"};

// Calls whose template argument is the type of what they give.
constexpr std::string_view CAST_NAMES[]{"const_cast",           "static_cast",
                                        "dynamic_cast",         "reinterpret_cast",
                                        "make_unique",          "make_shared",
                                        "qobject_cast",         "qgraphicsitem_cast",
                                        "qSharedPointerCast",   "static_pointer_cast",
                                        "dynamic_pointer_cast", "qSharedPointerObjectCast",
                                        "qSharedPointerDynamicCast"};

// Types that hold a value of their argument's type: a variable of one is bound to the argument.
constexpr std::string_view WRAPPERS[]{"weak_ptr",     "optional",     "not_null",       "QPointer",
                                      "unique_ptr",   "shared_ptr",   "observer_ptr",   "QWeakPointer",
                                      "QSharedPointer", "QScopedPointer", "reference_wrapper"};

// The usual names of a private-implementation pointer.
constexpr std::string_view PIMPL_NAMES[]{"d",    "dd",     "_d",     "m_d",    "impl",   "priv",
                                         "d_ptr", "pimpl", "m_impl", "m_priv", "m_pimpl"};

// Each child takes over the parent's use kind and carries its parent and grandparent along, which
// spares later steps a climb up the tree. A left-out node is matched by identity, so an equal text
// elsewhere is still walked.
void push_children_except(std::vector<Work>& work, const Work& parent, std::optional<TSNode> left_out) {
  const TSNode node = parent.node;
  const UseKind how = parent.how;
  // In document order, then turned around, so that the work list gives them back in order.
  const std::size_t first = work.size();
  syntax::each_child(node, [&](TSTreeCursor* at) {
    const TSNode child = ts_tree_cursor_current_node(at);
    if (ts_node_is_named(child) && !(left_out && ts_node_eq(child, *left_out)))
      work.push_back({child, how, node, parent.parent});
    return true;
  });
  std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
}

// Accepts any name ending in "_cast" and names such as asText, where a capital follows "as";
// assign is refused. The size tests run first so that name[2] exists.
bool looks_like_cast(std::string_view name) {
  return (name.size() >= 5 && name.ends_with("_cast")) ||
         (name.size() >= 3 && name.starts_with("as") && name[2] >= 'A' && name[2] <= 'Z');
}

// The name a call's callee goes by, as far as telling a cast goes; empty when it has none.
std::string_view callee_name(TSNode call, std::string_view text) {
  const auto function = Syntax::field(call, "function");
  if (!function) return {};
  std::optional<TSNode> named = *function;
  const Kind kind = kind_of(*function);
  // For a.b() the name is b, and for f<T>() it is f without its arguments. Any other callee, a
  // qualified one included, keeps its whole text.
  if (kind == Kind::field_expression) {
    named = Syntax::field(*function, "field");
  } else if (kind == Kind::template_function) {
    named = Syntax::field(*function, "name");
  }
  return named ? syntax::text(*named, text) : std::string_view();
}

// Gives c for a.b.c, and the whole name when it has no dot.
std::string_view after_last_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

}  // namespace in_bodies
}  // namespace

using namespace in_bodies;

namespace {
namespace in_bodies {

// The values a node hands on whole, each a call with member "*" on its receiver.
void hand_on(Reader& reader, TSNode node, TSNode known_parent, Kind kind, const SharedText& by) {
  const auto text = reader.text;
  std::vector<TSNode> values;
  if (kind == Kind::init_declarator) {
    if (const auto value = Syntax::field(node, "value")) values.push_back(*value);
  } else if (kind == Kind::argument_list) {
    const TSNode parent = ts_node_is_null(known_parent) ? ts_node_parent(node) : known_parent;
    // The arguments of a member's initialiser in a constructor are not handed on. The parent comes
    // from the walk when known and is looked up in the tree otherwise.
    if (ts_node_is_null(parent) || kind_of(parent) != Kind::field_initializer) values = syntax::children(node);
  } else if (kind == Kind::return_statement) {
    if (ts_node_named_child_count(node) > 0) values.push_back(ts_node_named_child(node, 0));
  } else {
    const auto left = Syntax::field(node, "left");
    const auto right = Syntax::field(node, "right");
    // With a cast on the right, the left side is the one that can give a record, since receiver
    // finds nothing for a call.
    if (right && kind_of(*right) == Kind::call_expression && looks_like_cast(callee_name(*right, text))) {
      values.push_back(*right);
      if (left) values.push_back(*left);
    } else if (right) {
      // receiver writes a name of the current function as its key, a dot and the name, so a dot in
      // the result marks a local or a parameter. For x = y, y is recorded when x is a local and
      // not when x is a plain outer name.
      const auto target = left ? reader.receiver(*left) : std::nullopt;
      // A local or a parameter takes the value on; a plain name or a member keeps it.
      if (!target || target->on.contains('.')) values.push_back(*right);
    }
  }
  for (TSNode value : values) {
    const Kind value_kind = kind_of(value);
    // One layer is taken off: (x), *x and &x all lead to x. In (*x) the pointer expression
    // remains, and receiver gives nothing for it.
    if ((value_kind == Kind::parenthesized_expression || value_kind == Kind::pointer_expression) &&
        ts_node_named_child_count(value) > 0) {
      value = ts_node_named_child(value, 0);
    }
    if (const auto on = reader.receiver(value)) reader.facts.calls.push_back(Call{.by = by, .on = on->on, .member = "*"});
  }
}

// The type of a local that a value without a declared type gives it.
std::optional<std::string> value_type(Reader& reader, TSNode value, const Names& template_names) {
  const auto text = reader.text;
  const Kind kind = kind_of(value);
  // Here the type is written out, as in new Foo(1), so the value need not be looked at further.
  if (kind == Kind::new_expression || kind == Kind::compound_literal_expression) {
    const auto type = Syntax::field(value, "type");
    return type ? reader.bound_type(*type, template_names) : std::nullopt;
  }
  if (kind != Kind::call_expression) return std::nullopt;
  const auto function_node = Syntax::field(value, "function");
  if (!function_node) return std::nullopt;
  const Path called = path_of(*function_node, text);
  // A call headed by a template parameter names no fixed type, so the local stays without one.
  if (!called.name || !called.plain || template_names.contains(called.head(text))) return std::nullopt;
  const Kind name_kind = kind_of(*called.name);
  if (name_kind == Kind::identifier) {
    // Foo(1) gives the local the type Foo by its spelling alone; make(1) tells nothing about its
    // result.
    if (!type_like(syntax::text(*called.name, text))) return std::nullopt;
    return called.type_name(text);
  }
  // For a known cast or maker the type stands in the template arguments: static_cast<Foo*>(p)
  // gives Foo, as the star belongs to the descriptor's declarator and not to its type.
  if (name_kind != Kind::template_function || !listed(CAST_NAMES, Reader::name(text, *called.name)) || called.arguments.empty())
    return std::nullopt;
  const auto descriptor = syntax::child_of(called.arguments.back(), {"type_descriptor"});
  if (!descriptor) return std::nullopt;
  const auto type = Syntax::field(*descriptor, "type");
  return type ? reader.bound_type(*type, template_names) : std::nullopt;
}

}  // namespace in_bodies
}  // namespace

// Walks a function's parts with its own context in place. The names in that context decide what
// loose_use, path and receiver take for a local, so it has to be set before the first part is
// walked.
void Reader::function_body(TSNode node, const Parts& parts, bool skip_type, const SharedText& by,
                           const Names& template_names, std::optional<Function> context) {
  // The former context is kept and put back at the end, so a function met inside another does not
  // lose the outer one's names.
  auto kept = std::exchange(function, std::move(context));
  const TSFieldId type = fields_of(node).type;
  for (const auto& [child, field, named] : parts.all()) {
    if (!named || (skip_type && field == type)) continue;
    const Kind kind = kind_of(child);
    // Uses in the body and in constructor initialisers count as code, and the rest, such as the
    // return type and the parameters, as signature.
    if (kind == Kind::try_statement || kind == Kind::compound_statement || kind == Kind::field_initializer_list) {
      code(child, by, template_names, UseKind::code);
    } else if (is_declarator(kind)) {
      declarator_code(child, by, template_names, UseKind::signature, node);
    } else {
      code(child, by, template_names, UseKind::signature);
    }
  }
  function = std::move(kept);
}

// Like function_body, but it leaves the function context as it is and gives every part the same
// use kind. With skip_type the type is left to the caller.
void Reader::declaration_code(TSNode node, const Parts& parts, bool skip_type, const SharedText& by,
                              const Names& template_names, UseKind how) {
  const Fields& fields = fields_of(node);
  for (const auto& [child, field, named] : parts.all()) {
    if (!named || (skip_type && field == fields.type)) continue;
    if (field == fields.declarator) {
      declarator_code(child, by, template_names, how, node);
    } else {
      code(child, by, template_names, how);
    }
  }
}

// Follows a chain such as *f(int) from the outside in: the pointer, then the function declarator,
// then the name. At each level the other children are walked, so parameter types, array sizes and
// the like are recorded.
void Reader::declarator_code(TSNode node, const SharedText& by, const Names& template_names, UseKind how,
                             TSNode parent) {
  // Each declarator of the chain is a named child of the one before it.
  for (std::optional<TSNode> at = node; at && is_declarator(kind_of(*at));) {
    const auto inner_declarator = next_declarator(*at);
    for (TSNode child : syntax::children(*at)) {
      // The next declarator gets its own turn in the loop; walking it here as well would record
      // its uses twice.
      if (inner_declarator && ts_node_eq(child, *inner_declarator)) continue;
      // A declarator's own name, which its code never uses.
      if (is_name(kind_of(child))) continue;
      code(child, by, template_names, how, *at, parent);
    }
    // The parent moves down before the declarator does, so that each child is handed its true
    // parent and grandparent.
    parent = *at;
    at = inner_declarator;
  }
}

// The main walk: it takes nodes off the work list in document order and turns each into facts by
// its kind. Nodes without a rule of their own only pass their children on through inner. The order
// matters, as a name counts as local only once the walk has passed its declaration.
void Reader::code(TSNode node, const SharedText& by, const Names& template_names, UseKind how, TSNode parent,
                  TSNode grandparent) {
  // One work list serves every call, each on the part above where it began.
  std::vector<Work>& work = work_list;
  // The loop stops at this size, which leaves the entries of an outer call untouched when a call
  // starts within another.
  const std::size_t base = work.size();
  work.push_back({node, how, parent, grandparent});
  while (work.size() > base) {
    // Has to be a copy, since the pop and the pushes that follow would leave a reference dangling.
    const Work at = work.back();
    const TSNode n = at.node;
    const UseKind h = at.how;
    work.pop_back();
    const Kind kind = kind_of(n);
    if (not_walked(kind)) continue;
    if (kind == Kind::identifier) {
      loose_use(syntax::text(n, text), by, line_of(n));
    } else if (is_condition(kind)) {
      // The macros a condition tests belong to the build, not to the code it guards.
      auto condition = Syntax::field(n, "condition");
      push_children_except(work, at, condition ? condition : Syntax::field(n, "name"));
    } else if (kind == Kind::declaration || kind == Kind::for_range_loop) {
      // The names are entered before the children are walked, so the declaration's own value and
      // all later code already see them as locals.
      locals(n, by, template_names);
      inner(n, kind, h, work, at.parent);
    } else if (kind == Kind::parameter_list) {
      const bool known = !ts_node_is_null(at.parent);
      // A lambda's parameter list hangs below a declarator, so the lambda is its grandparent,
      // while a catch clause holds its list directly. Parents the work item does not know are
      // looked up in the tree.
      const TSNode parent = known ? at.parent : ts_node_parent(n);
      if (!ts_node_is_null(parent)) {
        const TSNode grandparent = known && !ts_node_is_null(at.grandparent) ? at.grandparent : ts_node_parent(parent);
        if (kind_of(parent) == Kind::catch_clause ||
            (!ts_node_is_null(grandparent) && kind_of(grandparent) == Kind::lambda_expression)) {
          // Binding makes these parameters known names, so a use of one in the body is not taken
          // for an outer name.
          bind_parameters(parameters(text, n), by, template_names, UseKind::code);
        }
      }
      // The types in the list count as signature whatever the kind of the code around it.
      inner(n, kind, UseKind::signature, work, at.parent);
    } else if (kind == Kind::template_type || kind == Kind::type_identifier || kind == Kind::qualified_identifier) {
      path(n, by, template_names, h, false, work);
    } else if (kind == Kind::call_expression) {
      const auto function_node = Syntax::field(n, "function");
      // The callee is held back because its meaning depends on its form; the arguments are walked
      // in any case, even if no callee is found.
      push_children_except(work, at, function_node);
      if (!function_node) continue;
      const Kind function_kind = kind_of(*function_node);
      if (function_kind == Kind::identifier || function_kind == Kind::template_function) {
        auto called = name(text, *function_node);
        const auto line = line_of(*function_node);
        // Foo(1) is read as building a Foo. A lower-case foo(1) is a loose name, and for foo<T>(1)
        // only the template arguments are walked.
        if (type_like(called) && !template_names.contains(called)) {
          use_(facts, std::move(called), by, line, UseKind::construct);
        } else if (function_kind == Kind::identifier) {
          loose_use(called, by, line);
        }
        if (const auto arguments = Syntax::field(*function_node, "arguments")) work.push_back({*arguments, UseKind::code});
      } else if (function_kind == Kind::qualified_identifier) {
        // Passing true marks the path as called, which makes path tell ns::Foo(1), a construction,
        // from Foo::make(), a call on Foo.
        path(*function_node, by, template_names, h, true, work);
      } else {
        work.push_back({*function_node, h});
      }
    } else if (kind == Kind::field_expression) {
      const auto argument = Syntax::field(n, "argument");
      if (const auto field = Syntax::field(n, "field")) {
        const auto member = name(text, *field);
        if (!member.empty()) {
          // A call is recorded only when the object is one that receiver can name. The reach below
          // is recorded without one too, as the member name alone still tells something.
          if (const auto on = argument ? receiver(*argument) : std::nullopt) {
            // The variable is filled in only for a private-implementation pointer: d->x.run()
            // gives the variable d, the receiver x and the member run. Such calls are also kept
            // apart in receiver_calls, with by copied by value.
            if (on->variable && by) receiver_calls.push_back({*by, *on->variable, on->on, member});
            facts.calls.push_back(Call{.by = by, .on = on->on, .member = member});
          }
          facts.reached.push_back(Reach{.by = by, .member = member});
        }
        if (const auto arguments = Syntax::field(*field, "arguments")) work.push_back({*arguments, h});
      }
      // The object is walked in turn, so a.b.c records the member c, then b, and then the loose
      // name a.
      if (argument) work.push_back({*argument, h});
    } else if (kind == Kind::using_declaration) {
      // A using directive opens a namespace for the names after it, while a plain using
      // declaration is walked for the name it uses.
      if (has_token(n, "namespace")) {
        opens(n, {});
      } else {
        inner(n, kind, h, work, at.parent);
      }
    } else if (kind == Kind::argument_list || kind == Kind::init_declarator || kind == Kind::return_statement ||
               kind == Kind::assignment_expression) {
      hand_on(*this, n, at.parent, kind, by);
      inner(n, kind, h, work, at.parent);
    } else {
      inner(n, kind, h, work, at.parent);
    }
  }
}


// Records what a possibly scoped name refers to: a type, a construction, a scope with a member, or
// a loose name. With call set, the name is the callee of a call.
void Reader::path(TSNode node, const SharedText& by, const Names& template_names, UseKind how, bool call,
                  std::vector<Work>& work) {
  const Path read = path_of(node, text);
  const UseKind arguments_how = call ? UseKind::code : how;
  // Template arguments are queued before any early return, so Foo in a name that is itself skipped
  // is still found. They go on in reverse because the list is read from its end.
  for (TSNode arguments : std::views::reverse(read.arguments)) work.push_back({arguments, arguments_how});
  if (!read.name || !read.plain) return;
  const auto head = read.head(text);
  // The conditional covers two cases. A scoped name is skipped when its head is a template
  // parameter, as in T::type, and a bare name when the function has a local so named.
  if (!read.segments.empty() ? template_names.contains(head) : function && function->names.contains(head)) return;
  const auto line = line_of(node);
  const Kind name_kind = kind_of(*read.name);
  if (name_kind == Kind::template_type || name_kind == Kind::type_identifier) {
    auto type = read.type_name(text);
    // The test above looks at locals for a bare name, so a template parameter used by itself, such
    // as T, is caught here.
    if (!template_names.contains(type)) use_(facts, std::move(type), by, line, how);
    return;
  }
  const auto member = name(text, *read.name);
  // A bare name that is no type has no scope to record, so nothing is left to do.
  if (read.segments.empty()) return;
  std::string scope;
  for (const auto& segment : read.segments) {
    if (!scope.empty()) scope += '.';
    scope += segment;
  }
  // ns::limit is noted both as the loose name ns.limit and, further down, as a use of ns, since
  // the segments alone do not tell whether ns is a namespace or a type.
  if (name_kind == Kind::identifier) loose_use(scope + "." + member, by, line);
  // ns::Foo(1) builds ns.Foo and ends here. Foo::make() goes on: Foo is noted as constructed and
  // make as a member reached.
  if (call && type_like(member)) {
    use_(facts, scope + "." + member, by, line, UseKind::construct);
    return;
  }
  use_(facts, std::move(scope), by, line, call ? UseKind::construct : how);
  facts.reached.push_back(Reach{.by = by, .member = member});
}

// Records a plain name that another file may declare, once for each user and name. Later uses are
// dropped, so the line kept is that of the first.
void Reader::loose_use(std::string_view name, const SharedText& by, std::uint64_t line) {
  if (name.empty() || (function && function->names.contains(name))) return;
  qv_model::siphash::SipHasher13 pair;
  if (by) {
    // The leading byte tells a missing user from an empty one, and the length fixes where the user
    // ends. Without it, user ab with name c would hash like user a with name bc.
    pair.write_u8(1);
    pair.write_u64_le(by->size());
    pair.write(*by);
  } else {
    pair.write_u8(0);
  }
  pair.write(name);
  if (!seen.insert(pair.finish()).second) return;
  facts.through.push_back(Through{.by = by, .import = std::nullopt, .name = std::string(name), .line = line});
}

// The gate for type uses: macro-like, empty and standard names are dropped here, so callers need
// not check for them.
void Reader::use_(Facts& facts, std::string name, const SharedText& by, std::uint64_t line, UseKind how) {
  // A view into name, which must be used up before name is moved into the fact. Only the last part
  // is tested: ns.FOO_BAR is dropped, while Foo_Bar and FOO stay.
  const auto last = after_last_dot(name);
  // A scope-less capital name with "_" is a macro's; FOO alone may be a type.
  if (last.contains('_') && std::ranges::none_of(last, [](char c) { return c >= 'a' && c <= 'z'; })) return;
  // The name is looked up with its scope on, which is why the list holds both size_t and
  // std.size_t.
  if (name.empty() || listed(STANDARD_NAMES, name)) return;
  facts.uses.push_back(Use{.name = std::move(name), .by = by, .line = line, .how = how});
}

// Names the object a member is reached on, for three forms: a plain name, a member of this, and a
// member of a private-implementation pointer. Anything else, such as a call or a longer chain,
// gives none.
std::optional<Receiver> Reader::receiver(TSNode node) const {
  const Kind kind = kind_of(node);
  if (kind == Kind::identifier) {
    const auto name = syntax::text(node, text);
    if (name.empty()) return std::nullopt;
    // The key in front keeps equal names in two functions apart: x in a function with key F
    // becomes F.x. bind builds its names the same way, and the two must stay alike for calls to
    // meet their bindings.
    if (function && function->names.contains(name)) return Receiver{function->key + "." + std::string(name), {}};
    return Receiver{std::string(name), {}};
  }
  if (kind != Kind::field_expression) return std::nullopt;
  const auto argument = Syntax::field(node, "argument");
  if (!argument) return std::nullopt;
  const auto field = Syntax::field(node, "field");
  std::string member(field ? syntax::text(*field, text) : std::string_view());
  const Kind argument_kind = kind_of(*argument);
  // this->m and a bare m give the same receiver, m, when no local is called m.
  if (argument_kind == Kind::this_) return Receiver{std::move(member), {}};
  if (argument_kind != Kind::identifier) return std::nullopt;
  const auto variable = syntax::text(*argument, text);
  // A local that happens to be called d is an ordinary variable, so it is not taken for the
  // pointer to the implementation.
  if (!listed(PIMPL_NAMES, variable) || (function && function->names.contains(variable))) return std::nullopt;
  return Receiver{std::move(member), std::string(variable)};
}

void Reader::locals(TSNode node, const SharedText& by, const Names& template_names) {
  const Parts parts(node);
  const Fields& fields = fields_of(node);
  std::optional<std::string> declared;
  // Stays empty for auto and for built-in types, and the value is then asked for a type.
  if (const auto type = parts.field(fields.type)) declared = bound_type(*type, template_names);
  for (const auto& [declarator, field, named] : parts.all()) {
    if (field != fields.declarator) continue;
    const auto found = declarator_name(declarator);
    // Foo f(); declares a function and no variable, so nothing is bound.
    if (!found || found->function) continue;
    // An init declarator holds its own value; any other declarator falls back on the value field
    // of the whole node.
    const auto value = kind_of(declarator) == Kind::init_declarator ? Syntax::field(declarator, "value")
                                                                    : parts.field(fields.value);
    // A fresh copy for each declarator, since bind moves the type away: in Foo a, b; the second
    // would otherwise get an empty name.
    auto type = declared;
    if (!type && value) type = value_type(*this, *value, template_names);
    auto local = name(text, found->node);
    if (local.empty()) continue;
    if (type) {
      bind(by, local, std::move(*type), UseKind::code, line_of(declarator));
    } else if (function) {
      // A local of unknown type is still entered, so that its uses are not recorded as names from
      // elsewhere.
      function->names.insert(std::move(local));
    }
  }
}


// Finds the type name a variable is bound to and looks through known wrappers:
// std::optional<std::shared_ptr<Foo>> takes two turns and gives Foo. std::vector<Foo> is no such
// wrapper and gives std.vector.
std::optional<std::string> Reader::bound_type(TSNode node, const Names& template_names) {
  // A loop, not a call per wrapper level: wrappers nested to hurt cost no stack.
  while (true) {
    const Kind kind = kind_of(node);
    // For struct Foo x the name stands inside the specifier; an unnamed struct gives no type.
    if (kind == Kind::enum_specifier || kind == Kind::struct_specifier || kind == Kind::class_specifier ||
        kind == Kind::union_specifier) {
      const auto named = Syntax::field(node, "name");
      if (!named) return std::nullopt;
      return path_of(*named, text).type_name(text);
    }
    // Built-in types and auto end here, also as the content of a wrapper, so std::unique_ptr<int>
    // binds to nothing.
    if (kind != Kind::template_type && kind != Kind::qualified_identifier && kind != Kind::type_identifier)
      return std::nullopt;
    const Path read = path_of(node, text);
    if (!read.name || !read.plain) return std::nullopt;
    const Kind name_kind = kind_of(*read.name);
    // A template parameter stands for no fixed type, and a last part that is no type cannot be
    // bound to.
    if ((name_kind != Kind::type_identifier && name_kind != Kind::template_type) ||
        template_names.contains(read.head(text))) {
      return std::nullopt;
    }
    auto type = read.type_name(text);
    const auto arguments = Syntax::field(*read.name, "arguments");
    if (!listed(WRAPPERS, after_last_dot(type)) || !arguments) return type;
    const auto descriptor = syntax::child_of(*arguments, {"type_descriptor"});
    // Arguments without a type among them leave the wrapper itself as the answer.
    if (!descriptor) return type;
    const auto held = Syntax::field(*descriptor, "type");
    if (!held) return std::nullopt;
    node = *held;
  }
}

// Notes that a name has a type. Inside a function the name also joins the function's names;
// outside one it is bound bare.
void Reader::bind(const SharedText& by, std::string_view name, std::string type_name, UseKind how,
                  std::uint64_t line) {
  std::string bound(name);
  if (function) {
    // The bare name goes in before the key is put in front, because lookups in names use the name
    // as it is written.
    function->names.insert(bound);
    bound = function->key + "." + bound;
  }
  facts.bindings.push_back(
      Binding{.by = by, .name = std::move(bound), .type_name = std::move(type_name), .how = how, .line = line});
}

// The first part of the name as written: A for A::B::c, and Foo for an unscoped Foo<int>, whose
// arguments are left off. Empty when the path has no name at all.
std::string Path::head(std::string_view text) const {
  if (!segments.empty()) return segments.front();
  if (!name) return {};
  const auto named = Syntax::field(*name, "name");
  return std::string(syntax::text(named ? *named : *name, text));
}

// Joins the namespace around the node with the scopes and the name written in it, so A::f within
// a.b becomes a.b.A.f. Empty parts in front add no dot.
std::string Reader::qualified_name(TSNode node, const At& at) const {
  const Path read = path_of(node, text);
  std::string qualified = at.namespace_;
  auto append = [&](std::string_view part) {
    if (!qualified.empty()) qualified += '.';
    qualified += part;
  };
  for (const auto& segment : read.segments) append(segment);
  if (read.name) append(name(text, *read.name));
  return qualified;
}

// Queues the children of a node that has no rule of its own, choosing them by kind so that names a
// node declares are not recorded as uses.
void inner(TSNode node, Kind kind, UseKind how, std::vector<Work>& work, TSNode parent) {
  // Only named children are taken, and most nodes the walk opens have none.
  const std::uint32_t named = ts_node_named_child_count(node);
  if (named == 0) return;
  enum class Take : std::uint8_t { all, only, construct_type, unless_named_body, unless_declared_identifier };
  const Fields& fields = fields_of(node);
  Take take = Take::all;
  TSFieldId only = 0;
  // Only the value of an enumerator and the type of an alias use other names; the rest is the name
  // being declared.
  if (kind == Kind::enumerator || kind == Kind::type_definition || kind == Kind::alias_declaration) {
    take = Take::only;
    only = kind == Kind::enumerator ? fields.value : fields.type;
  } else if (kind == Kind::new_expression || kind == Kind::compound_literal_expression) {
    // The type after new is built there, so it is marked as a construction, while the arguments
    // keep the use kind of the code around them.
    take = Take::construct_type;
  } else if (kind == Kind::enum_specifier || kind == Kind::class_specifier || kind == Kind::union_specifier ||
             kind == Kind::struct_specifier) {
    // struct Foo { ... } declares Foo, so its name is skipped, but struct Foo x; has no body and
    // its name is a use.
    take = Take::unless_named_body;
  } else if (kind == Kind::declaration || kind == Kind::field_declaration || kind == Kind::parameter_declaration ||
             kind == Kind::optional_parameter_declaration || is_declarator(kind)) {
    // A declarator that is a bare identifier is the new name itself. Other declarators are queued
    // and meet the same rule one level down.
    take = Take::unless_declared_identifier;
  }
  // Whether a child stands in that field; a field the grammar lacks holds none.
  const auto in = [](TSFieldId field, TSFieldId id) { return id != 0 && field == id; };
  // The named children with their fields, straight from a cursor: this runs
  // for nearly every node of every body, and a list per node costs more than
  // the walk. The cursor stops at the last named child: the brackets and
  // semicolons after it are nothing to take, and each step costs.
  const auto each = [&](auto&& visit) {
    std::uint32_t left = named;
    syntax::each_child(node, [&](TSTreeCursor* at) {
      const TSNode child = ts_tree_cursor_current_node(at);
      if (!ts_node_is_named(child)) return true;
      return visit(child, ts_tree_cursor_current_field_id(at)) && --left > 0;
    });
  };
  // Needs a pass of its own because the name comes before the body, so one pass would have to
  // decide on the name too early. It stops as soon as the body is found.
  bool body = false;
  if (take == Take::unless_named_body) {
    each([&](TSNode, TSFieldId field) {
      body = in(field, fields.body);
      return !body;
    });
  }
  // In document order, then turned around, so that the work list gives them back in order.
  const std::size_t first = work.size();
  each([&](TSNode child, TSFieldId field) {
    switch (take) {
      case Take::all:
        work.push_back({child, how, node, parent});
        break;
      case Take::only:
        if (in(field, only)) work.push_back({child, how, node, parent});
        break;
      case Take::construct_type:
        work.push_back({child, in(field, fields.type) ? UseKind::construct : how, node, parent});
        break;
      case Take::unless_named_body:
        if (!(body && in(field, fields.name))) work.push_back({child, how, node, parent});
        break;
      case Take::unless_declared_identifier:
        // Without the kind test a declaration like Foo* p would lose everything below its pointer
        // declarator.
        if (!(in(field, fields.declarator) && kind_of(child) == Kind::identifier))
          work.push_back({child, how, node, parent});
        break;
    }
    return true;
  });
  std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
}

// Collects a node's children in one pass of the cursor, so that callers can look up several fields
// without searching the tree again. Unnamed tokens are kept only if they stand in a field.
Parts::Parts(TSNode node) {
  std::uint32_t named_left = ts_node_named_child_count(node);
  if (named_left == 0) return;
  parts_.reserve(named_left);
  syntax::each_child(node, [&](TSTreeCursor* at) {
    const TSNode child = ts_tree_cursor_current_node(at);
    const TSFieldId field = ts_tree_cursor_current_field_id(at);
    const bool named = ts_node_is_named(child);
    if (named || field != 0) parts_.push_back({child, field, named});
    // The pass ends at the last named child, so tokens after it are not collected, even those with
    // a field.
    return !named || --named_left > 0;
  });
}

std::optional<TSNode> Parts::field(TSFieldId id) const {
  // Children without a field carry the id 0, so without this check a field the grammar lacks would
  // match the first of them.
  if (id == 0) return std::nullopt;
  for (const auto& part : parts_) {
    if (part.field == id) return part.node;
  }
  return std::nullopt;
}

// Looks for a keyword or sign among the node's direct children only; named nodes are passed over
// even if their kind has the same name.
bool has_token(TSNode node, std::string_view token) {
  const auto count = ts_node_child_count(node);
  for (std::uint32_t at = 0; at < count; ++at) {
    const TSNode child = ts_node_child(node, at);
    if (!ts_node_is_named(child) && Syntax::kind_name(child) == token) return true;
  }
  return false;
}

// A guess from spelling alone: a capital first and some lower-case letter after it. Foo passes,
// while foo, FOO and a single T do not.
bool type_like(std::string_view text) {
  return !text.empty() && text.front() >= 'A' && text.front() <= 'Z' &&
         std::ranges::any_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace qv_arch::code::c
