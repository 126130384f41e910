/*
 * Reads Python classes and functions from syntax nodes into facts: types with their bases and
 * members, arities, uses and calls. `class_` records the type first and then walks its body
 * through `members`, which sends definitions to `method` or back to `class_`, and assignments to
 * `field_`. What they find gathers in one `Body`, which `class_` then writes to the type. `method`
 * hands over to `function`, which binds the parameters and reads the body under a scope of its
 * own.
 */
#include <algorithm>

#include "code/python/reader.hpp"
#include "qv_arch/code/python/read.hpp"

namespace qv_arch::code::python {

namespace {

bool any_last(const std::vector<std::string>& names, auto&& holds) {
  return std::ranges::any_of(names, [&](const std::string& name) { return holds(last(name)); });
}

bool docstring(TSNode statement) {
  if (kind(statement) != "expression_statement") return false;
  return std::ranges::all_of(syntax::children(statement), [](TSNode child) { return kind(child) == "string"; });
}

// A body that is only a docstring and a raise of NotImplementedError.
bool raises_not_implemented(TSNode definition, std::string_view text) {
  auto body = field(definition, "body");
  if (!body) return false;
  auto statements = syntax::children(*body);
  std::erase_if(statements, [](TSNode node) { return kind(node) == "comment"; });
  if (statements.empty() || kind(statements.back()) != "raise_statement") return false;
  auto raised_children = syntax::children(statements.back());
  if (raised_children.empty()) return false;
  TSNode raised = raised_children.front();
  // `raise NotImplementedError("x")` raises a call, so step to what is called; without a call the
  // node itself carries the name.
  if (auto function = field(raised, "function")) raised = *function;
  auto name = chain(raised, text);
  if (!name || last(*name) != "NotImplementedError") return false;
  // Whatever comes before the raise must be a docstring; one other statement makes the method an
  // implemented one.
  return std::all_of(statements.begin(), statements.end() - 1, docstring);
}

// A protocol method written as a stub: only comments, docstrings and "...".
bool stub(TSNode definition, std::string_view text) {
  auto body = field(definition, "body");
  if (!body) return false;
  return std::ranges::all_of(syntax::children(*body), [&](TSNode statement) {
    const auto at = kind(statement);
    if (at == "comment") return true;
    // `pass` is no expression statement, so a body of `...` is a stub and a body of `pass` is not.
    if (at != "expression_statement") return false;
    return std::ranges::all_of(syntax::children(statement), [&](TSNode child) {
      return kind(child) == "ellipsis" || kind(child) == "string" || syntax::text(child, text) == "...";
    });
  });
}

// The type variables below a definition: the set in force, copied only when the
// definition adds parameters of its own, so that a file of many definitions
// does not copy a large module set once for each.
const TypeVars& with_parameters(const TypeVars& in_force, TSNode definition, std::string_view text, TypeVars& own) {
  // The result refers either to `in_force` or to `own`, so both must outlive its use; callers
  // declare `own` before the `Within` that points at it.
  TypeVars added = type_parameters(definition, text);
  if (added.empty()) return in_force;
  own = in_force;
  own.merge(added);
  return own;
}

}  // namespace

Visibility visibility(std::string_view name) {
  // Tested before the "__" prefix, or `__init__` would come out private. So `__init__` is public,
  // `__x` private, `_x` internal and `x` public.
  if (name.empty() || dunder(name)) return Visibility::public_;
  if (name.starts_with("__")) return Visibility::private_;
  if (name.starts_with('_')) return Visibility::internal;
  return Visibility::public_;
}

Member member(std::string_view name, MemberKind kind, std::uint64_t line, bool abstract_) {
  return Member{.name = std::string(name), .kind = kind, .visibility = visibility(name), .line = line,
                .abstract_ = abstract_};
}

TypeVars type_parameters(TSNode node, std::string_view text) {
  TypeVars names;
  auto list = field(node, "type_parameters");
  if (!list) return names;
  for (TSNode parameter : syntax::children(*list)) {
    auto found = syntax::find(parameter, {"identifier"}, {});
    if (!found.empty()) names.emplace(syntax::text(found.front(), text));
  }
  return names;
}

std::string decorator_name(TSNode decorator, std::string_view text) {
  auto named = syntax::children(decorator);
  if (named.empty()) return {};
  return chain(named.front(), text).value_or(std::string());
}

std::vector<Parameter> parameters(TSNode definition, std::string_view text) {
  std::vector<Parameter> out;
  auto list = field(definition, "parameters");
  if (!list) return out;
  for (TSNode node : syntax::children(*list)) {
    const auto at = kind(node);
    Parameter parameter{.line = line_of(node)};
    if (at == "identifier" || at == "tuple_pattern" || at == "list_splat_pattern" ||
        at == "dictionary_splat_pattern") {
      parameter.name = syntax::text(node, text);
    } else if (at == "typed_parameter") {
      auto named = syntax::children(node);
      if (named.empty()) continue;
      parameter.name = syntax::text(named.front(), text);
      // In `*args: int` the annotation is the type of each element, not of `args`, so it is kept
      // for a plain name alone.
      if (kind(named.front()) == "identifier") parameter.annotation = field(node, "type");
    } else if (at == "default_parameter" || at == "typed_default_parameter") {
      auto name = field(node, "name");
      if (!name) continue;
      parameter.name = syntax::text(*name, text);
      parameter.annotation = field(node, "type");
    } else {
      continue;
    }
    out.push_back(std::move(parameter));
  }
  return out;
}

// `enclosing` is the dotted path of the outer class, empty at the top: `Inner` inside `Outer`
// becomes `Outer.Inner`, and uses found in it are recorded by that name.
void Reader::class_(TSNode definition, const std::string& enclosing, const TypeVars& type_vars,
                    const std::vector<TSNode>& decorators) {
  auto name_node = field(definition, "name");
  const std::string name(name_node ? text(*name_node) : std::string_view());
  const std::string qualified = enclosing.empty() ? name : enclosing + "." + name;
  TypeVars own;
  const Within w{.type_vars = &with_parameters(type_vars, definition, text_, own), .by = qualified};
  for (TSNode decorator : decorators) code(decorator, w, UseKind::code);
  parts(definition, {"type_parameters"}, w, UseKind::code);

  bool abstract_word = false, protocol = false, enumeration = false;
  std::vector<Super> supers;
  auto superclasses = field(definition, "superclasses");
  if (superclasses) {
    for (TSNode base : syntax::children(*superclasses)) {
      const auto at = kind(base);
      if (at == "identifier" || at == "attribute" || at == "subscript") {
        NameList names;
        annotated(base, text_, names);
        uses(std::move(names), w, UseKind::code);
      } else {
        code(base, w, UseKind::code);
      }
      // `metaclass=ABCMeta` makes the class abstract, but a keyword argument is never a base, so
      // the loop moves on.
      if (at == "keyword_argument") {
        auto key = field(base, "name");
        auto value = field(base, "value");
        auto meta = value ? chain(*value, text_) : std::nullopt;
        if (key && text(*key) == "metaclass" && meta && last(*meta) == "ABCMeta") abstract_word = true;
        continue;
      }
      std::optional<TSNode> target = base;
      if (at == "subscript") target = field(base, "value");
      if (!target) continue;
      auto written = chain(*target, text_);
      if (!written) continue;
      const auto segment = last(*written);
      const auto full = Names::expand(names_.qualified, *written);
      // ABC and the enum names are matched by their last segment, Protocol by its full name after
      // expansion, so a project's own class called Protocol makes no interface. `enums_` adds
      // classes already found to be enumerations: after `class A(Enum)`, `class B(A)` is one too.
      if (segment == "ABC") {
        abstract_word = true;
      } else if (full == "typing.Protocol" || full == "typing_extensions.Protocol") {
        protocol = true;
      } else if (segment == "Enum" || segment == "Flag" || segment == "IntEnum" || segment == "StrEnum" ||
                 segment == "IntFlag" || enums_.contains(*written)) {
        enumeration = true;
      }
      if (segment != "Generic" && segment != "object") {
        supers.push_back(Super{.name = Names::expand(names_.aliases, *written), .line = line_of(base)});
      }
    }
  }

  TypeFact type{.name = name, .scope = enclosing, .span = syntax::span(definition), .supers = std::move(supers)};
  type.visibility = visibility(name);
  if (protocol) {
    type.kind = TypeKind::interface;
    type.word = "protocol";
    type.abstract_ = true;
  } else {
    type.kind = enumeration ? TypeKind::enum_ : TypeKind::class_;
    type.word = "class";
    type.abstract_ = abstract_word;
    if (enumeration) enums_.insert(qualified);
  }
  // An index, not a reference: nested classes push to `facts_.types` while the body is read, which
  // may move the elements already there.
  const std::size_t position = facts_.types.size();
  facts_.types.push_back(std::move(type));

  auto body = field(definition, "body");
  if (!body) return;
  Body record;
  members(*body, w, protocol, record);
  // Looked up in a set: a generated class may hold a great many members.
  std::vector<Member> kept;
  std::set<std::pair<std::string, MemberKind>> seen;
  for (auto& each : record.members) {
    // The first of each name and kind wins, with its line and abstract flag: `self.x` set in three
    // methods is one field, and a property with its setter is one method. A field and a method of
    // the same name both stay.
    if (seen.emplace(each.name, each.kind).second) kept.push_back(std::move(each));
  }
  auto& made = facts_.types[position];
  // Can raise the flag but not clear it, so an abstract mark from the bases holds when the body
  // has none.
  if (record.abstract_) made.abstract_ = true;
  made.members = std::move(kept);
}

void Reader::members(TSNode body, const Within& within, bool protocol, Body& record) {
  Deeper deeper(*this);
  // The walk recurses through nested blocks and classes; a body past the depth limit is left
  // unread.
  if (deeper.too_deep()) return;
  for (TSNode node : syntax::children(body)) {
    const auto at = kind(node);
    // Members defined under `if` or `try` belong to the class as well, so the blocks come back
    // here with the same record.
    if (at == "if_statement" || at == "try_statement") {
      compound(node, within, [&](TSNode block) { members(block, within, protocol, record); });
    } else if (at == "class_definition" || at == "function_definition" || at == "decorated_definition") {
      const auto decorators = syntax::children_of(node, {"decorator"});
      const TSNode definition = field(node, "definition").value_or(node);
      if (kind(definition) == "class_definition") {
        class_(definition, within.by.value_or(std::string()), *within.type_vars, decorators);
      } else {
        method(definition, decorators, within, protocol, record);
      }
    } else if (at == "expression_statement") {
      for (TSNode child : syntax::children(node)) {
        if (kind(child) == "assignment") {
          field_(child, within, record.members);
        } else {
          code(child, within, UseKind::code);
        }
      }
    } else {
      code(node, within, UseKind::code);
    }
  }
}

void Reader::method(TSNode definition, const std::vector<TSNode>& decorators, const Within& within, bool protocol,
                    Body& record) {
  auto name_node = field(definition, "name");
  const std::string name(name_node ? text(*name_node) : std::string_view());
  std::vector<std::string> names;
  for (TSNode decorator : decorators) names.push_back(decorator_name(decorator, text_));

  const bool by_decorator =
      any_last(names, [](std::string_view segment) { return segment.size() >= 8 && segment.starts_with("abstract"); });
  const bool by_body = !by_decorator && raises_not_implemented(definition, text_);
  // A protocol stub marks the method abstract but not the record, as the protocol type is abstract
  // anyway. `__init__` is left out of this test.
  const bool stubbed = protocol && name != "__init__" && stub(definition, text_);
  if (by_decorator || by_body) record.abstract_ = true;
  record.members.push_back(member(name, MemberKind::method, line_of(definition), by_decorator || by_body || stubbed));

  // Reading `@size.setter` may record a call, though it names a property's accessor. The count
  // taken here lets the calls found in the decorators be taken back, so nothing else may record
  // calls before the resize.
  const std::size_t calls_before = facts_.calls.size();
  for (TSNode decorator : decorators) code(decorator, within, UseKind::code);
  const bool accessor = std::ranges::any_of(names, [](const std::string& each) {
    const auto segment = last(each);
    return each.find('.') != std::string::npos && (segment == "setter" || segment == "getter" || segment == "deleter");
  });
  if (accessor) facts_.calls.resize(calls_before);

  const auto given = parameters(definition, text_);
  std::optional<std::string> receiver;
  // The first parameter is the receiver whatever its name, so `cls` counts too, except in a static
  // method or when it is no plain name, as in `def f(*args)`.
  if (!any_last(names, [](std::string_view segment) { return segment == "staticmethod"; }) && !given.empty() &&
      is_identifier(given.front().name)) {
    receiver = given.front().name;
  }
  // The receiver is not counted: `def f(self, a, b)` gives 2, and so does a static `f(a, b)`.
  facts_.arities.push_back(Arity{.of = within.by.value_or(std::string()),
                                 .method = name,
                                 .params = given.size() - (receiver ? 1 : 0)});

  auto body = field(definition, "body");
  if (receiver && body) {
    // Nested functions, classes and lambdas are kept out, since the receiver's name may mean
    // another object there.
    for (TSNode found : syntax::find(*body, {"assignment"}, {"function_definition", "class_definition", "lambda"})) {
      // `self.a = self.b = 0` nests the second assignment in the right side of the first;
      // following it finds both a and b.
      for (std::optional<TSNode> assignment = found; assignment && kind(*assignment) == "assignment";
           assignment = field(*assignment, "right")) {
        auto left = field(*assignment, "left");
        if (!left) continue;
        for (TSNode target : targets(*left)) {
          if (kind(target) != "attribute") continue;
          auto object = field(target, "object");
          auto attribute = field(target, "attribute");
          // Takes `self.x` alone: in `other.x` and `self.a.b` the object is not the receiver, and
          // `self.__class__` is a dunder. `class_` drops repeats later.
          if (!object || !attribute || text(*object) != *receiver || dunder(text(*attribute))) continue;
          record.members.push_back(member(text(*attribute), MemberKind::field, line_of(target), false));
        }
      }
    }
  }

  const UseKind binding = any_last(names, [](std::string_view segment) { return segment == "override"; })
                              ? UseKind::code
                              : UseKind::signature;
  const Within inside{.type_vars = within.type_vars, .by = within.by, .receiver = receiver};
  function(definition, inside, UseKind::signature, binding);
}

void Reader::field_(TSNode assignment, const Within& within, std::vector<Member>& members) {
  // A chained assignment nests on the right; read it link by link. Every link
  // has the value at the chain's end, looked up once.
  std::optional<TSNode> value = field(assignment, "right");
  while (value && kind(*value) == "assignment") value = field(*value, "right");
  const std::optional<std::string> value_of = value ? value_type(*value) : std::nullopt;
  for (std::optional<TSNode> at = assignment; at;) {
    auto left = field(*at, "left");
    auto type = field(*at, "type");
    auto right = field(*at, "right");
    if (left) {
      for (TSNode target : targets(*left)) {
        if (kind(target) == "identifier" && !dunder(text(target))) {
          members.push_back(member(text(target), MemberKind::field, line_of(target), false));
        }
      }
      // Binds a single name alone: in `a, b = pair` the value's type is that of the pair, not of a
      // or b, though both became fields above. An annotation goes before the value, and `x: int`
      // binds without one.
      if (kind(*left) == "identifier") {
        std::optional<std::string> bound = type ? bound_type(*type, text_) : right ? value_of : std::nullopt;
        bind(text(*left), std::move(bound), within, UseKind::field, line_of(*left));
      }
    }
    if (type) {
      NameList names;
      annotated(*type, text_, names);
      uses(std::move(names), within, UseKind::field);
    }
    // Cleared first, so the loop goes on just when the right side is another link, and the value
    // at the chain's end is read once.
    at.reset();
    if (!right) break;
    if (kind(*right) == "assignment") {
      at = right;
    } else {
      code(*right, within, UseKind::code);
    }
  }
}

// `signature_how` marks uses in the type parameters, parameters and return type, `binding_how` the
// binding of each parameter. They differ for a method under `@override`, whose parameters bind as
// code.
void Reader::function(TSNode definition, const Within& within, UseKind signature_how, UseKind binding_how) {
  TypeVars own;
  const Within w{.type_vars = &with_parameters(*within.type_vars, definition, text_, own),
                 .by = within.by,
                 .receiver = within.receiver};
  parts(definition, {"type_parameters", "parameters", "return_type"}, w, signature_how);
  Scope scope;
  for (const auto& parameter : parameters(definition, text_)) {
    std::optional<std::string> type;
    if (parameter.annotation) type = bound_type(*parameter.annotation, text_);
    if (within.receiver && *within.receiver == parameter.name) type.reset();
    if (auto bound = bind(parameter.name, std::move(type), w, binding_how, parameter.line)) {
      scope[parameter.name] = *bound;
    }
  }
  auto body = field(definition, "body");
  if (!body) return;
  // Pushed after the signature is read, since Python evaluates defaults outside the function's own
  // scope, and popped after the body so that later code does not see these parameters.
  scopes_.push_back(std::move(scope));
  code(*body, w, UseKind::code);
  scopes_.pop_back();
}

}  // namespace qv_arch::code::python
