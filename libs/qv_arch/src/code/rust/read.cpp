/*
 * Turns the text of one Rust file into facts: types, additions from impl blocks, imports, uses,
 * bindings, calls and loose names. A first pass collects exported paths and sorts names into
 * standard and project ones. A second pass walks the items and hands signatures, bodies and field
 * types to one recursive code walk, which records what it can decide at once and sets aside names
 * that may depend on an import. A closing step matches those names to imports, so it has to run
 * last. The walking methods share the depth, the hidden-module flag and the current function path.
 */
#include "qv_arch/code/rust/read.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::rust {

namespace {

using syntax::Syntax;
using Names = std::set<std::string, std::less<>>;

// Names usable in Rust code without an import. They count as standard only when the file neither
// declares nor imports the same name, so a file with its own Result type keeps it as a project
// name.
constexpr std::string_view PRELUDE[]{"Copy",
                                     "Send",
                                     "Sized",
                                     "Sync",
                                     "Unpin",
                                     "Drop",
                                     "Fn",
                                     "FnMut",
                                     "FnOnce",
                                     "Box",
                                     "ToOwned",
                                     "Clone",
                                     "PartialEq",
                                     "PartialOrd",
                                     "Eq",
                                     "Ord",
                                     "AsRef",
                                     "AsMut",
                                     "Into",
                                     "From",
                                     "Default",
                                     "Iterator",
                                     "Extend",
                                     "IntoIterator",
                                     "DoubleEndedIterator",
                                     "ExactSizeIterator",
                                     "Option",
                                     "Result",
                                     "String",
                                     "ToString",
                                     "Vec",
                                     "TryFrom",
                                     "TryInto",
                                     "FromIterator",
                                     "Future",
                                     "IntoFuture"};
// Derives that are left out when derived names are set aside for matching against imports.
constexpr std::string_view STANDARD_DERIVES[]{"Eq",    "Ord",     "Copy",      "Hash",      "Clone",
                                              "Debug", "Default", "PartialEq", "PartialOrd"};
// Node kinds that declare a type name; a name declared by one of them takes precedence over the
// same name in the prelude list.
constexpr std::string_view DECLARING[]{"struct_item", "enum_item", "union_item", "trait_item", "type_item"};

// Past this many nested steps the walk reads no deeper: a file nested to hurt
// yields fewer facts instead of overflowing a worker's stack.
constexpr int DEPTH_LIMIT = 600;

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

bool lower_start(std::string_view text) { return !text.empty() && text[0] >= 'a' && text[0] <= 'z'; }
bool upper_start(std::string_view text) { return !text.empty() && text[0] >= 'A' && text[0] <= 'Z'; }

// Without a dot, find gives npos and substr then returns the whole name.
std::string_view head(std::string_view name) { return name.substr(0, name.find('.')); }
std::string_view last_segment(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// Tree-sitter counts rows from zero, while the facts count lines from one.
std::uint64_t line_of(TSNode node) { return std::uint64_t{ts_node_start_point(node).row} + 1; }

std::string_view kind(TSNode node) { return Syntax::kind_name(node); }

// Empty text gives one empty piece and "a," gives "a" and an empty one, so callers have to expect
// empty pieces.
std::vector<std::string_view> comma_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (auto at = text.find(','); at != std::string_view::npos; at = text.find(',')) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// Attributes are compared as plain text, so spaces and line breaks go first; "#[derive( Clone,
// Copy )]" becomes "#[derive(Clone,Copy)]".
std::string without_space(std::string_view text) {
  std::string out;
  for (auto word : qv_model::utf8::words(text)) out += word;
  return out;
}

// Expects text with its white space removed. A cfg(any(...)) counts only when each alternative is
// test or a feature whose name contains test or bench: any(test,feature="test-utils") passes,
// while any(test,unix) fails because such an item also exists in ordinary builds.
bool test_attribute(std::string_view t) {
  if (t == "#[test]" || t.starts_with("#[cfg(test") || t.contains("cfg(test)")) return true;
  if (t.size() >= 15 && t.starts_with("#[cfg(all(test,")) return true;
  constexpr std::string_view open = "#[cfg(any(", close = "))]";
  // The length check comes first so that the subtraction below cannot wrap when the opening and
  // closing texts would overlap or enclose nothing.
  if (t.size() <= open.size() + close.size() || !t.starts_with(open) || !t.ends_with(close)) return false;
  const auto inside = t.substr(open.size(), t.size() - open.size() - close.size());
  return std::ranges::all_of(comma_parts(inside), [](std::string_view part) {
    if (part == "test") return true;
    constexpr std::string_view feature = "feature=";
    if (!part.starts_with(feature)) return false;
    const auto name = part.substr(feature.size());
    return name.contains("test") || name.contains("bench");
  });
}

// The derived names of a derive attribute, empty pieces dropped.
std::vector<std::string> derive_list(std::string_view inside) {
  std::vector<std::string> names;
  for (auto part : comma_parts(inside)) {
    if (!part.empty()) names.push_back(dotted(part));
  }
  return names;
}

// Every childless node under `node`, named or not, in document order; the
// cursor keeps the path, so depth costs heap.
std::vector<TSNode> leaves(TSNode node) {
  std::vector<TSNode> found;
  syntax::Cursor cursor(node);
  TSTreeCursor* at = cursor.get();
  std::size_t depth = 0;
  while (true) {
    if (ts_tree_cursor_goto_first_child(at)) {
      ++depth;
      continue;
    }
    found.push_back(ts_tree_cursor_current_node(at));
    // Climbs until a next sibling exists. Stopping at depth zero keeps the cursor from leaving the
    // starting node, and a starting node without children is itself the one leaf.
    while (depth > 0 && !ts_tree_cursor_goto_next_sibling(at)) {
      ts_tree_cursor_goto_parent(at);
      --depth;
    }
    if (depth == 0) break;
  }
  return found;
}

// A name met in code that may come from an import. It is kept until the whole file is read,
// because a use declaration may stand below the code that relies on it.
struct Pending {
  std::string name;
  SharedText by;
  // The dotted path in front of the name: fs::read is stored as name read with qualifier fs, and a
  // bare read has no qualifier.
  std::optional<std::string> qualifier;
  std::uint64_t line = 0;
};

// One entry of a struct, union or enum body, brought to a common shape before members and bindings
// are made from it.
struct Field {
  std::string name;
  Visibility visibility;
  TSNode declaring;
  // Empty for enum variants, which therefore become members but give no binding of a name to a
  // type.
  std::optional<TSNode> type;
};

// The word is a view, so it has to point at text that outlives the facts; the values used here are
// string literals.
struct Declared {
  std::string_view word;
  TypeKind kind;
};

// A union shares the struct kind, and the stored word is what still tells the two apart.
std::optional<Declared> declared_kind(std::string_view word) {
  if (word == "struct") return Declared{"struct", TypeKind::struct_};
  if (word == "union") return Declared{"union", TypeKind::struct_};
  if (word == "enum") return Declared{"enum", TypeKind::enum_};
  if (word == "trait") return Declared{"trait", TypeKind::interface};
  return std::nullopt;
}

// Walks one file and writes into the Facts it was given. Items go through item, expressions and
// types through code, and the two call each other because a function body can hold items. Names
// that need the full import list gather in pending_ until settle runs.
class Reader {
 public:
  // The path and text are kept as views and the facts as a reference, so the caller's objects must
  // live as long as the reader.
  Reader(std::string_view path, std::string_view text, Facts& facts, Names std_names,
         Names exported_paths)
      : path_(path),
        text_(text),
        facts_(facts),
        std_names_(std::move(std_names)),
        exported_paths_(std::move(exported_paths)) {}

  // Reads the children of the file root or of a module body; scope is the dotted module path,
  // empty at the top.
  void items(TSNode container, const std::string& scope);
  // Call once, after the root's items have been read, since it consults the finished import list.
  void settle();

 private:
  std::string_view text(TSNode node) const { return syntax::text(node, text_); }
  std::string_view field_text(TSNode node, std::string_view name) const {
    auto child = Syntax::field(node, name);
    return child ? text(*child) : std::string_view();
  }

  // Plain pub is public, while a restricted form such as pub(crate) is internal. With no modifier
  // the fallback holds, which differs between trait impls and other places.
  Visibility visibility(TSNode node, Visibility fallback) const {
    auto modifier = syntax::child_of(node, {"visibility_modifier"});
    if (!modifier) return fallback;
    return text(*modifier) == "pub" ? Visibility::public_ : Visibility::internal;
  }
  // Inside a hidden module a public item is lowered to internal; other visibilities stay as they
  // are.
  Visibility hidden_rule(Visibility visibility) const {
    return hidden_ && visibility == Visibility::public_ ? Visibility::internal : visibility;
  }

  Names generics(TSNode node, const Names& outer) const;
  // A declared type's name, generic names, visibility under the hidden rule, and its name as the `by` of its code.
  std::tuple<std::string, Names, Visibility, SharedText> header(TSNode node) const {
    std::string name(field_text(node, "name"));
    auto by = shared_text(name);
    return {std::move(name), generics(node, {}), hidden_rule(visibility(node, Visibility::private_)), std::move(by)};
  }
  std::optional<std::string> type_name(TSNode node) const;
  std::optional<std::string> held(TSNode node, int depth = 0) const;
  bool not_projects(std::string_view name, const Names& generics) const;

  void item(TSNode node, const std::string& scope);
  void module(TSNode node, const std::string& scope);
  void structure(TSNode node, const std::string& scope, Declared declared);
  void trait(TSNode node, const std::string& scope);
  void impl(TSNode node);
  void declared_by_macro(TSNode node, const std::string& scope);
  void loose_name(TSNode node, const std::string& scope);
  void use_(TSNode node);
  std::vector<Field> fields(TSNode body, Visibility enum_visibility) const;

  void signature_and_body(TSNode function, const SharedText& by, const Names& generics, bool signature);
  void code(TSNode node, const SharedText& by, const Names& generics, UseKind how);
  void parameter(TSNode node, const SharedText& by, const Names& generics, UseKind how);
  void bind(const SharedText& by, std::string name, TSNode type, const Names& generics, UseKind how);
  void rooted(std::string_view path, std::uint64_t line);
  void macro_path(TSNode invocation);
  // Strings that share a prefix stand together in sorted order, beginning at the first entry not
  // less than the prefix, so looking at that one entry settles the question.
  bool exported_under(const std::string& prefix) const {
    auto first = exported_paths_.lower_bound(prefix);
    return first != exported_paths_.end() && first->starts_with(prefix);
  }
  bool imported(std::string_view specifier) const { return specs_.contains(specifier); }
  // Imports must be added through here, so that specs_ and the facts stay in step; imported
  // answers from specs_ alone.
  void add_import(Import import) {
    specs_.insert(import.spec);
    facts_.imports.push_back(std::move(import));
  }
  // Qualifies a variable by its function so that equal names in different functions stay apart: x
  // in run becomes run::x, and in a function inner nested in run it becomes run::inner::x.
  std::string local(std::string_view name) const {
    return function_path_.empty() ? std::string(name) : function_path_ + "::" + std::string(name);
  }

  std::string_view path_;
  std::string_view text_;
  Facts& facts_;
  Names std_names_;
  // Sorted, so that a module asks for a prefix once instead of looking at
  // every path.
  Names exported_paths_;
  // The specs of `facts_.imports`, so that a path met in code finds its import
  // without a pass over all of them.
  Names specs_;
  // Filled by items, for derives, and by code; read by settle.
  std::vector<Pending> pending_;
  // The enclosing functions joined by "::", empty outside functions. Code that extends it puts the
  // old value back afterwards.
  std::string function_path_;
  // True while reading inside a module whose public items cannot be reached by an exported path of
  // this file.
  bool hidden_ = false;
  // Set by items just before an item is handed on, and read by structure to note the type as a
  // value type.
  bool copy_ = false;
  // One counter for item, signature_and_body and code, since they recurse through one another and
  // use the same stack.
  int depth_ = 0;
};

// Counts one nested step of the reader for as long as it lives.
class Deeper {
 public:
  // The count goes up here and down in the destructor, so early returns in the walking methods
  // leave it balanced.
  explicit Deeper(int& depth) : depth_(depth) { ++depth_; }
  ~Deeper() { --depth_; }
  // A copy would lower the count a second time on destruction, so copying is ruled out.
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;
  bool too_deep() const { return depth_ > DEPTH_LIMIT; }

 private:
  int& depth_;
};

// Starts from the outer names so that a method also sees the parameters of its impl or trait. A
// parameter's name is found either in its name field or as a bare type identifier child.
Names Reader::generics(TSNode node, const Names& outer) const {
  Names names = outer;
  auto parameters = Syntax::field(node, "type_parameters");
  if (!parameters) return names;
  for (TSNode child : syntax::children(*parameters)) {
    if (auto name = Syntax::field(child, "name")) {
      names.emplace(text(*name));
    } else if (auto type = syntax::child_of(child, {"type_identifier"})) {
      names.emplace(text(*type));
    }
  }
  return names;
}

// Peels references, pointers and generic arguments until a plain type is left: &Store<T> gives
// Store, and a::Store<T> gives a.Store. It yields nothing when a wrapper has no inner type node.
std::optional<std::string> Reader::type_name(TSNode node) const {
  while (true) {
    const auto at = kind(node);
    if (at != "generic_type" && at != "generic_type_with_turbofish" && at != "reference_type" && at != "pointer_type") {
      return dotted(text(node));
    }
    auto inner = Syntax::field(node, "type");
    if (!inner) return std::nullopt;
    node = *inner;
  }
}

// Names the type a variable gives access to, looking through references and the owning pointers
// Box, Rc and Arc. For &Arc<Store<u8>> it steps past the reference, sees Arc as the wrapper, takes
// its argument Store<u8> and returns Store. Other generics give their own name, so Vec<Store>
// returns Vec.
std::optional<std::string> Reader::held(TSNode node, int depth) const {
  // Each wrapper looked through is one level; past the limit the type gives no
  // name, so that nesting cannot exhaust the stack.
  if (depth > DEPTH_LIMIT) return std::nullopt;
  const auto at = kind(node);
  if (at == "identifier" || at == "type_identifier" || at == "scoped_identifier" || at == "scoped_type_identifier") {
    return dotted(text(node));
  }
  if (at == "reference_type" || at == "pointer_type") {
    auto inner = Syntax::field(node, "type");
    return inner ? held(*inner, depth + 1) : std::nullopt;
  }
  if (at != "generic_type" && at != "generic_type_with_turbofish") return std::nullopt;
  auto base = Syntax::field(node, "type");
  if (!base) return std::nullopt;
  auto inner = held(*base, depth + 1);
  if (!inner) return std::nullopt;
  // Comparing the last segment lets a full path such as std::sync::Arc count as the wrapper too.
  const auto wrapper = last_segment(*inner);
  if (wrapper != "Box" && wrapper != "Rc" && wrapper != "Arc") return inner;
  auto arguments = Syntax::field(node, "type_arguments");
  if (!arguments) return std::nullopt;
  // An argument that gives no name (a trait object, a slice) passes the turn
  // to the next one.
  for (TSNode argument : syntax::children(*arguments)) {
    if (auto name = held(argument, depth + 1)) return name;
  }
  return std::nullopt;
}

// The first segment decides: std.io.Read is dropped for std, and T.Item is dropped when T is a
// generic parameter in scope. Such names cannot refer to a type of the project.
bool Reader::not_projects(std::string_view name, const Names& generics) const {
  const auto first = head(name);
  return generics.contains(first) || first == "std" || first == "alloc" || first == "core" || first == "Self" ||
         std_names_.contains(first);
}

// In the syntax tree attributes are siblings that stand before their item, so they are gathered
// here over several turns of the loop, applied to the next child that is neither attribute nor
// comment, and then cleared.
void Reader::items(TSNode container, const std::string& scope) {
  bool test = false;
  bool copy = false;
  std::vector<std::pair<std::string, std::uint64_t>> derives;
  std::optional<std::string> proc_macro;
  for (TSNode child : syntax::children(container)) {
    const auto at = kind(child);
    // Skipping without clearing lets a comment stand between an attribute and its item.
    if (at == "line_comment" || at == "block_comment") continue;
    if (at == "attribute_item" || at == "inner_attribute_item") {
      const std::string t = without_space(text(child));
      // One test attribute among several is enough to mark the item.
      test = test || test_attribute(t);
      constexpr std::string_view derive = "#[derive(";
      if (t.starts_with(derive)) {
        auto after = std::string_view(t).substr(derive.size());
        if (after.ends_with(")]")) after.remove_suffix(2);
        const auto parts = comma_parts(after);
        // The piece has to be exactly Copy; a name that merely contains it does not count.
        if (std::ranges::find(parts, std::string_view("Copy")) != parts.end()) copy = true;
      }
      // Eleven characters are the opening text and the closing ")]" together, so the subtraction
      // below cannot wrap; "#[derive()]" just passes and gives no names.
      if (t.size() >= 11 && t.starts_with(derive) && t.ends_with(")]")) {
        for (auto& name : derive_list(std::string_view(t).substr(derive.size(), t.size() - derive.size() - 2)))
          derives.emplace_back(std::move(name), line_of(child));
      }
      constexpr std::string_view proc = "#[proc_macro_derive(";
      // The first such attribute before an item wins.
      if (!proc_macro && t.size() > 19 && t.starts_with(proc)) {
        std::size_t end = proc.size();
        while (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || t[end] == '_')) ++end;
        // The name ends at the first character that is no letter, digit or underscore:
        // "#[proc_macro_derive(Builder,attributes(x))]" gives Builder.
        if (end > proc.size()) proc_macro = t.substr(proc.size(), end - proc.size());
      }
      continue;
    }
    // Test items are left out of the facts. A test module without a body still matters, because
    // its code lives in another file that has to be known as a test file.
    if (test) {
      // Both places Rust allows for the module are listed. For mod checks; in src/lib.rs these are
      // src/checks.rs and src/checks/mod.rs; inside an inline module net the folder becomes
      // src/net.
      if (at == "mod_item" && !Syntax::field(child, "body")) {
        std::string folder = module_dir(path_);
        if (!scope.empty()) {
          std::string inner = scope;
          std::ranges::replace(inner, '.', '/');
          folder += "/" + inner;
        }
        while (folder.starts_with('/')) folder.erase(0, 1);
        while (folder.ends_with('/')) folder.pop_back();
        const std::string base =
            (folder.empty() ? std::string() : folder + "/") + std::string(field_text(child, "name"));
        facts_.test_files.push_back(base + ".rs");
        facts_.test_files.push_back(base + "/mod.rs");
      }
    } else {
      // The member has to be set before the call below, since structure reads it there.
      copy_ = copy;
      item(child, scope);
      if ((at == "struct_item" || at == "enum_item" || at == "union_item") && !derives.empty()) {
        const auto name = field_text(child, "name");
        // The owner is the type's name with its module scope, so Conn in module net is net.Conn.
        const auto by = shared_text(scope.empty() ? std::string(name) : scope + "." + std::string(name));
        for (const auto& [derived, line] : derives) {
          if (listed(STANDARD_DERIVES, derived)) continue;
          // A path such as serde.Serialize is split at its last dot into the name Serialize and
          // the qualifier serde, the shape settle expects.
          const auto dot = derived.rfind('.');
          if (dot == std::string::npos) {
            pending_.push_back({derived, by, std::nullopt, line});
          } else {
            pending_.push_back({derived.substr(dot + 1), by, derived.substr(0, dot), line});
          }
        }
      }
    }
    // A derive macro is known by the name in the attribute and not by its function's name, so that
    // name is added as a loose name too, at the top level of the file.
    if (proc_macro && scope.empty()) facts_.loose_names.push_back(*proc_macro);
    // Reset after each item, so that an attribute affects the item it precedes and nothing later.
    test = false;
    copy = false;
    derives.clear();
    proc_macro.reset();
  }
}

// Sends a node to the reader for its kind; other kinds are passed over. Code outside a type goes
// on with a null owner.
void Reader::item(TSNode node, const std::string& scope) {
  Deeper deeper(depth_);
  if (deeper.too_deep()) return;
  const auto at = kind(node);
  const Names none;
  if (at == "mod_item") {
    module(node, scope);
  } else if (at == "struct_item") {
    structure(node, scope, {"struct", TypeKind::struct_});
  } else if (at == "union_item") {
    structure(node, scope, {"union", TypeKind::struct_});
  } else if (at == "enum_item") {
    structure(node, scope, {"enum", TypeKind::enum_});
  } else if (at == "trait_item") {
    trait(node, scope);
  } else if (at == "impl_item") {
    impl(node);
  } else if (at == "type_item") {
    code(node, nullptr, none, UseKind::code);
  } else if (at == "function_item") {
    // Marks that the file holds code outside its types; constants and statics set the same flag.
    facts_.loose = true;
    loose_name(node, scope);
    signature_and_body(node, nullptr, none, true);
  } else if (at == "const_item" || at == "static_item") {
    facts_.loose = true;
    loose_name(node, scope);
    code(node, nullptr, none, UseKind::code);
  } else if (at == "use_declaration") {
    use_(node);
  } else if (at == "macro_invocation") {
    macro_path(node);
    declared_by_macro(node, scope);
  }
}

// Names inside modules are left out, because a loose name is stored without its scope.
void Reader::loose_name(TSNode node, const std::string& scope) {
  const auto name = field_text(node, "name");
  if (scope.empty() && !name.empty()) facts_.loose_names.emplace_back(name);
}

// A module declared without a body has its contents in another file, so there is nothing to read
// here.
void Reader::module(TSNode node, const std::string& scope) {
  auto body = Syntax::field(node, "body");
  if (!body) return;
  const std::string name(field_text(node, "name"));
  const std::string inner = scope.empty() ? name : scope + "." + name;
  bool hides = false;
  if (visibility(node, Visibility::private_) != Visibility::public_) {
    // A module that is not plain pub still shows its items when a pub use names a path through it.
    // For mod net with pub use net::Conn the exported path net.Conn starts with "net.", so net is
    // not hidden. The full scope and the bare name are both tried, since a use may start at the
    // top or at the module's parent.
    hides = !exported_under(inner + ".") && !exported_under(name + ".");
  }
  // Once hidden, nested modules stay hidden whatever their own visibility; the old state returns
  // after the body.
  const bool was = std::exchange(hidden_, hidden_ || hides);
  items(*body, inner);
  hidden_ = was;
}

// Handles the three body shapes: named fields, tuple fields and enum variants. Another kind gives
// an empty list. Variants take the enum's own visibility, because Rust gives them no modifier.
std::vector<Field> Reader::fields(TSNode body, Visibility enum_visibility) const {
  std::vector<Field> found;
  const auto at = kind(body);
  if (at == "field_declaration_list") {
    for (TSNode field : syntax::children_of(body, {"field_declaration"})) {
      found.push_back({std::string(field_text(field, "name")), visibility(field, Visibility::private_), field,
                       Syntax::field(field, "type")});
    }
  } else if (at == "ordered_field_declaration_list") {
    // Tuple fields are named by position, as code refers to them: 0, 1 and so on.
    std::size_t number = 0;
    for (TSNode type : syntax::fields(body, "type")) {
      Visibility seen = Visibility::private_;
      // In a tuple body the modifier is a sibling in front of the type and not a child of it, so
      // it is looked up backwards.
      TSNode before = ts_node_prev_named_sibling(type);
      if (!ts_node_is_null(before) && kind(before) == "visibility_modifier")
        seen = text(before) == "pub" ? Visibility::public_ : Visibility::internal;
      found.push_back({std::to_string(number++), seen, type, type});
    }
  } else if (at == "enum_variant_list") {
    for (TSNode variant : syntax::children_of(body, {"enum_variant"}))
      found.push_back({std::string(field_text(variant, "name")), enum_visibility, variant, std::nullopt});
  }
  return found;
}

// Records a struct, union or enum with its members, and also what its fields and generic bounds
// use.
void Reader::structure(TSNode node, const std::string& scope, Declared declared) {
  const auto [name, generic, seen, by] = header(node);
  std::vector<Member> members;
  if (auto body = Syntax::field(node, "body")) {
    const auto entries = fields(*body, seen);
    // Each field with a type that names a project type is bound under its bare name, which is how
    // code looks up a receiver written as self.field.
    for (const auto& entry : entries) {
      if (entry.type) bind(by, entry.name, *entry.type, generic, UseKind::field);
    }
    for (const auto& entry : entries) {
      members.push_back({entry.name, MemberKind::field, entry.visibility, line_of(entry.declaring), false});
    }
    // The bindings cover just the outer type of a field. This walk also records types deeper
    // inside, such as Store in Vec<Store>, and those held by enum variants.
    code(*body, by, generic, UseKind::field);
  }
  if (auto parameters = Syntax::field(node, "type_parameters")) code(*parameters, by, generic, UseKind::code);
  TypeFact type{.name = name,
                .scope = scope,
                .kind = declared.kind,
                .word = declared.word,
                .abstract_ = false,
                .visibility = seen,
                .span = syntax::span(node),
                .supers = {},
                .members = std::move(members)};
  // Has to come before the push, which moves the type away.
  if (copy_) facts_.values.insert(type.qualified());
  facts_.types.push_back(std::move(type));
}

// Bounds on the trait become its supertypes, and its functions become methods that share the
// trait's visibility.
void Reader::trait(TSNode node, const std::string& scope) {
  const auto [name, generic, seen, by] = header(node);
  std::vector<Super> supers;
  if (auto bounds = Syntax::field(node, "bounds")) {
    // Bounds of other kinds, such as lifetimes, give no supertype.
    for (TSNode bound : syntax::children_of(*bounds, {"type_identifier", "scoped_type_identifier", "generic_type"})) {
      auto bound_name = type_name(bound);
      if (bound_name && !not_projects(*bound_name, generic)) supers.push_back({*bound_name, line_of(bound), false});
    }
  }
  std::vector<Member> members;
  if (auto body = Syntax::field(node, "body")) {
    // A bare signature is a method without a default body, and the last member flag is true for it
    // alone.
    for (TSNode child : syntax::children_of(*body, {"function_signature_item", "function_item"})) {
      members.push_back({std::string(field_text(child, "name")), MemberKind::method, seen, line_of(child),
                         kind(child) == "function_signature_item"});
      signature_and_body(child, by, generic, true);
    }
  }
  facts_.types.push_back({.name = name,
                          .scope = scope,
                          .kind = TypeKind::interface,
                          .word = "trait",
                          .abstract_ = true,
                          .visibility = seen,
                          .span = syntax::span(node),
                          .supers = std::move(supers),
                          .members = std::move(members)});
}

// The type may be declared in another file, so an impl block is stored as an addition to a type
// name instead of being merged into a type here.
void Reader::impl(TSNode node) {
  auto type = Syntax::field(node, "type");
  if (!type) return;
  auto name = type_name(*type);
  if (!name || name->empty()) return;
  const Names generic = generics(node, {});
  const auto by = shared_text(*name);
  std::vector<Super> supers;
  auto trait = Syntax::field(node, "trait");
  if (trait) {
    auto trait_name = type_name(*trait);
    // The flag is true for a trait taken on by an impl, where a trait's own bounds pass false.
    if (trait_name && !not_projects(*trait_name, generic)) supers.push_back({*trait_name, line_of(*trait), true});
    code(*trait, by, generic, UseKind::code);
  }
  std::vector<Member> members;
  if (auto body = Syntax::field(node, "body")) {
    // Rust allows no modifier on the items of a trait impl, so they count as public there; in a
    // plain impl a missing modifier means private.
    const Visibility fallback = trait ? Visibility::public_ : Visibility::private_;
    for (TSNode child : syntax::children(*body)) {
      const auto at = kind(child);
      if (at == "function_item") {
        // For a trait impl the parameter bindings are marked as code instead of signature.
        signature_and_body(child, by, generic, !trait);
        members.push_back({std::string(field_text(child, "name")), MemberKind::method, visibility(child, fallback),
                           line_of(child), false});
      } else if (at == "const_item") {
        code(child, by, generic, UseKind::code);
        members.push_back({std::string(field_text(child, "name")), MemberKind::field, visibility(child, fallback),
                           line_of(child), false});
      } else {
        // Other entries, such as associated types, add no member but still have the types they use
        // recorded.
        code(child, by, generic, UseKind::code);
      }
    }
  }
  facts_.additions.push_back(
      {.to = *name, .supers = std::move(supers), .members = std::move(members), .span = syntax::span(node)});
}

// The inside of a macro call is a flat run of tokens and not parsed items, so declarations are
// found by a keyword directly followed by an identifier. From "pub struct Foo" it records a public
// type Foo, without members or supertypes.
void Reader::declared_by_macro(TSNode node, const std::string& scope) {
  const auto tokens = leaves(node);
  if (tokens.size() < 2) return;
  for (std::size_t at = 0; at + 1 < tokens.size(); ++at) {
    auto declared = declared_kind(text(tokens[at]));
    if (!declared || kind(tokens[at + 1]) != "identifier") continue;
    // The nearest leaves before the keyword, at most 12, nearest first.
    std::vector<std::string_view> before;
    for (std::size_t back = at; back > 0 && before.size() < 12; --back) before.push_back(text(tokens[back - 1]));
    Visibility seen = Visibility::private_;
    // The list runs backwards, so pub(crate) struct reads as ")", "crate", "(", "pub". A "("
    // directly followed by "pub" therefore means a restricted modifier, which counts as internal.
    if (!before.empty() && before[0] == ")") {
      auto open = std::ranges::find(before, std::string_view("("));
      if (open != before.end() && open + 1 != before.end() && *(open + 1) == "pub") seen = Visibility::internal;
    } else if (!before.empty() && before[0] == "pub") {
      seen = Visibility::public_;
    }
    // Where the declaration ends cannot be told from tokens, so the type starts at the line of its
    // name and takes the rest of its span from the whole macro call.
    const Span whole = syntax::span(node);
    facts_.types.push_back({.name = std::string(text(tokens[at + 1])),
                            .scope = scope,
                            .kind = declared->kind,
                            .word = declared->word,
                            .abstract_ = declared->kind == TypeKind::interface,
                            .visibility = hidden_rule(seen),
                            .span = {line_of(tokens[at + 1]), whole.end_line, whole.start, whole.end},
                            .supers = {},
                            .members = {}});
  }
}

// One list entry of a use tree per (path, local name); nested lists are walked
// with an explicit stack, and lists nested past the depth limit are left out,
// since each level copies its whole prefix.
std::vector<std::pair<std::string, std::string>> use_paths(TSNode node, std::string_view text) {
  std::vector<std::pair<std::string, std::string>> found;
  struct Step {
    TSNode node;
    std::string prefix;
    // An alias met higher up, carried down until the path it renames is reached.
    std::optional<std::string> alias;
    int depth = 0;
  };
  auto join = [](const std::string& prefix, std::string_view rest) {
    return prefix.empty() ? std::string(rest) : prefix + "." + std::string(rest);
  };
  std::vector<Step> stack{{node, "", std::nullopt, 0}};
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    if (step.depth > DEPTH_LIMIT) continue;
    const int deeper = step.depth + 1;
    const auto at = kind(step.node);
    if (at == "use_list") {
      // The stack hands back the last entry first, so pushing in reverse keeps the results in
      // source order.
      const auto children = syntax::children(step.node);
      // A comment between the entries is no path.
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        const auto child_kind = kind(*child);
        if (child_kind != "line_comment" && child_kind != "block_comment")
          stack.push_back({*child, step.prefix, step.alias, deeper});
      }
    } else if (at == "use_wildcard") {
      const auto children = syntax::children(step.node);
      // For a::* the first child is a, which gives "a.*". A star inside a list has no child of its
      // own, so the prefix supplies the path: a::{*} gives "a.*" as well.
      std::string x = children.empty() ? std::string() : dotted(syntax::text(children[0], text)) + ".";
      found.emplace_back(join(step.prefix, x + "*"), step.alias.value_or("*"));
    } else if (at == "use_as_clause") {
      auto path = Syntax::field(step.node, "path");
      if (!path) continue;
      auto alias = Syntax::field(step.node, "alias");
      // The path goes back on the stack with its alias, so a::b as c ends as the pair a.b and c.
      stack.push_back(
          {*path, step.prefix, alias ? std::optional<std::string>(syntax::text(*alias, text)) : step.alias, deeper});
    } else if (at == "scoped_use_list") {
      auto list = Syntax::field(step.node, "list");
      if (!list) continue;
      auto path = Syntax::field(step.node, "path");
      // The path grows the prefix for the whole list: a::{b, c::d} yields a.b and a.c.d.
      stack.push_back(
          {*list, path ? join(step.prefix, dotted(syntax::text(*path, text))) : step.prefix, step.alias, deeper});
    } else {
      // A plain path ends here. For a::{self} the full path is a.self, while the local name
      // becomes a.
      std::string full = join(step.prefix, dotted(syntax::text(step.node, text)));
      std::string name = step.alias.value_or(brought(full));
      found.emplace_back(std::move(full), std::move(name));
    }
  }
  return found;
}

void Reader::use_(TSNode node) {
  auto argument = Syntax::field(node, "argument");
  if (!argument) return;
  const std::uint64_t line = line_of(node);
  // Any modifier counts, pub(crate) included, because other files of the crate can import through
  // it; the exported paths gathered in read take plain pub alone.
  const bool exported = syntax::child_of(node, {"visibility_modifier"}).has_value();
  for (auto& [full, name] : use_paths(*argument, text_)) {
    // Holds the name in the source module and the local one: use a::b as c gives b and c, and a
    // glob gives a star for both.
    Named named{name == "*" ? std::string("*") : brought(full), name};
    add_import({.spec = std::move(full), .line = line, .names = {std::move(named)}, .exported = exported});
  }
}

// Reads a function from its parameters to its body. The signature flag decides how parameter
// bindings are marked; types in the signature are recorded as signature uses either way.
void Reader::signature_and_body(TSNode function, const SharedText& by, const Names& outer, bool signature) {
  Deeper deeper(depth_);
  if (deeper.too_deep()) return;
  const Names generic = generics(function, outer);
  const auto name = field_text(function, "name");
  const std::string was = function_path_;
  // Set before the parameters are read, so that they are bound under the same qualified names the
  // body looks up.
  function_path_ = local(name);
  std::uint64_t count = 0;
  if (auto parameters = Syntax::field(function, "parameters")) {
    for (TSNode child : syntax::children_of(*parameters, {"parameter"})) {
      // The self receiver is another node kind and is not counted: fn put(&self, key: Key) has one
      // parameter.
      ++count;
      parameter(child, by, generic, signature ? UseKind::signature : UseKind::code);
      for (TSNode type : syntax::fields(child, "type")) code(type, by, generic, UseKind::signature);
    }
  }
  // Arity is noted just for functions that belong to a type; free functions have no owner to file
  // it under.
  if (by) facts_.arities.push_back({.of = *by, .method = std::string(name), .params = count, .types = std::nullopt});
  for (TSNode type : syntax::fields(function, "return_type")) code(type, by, generic, UseKind::signature);
  for (TSNode type : syntax::fields(function, "type_parameters")) code(type, by, generic, UseKind::signature);
  if (auto body = Syntax::field(function, "body")) code(*body, by, generic, UseKind::code);
  function_path_ = was;
}

// A destructuring pattern has no single name to bind, so such parameters give no binding.
void Reader::parameter(TSNode node, const SharedText& by, const Names& generics, UseKind how) {
  auto pattern = Syntax::field(node, "pattern");
  if (!pattern || kind(*pattern) != "identifier") return;
  if (auto type = Syntax::field(node, "type")) bind(by, local(text(*pattern)), *type, generics, how);
}

// Notes that a variable or field holds a project type. Types without a usable name, generic
// parameters and standard types are dropped, so later lookups find nothing for them.
void Reader::bind(const SharedText& by, std::string name, TSNode type, const Names& generics, UseKind how) {
  auto held_name = held(type);
  if (!held_name || not_projects(*held_name, generics)) return;
  facts_.bindings.push_back(
      {.by = by, .name = std::move(name), .type_name = std::move(*held_name), .how = how, .line = line_of(type)});
}

// A path written in full in code, such as serde_json::from_str, uses a crate without a use line,
// so an import of its first segment is added. Path keywords are skipped, and so are capitalised
// roots, which by Rust convention are types.
void Reader::rooted(std::string_view path, std::uint64_t line) {
  const std::string first(head(path));
  if (first.empty() || first == "self" || first == "Self" || first == "crate" || first == "super" ||
      !lower_start(first))
    return;
  // Keeps one import per root, at the line where it was first met.
  if (imported(first)) return;
  add_import(Import::of(first, line, {{first, first}}));
}

// A macro named by its path, as cfg_if::cfg_if! is, in code or as an item of
// its own, uses the crate at the path's root.
void Reader::macro_path(TSNode invocation) {
  auto macro = Syntax::field(invocation, "macro");
  // A macro called by a bare name has no path and so gives no crate.
  if (!macro || kind(*macro) != "scoped_identifier") return;
  if (auto path = Syntax::field(*macro, "path")) rooted(dotted(text(*path)), line_of(invocation));
}

// The variable at the root of a receiver expression, when there is one.
std::optional<TSNode> receiver(TSNode node) {
  // Peels parentheses, references, unary operators and ? until a variable is left: (&x) gives x.
  // For self.store it gives the field store; other field chains and call results give nothing.
  while (true) {
    const auto at = kind(node);
    if (at == "identifier") return node;
    if (at == "field_expression") {
      auto value = Syntax::field(node, "value");
      if (!value || kind(*value) != "self") return std::nullopt;
      return Syntax::field(node, "field");
    }
    if (at != "try_expression" && at != "unary_expression" && at != "reference_expression" &&
        at != "parenthesized_expression")
      return std::nullopt;
    const std::uint32_t count = ts_node_named_child_count(node);
    if (count == 0) return std::nullopt;
    // The operand is the last named child, since a mut in &mut x is a named node in front of it.
    node = ts_node_named_child(node, count - 1);
  }
}

// Walks expressions and types and records what they use on behalf of the owner by. The use kind is
// handed down, so a type found inside a call or a field takes the kind of that surrounding node.
void Reader::code(TSNode node, const SharedText& by, const Names& generics, UseKind how) {
  Deeper deeper(depth_);
  if (deeper.too_deep()) return;
  const auto at = kind(node);
  if (at == "parameters") {
    how = UseKind::signature;
  } else if (at == "call_expression" || at == "struct_expression") {
    how = UseKind::construct;
  } else if (at == "field_declaration" || at == "ordered_field_declaration_list") {
    how = UseKind::field;
  }

  // A declaration inside a body is read as an item of its own with an empty scope. Nested
  // functions are handled further down instead, so that they keep the surrounding owner.
  if (at == "mod_item" || at == "struct_item" || at == "enum_item" || at == "union_item" || at == "trait_item" ||
      at == "impl_item" || at == "use_declaration") {
    item(node, "");
    return;
  }
  // Just the right-hand side is walked, because the alias's own name is a declaration and not a
  // use.
  if (at == "type_item" || at == "type_binding") {
    if (auto type = Syntax::field(node, "type")) code(*type, by, this->generics(node, generics), how);
    return;
  }
  if (at == "line_comment" || at == "block_comment" || at == "attribute_item" || at == "string_literal") return;
  // The arguments of a macro are unparsed tokens, so the path it is called by is what can be
  // recorded.
  if (at == "macro_invocation") {
    macro_path(node);
    return;
  }
  if (at == "type_identifier" || at == "scoped_type_identifier") {
    auto name = type_name(node);
    if (name && !not_projects(*name, generics)) facts_.uses.push_back({*name, by, line_of(node), how});
    return;
  }
  if (at == "scoped_identifier") {
    auto path = Syntax::field(node, "path");
    auto name = Syntax::field(node, "name");
    if (path && name) {
      const std::string p = dotted(text(*path));
      const std::string m(text(*name));
      const std::uint64_t line = line_of(node);
      rooted(p, line);
      const auto last = last_segment(p);
      // Rust naming decides what the path means. In fs::read the lower-case fs is a module, so
      // read waits for the import that brought fs in. In Store::open the capitalised Store is a
      // type, so it is recorded as used and open as reached.
      if (lower_start(last) && last != "self") {
        pending_.push_back({m, by, p, line});
      } else if (upper_start(last) && !not_projects(p, generics)) {
        facts_.uses.push_back({p, by, line, how});
        facts_.reached.push_back({by, m});
      }
      // Returning here keeps the parts of the path from being visited again as separate
      // identifiers.
      return;
    }
  }
  // Generics declared here are visible to the children alone. A nested function extends the
  // function path, while a closure keeps that of its surroundings.
  if (at == "function_item" || at == "closure_expression") {
    const Names inner = this->generics(node, generics);
    const std::string was = function_path_;
    if (at == "function_item") function_path_ = local(field_text(node, "name"));
    for (TSNode child : syntax::children(node)) code(child, by, inner, how);
    function_path_ = was;
    return;
  }

  if (at == "parameter") {
    parameter(node, by, generics, UseKind::code);
  } else if (at == "identifier") {
    // This may be a plain local variable; settle keeps just those names that match an import.
    pending_.push_back({std::string(text(node)), by, std::nullopt, line_of(node)});
  } else if (at == "let_declaration") {
    auto pattern = Syntax::field(node, "pattern");
    if (pattern && kind(*pattern) == "identifier") {
      std::optional<TSNode> type = Syntax::field(node, "type");
      // Without a written type, the value can reveal it: Store::new() and Store::default() give
      // the path Store, Store(1) gives the capitalised function name, and Store { .. } gives the
      // struct name. Other calls reveal nothing, since their return type is not known here.
      if (!type) {
        auto value = Syntax::field(node, "value");
        if (value && kind(*value) == "call_expression") {
          if (auto function = Syntax::field(*value, "function")) {
            const auto function_kind = kind(*function);
            if (function_kind == "scoped_identifier") {
              const auto called = field_text(*function, "name");
              if (called == "default" || called == "new") type = Syntax::field(*function, "path");
            } else if (function_kind == "identifier" && upper_start(text(*function))) {
              type = function;
            }
          }
        } else if (value && kind(*value) == "struct_expression") {
          type = Syntax::field(*value, "name");
        }
      }
      // The name is qualified by the function, matching how the receiver of a field access is
      // looked up.
      if (type) bind(by, local(text(*pattern)), *type, generics, UseKind::code);
    }
  } else if (at == "field_expression") {
    if (auto field = Syntax::field(node, "field")) {
      std::string member(text(*field));
      if (auto value = Syntax::field(node, "value")) {
        if (auto root = receiver(*value)) {
          // A local variable gets its function path, as bind stored it, while a field of self
          // keeps its bare name, as structure stored it. The two forms have to agree with the
          // bindings.
          std::string on = kind(*root) == "identifier" ? local(text(*root)) : std::string(text(*root));
          // The member is copied here because the push below moves it away.
          facts_.calls.push_back({by, std::move(on), member});
        }
      }
      // The member is noted even when the receiver has no known root.
      facts_.reached.push_back({by, std::move(member)});
    }
  }
  // Parameters, let statements and field accesses also end up here, so the types and values inside
  // them are walked after their own facts are written.
  for (TSNode child : syntax::children(node)) code(child, by, generics, how);
}

// Matches the names set aside during the walk to the imports of the file, and adds an import for a
// module path that has none.
void Reader::settle() {
  struct Local {
    std::string name;
    // An index and not a pointer, because the import list may grow, and move in memory, while
    // entries are being settled.
    std::uint64_t import;
  };
  std::unordered_map<std::string, Local> by_alias;
  for (std::uint64_t at = 0; at < facts_.imports.size(); ++at) {
    for (const auto& named : facts_.imports[at].names) {
      // A glob brings in names that cannot be listed from this file, so it offers no alias to
      // match.
      if (named.name == "*" || named.alias == "*") continue;
      // When two imports share a local name, the first one in the list is kept.
      by_alias.try_emplace(named.alias, Local{named.name, at});
    }
  }
  // Keeps one record for each owner, name and import, at the line met first. A null owner is
  // entered as an empty string.
  std::set<std::tuple<std::string, std::string, std::uint64_t>> written;
  auto through = [&](const Pending& entry, const std::string& name, std::uint64_t import) {
    if (!written.emplace(entry.by ? *entry.by : std::string(), name, import).second) return;
    facts_.through.push_back({.by = entry.by, .import = import, .name = name, .line = entry.line});
  };
  for (const auto& entry : pending_) {
    // A bare name without a matching import is dropped here; it is usually a local variable or a
    // function of this file.
    if (!entry.qualifier) {
      if (auto found = by_alias.find(entry.name); found != by_alias.end())
        through(entry, found->second.name, found->second.import);
      continue;
    }
    const std::string& qualifier = *entry.qualifier;
    // An alias is a single segment, so a dotted qualifier cannot match one. With use std::fs, the
    // call fs::read() finds fs and is recorded as read through that import.
    if (!qualifier.contains('.')) {
      if (auto found = by_alias.find(qualifier); found != by_alias.end()) {
        through(entry, entry.name, found->second.import);
        continue;
      }
    }
    // The path is already imported as a whole, perhaps by an earlier turn of this loop.
    if (imported(qualifier)) continue;
    const std::string name(last_segment(qualifier));
    // For a::b::run() with no fitting import this adds the import a.b under the local name b.
    add_import(Import::of(qualifier, entry.line, {{name, name}}));
  }
}

}  // namespace

// Returns empty facts when parsing gives no tree. Otherwise it prepares the name sets, runs the
// reader, settles the pending names and measures the functions.
Facts read(std::string_view path, std::string_view text) {
  auto tree = syntax::parse(Grammar::rust, text);
  if (!tree) return Facts{};
  const TSNode root = tree->root();

  Names exported_paths;
  Names standard;
  Names project;
  // The name sets have to be complete before the reader starts, since a use line may stand below
  // the code or module that it affects.
  for (TSNode declaration : syntax::find(root, {"use_declaration"}, {})) {
    auto argument = Syntax::field(declaration, "argument");
    if (!argument) continue;
    const auto pairs = use_paths(*argument, text);
    auto modifier = syntax::child_of(declaration, {"visibility_modifier"});
    const bool public_ = modifier && syntax::text(*modifier, text) == "pub";
    for (const auto& [full, name] : pairs) {
      // The five characters of "self." are cut off, so that self.net.Conn is found under the
      // prefix "net." when a module asks whether it is exported.
      if (public_) exported_paths.insert(full.starts_with("self.") ? full.substr(5) : full);
      // The local name is sorted by where its path starts: use std::io::Read as R makes R a
      // standard name.
      const auto first = head(full);
      (first == "std" || first == "core" || first == "alloc" ? standard : project).insert(name);
    }
  }
  // Names declared by the file's own types join the project names, so that they win over the
  // prelude below.
  syntax::walk(root, [&](TSNode node) {
    if (listed(DECLARING, kind(node))) {
      if (auto name = Syntax::field(node, "name")) project.emplace(syntax::text(*name, text));
    }
    return true;
  });
  for (auto name : PRELUDE) {
    if (!project.contains(name)) standard.emplace(name);
  }

  // The reader writes into this object by reference, so it is created first and returned after the
  // reader has finished.
  Facts facts;
  Reader reader(path, text, facts, std::move(standard), std::move(exported_paths));
  reader.items(root, "");
  // Needs the imports gathered by the call above.
  reader.settle();
  facts.functions = functions::measure(root, text, functions::RUST_RULES);
  return facts;
}

}  // namespace qv_arch::code::rust
