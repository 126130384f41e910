/*
 * Reads the text of one JavaScript or TypeScript file into `Facts`: its types and members,
 * imports, exported names, and which type uses which name. `read` chooses a grammar, parses, and
 * lets a `Reader` walk the top statements; `declaration` sends types to their own handlers and
 * leaves the remaining code to `code`, which records uses under an owner name, null for code
 * outside a type. The walk mostly collects, because an export or import may stand after the names
 * it concerns. `finish` therefore has to run once after the walk, to settle visibility, drop
 * shadowed names and tie mentions to imports.
 */
#include <algorithm>
#include <ranges>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "code/package_paths.hpp"
#include "qv_arch/code/javascript/javascript.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/pattern.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::javascript {

namespace {

using syntax::Syntax;

// Nesting below this many reader steps is left unread, so that no text can
// exhaust a worker's stack.
constexpr unsigned DEPTH_LIMIT = 600;

// What the surroundings say about a statement. It is handed down by const reference, and a
// namespace or `declare` builds a changed copy for what it holds, so nothing has to be undone on
// the way back.
struct Scope {
  // The enclosing namespaces joined by dots, such as `A.B`; empty at the top of the file.
  std::string path;
  // When false, `push` makes a type internal even if the type itself is exported, as its namespace
  // cannot be reached from outside.
  bool visible = true;
  // When true, a type counts as exported without the keyword.
  bool implicit = false;
  // Set under `declare`. A namespace passes it to its contents as `implicit`, since members of a
  // declared namespace need no `export`.
  bool ambient = false;
  // When true, types extend something declared elsewhere, so `push` files them under
  // `facts.additions` and not `facts.types`.
  bool augmenting = false;
};

// A name met in code, kept until `finish` knows all imports and can tell whether one of them binds
// it. For `ns.Foo` the name is `Foo` and the qualifier `ns`; a bare `foo` has no qualifier.
struct Mention {
  std::string name;
  SharedText by;
  std::optional<std::string> qualifier;
  std::uint64_t line = 0;
};

// A local name that a require() call binds: to the required module as a whole,
// or to one name of it.
struct Required {
  std::string local;
  // An index into `facts.imports`. It stays right because that list is only appended to.
  std::size_t import = 0;
  std::optional<std::string> name;
};

// The parser counts rows from 0, the facts count lines from 1.
std::uint64_t line_of(TSNode node) { return ts_node_start_point(node).row + 1; }
// Looks at the first byte and knows ASCII only, so `_Foo` and names opening with an accented
// capital are not capital.
bool capital(std::string_view text) { return !text.empty() && text.front() >= 'A' && text.front() <= 'Z'; }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

// Strips whole runs of quote characters at both ends, so `'a-b'` gives `a-b`, and a text of
// nothing but quotes, such as `""`, gives an empty view. Text without quotes comes back unchanged.
std::string_view trimmed_quotes(std::string_view text) {
  constexpr std::string_view QUOTES = "\"'`";
  const auto first = text.find_first_not_of(QUOTES);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(QUOTES) - first + 1);
}

// The named children, each with the grammar field it stands in.
std::vector<std::pair<std::string_view, TSNode>> fielded(TSNode node) {
  std::vector<std::pair<std::string_view, TSNode>> out;
  syntax::Cursor cursor(node);
  TSTreeCursor* at = cursor.get();
  for (bool more = ts_tree_cursor_goto_first_child(at); more; more = ts_tree_cursor_goto_next_sibling(at)) {
    TSNode child = ts_tree_cursor_current_node(at);
    if (!ts_node_is_named(child)) continue;
    const char* field = ts_tree_cursor_current_field_name(at);
    // A child outside any field gets an empty name, which `function` tests for. Field names belong
    // to the grammar and not to the cursor, so the views stay valid after this returns.
    out.emplace_back(field == nullptr ? std::string_view() : std::string_view(field), child);
  }
  return out;
}

// The parts of nested nodes of `kind`, depth first and left to right.
std::vector<TSNode> intersected(TSNode node, std::string_view kind) {
  // A node of another kind comes back as the single element, so callers may pass any type without
  // looking at its kind first.
  std::vector<TSNode> out;
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    TSNode at = stack.back();
    stack.pop_back();
    if (!is(at, kind)) {
      out.push_back(at);
      continue;
    }
    auto parts = syntax::children(at);
    // Pushed from the right so that the leftmost part is popped first: `A & B & C`, nested as `(A
    // & B) & C`, gives A, B, C.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) stack.push_back(*part);
  }
  return out;
}

std::size_t errors(TSNode root) {
  std::size_t count = 0;
  syntax::walk(root, [&](TSNode node) {
    // The parser marks text it had to skip as an error and a token it had to suppose as missing.
    // Both count, so that `read` can compare two parses of nearly the same text.
    if (ts_node_is_error(node) || ts_node_is_missing(node)) ++count;
    return true;
  });
  return count;
}

// Includes signatures without a body, so that overloads and interface methods have their
// parameters and return types read by the same `function` as real methods.
bool is_function_kind(std::string_view kind) {
  static constexpr std::string_view KINDS[]{"function", "function_expression", "arrow_function",
                                            "function_declaration", "generator_function",
                                            "generator_function_declaration", "method_definition",
                                            "method_signature", "abstract_method_signature", "function_signature",
                                            "call_signature", "construct_signature"};
  return std::ranges::find(KINDS, kind) != std::end(KINDS);
}

bool is_class_kind(std::string_view kind) {
  return kind == "class" || kind == "class_declaration" || kind == "abstract_class_declaration";
}

const qv_model::pattern::Pattern* compiled(const std::expected<qv_model::pattern::Pattern, std::string>& pattern) {
  return pattern ? &*pattern : nullptr;
}

// A pattern that did not compile matches nothing, and neither does a search with any outcome other
// than found, so callers see a plain false in each of these cases.
bool matches(const std::expected<qv_model::pattern::Pattern, std::string>& pattern, std::string_view text) {
  const auto* found = compiled(pattern);
  return found != nullptr && found->find(text).outcome == qv_model::pattern::Search::Outcome::found;
}

// A previous line after which a line opening with "(" or "<" starts a new statement.
bool ends_statement(std::string_view line) {
  // The last character decides: a letter, digit, `_`, `$`, closing bracket, `>` or quote may end a
  // statement, so `foo()` does and `a +` or `f(x,` does not. A line ending in `;` fails too, but
  // needs no help, as its statement is already closed.
  static const auto ending = qv_model::pattern::Pattern::compile(R"([\p{Alphabetic}\p{N}_$)\]}>'"`]$)");
  return matches(ending, line);
}

// The first text of an error node that stands for a member's name.
bool member_word(std::string_view text) {
  static const auto word = qv_model::pattern::Pattern::compile(R"(^[\p{Alphabetic}\p{N}$_]+$)");
  return matches(word, text);
}

bool declaration_file(std::string_view path) {
  return path.ends_with(".d.ts") || path.ends_with(".d.mts") || path.ends_with(".d.cts");
}

// Serves one text. It keeps views of the path and the text, so both must outlive it, and the nodes
// given to it must have offsets that fit that text.
class Reader {
 public:
  Reader(std::string_view path, std::string_view text) : path_(path), text_(text) {}

  // Other fields store indexes into `facts.types` and `facts.imports`, so entries of these two
  // lists must not be removed or reordered before `finish` is through.
  Facts facts;

  void statements(TSNode node, const Scope& scope) {
    // Statements start as not exported, since an `export` wraps its declaration in a node of its
    // own and `export_` passes true from there.
    for (TSNode child : syntax::children(node)) guarded_declaration(child, scope, false);
  }

  void finish();

 private:
  std::string_view path_;
  std::string_view text_;
  // The namespace path being read, for `class_in_code`, which is reached through code and is given
  // no `Scope`.
  std::string current_path_;
  // Used as a stack: `class_in_code` adds the typed parameters of the function around a class, and
  // cuts the list back once the class is read. `super_` searches it from the end.
  std::vector<std::pair<std::string, std::string>> typed_parameters_;
  // An index into `facts.types` with the name of the function or variable that hands the class
  // out; exporting that name makes the class public in `finish`.
  std::vector<std::pair<std::size_t, std::string>> class_aliases_;
  // The local name and its index into `facts.imports`, here for `import * as ns`, and below for a
  // default import.
  std::vector<std::pair<std::string, std::size_t>> namespace_imports_;
  std::vector<std::pair<std::string, std::size_t>> default_imports_;
  // The name inside the file, then the name it is exported under.
  std::vector<std::pair<std::string, std::string>> export_specifiers_;
  std::vector<Required> required_;
  // File-level `object.member = ...` assignments: the member is the file's own
  // name when the object is what the file exports.
  std::vector<std::pair<std::string, std::string>> assigned_members_;
  std::vector<Mention> mentions_;
  // Names exported apart from their declaration, as in `export { Foo }`. The declaration may come
  // later in the text, so `finish` applies them.
  std::unordered_set<std::string> exported_names_;
  // Capitalised functions, variables and plain type aliases of this file. They look like type
  // names but are none of `facts.types`, so `finish` drops the uses that mean them.
  std::unordered_set<std::string> capitalised_;
  // The first segment of each namespace name, `A` for `A.B`. These are kept out of the shadowing
  // names, as `A.Foo` can still mean a type.
  std::unordered_set<std::string> namespace_heads_;
  // Guarded steps now open, compared with the depth limit.
  unsigned depth_ = 0;
  // Functions now open inside the current class; `class_` starts it again from 0 for its own body.
  unsigned nesting_ = 0;

  std::string text(TSNode node) const { return std::string(syntax::text(node, text_)); }
  std::optional<std::string> field_text(TSNode node, std::string_view name) const {
    auto child = Syntax::field(node, name);
    if (!child) return std::nullopt;
    return text(*child);
  }

  template <class F>
  void guarded(F&& step) {
    // Too deep a part is passed over without a word: its facts are simply absent, and reading goes
    // on with the next sibling.
    if (depth_ >= DEPTH_LIMIT) return;
    ++depth_;
    step();
    --depth_;
  }

  void guarded_declaration(TSNode node, const Scope& scope, bool exported) {
    guarded([&] { declaration(node, scope, exported); });
  }

  std::string owner(const Scope& scope, const std::string& name) const {
    // An addition needs its full name: an interface `B` inside namespace `A` in a `declare global`
    // block is owned by `A.B`, the same name `push` gives the addition. Elsewhere the plain name
    // serves and the path is stored beside it in `type.scope`.
    return scope.augmenting && !scope.path.empty() ? scope.path + "." + name : name;
  }

  // --- declarations ---
  void declaration(TSNode node, const Scope& scope, bool exported);
  void broken(TSNode node, const Scope& scope);
  void other(TSNode node, const Scope& scope, bool exported);
  void variables(TSNode node, const Scope& scope, bool exported);
  void loose(TSNode node);
  void loose_name(std::optional<TSNode> name, std::size_t path_length);
  void local_name(std::optional<TSNode> name);
  void namespace_(TSNode node, const Scope& scope, bool exported);
  void interface(TSNode node, const Scope& scope, bool exported);
  void enum_(TSNode node, const Scope& scope, bool exported);
  void type_alias(TSNode node, const Scope& scope, bool exported);

  // --- classes and members ---
  void class_(TSNode node, std::optional<std::string> name, const Scope& scope, bool exported,
              const Generics& generics);
  std::vector<Super> heritage(TSNode node, const SharedText& by, const Generics& generics);
  std::optional<Super> super_(TSNode node, const SharedText& by, const Generics& generics, bool implements);
  std::vector<Member> members(TSNode body, const SharedText& by, const Generics& generics, bool interface_body);
  std::optional<Member> declared(TSNode node, MemberKind kind, bool abstract_);
  void push(TypeFact type, TSNode node, const Scope& scope, bool exported);

  // --- imports and exports ---
  void import_source(TSNode node);
  void export_(TSNode node, const Scope& scope);

  // --- code ---
  void code_in(TSNode node, const SharedText& by, const Generics& generics, UseKind how) {
    guarded([&] { code(node, by, generics, how); });
  }
  void code(TSNode node, const SharedText& by, const Generics& generics, UseKind how);
  void expression(TSNode node, const Scope& scope);
  void descend(TSNode node, const SharedText& by, const Generics& generics, UseKind how);
  void member_expression(TSNode node, const SharedText& by, const Generics& generics, UseKind how);
  void binary(TSNode node, const SharedText& by, const Generics& generics);
  void element(TSNode node, const SharedText& by, const Generics& generics);
  void values(TSNode node, const SharedText& by, const Generics& generics);
  void new_(TSNode node, const SharedText& by, const Generics& generics);
  void call(TSNode node, const SharedText& by, const Generics& generics);
  void type_use(const std::string& name, const SharedText& by, const Generics& generics, UseKind how,
                std::uint64_t line);
  void reach(const SharedText& by, std::string member) { facts.reached.push_back(Reach{by, std::move(member)}); }
  void import_argument(TSNode call);
  void required_names(TSNode call, std::size_t import);
  void mention(std::string name, const SharedText& by, std::optional<std::string> qualifier, std::uint64_t line) {
    mentions_.push_back(Mention{std::move(name), by, std::move(qualifier), line});
  }

  // --- functions, bindings, classes in code ---
  std::vector<Member> function(TSNode node, const SharedText& by, const Generics& generics);
  std::optional<std::string> bound(TSNode type, const Generics& generics);
  std::optional<std::string> made(TSNode value, const Generics& generics);
  void bind(const SharedText& by, std::string name, std::string type_name, UseKind how, std::uint64_t line) {
    facts.bindings.push_back(Binding{by, std::move(name), std::move(type_name), how, line});
  }
  void binding_rules(TSNode node, const SharedText& by, const Generics& generics);
  bool class_in_code(TSNode node, const Generics& generics);
};

// ---------------------------------------------------------------- declarations

void Reader::declaration(TSNode node, const Scope& scope, bool exported) {
  // Comments and the like are passed over on purpose, while a kind not listed goes to `other`,
  // whose last branch reads it as loose code. A kind of statement unknown here thus still yields
  // its uses.
  const auto kind = Syntax::kind_name(node);
  if (kind == "ERROR") {
    broken(node, scope);
  } else if (kind == "comment" || kind == "import_alias" || kind == "hash_bang_line" || kind == "empty_statement") {
  } else if (kind == "class_declaration" || kind == "abstract_class_declaration") {
    class_(node, std::nullopt, scope, exported, {});
  } else if (kind == "interface_declaration") {
    interface(node, scope, exported);
  } else if (kind == "enum_declaration") {
    enum_(node, scope, exported);
  } else if (kind == "type_alias_declaration") {
    type_alias(node, scope, exported);
  } else {
    other(node, scope, exported);
  }
}

void Reader::broken(TSNode node, const Scope& scope) {
  for (TSNode child : syntax::children(node)) {
    const auto kind = Syntax::kind_name(child);
    // Inside an error the parser often still recognises whole declarations. Those are read as
    // usual, though as not exported, and the fragments between them as code without an owner.
    if (kind == "ERROR" || kind.ends_with("_declaration") || kind.ends_with("_statement")) {
      guarded_declaration(child, scope, false);
    } else {
      code_in(child, nullptr, {}, UseKind::code);
    }
  }
}

void Reader::other(TSNode node, const Scope& scope, bool exported) {
  const auto kind = Syntax::kind_name(node);
  // This takes the names only. The node then runs on to `loose` at the end, which reads the
  // parameter types and the body.
  if (kind == "function_declaration" || kind == "generator_function_declaration" || kind == "function_signature") {
    auto name = Syntax::field(node, "name");
    local_name(name);
    loose_name(name, scope.path.size());
    // What a declared namespace holds is declared as much as what the file's top holds.
    if (name && is(*name, "identifier") && scope.ambient && !scope.path.empty() && !scope.augmenting) {
      // So `declare namespace A { function f(): void }` gives `A.f`, while a function at the top
      // of the file gets its plain name from `loose_name`.
      facts.loose_names.push_back(scope.path + "." + text(*name));
    }
  }
  if (kind == "module" || kind == "internal_module") {
    namespace_(node, scope, exported);
  } else if (kind == "import_statement") {
    import_source(node);
  } else if (kind == "export_statement") {
    export_(node, scope);
  } else if (kind == "ambient_declaration") {
    for (TSNode child : syntax::children(node)) {
      // `declare global { ... }` holds its statements in a bare block. They belong to the global
      // scope, so the path starts afresh and the types found become additions.
      if (is(child, "statement_block")) {
        statements(child, Scope{"", true, true, true, true});
      } else {
        Scope inner = scope;
        // For `declare class` or `declare namespace`, the declaration is read in the same scope,
        // now marked ambient.
        inner.ambient = true;
        guarded_declaration(child, inner, exported);
      }
    }
  } else if (kind == "lexical_declaration" || kind == "variable_declaration") {
    variables(node, scope, exported);
  } else if (kind == "expression_statement") {
    expression(node, scope);
  } else {
    loose(node);
  }
}

void Reader::variables(TSNode node, const Scope& scope, bool exported) {
  for (TSNode declarator : syntax::children_of(node, {"variable_declarator"})) {
    auto value = Syntax::field(declarator, "value");
    if (value && is(*value, "class")) {
      // `const A = class B {}` is recorded as `A`, since the variable's name comes before the
      // class's own. The `continue` keeps the class from being read a second time as code.
      class_(*value, field_text(declarator, "name"), scope, exported, {});
      continue;
    }
    const bool imported = value && is_import(*value, text_);
    // A name bound to an imported module is not a thing this file defines, so it is neither a
    // loose name nor a shadowing one.
    if (!imported) {
      auto name = Syntax::field(declarator, "name");
      local_name(name);
      loose_name(name, scope.path.size());
    }
    if (value) {
      const auto kind = Syntax::kind_name(*value);
      if (kind == "function" || kind == "arrow_function" || kind == "generator_function" ||
          kind == "function_expression" ||
          ((kind == "call_expression" || kind == "new_expression" || kind == "await_expression") && !imported)) {
        // Functions and results of calls make the file count as having loose code; `const n = 3`
        // alone does not.
        facts.loose = true;
      }
    }
    code_in(declarator, nullptr, {}, UseKind::code);
  }
}

void Reader::loose(TSNode node) {
  facts.loose = true;
  code_in(node, nullptr, {}, UseKind::code);
}

void Reader::loose_name(std::optional<TSNode> name, std::size_t path_length) {
  // Takes plain names at the top of the file. A destructuring pattern gives none, and the names in
  // a namespace are left to the caller.
  if (name && is(*name, "identifier") && path_length == 0) facts.loose_names.push_back(text(*name));
}

void Reader::local_name(std::optional<TSNode> name) {
  if (!name || !is(*name, "identifier")) return;
  auto local = text(*name);
  // Recorded at any namespace depth, unlike a loose name, because a capitalised local can be
  // mistaken for a type wherever it stands.
  if (capital(local)) capitalised_.insert(std::move(local));
}

void Reader::namespace_(TSNode node, const Scope& scope, bool exported) {
  auto name = Syntax::field(node, "name");
  auto body = Syntax::field(node, "body");
  // A module declared without a body has nothing to read.
  if (!name || !body) return;
  Scope inner;
  if (is(*name, "string")) {
    // `declare module "x" { ... }` adds to a module elsewhere. Its quoted name is not a namespace,
    // so the path stays as it was.
    inner = Scope{scope.path, true, true, true, true};
  } else {
    const auto written = text(*name);
    namespace_heads_.insert(written.substr(0, written.find('.')));
    // A name may have several segments: `B.C` inside `A` gives `A.B.C`.
    inner.path = scope.path.empty() ? written : scope.path + "." + written;
    // An exported namespace is as visible as its surroundings; one without `export` is visible
    // only where exports are implicit. At the top of a module, `namespace A { export class B {} }`
    // thus leaves `B` internal, while `export namespace A` makes it public. Once a scope is
    // invisible, nothing inside becomes visible again.
    inner.visible = !exported && scope.visible ? scope.implicit : scope.visible;
    inner.implicit = scope.ambient;
    inner.ambient = scope.ambient;
    inner.augmenting = scope.augmenting;
  }
  // Restored after the body, or a class in the code after this namespace would be given its path.
  auto previous = std::exchange(current_path_, inner.path);
  statements(*body, inner);
  current_path_ = std::move(previous);
}

void Reader::interface(TSNode node, const Scope& scope, bool exported) {
  // A declaration without a name, as broken text can leave, is kept under an empty name.
  const auto name = field_text(node, "name").value_or("");
  const Generics generics = with_generics(node, {}, text_);
  const SharedText by = shared_text(owner(scope, name));
  std::vector<Super> supers;
  for (TSNode child : syntax::children(node)) {
    if (is(child, "type_parameters")) {
      // Bounds and defaults of type parameters can name types, which count as uses by this
      // interface.
      code_in(child, by, generics, UseKind::code);
    } else if (is(child, "extends_type_clause")) {
      for (TSNode base : syntax::children(child)) {
        if (auto super = super_(base, by, generics, false)) supers.push_back(std::move(*super));
      }
    }
  }
  std::vector<Member> found;
  if (auto body = Syntax::field(node, "body")) found = members(*body, by, generics, true);
  // The visibility here is provisional: `push` replaces it from the scope and the export.
  push(TypeFact{name, "", TypeKind::interface, "interface", true, Visibility::internal, syntax::span(node),
                std::move(supers), std::move(found)},
       node, scope, exported);
}

void Reader::enum_(TSNode node, const Scope& scope, bool exported) {
  const auto name = field_text(node, "name").value_or("");
  const SharedText by = shared_text(owner(scope, name));
  std::vector<Member> found;
  if (auto body = Syntax::field(node, "body")) {
    for (TSNode child : syntax::children(*body)) {
      TSNode member = child;
      if (is(child, "enum_assignment")) {
        auto named = Syntax::field(child, "name");
        if (!named) continue;
        // `A = 1` wraps the name in an assignment, while a bare `A` is itself the name node. After
        // this step both are handled alike.
        member = *named;
      }
      // Other kinds of name, such as computed ones, give no member, though their value is still
      // read below.
      if (is(member, "string") || is(member, "property_identifier")) {
        found.push_back(Member{std::string(trimmed_quotes(syntax::text(member, text_))), MemberKind::field,
                               Visibility::public_, line_of(member), false});
      }
      if (auto value = Syntax::field(child, "value")) code_in(*value, by, {}, UseKind::code);
    }
  }
  push(TypeFact{name, "", TypeKind::enum_, "enum", false, Visibility::internal, syntax::span(node), {},
                std::move(found)},
       node, scope, exported);
}

void Reader::type_alias(TSNode node, const Scope& scope, bool exported) {
  auto value = Syntax::field(node, "value");
  std::vector<TSNode> parts;
  if (value) parts = intersected(*value, "intersection_type");
  const bool object = std::ranges::any_of(parts, [](TSNode part) { return is(part, "object_type"); });
  const auto name = field_text(node, "name").value_or("");
  // An alias is treated as an interface when an object type stands among its intersected parts:
  // `type A = B & { x: number }` gets the super `B` and the field `x`. With none, as in `type A =
  // B | C`, no type is recorded, and the alias is read as code without an owner.
  if (!object) {
    // No type is recorded under this name, so `finish` must drop the uses of it.
    if (capital(name)) capitalised_.insert(name);
    code_in(node, nullptr, {}, UseKind::code);
    return;
  }
  const Generics generics = with_generics(node, {}, text_);
  const SharedText by = shared_text(owner(scope, name));
  if (auto parameters = Syntax::field(node, "type_parameters")) code_in(*parameters, by, generics, UseKind::code);
  std::vector<Super> supers;
  std::vector<Member> found;
  for (TSNode part : parts) {
    if (is(part, "object_type")) {
      auto more = members(part, by, generics, true);
      found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    } else if (auto super = super_(part, by, generics, false)) {
      supers.push_back(std::move(*super));
    }
  }
  push(TypeFact{name, "", TypeKind::interface, "type", true, Visibility::internal, syntax::span(node),
                std::move(supers), std::move(found)},
       node, scope, exported);
}

// ---------------------------------------------------------------- classes

void Reader::class_(TSNode node, std::optional<std::string> name, const Scope& scope, bool exported,
                    const Generics& outer) {
  // The name given by the caller wins, then the class's own, then one made from the path, as for
  // `export default class {}`.
  if (!name) name = field_text(node, "name");
  if (!name) name = std::string(stem(path_));
  const Generics generics = with_generics(node, outer, text_);
  const SharedText by = shared_text(owner(scope, *name));
  // A class inside a function starts its own count. Otherwise the parameters of its methods would
  // be taken for those of nested functions and bound as code, not as signature. The outer count is
  // put back once the members are read.
  const auto nesting = std::exchange(nesting_, 0);
  std::vector<Super> supers;
  for (TSNode child : syntax::children(node)) {
    const auto kind = Syntax::kind_name(child);
    if (kind == "decorator" || kind == "type_parameters") {
      code_in(child, by, generics, UseKind::code);
    } else if (kind == "class_heritage") {
      auto more = heritage(child, by, generics);
      supers.insert(supers.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
  }
  std::vector<Member> found;
  if (auto body = Syntax::field(node, "body")) found = members(*body, by, generics, false);
  nesting_ = nesting;
  // Has to come after the members: classes nested in them are pushed first, so this class ends up
  // last in `facts.types`, which `class_in_code` relies on when it takes the last index.
  push(TypeFact{*name, "", TypeKind::class_, "class", is(node, "abstract_class_declaration"), Visibility::internal,
                syntax::span(node), std::move(supers), std::move(found)},
       node, scope, exported);
}

std::vector<Super> Reader::heritage(TSNode node, const SharedText& by, const Generics& generics) {
  std::vector<Super> out;
  auto add = [&](std::optional<Super> super) {
    if (super) out.push_back(std::move(*super));
  };
  for (TSNode child : syntax::children(node)) {
    const auto kind = Syntax::kind_name(child);
    if (kind == "implements_clause") {
      for (TSNode type : syntax::children(child)) add(super_(type, by, generics, true));
    } else if (kind == "extends_clause") {
      for (auto [field, part] : fielded(child)) {
        // The base expression and its type arguments are separate fields of the clause, so
        // `super_` sees `Base` without `<T>` and the arguments have to be read here.
        if (field == "value") {
          add(super_(part, by, generics, false));
        } else {
          code_in(part, by, generics, UseKind::code);
        }
      }
    } else {
      // The JavaScript grammar has no extends clause and puts the base expression straight into
      // the heritage node.
      add(super_(child, by, generics, false));
    }
  }
  return out;
}

std::optional<Super> Reader::super_(TSNode node, const SharedText& by, const Generics& generics, bool implements) {
  TSNode type = node;
  // `Base<T>` is looked up by `Base`; the arguments are read further down, from `node`.
  if (is(node, "generic_type")) {
    auto name = Syntax::field(node, "name");
    if (!name) {
      code_in(node, by, generics, UseKind::code);
      return std::nullopt;
    }
    type = *name;
  }
  auto chain = chain_on(type, text_, false);
  if (!chain) {
    // A base that is no chain of names, such as the call in `extends mix(Base)`, cannot be named
    // as a super, but what it mentions is still read.
    code_in(node, by, generics, UseKind::code);
    return std::nullopt;
  }
  // In a function that returns a class, the base is often a parameter. If `Base` was recorded with
  // the type `Shape`, a class extending `Base` gets the super `Shape`. The swap has to precede the
  // built-in test, because parameter names are among the generics that test is given.
  std::string name = joined(*chain);
  // The innermost function's parameter of that name is the one the class sees.
  for (const auto& [parameter, parameter_type] : std::views::reverse(typed_parameters_)) {
    if (parameter == name) {
      name = parameter_type;
      break;
    }
  }
  // A built-in base gives no super, yet the whole node is read so that its type arguments still
  // count as uses.
  if (is_built_in(name, generics)) {
    code_in(node, by, generics, UseKind::code);
    return std::nullopt;
  }
  // Must precede the return, which moves `name` away.
  type_use(name, by, generics, UseKind::code, line_of(node));
  if (auto arguments = Syntax::field(node, "type_arguments")) code_in(*arguments, by, generics, UseKind::code);
  return Super{std::move(name), line_of(node), implements};
}

std::vector<Member> Reader::members(TSNode body, const SharedText& by, const Generics& generics, bool interface_body) {
  std::vector<Member> out;
  // Overloads share one entry per name. The first one met sets the parameter count, and the first
  // with a body replaces it: after `f(a);` and `f(a, b) {}` the count comes from the second. Once
  // an entry has a body, later methods of that name change nothing.
  struct Entry {
    std::string name;
    std::uint64_t params;
    bool body;
  };
  std::vector<Entry> entries;
  // Holds positions and not pointers, as `entries` may move its storage while it grows.
  std::unordered_map<std::string, std::size_t> entry_of;
  auto count = [&](const std::string& name, TSNode method) {
    const bool has_body = Syntax::field(method, "body").has_value();
    auto [found, added] = entry_of.try_emplace(name, entries.size());
    if (added) {
      entries.push_back(Entry{name, arity(method), has_body});
    } else if (auto& entry = entries[found->second]; !entry.body && has_body) {
      entry.params = arity(method);
      entry.body = true;
    }
  };
  for (TSNode child : syntax::children(body)) {
    const auto kind = Syntax::kind_name(child);
    if (kind == "method_definition" || kind == "method_signature" || kind == "abstract_method_signature") {
      auto member = declared(child, MemberKind::method, interface_body || kind == "abstract_method_signature");
      if (member) {
        // Uses the name before the next line moves the member away.
        count(member->name, child);
        out.push_back(std::move(*member));
      }
      // A constructor parameter such as `private repo: Repo` declares a field, which `function`
      // hands back as a member of this class.
      auto properties = function(child, by, generics);
      out.insert(out.end(), std::make_move_iterator(properties.begin()), std::make_move_iterator(properties.end()));
    } else if (kind == "public_field_definition" || kind == "field_definition" || kind == "property_signature") {
      TSNode before = ts_node_prev_sibling(child);
      // After an error that ends in a colon, what looks like a field is really the rest of the
      // broken member before it, so its text must not become a member name.
      if (!ts_node_is_null(before) && ts_node_is_error(before) && syntax::text(before, text_).ends_with(":")) continue;
      // Types in a field's annotation count as field uses, those in its initial value as code.
      for (auto [field, part] : fielded(child)) code_in(part, by, generics, field == "type" ? UseKind::field : UseKind::code);
      auto member = declared(child, MemberKind::field, interface_body);
      if (!member) continue;
      std::optional<std::string> type;
      // An annotation settles the matter even when `bound` finds no single name in it; the initial
      // value is asked only when there is no annotation.
      if (auto annotation = Syntax::field(child, "type")) {
        type = bound(*annotation, generics);
      } else if (auto value = Syntax::field(child, "value")) {
        type = made(*value, generics);
      }
      if (type) bind(by, member->name, std::move(*type), UseKind::field, member->line);
      out.push_back(std::move(*member));
    } else if (kind == "call_signature" || kind == "construct_signature") {
      // These signatures have no name in the text, so they share fixed ones, and several call
      // signatures fall into one arity entry.
      std::string name = kind == "call_signature" ? "(call)" : "new";
      count(name, child);
      out.push_back(Member{std::move(name), MemberKind::method, Visibility::public_, line_of(child), true});
      function(child, by, generics);
    } else if (kind == "index_signature") {
      code_in(child, by, generics, UseKind::field);
    } else if (kind == "ERROR") {
      // Counts punctuation as well, since the second child, often a mere `(` or `:`, tells what
      // the broken member was. With a single child there is nothing to go by.
      const std::uint32_t all = ts_node_child_count(child);
      if (all < 2) continue;
      const auto first = syntax::text(ts_node_child(child, 0), text_);
      const auto second = syntax::text(ts_node_child(child, 1), text_);
      if (!member_word(first)) continue;
      MemberKind member_kind;
      // `name?` or `name:` opens a field and `name(` a method; with anything else after the word,
      // the error is passed over.
      if (second.starts_with("?") || second.starts_with(":")) {
        member_kind = MemberKind::field;
      } else if (second.starts_with("(")) {
        member_kind = MemberKind::method;
      } else {
        continue;
      }
      if (member_kind == MemberKind::method) count(std::string(first), child);
      out.push_back(Member{std::string(first), member_kind, Visibility::public_, line_of(child), interface_body});
    } else {
      code_in(child, by, generics, UseKind::code);
    }
  }
  const std::string of = by ? *by : std::string();
  for (auto& entry : entries) facts.arities.push_back(Arity{of, std::move(entry.name), entry.params, std::nullopt});
  return out;
}

std::optional<Member> Reader::declared(TSNode node, MemberKind kind, bool abstract_) {
  auto name_node = Syntax::field(node, "name");
  // The JavaScript grammar keeps the name of a class field under `property`.
  if (!name_node) name_node = Syntax::field(node, "property");
  if (!name_node) return std::nullopt;
  std::string name(trimmed_quotes(syntax::text(*name_node, text_)));
  Visibility visibility;
  // A written modifier decides over the spelling of the name, so `#` is looked at only when there
  // is none. `protected` becomes internal.
  if (auto modifier = syntax::child_of(node, {"accessibility_modifier"})) {
    const auto written = syntax::text(*modifier, text_);
    visibility = written == "private" ? Visibility::private_
                 : written == "protected" ? Visibility::internal
                                          : Visibility::public_;
  } else {
    visibility = name.starts_with("#") ? Visibility::private_ : Visibility::public_;
  }
  // Only a public member can turn hidden: `_x` does, while `private _x` stays private.
  if (visibility == Visibility::public_ && ((!name.empty() && name.starts_with("_")) || internal(node, text_))) {
    visibility = Visibility::hidden;
  }
  return Member{std::move(name), kind, visibility, line_of(node), abstract_};
}

void Reader::push(TypeFact type, TSNode node, const Scope& scope, bool exported) {
  // Additions keep no visibility. They carry the dotted name, which matches the owner their uses
  // were recorded under.
  if (scope.augmenting) {
    facts.additions.push_back(Addition{scope.path.empty() ? type.name : scope.path + "." + type.name,
                                       std::move(type.supers), std::move(type.members), type.span});
    return;
  }
  type.scope = scope.path;
  // The order matters: an invisible scope beats an export. A type that is internal only for lack
  // of an `export` may still be raised by `finish`, when its name is exported elsewhere in the
  // file.
  if (!scope.visible) {
    type.visibility = Visibility::internal;
  } else if (exported || scope.implicit) {
    type.visibility =
        type.name.starts_with("_") || internal(node, text_) ? Visibility::hidden : Visibility::public_;
  } else {
    type.visibility = Visibility::internal;
  }
  facts.types.push_back(std::move(type));
}

// ---------------------------------------------------------------- imports and exports

std::vector<Named> specifiers(TSNode node, std::string_view kind, std::string_view text) {
  std::vector<Named> out;
  for (TSNode specifier : syntax::children_of(node, {kind})) {
    auto name = Syntax::field(specifier, "name");
    if (!name) continue;
    std::string written(syntax::text(*name, text));
    auto alias = Syntax::field(specifier, "alias");
    // Without an alias both names are the same: `{ a as b, c }` gives a/b and c/c.
    out.push_back(Named{written, alias ? std::string(syntax::text(*alias, text)) : written});
  }
  return out;
}

void Reader::import_source(TSNode node) {
  auto source = Syntax::field(node, "source");
  if (!source) {
    // `import x = require("m")` keeps its source inside a clause of its own.
    if (auto clause = syntax::child_of(node, {"import_require_clause"})) source = Syntax::field(*clause, "source");
  }
  if (!source) return;
  std::vector<Named> names;
  auto import_clause = syntax::child_of(node, {"import_clause"});
  if (import_clause) {
    auto parts = syntax::children(*import_clause);
    // Names are listed only when the clause holds nothing but named imports. `import d, { a } from
    // "m"` leaves the list empty, and `d` is recorded below as a default import.
    if (std::ranges::all_of(parts, [](TSNode part) { return is(part, "named_imports"); })) {
      for (TSNode part : parts) {
        auto more = specifiers(part, "import_specifier", text_);
        names.insert(names.end(), more.begin(), more.end());
      }
    }
  } else if (auto export_clause = syntax::child_of(node, {"export_clause"})) {
    names = specifiers(*export_clause, "export_specifier", text_);
  } else if (is(node, "export_statement") && !syntax::child_of(node, {"namespace_export"})) {
    for (std::uint32_t at = 0; at < ts_node_child_count(node); ++at) {
      if (Syntax::kind_name(ts_node_child(node, at)) == "*") {
        names.push_back(Named{"*", "*"});
        break;
      }
    }
  }
  auto specifier = literal(*source, text_);
  if (!specifier) return;
  facts.imports.push_back(Import{std::move(*specifier), line_of(*source), std::move(names), is(node, "export_statement")});
  // Taken straight after the push, so the local names below point at this very import.
  const std::size_t index = facts.imports.size() - 1;
  if (auto clause = syntax::child_of(node, {"import_require_clause"})) {
    // Binds the module as a whole, so no imported name is given.
    if (auto local = syntax::child_of(*clause, {"identifier"})) required_.push_back(Required{text(*local), index, {}});
  }
  if (!import_clause) return;
  if (auto space = syntax::child_of(*import_clause, {"namespace_import"})) {
    if (auto local = syntax::child_of(*space, {"identifier"})) namespace_imports_.emplace_back(text(*local), index);
  }
  if (auto local = syntax::child_of(*import_clause, {"identifier"})) default_imports_.emplace_back(text(*local), index);
}

void Reader::export_(TSNode node, const Scope& scope) {
  if (Syntax::field(node, "source")) {
    import_source(node);
    return;
  }
  if (auto declaration = Syntax::field(node, "declaration")) {
    bool is_default = false;
    for (std::uint32_t at = 0; at < ts_node_child_count(node); ++at) {
      if (Syntax::kind_name(ts_node_child(node, at)) == "default") is_default = true;
    }
    // `export default function f() {}` adds the loose name `default`. A class does not, as it is
    // recorded as a type.
    if (is_default && scope.path.empty() && !is_class_kind(Syntax::kind_name(*declaration))) {
      facts.loose_names.emplace_back("default");
    }
    guarded_declaration(*declaration, scope, true);
    return;
  }
  if (auto value = Syntax::field(node, "value")) {
    if (is(*value, "identifier")) {
      // The value may be a type declared further down, so only its name is noted until `finish`.
      exported_names_.insert(text(*value));
    } else if (is(*value, "class")) {
      class_(*value, std::nullopt, scope, true, {});
    } else {
      if (scope.path.empty()) facts.loose_names.emplace_back("default");
      facts.loose = true;
      code_in(*value, nullptr, {}, UseKind::code);
    }
    return;
  }
  for (TSNode child : syntax::children(node)) {
    if (is(child, "identifier")) {
      exported_names_.insert(text(child));
    } else if (is(child, "export_clause")) {
      for (const auto& named : specifiers(child, "export_specifier", text_)) {
        export_specifiers_.emplace_back(named.name, named.alias);
        // The inner name goes here, because types are looked up by their declared name; the alias
        // matters for loose names and re-exports.
        exported_names_.insert(named.name);
      }
    }
  }
}

// ---------------------------------------------------------------- code

void Reader::code(TSNode node, const SharedText& by, const Generics& generics, UseKind how) {
  const auto kind = Syntax::kind_name(node);
  if (kind == "shorthand_property_identifier") {
    // As in a list of arguments, `{ Foo }` passes a class as a value.
    if (auto written = text(node); named(written)) {
      type_use(written, by, generics, UseKind::code, line_of(node));
      return;
    }
  }
  // A bare identifier leaves no more than a mention, which `finish` keeps if an import binds the
  // name and drops if not.
  if (kind == "identifier" || kind == "shorthand_property_identifier") mention(text(node), by, std::nullopt, line_of(node));
  if (is_function_kind(kind)) {
    function(node, by, generics);
    return;
  }
  // A class for which no name can be found comes back false and is read below as part of the
  // surrounding code, for the same owner.
  if (is_class_kind(kind) && class_in_code(node, generics)) return;
  // Kinds without a use of their own. A closing JSX tag repeats the name of its opening tag and
  // would count it twice; a property name is no reference by itself. Template strings are not
  // listed, as they can hold expressions.
  static constexpr std::string_view IGNORED[]{"comment",  "hash_bang_line",      "jsx_closing_element",
                                              "jsx_text", "number",              "predefined_type",
                                              "literal_type", "property_identifier", "regex",
                                              "string",   "this_type"};
  if (std::ranges::find(IGNORED, kind) != std::end(IGNORED)) return;
  if (kind == "type_query") {
    // Covers `typeof foo`; a longer `typeof a.b` has no identifier directly below and goes on to
    // `descend`.
    if (auto name = syntax::child_of(node, {"identifier"})) {
      type_use(text(*name), by, generics, how, line_of(node));
      return;
    }
  } else if (kind == "type_identifier" || kind == "nested_type_identifier") {
    auto chain = chain_on(node, text_, false);
    // Without a chain the name is empty, and `type_use` drops empty names.
    type_use(chain ? joined(*chain) : std::string(), by, generics, how, line_of(node));
    return;
  } else if (kind == "class_heritage") {
    heritage(node, by, generics);
    return;
  } else if (kind == "member_expression") {
    member_expression(node, by, generics, how);
    return;
  } else if (kind == "array" || kind == "arguments") {
    values(node, by, generics);
    return;
  } else if (kind == "if_statement") {
    if (is_test_block(node, text_)) return;
  } else if (kind == "new_expression") {
    new_(node, by, generics);
    return;
  } else if (kind == "call_expression") {
    call(node, by, generics);
    return;
  } else if (kind == "binary_expression") {
    binary(node, by, generics);
    return;
  } else if (kind == "jsx_opening_element" || kind == "jsx_self_closing_element") {
    element(node, by, generics);
    return;
  }
  if (kind == "variable_declarator") {
    // The name a require() binds is declared here, not used.
    if (auto value = Syntax::field(node, "value"); value && is_import(*value, text_)) {
      for (auto [field, child] : fielded(node)) {
        if (field != "name") code_in(child, by, generics, how);
      }
      return;
    }
  }
  // Records a binding and nothing else. The node still goes through `descend`, which reads the
  // uses in its type and value.
  if (kind == "assignment_expression" || kind == "variable_declarator") binding_rules(node, by, generics);
  descend(node, by, generics, how);
}

void Reader::descend(TSNode node, const SharedText& by, const Generics& generics, UseKind how) {
  static constexpr std::string_view GENERIC_KINDS[]{"class", "class_declaration", "abstract_class_declaration",
                                                    "interface_declaration", "type_alias_declaration",
                                                    "function_type", "constructor_type", "conditional_type",
                                                    "index_signature"};
  // These kinds can declare type parameters that hold for their own children only, so the children
  // are read with a wider set. Their name is being declared and not used, hence it is left out.
  if (std::ranges::find(GENERIC_KINDS, Syntax::kind_name(node)) != std::end(GENERIC_KINDS)) {
    const Generics inner = with_generics(node, generics, text_);
    for (auto [field, child] : fielded(node)) {
      if (field != "name") code_in(child, by, inner, how);
    }
    return;
  }
  for (TSNode child : syntax::children(node)) code_in(child, by, generics, how);
}

void Reader::member_expression(TSNode node, const SharedText& by, const Generics& generics, UseKind how) {
  auto chain = chain_on(node, text_, true);
  if (!chain) {
    // A chain broken by something other than a name, such as `f().x`, has no nameable head: the
    // object is read as code and the property counts as reached.
    for (auto [field, child] : fielded(node)) {
      if (field == "property") {
        reach(by, text(child));
      } else {
        code_in(child, by, generics, UseKind::code);
      }
    }
    return;
  }
  const auto& parts = *chain;
  // Only the first two parts matter to an import: in `ns.Foo.bar` the namespace is `ns` and the
  // name taken from it is `Foo`.
  if (parts.size() >= 2) mention(parts[1], by, parts[0], line_of(node));
  // Skips a leading `this`, so that `this.repo.save` and `repo.save` both give the receiver `repo`
  // with the member `save`. The access need not be followed by a call.
  const std::size_t h = parts[0] == "this" ? 1 : 0;
  if (parts.size() >= h + 2 && !named(parts[h])) facts.calls.push_back(Call{by, parts[h], parts[h + 1]});
  // Index of the first part to count as a reached member. In `ns.Foo.create`, the capitalised
  // `Foo` makes `ns.Foo` a type use and moves this to 2, leaving `create`. In `a.b.c` it stays 1,
  // which reaches `b` and `c`.
  std::size_t after = 1;
  if (parts[0] != "this") {
    for (std::size_t at = 0; at < parts.size(); ++at) {
      if (!capital(parts[at])) continue;
      if (named(parts[at])) {
        std::vector<std::string> head(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        type_use(joined(head), by, generics, how, line_of(node));
        after = at + 1;
      }
      // Only the first capitalised part is considered, so in `Foo.Bar` a named `Foo` is the type
      // and `Bar` a member reached on it.
      break;
    }
  }
  for (std::size_t at = after; at < parts.size(); ++at) reach(by, parts[at]);
}

void Reader::binary(TSNode node, const SharedText& by, const Generics& generics) {
  auto operator_ = Syntax::field(node, "operator");
  const bool instance = operator_ && is(*operator_, "instanceof");
  for (auto [field, child] : fielded(node)) {
    // The right side of `instanceof` is a class whatever its spelling, so no capital is asked for
    // here. If it is no chain of names, it is read as ordinary code.
    if (instance && field == "right") {
      if (auto chain = chain_on(child, text_, false)) {
        type_use(joined(*chain), by, generics, UseKind::code, line_of(child));
        continue;
      }
    }
    code_in(child, by, generics, UseKind::code);
  }
}

void Reader::element(TSNode node, const SharedText& by, const Generics& generics) {
  for (auto [field, child] : fielded(node)) {
    if (field != "name") {
      code_in(child, by, generics, UseKind::code);
      continue;
    }
    auto chain = chain_on(child, text_, false);
    // A lower-case tag such as `<div>` is an element of the page and not a component. For
    // `<ui.Button>` the last part decides.
    if (!chain || !capital(chain->back())) continue;
    if (chain->size() == 1) {
      mention(chain->front(), by, std::nullopt, line_of(child));
    } else {
      mention((*chain)[1], by, (*chain)[0], line_of(child));
    }
    // Rendering a component counts as constructing it. The closing tag is ignored in `code`, so
    // each element counts once.
    type_use(joined(*chain), by, generics, UseKind::construct, line_of(child));
  }
}

void Reader::values(TSNode node, const SharedText& by, const Generics& generics) {
  for (TSNode child : syntax::children(node)) {
    if (is(child, "identifier")) {
      auto written = text(child);
      // A class handed over as a value, as in `register(Foo)` or `[Foo]`, is a use of it. Other
      // identifiers go through `code` and leave a mention.
      if (named(written)) {
        type_use(written, by, generics, UseKind::code, line_of(child));
        continue;
      }
    }
    code_in(child, by, generics, UseKind::code);
  }
}

void Reader::new_(TSNode node, const SharedText& by, const Generics& generics) {
  for (auto [field, child] : fielded(node)) {
    if (field == "constructor") {
      auto chain = chain_on(child, text_, false);
      // In `new ctor()` the lower-case name is a variable holding a class, so it is read as code
      // and not taken for a type.
      if (chain && capital(chain->back())) {
        type_use(joined(*chain), by, generics, UseKind::construct, line_of(child));
        continue;
      }
    }
    code_in(child, by, generics, UseKind::code);
  }
}

void Reader::call(TSNode node, const SharedText& by, const Generics& generics) {
  for (auto [field, child] : fielded(node)) {
    if (field == "function") {
      const auto kind = Syntax::kind_name(child);
      if (kind == "member_expression") {
        // The kind of use is passed on, so that `Foo.create()` counts as constructing `Foo`, while
        // a plain `Foo.name` does not.
        member_expression(child, by, generics, UseKind::construct);
        continue;
      }
      if (kind == "identifier") {
        auto written = text(child);
        // The call itself becomes an import, so `require` must not be left as a mention. The
        // argument, a field of its own, is still visited in this loop.
        if (written == "require") {
          import_argument(node);
          continue;
        }
        if (named(written)) {
          mention(written, by, std::nullopt, line_of(child));
          type_use(written, by, generics, UseKind::construct, line_of(child));
          continue;
        }
      } else if (kind == "import") {
        import_argument(node);
        continue;
      }
    }
    code_in(child, by, generics, UseKind::code);
  }
}

void Reader::type_use(const std::string& name, const SharedText& by, const Generics& generics, UseKind how,
                      std::uint64_t line) {
  // The one gate for uses: empty names, built-in names and names covered by the generics stop
  // here, so callers need not test for them.
  if (name.empty() || is_built_in(name, generics)) return;
  facts.uses.push_back(Use{name, by, line, how});
}

void Reader::import_argument(TSNode call) {
  auto arguments = Syntax::field(call, "arguments");
  if (!arguments) return;
  auto all = syntax::children(*arguments);
  if (all.empty()) return;
  // Only a literal first argument names a module; `require(name)` leaves no import.
  auto specifier = literal(all.front(), text_);
  if (!specifier) return;
  facts.imports.push_back(Import::new_(std::move(*specifier), line_of(all.front())));
  // A dynamic import() gives a promise of the module, not the module.
  auto function = Syntax::field(call, "function");
  if (function && is(*function, "identifier")) required_names(call, facts.imports.size() - 1);
}

// `const x = require('./m')` names the module, `const { a, b: c } = require('./m')`
// and `const a = require('./m').a` names of it.
void Reader::required_names(TSNode call, std::size_t import) {
  TSNode value = call;
  std::optional<std::string> member;
  TSNode parent = ts_node_parent(call);
  if (!ts_node_is_null(parent) && is(parent, "member_expression")) {
    auto object = Syntax::field(parent, "object");
    auto property = Syntax::field(parent, "property");
    // The call has to be the object of the member access, and not stand somewhere else in that
    // node.
    if (!object || !ts_node_eq(*object, call) || !property) return;
    member = text(*property);
    value = parent;
    parent = ts_node_parent(parent);
  }
  // A result that is passed on or dropped, as in `use(require('./m'))`, binds no name.
  if (ts_node_is_null(parent) || !is(parent, "variable_declarator")) return;
  auto bound = Syntax::field(parent, "value");
  auto name = Syntax::field(parent, "name");
  // The call must be the whole value of the declarator. As a default inside the pattern on the
  // left, it would bind something else.
  if (!bound || !ts_node_eq(*bound, value) || !name) return;
  if (is(*name, "identifier")) {
    required_.push_back(Required{text(*name), import, std::move(member)});
    return;
  }
  // Taking a pattern from a member, as in `const { a } = require('./m').b`, names parts of `b` and
  // not of the module.
  if (member || !is(*name, "object_pattern")) return;
  for (TSNode part : syntax::children(*name)) {
    if (is(part, "shorthand_property_identifier_pattern")) {
      required_.push_back(Required{text(part), import, text(part)});
    } else if (is(part, "pair_pattern")) {
      auto key = Syntax::field(part, "key");
      auto local = Syntax::field(part, "value");
      // Nested patterns and defaults are passed over, as they bind no single export under a plain
      // name.
      if (key && local && is(*local, "identifier")) {
        required_.push_back(Required{text(*local), import, std::string(trimmed_quotes(syntax::text(*key, text_)))});
      }
    }
  }
}

void Reader::expression(TSNode statement, const Scope& scope) {
  // A plain `namespace A { ... }` is parsed as an expression statement around the namespace, so it
  // has to be caught here.
  if (auto block = syntax::child_of(statement, {"internal_module"})) {
    namespace_(*block, scope, false);
    return;
  }
  if (auto assignment = syntax::child_of(statement, {"assignment_expression"})) {
    auto left = Syntax::field(*assignment, "left");
    auto right = Syntax::field(*assignment, "right");
    auto chain = left ? chain_on(*left, text_, false) : std::nullopt;
    if (chain && right &&
        ((*chain)[0] == "exports" || (chain->size() >= 2 && (*chain)[0] == "module" && (*chain)[1] == "exports"))) {
      std::optional<std::string> name;
      if (chain->back() != "exports") name = chain->back();
      // `exports`, `exports.x`, `module.exports` and `module.exports.x` name what the module exports.
      const bool own = chain->size() == ((*chain)[0] == "exports" ? 1u : 2u) + (name ? 1u : 0u) && scope.path.empty();
      const auto kind = Syntax::kind_name(*right);
      if (kind == "identifier") {
        exported_names_.insert(text(*right));
        // `module.exports = Foo` exports `Foo` as `default`, and `exports.x = Foo` as `x`.
        if (own) export_specifiers_.emplace_back(text(*right), name.value_or("default"));
        return;
      }
      if (kind == "object") {
        auto parts = syntax::children(*right);
        // `module.exports = { A, B }` is a mere list of exports, so the file gains no loose code
        // from it. A single entry of another form sends the whole object on to be read as code.
        if (std::ranges::all_of(parts, [](TSNode part) { return is(part, "shorthand_property_identifier"); })) {
          for (TSNode part : parts) exported_names_.insert(text(part));
          return;
        }
      }
      if (kind == "class") {
        auto declared = field_text(*right, "name");
        // The class keeps its own name if it has one, else takes the exported one: `exports.Foo =
        // class {}` gives `Foo`. With neither, `class_` names it from the path.
        class_(*right, declared ? declared : name, scope, true, {});
        return;
      }
      if (own) facts.loose_names.push_back(name.value_or("default"));
      facts.loose = true;
      code_in(*right, nullptr, {}, UseKind::code);
      return;
    }
    // Whether the object is what the file exports may show only later, so the pair waits for
    // `finish`. The statement is still read as loose code below.
    if (chain && right && chain->size() == 2 && scope.path.empty()) {
      assigned_members_.emplace_back((*chain)[0], (*chain)[1]);
    }
  }
  // A directive such as `'use strict'` is no code of the file.
  if (syntax::child_of(statement, {"string"})) return;
  facts.loose = true;
  code_in(statement, nullptr, {}, UseKind::code);
}

// ---------------------------------------------------------------- functions and bindings

std::vector<Member> Reader::function(TSNode node, const SharedText& by, const Generics& outer) {
  Generics generics = with_generics(node, outer, text_);
  for (const auto& [name, type] : parameters_of(node, text_)) {
    // A capitalised parameter hides any type of that name within the function. As one of the
    // generics, it keeps `new Base()` in the body from counting as a use of a class `Base`.
    if (capital(name)) generics.insert(name);
  }
  const bool override_ = syntax::child_of(node, {"override_modifier"}).has_value();
  // Only the parameters of an outermost function that does not override are bound as signature.
  // Those of a callback inside a method, or of an overriding method, are bound as code.
  const UseKind parameter_how = override_ || nesting_ > 0 ? UseKind::code : UseKind::signature;
  // Raised before the children are read, so that functions in the body or in default values see
  // themselves as nested; lowered again at the end.
  ++nesting_;
  std::vector<Member> out;
  for (auto [field, child] : fielded(node)) {
    if (field.empty()) {
      code_in(child, by, generics, UseKind::code);
    } else if (field == "type" || field == "return_type" || field == "type_parameters") {
      code_in(child, by, generics, UseKind::signature);
    } else if (field == "parameters") {
      for (TSNode parameter : syntax::children(child)) {
        bool property = false;
        // Goes through the unnamed children too, as `readonly` is a bare keyword. Any of these
        // words before a constructor parameter turns it into a field of the class.
        for (std::uint32_t at = 0; at < ts_node_child_count(parameter); ++at) {
          const auto kind = Syntax::kind_name(ts_node_child(parameter, at));
          if (kind == "readonly" || kind == "override_modifier" || kind == "accessibility_modifier") property = true;
        }
        code_in(parameter, by, generics, property ? UseKind::field : UseKind::signature);
        auto pattern = Syntax::field(parameter, "pattern");
        // A destructured parameter has no single name to bind to its type.
        if (pattern && is(*pattern, "identifier")) {
          if (auto annotation = Syntax::field(parameter, "type")) {
            if (auto type = bound(*annotation, generics)) {
              bind(by, text(*pattern), std::move(*type), property ? UseKind::field : parameter_how, line_of(parameter));
            }
          }
        }
        if (property && pattern) {
          Visibility visibility = Visibility::public_;
          if (auto modifier = syntax::child_of(parameter, {"accessibility_modifier"})) {
            const auto written = syntax::text(*modifier, text_);
            if (written == "private") visibility = Visibility::private_;
            if (written == "protected") visibility = Visibility::internal;
          }
          // `constructor(private repo: Repo)` yields the private field `repo`. The caller
          // `members` adds it to the class; other callers ignore the result.
          out.push_back(Member{text(*pattern), MemberKind::field, visibility, line_of(parameter), false});
        }
      }
    } else {
      code_in(child, by, generics, UseKind::code);
    }
  }
  --nesting_;
  return out;
}

std::optional<std::string> Reader::bound(TSNode type, const Generics& generics) {
  // A loop, not a recursion: nested parentheses and unions are as deep as the text makes them.
  for (;;) {
    // Peels one layer per turn until a single name is left. `: (Repo<User> | null)` loses the
    // annotation, the parentheses and the `null`, then the type arguments, and gives `Repo`.
    const auto kind = Syntax::kind_name(type);
    if (kind == "type_annotation" || kind == "parenthesized_type") {
      auto inner = syntax::children(type);
      if (inner.empty()) return std::nullopt;
      type = inner.front();
    } else if (kind == "generic_type") {
      auto name = Syntax::field(type, "name");
      if (!name) return std::nullopt;
      type = *name;
    } else if (kind == "union_type") {
      auto parts = intersected(type, "union_type");
      std::erase_if(parts, [&](TSNode part) {
        const auto written = syntax::text(part, text_);
        return written == "undefined" || written == "null" || written == "void";
      });
      // `A | B` stands for no one type, so nothing is bound.
      if (parts.size() != 1) return std::nullopt;
      type = parts.front();
    } else if (kind == "type_identifier" || kind == "nested_type_identifier") {
      auto chain = chain_on(type, text_, false);
      if (!chain) return std::nullopt;
      auto name = joined(*chain);
      if (is_built_in(name, generics)) return std::nullopt;
      return name;
    } else {
      return std::nullopt;
    }
  }
}

std::optional<std::string> Reader::made(TSNode value, const Generics& generics) {
  for (;;) {
    const auto kind = Syntax::kind_name(value);
    if (kind == "new_expression") {
      auto constructor = Syntax::field(value, "constructor");
      if (!constructor) return std::nullopt;
      auto chain = chain_on(*constructor, text_, false);
      // A lower-case constructor is a variable, whose class is not known here.
      if (!chain || !capital(chain->back())) return std::nullopt;
      auto name = joined(*chain);
      if (is_built_in(name, generics)) return std::nullopt;
      return name;
    }
    if (kind == "as_expression") {
      auto parts = syntax::children(value);
      if (parts.empty()) return std::nullopt;
      // In `x as Foo` the type is the last child. It overrides whatever the expression itself
      // would give.
      return bound(parts.back(), generics);
    }
    if (kind == "non_null_expression" || kind == "parenthesized_expression") {
      auto parts = syntax::children(value);
      if (parts.empty()) return std::nullopt;
      value = parts.front();
      continue;
    }
    return std::nullopt;
  }
}

void Reader::binding_rules(TSNode node, const SharedText& by, const Generics& generics) {
  if (is(node, "variable_declarator")) {
    auto name = Syntax::field(node, "name");
    if (!name || !is(*name, "identifier")) return;
    std::optional<std::string> type;
    if (auto annotation = Syntax::field(node, "type")) type = bound(*annotation, generics);
    // The value is asked also when there is an annotation from which `bound` gets no name.
    if (!type) {
      if (auto value = Syntax::field(node, "value")) type = made(*value, generics);
    }
    if (type) bind(by, text(*name), std::move(*type), UseKind::code, line_of(node));
    return;
  }
  auto left = Syntax::field(node, "left");
  auto right = Syntax::field(node, "right");
  if (!left || !right) return;
  auto chain = chain_on(*left, text_, true);
  // Just `this.x = ...` sets a field of the class: `this.repo = new Repo()` binds `repo` to
  // `Repo`. A longer chain sets a field of something else, and a plain variable is bound at its
  // declaration.
  if (!chain || chain->size() != 2 || (*chain)[0] != "this") return;
  if (auto type = made(*right, generics)) bind(by, (*chain)[1], std::move(*type), UseKind::field, line_of(node));
}

bool Reader::class_in_code(TSNode node, const Generics& outer) {
  static constexpr std::string_view BETWEEN[]{"else_clause", "if_statement", "statement_block", "return_statement",
                                              "parenthesized_expression"};
  std::optional<TSNode> enclosing;
  bool direct = true;
  for (TSNode at = ts_node_parent(node); !ts_node_is_null(at); at = ts_node_parent(at)) {
    const auto kind = Syntax::kind_name(at);
    if (is_function_kind(kind)) {
      enclosing = at;
      break;
    }
    // Any node outside the list means the class is not simply what the function returns, for
    // instance when it is an argument to a call.
    if (std::ranges::find(BETWEEN, kind) == std::end(BETWEEN)) direct = false;
  }
  // A class expression returned straight from a function, as in `const M = (Base) => class extends
  // Base {}`. Such a class is known to the outside by the name of the function.
  const bool mixin = is(node, "class") && enclosing && direct;
  std::optional<std::string> mixin_name;
  TSNode function_parent{};
  if (mixin) {
    function_parent = ts_node_parent(*enclosing);
    // The name is sought first on the variable holding the function, then on the function itself,
    // and for a nameless function under an export it is made from the path.
    if (!ts_node_is_null(function_parent) && is(function_parent, "variable_declarator")) {
      mixin_name = field_text(function_parent, "name");
    }
    if (!mixin_name) mixin_name = field_text(*enclosing, "name");
    if (!mixin_name && !ts_node_is_null(function_parent) && is(function_parent, "export_statement")) {
      mixin_name = std::string(stem(path_));
    }
  }
  auto name = field_text(node, "name");
  if (!name) {
    TSNode parent = ts_node_parent(node);
    if (!ts_node_is_null(parent) && is(parent, "variable_declarator")) name = field_text(parent, "name");
  }
  if (!name) name = mixin_name;
  // Tells `code` to read the class as part of the code around it.
  if (!name) return false;
  Generics generics = outer;
  std::vector<std::pair<std::string, std::optional<std::string>>> parameters;
  if (enclosing) parameters = parameters_of(*enclosing, text_);
  // Everything added beyond this size is removed after the class, so that the parameters do not
  // rename bases in classes read later.
  const std::size_t kept = typed_parameters_.size();
  for (const auto& [parameter, type] : parameters) {
    generics.insert(parameter);
    if (type) typed_parameters_.emplace_back(parameter, *type);
  }
  bool exported = false;
  if (mixin) {
    for (TSNode at = function_parent; !ts_node_is_null(at); at = ts_node_parent(at)) {
      const auto kind = Syntax::kind_name(at);
      // Climbs through the layers of `export const M = (...)` to what holds them. The first other
      // node decides, so a function inside a block counts as not exported.
      if (kind == "variable_declarator" || kind == "lexical_declaration" || kind == "variable_declaration" ||
          kind == "parenthesized_expression") {
        continue;
      }
      exported = kind == "export_statement";
      break;
    }
  }
  class_(node, name, Scope{current_path_, true, false, false, false}, exported, generics);
  typed_parameters_.resize(kept);
  // `class_` pushes the class after everything nested in it, and the scope given is not
  // augmenting, so the last type is this class.
  if (mixin_name) class_aliases_.emplace_back(facts.types.size() - 1, *mixin_name);
  return true;
}

// ---------------------------------------------------------------- finishing passes

// Each local name an import gives, with the first import and imported name giving it.
std::unordered_map<std::string, std::pair<std::size_t, std::string>> aliases(const std::vector<Import>& imports) {
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> out;
  for (std::size_t at = 0; at < imports.size(); ++at) {
    for (const auto& named : imports[at].names) {
      // `*` binds no local name. The first import to give a name keeps it.
      if (named.name != "*") out.try_emplace(named.alias, at, named.name);
    }
  }
  return out;
}

// The steps build on each other. Mentions are matched before namespace members are added to the
// imports' names, and re-exports after. A second run would append the same entries again, so it
// must be called once.
void Reader::finish() {
  for (std::size_t at = 0; at < facts.types.size(); ++at) {
    auto& type = facts.types[at];
    if (type.visibility != Visibility::internal) continue;
    // An export list names what stands at the top of the file, so a type of the same name inside a
    // namespace is not raised by it.
    bool exported = type.scope.empty() && exported_names_.contains(type.name);
    if (!exported) {
      auto alias = std::ranges::find(class_aliases_, at, &std::pair<std::size_t, std::string>::first);
      exported = alias != class_aliases_.end() && exported_names_.contains(alias->second);
    }
    if (exported) type.visibility = Visibility::public_;
  }

  std::unordered_set<std::string> shadowing = capitalised_;
  // A function or constant may share its name with an interface or a namespace. The name then
  // still means a type, so it does not shadow.
  for (const auto& type : facts.types) shadowing.erase(type.name);
  for (const auto& head : namespace_heads_) shadowing.erase(head);
  if (!shadowing.empty()) {
    auto shadowed = [&](std::string_view name) { return shadowing.contains(std::string(name.substr(0, name.find('.')))); };
    // The first segment decides: with `const Foo = ...` in the file, both `Foo` and `Foo.Bar` are
    // the local value and no type from elsewhere.
    std::erase_if(facts.uses, [&](const Use& use) { return shadowed(use.name); });
    std::erase_if(facts.bindings, [&](const Binding& binding) { return shadowed(binding.type_name); });
    for (auto& type : facts.types) std::erase_if(type.supers, [&](const Super& super) { return shadowed(super.name); });
  }

  auto by_alias = aliases(facts.imports);
  // Earlier entries win: named imports, then default ones, then those from `require`.
  for (const auto& [local, at] : default_imports_) by_alias.try_emplace(local, at, "default");
  std::unordered_map<std::string, std::size_t> spaces;
  for (const auto& [local, at] : namespace_imports_) spaces.try_emplace(local, at);
  // A required module is what it assigns to module.exports, and its members what it assigns to them.
  for (const auto& required : required_) {
    by_alias.try_emplace(required.local, required.import, required.name.value_or("default"));
    // A whole module serves both ways: after `const m = require('./m')`, a bare `m` stands for
    // `default` and `m.run` for the module's `run`.
    if (!required.name) spaces.try_emplace(required.local, required.import);
  }
  std::set<std::tuple<std::string, std::optional<std::string>, std::size_t>> made_through;
  for (const auto& mention : mentions_) {
    std::optional<std::pair<std::size_t, std::string>> target;
    if (!mention.qualifier) {
      if (auto found = by_alias.find(mention.name); found != by_alias.end()) target = found->second;
    } else if (auto found = spaces.find(*mention.qualifier); found != spaces.end()) {
      target = std::pair(found->second, mention.name);
    }
    // Locals and globals, which no import gives, end here.
    if (!target) continue;
    // One entry for each imported name, owner and import, with the line of the first mention; code
    // without an owner counts as an owner of its own.
    if (!made_through.emplace(target->second, mention.by ? std::optional(*mention.by) : std::nullopt, target->first).second) {
      continue;
    }
    facts.through.push_back(Through{mention.by, target->first, target->second, mention.line});
  }

  for (const auto& [object, member] : assigned_members_) {
    // After `api.run = ...` and `module.exports = api`, the file has the loose name `run`.
    if (exported_names_.contains(object) && std::ranges::find(facts.loose_names, member) == facts.loose_names.end()) {
      facts.loose_names.push_back(member);
    }
  }

  for (const auto& [name, alias] : export_specifiers_) {
    // For `function a() {}` with `export { a as b }`, the name `b` is added beside `a`. An alias
    // of a type is left alone, as its name is not a loose one.
    if (alias != name && std::ranges::find(facts.loose_names, name) != facts.loose_names.end()) {
      facts.loose_names.push_back(alias);
    }
  }

  for (const auto& [space, at] : namespace_imports_) {
    const std::string prefix = space + ".";
    std::set<std::string> found;
    auto strip = [&](std::string& name) {
      // With `import * as ns`, the name `ns.Foo` becomes `Foo`, as if it had been imported by
      // name. `ns.A.B` keeps its prefix, because it reaches further than one member of the module.
      if (!name.starts_with(prefix) || name.find('.', prefix.size()) != std::string::npos) return;
      name.erase(0, prefix.size());
      found.insert(name);
    };
    for (auto& use : facts.uses) strip(use.name);
    for (auto& binding : facts.bindings) strip(binding.type_name);
    for (auto& type : facts.types) {
      for (auto& super : type.supers) strip(super.name);
    }
    // Lists the members really used; the set gives each of them once and in a fixed order.
    for (const auto& member : found) facts.imports[at].names.push_back(Named{member, member});
  }

  // As the namespace members left the imports' names.
  const auto first_import = aliases(facts.imports);
  // An imported name that is exported again becomes an import marked as a re-export: `import { a }
  // from './m'` with `export { a as b }` adds one for a/b on `./m`.
  for (const auto& [name, alias] : export_specifiers_) {
    auto found = first_import.find(name);
    if (found == first_import.end()) continue;
    const auto& [at, imported] = found->second;
    // Built as a copy before the push, which may move the storage the source and line are read
    // from.
    Import again{facts.imports[at].spec, facts.imports[at].line, {Named{imported, alias}}, true};
    facts.imports.push_back(std::move(again));
  }
}

// Overwrites with ";" the blank opening a line that starts with "(" or "<"
// right after a line that ends a statement, so that the parser does not take
// it for a call or comparison continuing that line. Offsets stay the same.
std::optional<std::string> patched(std::string_view text) {
  std::string copy(text);
  // The last line that was neither blank nor a comment. It views `text` and not `copy`, whose
  // bytes change on the way.
  std::optional<std::string_view> previous;
  bool changed = false;
  // The bound includes the size itself, so an empty last line is visited too. At the end `start`
  // becomes size + 1, which stops the loop.
  for (std::size_t start = 0; start <= copy.size();) {
    auto end = copy.find('\n', start);
    if (end == std::string::npos) end = copy.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    const auto trimmed = qv_model::utf8::trim(line);
    // A blank must open the line, as it is the byte to give up: after `foo()`, the line `  (bar)`
    // becomes `; (bar)` at the same length. After `=>` nothing is changed, because there the line
    // is the body of the arrow.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') &&
        (trimmed.starts_with("<") || trimmed.starts_with("(")) && previous && ends_statement(*previous) &&
        (previous->size() == 1 || !previous->ends_with("=>"))) {
      copy[start] = ';';
      changed = true;
    }
    // Lines that open as comments do not count as the previous line, so `foo()`, a `//` note and
    // then `  (bar)` is still patched.
    if (!trimmed.empty() && !trimmed.starts_with("*") && !(trimmed.size() >= 2 && (trimmed.starts_with("//") || trimmed.starts_with("/*")))) {
      previous = trimmed;
    }
    start = end + 1;
  }
  if (!changed || !qv_model::utf8::valid(copy)) return std::nullopt;
  return copy;
}

// The result becomes `implicit` for the top scope. A TypeScript file without a top import or
// export is a script, whose declarations are visible everywhere. In a declaration file they count
// as exported even beside other exports, unless an empty `export {}` asks for explicit ones.
bool script(TSNode root, std::string_view path, bool typescript) {
  if (!typescript) return false;
  bool module = false;
  bool empty_export = false;
  for (TSNode child : syntax::children(root)) {
    const auto kind = Syntax::kind_name(child);
    if (kind == "import_statement" || kind == "export_statement") module = true;
    if (kind == "export_statement" && !Syntax::field(child, "source")) {
      if (auto clause = syntax::child_of(child, {"export_clause"}); clause && syntax::children(*clause).empty()) {
        empty_export = true;
      }
    }
  }
  if (declaration_file(path)) return !empty_export;
  return !module;
}

}  // namespace

Facts read(std::string_view path, std::string_view text) {
  const auto dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  const bool typescript = extension == "ts" || extension == "tsx" || extension == "mts" || extension == "cts";
  const Grammar grammar = extension == "tsx"                                          ? Grammar::tsx
                          : extension == "ts" || extension == "mts" || extension == "cts" ? Grammar::typescript
                                                                                          : Grammar::javascript;
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  rest = qv_model::utf8::trim(rest);
  // Text opening with `<` is taken for markup and gives no facts at all, except where the path
  // ends in `x`, since a JSX file may begin with an element. `rest` serves this test alone; the
  // parser gets the whole text, so offsets stay those of the file.
  if (!rest.empty() && rest.front() == '<' && !path.ends_with("x")) return Facts{};

  Reader reader(path, text);
  auto tree = syntax::parse(grammar, text);
  if (tree) {
    if (typescript && ts_node_has_error(tree->root())) {
      if (auto copy = patched(text)) {
        // The patched parse is taken only if it has strictly fewer errors. Its nodes fit the
        // original text, which the reader keeps using, because the patch moves no offset.
        if (auto again = syntax::parse(grammar, *copy); again && errors(again->root()) < errors(tree->root())) {
          tree = std::move(again);
        }
      }
    }
    // Nodes belong to their tree, so the root is taken after the choice between the two parses.
    const TSNode root = tree->root();
    reader.statements(root, Scope{"", true, script(root, path, typescript), false, false});
    reader.finish();
    reader.facts.functions = functions::measure(root, text, functions::JAVASCRIPT_RULES);
  }
  // Needs no tree, so the paths are gathered even when parsing gave nothing.
  reader.facts.paths = package_paths::paths(text);
  // A member is not moved out by a plain return, so the move is written out to avoid a copy.
  return std::move(reader.facts);
}

}  // namespace qv_arch::code::javascript
