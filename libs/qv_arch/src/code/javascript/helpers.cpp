/*
 * Answers questions about JavaScript and TypeScript syntax nodes from their kinds, their fields
 * and the source text passed along with them. The functions keep no state between calls, so what
 * is in scope, such as the generic names, is handed in and returned by value. Member chains are
 * unwound in one place, which the parameter reader also uses to spell out a `typeof` type. Where a
 * node does not have the expected shape, the answer is an empty optional, false or a shorter list,
 * not an error.
 */
#include <algorithm>
#include <array>

#include "qv_arch/code/javascript/javascript.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::javascript {

namespace {

using syntax::Syntax;

// Must stay in byte order for the binary search, which puts capitals before small letters, so
// `globalThis` follows `WeakSet`. The size has to change with the list: too small does not
// compile, and too large leaves empty names at the end, which fail the order check.
constexpr std::array<std::string_view, 86> BUILT_IN_TYPES{
    "AggregateError", "Array", "ArrayBuffer", "ArrayLike", "AsyncGenerator", "AsyncIterable",
    "AsyncIterableIterator", "AsyncIterator", "Atomics", "Awaited", "BigInt", "BigInt64Array", "BigUint64Array",
    "Boolean", "Capitalize", "ConstructorParameters", "DataView", "Date", "Error", "EvalError", "Exclude",
    "Extract", "FinalizationRegistry", "Float32Array", "Float64Array", "Function", "Generator", "InstanceType",
    "Int16Array", "Int32Array", "Int8Array", "Intl", "Iterable", "IterableIterator", "Iterator", "JSON",
    "Lowercase", "Map", "Math", "NoInfer", "NonNullable", "Number", "Object", "Omit", "OmitThisParameter",
    "Parameters", "Partial", "Pick", "Promise", "PromiseLike", "PropertyDescriptor", "PropertyKey", "Proxy",
    "RangeError", "Readonly", "ReadonlyArray", "ReadonlyMap", "ReadonlySet", "Record", "ReferenceError",
    "Reflect", "RegExp", "Required", "ReturnType", "Set", "SharedArrayBuffer", "String", "Symbol",
    "SyntaxError", "TemplateStringsArray", "ThisParameterType", "ThisType", "TypeError", "URIError",
    "Uint16Array", "Uint32Array", "Uint8Array", "Uint8ClampedArray", "Uncapitalize", "Uppercase", "WeakMap",
    "WeakRef", "WeakSet", "globalThis", "this", "undefined"};

static_assert(std::ranges::is_sorted(BUILT_IN_TYPES));

// Without a dot, `find` gives npos and the whole name is returned; `Intl.NumberFormat` gives
// `Intl`.
std::string_view head(std::string_view name) { return name.substr(0, name.find('.')); }

}  // namespace

bool is(TSNode node, std::string_view kind) { return Syntax::kind_name(node) == kind; }

// Only the part before the first dot decides, so a member of a built-in or of a generic name
// counts too.
bool is_built_in(std::string_view name, const Generics& generics) {
  const auto first = head(name);
  return generics.contains(first) || std::ranges::binary_search(BUILT_IN_TYPES, first);
}

// Builds the set of generic names that holds inside `node`. The caller's set is copied, not
// changed, so names declared here do not reach the node's siblings.
Generics with_generics(TSNode node, const Generics& generics, std::string_view text) {
  std::vector<TSNode> found;
  if (auto parameters = Syntax::field(node, "type_parameters")) {
    for (TSNode parameter : syntax::children(*parameters)) {
      if (auto name = Syntax::field(parameter, "name")) found.push_back(*name);
    }
  }
  const auto kind = Syntax::kind_name(node);
  if (kind == "conditional_type") {
    // Explicit stack: an inner conditional type keeps its own infer names.
    std::vector<TSNode> stack;
    // `infer` names are sought only in the type after `extends`: `T extends Array<infer U> ? U :
    // never` adds `U`.
    if (auto right = Syntax::field(node, "right")) stack.push_back(*right);
    while (!stack.empty()) {
      TSNode at = stack.back();
      stack.pop_back();
      if (is(at, "conditional_type")) continue;
      if (is(at, "infer_type")) {
        if (auto name = syntax::child_of(at, {"type_identifier"})) found.push_back(*name);
        continue;
      }
      for (TSNode child : syntax::children(at)) stack.push_back(child);
    }
  } else if (kind == "index_signature") {
    // A mapped type such as `[K in keyof T]` adds `K`; a plain index signature has no such clause
    // and adds nothing.
    if (auto clause = syntax::child_of(node, {"mapped_type_clause"})) {
      if (auto name = Syntax::field(*clause, "name")) found.push_back(*name);
    }
  }
  if (found.empty()) return generics;
  Generics out = generics;
  for (TSNode name : found) out.emplace(syntax::text(name, text));
  return out;
}

// Pairs each plainly named parameter with the chain its `typeof` type names, if it has one.
// Destructured and rest parameters are left out, so a place in the result is not a place in the
// argument list: `({ a }, b)` gives only `b`.
std::vector<std::pair<std::string, std::optional<std::string>>> parameters_of(TSNode node, std::string_view text) {
  std::vector<TSNode> candidates;
  if (auto parameters = Syntax::field(node, "parameters")) candidates = syntax::children(*parameters);
  // An arrow function written without parentheses, as `x => x`, holds its one parameter in this
  // field instead.
  if (auto single = Syntax::field(node, "parameter")) candidates.push_back(*single);
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (TSNode candidate : candidates) {
    std::optional<TSNode> name = is(candidate, "identifier") ? std::optional(candidate) : Syntax::field(candidate, "pattern");
    if (!name || !is(*name, "identifier")) continue;
    std::optional<std::string> type;
    if (auto annotation = Syntax::field(candidate, "type")) {
      // Only `typeof a.b` yields a type, here `a.b`; under another annotation the parameter is
      // still listed, without one.
      if (auto query = syntax::child_of(*annotation, {"type_query"})) {
        auto named_children = syntax::children(*query);
        if (!named_children.empty()) {
          if (auto chain = chain_on(named_children.front(), text, false)) {
            std::string joined;
            for (const auto& part : *chain) joined += (joined.empty() ? "" : ".") + part;
            type = joined;
          }
        }
      }
    }
    out.emplace_back(std::string(syntax::text(*name, text)), std::move(type));
  }
  return out;
}

// Counts a destructured parameter as one, unlike `parameters_of`, which drops it.
std::uint64_t arity(TSNode node) {
  auto parameters = Syntax::field(node, "parameters");
  if (!parameters) return 0;
  std::uint64_t count = 0;
  for (TSNode child : syntax::children(*parameters)) {
    if (is(child, "comment")) continue;
    // TypeScript's `this` parameter only types the receiver and takes no argument, so `(this: X,
    // a)` counts 1.
    if (auto pattern = Syntax::field(child, "pattern"); pattern && is(*pattern, "this")) continue;
    ++count;
  }
  return count;
}

bool internal(TSNode node, std::string_view text) {
  TSNode parent = ts_node_parent(node);
  // In an exported declaration the comment stands before the `export` statement, so the search
  // starts from there.
  if (!ts_node_is_null(parent) && is(parent, "export_statement")) node = parent;
  TSNode before = ts_node_prev_sibling(node);
  if (ts_node_is_null(before) || !is(before, "comment")) return false;
  const auto comment = syntax::text(before, text);
  return comment.size() >= 3 && comment.starts_with("/**") && comment.find("@internal") != std::string_view::npos;
}

// Walks inwards through member accesses and awaits to the call beneath: `require("a").b` is an
// import, `load("a").b` is not.
bool is_import(TSNode node, std::string_view text) {
  for (;;) {
    const auto kind = Syntax::kind_name(node);
    if (kind == "member_expression" || kind == "await_expression") {
      auto next = Syntax::field(node, "object");
      // An await has no `object` field, so its first named child is followed.
      if (!next) {
        auto named_children = syntax::children(node);
        if (named_children.empty()) return false;
        next = named_children.front();
      }
      node = *next;
      continue;
    }
    if (kind != "call_expression") return false;
    auto function = Syntax::field(node, "function");
    if (!function) return false;
    // `import` has a node kind of its own, while `require` is an ordinary identifier and is told
    // by its text.
    return is(*function, "import") || syntax::text(*function, text) == "require";
  }
}

bool is_test_block(TSNode node, std::string_view text) {
  auto condition = Syntax::field(node, "condition");
  return condition && syntax::text(*condition, text).find("import.meta.vitest") != std::string_view::npos;
}

std::optional<std::string> literal(TSNode node, std::string_view text) {
  const auto kind = Syntax::kind_name(node);
  if (kind == "template_string") {
    // A template with a substitution has no fixed value to return.
    if (syntax::child_of(node, {"template_substitution"})) return std::nullopt;
  } else if (kind != "string") {
    return std::nullopt;
  }
  auto body = syntax::text(node, text);
  constexpr std::string_view QUOTES = "\"'`";
  const auto first = body.find_first_not_of(QUOTES);
  // An empty literal is nothing but quotes; it gives an empty string, distinct from the nullopt of
  // a node that is no literal.
  if (first == std::string_view::npos) return std::string();
  const auto last = body.find_last_not_of(QUOTES);
  return std::string(body.substr(first, last - first + 1));
}

// Cuts at the first dot of the file name, not the last: `src/a.test.ts` gives `a`.
std::string_view stem(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.substr(0, path.find('.'));
}

// Spells a member chain as its names from left to right. The walk goes from the outermost access
// inwards, so `a.b.c` collects c, b, a and is reversed at the end. A call or an index anywhere in
// the chain gives nullopt.
std::optional<std::vector<std::string>> chain_on(TSNode node, std::string_view text, bool with_this) {
  std::vector<std::string> parts;
  bool start = true;
  for (;; start = false) {
    const auto kind = Syntax::kind_name(node);
    if (kind == "this") {
      // `start` holds only for the outermost node, so a bare `this` is no chain, while `this.a`
      // gives `this`, `a` when `with_this` is set.
      if (!with_this || start) return std::nullopt;
      parts.emplace_back("this");
      break;
    }
    if (kind == "identifier" || kind == "type_identifier" || kind == "property_identifier") {
      parts.emplace_back(syntax::text(node, text));
      break;
    }
    if (kind == "non_null_expression") {
      auto named_children = syntax::children(node);
      // `a!.b` reads as `a.b`, but an outermost `a!` is refused.
      if (start || named_children.empty()) return std::nullopt;
      node = named_children.front();
      continue;
    }
    if (kind == "member_expression" || kind == "nested_identifier" || kind == "nested_type_identifier") {
      auto part = Syntax::field(node, "property");
      // Nested type names keep their parts under `name` and `module` instead of `property` and
      // `object`.
      if (!part) part = Syntax::field(node, "name");
      if (!part) return std::nullopt;
      parts.emplace_back(syntax::text(*part, text));
      auto next = Syntax::field(node, "object");
      if (!next) next = Syntax::field(node, "module");
      if (!next) return std::nullopt;
      node = *next;
      continue;
    }
    return std::nullopt;
  }
  std::ranges::reverse(parts);
  return parts;
}

// Accepts `Foo` and the single letter `T`, but not `foo` or an all-capitals constant such as
// `MAX_SIZE`; only ASCII letters are considered.
bool named(std::string_view text) {
  if (text.empty() || text.front() < 'A' || text.front() > 'Z') return false;
  return text.size() == 1 || std::ranges::any_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace qv_arch::code::javascript
