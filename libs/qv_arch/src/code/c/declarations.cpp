// The declaration walk of C and C++: namespaces, types with their bases,
// access sections and members, out-of-class definitions, includes, macros
// and the loose names of a file.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "code/c/prepare.hpp"
#include "code/c/reader.hpp"
#include "code/c/scan.hpp"
#include "qv_arch/code/c/read.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::c {

namespace {

using syntax::Syntax;

// The four specifier kinds that Reader::specifier can turn into a type. Having the kind is not
// enough, because `struct A* p;` also holds a specifier; callers check for a body too.
bool is_specifier(Kind kind) {
  return kind == Kind::class_specifier || kind == Kind::struct_specifier || kind == Kind::union_specifier ||
         kind == Kind::enum_specifier;
}

// The nodes whose items are read as if they stood where the node does.
bool is_container(Kind kind) {
  // An `#if` and its `#else` are both walked, so names declared in either branch are recorded.
  // Kinds outside this list get their own case in Reader::item or are passed over there.
  switch (kind) {
    case Kind::error:
    case Kind::preproc_if:
    case Kind::preproc_ifdef:
    case Kind::preproc_else:
    case Kind::preproc_elif:
    case Kind::preproc_elifdef:
    case Kind::declaration_list:
    case Kind::linkage_specification:
      return true;
    default:
      return false;
  }
}

// The node kinds that can spell a type's name. They pick the bases out of a base clause and tell a
// friend that only names a type from one that declares a function.
constexpr std::string_view TYPE_NAMES[]{"type_identifier", "qualified_identifier", "template_type"};
bool is_code_declaration(Kind kind) {
  return kind == Kind::alias_declaration || kind == Kind::using_declaration || kind == Kind::friend_declaration ||
         kind == Kind::static_assert_declaration;
}



// An empty SharedText stands for code that belongs to no type, the same value the loose branches
// of Reader::item pass by hand.
SharedText owner_of(const At& at) { return at.owner ? shared_text(*at.owner) : SharedText(); }

// Whether an anonymous child of the node is that token ("inline", "namespace").
bool has_unnamed(TSNode node, std::string_view token) {
  const std::uint32_t count = ts_node_child_count(node);
  for (std::uint32_t index = 0; index < count; ++index) {
    const TSNode child = ts_node_child(node, index);
    if (!ts_node_is_named(child) && Syntax::kind_name(child) == token) return true;
  }
  return false;
}

// Compares the enumerators themselves, so a more closed Visibility has to compare greater than a
// more open one. Reordering the enum would change every result here.
Visibility more_closed(Visibility a, Visibility b) { return std::max(a, b); }

// Expects the bare word without blanks, which Reader::access provides by trimming. Any other word
// than the two tested, `private` included, gives private_.
Visibility access_of(std::string_view word) {
  if (word == "public") return Visibility::public_;
  if (word == "protected") return Visibility::internal;
  return Visibility::private_;
}

// A specialisation's arguments as one spelling: blanks only between words,
// and dots made into characters that no dotted name holds.
std::string normalised(std::string_view text) {
  const std::string joined = compact(text);
  std::string out;
  for (std::size_t at = 0; at < joined.size(); ++at) {
    // The three dots are tested before the single one, or a pack would come out as three separate
    // marks. `<Ts...>` becomes `<Ts…>` and `<1.5>` becomes `<1·5>`; the step of 2 and the loop's
    // own step together pass the three dots.
    if (joined.compare(at, 3, "...") == 0) {
      out.append("\u2026");
      at += 2;
    } else if (joined[at] == '.') {
      out.append("\u00B7");
    } else {
      out.push_back(joined[at]);
    }
  }
  return out;
}

// An empty head adds no dot, so a chain can start from an empty string: "" and "a" give "a", then
// "a" and "b" give "a.b".
std::string joined(const std::string& head, std::string_view part) {
  return head.empty() ? std::string(part) : head + "." + std::string(part);
}

}  // namespace

// Flattens a nested name into its parts from left to right, so `a::b::c` gives a, b and c. The
// explicit stack keeps deep nesting off the call stack.
std::vector<std::string> namespace_parts(TSNode node, std::string_view text) {
  std::vector<std::string> parts;
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    const TSNode at = stack.back();
    stack.pop_back();
    if (Syntax::kind_name(at) != "nested_namespace_specifier") {
      parts.emplace_back(syntax::text(at, text));
      continue;
    }
    const auto children = syntax::children(at);
    // Pushed in reverse, so that the leftmost child is popped first and the parts keep their
    // written order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  return parts;
}

// Hands each child to Reader::item, which calls back here for containers and bodies. Past
// MAX_DEPTH the subtree is dropped without a word, which bounds the recursion on deeply nested or
// broken input.
void Reader::items(TSNode node, const At& at) {
  if (at.depth > MAX_DEPTH) return;
  for (const TSNode child : syntax::children(node)) {
    // Inside a type, a body or a function the place is already settled by the walk. Only children
    // outside all of these have their namespace looked up by byte position, and only when spaces
    // were given.
    if (at.owner || !spaces || !bodies.empty() || function) {
      item(child, at);
      continue;
    }
    const std::size_t byte = ts_node_start_byte(child);
    // Of the spaces that hold the byte, the one that starts last is the innermost. With [0, 100)
    // and [20, 60), byte 30 falls to the second and byte 70 to the first; on equal starts the
    // later entry wins.
    const Space* holding = nullptr;
    for (const auto& space : *spaces) {
      if (space.start <= byte && byte < space.end && (!holding || space.start >= holding->start)) holding = &space;
    }
    const std::string name = holding ? holding->name : std::string();
    // A child in no space counts as public in the global namespace, yet file_visibility still
    // closes it if the whole file is more closed.
    const Visibility visibility =
        more_closed(holding ? holding->visibility : Visibility::public_, file_visibility);
    if (name == at.namespace_ && visibility == at.visibility) {
      item(child, at);
    } else {
      // The owner is left out because this branch is reached only without one. The depth is
      // carried over, or the MAX_DEPTH bound would start anew.
      item(child, At{.namespace_ = name, .template_names = at.template_names, .depth = at.depth,
                     .visibility = visibility});
    }
  }
}

// Dispatches on the node's kind and adds what it finds to facts. The open entries of bodies decide
// whether a declaration becomes a member of a type or a loose name; a kind with no branch is
// ignored.
void Reader::item(TSNode node, const At& at) {
  const Kind kind = kind_of(node);
  if (is_container(kind)) {
    items(node, at.deeper());
  } else if (is_specifier(kind)) {
    specifier(node, at, std::nullopt);
  } else if (kind == Kind::access_specifier) {
    access(node);
  } else if (kind == Kind::type_definition) {
    const auto type = Syntax::field(node, "type");
    if (!type) return;
    if (is_specifier(kind_of(*type)) && Syntax::field(*type, "body")) {
      // The typedef name is passed on and wins over a tag: `typedef struct tag { int x; } Point;`
      // is recorded as Point. Pointer declarators are passed over, so `*P, Q` gives Q; with no
      // plain name the tag, if there is one, is used.
      std::optional<std::string> name;
      for (const TSNode declarator : syntax::fields(node, "declarator")) {
        if (kind_of(declarator) != Kind::type_identifier) continue;
        name = std::string(syntax::text(declarator, text));
        break;
      }
      specifier(*type, at, std::move(name));
    } else {
      // Without a body the typedef only mentions a type, so it counts as a use and defines
      // nothing.
      code(*type, owner_of(at), at.template_names, UseKind::code);
    }
  } else if (kind == Kind::preproc_include) {
    const auto path = Syntax::field(node, "path");
    if (!path) return;
    const auto path_kind = Syntax::kind_name(*path);
    // A path written as a macro has no file name to read and is left out.
    if (path_kind != "system_lib_string" && path_kind != "string_literal") return;
    auto included = syntax::text(*path, text);
    while (!included.empty() && std::string_view("\"<>").find(included.front()) != std::string_view::npos)
      included.remove_prefix(1);
    while (!included.empty() && std::string_view("\"<>").find(included.back()) != std::string_view::npos)
      included.remove_suffix(1);
    included = qv_model::utf8::trim(included);
    if (!included.empty()) facts.imports.push_back(Import::new_(std::string(included), scan::line_of(node)));
  } else if (kind == Kind::declaration || kind == Kind::field_declaration) {
    const Parts parts(node);
    const Fields& fields = fields_of(node);
    const auto type = parts.field(fields.type);
    // `struct P { int x; } p;` defines a type and a variable at once. The type is recorded here
    // first, and the flag tells declaration_code that this was done.
    const bool skip_type = declared_type(type, at);
    const SharedText by = owner_of(at);
    if (!bodies.empty()) {
      const Visibility visibility = bodies.back().access;
      const auto default_value = parts.field(fields.default_value);
      // `virtual void f() = 0;` and `int n = 0;` both carry the default value 0, so the flag marks
      // a member abstract only together with declared->function further down.
      const bool pure = default_value && qv_model::utf8::trim(syntax::text(*default_value, text)) == "0";
      // All declarators of the declaration share this type, so it is worked out once before the
      // loop: `Foo a, b;` binds both a and b to Foo.
      const auto bound = type ? bound_type(*type, at.template_names) : std::nullopt;
      bool any_function = false;
      for (const auto& [declarator, field, named] : parts.all()) {
        if (field != fields.declarator) continue;
        const auto declared = declarator_name(declarator);
        if (!declared) continue;
        // The class name has to be written out, as the local being declared already hides the
        // method of the same name.
        auto name = Reader::name(text, declared->node);
        MemberKind member_kind = MemberKind::field;
        if (declared->function) {
          (void)signature(declarator, by, name, at.template_names, UseKind::signature);
          member_kind = MemberKind::method;
          any_function = true;
        } else if (bound) {
          bind(by, name, *bound, UseKind::field, scan::line_of(declarator));
          // Only a plain name passes: `Foo a;` adds the call entry with "*", while `Foo* b;` has a
          // pointer declarator and gets the binding alone.
          if (kind_of(declarator) == Kind::field_identifier)
            facts.calls.push_back({.by = by, .on = name, .member = "*"});
        }
        // Comes last in the loop because it moves the name, which the signature, the binding and
        // the call entry above still need.
        push_member({.name = std::move(name), .kind = member_kind, .visibility = visibility,
                     .line = scan::line_of(declarator), .abstract_ = pure && declared->function});
      }
      // One function among the declarators is enough to file the rest of the declaration under
      // signature instead of field.
      declaration_code(node, parts, skip_type, by, at.template_names,
                       any_function ? UseKind::signature : UseKind::field);
      return;
    }
    bool declarators = false;
    std::vector<Declared> named;
    for (const auto& [declarator, field, is_named] : parts.all()) {
      if (field != fields.declarator) continue;
      declarators = true;
      if (auto declared = declarator_name(declarator)) named.push_back(*declared);
    }
    // Without declarators nothing is named here beyond a type that declared_type has already
    // taken.
    if (!declarators) return;
    if (!named.empty()) {
      // The first name decides for the whole declaration. `int Counter::total = 0;` adds the field
      // total to Counter and is not a loose name.
      if (auto qualified = qualified_member(named.front().node, named.front().function)) {
        auto& [owner, member] = *qualified;
        const SharedText to = shared_text(owner);
        // The binding goes under the owning type, as for a field declared in its body, and has to
        // be made before the member is moved into the addition.
        if (member.kind == MemberKind::field && type) {
          if (auto bound = bound_type(*type, at.template_names)) bind(to, member.name, *bound, UseKind::field, member.line);
        }
        facts.additions.push_back({.to = owner, .members = {std::move(member)}, .span = syntax::span(node)});
        declaration_code(node, parts, skip_type, to, at.template_names, UseKind::code);
        return;
      }
      facts.loose = true;
      for (const auto& declared : named) facts.loose_names.push_back(qualified_name(declared.node, at));
    }
    UseKind how = UseKind::signature;
    // A declaration with no function in it declares variables, so their types are taken in by
    // locals and the rest counts as code. `int f(), n;` holds a function and stays a signature.
    if (std::ranges::none_of(named, &Declared::function)) {
      locals(node, SharedText(), at.template_names);
      how = UseKind::code;
    }
    declaration_code(node, parts, skip_type, by, at.template_names, how);
  } else if (kind == Kind::function_definition) {
    const Parts parts(node);
    const Fields& fields = fields_of(node);
    const bool skip_type = declared_type(parts.field(fields.type), at);
    const auto declarator = parts.field(fields.declarator);
    const auto declared = declarator ? declarator_name(*declarator) : std::nullopt;
    if (!bodies.empty()) {
      const SharedText by = owner_of(at);
      // Stays empty when the declarator yields no name. The body is still read then, only without
      // the context of a signature.
      std::optional<Function> context;
      if (declared) {
        auto name = Reader::name(text, declared->node);
        // The signature is taken before push_member moves the name, and the context it returns is
        // what function_body reads the body with.
        context = signature(*declarator, by, name, at.template_names, UseKind::signature);
        push_member({.name = std::move(name), .kind = MemberKind::method, .visibility = bodies.back().access,
                     .line = scan::line_of(node)});
      }
      function_body(node, parts, skip_type, by, at.template_names, std::move(context));
      return;
    }
    if (declared) {
      // `void Foo::run() {}` is filed as an addition to Foo, and its body counts as Foo's code. A
      // name without an owner falls through to the loose functions below.
      if (auto qualified = qualified_member(declared->node, true)) {
        auto& [owner, member] = *qualified;
        const SharedText to = shared_text(owner);
        // The types in an out-of-class definition count as code, unlike those of a definition
        // inside the class, which count as signature.
        auto context = signature(*declarator, to, member.name, at.template_names, UseKind::code);
        facts.additions.push_back({.to = owner, .members = {std::move(member)}, .span = syntax::span(node)});
        function_body(node, parts, skip_type, to, at.template_names, std::move(context));
        return;
      }
    }
    facts.loose = true;
    std::optional<Function> context;
    if (declarator) {
      // An unreadable name becomes an empty string, so the parameters still pass through
      // signature; only loose_names goes without an entry.
      const auto name = declared ? Reader::name(text, declared->node) : std::string();
      context = signature(*declarator, SharedText(), name, at.template_names, UseKind::signature);
      if (declared) facts.loose_names.push_back(qualified_name(declared->node, at));
    }
    function_body(node, parts, skip_type, SharedText(), at.template_names, std::move(context));
  } else if (kind == Kind::namespace_definition) {
    At inner = at.deeper();
    // The name of an inline namespace is left out of the path, since the language lets its members
    // be named through the enclosing one: `namespace a { inline namespace v1 {` stays at "a".
    const bool inline_ = has_unnamed(node, "inline");
    if (const auto name = Syntax::field(node, "name")) {
      for (const auto& part : namespace_parts(*name, text)) {
        // Only a public place turns hidden here, so a place that is already closed in another way
        // keeps its visibility. The parts of inline namespaces are tested too.
        if (c::internal(part) && inner.visibility == Visibility::public_) inner.visibility = Visibility::hidden;
        if (!inline_) inner.namespace_ = joined(inner.namespace_, part);
      }
    } else {
      // An unnamed namespace adds no part to the path, but nothing in it can be named from another
      // file, so all of it becomes private.
      inner.visibility = Visibility::private_;
    }
    if (!inner.namespace_.empty()) facts.looked_in.push_back(inner.namespace_);
    if (const auto body = Syntax::field(node, "body")) items(*body, inner);
  } else if (kind == Kind::template_declaration) {
    // One level deeper, unlike the other copies of a place: templates of
    // templates nest without brackets, and the walk stays bounded.
    At place = at.deeper();
    if (place.depth > MAX_DEPTH) return;
    const auto parameters = Syntax::field(node, "parameters");
    if (parameters) {
      for (const TSNode parameter : syntax::children(*parameters)) {
        const auto parameter_kind = Syntax::kind_name(parameter);
        // Each form of parameter keeps its name elsewhere: `typename T` and `typename... Ts` in a
        // type_identifier, `typename T = int` in the name field, `template <typename> class C` one
        // node further in, `int N` in the declarator. An unnamed parameter adds nothing.
        std::optional<TSNode> name;
        if (parameter_kind == "type_parameter_declaration" || parameter_kind == "variadic_type_parameter_declaration") {
          name = syntax::child_of(parameter, {"type_identifier"});
        } else if (parameter_kind == "optional_type_parameter_declaration") {
          name = Syntax::field(parameter, "name");
        } else if (parameter_kind == "template_template_parameter_declaration") {
          if (auto inner = syntax::child_of(
                  parameter, {"type_parameter_declaration", "variadic_type_parameter_declaration"}))
            name = syntax::child_of(*inner, {"type_identifier"});
        } else if (auto declarator = Syntax::field(parameter, "declarator")) {
          if (auto declared = declarator_name(*declarator)) name = declared->node;
        }
        if (name) place.template_names.emplace(syntax::text(*name, text));
      }
      // Read after the loop, so that the parameters' own names are known and a default such as
      // `typename U = Box<T>` is read with T as a parameter.
      code(*parameters, owner_of(at), place.template_names, UseKind::code);
    }
    for (const TSNode child : syntax::children(node)) {
      if (parameters && ts_node_eq(child, *parameters)) continue;
      item(child, place);
    }
  } else if (kind == Kind::preproc_def || kind == Kind::preproc_function_def) {
    if (at.visibility != Visibility::public_) return;
    const auto name = Syntax::field(node, "name");
    // An object-like macro without a value, such as an include guard, is not counted. A
    // function-like macro counts even with an empty body.
    if (!name || (kind == Kind::preproc_def && !Syntax::field(node, "value"))) return;
    const auto macro = syntax::text(*name, text);
    if (export_word(macro)) return;
    facts.loose = true;
    facts.loose_names.emplace_back(macro);
  } else if (is_code_declaration(kind)) {
    const auto named = syntax::children(node);
    // `friend class Foo;` only names a type and is not recorded as a use. A friend function has
    // other children and is read as code.
    const bool names_a_type = kind == Kind::friend_declaration && std::ranges::all_of(named, [](TSNode child) {
                                return scan::listed(TYPE_NAMES, Syntax::kind_name(child));
                              });
    if (!names_a_type) code(node, owner_of(at), at.template_names, UseKind::code);
    // A friend defined in its class is a function of the namespace around it: code outside every type.
    if (kind == Kind::friend_declaration &&
        std::ranges::any_of(named, [](TSNode child) { return kind_of(child) == Kind::function_definition; }))
      facts.loose = true;
    if (kind == Kind::using_declaration && has_unnamed(node, "namespace")) opens(node, at.namespace_);
  } else if (kind == Kind::expression_statement) {
    // An expression can stand outside a function only where a macro call looks like one, as in
    // `REGISTER(Foo);`. It marks the file as having loose code.
    facts.loose = true;
    code(node, SharedText(), at.template_names, UseKind::code);
  }
}

// Records one type with its bases and members, walking the body in between. Without a body, as in
// `class A;`, nothing is recorded. A given name, which comes from a typedef, replaces the one in
// the node.
void Reader::specifier(TSNode node, const At& at, std::optional<std::string> given) {
  const auto body = Syntax::field(node, "body");
  if (!body) return;
  std::vector<std::string> scope_parts;
  std::string name;
  if (given) {
    name = std::move(*given);
  } else if (const auto name_node = Syntax::field(node, "name")) {
    auto path = path_of(*name_node, text);
    scope_parts = std::move(path.segments);
    if (path.name) {
      name = Reader::name(text, *path.name);
      // The arguments become part of the name, so `Box<int>` and `Box<char>` stay apart from each
      // other and from the primary template.
      if (const auto arguments = Syntax::field(*path.name, "arguments"))
        name += normalised(syntax::uncommented(*arguments, text));
    }
  }
  if (name.empty()) {
    // No Body is pushed for an unnamed type, so its members fall to the type around it, as they do
    // for an anonymous union.
    items(*body, at.deeper());
    return;
  }
  const auto kind_name = Syntax::kind_name(node);
  std::string_view word = "class";
  TypeKind kind = TypeKind::class_;
  Visibility starting = Visibility::private_;
  // A union shares the kind of a struct and differs only in the word. The access a body starts
  // with follows the language: private for class, public for struct and union.
  if (kind_name == "struct_specifier" || kind_name == "union_specifier") {
    word = kind_name == "struct_specifier" ? "struct" : "union";
    kind = TypeKind::struct_;
    starting = Visibility::public_;
  } else if (kind_name == "enum_specifier") {
    word = "enum";
    kind = TypeKind::enum_;
    starting = Visibility::public_;
  }
  std::string qualified;
  for (const auto& part : scope_parts) qualified = joined(qualified, part);
  qualified = joined(qualified, name);
  // inner_name is the path through types alone, scope the path with namespaces but without the
  // type itself. In namespace n, B nested in A gives "A.B" and "n.A"; `struct Outer::Inner {}`
  // there gives "Outer.Inner" and "n.Outer".
  const std::string inner_name = at.owner && !at.owner->empty() ? *at.owner + "." + qualified : qualified;
  std::string scope = at.namespace_;
  for (const auto& part : scope_parts) scope = joined(scope, part);

  // bodies still ends with the enclosing type here, so a nested type takes the access in force
  // where it stands. This has to stay ahead of the push below.
  Visibility visibility = more_closed(at.visibility, bodies.empty() ? Visibility::public_ : bodies.back().access);
  if (visibility == Visibility::hidden && exporters.contains(name)) visibility = Visibility::public_;

  const SharedText by = shared_text(inner_name);
  std::vector<Super> supers;
  if (const auto bases = syntax::child_of(node, {"base_class_clause"})) {
    for (const TSNode base : syntax::children_of(*bases, TYPE_NAMES)) {
      const auto path = path_of(base, text);
      const auto type_name = path.type_name(text);
      // The key is what the base begins with: T for `T::Base`, Mixin for `Mixin<T>`. If that is a
      // template parameter the real base is unknown and no super is recorded, though the base is
      // still read as code.
      std::string key;
      if (!path.segments.empty()) {
        key = path.segments.front();
      } else if (path.name) {
        const auto inner = Syntax::field(*path.name, "name");
        key = syntax::text(inner ? *inner : *path.name, text);
      }
      if (!type_name.empty() && !at.template_names.contains(key))
        supers.push_back({.name = type_name, .line = scan::line_of(base)});
      code(base, by, at.template_names, UseKind::code);
    }
  }

  // Marks the slot before the body is walked, because nested types are added to the same list
  // meanwhile.
  const std::size_t index = facts.types.size();
  At place = at.deeper();
  place.namespace_ = joined(scope, name);
  place.owner = inner_name;
  place.visibility = visibility;
  bodies.push_back({.access = starting});
  // Enumerators are not recorded as members; the enum's body is read only for the code in it.
  if (kind == TypeKind::enum_) {
    code(*body, by, place.template_names, UseKind::code);
  } else {
    items(*body, place);
  }
  // The Body is moved out before the pop destroys it. From here on bodies ends with the enclosing
  // type again.
  Body read = std::move(bodies.back());
  bodies.pop_back();

  // Counts methods that share a name and a parameter count. The keys are views, so the signatures
  // must stay unchanged while the map is in use.
  std::map<std::pair<std::string_view, std::size_t>, std::size_t> overloads;
  for (const auto& signature : read.signatures) ++overloads[{signature.method, signature.params}];
  for (const auto& signature : read.signatures) {
    // f(int) and f(Foo) count 2 under (f, 1), so the bindings from first up to end of both are
    // turned into code. f(a) and f(a, b) have different keys and keep theirs.
    if (overloads[{signature.method, signature.params}] < 2) continue;
    for (std::size_t at_binding = signature.first; at_binding < signature.end && at_binding < facts.bindings.size();
         ++at_binding)
      facts.bindings[at_binding].how = UseKind::code;
  }

  const bool abstract_ = std::ranges::any_of(read.members, &Member::abstract_);
  bool any = false;
  bool all_abstract = true;
  for (const auto& member : read.members) {
    // Constructors and destructors do not count against an interface. Any field or method with a
    // body does, and a type with nothing else in it is no interface either, as any stays false.
    if (member.name == name || member.name.starts_with('~')) continue;
    any = true;
    if (member.kind != MemberKind::method || !member.abstract_) all_abstract = false;
  }
  if (any && all_abstract) kind = TypeKind::interface;
  // Put in front of its nested types: with 3 types known, Inner lands at 3 during the walk, then
  // Outer is inserted at 3 and Inner moves to 4.
  facts.types.insert(facts.types.begin() + static_cast<std::ptrdiff_t>(index),
                     TypeFact{.name = std::move(name), .scope = std::move(scope), .kind = kind, .word = word,
                              .abstract_ = abstract_, .visibility = visibility, .span = syntax::span(node),
                              .supers = std::move(supers), .members = std::move(read.members)});
}

// True only when the declaration itself defines the type, which has then been recorded. `struct A*
// p;` has no body and gives false, leaving A as a mere use.
bool Reader::declared_type(std::optional<TSNode> type, const At& at) {
  if (!type || !is_specifier(kind_of(*type)) || !Syntax::field(*type, "body")) return false;
  specifier(*type, at, std::nullopt);
  return true;
}

// Changes the access for the members that follow in the innermost open body, and does nothing
// outside a type.
void Reader::access(TSNode node) {
  if (bodies.empty()) return;
  bodies.back().access = access_of(qv_model::utf8::trim(syntax::text(node, text)));
}

// Records what a `using namespace` opens. Only the first child that is a name is taken, with `::`
// turned into dots.
void Reader::opens(TSNode node, std::string_view namespace_) {
  for (const TSNode child : syntax::children(node)) {
    const Kind kind = kind_of(child);
    if (!is_name(kind) && kind != Kind::namespace_identifier) continue;
    std::string opened;
    const auto written = syntax::text(child, text);
    for (std::size_t at = 0; at < written.size(); ++at) {
      if (written.compare(at, 2, "::") == 0) {
        opened.push_back('.');
        ++at;
      } else {
        opened.push_back(written[at]);
      }
    }
    // A leading `::` has become a leading dot and is removed: `::a::b` is first ".a.b", then
    // "a.b".
    const auto first = opened.find_first_not_of('.');
    opened.erase(0, first == std::string::npos ? opened.size() : first);
    // The name may be relative to the namespace around it, so both readings are kept: `using
    // namespace a;` inside n gives "n.a" and then "a". The second push moves the string and has to
    // come last.
    if (!namespace_.empty()) facts.looked_in.push_back(std::string(namespace_) + "." + opened);
    facts.looked_in.push_back(std::move(opened));
    return;
  }
}

void Reader::push_member(Member member) {
  if (!bodies.empty()) bodies.back().members.push_back(std::move(member));
}

// Splits `A::B::f` into the owner "A.B" and the member f. A plain name or `::f` has no owner and
// gives nothing, which the callers take as loose. Visibility is set to public because an
// out-of-class definition does not state its access.
std::optional<std::pair<std::string, Member>> Reader::qualified_member(TSNode node, bool method) {
  if (kind_of(node) != Kind::qualified_identifier) return std::nullopt;
  const auto path = path_of(node, text);
  if (path.segments.empty() || !path.name) return std::nullopt;
  std::string owner;
  for (const auto& segment : path.segments) owner = joined(owner, segment);
  return std::pair{std::move(owner), Member{.name = Reader::name(text, *path.name),
                                           .kind = method ? MemberKind::method : MemberKind::field,
                                           .visibility = Visibility::public_, .line = scan::line_of(node)}};
}

}  // namespace qv_arch::code::c
