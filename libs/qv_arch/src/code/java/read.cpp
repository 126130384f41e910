/*
 * Turns the text of one Java file into a `Facts` record of its imports, types, members, arities
 * and function measures. `read` parses the text, flattens the tree into one preorder array and
 * walks it from entry 0; `items` sorts the top-level nodes, and `type_`, `members` and `function`
 * go down from there, handing what is left to `code`. Text, tree and array must describe the same
 * bytes, because names and keywords are cut out by byte offset. The package has to be met before
 * the types, since their scope and visibility depend on it. `local_types_` and `scopes_` act as
 * stacks: whoever walks a body puts them back to their earlier size afterwards.
 */
#include "qv_arch/code/java/read.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "code/java/reader.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::java {

namespace {

using syntax::Syntax;

// Ties a declaration's grammar kind to what is recorded for it. `word` keeps apart what
// `type_kind` merges: a record is a `class_` and an annotation type is an `interface`.
struct Declaring {
  std::string_view kind;
  std::string_view word;
  TypeKind type_kind;
  // True where the type counts as abstract even when the keyword `abstract` is not written.
  bool always_abstract;
};

// `type_` searches this by kind name and records no type when the kind is not here. A new kind of
// declaration therefore needs a row both here and in `KINDS`, where it must map to
// `Kind::type_declaration`.
constexpr Declaring DECLARING[]{
    {"class_declaration", "class", TypeKind::class_, false},
    {"record_declaration", "record", TypeKind::class_, false},
    {"enum_declaration", "enum", TypeKind::enum_, false},
    {"interface_declaration", "interface", TypeKind::interface, true},
    {"annotation_type_declaration", "annotation", TypeKind::interface, true},
};

// An empty outer name adds no dot: "" and "A" give "A", while "a.b" and "C" give "a.b.C".
std::string joined(std::string_view outer, std::string_view name) {
  return outer.empty() ? std::string(name) : std::string(outer) + "." + std::string(name);
}

// A written keyword wins over the default, so a `private` method of an interface stays private.
// Without a keyword a member is public in an interface and internal elsewhere, the same level as
// `protected`.
Visibility member_visibility(const Said& words, bool in_interface) {
  if (words.public_) return Visibility::public_;
  if (words.private_) return Visibility::private_;
  if (words.protected_) return Visibility::internal;
  return in_interface ? Visibility::public_ : Visibility::internal;
}

// The text with each byte that is no part of a UTF-8 character made "?", none
// when it is all characters: every name cut from it is text, and every span
// stays where it was.
std::optional<std::string> characters_only(std::string_view text) {
  // Valid text is the common case and is not copied; the caller goes on with its own view.
  if (qv_model::utf8::valid(text)) return std::nullopt;
  std::string kept(text);
  // The decoder reads the same buffer that is being patched. That works because only bytes it has
  // already passed are overwritten.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kept.data());
  const auto length = static_cast<std::int64_t>(kept.size());
  for (std::int64_t at = 0; at < length;) {
    const std::int64_t start = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` forward by at least one byte and gives a negative `c` for an ill-formed
    // sequence, so the loop ends. Each byte passed becomes one "?": the bytes 41 FF 42 become
    // "A?B", still three long, and later offsets hold.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) std::fill(kept.begin() + start, kept.begin() + at, '?');
  }
  return kept;
}

}  // namespace

// The grammar's own name, for kinds without a number in `KINDS`, such as `package_declaration`,
// and for telling apart kinds that share one.
std::string_view kind(TSNode node) { return Syntax::kind_name(node); }

namespace {

// Several grammar names may share a number: the five type declarations, the four type bodies and
// the two comment forms are each treated alike by the walks. Code that must tell them apart, as
// `type_` does, goes back to the name.
constexpr syntax::KindTable::Numbered KINDS[]{
    {"local_variable_declaration", syntax::kind_number(Kind::local_variable_declaration)},
    {"field_declaration", syntax::kind_number(Kind::field_declaration)},
    {"resource", syntax::kind_number(Kind::resource)},
    {"enhanced_for_statement", syntax::kind_number(Kind::enhanced_for_statement)},
    {"lambda_expression", syntax::kind_number(Kind::lambda_expression)},
    {"assignment_expression", syntax::kind_number(Kind::assignment_expression)},
    {"instanceof_expression", syntax::kind_number(Kind::instanceof_expression)},
    {"type_pattern", syntax::kind_number(Kind::type_pattern)},
    {"catch_formal_parameter", syntax::kind_number(Kind::catch_formal_parameter)},
    {"annotation", syntax::kind_number(Kind::annotation)},
    {"marker_annotation", syntax::kind_number(Kind::marker_annotation)},
    {"type_identifier", syntax::kind_number(Kind::type_identifier)},
    {"generic_type", syntax::kind_number(Kind::generic_type)},
    {"scoped_type_identifier", syntax::kind_number(Kind::scoped_type_identifier)},
    {"field_access", syntax::kind_number(Kind::field_access)},
    {"method_invocation", syntax::kind_number(Kind::method_invocation)},
    {"method_reference", syntax::kind_number(Kind::method_reference)},
    {"record_pattern", syntax::kind_number(Kind::record_pattern)},
    {"string_literal", syntax::kind_number(Kind::string_literal)},
    {"object_creation_expression", syntax::kind_number(Kind::object_creation_expression)},
    {"method_declaration", syntax::kind_number(Kind::method_declaration)},
    {"constructor_declaration", syntax::kind_number(Kind::constructor_declaration)},
    {"class_declaration", syntax::kind_number(Kind::type_declaration)},
    {"interface_declaration", syntax::kind_number(Kind::type_declaration)},
    {"enum_declaration", syntax::kind_number(Kind::type_declaration)},
    {"record_declaration", syntax::kind_number(Kind::type_declaration)},
    {"annotation_type_declaration", syntax::kind_number(Kind::type_declaration)},
    {"identifier", syntax::kind_number(Kind::identifier)},
    {"this", syntax::kind_number(Kind::this_)},
    {"type_arguments", syntax::kind_number(Kind::type_arguments)},
    {"argument_list", syntax::kind_number(Kind::argument_list)},
    {"annotated_type", syntax::kind_number(Kind::annotated_type)},
    {"formal_parameters", syntax::kind_number(Kind::formal_parameters)},
    {"formal_parameter", syntax::kind_number(Kind::formal_parameter)},
    {"spread_parameter", syntax::kind_number(Kind::spread_parameter)},
    {"enum_constant", syntax::kind_number(Kind::enum_constant)},
    {"constant_declaration", syntax::kind_number(Kind::constant_declaration)},
    {"compact_constructor_declaration", syntax::kind_number(Kind::compact_constructor_declaration)},
    {"annotation_type_element_declaration", syntax::kind_number(Kind::annotation_type_element_declaration)},
    {"enum_body_declarations", syntax::kind_number(Kind::enum_body_declarations)},
    {"class_body", syntax::kind_number(Kind::type_body)},
    {"interface_body", syntax::kind_number(Kind::type_body)},
    {"enum_body", syntax::kind_number(Kind::type_body)},
    {"annotation_type_body", syntax::kind_number(Kind::type_body)},
    {"dimensions", syntax::kind_number(Kind::dimensions)},
    {"throws", syntax::kind_number(Kind::throws)},
    {"type_parameters", syntax::kind_number(Kind::type_parameters)},
    {"modifiers", syntax::kind_number(Kind::modifiers)},
    {"public", syntax::kind_number(Kind::public_)},
    {"private", syntax::kind_number(Kind::private_)},
    {"protected", syntax::kind_number(Kind::protected_)},
    {"static", syntax::kind_number(Kind::static_)},
    {"abstract", syntax::kind_number(Kind::abstract_)},
    {"ERROR", syntax::kind_number(Kind::error)},
    {"line_comment", syntax::kind_number(Kind::comment)},
    {"block_comment", syntax::kind_number(Kind::comment)},
    {"scoped_identifier", syntax::kind_number(Kind::scoped_identifier)},
    {"asterisk", syntax::kind_number(Kind::asterisk)},
    {"superclass", syntax::kind_number(Kind::superclass)},
    {"super_interfaces", syntax::kind_number(Kind::super_interfaces)},
    {"extends_interfaces", syntax::kind_number(Kind::extends_interfaces)},
    {"type_list", syntax::kind_number(Kind::type_list)},
    {"cast_expression", syntax::kind_number(Kind::cast_expression)},
    {"catch_type", syntax::kind_number(Kind::catch_type)},
};

}  // namespace

// Built on the first call and kept for the whole run, so the reference stays valid; the language
// makes that first initialisation happen once even with several threads.
const syntax::KindTable& kinds() {
  static const syntax::KindTable TABLE(language(Grammar::java), KINDS);
  return TABLE;
}

// Field names are looked up in the grammar once, so the walks ask for fields by number instead of
// comparing strings.
const FieldIds& field_ids() {
  static const FieldIds IDS = [] {
    const TSLanguage* grammar = language(Grammar::java);
    const auto id = [&](std::string_view name) { return syntax::field_id_of(grammar, name); };
    return FieldIds{.name = id("name"),
                    .type = id("type"),
                    .body = id("body"),
                    .parameters = id("parameters"),
                    .value = id("value"),
                    .left = id("left"),
                    .right = id("right"),
                    .object = id("object"),
                    .field = id("field"),
                    .arguments = id("arguments"),
                    .declarator = id("declarator"),
                    .type_parameters = id("type_parameters")};
  }();
  return IDS;
}


// "java.util.List" gives "List", and a name with no dot is returned whole. The result is a view
// into the argument and must not outlive its text.
std::string_view last_segment(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The parser counts rows from 0 and the facts count lines from 1. The row is widened first, so
// adding 1 cannot wrap.
std::uint64_t line_of(TSNode node) { return std::uint64_t{ts_node_start_point(node).row} + 1; }

namespace {

// The keywords among the words of a stretch of text between a node's children.
void words_in(std::string_view text, Said& found) {
  // Digits, "_" and "$" belong to a word, so `static_` or `public$1` is compared whole and never
  // taken for a keyword.
  const auto word_character = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  for (std::size_t at = 0; at < text.size();) {
    if (!word_character(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    while (end < text.size() && word_character(text[end])) ++end;
    // Flags are only set, never cleared, so the findings of several stretches of text add up in
    // one `Said`.
    const std::string_view word = text.substr(at, end - at);
    if (word == "public") {
      found.public_ = true;
    } else if (word == "private") {
      found.private_ = true;
    } else if (word == "protected") {
      found.protected_ = true;
    } else if (word == "static") {
      found.static_ = true;
    } else if (word == "abstract") {
      found.abstract_ = true;
    }
    at = end;
  }
}

}  // namespace

// Collects the keywords from the gaps between a node's children, and from the gaps inside its
// `modifiers` child. In `@Deprecated public static int x;` the annotation is a child, and the "
// public static" after it is a gap that sets both flags.
Said Reader::said(At at) const {
  // A keyword is a token, and tokens are not in the array. Whatever of a
  // node's text none of its children in the array covers is its tokens and
  // white space (comments are in the array), so the words there are the
  // keywords it is said with: the text is read once rather than each token
  // stepped to by a cursor.
  Said found;
  // The lambda gets itself as `self` so that it can recurse. `modifiers` is true only for the
  // outer node, which keeps the descent to one level: annotation arguments and bodies are not
  // searched.
  const auto tokens = [&](const auto& self, At of, bool modifiers) -> void {
    const auto& entry = entries_[of];
    std::uint32_t from = ts_node_start_byte(entry.node);
    const auto gap = [&](std::uint32_t to) {
      // The sizes are unsigned, so an empty or backward gap must be skipped before the
      // subtraction, which would otherwise wrap to a huge length.
      if (to > from && to <= text_.size()) words_in(text_.substr(from, to - from), found);
    };
    // Entries are in preorder and `end` is the index just past a node's subtree, so this steps
    // from child to child without visiting what is inside them.
    for (At child = of + 1; child < entry.end; child = entries_[child].end) {
      gap(ts_node_start_byte(entries_[child].node));
      if (modifiers && kind_at(child) == Kind::modifiers) self(self, child, false);
      // `from` is the first byte not yet covered and never moves back, so text already covered by
      // an earlier child is not read as a gap.
      from = std::max(from, entries_[child].end_byte);
    }
    // The stretch after the last child. For `public static` without an annotation the `modifiers`
    // node has no children, and its whole text is read here.
    gap(entry.end_byte);
  };
  tokens(tokens, at, true);
  return found;
}

// The type parameters a declaration introduces: `<T, U>` gives T and U, and a declaration without
// any gives an empty set. `type_` and `function` merge them into the set of the enclosing scope.
Names Reader::generics(At node) const {
  Names found;
  const auto parameters = in_field(node, ids_.type_parameters);
  if (!parameters) return found;
  each_child(*parameters, [&](At parameter) {
    if (const auto name = child_of(parameter, Kind::type_identifier)) found.emplace(text(*name));
  });
  return found;
}

// Writes a type as a dotted name without its type arguments and annotations: `Outer<A>.Inner<B>`
// gives "Outer.Inner" and `@A List<String>` gives "List". It goes piece by piece because arguments
// can stand in the middle of a name, so the node's text cannot simply be cut off at the end.
std::string Reader::type_name(At node) const {
  std::string name;
  bool first = true;
  // `first` is kept apart from `name.empty()` because a piece may itself be empty and must still
  // be followed by a dot.
  const auto piece = [&](std::string_view written) {
    if (!first) name += '.';
    name += written;
    first = false;
  };
  // A qualified name nests once per dot: its parts wait on a heap stack.
  std::vector<At> open;
  for (At at = node;;) {
    const Kind at_kind = kind_at(at);
    if (at_kind == Kind::generic_type || at_kind == Kind::annotated_type) {
      // The wrapped type is the first child that is neither an annotation nor type arguments;
      // returning false from the callback ends the walk there. The loop then goes on with that
      // child in place of the wrapper.
      std::optional<At> inner;
      each_child(at, [&](At child) {
        const Kind child_kind = kind_at(child);
        if (child_kind != Kind::annotation && child_kind != Kind::marker_annotation &&
            child_kind != Kind::type_arguments) {
          inner = child;
        }
        return !inner;
      });
      if (inner) {
        at = *inner;
        continue;
      }
      piece({});
    } else if (at_kind == Kind::scoped_type_identifier) {
      // Marks where this node's parts begin on the stack, so that the reversal below leaves alone
      // the parts that outer names still have waiting.
      const std::size_t before = open.size();
      each_child(at, [&](At child) {
        const Kind child_kind = kind_at(child);
        if (child_kind == Kind::type_identifier || child_kind == Kind::scoped_type_identifier ||
            child_kind == Kind::generic_type) {
          open.push_back(child);
        }
      });
      if (open.size() == before) piece({});
      // Parts are pushed left to right but popped from the back, so the new ones are reversed. For
      // `a.b.C`, nested as (a.b).C, the stack becomes C, (a.b); popping (a.b) leaves C, b, a, and
      // the pieces come out as a, b, C.
      std::reverse(open.begin() + static_cast<std::ptrdiff_t>(before), open.end());
    } else {
      piece(text(at));
    }
    if (open.empty()) break;
    at = open.back();
    open.pop_back();
  }
  return name;
}

// The class a type names, or none for what is not a plain class type, such as `int`.
// `List<String>` gives "List", and `@A String` gives "String".
std::optional<std::string> Reader::class_type(At node) const {
  // An annotated type's own type is looked for from its last child back.
  std::vector<At> open;
  for (At at = node;;) {
    const Kind at_kind = kind_at(at);
    if (at_kind == Kind::generic_type || at_kind == Kind::scoped_type_identifier) return type_name(at);
    if (at_kind == Kind::type_identifier) {
      // `var` is parsed like a type name but names no class, so it must not be looked up as one.
      if (text(at) == "var") return std::nullopt;
      return std::string(text(at));
    }
    // Only an annotated type is opened. Its children are popped last first, so the type, which
    // follows its annotations, is reached before them.
    if (at_kind == Kind::annotated_type) each_child(at, [&](At child) { open.push_back(child); });
    if (open.empty()) return std::nullopt;
    at = open.back();
    open.pop_back();
  }
}

// Java allows white space around the dots of a name, so each part is trimmed: "java . util . List"
// gives "java.util.List". The number of dots is kept, even where a part is empty.
std::string dotted(std::string_view text) {
  std::string out;
  for (std::size_t from = 0;;) {
    const auto dot = text.find('.', from);
    out += qv_model::utf8::trim(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    out += '.';
    from = dot + 1;
  }
  return out;
}

// Looks for `@Override`, in its short or its full form, among the markers of the node's
// `modifiers`. `function` uses the answer to choose how the parameters are bound.
bool Reader::overrides(At node) const {
  bool found = false;
  each_child(node, [&](At modifiers) {
    if (kind_at(modifiers) != Kind::modifiers) return true;
    each_child(modifiers, [&](At marker) {
      if (kind_at(marker) != Kind::marker_annotation) return true;
      if (const auto name = in_field(marker, ids_.name)) {
        const auto written = text(*name);
        // A plain assignment is enough, because both walks stop as soon as `found` is true and no
        // later marker can reset it.
        found = written == "Override" || written == "java.lang.Override";
      }
      return !found;
    });
    return !found;
  });
  return found;
}

namespace {

// The symbols of string literals and dotted names. Neither the code walk nor
// the measures look inside one (a literal or a package, import or annotation
// name is read by its text), and their pieces are many.
std::span<const TSSymbol> closed_symbols() {
  // Goes through the whole symbol table because several symbols of a grammar can have the same
  // kind. The vector is static, so the returned span stays valid.
  static const std::vector<TSSymbol> SYMBOLS = [] {
    std::vector<TSSymbol> found;
    const auto count = ts_language_symbol_count(language(Grammar::java));
    for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
      const auto kind = kinds().of(static_cast<TSSymbol>(symbol));
      if (kind == syntax::kind_number(Kind::string_literal) || kind == syntax::kind_number(Kind::scoped_identifier))
        found.push_back(static_cast<TSSymbol>(symbol));
    }
    return found;
  }();
  return SYMBOLS;
}

// The kinds whose children the reader asks by field (`in_field` and
// `each_in_field`); the fields of the children of any other kind are not read.
constexpr std::string_view FIELDED[]{
    "annotation",
    "marker_annotation",
    "class_declaration",
    "interface_declaration",
    "enum_declaration",
    "record_declaration",
    "annotation_type_declaration",
    "method_declaration",
    "constructor_declaration",
    "compact_constructor_declaration",
    "annotation_type_element_declaration",
    "enum_constant",
    "formal_parameter",
    "field_declaration",
    "constant_declaration",
    "local_variable_declaration",
    "variable_declarator",
    "resource",
    "enhanced_for_statement",
    "lambda_expression",
    "assignment_expression",
    "instanceof_expression",
    "catch_formal_parameter",
    "cast_expression",
    "object_creation_expression",
    "field_access",
    "method_invocation",
};

// `FIELDED` by symbol.
const std::vector<bool>& fielded_symbols() {
  // A kind that starts to be asked by field must be added to `FIELDED` as well, or its children's
  // fields are not there to be found.
  static const std::vector<bool> MARKED = syntax::fielded(language(Grammar::java), FIELDED);
  return MARKED;
}

}  // namespace

// The first argument is not used: the facts depend on the text alone. When the text gives no tree
// or an empty array, the facts come back empty rather than as an error.
Facts read(std::string_view, std::string_view given) {
  Facts facts;
  // Owns the patched bytes when there are any. `text` is a view into it, and the tree's offsets
  // refer to it, so it has to live until the function returns.
  const auto repaired = characters_only(given);
  const std::string_view text = repaired ? std::string_view(*repaired) : given;
  auto tree = syntax::parse(Grammar::java, text);
  if (!tree) return facts;
  const TSNode root = tree->root();
  // The reader's walks and the measures step through one array of the tree.
  const syntax::Preorder order(root, closed_symbols(), fielded_symbols());
  if (order.entries().empty()) return facts;
  Reader reader(text, facts, order);
  Within within;
  // Entry 0 is the root, which is why an empty array had to be turned away above.
  reader.items(0, within);
  // Has to follow the walk, as it takes what the reader gathered on the way and completes the
  // calls with it.
  kept_in_fields(facts.calls, reader.take_kept());
  facts.functions = functions::measure(order, text, functions::JAVA_RULES);
  return facts;
}

// `within` is changed in place, so a package declaration sets the scope for the siblings after it,
// even when the declaration was found inside an error node. Error nodes are walked like the file
// itself, which still finds the types in a file with a syntax mistake. Comments and module
// declarations add nothing.
void Reader::items(At node, Within& within) {
  each_child(node, [&](At child) {
    const Kind child_kind = kind_at(child);
    if (child_kind == Kind::error) {
      // What an error node holds never marks the file as having loose code.
      const bool loose = facts_.loose;
      // Error nodes can nest, and each one costs a recursive call. Past the limit their content is
      // left out so that the call stack stays bounded.
      if (depth_ < DEPTH_LIMIT) {
        ++depth_;
        items(child, within);
        --depth_;
      }
      facts_.loose = loose;
    } else if (child_kind == Kind::comment || kind(this->node(child)) == "module_declaration") {
    } else if (kind(this->node(child)) == "package_declaration") {
      // `package_` is kept besides the scope because `type_visibility` needs the package alone,
      // without the types around a nested one.
      package_ = name(child);
      within.scope = package_;
    } else if (kind(this->node(child)) == "import_declaration") {
      import(child);
    } else if (child_kind == Kind::type_declaration) {
      guarded_type(child, within);
    } else {
      // Any other node at the top level is code outside a type; it marks the file and is still
      // read for its uses.
      facts_.loose = true;
      code(child, within, UseKind::code);
    }
  });
}

// The specifier names a class or a package, in the form `imports` resolves. `import a.B;` gives
// "a.B", `import a.*;` gives "a.*", and both `import static a.B.m;` and `import static a.B.*;`
// give "a.B".
void Reader::import(At node) {
  const std::string written = name(node);
  const bool static_ = said(node).static_;
  const bool on_demand = child_of(node, Kind::asterisk).has_value();
  std::string specifier;
  if (static_ && !on_demand) {
    // The last part of a single static import is a member, not a class, so it is cut off. A name
    // without a dot is kept whole.
    const auto dot = written.rfind('.');
    specifier = dot == std::string::npos ? written : written.substr(0, dot);
  } else if (on_demand && !static_) {
    specifier = written + ".*";
  } else {
    specifier = written;
  }
  // An import of a whole package names no class, so it adds nothing to the known types. A static
  // import adds the class it reads from.
  if (!specifier.ends_with('*')) known_types_.emplace(last_segment(specifier));
  // What the import brings in by name: "*" for a whole package, the class's simple name for a
  // single import, and nothing for a static one.
  std::vector<Named> names;
  if (!static_ && on_demand) {
    names.push_back(Named{.name = "*", .alias = "*"});
  } else if (!static_) {
    const std::string last(last_segment(specifier));
    names.push_back(Named{.name = last, .alias = last});
  }
  facts_.imports.push_back(Import::of(std::move(specifier), line(node), std::move(names)));
}

// Types nest through `type_` and `members`, so the depth is counted here, together with that of
// error nodes. A type at the limit is skipped with all it holds.
void Reader::guarded_type(At node, const Within& outer) {
  if (depth_ >= DEPTH_LIMIT) return;
  ++depth_;
  type_(node, outer);
  --depth_;
}

// A type that would be public is hidden when a part of its package is exactly "internal": in
// `a.internal.b` it is hidden, in `a.internals` it stays public. The package is asked only for
// public types and for types in an interface that have no keyword; the other levels come from the
// keyword or the default.
Visibility Reader::type_visibility(const Said& words, bool in_interface) const {
  const auto public_ = [&] {
    for (std::size_t from = 0;;) {
      const auto dot = package_.find('.', from);
      if (std::string_view(package_).substr(from, dot == std::string::npos ? std::string::npos : dot - from) ==
          "internal") {
        return Visibility::hidden;
      }
      if (dot == std::string::npos) return Visibility::public_;
      from = dot + 1;
    }
  };
  if (words.public_) return public_();
  if (words.private_) return Visibility::private_;
  if (words.protected_) return Visibility::internal;
  return in_interface ? public_() : Visibility::internal;
}

void Reader::type_(At node, const Within& outer) {
  const auto name_node = in_field(node, ids_.name);
  const std::string type(name_node ? text(*name_node) : std::string_view());
  // Added before the body is walked, so that a type's uses of its own name inside it are already
  // known.
  known_types_.insert(type);
  const auto node_kind = kind(this->node(node));
  const auto declaring = std::ranges::find(DECLARING, node_kind, &Declaring::kind);
  if (declaring == std::end(DECLARING)) return;

  // `scope` includes the package and `nested` does not: for Inner in Outer of package `a.b` they
  // are "a.b.Outer.Inner" and "Outer.Inner". The type parameters start from a copy of the outer
  // ones, so the additions made for this type do not reach its siblings.
  Within own{
      .scope = joined(outer.scope, type),
      .nested = shared_text(outer.nested ? joined(*outer.nested, type) : type),
      .type_params = outer.type_params,
      .in_interface = declaring->type_kind == TypeKind::interface,
  };
  own.type_params.merge(generics(node));

  const Said words = said(node);
  // The fact takes its scope and default visibility from `outer`, where the type is declared;
  // `own` is for what is declared inside it.
  TypeFact fact{
      .name = type,
      .scope = outer.scope,
      .kind = declaring->type_kind,
      .word = declaring->word,
      .abstract_ = declaring->always_abstract || words.abstract_,
      .visibility = type_visibility(words, outer.in_interface),
      .span = syntax::span(this->node(node)),
  };
  each_child(node, [&](At group) {
    const Kind group_kind = kind_at(group);
    if (group_kind != Kind::superclass && group_kind != Kind::super_interfaces &&
        group_kind != Kind::extends_interfaces) {
      return;
    }
    // True only for an `implements` clause. An interface that extends others is recorded with
    // false, like a class and its superclass.
    const bool implements = group_kind == Kind::super_interfaces;
    const auto add = [&](At super) {
      // Comments are entries of the array too, and one between two names would be recorded as a
      // supertype.
      if (kind_at(super) == Kind::comment) return;
      fact.supers.push_back(Super{.name = type_name(super), .line = line(super), .implements = implements});
    };
    each_child(group, [&](At child) {
      // `implements A, B` wraps its types in a list, which is opened so that each becomes its own
      // entry; a superclass stands directly in its clause.
      if (kind_at(child) == Kind::type_list) {
        each_child(child, add);
      } else {
        add(child);
      }
    });
  });
  // An index and not a reference, because nested types are added to the same vector during the
  // walk below and may move its storage. It also puts a type before the types nested in it.
  const std::size_t position = facts_.types.size();
  // Must come before the move on the next line, which empties the fact's strings.
  if (node_kind == "record_declaration") facts_.values.insert(fact.qualified());
  facts_.types.push_back(std::move(fact));

  const std::size_t local_mark = local_types_.size();
  std::vector<Member> found;
  each_child(node, [&](At child) {
    const Kind child_kind = kind_at(child);
    if (child_kind == Kind::type_body) {
      members(child, own, found);
    } else if (child_kind == Kind::formal_parameters) {
      // A record's components stand in its header, not in its body. Each becomes a public field,
      // is bound in the type's own scope, and has its type read as a field's.
      each_child(child, [&](At component) {
        if (auto component_name = in_field(component, ids_.name)) {
          found.push_back(member(*component_name, MemberKind::field, Visibility::public_, false));
          bind(own, *component_name, in_field(component, ids_.type), UseKind::field);
        }
        code(component, own, UseKind::field);
      });
    } else if (child_kind != Kind::identifier) {
      // The type's own name is skipped, as it would count as a use of itself. Modifiers, type
      // parameters and supertypes are read here.
      code(child, own, UseKind::code);
    }
  });
  // Drops the local types added while this type was read, so they cannot be seen by what follows
  // it.
  local_types_.resize(local_mark);
  facts_.types[position].members = std::move(found);
}

// Appends to `found` in source order, and calls itself for the wrapper around an enum's
// declarations, so both parts of an enum end in one list.
void Reader::members(At body, const Within& within, std::vector<Member>& found) {
  each_child(body, [&](At child) {
    const Kind child_kind = kind_at(child);
    // Asked only of the declarations that are named: the runtime looks for a
    // field among all the children.
    const auto named = [&] { return in_field(child, ids_.name); };
    if (child_kind == Kind::enum_constant) {
      if (const auto name_node = named()) found.push_back(member(*name_node, MemberKind::field, Visibility::public_, false));
      code(child, within, UseKind::code);
    } else if (child_kind == Kind::field_declaration || child_kind == Kind::constant_declaration) {
      const Visibility visibility = member_visibility(said(child), within.in_interface);
      const auto type = in_field(child, ids_.type);
      // One declaration may hold several names: `int a, b;` gives two members with the same
      // visibility, both bound to the type `int`.
      each_in_field(child, ids_.declarator, [&](At declarator) {
        const auto declared = in_field(declarator, ids_.name);
        if (!declared) return;
        found.push_back(member(*declared, MemberKind::field, visibility, false));
        bind(within, *declared, type, UseKind::field);
      });
      parts(child, within, UseKind::field);
    } else if (child_kind == Kind::method_declaration || child_kind == Kind::constructor_declaration ||
               child_kind == Kind::compact_constructor_declaration) {
      const Said words = said(child);
      const Visibility visibility = member_visibility(words, within.in_interface);
      // A method without a body in an interface is abstract though the keyword is seldom written;
      // `default` and `static` methods have a body and are not.
      const bool bodiless = within.in_interface && child_kind == Kind::method_declaration &&
                            !in_field(child, ids_.body).has_value();
      const auto name_node = named();
      // A compact constructor of a record has no parameter list of its own, so no arity is
      // recorded for it.
      if (auto parameters = in_field(child, ids_.parameters)) {
        std::uint64_t count = 0;
        each_child(*parameters, [&](At parameter) {
          const Kind parameter_kind = kind_at(parameter);
          // Counts just these two kinds, because the list may also hold comments and other nodes
          // that take no argument in a call.
          if (parameter_kind == Kind::formal_parameter || parameter_kind == Kind::spread_parameter) ++count;
        });
        arity(name_node, parameters, within, count);
      }
      function(child, within, UseKind::signature);
      if (name_node) found.push_back(member(*name_node, MemberKind::method, visibility, bodiless || words.abstract_));
    } else if (child_kind == Kind::annotation_type_element_declaration) {
      const auto name_node = named();
      // The elements of an annotation type take no parameters, so the count is 0; they are public
      // and abstract by definition.
      arity(name_node, in_field(child, ids_.parameters), within, 0);
      if (name_node) found.push_back(member(*name_node, MemberKind::method, Visibility::public_, true));
      parts(child, within, UseKind::signature);
    } else if (child_kind == Kind::enum_body_declarations) {
      // The declarations after an enum's constants sit in a node of their own, yet belong to the
      // same enum.
      members(child, within, found);
    } else if (child_kind == Kind::type_declaration) {
      // A nested type gets a fact of its own, with this type as its scope, and is not listed among
      // the members.
      guarded_type(child, within);
    } else {
      code(child, within, UseKind::code);
    }
  });
}

// The line is that of the name, so annotations and modifiers written on lines above it do not
// shift it.
Member Reader::member(At name, MemberKind member_kind, Visibility visibility, bool abstract_) const {
  return Member{
      .name = std::string(text(name)), .kind = member_kind, .visibility = visibility, .line = line(name), .abstract_ = abstract_};
}

// Records how a method can be called: its parameter count and its types without their arguments.
// `void f(Map<K, V> m, int n)` gives 2 and "(Map,int)", and an empty list gives "()".
void Reader::arity(std::optional<At> name_node, std::optional<At> parameters, const Within& within,
                   std::uint64_t count) {
  // Without an enclosing type name there is nothing to file the method under.
  if (!within.nested || within.nested->empty()) return;
  if (!name_node) return;
  std::string types = "(";
  if (parameters) {
    bool first = true;
    each_child(*parameters, [&](At parameter) {
      const auto type = in_field(parameter, ids_.type);
      if (!type) return;
      const auto written = text(*type);
      if (!first) types += ',';
      // When there is no "<", `find` gives `npos` and `substr` keeps the whole type.
      types += qv_model::utf8::trim(written.substr(0, written.find('<')));
      first = false;
    });
  }
  types += ')';
  facts_.arities.push_back(
      Arity{.of = *within.nested, .method = std::string(text(*name_node)), .params = count, .types = std::move(types)});
}

// Walks a method or constructor in a scope of its own. `how` applies to its signature: parameters,
// result, `throws` and type parameters. Modifiers and body are read as code.
void Reader::function(At node, const Within& within, UseKind how) {
  const std::size_t local_mark = local_types_.size();
  scopes_.push_back({ts_node_start_byte(this->node(node)), {}});
  Names own = generics(node);
  // `within` is copied only when the function has type parameters of its own, as the copy includes
  // the whole set; otherwise `inside` refers to the caller's.
  std::optional<Within> generic;
  if (!own.empty()) {
    generic = within;
    // `merge` moves the entries out of `own`, so `own` cannot be relied on after this.
    generic->type_params.merge(own);
  }
  const Within& inside = generic ? *generic : within;
  // An overriding method repeats parameters that its supertype has fixed, so they are bound as
  // code and not as part of this method's own signature.
  const UseKind parameter_how = overrides(node) ? UseKind::code : how;
  // A constructor has no result type; the empty optional then equals no child, and the comparison
  // below is false for each.
  const auto result = in_field(node, ids_.type);
  each_child(node, [&](At child) {
    const Kind child_kind = kind_at(child);
    if (child_kind == Kind::formal_parameters) {
      // The children come in source order, so the parameters are bound before the body that uses
      // them is read.
      parameters(child, inside, parameter_how);
      code(child, inside, how);
    } else if (child_kind == Kind::identifier || child_kind == Kind::dimensions) {
    } else if (child_kind == Kind::throws || child_kind == Kind::type_parameters || child == result) {
      code(child, inside, how);
    } else {
      code(child, inside, UseKind::code);
    }
  });
  // Undone together with the local types, so neither the parameters nor the classes declared in
  // the body stay visible to the next member.
  scopes_.pop_back();
  local_types_.resize(local_mark);
}

// Handles three forms: the single name of `x -> ...`, a list with written types, and a list of
// bare names as in `(a, b) -> ...`. Names without a written type are bound with none.
void Reader::parameters(At node, const Within& within, UseKind how) {
  if (kind_at(node) == Kind::identifier) {
    bind(within, node, std::nullopt, how);
    return;
  }
  each_child(node, [&](At child) {
    if (kind_at(child) == Kind::formal_parameter) {
      if (auto name_node = in_field(child, ids_.name)) bind(within, *name_node, in_field(child, ids_.type), how);
    } else {
      bind(within, child, std::nullopt, how);
    }
  });
}

// Only the declared type is read with `how`; initialisers, annotations and the rest are code. With
// no type field the comparison never holds and all children are read as code.
void Reader::parts(At node, const Within& within, UseKind how) {
  const auto type = in_field(node, ids_.type);
  each_child(node, [&](At child) { code(child, within, child == type ? how : UseKind::code); });
}

// Takes the first plain or dotted identifier among the direct children, so an annotation before
// `package` is passed over. Without one the result is an empty string.
std::string Reader::name(At node) const {
  std::optional<At> named;
  each_child(node, [&](At child) {
    const Kind child_kind = kind_at(child);
    if (child_kind == Kind::identifier || child_kind == Kind::scoped_identifier) named = child;
    return !named;
  });
  return named ? dotted(text(*named)) : std::string();
}

}  // namespace qv_arch::code::java
