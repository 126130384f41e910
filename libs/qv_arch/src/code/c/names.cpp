// Names, declarators and signatures of C and C++: scope parts joined with
// ".", template arguments dropped, declarators walked down to the name.
#include <algorithm>
#include <string>

#include "code/c/reader.hpp"
#include "code/c/scan.hpp"
#include "qv_arch/code/c/read.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::c {

namespace {

using syntax::Syntax;

// Each child of one of these kinds counts as one parameter in `Reader::parameters`, and so in the
// arity that `signature` records.
constexpr std::string_view PARAMETER_KINDS[]{"parameter_declaration", "optional_parameter_declaration",
                                             "variadic_parameter_declaration"};


// Drops white space outright, so `a b` becomes `ab`. Spellings in which a space parts two words go
// through `compact` instead.
std::string without_space(std::string_view text) {
  // Most names are plain ASCII words, which hold no white space to drop.
  if (std::ranges::all_of(text, [](char c) {
        // Where `char` is signed, a byte past ASCII is negative and would pass the test below
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        // A byte past ASCII takes the slow path as well, since it may belong to a white space
        // character of several bytes.
        return byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0d);
      }))
    return std::string(text);
  std::string joined;
  for (const auto word : qv_model::utf8::words(text)) joined.append(word);
  return joined;
}


// Where the declarator chain of a function's measure ends with its name.
bool ends_chain(Kind kind) {
  // `template_function` is left out on purpose of the walk: it goes on to that node's first named
  // child, so `f<int>` ends at `f`.
  switch (kind) {
    case Kind::identifier:
    case Kind::field_identifier:
    case Kind::qualified_identifier:
    case Kind::operator_name:
    case Kind::destructor_name:
    case Kind::operator_cast:
      return true;
    default:
      return false;
  }
}

// The name node of a function definition: down its declarators, a bounded
// number of steps, through the field or else the first named child.
// Down a declarator chain, through the field or else the first named child,
// a bounded number of steps, to the first node `found` takes.
template <class Found>
std::optional<TSNode> down_declarators(std::optional<TSNode> step, TSFieldId field, Found found) {
  // Tests at most eight nodes, the starting one included. A longer chain, or one that runs out,
  // gives none.
  for (int looked = 0; step && looked < 8; ++looked) {
    if (found(*step)) return step;
    auto next = in_field(*step, field);
    // Some declarators, such as a reference's, hold the inner one without a field, so the field
    // alone would end the walk too early.
    if (!next && ts_node_named_child_count(*step) > 0) next = ts_node_named_child(*step, 0);
    step = next;
  }
  return std::nullopt;
}

std::optional<TSNode> chain_name(TSNode function) {
  const TSFieldId field = fields_of(function).declarator;
  return down_declarators(in_field(function, field), field, [](TSNode step) { return ends_chain(kind_of(step)); });
}

// The innermost name of a qualified one (`operator==` of `A<T>::B::operator==`).
TSNode last_part(TSNode node) {
  // One look-up serves the whole loop, since every node below belongs to the same grammar. For
  // `A<T>::B::operator==` the loop steps to `B::operator==` and then to `operator==`; a level
  // without a name is returned as it stands.
  const TSFieldId field = fields_of(node).name;
  while (kind_of(node) == Kind::qualified_identifier) {
    const auto name = in_field(node, field);
    if (!name) break;
    node = *name;
  }
  return node;
}

}  // namespace

// Keeps one space only where two word characters would otherwise run together: `operator  ==`
// becomes `operator==`, while `operator const char *` becomes `operator const char*`.
std::string compact(std::string_view text) {
  std::string joined;
  for (const auto piece : qv_model::utf8::words(text)) {
    if (!joined.empty() && scan::is_word(joined.back()) && scan::is_word(piece.front())) joined.push_back(' ');
    joined.append(piece);
  }
  return joined;
}

// Gives none for a node that is neither an operator name nor a conversion, which tells the callers
// to take the node's plain text.
std::optional<std::string> operator_spelling(TSNode node, std::string_view text) {
  const Kind kind = kind_of(node);
  if (kind == Kind::operator_name) return compact(syntax::text(node, text));
  if (kind != Kind::operator_cast) return std::nullopt;
  // A conversion is named by its type as written, qualifiers and declarators
  // with it, up to its parameters.
  std::size_t end = ts_node_end_byte(node);
  const Fields& fields = fields_of(node);
  // Looks for the first declarator that has parameters, passing any pointer or reference of the
  // target type. In `operator char *() const` the text is cut before `()`, which leaves `operator
  // char*`. If none has parameters, the whole node is used.
  const auto function = down_declarators(in_field(node, fields.declarator), fields.declarator,
                                         [&](TSNode step) { return in_field(step, fields.parameters).has_value(); });
  if (function) end = ts_node_start_byte(*in_field(*function, fields.parameters));
  const std::size_t start = ts_node_start_byte(node);
  return compact(text.substr(start, std::min(end, text.size()) - std::min<std::size_t>(start, end)));
}

functions::Named function_name(TSNode function, TSNode parent, std::string_view text) {
  // A lambda's declarator is its parameter list, whose first name names nothing.
  if (kind_of(function) == Kind::lambda_expression) return {.name = "(anonymous)"};
  // A friend defined in its class belongs to the namespace around it.
  const bool owned = ts_node_is_null(parent) || kind_of(parent) != Kind::friend_declaration;
  const auto name = chain_name(function);
  if (!name) return {.name = "(anonymous)", .owned = owned};
  const TSNode last = last_part(*name);
  if (auto spelt = operator_spelling(last, text)) {
    // What stands before the operator is kept with its template arguments: `A<T>::operator ==` is
    // put together from `A<T>::` and `operator==`. An unqualified operator has both offsets equal,
    // hence an empty prefix.
    const std::size_t start = ts_node_start_byte(*name);
    const std::size_t at = ts_node_start_byte(last);
    return {.name = compact(text.substr(start, at - start)) + *spelt, .owned = owned};
  }
  return {.name = functions::short_(syntax::text(*name, text)), .owned = owned};
}

std::optional<TSNode> next_declarator(TSNode node) {
  const Kind kind = kind_of(node);
  // `operator_cast` also counts as a declarator, so without this exit the walk would step into the
  // declarator of the conversion's target type.
  if (is_name(kind) || kind == Kind::operator_cast) return std::nullopt;
  auto candidate = Syntax::field(node, "declarator");
  if (!candidate) {
    // Without a `declarator` field the first named child that is a declarator or a name is taken;
    // the callback returns false there to end the visit.
    syntax::each_child(node, [&](TSTreeCursor* at) {
      const TSNode child = ts_tree_cursor_current_node(at);
      if (!ts_node_is_named(child)) return true;
      const Kind child_kind = kind_of(child);
      if (is_declarator(child_kind) || is_name(child_kind)) candidate = child;
      return !candidate;
    });
  }
  // Only a declarator leads further down. A node of another kind ends the walk even when a
  // candidate was found in it.
  if (!candidate || !is_declarator(kind)) return std::nullopt;
  return candidate;
}

// The declarator inside `WORD (CALLING *name)(parameters)`, which the grammar
// reads as a function `WORD` returning a function: no declarator names a
// word called twice, so the word is a type macro and the pointer in its
// parentheses is what is declared.
std::optional<TSNode> behind_type_macro(TSNode node) {
  if (Syntax::kind_name(node) != "function_declarator") return std::nullopt;
  const auto inner = Syntax::field(node, "declarator");
  if (!inner || Syntax::kind_name(*inner) != "function_declarator") return std::nullopt;
  // In `WORD (CALLING *name)(int)` the inner declarator is `WORD (CALLING *name)`: its name is
  // `WORD`, and its one parameter has the type `CALLING` and the declarator `*name`, which is
  // returned. A second parameter or a missing pointer rules this reading out.
  const auto word = Syntax::field(*inner, "declarator");
  const auto parameters = Syntax::field(*inner, "parameters");
  if (!word || Syntax::kind_name(*word) != "identifier" || !parameters) return std::nullopt;
  const auto listed = syntax::children(*parameters);
  if (listed.size() != 1 || Syntax::kind_name(listed[0]) != "parameter_declaration") return std::nullopt;
  const auto pointer = Syntax::field(listed[0], "declarator");
  if (!pointer || Syntax::kind_name(*pointer) != "pointer_declarator") return std::nullopt;
  return pointer;
}

std::optional<Declared> declarator_name(TSNode node) {
  if (const auto pointer = behind_type_macro(node)) {
    // The recursion walks from the pointer to the name. The result is marked as no function, since
    // a pointer is declared.
    const auto declared = declarator_name(*pointer);
    if (!declared) return std::nullopt;
    return Declared{declared->node, false};
  }
  bool function = false;
  while (true) {
    const Kind kind = kind_of(node);
    if (kind == Kind::function_declarator) {
      const auto inner = Syntax::field(node, "declarator");
      // Set anew at each function declarator, so the innermost decides. `(*f)(int)` has
      // parentheses inside and declares a variable; in `(*f(int))(char)` the outer one says no,
      // but the inner `f(int)` then says yes.
      function = inner && kind_of(*inner) != Kind::parenthesized_declarator;
    }
    // A conversion has no name node of its own, so the whole node stands for it.
    if (kind == Kind::operator_cast) return Declared{node, true};
    const auto next = next_declarator(node);
    if (!next) break;
    node = *next;
  }
  // An abstract declarator, such as the `*` of an unnamed parameter, ends the walk without a name.
  if (!is_name(kind_of(node))) return std::nullopt;
  return Declared{node, function};
}

// Collects scopes from the outermost in. `a::B<T>::c` gives the segments `a` and `B`, the argument
// list `<T>` and the name `c`. A leading `::` has no scope and adds no segment.
Path path_of(TSNode node, std::string_view text) {
  Path path;
  // Each step goes one qualified level down, so a name of any length loops.
  while (true) {
    const Kind kind = kind_of(node);
    if (kind != Kind::qualified_identifier) {
      if (kind == Kind::template_type || kind == Kind::template_function) {
        if (auto arguments = Syntax::field(node, "arguments")) path.arguments.push_back(*arguments);
      }
      path.name = node;
      return path;
    }
    if (const auto scope = Syntax::field(node, "scope")) {
      const Kind scope_kind = kind_of(*scope);
      if (scope_kind == Kind::identifier || scope_kind == Kind::type_identifier ||
          scope_kind == Kind::namespace_identifier) {
        path.segments.emplace_back(syntax::text(*scope, text));
      } else if (scope_kind == Kind::template_type) {
        const auto name = Syntax::field(*scope, "name");
        path.segments.emplace_back(name ? syntax::text(*name, text) : std::string_view());
        if (auto arguments = Syntax::field(*scope, "arguments")) path.arguments.push_back(*arguments);
      } else {
        // A scope of another kind adds no segment, so the flag tells the caller that the segments
        // do not spell the full path.
        path.plain = false;
      }
    }
    const auto name = Syntax::field(node, "name");
    if (!name) return path;
    node = *name;
  }
}

std::string Path::type_name(std::string_view text) const {
  std::string joined;
  // The flag, rather than a test for empty text, decides on the dot, so an empty first segment
  // still gets one after it.
  auto add = [&, first = true](std::string_view part) mutable {
    if (!first) joined.push_back('.');
    joined.append(part);
    first = false;
  };
  for (const auto& segment : segments) add(segment);
  // A path cut short by a missing name is spelt from its segments alone. A full one drops its
  // arguments: `a::B<T>::C<U>` gives `a.B.C`.
  if (!name) return joined;
  TSNode last = *name;
  const Kind kind = kind_of(last);
  if (kind == Kind::template_type || kind == Kind::template_function) {
    if (auto inner = Syntax::field(last, "name")) last = *inner;
  }
  add(without_space(syntax::text(last, text)));
  return joined;
}

// Gives the last part only, without scopes or template arguments: `a::B<T>::f<int>` gives `f`.
std::string Reader::name(std::string_view text, TSNode node) {
  Kind kind = kind_of(node);
  if (kind == Kind::qualified_identifier) {
    if (const auto path = path_of(node, text); path.name) node = *path.name;
    kind = kind_of(node);
  }
  if (kind == Kind::template_type || kind == Kind::template_method || kind == Kind::template_function) {
    if (auto inner = Syntax::field(node, "name")) node = *inner;
  }
  // Operators are taken first, because `without_space` would turn `operator bool` into
  // `operatorbool`.
  if (auto spelt = operator_spelling(node, text)) return std::move(*spelt);
  return without_space(syntax::text(node, text));
}

std::vector<TSNode> Reader::parameters(std::string_view text, TSNode list) {
  auto found = syntax::children_of(list, PARAMETER_KINDS);
  if (found.size() == 1) {
    const auto type = Syntax::field(found[0], "type");
    // `f(void)` takes no parameters, so its arity is 0. With a declarator, as in `void *p`, the
    // parameter is a real one and stays.
    if (type && syntax::text(*type, text) == "void" && !Syntax::field(found[0], "declarator")) found.clear();
  }
  return found;
}

void Reader::bind_parameters(const std::vector<TSNode>& parameters, const SharedText& by,
                             const Names& template_names, UseKind how) {
  for (const TSNode parameter : parameters) {
    const auto type = Syntax::field(parameter, "type");
    const auto declarator = Syntax::field(parameter, "declarator");
    if (!declarator) {
      // An unnamed parameter has nothing to bind, yet its type still goes through `bound_type`;
      // the result is dropped.
      if (type) (void)bound_type(*type, template_names);
      continue;
    }
    const auto declared = declarator_name(*declarator);
    const auto bound = type ? bound_type(*type, template_names) : std::nullopt;
    // This comes after `bound_type`, so the type of a parameter that is skipped here has been
    // through it as well.
    if (!declared || declared->function) continue;
    const auto named = name(text, declared->node);
    if (bound) {
      bind(by, named, *bound, how, scan::line_of(parameter));
    } else if (function) {
      // A name whose type gives no binding is still entered in the current function's names, if
      // there is one.
      function->names.insert(named);
    }
  }
}

std::optional<Function> Reader::signature(TSNode declarator, const SharedText& by, std::string_view name,
                                          const Names& template_names, UseKind how) {
  // Passes pointers and references of the return type, as in `*f(int)`, down to the first function
  // declarator. A declarator without one is no signature and gives none, before any state is
  // touched.
  std::optional<TSNode> at = declarator;
  while (at && kind_of(*at) != Kind::function_declarator) at = next_declarator(*at);
  if (!at) return std::nullopt;
  // `override` and `final` are such specifiers; the parameters of a method that has one are bound
  // as code, whatever the caller asked.
  if (syntax::child_of(*at, {"virtual_specifier"})) how = UseKind::code;
  const auto list = Syntax::field(*at, "parameters");
  const auto found = list ? parameters(text, *list) : std::vector<TSNode>();
  // The new context must be in place before `bind_parameters`, which writes to `function`. The
  // enclosing one is held until the end. Two parameters of `f` give the key `f(2)`.
  auto set_aside = std::exchange(function, Function{.key = std::string(name) + "(" + std::to_string(found.size()) + ")"});
  // Read before binding: together with the size afterwards it marks the half-open range of
  // bindings these parameters added. Reordering `facts.bindings` or removing earlier entries would
  // make the stored range point elsewhere.
  const std::size_t first = facts.bindings.size();
  bind_parameters(found, by, template_names, how);
  if (by) {
    if (!bodies.empty()) bodies.back().signatures.push_back({std::string(name), found.size(), first, facts.bindings.size()});
    facts.arities.push_back({.of = *by, .method = std::string(name), .params = found.size()});
  }
  // Restores the enclosing function and hands the filled context to the caller. A return added
  // between the two exchanges would leave the reader in the wrong function.
  auto context = std::exchange(function, std::move(set_aside));
  return context;
}

}  // namespace qv_arch::code::c
