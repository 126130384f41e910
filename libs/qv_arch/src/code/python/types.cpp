/*
 * Interprets names and annotations for the Python reader. chain() turns a syntax node into a
 * dotted name, and the spelling tests decide whether such a name looks like a type. On top of
 * these, annotated() lists the names within an annotation, whereas bound_type() looks for the
 * single type a value would have. Forward references in strings are parsed again and go through
 * the same functions, with the quoted text in place of the file's text. Recursive steps carry a
 * depth and yield nothing past DEPTH_LIMIT, while chains and nested targets are followed by loops.
 */
#include <algorithm>
#include <array>

#include "code/python/reader.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_model/pattern.hpp"

namespace qv_arch::code::python {

namespace {

using qv_model::pattern::Pattern;
using qv_model::pattern::Search;

// Matched against the whole expanded name in project_type, so a dotted pkg.Warning is not mistaken
// for the built-in. The array size must follow the list: spare places would hold empty names.
constexpr std::array<std::string_view, 92> BUILTIN_NAMES{
    "int", "float", "complex", "str", "bytes", "bytearray", "bool", "list", "dict", "set", "frozenset", "tuple",
    "object", "type", "memoryview", "range", "slice", "property", "classmethod", "staticmethod", "super",
    "BaseException", "Exception", "ArithmeticError", "AssertionError", "AttributeError", "BlockingIOError",
    "BrokenPipeError", "BufferError", "ChildProcessError", "ConnectionAbortedError", "ConnectionError",
    "ConnectionRefusedError", "ConnectionResetError", "EOFError", "EnvironmentError", "FileExistsError",
    "FileNotFoundError", "FloatingPointError", "GeneratorExit", "IOError", "ImportError", "IndentationError",
    "IndexError", "InterruptedError", "IsADirectoryError", "KeyError", "KeyboardInterrupt", "LookupError",
    "MemoryError", "ModuleNotFoundError", "NameError", "NotADirectoryError", "NotImplementedError", "OSError",
    "OverflowError", "PermissionError", "ProcessLookupError", "RecursionError", "ReferenceError", "RuntimeError",
    "StopAsyncIteration", "StopIteration", "SyntaxError", "SystemError", "SystemExit", "TabError", "TimeoutError",
    "TypeError", "UnboundLocalError", "UnicodeDecodeError", "UnicodeEncodeError", "UnicodeError",
    "UnicodeTranslateError", "ValueError", "ZeroDivisionError", "ExceptionGroup", "BaseExceptionGroup", "Warning",
    "UserWarning", "DeprecationWarning", "PendingDeprecationWarning", "RuntimeWarning", "SyntaxWarning",
    "FutureWarning", "ImportWarning", "UnicodeWarning", "BytesWarning", "ResourceWarning", "EncodingWarning",
    "NotImplemented", "Ellipsis"};

// Matched by last segment, so Any and typing.Any are both recognised, whatever module the name is
// reached through.
constexpr std::array<std::string_view, 21> TYPING_FORMS{
    "Any",   "Never",      "NoReturn", "Self",  "LiteralString", "TypeAlias", "Generic",
    "Protocol", "TypeVar", "ParamSpec", "TypeVarTuple", "ABC", "ABCMeta", "AnyStr",
    "Final", "ClassVar",   "Optional", "Union", "Literal",       "Annotated", "Callable"};

// Heads that merely wrap their arguments: List[Order] tells about Order, not about List.
// bound_type() gives no type for them, apart from the few it opens first.
constexpr std::array<std::string_view, 31> TYPING_CONTAINERS{
    "List",          "Dict",          "Set",         "FrozenSet",   "Tuple",       "Type",
    "DefaultDict",   "Deque",         "Iterable",    "Iterator",    "Sequence",    "Mapping",
    "MutableMapping", "MutableSequence", "MutableSet", "AbstractSet", "Collection", "Container",
    "Generator",     "AsyncIterator", "AsyncIterable", "AsyncGenerator", "Awaitable", "Coroutine",
    "Required",      "NotRequired",   "ReadOnly",    "TypeGuard",   "TypeIs",      "Unpack",
    "Concatenate"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}


// Character properties of Unicode, compiled once and shared by every thread. The
// case properties, not the letter categories: a Roman numeral is upper-case and
// a feminine ordinal lower-case without being such letters.
struct Classes {
  // Anchored at the start, so it tests the first character alone, whereas the next pattern accepts
  // a lower-case character anywhere.
  Pattern upper_first = *Pattern::compile(R"(\A\p{Uppercase})");
  Pattern lower = *Pattern::compile(R"(\p{Lowercase})");
  // Anchored at both ends to cover the whole text. Numbers are allowed after the first character
  // but not as the first.
  Pattern identifier = *Pattern::compile(R"(\A[\p{Alphabetic}_][\p{Alphabetic}\p{N}_]*\z)");
};

const Classes& unicode() {
  // Built on first use, and the language guarantees a single initialisation across threads. Purely
  // ASCII names are settled before this is reached and never pay for it.
  static const Classes classes;
  return classes;
}

bool ascii(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and pass
  // the comparison. Empty text counts as ASCII.
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool found(const Pattern& pattern, std::string_view text) {
  // Any outcome other than a match is treated as no match.
  return pattern.find(text).outcome == Search::Outcome::found;
}

// The Unicode white space a dotted name may be written with, as UTF-8.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  // Returns the width in bytes of the white space at this position, or 0 if there is none. The
  // position must lie inside the text.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  static constexpr std::string_view WIDE[]{
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  // The remaining candidates all start with a byte of 0x80 or more, so an ASCII byte needs no
  // comparison with them.
  if (c < 0x80) return 0;
  for (auto wide : WIDE) {
    if (text.substr(at).starts_with(wide)) return wide.size();
  }
  return 0;
}

// Brings a spaced name such as "a . b" to "a.b". Copying byte by byte is sound for UTF-8, because
// a lead byte never looks like a continuation byte and so no match can begin inside a character.
std::string without_white_space(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (auto skip = white_space_at(text, at)) {
      at += skip;
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::optional<TSNode> first_named(TSNode node) {
  if (ts_node_named_child_count(node) == 0) return std::nullopt;
  return ts_node_named_child(node, 0);
}

std::optional<TSNode> string_content(TSNode node) { return syntax::child_of(node, {"string_content"}); }

// The head of a subscripted annotation and its arguments.
struct Subscripted {
  std::optional<TSNode> head;
  std::vector<TSNode> arguments;
};

// Brings two syntax shapes to one form. A subscript has "value" and "subscript" fields; a generic
// type has its head as first child and its arguments inside a type_parameter child. For dict[str,
// Order] both give the head dict and the arguments str and Order. An empty node leaves the head
// unset.
Subscripted subscripted(TSNode node) {
  Subscripted out;
  const auto named = syntax::children(node);
  if (named.empty()) return out;
  out.head = field(node, "value");
  if (!out.head) out.head = named.front();
  out.arguments = syntax::fields(node, "subscript");
  for (TSNode child : named) {
    if (kind(child) == "type_parameter") {
      for (TSNode argument : syntax::children(child)) out.arguments.push_back(argument);
    }
  }
  return out;
}

// Flattens a union in source order: A | B | None nests on the left, yet gives A, B and None. A
// binary operator other than "|" is kept whole as one part.
void union_parts(TSNode node, std::string_view text, std::vector<TSNode>& out, int depth) {
  const auto at = kind(node);
  const bool joins = at == "type" || at == "union_type" ||
                     (at == "binary_operator" && field(node, "operator") &&
                      syntax::text(*field(node, "operator"), text) == "|");
  if (!joins) {
    out.push_back(node);
    return;
  }
  if (depth > DEPTH_LIMIT) return;
  for (TSNode child : syntax::children(node)) union_parts(child, text, out, depth + 1);
}

}  // namespace

// Tree-sitter counts rows from zero; lines in the facts count from one.
std::uint64_t line_of(TSNode node) { return ts_node_start_point(node).row + 1; }

std::string_view kind(TSNode node) { return syntax::Syntax::kind_name(node); }

std::optional<TSNode> field(TSNode node, std::string_view name) { return syntax::Syntax::field(node, name); }

// Descends from the outermost attribute to the root, so a.b.c collects c, then b, and stops at a;
// the names are then appended in reverse. Anything else at the root, such as the call in f().x,
// means there is no dotted name.
std::optional<std::string> chain(TSNode node, std::string_view text) {
  // Iterative: an attribute chain may be as long as the file.
  std::vector<std::string_view> names;
  TSNode at = node;
  std::string root;
  while (true) {
    const auto at_kind = kind(at);
    if (at_kind == "identifier") {
      root = syntax::text(at, text);
      break;
    }
    if (at_kind == "dotted_name") {
      // A dotted_name is taken as one piece of source text, which may contain spacing around its
      // dots.
      root = without_white_space(syntax::text(at, text));
      break;
    }
    if (at_kind != "attribute") return std::nullopt;
    auto object = field(at, "object");
    auto attribute = field(at, "attribute");
    if (!object || !attribute) return std::nullopt;
    names.push_back(syntax::text(*attribute, text));
    at = *object;
  }
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    root += '.';
    root += *name;
  }
  return root;
}

// Returns a view into the argument: "a.b.C" gives "C", valid only as long as the text passed in.
std::string_view last(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// ASCII is decided without a pattern. A leading underscore is not upper case, so _Order fails
// here.
bool starts_upper(std::string_view name) {
  if (name.empty()) return false;
  const auto c = static_cast<unsigned char>(name.front());
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return found(unicode().upper_first, name);
}

// Wants an upper-case start and a lower-case character as well, which leaves out constants such as
// MAX and one-letter names such as T.
bool typeish(std::string_view name) {
  if (!starts_upper(name)) return false;
  if (std::ranges::any_of(name, [](char c) { return c >= 'a' && c <= 'z'; })) return true;
  // For ASCII text the a to z search above was already complete, so the pattern is worth running
  // only when other characters are present.
  return !ascii(name) && found(unicode().lower, name);
}

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  if (ascii(text)) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    return letter(text.front()) &&
           std::ranges::all_of(text, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
  }
  return found(unicode().identifier, text);
}

// The minimum length rules out "____", where the same underscores would serve as both prefix and
// suffix.
bool dunder(std::string_view name) { return name.size() >= 5 && name.starts_with("__") && name.ends_with("__"); }

// Replaces the first segment only: with np mapped to numpy, np.ndarray becomes numpy.ndarray. A
// name whose head is not in the map comes back unchanged.
std::string Names::expand(const std::map<std::string, std::string, std::less<>>& map, std::string_view name) {
  const auto dot = name.find('.');
  const auto head = name.substr(0, dot);
  auto entry = map.find(head);
  if (entry == map.end()) return std::string(name);
  if (dot == std::string_view::npos) return entry->second;
  return entry->second + std::string(name.substr(dot));
}

// Gives the expanded name if it may be a type of the project, else nothing. Aliases are resolved
// first, so that Any imported under another name is still recognised as a typing form.
std::optional<std::string> Reader::project_type(std::string name, const TypeVars& type_vars) const {
  std::string expanded = Names::expand(names_.aliases, name);
  // These are attributes reached through an instance or class, not names of types.
  if (expanded.starts_with("self.") || expanded.starts_with("cls.")) return std::nullopt;
  if (type_vars.contains(expanded)) return std::nullopt;
  if (listed(BUILTIN_NAMES, expanded)) return std::nullopt;
  if (listed(TYPING_FORMS, last(expanded))) return std::nullopt;
  return expanded;
}

// Infers the type of an assigned value. For a = b = Order() the loop reaches the call and the
// result is Order; a callee whose last segment starts in lower case gives nothing, since what it
// returns is not known.
std::optional<std::string> Reader::value_type(TSNode node) const {
  // A chained assignment nests on the right; follow it without recursion.
  while (kind(node) == "assignment") {
    auto right = field(node, "right");
    if (!right) return std::nullopt;
    node = *right;
  }
  const auto at = kind(node);
  if (at == "call") {
    auto function = field(node, "function");
    if (!function) return std::nullopt;
    auto name = chain(*function, text_);
    if (!name || !starts_upper(last(*name))) return std::nullopt;
    return name;
  }
  if (at == "identifier") {
    // Looks in the innermost scope alone; names bound in outer scopes are not consulted. scopes_
    // must not be empty, which its initial entry provides for.
    const auto& top = scopes_.back();
    auto entry = top.find(text(node));
    if (entry == top.end()) return std::nullopt;
    return entry->second;
  }
  return std::nullopt;
}

namespace {

// `unnamed`: the node is known to have no dotted name, so that a long chain on a
// call is not asked for its name again at every link.
void annotated_at(TSNode node, std::string_view text, NameList& out, int depth, bool unnamed) {
  if (depth > DEPTH_LIMIT) return;
  const auto at = kind(node);
  if (at == "identifier" || at == "attribute") {
    if (auto name = unnamed ? std::nullopt : chain(node, text)) {
      out.emplace_back(std::move(*name), line_of(node));
      return;
    }
    // Without a dotted name of its own, a link with its member has an object without one too.
    auto object = field(node, "object");
    const bool member = at == "attribute" && field(node, "attribute");
    for (TSNode child : syntax::children(node)) {
      const bool link = member && object && ts_node_eq(child, *object) && kind(child) == "attribute";
      annotated_at(child, text, out, depth + 1, link);
    }
    return;
  }
  if (at == "subscript" || at == "generic_type") {
    auto [head, arguments] = subscripted(node);
    if (!head) return;
    const auto head_name = chain(*head, text);
    const auto segment = head_name ? last(*head_name) : std::string_view();
    if (segment == "Annotated") {
      // Only the first argument of Annotated is a type; the rest is metadata and must not be
      // reported as types.
      if (!arguments.empty()) annotated_at(arguments.front(), text, out, depth + 1, false);
      return;
    }
    // Arguments of Literal are values. Reading them would turn a string such as "Order" into a
    // forward reference.
    if (segment == "Literal") return;
    // List[Order] reports Order alone, while Repo[Order] reports Repo and Order. Heads such as
    // Optional are reported too, and project_type() turns them down later where it is applied.
    if (!listed(TYPING_CONTAINERS, segment) && head_name) out.emplace_back(*head_name, line_of(*head));
    for (TSNode argument : arguments) annotated_at(argument, text, out, depth + 1, false);
    return;
  }
  if (at == "string") {
    auto content = string_content(node);
    if (!content) return;
    const std::string_view quoted = syntax::text(*content, text);
    bool dotted = true;
    // Tests the segments between dots, so that the common "Order" or "pkg.Order" is taken as it
    // stands without a parse. An empty segment, as in "a..b", fails the test.
    for (std::string_view rest = quoted;;) {
      const auto dot = rest.find('.');
      if (!is_identifier(rest.substr(0, dot))) {
        dotted = false;
        break;
      }
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    if (dotted) {
      out.emplace_back(std::string(quoted), line_of(node));
      return;
    }
    auto tree = syntax::parse(Grammar::python, quoted);
    // Text that is not valid Python is no annotation, so it contributes no names at all.
    if (!tree || ts_node_has_error(tree->root())) return;
    NameList inside;
    for (TSNode statement : syntax::children(tree->root())) {
      for (TSNode expression : syntax::children(statement)) annotated_at(expression, quoted, inside, depth + 1, false);
    }
    // Lines found inside count from the start of the quoted text, so each is replaced with the
    // line of the string in the file.
    for (auto& [name, line] : inside) out.emplace_back(std::move(name), line_of(node));
    return;
  }
  // Other kinds, such as unions and argument lists, are transparent: their children are searched
  // in order.
  for (TSNode child : syntax::children(node)) annotated_at(child, text, out, depth + 1, false);
}

}  // namespace

void annotated(TSNode node, std::string_view text, NameList& out, int depth) {
  annotated_at(node, text, out, depth, false);
}

// Finds the one type a name annotated this way is bound to. Order | None gives Order, Repo[Order]
// gives Repo, and A | B gives nothing, because no single type fits.
std::optional<std::string> bound_type(TSNode node, std::string_view text, int depth) {
  if (depth > DEPTH_LIMIT) return std::nullopt;
  const auto at = kind(node);
  if (at == "type" || at == "parenthesized_expression") {
    auto first = first_named(node);
    return first ? bound_type(*first, text, depth + 1) : std::nullopt;
  }
  if (at == "identifier" || at == "attribute") return chain(node, text);
  if (at == "string") {
    auto content = string_content(node);
    if (!content) return std::nullopt;
    const std::string_view quoted = syntax::text(*content, text);
    auto tree = syntax::parse(Grammar::python, quoted);
    if (!tree || ts_node_has_error(tree->root())) return std::nullopt;
    for (TSNode statement : syntax::children(tree->root())) {
      // The first expression found decides the result; later statements in the string are not
      // considered.
      if (auto expression = first_named(statement)) return bound_type(*expression, quoted, depth + 1);
    }
    return std::nullopt;
  }
  if (at == "union_type" || at == "binary_operator") {
    std::vector<TSNode> members;
    union_parts(node, text, members, depth + 1);
    std::erase_if(members, [&](TSNode part) { return syntax::text(part, text) == "None"; });
    // With an operator other than "|" the sole part is the node itself. The comparison stops that
    // case, which would otherwise recurse on the same node until the depth limit.
    if (members.size() == 1 && !ts_node_eq(members.front(), node)) return bound_type(members.front(), text, depth + 1);
    return std::nullopt;
  }
  if (at == "subscript" || at == "generic_type") {
    auto [head, arguments] = subscripted(node);
    if (!head) return std::nullopt;
    auto head_name = chain(*head, text);
    if (!head_name) return std::nullopt;
    // None is dropped before counting, so Union[Order, None] is left with one argument and
    // resolves to Order like Optional[Order].
    std::erase_if(arguments, [&](TSNode argument) { return syntax::text(argument, text) == "None"; });
    const auto segment = last(*head_name);
    if (!arguments.empty()) {
      // These wrappers leave the type to their first argument, so the search continues there.
      if (segment == "Final" || segment == "Optional" || segment == "ClassVar" || segment == "Required" ||
          segment == "ReadOnly" || segment == "Annotated" || segment == "NotRequired") {
        return bound_type(arguments.front(), text, depth + 1);
      }
      if (segment == "Union" && arguments.size() == 1) return bound_type(arguments.front(), text, depth + 1);
    }
    // Reached by Union with several members, by containers such as List, and by wrappers whose
    // arguments were all None. None of them names one type of its own.
    if (listed(TYPING_CONTAINERS, segment) || segment == "Union" || segment == "Final" || segment == "Literal" ||
        segment == "Optional" || segment == "ClassVar" || segment == "Annotated") {
      return std::nullopt;
    }
    return head_name;
  }
  return std::nullopt;
}

// Collects the classes of a type test, opening nested tuples and parentheses: (A, (B, str)) gives
// A and B, since str does not start in upper case.
NameList classes(TSNode node, std::string_view text, int depth) {
  NameList out;
  if (depth > DEPTH_LIMIT) return out;
  const auto at = kind(node);
  if (at == "tuple" || at == "parenthesized_expression") {
    for (TSNode child : syntax::children(node)) {
      auto inside = classes(child, text, depth + 1);
      std::ranges::move(inside, std::back_inserter(out));
    }
    return out;
  }
  if (auto name = chain(node, text); name && starts_upper(last(*name))) out.emplace_back(*name, line_of(node));
  return out;
}

std::vector<TSNode> targets(TSNode node) {
  // Iterative: nested tuple targets in source order.
  std::vector<TSNode> out;
  std::vector<TSNode> pending{node};
  while (!pending.empty()) {
    TSNode at = pending.back();
    pending.pop_back();
    const auto at_kind = kind(at);
    if (at_kind == "tuple_pattern" || at_kind == "pattern_list" || at_kind == "list_pattern") {
      auto inside = syntax::children(at);
      // Pushed in reverse because the stack hands back the last entry first: a, (b, c) comes out
      // as a, b, c.
      pending.insert(pending.end(), inside.rbegin(), inside.rend());
    } else {
      // Whatever is not a nested pattern is returned as it is, so callers must expect attributes
      // and subscripts besides plain names.
      out.push_back(at);
    }
  }
  return out;
}

}  // namespace qv_arch::code::python
