// The entry: the repair passes before the final parse, the pieces of a file
// that stays broken, the file's package and imports, its top-level walk and
// the names that came through its imports.
#include "qv_arch/code/kotlin/read.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <ranges>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "code/kotlin/reader.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::kotlin {

namespace {

using syntax::Syntax;
using Ranges = std::set<std::pair<std::uint32_t, std::uint32_t>>;

// At most this many passes blank what the grammar cannot take before the last parse.
constexpr int REPAIRS = 4;

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The code point that ends before `at`, or -1.
UChar32 before(std::string_view text, std::size_t at) {
  if (at == 0) return -1;
  auto offset = static_cast<std::int32_t>(at);
  UChar32 character = 0;
  U8_PREV(text.data(), 0, offset, character);
  return character;
}

// The run of letters and digits (and "_" when asked) that starts at `at`.
std::string_view word_at(std::string_view text, std::size_t at, bool underscore) {
  auto offset = static_cast<std::int32_t>(at);
  const auto size = static_cast<std::int32_t>(text.size());
  std::int32_t end = offset;
  while (offset < size) {
    UChar32 character = 0;
    U8_NEXT(text.data(), offset, size, character);
    if (character < 0 || !(u_isalnum(character) || (underscore && character == '_'))) break;
    end = offset;
  }
  return text.substr(at, static_cast<std::size_t>(end) - at);
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && space(text[at])) ++at;
  return at;
}

constexpr std::string_view DECLARING_WORDS[]{"fun", "val", "var", "class", "object", "interface", "typealias"};
constexpr std::string_view CONTEXT_FOLLOWERS[]{"fun",       "val",      "var",     "class",     "object",
                                               "public",    "private",  "suspend", "interface", "internal",
                                               "protected", "override", "inline",  "operator",  "infix"};

bool listed(std::span<const std::string_view> words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// A declaring keyword the grammar took for an infix call: the annotations in
// front of the expression it ends are what split the declaration.
void misread_keywords(TSNode node, std::span<const TSNode> ancestors, std::string_view text, Ranges& out) {
  const bool keyword = std::ranges::any_of(syntax::children_of(node, {"identifier"}), [&](TSNode name) {
    return listed(DECLARING_WORDS, syntax::text(name, text));
  });
  if (!keyword) return;
  auto at = ancestors.rbegin();
  while (at != ancestors.rend() && kind(*at) == "infix_expression") ++at;
  for (; at != ancestors.rend() && kind(*at) == "annotated_expression"; ++at) {
    for (const auto annotation : syntax::children_of(*at, {"annotation"}))
      out.emplace(ts_node_start_byte(annotation), ts_node_end_byte(annotation));
  }
}

// An annotation after a colon (a use-site target the grammar split) or before an accessor.
void misplaced_annotation(TSNode node, std::string_view text, Ranges& out) {
  const auto start = ts_node_start_byte(node);
  const auto end = ts_node_end_byte(node);
  std::size_t back = std::min<std::size_t>(start, text.size());
  while (back > 0 && space(text[back - 1])) --back;
  if (back > 0 && text[back - 1] == ':') {
    out.emplace(start, end);
    return;
  }
  const auto after = word_at(text, skip_space(text, std::min<std::size_t>(end, text.size())), true);
  if (after == "get" || after == "set") out.emplace(start, end);
}

// Runs of two or more "$" that open a string: the multi-dollar strings the grammar does not know.
void dollar_runs(std::string_view text, Ranges& out) {
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '$') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && text[end] == '$') ++end;
    if (end - at >= 2 && end < text.size() && text[end] == '"')
      out.emplace(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end));
    at = end;
  }
}

// Context receiver lists in front of a declaration, which the grammar does not know.
void context_receivers(std::string_view text, Ranges& out) {
  constexpr std::string_view OPENING = "context(";
  // Each "(" with its ")", matched in one pass, so that a text of many
  // unclosed lists is not scanned to its end once for each.
  std::map<std::size_t, std::size_t> closing;
  if (text.find(OPENING) != std::string_view::npos) {
    std::vector<std::size_t> open;
    for (std::size_t index = 0; index < text.size(); ++index) {
      if (text[index] == '(') open.push_back(index);
      if (text[index] == ')' && !open.empty()) {
        closing.emplace(open.back(), index);
        open.pop_back();
      }
    }
  }
  for (auto at = text.find(OPENING); at != std::string_view::npos; at = text.find(OPENING, at + 1)) {
    const UChar32 previous = before(text, at);
    if (previous >= 0 && (u_isalnum(previous) || previous == '_' || previous == '.')) continue;
    const auto matched = closing.find(at + OPENING.size() - 1);
    if (matched == closing.end()) continue;
    const std::size_t close = matched->second;
    const auto next = skip_space(text, close + 1);
    const bool follows = next < text.size() && (text[next] == '(' || text[next] == '@');
    if (follows || listed(CONTEXT_FOLLOWERS, word_at(text, next, false)))
      out.emplace(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(close + 1));
  }
}

// What a pass over the subtree of `start` finds to blank, `ancestors` holding
// the nodes it lies in. Where `met` is given, the nodes below `start` the pass
// meets are added to it, as the measuring walk adds those it meets. Kept out
// of the visitor, which runs at every node and calls it at few.
[[gnu::noinline]] void look(TSNode start, std::vector<TSNode>& ancestors, bool broken, std::string_view text, Ranges& out,
          std::vector<Met>* met = nullptr) {
  const std::size_t outside = ancestors.size();
  // Where the nodes open below `start` stand among those met, for their ends.
  std::vector<std::uint32_t> open;
  const Symbols& table = symbols();
  syntax::Cursor cursor(start);
  TSTreeCursor* at = cursor.get();
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(at);
    const TSSymbol symbol = ts_node_symbol(node);
    const Kind here = table.kind(symbol);
    const bool is_named = table.named(node, symbol);
    const bool below = met && ancestors.size() > outside;
    if (below) {
      const auto index = static_cast<std::uint32_t>(met->size());
      met->push_back({.node = node, .end = index + 1, .named = is_named, .kind = here});
    }
    if (here == Kind::infix_expression) misread_keywords(node, ancestors, text, out);
    if (broken && here == Kind::annotation && is_named) misplaced_annotation(node, text, out);
    // In a tree without errors only named nodes are looked at, and a node
    // with no named child below it has none to show.
    if ((broken || ts_node_named_child_count(node) > 0) && ts_tree_cursor_goto_first_child(at)) {
      if (below) open.push_back(static_cast<std::uint32_t>(met->size() - 1));
      ancestors.push_back(node);
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(at)) {
      if (ancestors.size() == outside) break;
      ts_tree_cursor_goto_parent(at);
      ancestors.pop_back();
      if (met && ancestors.size() > outside) {
        (*met)[open.back()].end = static_cast<std::uint32_t>(met->size());
        open.pop_back();
      }
    }
    if (ancestors.size() == outside) break;
  }
}

void broken_only(std::string_view text, Ranges& out) {
  dollar_runs(text, out);
  context_receivers(text, out);
}

// What a pass over a tree with errors finds to blank.
Ranges to_blank(TSNode root, std::string_view text) {
  Ranges out;
  std::vector<TSNode> ancestors;
  look(root, ancestors, true, text, out);
  broken_only(text, out);
  return out;
}

// The same for a tree without errors, looked for on the walk that measures its
// functions: the measuring walk passes over what `look` then walks itself.
// The nodes that walk meets are kept for the walk of the code.
// The array of the nodes met in the last file this thread read, kept for the
// next one, which seldom outgrows it.
thread_local std::vector<Met> SPARE_MET;
// Past this many nodes (some MiB) an array is freed, not kept.
constexpr std::size_t KEPT_MET = std::size_t{1} << 18;

class Blanks final : public functions::Visitor {
 public:
  // Where not `seek`, the walk only keeps the nodes it meets, in an array of
  // its own.
  explicit Blanks(std::string_view text, bool seek = true) : text_(text), seek_(seek) {
    if (seek_) met_ = std::exchange(SPARE_MET, {});
    met_.clear();
  }

  void visit(TSNode node, std::span<const TSNode> ancestors, bool passed) override {
    visit_symbol(node, ts_node_symbol(node), ancestors, passed);
  }

  void visit_symbol(TSNode node, TSSymbol symbol, std::span<const TSNode> ancestors, bool passed) override {
    // The nodes open around this one are the first of those open around the last.
    while (open_.size() > ancestors.size()) close();
    open_.push_back(static_cast<std::uint32_t>(met_.size()));
    const Kind here = symbols_.kind(symbol);
    met_.push_back({.node = node, .end = 0, .named = symbols_.named(node, symbol), .kind = here});
    if (passed) {
      // An import or the package header holds names only, and a node with
      // no named child shows nothing: neither is walked.
      if (here != Kind::import_ && here != Kind::package_header && ts_node_named_child_count(node) > 0) {
        // What it meets is kept too: the walk of the code finds a string's
        // templates there.
        chain_.assign(ancestors.begin(), ancestors.end());
        look(node, chain_, false, text_, found_, &met_);
      }
    } else if (seek_ && here == Kind::infix_expression) {
      misread_keywords(node, ancestors, text_, found_);
    }
  }

  Ranges& found() { return found_; }
  // Those met, once the walk is over.
  std::vector<Met> met() {
    while (!open_.empty()) close();
    return std::move(met_);
  }

 private:
  void close() {
    met_[open_.back()].end = static_cast<std::uint32_t>(met_.size());
    open_.pop_back();
  }

  std::string_view text_;
  bool seek_ = true;
  const Symbols& symbols_ = symbols();
  Ranges found_;
  std::vector<TSNode> chain_;
  std::vector<Met> met_;
  std::vector<std::uint32_t> open_;
};

// Each character becomes one blank and each line feed stays, the stretch padded
// to its byte length: every other offset and line is kept.
void blank(std::string& text, std::uint32_t start, std::uint32_t end) {
  end = std::min<std::uint32_t>(end, static_cast<std::uint32_t>(text.size()));
  if (start >= end) return;
  std::string stretch;
  auto offset = static_cast<std::int32_t>(start);
  const auto stop = static_cast<std::int32_t>(end);
  while (offset < stop) {
    const bool line_feed = text[static_cast<std::size_t>(offset)] == '\n';
    UChar32 character = 0;
    U8_NEXT(text.data(), offset, stop, character);
    stretch += line_feed ? '\n' : ' ';
  }
  stretch.resize(end - start, ' ');
  text.replace(start, end - start, stretch);
}

// Where a broken file is cut: at each line that starts flush left with
// something that can open a declaration, unless an annotation line leads it.
std::vector<TSPoint> cuts(std::string_view text, std::vector<std::uint32_t>& offsets) {
  std::vector<TSPoint> points{{0, 0}};
  offsets = {0};
  constexpr std::string_view CONTINUING = ")*,./:=?]}";
  std::uint32_t row = 0;
  bool after_annotation = false;
  for (std::size_t at = 0; at < text.size(); ++row) {
    auto feed = text.find('\n', at);
    const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
    std::string_view line = text.substr(at, next - at);
    while (!line.empty() && space(line.back())) line.remove_suffix(1);
    if (!line.empty() && line.front() != ' ' && line.front() != '\t' &&
        CONTINUING.find(line.front()) == std::string_view::npos) {
      if (at != 0 && !after_annotation) {
        points.push_back({row, 0});
        offsets.push_back(static_cast<std::uint32_t>(at));
      }
      after_annotation = line.front() == '@';
    }
    at = next;
  }
  points.push_back({row, 0});
  offsets.push_back(static_cast<std::uint32_t>(text.size()));
  return points;
}

std::vector<syntax::Tree> pieces(syntax::Tree final, std::string_view text) {
  std::vector<syntax::Tree> trees;
  std::vector<std::uint32_t> offsets;
  const auto points = cuts(text, offsets);
  if (points.size() < 3) {
    trees.push_back(std::move(final));
    return trees;
  }
  const TSLanguage* grammar = language(Grammar::kotlin);
  for (std::size_t index = 0; index + 1 < points.size(); ++index) {
    const TSRange range{.start_point = points[index],
                        .end_point = points[index + 1],
                        .start_byte = offsets[index],
                        .end_byte = offsets[index + 1]};
    if (auto tree = syntax::parse(grammar, text, range)) trees.push_back(std::move(*tree));
  }
  return trees;
}

// What may stand between a declaration and the annotations that lead it.
bool leads(Kind what) {
  return what == Kind::line_comment || what == Kind::block_comment || what == Kind::annotated_expression;
}

struct Prepared {
  std::string_view source;
  // The source with what the repair passes blanked, once they blank anything:
  // most files are read as they are, with no copy.
  std::optional<std::string> repaired;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blanked;
  std::vector<syntax::Tree> trees;
  // Those of the one tree, where they were measured on the pass that found nothing to blank.
  std::optional<std::vector<functions::FunctionFact>> functions;
  // The nodes of the one tree that walk met, with it.
  std::vector<Met> met;

  // The text the trees were parsed from.
  std::string_view text() const { return repaired ? std::string_view(*repaired) : source; }
};

std::optional<Prepared> prepare(std::string_view source) {
  Prepared out{.source = source, .repaired = {}, .blanked = {}, .trees = {}, .functions = {}, .met = {}};
  for (int pass = 0;; ++pass) {
    const std::string_view text = out.text();
    auto tree = syntax::parse(Grammar::kotlin, text);
    if (!tree) return std::nullopt;
    Ranges found;
    if (pass < REPAIRS && !ts_node_has_error(tree->root())) {
      // Most files need no repair: their tree is the one read, and so it is
      // measured on the same walk that looks for what to blank.
      Blanks blanks(text);
      auto measured = functions::measure(tree->root(), text, functions::KOTLIN_RULES, &blanks);
      found = std::move(blanks.found());
      if (found.empty()) {
        out.functions = std::move(measured);
        // A file of more nodes than an index can tell is read by cursors.
        if (ts_node_descendant_count(tree->root()) < ABSENT) out.met = blanks.met();
      }
    } else if (pass < REPAIRS) {
      found = to_blank(tree->root(), text);
    }
    if (found.empty()) {
      if (ts_node_has_error(tree->root())) {
        out.trees = pieces(std::move(*tree), text);
      } else {
        out.trees.push_back(std::move(*tree));
      }
      return out;
    }
    if (!out.repaired) out.repaired.emplace(source);
    for (const auto& [start, end] : found) {
      blank(*out.repaired, start, end);
      out.blanked.emplace_back(start, end);
    }
  }
}

}  // namespace

void Reader::leading(TSNode node, const Place& place) {
  const auto start = ts_node_start_byte(node);
  for (const auto& [from, to] : blanked) {
    if (to > start || to > text.size() || to > source.size()) continue;
    const auto between = text.substr(to, start - to);
    if (!std::ranges::all_of(between, space)) continue;
    std::string_view stretch = source.substr(from, to - from);
    while (stretch.starts_with('@')) stretch.remove_prefix(1);
    if (const auto colon = stretch.find(':');
        colon != std::string_view::npos && stretch.substr(0, colon).find('(') == std::string_view::npos)
      stretch.remove_prefix(colon + 1);
    auto offset = std::int32_t{0};
    const auto size = static_cast<std::int32_t>(stretch.size());
    std::int32_t end = 0;
    while (offset < size) {
      UChar32 character = 0;
      U8_NEXT(stretch.data(), offset, size, character);
      if (character < 0 || !(u_isalnum(character) || character == '.' || character == '_' || character == '`')) break;
      end = offset;
    }
    const auto line = 1 + static_cast<std::uint64_t>(std::ranges::count(source.substr(0, from), '\n'));
    use_(aliased(stretch.substr(0, static_cast<std::size_t>(end))), place, line, UseKind::code);
  }
  std::vector<TSNode> before;
  const auto found = std::ranges::lower_bound(siblings, start, {}, ts_node_start_byte);
  if (found != siblings.end() && ts_node_eq(*found, node)) {
    for (auto at = found; at != siblings.begin();) {
      const TSNode sibling = *--at;
      if (!leads(kind_of(sibling))) break;
      before.push_back(sibling);
    }
  } else {
    for (TSNode sibling = ts_node_prev_named_sibling(node); !ts_node_is_null(sibling);
         sibling = ts_node_prev_named_sibling(sibling)) {
      if (!leads(kind_of(sibling))) break;
      before.push_back(sibling);
    }
  }
  for (const TSNode sibling : before) {
    if (kind_of(sibling) == Kind::annotated_expression) code(sibling, place, UseKind::code, 0);
  }
}

namespace {

void package_or_import(Reader& reader, TSNode node) {
  // The name, the star and the alias, on one pass over the children.
  std::optional<TSNode> qualified;
  std::optional<TSNode> alias;
  bool star = false;
  syntax::each_child(node, [&](TSTreeCursor* at) {
    const TSNode child = ts_tree_cursor_current_node(at);
    if (!ts_node_is_named(child)) {
      star = star || kind(child) == "*";
    } else if (const Kind what = kind_of(child); !qualified && what == Kind::qualified_identifier) {
      qualified = child;
    } else if (!alias && what == Kind::identifier) {
      alias = child;
    }
    return true;
  });
  if (!qualified) return;
  const std::string name = dotted(reader.text_of(*qualified));
  if (kind_of(node) == Kind::package_header) {
    reader.facts.package = name;
    reader.package = name;
    return;
  }
  if (star) {
    reader.facts.imports.push_back(Import::of(name + ".*", line_of(node), {Named{"*", "*"}}));
    return;
  }
  const auto dot = name.rfind('.');
  const std::string imported = dot == std::string::npos ? name : name.substr(dot + 1);
  reader.facts.imports.push_back(
      Import::of(name, line_of(node), {Named{imported, alias ? std::string(reader.name_of(*alias)) : imported}}));
}

void top_level_declaration(Reader& reader, TSNode node) {
  const Place place = reader.with_generics(Place{}, node);
  const bool function = kind(node) == "function_declaration";
  const auto anchor =
      function ? Syntax::field(node, "name") : first_of(node, {"variable_declaration", "multi_variable_declaration"});
  std::optional<TSNode> receiver;
  if (anchor) {
    for (const auto child : reader.children(node)) {
      if (ts_node_start_byte(child) >= ts_node_start_byte(*anchor)) break;
      if (is_type(kind_of(child))) {
        receiver = child;
        break;
      }
    }
  }
  const std::string type = receiver ? reader.type_name(*receiver) : std::string();
  if (!receiver || !reader.kept(type, place.generics)) {
    reader.facts.loose = true;
    for (auto& [name, line] : reader.names(node)) reader.facts.loose_names.push_back(std::move(name));
    reader.leading(node, place);
    reader.declaration(node, place, std::nullopt);
    return;
  }
  const Place extension{.scope = shared_text(type), .generics = place.generics};
  reader.leading(node, extension);
  const auto words = reader.modifiers(node);
  const Visibility visibility = visibility_of(words);
  std::vector<Member> members;
  for (auto& [name, line] : reader.names(node)) {
    members.push_back(Member{.name = std::move(name),
                             .kind = function ? MemberKind::method : MemberKind::field,
                             .visibility = visibility,
                             .line = line,
                             .abstract_ = false});
  }
  reader.declaration(node, extension, receiver, Heading{.words = &words, .arity_of = type});
  reader.facts.additions.push_back(
      Addition{.to = type, .supers = {}, .members = std::move(members), .span = syntax::span(node)});
}

void top_level(Reader& reader, TSNode root) {
  const Place file;
  const auto children = reader.named_children(root);
  reader.siblings = children;
  for (std::size_t index = 0; index < children.size(); ++index) {
    const TSNode child = children[index];
    // Told by number: most of a file's top level is imports and declarations.
    const Kind which = kind_of(child);
    if (which == Kind::shebang || which == Kind::line_comment || which == Kind::block_comment) continue;
    if (which == Kind::package_header || which == Kind::import_) {
      package_or_import(reader, child);
    } else if (which == Kind::class_declaration || which == Kind::object_declaration) {
      reader.type_(child, {}, {});
    } else if (which == Kind::function_declaration || which == Kind::property_declaration) {
      top_level_declaration(reader, child);
    } else {
      const auto at = kind(child);
      if (which == Kind::annotated_expression) {
        // The annotations the grammar split off a declaration lead it.
        auto next = index + 1;
        while (next < children.size() && leads(kind_of(children[next]))) ++next;
        if (next < children.size()) {
          const auto then = kind(children[next]);
          if (then == "function_declaration" || then == "property_declaration" || then == "class_declaration" ||
              then == "object_declaration")
            continue;
        }
      }
      constexpr std::string_view CODE_ONLY[]{"ERROR",
                                             "modifiers",
                                             "type_alias",
                                             "identifier",
                                             "class_body",
                                             "file_annotation",
                                             "companion_object",
                                             "primary_constructor",
                                             "lambda_parameters",
                                             "delegation_specifiers",
                                             "function_value_parameters"};
      if (!listed(CODE_ONLY, at) && !is_type(which)) reader.facts.loose = true;
      reader.code(child, file, UseKind::code, 0);
    }
  }
}

// The names met in code that an import names, once per reader of them and import.
void throughs(Reader& reader) {
  auto& facts = reader.facts;
  std::vector<std::uint64_t> stars;
  // Asked of every name met: hashed, not compared along a tree. The names are
  // views of the imports', which stand still while the names are looked up.
  std::unordered_map<std::string_view, std::pair<std::uint64_t, std::string_view>> named;
  for (std::uint64_t index = 0; index < facts.imports.size(); ++index) {
    for (const auto& each : facts.imports[index].names) {
      if (each.name == "*") {
        stars.push_back(index);
      } else {
        named.try_emplace(each.alias, index, each.name);
      }
    }
  }
  const auto constant = [](std::string_view name) {
    return std::ranges::all_of(name,
                               [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
  };
  // The names are views of the imports' names and of the text, which outlive the set.
  // Asked once for every candidate: hashed, not compared along a tree.
  struct Seen {
    std::string_view by;
    std::uint64_t import = 0;
    std::string_view name;
    bool operator==(const Seen&) const = default;
  };
  struct SeenHash {
    std::size_t operator()(const Seen& seen) const {
      const std::hash<std::string_view> hash;
      return hash(seen.by) ^ (hash(seen.name) * 31) ^ (seen.import * 0x9e3779b97f4a7c15ULL);
    }
  };
  std::unordered_set<Seen, SeenHash> met;
  std::vector<std::pair<std::uint64_t, std::string_view>> candidates;
  for (const auto& entry : reader.pending) {
    candidates.clear();
    if (const auto found = named.find(entry.name); found != named.end()) {
      candidates.emplace_back(found->second.first, found->second.second);
    } else if (entry.called || constant(entry.name)) {
      for (const auto star : stars) candidates.emplace_back(star, entry.name);
    }
    for (const auto& [index, name] : candidates) {
      const Seen seen{.by = entry.by ? std::string_view(*entry.by) : std::string_view("\x01"), .import = index, .name = name};
      if (!met.insert(seen).second) continue;
      facts.through.push_back(Through{.by = entry.by, .import = index, .name = std::string(name), .line = entry.line});
    }
  }
}

}  // namespace

Facts read(std::string_view path, std::string_view text) {
  Facts facts;
  if (path.ends_with(".gradle.kts")) return facts;
  auto prepared = prepare(text);
  if (!prepared || prepared->trees.empty()) return facts;
  Reader reader{.package = {},
                .blanked = std::move(prepared->blanked),
                .scopes = {},
                .kept_fields = {},
                .pending = {},
                .text = prepared->text(),
                .source = text,
                .facts = facts,
                .aliases = {}};
  // Trees not measured on the pass that looked for what to blank (the pieces
  // of a broken file) are measured now, each keeping the nodes met for its walk.
  std::vector<std::vector<Met>> pieces_met;
  if (!prepared->functions) {
    for (const auto& tree : prepared->trees) {
      Blanks nodes(reader.text, false);
      std::ranges::move(functions::measure(tree.root(), reader.text, functions::KOTLIN_RULES, &nodes),
                        std::back_inserter(facts.functions));
      pieces_met.push_back(ts_node_descendant_count(tree.root()) < ABSENT ? nodes.met() : std::vector<Met>{});
    }
  }
  const auto met_of = [&](std::size_t index) -> std::span<const Met> {
    return pieces_met.empty() ? std::span<const Met>(prepared->met) : std::span<const Met>(pieces_met[index]);
  };
  for (std::size_t index = 0; index < prepared->trees.size(); ++index) {
    reader.met = met_of(index);
    for (const auto import : reader.named_children(prepared->trees[index].root())) {
      // The count is at hand without a walk; only an import with an alias has two.
      if (kind_of(import) != Kind::import_ || ts_node_named_child_count(import) != 2) continue;
      const auto parts = reader.named_children(import);
      if (parts.size() != 2) continue;
      reader.aliases.insert_or_assign(std::string(reader.name_of(parts[1])), dotted(reader.text_of(parts[0])));
    }
  }
  for (std::size_t index = 0; index < prepared->trees.size(); ++index) {
    reader.met = met_of(index);
    top_level(reader, prepared->trees[index].root());
  }
  throughs(reader);
  java::kept_in_fields(facts.calls, reader.kept_fields);
  reader.met = {};
  if (prepared->met.capacity() <= KEPT_MET) SPARE_MET = std::move(prepared->met);
  if (prepared->functions) facts.functions = std::move(*prepared->functions);
  return facts;
}

}  // namespace qv_arch::code::kotlin
