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

struct Declaring {
  std::string_view kind;
  std::string_view word;
  TypeKind type_kind;
  bool always_abstract;
};

constexpr Declaring DECLARING[]{
    {"class_declaration", "class", TypeKind::class_, false},
    {"record_declaration", "record", TypeKind::class_, false},
    {"enum_declaration", "enum", TypeKind::enum_, false},
    {"interface_declaration", "interface", TypeKind::interface, true},
    {"annotation_type_declaration", "annotation", TypeKind::interface, true},
};

std::string joined(std::string_view outer, std::string_view name) {
  return outer.empty() ? std::string(name) : std::string(outer) + "." + std::string(name);
}

Visibility member_visibility(const Said& words, bool in_interface) {
  if (words.public_) return Visibility::public_;
  if (words.private_) return Visibility::private_;
  if (words.protected_) return Visibility::internal;
  return in_interface ? Visibility::public_ : Visibility::internal;
}

bool comment(std::string_view kind) { return kind == "line_comment" || kind == "block_comment"; }

// The text with each byte that is no part of a UTF-8 character made "?", none
// when it is all characters: every name cut from it is text, and every span
// stays where it was.
std::optional<std::string> characters_only(std::string_view text) {
  if (qv_model::utf8::valid(text)) return std::nullopt;
  std::string kept(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kept.data());
  const auto length = static_cast<std::int64_t>(kept.size());
  for (std::int64_t at = 0; at < length;) {
    const std::int64_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) std::fill(kept.begin() + start, kept.begin() + at, '?');
  }
  return kept;
}

}  // namespace

std::string_view kind(TSNode node) { return Syntax::kind_name(node); }

bool type_declaration(std::string_view kind) {
  constexpr std::string_view DECLARATIONS[]{"class_declaration", "interface_declaration", "enum_declaration",
                                            "record_declaration", "annotation_type_declaration"};
  return std::ranges::find(DECLARATIONS, kind) != std::end(DECLARATIONS);
}

namespace {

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
};

}  // namespace

namespace {
const syntax::KindTable& kinds() {
  static const syntax::KindTable TABLE(language(Grammar::java), KINDS);
  return TABLE;
}
}  // namespace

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

Kind kind_of(TSNode node) { return static_cast<Kind>(kinds().of(node)); }
Kind kind_of(TSSymbol symbol) { return static_cast<Kind>(kinds().of(symbol)); }

std::string_view last_segment(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

std::uint64_t line_of(TSNode node) { return std::uint64_t{ts_node_start_point(node).row} + 1; }

bool same_node(TSNode node, const std::optional<TSNode>& other) { return other && ts_node_eq(node, *other); }

Said said(TSNode node) {
  Said found;
  const auto word = [&](TSNode token) {
    if (ts_node_is_named(token)) return;
    const Kind written = kind_of(token);
    if (written == Kind::public_) {
      found.public_ = true;
    } else if (written == Kind::private_) {
      found.private_ = true;
    } else if (written == Kind::protected_) {
      found.protected_ = true;
    } else if (written == Kind::static_) {
      found.static_ = true;
    } else if (written == Kind::abstract_) {
      found.abstract_ = true;
    }
  };
  // Every child, named or not, from one cursor: asked by index, each child is
  // a count from the first.
  const auto each_child = [](TSNode of, auto&& visit) {
    syntax::Cursor cursor(of);
    TSTreeCursor* at = cursor.get();
    for (bool more = ts_tree_cursor_goto_first_child(at); more; more = ts_tree_cursor_goto_next_sibling(at))
      visit(ts_tree_cursor_current_node(at));
  };
  each_child(node, [&](TSNode child) {
    if (kind_of(child) == Kind::modifiers) {
      each_child(child, word);
    } else {
      word(child);
    }
  });
  return found;
}

Names Reader::generics(TSNode node) const {
  Names found;
  const auto parameters = in_field(node, ids_.type_parameters);
  if (!parameters) return found;
  each_child(*parameters, [&](TSNode parameter) {
    std::optional<TSNode> name;
    each_child(parameter, [&](TSNode child) {
      if (kind_of(child) == Kind::type_identifier) name = child;
      return !name;
    });
    if (name) found.emplace(text(*name));
  });
  return found;
}

std::string type_name(TSNode node, std::string_view text) {
  std::string name;
  bool first = true;
  const auto piece = [&](std::string_view written) {
    if (!first) name += '.';
    name += written;
    first = false;
  };
  // A qualified name nests once per dot: its parts wait on a heap stack.
  std::vector<TSNode> open;
  for (TSNode at = node;;) {
    const Kind at_kind = kind_of(at);
    if (at_kind == Kind::generic_type || at_kind == Kind::annotated_type) {
      const auto inner = find_named_child(at, [](TSNode child) {
        const Kind child_kind = kind_of(child);
        return child_kind != Kind::annotation && child_kind != Kind::marker_annotation &&
               child_kind != Kind::type_arguments;
      });
      if (inner) {
        at = *inner;
        continue;
      }
      piece({});
    } else if (at_kind == Kind::scoped_type_identifier) {
      const std::size_t before = open.size();
      each_named_child(at, [&](TSNode child) {
        const Kind child_kind = kind_of(child);
        if (child_kind == Kind::type_identifier || child_kind == Kind::scoped_type_identifier ||
            child_kind == Kind::generic_type) {
          open.push_back(child);
        }
      });
      if (open.size() == before) piece({});
      std::reverse(open.begin() + static_cast<std::ptrdiff_t>(before), open.end());
    } else {
      piece(syntax::text(at, text));
    }
    if (open.empty()) break;
    at = open.back();
    open.pop_back();
  }
  return name;
}

std::optional<std::string> class_type(TSNode node, std::string_view text) {
  // An annotated type's own type is looked for from its last child back.
  std::vector<TSNode> open;
  for (TSNode at = node;;) {
    const Kind at_kind = kind_of(at);
    if (at_kind == Kind::generic_type || at_kind == Kind::scoped_type_identifier) return type_name(at, text);
    if (at_kind == Kind::type_identifier) {
      if (syntax::text(at, text) == "var") return std::nullopt;
      return std::string(syntax::text(at, text));
    }
    if (at_kind == Kind::annotated_type) syntax::add_children(at, open);
    if (open.empty()) return std::nullopt;
    at = open.back();
    open.pop_back();
  }
}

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

bool Reader::overrides(TSNode node) const {
  bool found = false;
  each_child(node, [&](TSNode modifiers) {
    if (kind_of(modifiers) != Kind::modifiers) return true;
    each_child(modifiers, [&](TSNode marker) {
      if (kind_of(marker) != Kind::marker_annotation) return true;
      if (const auto name = in_field(marker, ids_.name)) {
        const auto written = text(*name);
        found = written == "Override" || written == "java.lang.Override";
      }
      return !found;
    });
    return !found;
  });
  return found;
}

Facts read(std::string_view, std::string_view given) {
  Facts facts;
  const auto repaired = characters_only(given);
  const std::string_view text = repaired ? std::string_view(*repaired) : given;
  auto tree = syntax::parse(Grammar::java, text);
  if (!tree) return facts;
  const TSNode root = tree->root();
  // The reader's walks and the measures step through one array of the tree.
  const syntax::Preorder order(root);
  Reader reader(text, facts, order);
  Within within;
  reader.items(root, within);
  kept_in_fields(facts.calls, reader.take_kept());
  facts.functions = functions::measure(order, text, functions::JAVA_RULES);
  return facts;
}

void Reader::items(TSNode node, Within& within) {
  each_child(node, [&](TSNode child) {
    const auto child_kind = kind(child);
    if (child_kind == "ERROR") {
      // What an error node holds never marks the file as having loose code.
      const bool loose = facts_.loose;
      if (depth_ < DEPTH_LIMIT) {
        ++depth_;
        items(child, within);
        --depth_;
      }
      facts_.loose = loose;
    } else if (comment(child_kind) || child_kind == "module_declaration") {
    } else if (child_kind == "package_declaration") {
      package_ = name(child);
      within.scope = package_;
    } else if (child_kind == "import_declaration") {
      import(child);
    } else if (type_declaration(child_kind)) {
      guarded_type(child, within);
    } else {
      facts_.loose = true;
      code(child, within, UseKind::code);
    }
  });
}

void Reader::import(TSNode node) {
  const std::string written = name(node);
  const bool static_ = said(node).static_;
  const bool on_demand = syntax::child_of(node, {"asterisk"}).has_value();
  std::string spec;
  if (static_ && !on_demand) {
    const auto dot = written.rfind('.');
    spec = dot == std::string::npos ? written : written.substr(0, dot);
  } else if (on_demand && !static_) {
    spec = written + ".*";
  } else {
    spec = written;
  }
  if (!spec.ends_with('*')) known_types_.emplace(last_segment(spec));
  std::vector<Named> names;
  if (!static_ && on_demand) {
    names.push_back(Named{.name = "*", .alias = "*"});
  } else if (!static_) {
    const std::string last(last_segment(spec));
    names.push_back(Named{.name = last, .alias = last});
  }
  facts_.imports.push_back(Import::of(std::move(spec), line_of(node), std::move(names)));
}

void Reader::guarded_type(TSNode node, const Within& outer) {
  if (depth_ >= DEPTH_LIMIT) return;
  ++depth_;
  type_(node, outer);
  --depth_;
}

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

void Reader::type_(TSNode node, const Within& outer) {
  const auto name_node = in_field(node, ids_.name);
  const std::string type(name_node ? text(*name_node) : std::string_view());
  known_types_.insert(type);
  const auto node_kind = kind(node);
  const auto declaring = std::ranges::find(DECLARING, node_kind, &Declaring::kind);
  if (declaring == std::end(DECLARING)) return;

  Within own{
      .scope = joined(outer.scope, type),
      .nested = shared_text(outer.nested ? joined(*outer.nested, type) : type),
      .type_params = outer.type_params,
      .in_interface = declaring->type_kind == TypeKind::interface,
  };
  own.type_params.merge(generics(node));

  const Said words = said(node);
  TypeFact fact{
      .name = type,
      .scope = outer.scope,
      .kind = declaring->type_kind,
      .word = declaring->word,
      .abstract_ = declaring->always_abstract || words.abstract_,
      .visibility = type_visibility(words, outer.in_interface),
      .span = syntax::span(node),
  };
  for (TSNode group : syntax::children_of(node, {"superclass", "super_interfaces", "extends_interfaces"})) {
    const bool implements = kind(group) == "super_interfaces";
    const auto add = [&](TSNode super) {
      if (comment(kind(super))) return;
      fact.supers.push_back(Super{.name = type_name(super, text_), .line = line_of(super), .implements = implements});
    };
    each_named_child(group, [&](TSNode child) {
      if (kind(child) == "type_list") {
        each_named_child(child, add);
      } else {
        add(child);
      }
    });
  }
  const std::size_t position = facts_.types.size();
  if (node_kind == "record_declaration") facts_.values.insert(fact.qualified());
  facts_.types.push_back(std::move(fact));

  const std::size_t local_mark = local_types_.size();
  std::vector<Member> found;
  each_child(node, [&](TSNode child) {
    const Kind child_kind = kind_of(child);
    if (child_kind == Kind::type_body) {
      auto more = members(child, own);
      found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    } else if (child_kind == Kind::formal_parameters) {
      each_child(child, [&](TSNode component) {
        if (auto component_name = in_field(component, ids_.name)) {
          found.push_back(member(*component_name, MemberKind::field, Visibility::public_, false));
          bind(own, *component_name, in_field(component, ids_.type), UseKind::field);
        }
        code(component, own, UseKind::field);
      });
    } else if (child_kind != Kind::identifier) {
      code(child, own, UseKind::code);
    }
  });
  local_types_.resize(local_mark);
  facts_.types[position].members = std::move(found);
}

std::vector<Member> Reader::members(TSNode body, const Within& within) {
  std::vector<Member> found;
  each_child(body, [&](TSNode child) {
    const Kind child_kind = kind_of(child);
    // Asked only of the declarations that are named: the runtime looks for a
    // field among all the children.
    const auto named = [&] { return in_field(child, ids_.name); };
    if (child_kind == Kind::enum_constant) {
      if (const auto name_node = named()) found.push_back(member(*name_node, MemberKind::field, Visibility::public_, false));
      code(child, within, UseKind::code);
    } else if (child_kind == Kind::field_declaration || child_kind == Kind::constant_declaration) {
      const Visibility visibility = member_visibility(said(child), within.in_interface);
      const auto type = in_field(child, ids_.type);
      for (TSNode declarator : in_fields(child, ids_.declarator)) {
        const auto declared = in_field(declarator, ids_.name);
        if (!declared) continue;
        found.push_back(member(*declared, MemberKind::field, visibility, false));
        bind(within, *declared, type, UseKind::field);
      }
      parts(child, within, UseKind::field);
    } else if (child_kind == Kind::method_declaration || child_kind == Kind::constructor_declaration ||
               child_kind == Kind::compact_constructor_declaration) {
      const Said words = said(child);
      const Visibility visibility = member_visibility(words, within.in_interface);
      const bool bodiless = within.in_interface && child_kind == Kind::method_declaration &&
                            !in_field(child, ids_.body).has_value();
      const auto name_node = named();
      if (auto parameters = in_field(child, ids_.parameters)) {
        std::uint64_t count = 0;
        each_child(*parameters, [&](TSNode parameter) {
          const Kind parameter_kind = kind_of(parameter);
          if (parameter_kind == Kind::formal_parameter || parameter_kind == Kind::spread_parameter) ++count;
        });
        arity(name_node, parameters, within, count);
      }
      function(child, within, UseKind::signature);
      if (name_node) found.push_back(member(*name_node, MemberKind::method, visibility, bodiless || words.abstract_));
    } else if (child_kind == Kind::annotation_type_element_declaration) {
      const auto name_node = named();
      arity(name_node, in_field(child, ids_.parameters), within, 0);
      if (name_node) found.push_back(member(*name_node, MemberKind::method, Visibility::public_, true));
      parts(child, within, UseKind::signature);
    } else if (child_kind == Kind::enum_body_declarations) {
      auto more = members(child, within);
      found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    } else if (child_kind == Kind::type_declaration) {
      guarded_type(child, within);
    } else {
      code(child, within, UseKind::code);
    }
  });
  return found;
}

Member Reader::member(TSNode name, MemberKind member_kind, Visibility visibility, bool abstract_) const {
  return Member{
      .name = std::string(text(name)), .kind = member_kind, .visibility = visibility, .line = line_of(name), .abstract_ = abstract_};
}

void Reader::arity(std::optional<TSNode> name_node, std::optional<TSNode> parameters, const Within& within,
                   std::uint64_t count) {
  if (!within.nested || within.nested->empty()) return;
  if (!name_node) return;
  std::string types = "(";
  if (parameters) {
    bool first = true;
    each_child(*parameters, [&](TSNode parameter) {
      const auto type = in_field(parameter, ids_.type);
      if (!type) return;
      const auto written = text(*type);
      if (!first) types += ',';
      types += qv_model::utf8::trim(written.substr(0, written.find('<')));
      first = false;
    });
  }
  types += ')';
  facts_.arities.push_back(
      Arity{.of = *within.nested, .method = std::string(text(*name_node)), .params = count, .types = std::move(types)});
}

void Reader::function(TSNode node, const Within& within, UseKind how) {
  const std::size_t local_mark = local_types_.size();
  scopes_.emplace_back(ts_node_start_byte(node), NameSet{});
  Names own = generics(node);
  std::optional<Within> generic;
  if (!own.empty()) {
    generic = within;
    generic->type_params.merge(own);
  }
  const Within& inside = generic ? *generic : within;
  const UseKind parameter_how = overrides(node) ? UseKind::code : how;
  const auto result = in_field(node, ids_.type);
  each_child(node, [&](TSNode child) {
    const Kind child_kind = kind_of(child);
    if (child_kind == Kind::formal_parameters) {
      parameters(child, inside, parameter_how);
      code(child, inside, how);
    } else if (child_kind == Kind::identifier || child_kind == Kind::dimensions) {
    } else if (child_kind == Kind::throws || child_kind == Kind::type_parameters || same_node(child, result)) {
      code(child, inside, how);
    } else {
      code(child, inside, UseKind::code);
    }
  });
  scopes_.pop_back();
  local_types_.resize(local_mark);
}

void Reader::parameters(TSNode node, const Within& within, UseKind how) {
  if (kind_of(node) == Kind::identifier) {
    bind(within, node, std::nullopt, how);
    return;
  }
  each_child(node, [&](TSNode child) {
    if (kind_of(child) == Kind::formal_parameter) {
      if (auto name_node = in_field(child, ids_.name)) bind(within, *name_node, in_field(child, ids_.type), how);
    } else {
      bind(within, child, std::nullopt, how);
    }
  });
}

void Reader::parts(TSNode node, const Within& within, UseKind how) {
  const auto type = in_field(node, ids_.type);
  each_child(node, [&](TSNode child) { code(child, within, same_node(child, type) ? how : UseKind::code); });
}

std::string Reader::name(TSNode node) const {
  const auto named = syntax::child_of(node, {"identifier", "scoped_identifier"});
  return named ? dotted(text(*named)) : std::string();
}

}  // namespace qv_arch::code::java
