/*
 * Turns the text of one Go file into a `Facts` record of its imports, types, methods, loose names,
 * bindings and arities. `read` parses the text, lays the tree out as one pre-order array and hands
 * both to a `Reader`, which keeps references to them, so text, tree and array must outlive it.
 * `header` runs first because the type records built by `main` take the package name it stores.
 * `main` then sends each top-level declaration to its own method, and code inside declarations
 * goes through `traverse`, whose visitor decides how the children are read. A `Place` travels
 * along to say which type owns the code and which type parameters are in scope. `finish` adds the
 * function measures and moves the result out.
 */
#include "qv_arch/code/golang/read.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "code/golang/reader.hpp"
#include "qv_arch/code/golang/imports.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/measure.hpp"

namespace qv_arch::code::golang {

namespace {

using syntax::Syntax;

// Names that `type_name` answers with nothing, so they give no binding and no super. The array
// size must match the list: a larger one would leave empty views at the end, and `built_in("")`
// would turn true.
constexpr std::array<std::string_view, 23> BUILT_IN{
    "any",     "bool", "byte",  "comparable", "complex64", "complex128", "error",  "float32",
    "float64", "int",  "int8",  "int16",      "int32",     "int64",      "nil",    "rune",
    "string",  "uint", "uint8", "uint16",     "uint32",    "uint64",     "uintptr"};

// The code points of a text; a byte that starts no character is skipped.
template <class F>
void each_character(std::string_view text, F&& use) {
  // The ICU macro works on signed 32-bit offsets, hence the casts in both directions.
  std::int32_t at = 0;
  const auto size = static_cast<std::int32_t>(text.size());
  while (at < size) {
    const std::int32_t start = at;
    UChar32 character = 0;
    // Moves `at` past the sequence it decodes, so `start` has to be saved before it. A malformed
    // sequence gives a negative character, and the loop goes on behind it.
    U8_NEXT(text.data(), at, size, character);
    if (character >= 0)
      use(character, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
  }
}

// Letters, the underscore and three classes of number make up a word. `shape` relies on this to
// find where a package qualifier begins and ends.
bool word_character(UChar32 character) {
  if (character == '_' || u_hasBinaryProperty(character, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(character);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Whether the first character of the text has the Unicode property.
bool starts_with(std::string_view text, UProperty property) {
  std::int32_t at = 0;
  UChar32 character = 0;
  // `U8_NEXT` reads a byte before it checks any length, so an empty text must be turned away
  // first.
  if (text.empty()) return false;
  U8_NEXT(text.data(), at, static_cast<std::int32_t>(text.size()), character);
  return character >= 0 && u_hasBinaryProperty(character, property);
}

// The comma has no space after it, in keeping with the compact type texts `shape` produces, so
// signatures can be compared as plain strings.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ',';
    out += part;
  }
  return out;
}

// A parameter list's entries: its declarations, comments left out.
std::vector<TSNode> entries(std::optional<TSNode> list) {
  // A missing list, as for a function without a result, counts as one with no entries.
  if (!list) return {};
  return syntax::children_of(*list, {"parameter_declaration", "variadic_parameter_declaration"});
}

// How many names an entry declares; an unnamed one counts once.
std::size_t names_of(TSNode entry) { return std::max<std::size_t>(1, named_fields(entry, "name").size()); }

// `kind_of` answers from this table alone, so a new member of `Kind` needs a row here before any
// visitor can meet it.
constexpr syntax::KindTable::Numbered KINDS[]{
    {"type_declaration", syntax::kind_number(Kind::type_declaration)},
    {"type_identifier", syntax::kind_number(Kind::type_identifier)},
    {"qualified_type", syntax::kind_number(Kind::qualified_type)},
    {"var_spec", syntax::kind_number(Kind::var_spec)},
    {"short_var_declaration", syntax::kind_number(Kind::short_var_declaration)},
    {"func_literal", syntax::kind_number(Kind::func_literal)},
    {"generic_type", syntax::kind_number(Kind::generic_type)},
    {"pointer_type", syntax::kind_number(Kind::pointer_type)},
    {"argument_list", syntax::kind_number(Kind::argument_list)},
    {"parenthesized_type", syntax::kind_number(Kind::parenthesized_type)},
    {"call_expression", syntax::kind_number(Kind::call_expression)},
    {"composite_literal", syntax::kind_number(Kind::composite_literal)},
    {"selector_expression", syntax::kind_number(Kind::selector_expression)},
    {"literal_value", syntax::kind_number(Kind::literal_value)},
    {"return_statement", syntax::kind_number(Kind::return_statement)},
    {"assignment_statement", syntax::kind_number(Kind::assignment_statement)},
    {"block", syntax::kind_number(Kind::block)},
    {"identifier", syntax::kind_number(Kind::identifier)},
    {"expression_list", syntax::kind_number(Kind::expression_list)},
    {"parenthesized_expression", syntax::kind_number(Kind::parenthesized_expression)},
    {"unary_expression", syntax::kind_number(Kind::unary_expression)},
    {"keyed_element", syntax::kind_number(Kind::keyed_element)},
    {"literal_element", syntax::kind_number(Kind::literal_element)},
    {"type_assertion_expression", syntax::kind_number(Kind::type_assertion_expression)},
    {"parameter_declaration", syntax::kind_number(Kind::parameter_declaration)},
    {"const_spec", syntax::kind_number(Kind::const_spec)},
};

}  // namespace

// Filled during static initialisation, so another source file's static initialisers must not count
// on it. The ids belong to the Go grammar and are compared with the `field` of entries in the
// file's walk.
const FieldIds FIELDS = [] {
  const TSLanguage* grammar = language(Grammar::go);
  const auto id = [&](std::string_view name) { return syntax::field_id_of(grammar, name); };
  return FieldIds{.name = id("name"),
                  .type = id("type"),
                  .arguments = id("arguments"),
                  .operand = id("operand"),
                  .field = id("field"),
                  .function = id("function"),
                  .left = id("left"),
                  .right = id("right"),
                  .value = id("value"),
                  .body = id("body"),
                  .key = id("key"),
                  .parameters = id("parameters"),
                  .result = id("result"),
                  .type_parameters = id("type_parameters")};
}();

// The table is built on the first call and shared by later ones; the language makes that first
// construction thread-safe. Symbol numbers have meaning only within one grammar, so the symbol
// must come from a Go tree.
Kind kind_of(TSSymbol symbol) {
  static const syntax::KindTable TABLE(language(Grammar::go), KINDS);
  return static_cast<Kind>(TABLE.of(symbol));
}

namespace {

// The kinds whose children's fields the passes ask: by a field look-up or a
// `descend_in`, or a type's own name, which is no use of it. Under every other
// kind no child's field is read, so the walk leaves it unasked. A type
// declaration is read apart, but in a broken file the parts that name its
// types can stand outside it.
constexpr std::string_view FIELDED[]{
    "call_expression",
    "composite_literal",
    "generic_type",
    "func_literal",
    "keyed_element",
    "short_var_declaration",
    "assignment_statement",
    "selector_expression",
    "var_spec",
    "const_spec",
    "unary_expression",
    "type_assertion_expression",
    "function_declaration",
    "method_declaration",
    "method_elem",
    "parameter_declaration",
    "type_spec",
    "type_alias",
};

// A pass that starts to ask for fields under another kind must have that kind added to `FIELDED`,
// or the walk holds no field for its children and comparisons with `FIELDS` fail there.
const std::vector<bool>& fielded_symbols() {
  static const std::vector<bool> MARKED = syntax::fielded(language(Grammar::go), FIELDED);
  return MARKED;
}

}  // namespace

std::uint64_t line_of(TSNode node) { return std::uint64_t{ts_node_start_point(node).row} + 1; }

std::string_view kind(TSNode node) { return Syntax::kind_name(node); }

std::optional<TSNode> field(TSNode node, std::string_view name) { return Syntax::field(node, name); }

std::vector<TSNode> named_fields(TSNode node, std::string_view name) {
  auto found = syntax::fields(node, name);
  // In `a, b int` the comma can carry the field as well as the names. Counted in, it would make
  // three names of two and spoil the parameter count in `arity`.
  std::erase_if(found, [](TSNode each) { return !ts_node_is_named(each); });
  return found;
}

bool built_in(std::string_view name) { return std::ranges::find(BUILT_IN, name) != BUILT_IN.end(); }

// Only the first character counts. An empty name, one that starts with `_`, and one in a script
// without upper case all come out internal.
Visibility exported(std::string_view name) {
  return starts_with(name, UCHAR_UPPERCASE) ? Visibility::public_ : Visibility::internal;
}

Member member(std::string_view name, MemberKind kind, std::uint64_t line, bool abstract_) {
  return Member{
      .name = std::string(name), .kind = kind, .visibility = exported(name), .line = line, .abstract_ = abstract_};
}

// The dot is written even if a part is missing, so the result can be split at its last dot, as
// `types` does for embedded fields.
std::string qualified(TSNode node, std::string_view text) {
  const auto package = field(node, "package");
  const auto name = field(node, "name");
  return std::string(package ? syntax::text(*package, text) : std::string_view()) + "." +
         std::string(name ? syntax::text(*name, text) : std::string_view());
}

// Peels one layer per turn. `*(pkg.List[int])` goes through the pointer, the parentheses and the
// generic type, and ends as "pkg.List". A slice, map or function type sets no `next`, and the
// answer is none.
std::optional<std::string> type_name(TSNode node, std::string_view text) {
  // Pointers and parentheses nest without bound: a loop, not a call per level.
  while (true) {
    const auto at = kind(node);
    if (at == "type_identifier") {
      const auto name = syntax::text(node, text);
      // The check covers plain names only; a qualified name such as `pkg.error` is returned as
      // written.
      if (name.empty() || built_in(name)) return std::nullopt;
      return std::string(name);
    }
    if (at == "qualified_type") return qualified(node, text);
    std::optional<TSNode> next;
    if (at == "generic_type") {
      next = field(node, "type");
    } else if (at == "pointer_type" || at == "parenthesized_type") {
      if (ts_node_named_child_count(node) > 0) next = ts_node_named_child(node, 0);
    }
    if (!next) return std::nullopt;
    node = *next;
  }
}

// Three passes, each needing the one before. `map[string] pkg.Item` loses its space, has no empty
// interface to replace, and then loses the qualifier: "map[string]Item".
std::string shape(std::string_view text) {
  std::string compact;
  each_character(text, [&](UChar32 character, std::string_view bytes) {
    if (!u_isUWhiteSpace(character)) compact += bytes;
  });
  std::string plain;
  constexpr std::string_view empty_interface = "interface{}";
  // White space is already gone, so `interface { }` matches here too. Stepping by bytes cannot
  // split a character wrongly, since the text looked for is ASCII and the other bytes are copied
  // in order.
  for (std::size_t at = 0; at < compact.size();) {
    if (std::string_view(compact).substr(at).starts_with(empty_interface)) {
      plain += "any";
      at += empty_interface.size();
    } else {
      plain += compact[at++];
    }
  }
  std::string out;
  std::string word;
  each_character(plain, [&](UChar32 character, std::string_view bytes) {
    if (word_character(character)) {
      word += bytes;
      return;
    }
    // A dot after a word in lower case marks that word as a package: both are dropped. With no
    // word before it the dot stays, so the `...` in `func(...int)` survives, and a word that
    // begins in upper case is kept with its dot.
    if (character == '.' && !word.empty() && starts_with(word, UCHAR_LOWERCASE)) {
      word.clear();
      return;
    }
    // Any other character ends the word, which is now known not to be a qualifier and can be
    // written out.
    out += word;
    out += bytes;
    word.clear();
  });
  // A text that ends in a word, such as "int", has met no character to flush it.
  out += word;
  return out;
}

namespace detail {

// `levels` holds one entry for each ancestor from the start node down, so its back is the step the
// current node's parent returned. A skipped node keeps its whole subtree from the visitor.
void traverse(const syntax::Preorder& order, std::uint32_t start, UseKind how, Visitor visit, void* context) {
  // The step a node gave its children, and whether a block encloses them.
  struct Level {
    Step step;
    bool under_block;
  };
  const auto& at = order.entries()[start];
  const Kind start_kind = kind_of(at.symbol);
  // The start node is visited as if it had no parent: no field, and not under a block even if one
  // encloses it in the file.
  const Step first = visit(context, Visit{at.node, 0, how, false, start_kind, start});
  if (first.kind == Step::Kind::skip) return;
  syntax::PreorderCursor walker(order, start);
  if (!walker.goto_first_child()) return;
  std::vector<Level> levels{{first, start_kind == Kind::block}};
  while (true) {
    const auto& entry = walker.entry();
    const TSNode here = entry.node;
    // Unnamed nodes, such as punctuation and keywords, are neither visited nor entered.
    if (entry.named) {
      const Level& parent = levels.back();
      // With `descend_in` the chosen use goes to children in that one field; their siblings fall
      // back to plain code.
      const UseKind given = parent.step.kind == Step::Kind::descend_in && entry.field != parent.step.field
                                ? UseKind::code
                                : parent.step.how;
      // Copied out because the `push_back` below may move the vector's storage and leave `parent`
      // dangling.
      const bool under_block = parent.under_block;
      const Kind known = kind_of(entry.symbol);
      const Step step = visit(context, Visit{here, entry.field, given, under_block, known, walker.at()});
      // The cursor moves down only if the visitor did not skip, and a leaf leaves it in place.
      // Both cases fall through to the sibling search.
      if (step.kind != Step::Kind::skip && walker.goto_first_child()) {
        levels.push_back({step, under_block || known == Kind::block});
        continue;
      }
    }
    // On to the next sibling, climbing out of every level that has none left.
    while (!walker.goto_next_sibling()) {
      // The level goes before the cursor climbs. When the start node's own level is popped the
      // walk ends at once, so it never strays to the start node's siblings.
      levels.pop_back();
      if (levels.empty()) return;
      walker.goto_parent();
    }
  }
}

}  // namespace detail

Facts read(std::string_view, std::string_view text) {
  auto tree = syntax::parse(Grammar::go, text);
  // No tree means an empty record, which the caller cannot tell from that of an empty file.
  if (!tree) return Facts{};
  const syntax::Preorder order(tree->root(), {}, fielded_symbols());
  std::vector<std::uint32_t> top;
  // Entry 0 is the root. The check keeps an empty walk from being indexed.
  if (!order.entries().empty()) order.each_named_child(0, [&](std::uint32_t child) { top.push_back(child); });
  Reader reader(text, order);
  reader.header(top);
  reader.main(top);
  return reader.finish();
}

// Moves the record out, so a reader can be finished once and is of no use afterwards.
Facts Reader::finish() {
  facts_.functions = functions::measure(order_, text_, functions::GO_RULES);
  return std::move(facts_);
}

// The bridge for callers that hold a tree node instead of an index, chiefly `types`. A null node,
// or one not found in the walk, records nothing.
void Reader::code(TSNode node, UseKind how, const Place& place) {
  // Every node the reader walks from is a node of the file's tree.
  if (ts_node_is_null(node)) return;
  if (const auto start = order_.find(node)) code_at(*start, how, place);
}

void Reader::code_at(std::uint32_t index, UseKind how, const Place& place) {
  // `place` can be captured by reference because the walk is over before this call returns.
  traverse(order_, index, how, [&](const Visit& visit) { return uses(visit, place); });
}

void Reader::header(std::span<const std::uint32_t> top) {
  for (const std::uint32_t index : top) {
    const TSNode node = node_at(index);
    const auto at = kind(node);
    if (at == "package_clause") {
      // An absent package clause leaves `package_` empty, and the types read later get an empty
      // scope.
      if (auto name = syntax::child_of(node, {"package_identifier"})) package_ = std::string(text(*name));
      continue;
    }
    if (at != "import_declaration") continue;
    std::vector<TSNode> specs;
    // Specs in `import ( ... )` sit in a list, while that of `import "fmt"` hangs directly on the
    // declaration. Both forms are gathered so the loop below treats them alike.
    for (const TSNode list : syntax::children_of(node, {"import_spec_list"})) {
      for (const TSNode spec : syntax::children_of(list, {"import_spec"})) specs.push_back(spec);
    }
    for (const TSNode spec : syntax::children_of(node, {"import_spec"})) specs.push_back(spec);
    for (const TSNode spec : specs) {
      const auto path = field(spec, "path");
      if (!path) continue;
      // A path may be quoted with `"` or with backquotes; the quotes go, so `"net/http"` is
      // recorded as net/http.
      auto written = text(*path);
      while (!written.empty() && (written.front() == '"' || written.front() == '`')) written.remove_prefix(1);
      while (!written.empty() && (written.back() == '"' || written.back() == '`')) written.remove_suffix(1);
      if (written.empty()) continue;
      // Taken before the `push_back`, so it is the position the new import is about to get.
      const std::uint64_t index = facts_.imports.size();
      facts_.imports.push_back(Import::new_(std::string(written), line_of(spec)));
      std::optional<std::string> local;
      if (const auto name = field(spec, "name")) {
        // A blank or dot import has a name of another kind. It stays in the imports but gets no
        // alias, as no qualifier can refer to it.
        if (kind(*name) == "package_identifier") local = std::string(text(*name));
      } else {
        local = package_name(written);
      }
      if (local && !local->empty()) aliases_.emplace_back(std::move(*local), index);
    }
  }
  // Must wait until `aliases_` is complete: the keys are views into its strings, and growth of the
  // vector would move them and leave short ones dangling. `try_emplace` keeps the earliest import
  // when two share a local name.
  for (const auto& [name, index] : aliases_) first_alias_.try_emplace(name, index);
}

// Top nodes are taken in source order. Variables, constants and functions mark the file as having
// loose code; types and methods do not.
void Reader::main(std::span<const std::uint32_t> top) {
  const Place empty;
  for (const std::uint32_t index : top) {
    const TSNode node = node_at(index);
    const auto at = kind(node);
    if (at == "package_clause" || at == "import_declaration") continue;
    if (at == "var_declaration" || at == "const_declaration") {
      facts_.loose = true;
      loose_names(index);
      code_at(index, UseKind::code, empty);
    } else if (at == "type_declaration") {
      types(node, empty, false);
    } else if (at == "method_declaration") {
      method(index);
    } else if (at == "function_declaration") {
      facts_.loose = true;
      loose_names(index);
      // The function's own type parameters go in as generics, so in `func Map[T any](v T)` the
      // parameter `v` gets no binding to a type named T. There is no owning type, hence the null
      // scope.
      function(index, Place{.generics = parameters(node), .scope = nullptr, .receiver = std::nullopt});
    } else {
      // Whatever else stands at the top, such as the remains of a broken declaration, is still
      // walked for its uses.
      code_at(index, UseKind::code, empty);
    }
  }
}

// Works out the place from the receiver, then reads the rest as a function. For `func (s *Set[K])
// Add(v K)` the scope is "Set", the generics are K and the receiver is `s`.
void Reader::method(std::uint32_t index) {
  const TSNode node = node_at(index);
  Place place;
  const auto receiver = field(node, "receiver");
  const auto declared = receiver ? syntax::child_of(*receiver, {"parameter_declaration"}) : std::nullopt;
  if (declared) {
    if (const auto type = field(*declared, "type")) {
      if (auto name = type_name(*type, text_)) place.scope = shared_text(*name);
      TSNode inside = *type;
      // `type_name` peels these layers too but returns just a string; here the node itself is
      // needed to reach the type arguments.
      while ((kind(inside) == "parenthesized_type" || kind(inside) == "pointer_type") &&
             ts_node_named_child_count(inside) > 0) {
        inside = ts_node_named_child(inside, 0);
      }
      if (const auto arguments = field(inside, "type_arguments")) {
        if (const auto start = order_.find(*arguments)) {
          traverse(order_, *start, UseKind::code, [&](const Visit& visit) {
            // The names in a receiver's brackets declare type parameters and do not use types, so
            // they join the generics before the signature and body are read.
            if (visit.known == Kind::type_identifier) place.generics.emplace_back(text(visit.node));
            return Step::descend(UseKind::code);
          });
        }
      }
    }
    if (const auto name = field(*declared, "name")) place.receiver = std::string(text(*name));
  }
  // Without a nameable receiver type there is nothing to add the method to, yet its code is still
  // read below.
  if (place.scope) {
    if (const auto name = field(node, "name")) {
      const auto method_name = text(*name);
      // Recorded as an addition to a type known by name, since Go lets a method stand in another
      // file of the package than its type.
      facts_.additions.push_back(Addition{.to = *place.scope,
                                          .supers = {},
                                          .members = {member(method_name, MemberKind::method, line_of(*name), false)},
                                          .span = syntax::span(node)});
      arity(node, method_name, *place.scope);
    }
  }
  function(index, place);
}

void Reader::loose_names(std::uint32_t index) {
  // A function carries its name as a field of its own node; variable and constant declarations do
  // not and go on to the scan.
  if (const auto name = field_at(index, FIELDS.name)) {
    facts_.loose_names.emplace_back(text(node_at(*name)));
    return;
  }
  // The specs met by a walk over the named nodes, none looked inside.
  const auto entries = order_.entries();
  // `end` is the index just past a node's subtree, so setting `at` to it jumps over everything
  // inside. In `var a, b = 1, func() { var c int }` the scan takes `a` and `b` from the spec and
  // jumps, never meeting `c`.
  for (std::uint32_t at = index + 1, end = entries[index].end; at < end;) {
    const Kind known = kind_at(at);
    if (!entries[at].named || known == Kind::var_spec || known == Kind::const_spec) {
      if (entries[at].named) {
        each_named(at, [&](std::uint32_t name) {
          if (entries[name].field == FIELDS.name && kind_at(name) == Kind::identifier) {
            facts_.loose_names.emplace_back(text(node_at(name)));
          }
        });
      }
      at = entries[at].end;
    } else {
      // A named node that is no spec, such as the list of a grouped declaration, is stepped into
      // by moving on one entry.
      ++at;
    }
  }
}

// Reads each type of one declaration into a `TypeFact`, while its field types, constraints and
// signatures are walked with the new type as their scope. A spec without a name or a type is
// passed over.
void Reader::types(TSNode node, const Place& place, bool local) {
  if (type_depth_ >= TYPE_DEPTH) return;
  ++type_depth_;
  // Stays true for everything nested within a local type and is put back at the end. The depth
  // check comes before it, so its early return has nothing to undo.
  const bool was_local = std::exchange(local_, local_ || local);
  bool grouped = false;
  // A parenthesis directly under the declaration marks a group, which decides the span further
  // down.
  for (std::uint32_t at = 0, count = ts_node_child_count(node); at < count && !grouped; ++at) {
    grouped = kind(ts_node_child(node, at)) == "(";
  }
  for (const TSNode spec : syntax::children_of(node, {"type_spec", "type_alias"})) {
    const auto name_node = field(spec, "name");
    const auto type = field(spec, "type");
    const std::string_view name = name_node ? text(*name_node) : std::string_view();
    if (name.empty() || !type) continue;
    // Type parameters of the enclosing place remain visible, and the type's own are added to them.
    Place inner{.generics = place.generics, .scope = shared_text(name), .receiver = std::nullopt};
    for (auto& generic : parameters(spec)) inner.generics.push_back(std::move(generic));
    if (const auto parameters = field(spec, "type_parameters")) code(*parameters, UseKind::code, inner);
    for (const TSNode error : syntax::children_of(spec, {"ERROR"})) code(error, UseKind::code, inner);

    TypeFact fact{.name = std::string(name), .scope = package_};
    const auto shape_kind = kind(*type);
    if (kind(spec) == "type_alias") {
      // An alias gets neither members nor supers; the aliased type is only walked for its uses.
      code(*type, UseKind::code, inner);
      fact.kind = TypeKind::class_;
      fact.word = "alias";
    } else if (shape_kind == "interface_type") {
      for (const TSNode element : syntax::children(*type)) {
        if (kind(element) == "method_elem") {
          const auto method_name = field(element, "name");
          const std::string_view named = method_name ? text(*method_name) : std::string_view();
          // Interface methods have no body and so are abstract. The `continue` below keeps them
          // from being taken for embedded types.
          fact.members.push_back(member(named, MemberKind::method, line_of(element), true));
          arity(element, named, name);
          if (const auto at = order_.find(element)) signature(*at, inner);
          continue;
        }
        // A single named child can be an embedded type, as in `io.Reader`. A union such as `A | B`
        // has two and yields no super, though its names are still walked as code.
        if (ts_node_named_child_count(element) == 1) {
          if (auto embedded = type_name(ts_node_named_child(element, 0), text_)) {
            fact.supers.push_back(Super{.name = std::move(*embedded), .line = line_of(element), .implements = false});
          }
        }
        code(element, UseKind::code, inner);
      }
      fact.kind = TypeKind::interface;
      fact.word = "interface";
      fact.abstract_ = true;
    } else if (shape_kind == "struct_type") {
      if (const auto list = syntax::child_of(*type, {"field_declaration_list"})) {
        for (const TSNode declaration : syntax::children_of(*list, {"field_declaration"})) {
          const auto field_type = field(declaration, "type");
          if (!field_type) continue;
          code(*field_type, UseKind::field, inner);
          const auto named = type_name(*field_type, text_);
          const auto names = named_fields(declaration, "name");
          // `a, b *Node` gives two members and two bindings to Node. A field of type `[]int` is a
          // member too, but has no named type to bind.
          for (const TSNode each : names) {
            const auto field_name = text(each);
            fact.members.push_back(Member{.name = std::string(field_name),
                                          .kind = MemberKind::field,
                                          .visibility = exported(field_name),
                                          .line = line_of(each),
                                          .abstract_ = false});
            if (named) bound(field_name, *named, UseKind::field, line_of(each), inner);
          }
          // An embedded field takes its name from its type. `pkg.Base` becomes the member Base,
          // bound to "pkg.Base", and is also recorded as a super under the full name.
          if (names.empty() && named) {
            const auto dot = named->rfind('.');
            const std::string_view embedded =
                dot == std::string::npos ? std::string_view(*named) : std::string_view(*named).substr(dot + 1);
            const auto line = line_of(declaration);
            fact.members.push_back(member(embedded, MemberKind::field, line, false));
            bound(embedded, *named, UseKind::field, line, inner);
            fact.supers.push_back(Super{.name = *named, .line = line, .implements = false});
          }
        }
      }
      fact.kind = TypeKind::struct_;
      fact.word = "struct";
    } else {
      // `type Handler func(Request)` uses Request in a signature, while `type Items []Item` holds
      // Item as a field would.
      code(*type, shape_kind == "function_type" ? UseKind::signature : UseKind::field, inner);
      fact.kind = TypeKind::class_;
      fact.word = "type";
    }
    // A type declared in a function body is private whatever the case of its first letter.
    fact.visibility = local ? Visibility::private_ : exported(name);
    // Within a group each type spans its own spec; a lone type spans the whole declaration, `type`
    // keyword included.
    fact.span = syntax::span(grouped ? spec : node);
    facts_.types.push_back(std::move(fact));
  }
  local_ = was_local;
  --type_depth_;
}

// Constraints first, then signature, then body. A declaration without a body, as Go allows for
// functions implemented elsewhere, stops after the signature.
void Reader::function(std::uint32_t index, const Place& place) {
  if (const auto parameters = field_at(index, FIELDS.type_parameters)) code_at(*parameters, UseKind::signature, place);
  signature(index, place);
  if (const auto body = field_at(index, FIELDS.body)) code_at(*body, UseKind::code, place);
}

void Reader::signature(std::uint32_t index, const Place& place) {
  if (const auto parameters = field_at(index, FIELDS.parameters)) {
    code_at(*parameters, UseKind::signature, place);
    bind_parameters(*parameters, UseKind::signature, place);
  }
  if (const auto result = field_at(index, FIELDS.result)) {
    code_at(*result, UseKind::signature, place);
    // Named results are bound as code, unlike parameters, because they act as variables of the
    // body. A bare result type holds no parameter declarations, so nothing is bound for it.
    bind_parameters(*result, UseKind::code, place);
  }
}

void Reader::bind_parameters(std::uint32_t list, UseKind how, const Place& place) {
  each_named(list, [&](std::uint32_t declaration) {
    // Variadic parameters are left out: inside the function `items ...Item` is a slice, not an
    // Item.
    if (kind_at(declaration) != Kind::parameter_declaration) return;
    const auto type = field_at(declaration, FIELDS.type);
    if (!type) return;
    const auto named = type_name(node_at(*type), text_);
    if (!named) return;
    // An unnamed parameter has no child in the name field and so gives no binding, though its type
    // was walked by `signature`.
    each_named(declaration, [&](std::uint32_t name) {
      if (entry(name).field == FIELDS.name) bound(text(node_at(name)), *named, how, line_of(node_at(name)), place);
    });
  });
}

void Reader::bound(std::string_view name, std::string_view type_name, UseKind how, std::uint64_t line,
                   const Place& place) {
  // The blank name can never be referred to, and a type parameter names no declared type. Every
  // binding the declarations make goes through this check.
  if (name == "_" || std::ranges::find(place.generics, type_name) != place.generics.end()) return;
  facts_.bindings.push_back(Binding{
      .by = place.scope, .name = std::string(name), .type_name = std::string(type_name), .how = how, .line = line});
}

// One declaration may hold several names: `[K, V any]` gives K and V. The constraints are not
// returned.
std::vector<std::string> Reader::parameters(TSNode node) const {
  std::vector<std::string> names;
  const auto list = field(node, "type_parameters");
  if (!list) return names;
  for (const TSNode declaration : syntax::children_of(*list, {"type_parameter_declaration"})) {
    for (const TSNode name : named_fields(declaration, "name")) names.emplace_back(text(name));
  }
  return names;
}

std::vector<std::string> Reader::types_of(std::span<const TSNode> entries) const {
  std::vector<std::string> out;
  for (const TSNode entry : entries) {
    const auto type = field(entry, "type");
    if (!type) continue;
    std::string written = shape(text(*type));
    if (kind(entry) == "variadic_parameter_declaration") written = "..." + written;
    // Repeats the type for each name, so `a, b int` gives "int" twice and the list lines up with
    // the parameter count.
    for (std::size_t name = 0; name < names_of(entry); ++name) out.push_back(written);
  }
  return out;
}

// For `Do(a, b int, r io.Reader) (n int, err error)` the count is 3 and the types read
// "(int,int,Reader)(int,error)". Parameter names leave no trace, so methods that differ only in
// them compare equal.
void Reader::arity(TSNode node, std::string_view name, std::string_view of) {
  const auto parameters = entries(field(node, "parameters"));
  std::uint64_t count = 0;
  for (const TSNode entry : parameters) count += names_of(entry);
  std::string result;
  if (const auto written = field(node, "result")) {
    // A result list is rebuilt entry by entry to drop its names; a bare result such as `error` is
    // written without parentheses, and no result adds nothing.
    result =
        kind(*written) == "parameter_list" ? "(" + joined(types_of(entries(written))) + ")" : shape(text(*written));
  }
  facts_.arities.push_back(Arity{.of = std::string(of),
                                 .method = std::string(name),
                                 .params = count,
                                 .types = "(" + joined(types_of(parameters)) + ")" + result});
}

}  // namespace qv_arch::code::golang
