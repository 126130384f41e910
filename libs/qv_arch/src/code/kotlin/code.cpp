// The code walk: uses of type names, calls and reaches on names, the locals
// code binds and the simple names an import may have brought.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ranges>
#include <unordered_set>
#include <utility>
#include <vector>

#include "code/kotlin/reader.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::kotlin {

namespace {

using syntax::Syntax;

// Names are parted by one space, so each piece of the literal but the last must end in one, or two
// names would run together.
constexpr std::string_view BUILT_IN_NAMES =
    "Any Unit Nothing Boolean Byte Short Int Long Float Double Char String CharSequence Number UByte UShort UInt "
    "ULong Array BooleanArray ByteArray ShortArray IntArray LongArray FloatArray DoubleArray CharArray Comparable "
    "Throwable Exception Error RuntimeException IllegalStateException IllegalArgumentException Iterable Iterator "
    "Collection List Set Map MutableIterable MutableIterator MutableCollection MutableList MutableSet MutableMap "
    "Sequence Pair Triple Lazy Function Enum Annotation Deprecated Suppress JvmStatic JvmField JvmName JvmOverloads "
    "JvmInline JvmSynthetic JvmMultifileClass JvmSuppressWildcards JvmWildcard Throws Synchronized Volatile "
    "Transient PublishedApi OptIn RequiresOptIn Retention Target MustBeDocumented Repeatable DslMarker SinceKotlin "
    "ReplaceWith UnsafeVariance BuilderInference";

bool built_in(std::string_view name) {
  // Asked for every type name met: the words are split once.
  static const std::unordered_set<std::string_view> NAMES = [] {
    // The views point into the literal, which lives as long as the program, so the set may keep
    // them without copies.
    std::unordered_set<std::string_view> names;
    for (const auto word : std::views::split(BUILT_IN_NAMES, ' ')) names.emplace(word.begin(), word.end());
    return names;
  }();
  return NAMES.contains(name);
}

// Pairs the grammar's node names with Kind numbers, so that the walk compares numbers instead of
// strings.
constexpr syntax::KindTable::Numbered KINDS[]{
    {"user_type", syntax::kind_number(Kind::user_type)},
    {"identifier", syntax::kind_number(Kind::identifier)},
    {"call_expression", syntax::kind_number(Kind::call_expression)},
    {"navigation_expression", syntax::kind_number(Kind::navigation_expression)},
    {"annotation", syntax::kind_number(Kind::annotation)},
    {"file_annotation", syntax::kind_number(Kind::file_annotation)},
    {"callable_reference", syntax::kind_number(Kind::callable_reference)},
    {"parameter", syntax::kind_number(Kind::parameter)},
    {"assignment", syntax::kind_number(Kind::assignment)},
    {"catch_block", syntax::kind_number(Kind::catch_block)},
    {"property_declaration", syntax::kind_number(Kind::property_declaration)},
    {"variable_declaration", syntax::kind_number(Kind::variable_declaration)},
    {"line_comment", syntax::kind_number(Kind::line_comment)},
    {"block_comment", syntax::kind_number(Kind::block_comment)},
    {"type_alias", syntax::kind_number(Kind::type_alias)},
    {"class_declaration", syntax::kind_number(Kind::class_declaration)},
    {"anonymous_function", syntax::kind_number(Kind::anonymous_function)},
    {"function_declaration", syntax::kind_number(Kind::function_declaration)},
    {"constructor_invocation", syntax::kind_number(Kind::constructor_invocation)},
    {"infix_expression", syntax::kind_number(Kind::infix_expression)},
    {"type_parameters", syntax::kind_number(Kind::type_parameters)},
    {"modifiers", syntax::kind_number(Kind::modifiers)},
    {"function_value_parameters", syntax::kind_number(Kind::function_value_parameters)},
    {"import", syntax::kind_number(Kind::import_)},
    {"package_header", syntax::kind_number(Kind::package_header)},
    {"nullable_type", syntax::kind_number(Kind::nullable_type)},
    {"shebang", syntax::kind_number(Kind::shebang)},
    {"object_declaration", syntax::kind_number(Kind::object_declaration)},
    {"annotated_expression", syntax::kind_number(Kind::annotated_expression)},
    {"function_type", syntax::kind_number(Kind::function_type)},
    {"non_nullable_type", syntax::kind_number(Kind::non_nullable_type)},
    {"parenthesized_type", syntax::kind_number(Kind::parenthesized_type)},
    {"type_constraints", syntax::kind_number(Kind::type_constraints)},
    {"multi_variable_declaration", syntax::kind_number(Kind::multi_variable_declaration)},
    {"enum_entry", syntax::kind_number(Kind::enum_entry)},
    {"companion_object", syntax::kind_number(Kind::companion_object)},
    {"secondary_constructor", syntax::kind_number(Kind::secondary_constructor)},
    {"function_type_parameters", syntax::kind_number(Kind::function_type_parameters)},
    {"qualified_identifier", syntax::kind_number(Kind::qualified_identifier)},
};

}  // namespace

// Besides the kinds, keeps one flag for each symbol of the grammar, at the index of its number:
// true for a named node, false for a bare token such as a bracket.
Symbols::Symbols() : kinds_(language(Grammar::kotlin), KINDS) {
  const TSLanguage* grammar = language(Grammar::kotlin);
  const std::uint32_t count = ts_language_symbol_count(grammar);
  named_.reserve(count);
  for (std::uint32_t symbol = 0; symbol < count; ++symbol)
    named_.push_back(ts_language_symbol_type(grammar, static_cast<TSSymbol>(symbol)) == TSSymbolTypeRegular);
}

// Built on the first call and shared from then on; the language makes that first call safe between
// threads.
const Symbols& symbols() {
  static const Symbols TABLE;
  return TABLE;
}

Kind kind_of(TSNode node) {
  // Every node asked of is of a tree of the one grammar: its symbol is all the
  // table needs, and no grammar is compared at each node.
  if (ts_node_is_null(node)) return Kind::other;
  return kind_of(ts_node_symbol(node));
}

Kind kind_of(TSSymbol symbol) { return symbols().kind(symbol); }

std::optional<TSNode> first_of(TSNode node, std::initializer_list<std::string_view> kinds) {
  return syntax::child_of(node, syntax::Kinds(kinds));
}

// The parser counts rows from zero, while the facts count lines from one.
std::uint64_t line_of(TSNode node) { return ts_node_start_point(node).row + 1; }

// Takes off the backticks around a name, so that a quoted and a plain spelling compare equal. The
// result is a view into the same text.
std::string_view unquoted(std::string_view name) {
  while (name.starts_with('`')) name.remove_prefix(1);
  while (name.ends_with('`')) name.remove_suffix(1);
  return name;
}

std::string_view Reader::text_of(TSNode node) const { return syntax::text(node, text); }
std::string_view Reader::name_of(TSNode node) const { return unquoted(text_of(node)); }

// Flattens a chain such as a.b.c into its parts. The tree nests to the left, so the loop meets c,
// then b, then a, and the list is turned round at the end. A chain that does not start at a plain
// name, such as f().b, gives nullopt. The parts are views, so the text must outlive them.
std::optional<std::vector<std::string_view>> path(TSNode node, std::string_view text) {
  std::vector<std::string_view> parts;
  TSNode at = node;
  // Two named children are found by index without a cursor or a list.
  while (kind_of(at) == Kind::navigation_expression) {
    if (ts_node_named_child_count(at) != 2) return std::nullopt;
    parts.emplace_back(unquoted(syntax::text(ts_node_named_child(at, 1), text)));
    at = ts_node_named_child(at, 0);
  }
  if (kind_of(at) != Kind::identifier) return std::nullopt;
  parts.emplace_back(unquoted(syntax::text(at, text)));
  std::ranges::reverse(parts);
  return parts;
}

// Does what path does, but over the nodes already met, where children are found by index. It falls
// back to path when the index does not belong to the node.
std::optional<std::vector<std::string_view>> Reader::path_of(TSNode node, std::uint32_t at) const {
  // A navigation among the nodes met was looked under, as nothing that holds one is passed over.
  if (at >= met.size() || !ts_node_eq(met[at].node, node)) return path(node, text);
  std::vector<std::string_view> parts;
  std::uint32_t here = at;
  while (met[here].kind == Kind::navigation_expression) {
    // No entries were kept below this navigation, so its children have to be read from the tree.
    if (met[here].end <= here + 1) return path(node, text);
    std::array<std::uint32_t, 2> two{};
    std::size_t count = 0;
    syntax::each_named_child_in(met, here, [&](std::uint32_t child) {
      // Children past the second are counted but not stored, so that a node with more than two is
      // turned away below.
      if (count < two.size()) two[count] = child;
      ++count;
    });
    if (count != 2) return std::nullopt;
    parts.emplace_back(unquoted(syntax::text(met[two[1]].node, text)));
    // The first child is the receiver, which may itself be a navigation.
    here = two[0];
  }
  if (met[here].kind != Kind::identifier) return std::nullopt;
  parts.emplace_back(unquoted(syntax::text(met[here].node, text)));
  std::ranges::reverse(parts);
  return parts;
}

// Guesses from the spelling whether a name is a type: it starts with an upper-case letter and has
// a lower-case one later, or is that one letter alone. "Color" and "T" pass; "MAX_SIZE", "IO" and
// "maxSize" do not.
bool type_like(std::string_view name) {
  if (name.empty()) return false;
  const auto size = static_cast<std::int32_t>(name.size());
  std::int32_t at = 0;
  UChar32 first = 0;
  U8_NEXT(name.data(), at, size, first);
  // U8_NEXT gives a negative value for malformed UTF-8, which counts as no type here and is passed
  // over further on.
  if (first < 0 || !u_isupper(first)) return false;
  if (at == size) return true;
  while (at < size) {
    UChar32 next = 0;
    U8_NEXT(name.data(), at, size, next);
    if (next >= 0 && u_islower(next)) return true;
  }
  return false;
}

// Brings a written name to one form by trimming blanks and backticks around each part: "a . `b`"
// becomes "a.b".
std::string dotted(std::string_view text) {
  // A name written plainly, as most are, is its own dotted form: no blank (as
  // `std::isspace` tells them, without a call for each character) and no backtick.
  if (std::ranges::none_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '`'; }))
    return std::string(text);
  std::string out;
  bool first = true;
  for (const auto each : std::views::split(text, '.')) {
    std::string_view part(each.begin(), each.end());
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    if (!first) out += '.';
    out += unquoted(part);
    first = false;
  }
  return out;
}

// Reads one node and what lies under it, and records uses, calls, reached members and pending
// names under the place's scope. The how passed in says what a type name found here counts as;
// some cases change it for their children.
void Reader::code(TSNode node, const Place& place, UseKind how, int depth) {
  // The caller leaves the parent and the index in these two fields just before the call. They are
  // taken and cleared at once, even when the depth limit ends the call, so that no later node is
  // read with values left for this one.
  const TSNode under = std::exchange(reading_under, TSNode{});
  std::uint32_t at = std::exchange(reading_at, UNMET);
  // What lies deeper is left unread, which bounds the recursion on heavily nested code.
  if (depth > MAX_CODE_DEPTH) return;
  // Where the node is one of those met, its kind was looked up on that walk.
  if (at < met.size() && !ts_node_eq(met[at].node, node)) at = UNMET;
  const Kind here = at < met.size() ? met[at].kind : kind_of(node);
  switch (here) {
    case Kind::user_type: {
      // The name's parts and the type arguments are the same children: one pass holds them for both.
      const std::size_t mark = hold(node, at);
      const std::size_t end = held.size();
      std::string name;
      // Map.Entry<String, Foo> has the identifiers Map and Entry, which join into one use of
      // "Map.Entry"; its type arguments are read in the second loop.
      for (std::size_t index = mark; index < end; ++index) {
        if (held_kind(index) == Kind::identifier) name = join(name, name_of(held[index]));
      }
      use_(aliased(name), place, line_of(node), how);
      for (std::size_t index = mark; index < end; ++index) {
        // The node is copied out and held is used by index, as reading a child can add to held and
        // move its storage.
        const TSNode child = held[index];
        if (held_kind(index) == Kind::identifier) continue;
        reading_at = held_at[index];
        code(child, place, how, depth + 1);
      }
      release(mark);
      break;
    }
    case Kind::identifier:
      // A bare name may be a local, a member or something imported, so it is put aside with its
      // scope and line. The last field is true only for a name that is called.
      pending.push_back({name_of(node), place.scope, line_of(node), false});
      break;
    case Kind::call_expression: {
      bool first = true;
      each_child(node, at, [&](TSNode child) {
        // The first child is the callee; whatever follows it, such as the arguments, is read with
        // the how of the call itself.
        if (!std::exchange(first, false)) {
          code(child, place, how, depth + 1);
          return;
        }
        const TSNode callee = child;
        const Kind callee_kind = met_kind(callee, reading_at);
        if (callee_kind == Kind::navigation_expression) {
          // navigation takes the index as an argument, so the field is cleared here for the next
          // call of code.
          navigation(callee, std::exchange(reading_at, UNMET), place, UseKind::construct, depth + 1);
        } else if (callee_kind == Kind::identifier) {
          const auto name = name_of(callee);
          pending.push_back({name, place.scope, line_of(callee), true});
          // Foo(x) may construct a Foo, so a type-like callee is also a use at once; for foo(x)
          // only the pending name is kept.
          if (type_like(name)) use_(aliased(name), place, line_of(callee), UseKind::construct);
        } else {
          code(callee, place, how, depth + 1);
        }
      });
      break;
    }
    case Kind::navigation_expression:
      navigation(node, at, place, how, depth);
      break;
    case Kind::annotation:
    case Kind::file_annotation:
      each_child(node, at, [&](TSNode child) {
        // An annotation with arguments holds a constructor_invocation. Read through inside, its
        // type would count as constructed, so its parts are read here as plain code.
        if (met_kind(child, reading_at) != Kind::constructor_invocation) {
          code(child, place, UseKind::code, depth + 1);
          return;
        }
        each_child(child, std::exchange(reading_at, UNMET), [&](TSNode part) { code(part, place, UseKind::code, depth + 1); });
      });
      break;
    case Kind::callable_reference:
      // Records the member named after "::"; the type before it is recorded when the children are
      // read next.
      callable_reference(node, place);
      inside(node, here, at, place, how, depth);
      break;
    case Kind::parameter:
    case Kind::assignment:
    case Kind::catch_block:
    case Kind::property_declaration:
    case Kind::variable_declaration:
      local(node, here, under, place, how);
      inside(node, here, at, place, how, depth);
      break;
    case Kind::line_comment:
    case Kind::block_comment:
      break;
    default:
      inside(node, here, at, place, how, depth);
  }
}

// Reads the children of a node that needs no handling of its own, from the list of met nodes where
// it has them and from the tree otherwise. Both ways must treat type parameters and how alike.
void Reader::inside(TSNode node, Kind which, std::uint32_t at, const Place& place, UseKind how, int depth) {
  // These nodes can bring type parameters. In fun <T> f(x: T), T must be known before the children
  // are read, or it would be recorded as a use of a type named T.
  const bool declares = which == Kind::type_alias || which == Kind::class_declaration ||
                        which == Kind::anonymous_function || which == Kind::function_declaration ||
                        which == Kind::property_declaration;
  const bool constructs = which == Kind::constructor_invocation;
  const auto child_how = [&](Kind child) {
    // In Base(Other.x) only Base is constructed; the arguments are plain code.
    return !constructs ? how : child == Kind::user_type ? UseKind::construct : UseKind::code;
  };
  // Most nodes read here were looked under by the measuring walk: their
  // children are read where it keeps them, and none is held.
  if (const std::uint32_t opened = opened_at(node, at); opened != ABSENT) {
    std::optional<Place> declared;
    if (declares) {
      syntax::each_named_child_in(met, opened, [&](std::uint32_t child) {
        if (met[child].kind == Kind::type_parameters) declared = with_parameters(place, met[child].node);
        return !declared;
      });
    }
    const Place& within = declared ? *declared : place;
    syntax::each_named_child_in(met, opened, [&](std::uint32_t child) {
      // Both fields are set anew for each child, since code clears them on entry.
      reading_under = node;
      reading_at = child;
      code(met[child].node, within, child_how(met[child].kind), depth + 1);
    });
    return;
  }
  // Most of the rest are leaves: a name, a literal, a keyword.
  if (ts_node_named_child_count(node) == 0) return;
  const std::size_t mark = hold(node, ABSENT);
  const std::size_t end = held.size();
  // A declaration's type parameters are among the children the walk holds anyway.
  std::optional<Place> declared;
  if (declares) {
    for (std::size_t index = mark; index < end; ++index) {
      if (held_kind(index) != Kind::type_parameters) continue;
      declared = with_parameters(place, held[index]);
      break;
    }
  }
  const Place& within = declared ? *declared : place;
  for (std::size_t index = mark; index < end; ++index) {
    const TSNode child = held[index];
    reading_under = node;
    reading_at = held_at[index];
    code(child, within, child_how(held_kind(index)), depth + 1);
  }
  // Drops what this call held, so the caller finds its own held nodes as it left them.
  release(mark);
}

// Records what a declaration or an assignment ties to a name; reading the children is left to
// inside.
void Reader::local(TSNode node, Kind which, TSNode above, const Place& place, UseKind how) {
  if (which == Kind::property_declaration) {
    property(node, place, UseKind::code);
    return;
  }
  if (which == Kind::assignment) {
    const auto left = Syntax::field(node, "left");
    const auto operator_ = Syntax::field(node, "operator");
    const auto right = Syntax::field(node, "right");
    // Only a plain "=" gives the name a new value to follow; x += y is passed over here.
    if (!left || !operator_ || !right || text_of(*operator_) != "=") return;
    if (const auto key = binding(*left)) keeps(place, *key, *right);
    return;
  }
  if (how != UseKind::code) return;
  // The parent is looked up only when the walk did not hand it over, as the parser finds it by
  // searching down from the root.
  if (ts_node_is_null(above)) above = ts_node_parent(node);
  const Kind parent = kind_of(above);
  // A parameter name inside a function type binds nothing, and a variable under a property is
  // dealt with by the property's own branch.
  if (parent == Kind::function_type_parameters || parent == Kind::property_declaration) return;
  std::optional<std::string> type;
  // Without a written type the name is still bound, with no type known.
  if (const auto written = first_of(node, {Kind::user_type, Kind::nullable_type})) type = type_name(*written);
  bind(place, node, type, UseKind::code);
}

// Splits a dotted expression into the type it names, if one is found by spelling, and the members
// reached on it. A type takes the given how; a chain without one becomes a call record on its
// first name.
void Reader::navigation(TSNode node, std::uint32_t at, const Place& place, UseKind how, int depth) {
  const auto parts = path_of(node, at);
  if (!parts) {
    // The receiver is more than a chain of names, as in f().size: the member is recorded by itself
    // and the receiver is read as code of its own.
    const auto children = this->children(node);
    if (children.size() != 2) return;
    const TSNode receiver = children[0];
    const auto member = text_of(children[1]);
    if (const auto key = binding(receiver)) called(place, *key, member);
    reach(member, place);
    // In f().g() it is the whole callee that was marked as constructed, so the mark must not pass
    // on to f().
    code(receiver, place, how == UseKind::construct ? UseKind::code : how, depth + 1);
    return;
  }
  const auto first_type = std::ranges::find_if(*parts, type_like);
  if (first_type == parts->end()) {
    // For repo.items.first the call record says "items" on repo, and both items and first are
    // recorded as reached.
    if (parts->size() >= 2) called(place, scoped((*parts)[0]), (*parts)[1]);
    for (const auto& part : *parts | std::views::drop(1)) reach(part, place);
    return;
  }
  // The type prefix takes in the type-like parts that follow it while one part is left after them.
  auto last = static_cast<std::size_t>(first_type - parts->begin());
  while (last + 2 < parts->size() && type_like((*parts)[last + 1])) ++last;
  // The prefix starts at the first part, so package names stay in it: com.acme.Foo.bar uses
  // com.acme.Foo and reaches bar. Outer.Inner.create uses Outer.Inner, but Outer.Inner alone uses
  // Outer and reaches Inner, as one part must be left over.
  std::string prefix;
  for (std::size_t index = 0; index <= last; ++index) prefix = join(prefix, (*parts)[index]);
  use_(aliased(prefix), place, line_of(node), how);
  for (const auto& part : *parts | std::views::drop(last + 1)) reach(part, place);
}

void Reader::callable_reference(TSNode node, const Place& place) {
  const auto name = first_of(node, {Kind::identifier});
  // Without a type child, as in ::bar, there is no owner to reach a member on, and nothing is
  // recorded here.
  if (name && first_of(node, {Kind::user_type, Kind::nullable_type})) reach(text_of(*name), place);
}

// Gives the key under which a value is followed: a plain name with its scope, or the member behind
// this. Type-like names and other expressions have none.
std::optional<std::string> Reader::binding(TSNode node) const {
  const auto at = kind(node);
  if (at == "identifier") {
    const auto name = name_of(node);
    if (type_like(name)) return std::nullopt;
    return scoped(name);
  }
  if (at != "unary_expression" && at != "navigation_expression") return std::nullopt;
  const auto children = this->children(node);
  if (at == "unary_expression") {
    // An operator around a single operand is looked through, so x!! has the key of x.
    if (children.size() == 1) return binding(children[0]);
    return std::nullopt;
  }
  // this.x means the member even where a local x hides it, so its key is the bare name without a
  // scope mark.
  if (children.size() == 2 && kind(children[0]) == "this_expression")
    return std::string(name_of(children[1]));
  return std::nullopt;
}

// Looks from the innermost scope outwards. A local x of a scope starting at 40 becomes "x@40",
// which keeps locals of the same name in different scopes apart; a name that is no local stays
// bare.
std::string Reader::scoped(std::string_view name) const {
  const auto bare = unquoted(name);
  for (const auto& scope : scopes | std::views::reverse) {
    if (std::ranges::find(scope.locals, bare) != scope.locals.end())
      return std::string(bare) + "@" + std::to_string(scope.start);
  }
  return std::string(bare);
}

void Reader::use_(std::string_view name, const Place& place, std::uint64_t line, UseKind how) {
  // Empty names, type parameters in sight and built-in names are dropped here, so callers pass on
  // whatever they find.
  if (kept(name, place.generics))
    facts.uses.push_back(Use{.name = std::string(name), .by = place.scope, .line = line, .how = how});
}

void Reader::called(const Place& place, std::string_view on, std::string_view member) {
  facts.calls.push_back(
      Call{.by = place.scope, .on = std::string(unquoted(on)), .member = std::string(unquoted(member))});
}

void Reader::reach(std::string_view member, const Place& place) {
  // In Foo::class the word after the colons is no member but asks for the class itself.
  if (member == "class") return;
  facts.reached.push_back(Reach{.by = place.scope, .member = std::string(unquoted(member))});
}

// Gives the name of a written type without its "?" and type arguments: Map.Entry<K, V>? becomes
// "Map.Entry". An alias at its head is then replaced.
std::string Reader::type_name(TSNode node) const {
  TSNode named = node;
  if (kind(node) == "nullable_type") {
    if (const auto inner = first_of(node, {Kind::user_type})) named = *inner;
  }
  std::string out;
  if (const std::uint32_t at = opened(named); at != ABSENT) {
    syntax::each_named_child_in(met, at, [&](std::uint32_t child) {
      if (met[child].kind == Kind::identifier) out = join(out, name_of(met[child].node));
    });
  } else {
    for (const auto part : syntax::children_of(named, {"identifier"})) out = join(out, name_of(part));
  }
  return aliased(out);
}

// Only the first part can be an alias. With D standing for java.util.Date, "D" becomes
// "java.util.Date" and "D.Inner" becomes "java.util.Date.Inner"; other names come back as they
// were.
std::string Reader::aliased(std::string_view name) const {
  const auto dot = name.find('.');
  const auto head = name.substr(0, dot);
  const auto found = aliases.find(head);
  if (found == aliases.end()) return std::string(name);
  if (dot == std::string_view::npos) return found->second;
  return found->second + std::string(name.substr(dot));
}

bool Reader::kept(std::string_view name, const Generics& generics) const {
  if (name.empty()) return false;
  // The first part decides, so with T as a type parameter both "T" and "T.Inner" are dropped.
  if (generics.contains(name.substr(0, name.find('.')))) return false;
  // Built-in names are compared whole: "Map" is dropped, but "Map.Entry" is kept.
  return !built_in(name);
}

}  // namespace qv_arch::code::kotlin
