// The declarations: types with their supertypes and members, constructors,
// functions and properties, and the names they bind.
#include <algorithm>
#include <ranges>

#include "code/kotlin/reader.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::kotlin {

namespace {

using syntax::Syntax;

// A row ties a class modifier to the word and kind recorded for the type. shape_of takes the first
// row whose modifier is present, so the order of CLASS_WORDS decides if a declaration carries two
// of them.
struct ClassWord {
  std::string_view modifier;
  std::string_view word;
  TypeKind kind;
  // Becomes Super::implements for a supertype written as a bare name, without parentheses or "by".
  // True for enum and annotation classes, which cannot name a superclass; nullopt for the rest,
  // since a class with secondary constructors may name its superclass bare too and the syntax
  // cannot tell.
  std::optional<bool> plain_super;
};

constexpr ClassWord CLASS_WORDS[]{
    {"enum", "enum class", TypeKind::enum_, true},
    {"annotation", "annotation class", TypeKind::class_, true},
    {"data", "data class", TypeKind::class_, std::nullopt},
    {"sealed", "sealed class", TypeKind::class_, std::nullopt},
    {"value", "value class", TypeKind::class_, std::nullopt},
};

bool holds(const std::vector<std::string>& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// Tells objects and interfaces by keyword before the modifiers can name a class, so `data object`
// comes out with the word "object" and type_ does not count it among the data classes. Without
// those keywords the node is a class, refined by CLASS_WORDS.
TypeShape shape_of(const Reader& reader, TSNode node, const std::vector<std::string>& mods) {
  if (reader.has_token(node, "object")) return {TypeKind::class_, "object", false, std::nullopt};
  if (reader.has_token(node, "interface")) {
    const std::string_view word = reader.has_token(node, "fun") ? "fun interface"
                                  : holds(mods, "sealed") ? "sealed interface"
                                                          : "interface";
    return {TypeKind::interface, word, true, false};
  }
  TypeShape shape{TypeKind::class_, "class", false, std::nullopt};
  for (const auto& row : CLASS_WORDS) {
    if (!holds(mods, row.modifier)) continue;
    shape = {row.kind, row.word, false, row.plain_super};
    break;
  }
  // Has to follow the loop: a matched row replaces the whole shape with abstract_ false. `sealed
  // class` thus ends with its own word and abstract_ true.
  shape.abstract_ = holds(mods, "sealed") || holds(mods, "abstract");
  return shape;
}

// Gives nullopt for a function type such as `(Int) -> Unit`, just as for no type at all, and bind
// then records no binding.
std::optional<std::string> written_type(const Reader& reader, TSNode node) {
  if (const auto type = reader.first_of(node, {Kind::nullable_type, Kind::user_type})) return reader.type_name(*type);
  return std::nullopt;
}

}  // namespace

// Leaves out the dot beside an empty side, so a path can be folded up from an empty string: ""
// with "Outer" gives "Outer", and that with "Inner" gives "Outer.Inner".
std::string join(std::string_view a, std::string_view b) {
  if (b.empty()) return std::string(a);
  if (a.empty()) return std::string(b);
  return std::string(a) + "." + std::string(b);
}

bool is_type(Kind kind) {
  return kind == Kind::user_type || kind == Kind::nullable_type || kind == Kind::function_type ||
         kind == Kind::non_nullable_type || kind == Kind::parenthesized_type;
}

// Folds protected into internal, and takes a declaration with no visibility word as public,
// Kotlin's default.
Visibility visibility_of(const std::vector<std::string>& words) {
  if (holds(words, "private")) return Visibility::private_;
  if (holds(words, "internal") || holds(words, "protected")) return Visibility::internal;
  return Visibility::public_;
}

Place Reader::with_generics(const Place& place, TSNode node) const {
  const auto parameters = first_of(node, {Kind::type_parameters});
  if (!parameters) return place;
  return with_parameters(place, *parameters);
}

// Works on a copy, so the type parameters of one function or class stay unknown to whatever is
// read with the caller's place, such as the next member. Names from enclosing declarations remain
// in the set.
Place Reader::with_parameters(const Place& place, TSNode parameters) const {
  Place out = place;
  each_named(parameters, [&](TSNode parameter, Kind, std::uint32_t) {
    if (const auto name = first_of(parameter, {Kind::identifier})) out.generics.emplace(name_of(*name));
  });
  return out;
}

bool Reader::has_token(TSNode node, std::string_view token) const {
  // For a node among those met, children are found by index: the array is in preorder and `end` is
  // one past a node's subtree. With the node at 10 ending at 20 and its first child at 11 ending
  // at 15, the next child is at 15 and the loop stops at 20.
  if (const std::uint32_t at = opened(node); at != ABSENT) {
    for (std::uint32_t child = at + 1; child < met[at].end; child = met[child].end) {
      if (!met[child].named && kind(met[child].node) == token) return true;
    }
    return false;
  }
  // One pass over the children: one asked for by index is counted to from the first.
  bool found = false;
  syntax::each_child(node, [&](TSTreeCursor* at) {
    const TSNode child = ts_tree_cursor_current_node(at);
    // Assigned afresh at each child, so the walk must end at the first match: a later child would
    // overwrite the answer.
    found = !ts_node_is_named(child) && kind(child) == token;
    return !found;
  });
  return found;
}

// Pairs each bound name with its line. A function gives at most one, a property as many as it
// declares: `val (a, b) = pair` gives a and b. A variable without an identifier adds nothing.
std::vector<std::pair<std::string, std::uint64_t>> Reader::names(TSNode node) const {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  if (kind_of(node) == Kind::function_declaration) {
    if (const auto name = Syntax::field(node, "name"))
      out.emplace_back(unquoted(syntax::text(*name, text)), line_of(*name));
    return out;
  }
  const auto add = [&](TSNode variable) {
    if (const auto name = first_of(variable, {Kind::identifier}))
      out.emplace_back(unquoted(syntax::text(*name, text)), line_of(*name));
  };
  each_named(node, [&](TSNode child, Kind which, std::uint32_t) {
    if (which == Kind::variable_declaration) {
      add(child);
    } else if (which == Kind::multi_variable_declaration) {
      each_named(child, [&](TSNode variable, Kind, std::uint32_t) { add(variable); });
    }
  });
  return out;
}

// Recognises the form in which a class body is taken for a lambda: a bare name followed by nothing
// but the braces. The child count must be exact, so a call that also has an argument list gives
// nullopt.
std::optional<TSNode> lambda_body(TSNode node) {
  if (kind(node) != "call_expression") return std::nullopt;
  const auto children = syntax::children(node);
  if (children.size() != 2 || kind(children[0]) != "identifier" || kind(children[1]) != "annotated_lambda")
    return std::nullopt;
  return first_of(children[1], {"lambda_literal"});
}

std::vector<std::string> Reader::modifiers(TSNode node) const {
  const auto found = first_of(node, {Kind::modifiers});
  if (!found) return {};
  return words_of(*found);
}

// Annotations are left out, so `@Deprecated private` gives just "private" and a test with holds
// sees plain keywords.
std::vector<std::string> Reader::words_of(TSNode modifiers) const {
  std::vector<std::string> out;
  each_named(modifiers, [&](TSNode child, Kind which, std::uint32_t) {
    if (which != Kind::annotation) out.emplace_back(text_of(child));
  });
  return out;
}

// Records one type, then fills in its members. The fact is pushed before the body is read, because
// body calls back into type_ for nested types, which append to facts.types too; an outer type
// therefore stands before its nested ones. `enclosing` lists the outer type names from the outside
// in and is empty at top level. The package must already be set, as scope and visibility are
// worked out from it.
void Reader::type_(TSNode node, const std::vector<std::string>& enclosing, const Generics& generics) {
  const auto name_node = Syntax::field(node, "name");
  // Kotlin names an unnamed companion object Companion; any other node without a name field gets
  // the same name here.
  const std::string name = name_node ? std::string(name_of(*name_node)) : std::string("Companion");
  std::vector<std::string> scope_names = enclosing;
  scope_names.push_back(name);
  std::string path;
  for (const auto& part : scope_names) path = join(path, part);
  const Place place = with_generics(Place{.scope = shared_text(path), .generics = generics}, node);
  leading(node, place);

  const auto mods = modifiers(node);
  const TypeShape shape = shape_of(*this, node, mods);
  auto supers_found = supers(node, place, shape);
  std::string outer;
  for (const auto& part : enclosing) outer = join(outer, part);
  // The fact's scope has the package but not the type's own name, while the place above has the
  // reverse. For Inner in Outer of package a.b, fact.scope is "a.b.Outer" and place.scope is
  // "Outer.Inner".
  TypeFact fact{.name = name,
                .scope = join(package, outer),
                .kind = shape.kind,
                .word = shape.word,
                .abstract_ = shape.abstract_,
                .visibility = visibility_of(mods),
                .span = syntax::span(node),
                .supers = std::move(supers_found),
                .members = {}};
  // Whole package segments are compared: "app.internal.db" hides its public types, "app.internals"
  // does not. A private or internal type keeps the visibility it has.
  if (fact.visibility == Visibility::public_ &&
      std::ranges::any_of(std::views::split(std::string_view(package), '.'),
                          [](auto part) { return std::string_view(part.begin(), part.end()) == "internal"; }))
    fact.visibility = Visibility::hidden;
  if (shape.word == "data class" || shape.word == "value class") facts.values.insert(join(fact.scope, name));
  // An index, not a reference: nested types push to the same vector while this type's body is
  // read, which can move its elements.
  const std::size_t index = facts.types.size();
  facts.types.push_back(std::move(fact));

  std::vector<Member> members;
  std::optional<TSNode> delegations;
  for (const auto child : named_children(node)) {
    const auto at = kind(child);
    if (at == "modifiers" || at == "type_parameters" || at == "type_constraints") {
      code(child, place, UseKind::code, 0);
    } else if (at == "class_body" || at == "enum_class_body") {
      body(child, scope_names, shape, place, members);
    } else if (at == "primary_constructor") {
      // Modifiers and annotations of the constructor are read as plain code; its parameters can
      // turn into members and so go through class_parameter.
      for (const auto part : children(child)) {
        if (kind(part) != "class_parameters") {
          code(part, place, UseKind::code, 0);
          continue;
        }
        for (const auto parameter : children(part)) class_parameter(parameter, place, members);
      }
    } else if (at == "delegation_specifiers") {
      delegations = child;
    }
  }
  // The grammar takes the body of a class whose last supertype is delegated to
  // a bare name for a trailing lambda of that name; it is the class's body.
  if (delegations) {
    // A class body follows the whole list, so just the last specifier can have swallowed it: in
    // `class A : B, C by c { ... }` that is the one for C.
    const auto specifiers = children(*delegations);
    if (!specifiers.empty()) {
      const auto explicit_ = first_of(specifiers.back(), {"explicit_delegation"});
      const auto call = explicit_ ? first_of(*explicit_, {"call_expression"}) : std::nullopt;
      if (const auto lambda = call ? lambda_body(*call) : std::nullopt)
        body(*lambda, scope_names, shape, place, members);
    }
  }
  facts.types[index].members = std::move(members);
}

// Lists the supertypes in source order and, on the way, reads what is written with them, such as
// constructor arguments, as code.
std::vector<Super> Reader::supers(TSNode node, const Place& place, const TypeShape& shape) {
  std::vector<Super> out;
  const auto delegations = first_of(node, {"delegation_specifiers"});
  if (!delegations) return out;
  for (const auto specifier : children(*delegations)) {
    for (const auto item : children(specifier)) {
      const auto at = kind(item);
      if (at == "user_type") code(item, place, UseKind::code, 0);
      for (const auto child : children(item)) {
        if (kind(child) == "user_type") continue;
        if (const auto lambda = lambda_body(child)) {
          if (const auto first = children(*lambda); !first.empty()) code(first[0], place, UseKind::code, 0);
          continue;
        }
        code(child, place, UseKind::code, 0);
      }
      std::optional<TSNode> named;
      std::optional<bool> implements;
      if (at == "user_type") {
        named = item;
        implements = shape.plain_super;
      } else if (at == "explicit_delegation" || at == "constructor_invocation") {
        named = first_of(item, {Kind::user_type});
        // The syntax settles these two forms: Kotlin delegates with `by` to interfaces, and
        // parentheses call a superclass constructor, which an interface does not have.
        implements = at == "explicit_delegation";
      }
      if (!named) continue;
      // Overrides what the form of writing said: an interface extends its supertypes and
      // implements none.
      if (shape.kind == TypeKind::interface) implements = false;
      out.push_back(Super{.name = type_name(*named), .line = line_of(*named), .implements = implements});
    }
  }
  return out;
}

// A parameter marked val or var is a property as well: it joins the members. A plain one is still
// bound, since property initialisers in the body can name it, but adds no member.
void Reader::class_parameter(TSNode parameter, const Place& place, std::vector<Member>& members) {
  const bool val_or_var = has_token(parameter, "val") || has_token(parameter, "var");
  each_named(parameter, [&](TSNode child, Kind which, std::uint32_t at) {
    const UseKind how = !is_type(which) ? UseKind::code : val_or_var ? UseKind::field : UseKind::signature;
    reading_at = at;
    code(child, place, how, 0);
  });
  const auto words = modifiers(parameter);
  // An override changes the binding alone: for `override val x: T` the type was read above as a
  // field use, while x is bound as code.
  const UseKind how = holds(words, "override") ? UseKind::code : val_or_var ? UseKind::field : UseKind::signature;
  bind(place, parameter, written_type(*this, parameter), how);
  if (!val_or_var) return;
  if (const auto name = first_of(parameter, {Kind::identifier})) {
    members.push_back(Member{.name = std::string(name_of(*name)),
                             .kind = MemberKind::field,
                             .visibility = visibility_of(words),
                             .line = line_of(parameter),
                             .abstract_ = false});
  }
}

// Adds the fields and methods it passes to `members`, in source order. Nested types become facts
// of their own through type_ and do not appear in that list.
void Reader::body(TSNode node, const std::vector<std::string>& scope_names, const TypeShape& shape, const Place& place,
                  std::vector<Member>& members) {
  const auto children = named_children(node);
  // leading searches siblings for the annotations in front of a nested type, so the list must be
  // that of the body being read. The previous one goes back at the end, because declarations after
  // this type still need it.
  const auto outer = std::exchange(siblings, children);
  for (const auto child : children) {
    const Kind which = kind_of(child);
    if (which == Kind::enum_entry) {
      if (const auto name = first_of(child, {Kind::identifier})) {
        members.push_back(Member{.name = std::string(name_of(*name)),
                                 .kind = MemberKind::field,
                                 .visibility = Visibility::public_,
                                 .line = line_of(child),
                                 .abstract_ = false});
      }
      code(child, place, UseKind::code, 0);
    } else if (which == Kind::companion_object || which == Kind::class_declaration ||
               which == Kind::object_declaration) {
      // scope_names includes the current type, so this bounds the recursion between body and
      // type_. A type nested deeper gets no fact; its text is read as code of the type around it.
      if (scope_names.size() < MAX_TYPE_DEPTH) {
        type_(child, scope_names, place.generics);
      } else {
        code(child, place, UseKind::code, 0);
      }
    } else if (which == Kind::function_declaration || which == Kind::property_declaration) {
      const auto words = modifiers(child);
      const Visibility visibility = visibility_of(words);
      bool abstract_ = holds(words, "abstract");
      // Interface members are abstract without saying so, unless something supplies an
      // implementation: `fun f()` is abstract, `fun f() = 1` and `val x get() = 1` are not.
      if (!abstract_ && shape.kind == TypeKind::interface) {
        abstract_ = !first_of(child, {"getter", "property_delegate", "function_body"}) && !has_token(child, "=");
      }
      // The words are passed on so that declaration need not collect them again. For a property
      // arity_of stays empty, so no Arity is recorded.
      Heading heading{.words = &words, .arity_of = std::nullopt};
      if (which == Kind::property_declaration) {
        // Runs before declaration opens its local scope. Inside it, an overriding property, bound
        // as code, would get that scope's suffix on its name, as if it were a local of itself.
        property(child, place, holds(words, "override") ? UseKind::code : UseKind::field);
      } else if (place.scope) {
        heading.arity_of = *place.scope;
      }
      declaration(child, place, std::nullopt, heading);
      const MemberKind member_kind = which == Kind::function_declaration ? MemberKind::method : MemberKind::field;
      for (auto& [name, line] : names(child)) {
        members.push_back(Member{.name = std::move(name),
                                 .kind = member_kind,
                                 .visibility = visibility,
                                 .line = line,
                                 .abstract_ = abstract_});
      }
    } else if (which == Kind::secondary_constructor) {
      declaration(child, place, std::nullopt);
    } else {
      code(child, place, UseKind::code, 0);
    }
  }
  siblings = outer;
}

// Reads a function, property or constructor inside a local scope of its own. `skip` is a child the
// caller has dealt with, such as the receiver type of an extension. `held` serves as a stack: hold
// puts children on top and returns where they start, and release must be called with these marks
// in reverse order.
void Reader::declaration(TSNode node, const Place& place, std::optional<TSNode> skip, const Heading& heading) {
  // The children are held once for the type parameters, the modifiers and the walk.
  const std::size_t mark = hold(node);
  // Fixed before the walk, because holding a parameter list puts more nodes on top of these
  // children.
  const std::size_t end = held.size();
  std::optional<TSNode> parameters;
  std::optional<TSNode> modifier_list;
  for (std::size_t index = mark; index < end; ++index) {
    const Kind which = held_kind(index);
    if (!parameters && which == Kind::type_parameters) parameters = held[index];
    if (!modifier_list && which == Kind::modifiers) modifier_list = held[index];
  }
  const Place within = parameters ? with_parameters(place, *parameters) : place;
  const bool overrides = heading.words   ? holds(*heading.words, "override")
                         : modifier_list ? holds(words_of(*modifier_list), "override")
                                         : false;
  const UseKind how_params = overrides ? UseKind::code : UseKind::signature;
  const bool property_ = kind_of(node) == Kind::property_declaration;
  // Opened before the parameters are bound, so that bind files them here. The start byte tells
  // scopes apart: parameter `id` of a function at byte 120 is bound as "id@120".
  scopes.push_back(LocalScope{.start = ts_node_start_byte(node), .locals = {}});
  // The parameters of the first list, counted as the walk passes them.
  std::optional<std::size_t> arity;
  for (std::size_t index = mark; index < end; ++index) {
    // Taken by value: holding further nodes can move the array while this one is still in use.
    const TSNode child = held[index];
    if (skip && ts_node_eq(child, *skip)) continue;
    const Kind which = held_kind(index);
    if (which == Kind::function_value_parameters) {
      std::size_t count = 0;
      const std::size_t list = hold(child, held_at[index]);
      for (std::size_t each = list; each < held.size(); ++each) {
        const TSNode parameter = held[each];
        // Whatever else stands in the list, such as a default value, is read but not counted, so
        // `(a: Int, b: Int = 0)` has an arity of 2.
        if (held_kind(each) != Kind::parameter) {
          reading_at = held_at[each];
          code(parameter, within, UseKind::code, 0);
          continue;
        }
        ++count;
        bind(within, parameter, written_type(*this, parameter), how_params);
        reading_at = held_at[each];
        code(parameter, within, UseKind::signature, 0);
      }
      release(list);
      // Zero is a count too: `fun f()` yields 0, while a declaration without any parameter list
      // leaves arity empty and records nothing.
      if (!arity) arity = count;
      continue;
    }
    UseKind how = UseKind::code;
    if (is_type(which) || which == Kind::type_parameters || which == Kind::type_constraints) {
      how = UseKind::signature;
    } else if (property_ && (which == Kind::variable_declaration || which == Kind::multi_variable_declaration)) {
      how = UseKind::field;
    }
    reading_at = held_at[index];
    code(child, within, how, 0);
  }
  release(mark);
  scopes.pop_back();
  if (!heading.arity_of || !arity) return;
  if (const auto name = Syntax::field(node, "name")) {
    facts.arities.push_back(Arity{
        .of = *heading.arity_of, .method = std::string(name_of(*name)), .params = *arity, .types = std::nullopt});
  }
}

// Binds the property's variable to its written type or, failing that, to the type its initialiser
// seems to construct. A destructuring property has no single variable and returns early.
void Reader::property(TSNode node, const Place& place, UseKind how) {
  // The variable and what follows the first "=", on one pass over the children.
  std::optional<TSNode> variable;
  std::optional<TSNode> initialiser;
  if (const std::uint32_t at = opened(node); at != ABSENT) {
    // The nodes met hold its anonymous children too.
    bool equals = false;
    for (std::uint32_t child = at + 1; child < met[at].end; child = met[child].end) {
      const Met& each = met[child];
      if (!initialiser) {
        if (equals) {
          initialiser = each.node;
        } else if (!each.named && kind(each.node) == "=") {
          equals = true;
        }
      }
      if (!variable && each.named && each.kind == Kind::variable_declaration) variable = each.node;
      if (variable && initialiser) break;
    }
  } else if (std::uint32_t left = ts_node_child_count(node); left > 0) {
    syntax::Cursor cursor(node);
    TSTreeCursor* at = cursor.get();
    bool equals = false;
    bool followed = false;
    if (ts_tree_cursor_goto_first_child(at)) {
      do {
        const TSNode child = ts_tree_cursor_current_node(at);
        const bool named = ts_node_is_named(child);
        // Once the initialiser is taken, later children are looked at just for the variable;
        // otherwise each of them would replace it.
        if (followed) {
        } else if (equals) {
          initialiser = child;
          followed = true;
        } else if (!named && kind(child) == "=") {
          equals = true;
        }
        if (!variable && named && kind_of(child) == Kind::variable_declaration) variable = child;
        if (variable && followed) break;
      } while (--left > 0 && ts_tree_cursor_goto_next_sibling(at));
    }
  }
  if (!variable) return;
  auto type = written_type(*this, *variable);
  // A call whose last name looks like a type is read as a constructor: `val a = x.y.Foo()` is
  // bound to "x.y.Foo", after aliases. A callee that fails type_like leaves the type unknown.
  if (!type && initialiser && kind(*initialiser) == "call_expression") {
    if (const auto callee = first_of(*initialiser, {Kind::identifier, Kind::navigation_expression})) {
      const auto parts = path(*callee, text);
      if (parts && !parts->empty() && type_like(parts->back())) {
        std::string joined;
        for (const auto& part : *parts) joined = join(joined, part);
        type = aliased(joined);
      }
    }
  }
  bind(place, *variable, type, how);
  const auto name = first_of(*variable, {Kind::identifier});
  if (name && initialiser) keeps(place, scoped(name_of(*name)), *initialiser);
}

// Gives a name its type within a place. Fields keep the plain name; anything else bound while a
// scope is open gets "@" and the start byte of the innermost scope, so equal names in two
// functions stay apart.
void Reader::bind(const Place& place, TSNode node, const std::optional<std::string>& type, UseKind how) {
  const auto identifier = first_of(node, {Kind::identifier});
  if (!identifier) return;
  std::string key(name_of(*identifier));
  if (!scopes.empty() && how != UseKind::field) {
    auto& innermost = scopes.back();
    // Listed before the type is checked, so the name counts as a local even when no binding is
    // recorded for it.
    innermost.locals.push_back(key);
    key += "@" + std::to_string(innermost.start);
  }
  if (type && kept(*type, place.generics)) {
    facts.bindings.push_back(
        Binding{.by = place.scope, .name = std::move(key), .type_name = *type, .how = how, .line = line_of(node)});
  }
}

// Notes that a field was initialised from another name, for java::kept_in_fields to use after the
// walk. With a constructor parameter `repo`, `val store = repo` gives local "repo" and field
// "store". A name with "@" is a local, see bind, and is passed over.
void Reader::keeps(const Place& place, const std::string& name, TSNode value) {
  if (name.contains('@') || kind(value) != "identifier") return;
  // The grammar reads the literals null, true and false as names.
  const auto given = name_of(value);
  if (given == "null" || given == "true" || given == "false") return;
  std::string source = scoped(given);
  // In `val repo = repo` both sides can come out as the same name, and there is nothing to link.
  if (source != name) kept_fields.push_back(java::Kept{.by = place.scope, .local = std::move(source), .field = name});
}

}  // namespace qv_arch::code::kotlin
