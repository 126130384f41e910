// What the Go reader records of code: uses of named types, bindings of new
// variables, calls on variables and fields, values handed on whole, reached
// members and names met through an imported package.

#include <algorithm>

#include "code/golang/reader.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::golang {

namespace {

// An expression list's expressions, or the node alone.
std::vector<TSNode> expansion(std::optional<TSNode> node) {
  if (!node) return {};
  if (kind(*node) == "expression_list") return syntax::children(*node);
  return {*node};
}

std::optional<TSNode> first_named(TSNode node) {
  if (ts_node_named_child_count(node) == 0) return std::nullopt;
  return ts_node_named_child(node, 0);
}

// The value of one element of a composite literal.
std::optional<TSNode> element_value(TSNode node) {
  const auto at = kind(node);
  if (at == "literal_element") return first_named(node);
  if (at != "keyed_element") return std::nullopt;
  const auto count = ts_node_named_child_count(node);
  if (count == 0) return std::nullopt;
  const TSNode last = ts_node_named_child(node, count - 1);
  return kind(last) == "literal_element" ? first_named(last) : std::optional(last);
}

bool is_new(std::optional<TSNode> function, std::string_view text) {
  return function && kind(*function) == "identifier" && syntax::text(*function, text) == "new";
}

}  // namespace

Step Reader::uses(const Visit& visit, const Place& place) {
  const TSNode node = visit.node;
  switch (visit.known) {
    case Kind::type_declaration:
      types(node, place, visit.under_block || local_);
      return Step::skip();
    case Kind::type_identifier:
      if (visit.field != FIELDS.name) named(text(node), visit.how, node, place);
      return Step::skip();
    case Kind::qualified_type:
      named(qualified(node, text_), visit.how, node, place);
      return Step::skip();
    default:
      return inner(visit, place);
  }
}

std::vector<TSNode> Reader::children_at(std::uint32_t index) const {
  std::vector<TSNode> found;
  const auto entries = order_.entries();
  for (std::uint32_t child = index + 1, end = entries[index].end; child < end; child = entries[child].end) {
    if (entries[child].named) found.push_back(entries[child].node);
  }
  return found;
}

Step Reader::inner(const Visit& visit, const Place& place) {
  const TSNode node = visit.node;
  const UseKind how = visit.how;
  handed_on(visit, place);
  switch (visit.known) {
    case Kind::var_spec:
    case Kind::short_var_declaration:
      bind_new(node, visit.known, place);
      return Step::descend(how);
    case Kind::func_literal:
      if (const auto parameters = field(node, "parameters")) bind_parameters(*parameters, UseKind::code, place);
      return Step::descend(how);
    case Kind::generic_type:
      return how == UseKind::construct ? Step::descend_in(UseKind::construct, FIELDS.type) : Step::descend(how);
    case Kind::pointer_type:
    case Kind::argument_list:
    case Kind::parenthesized_type:
      return Step::descend(how);
    case Kind::call_expression:
      return call(visit, place);
    case Kind::composite_literal:
      return composite(node, place);
    case Kind::selector_expression:
      selector(visit.index, place);
      return Step::descend(how);
    default:
      return Step::descend(how == UseKind::construct ? UseKind::code : how);
  }
}

Step Reader::call(const Visit& visit, const Place& place) {
  const auto at = field_at(visit.index, FIELDS.function);
  const auto function = at ? std::optional(order_.entries()[*at].node) : std::nullopt;
  if (is_new(function, text_)) return Step::descend_in(UseKind::construct, FIELDS.arguments);
  if (function && kind(*function) == "parenthesized_expression") {
    // A conversion such as (*T)(x) names the type T.
    const auto unary = syntax::child_of(*function, {"unary_expression"});
    const auto operator_ = unary ? field(*unary, "operator") : std::nullopt;
    const auto operand = unary ? field(*unary, "operand") : std::nullopt;
    if (operator_ && operand && text(*operator_) == "*") {
      if (kind(*operand) == "selector_expression") {
        const auto package_name = field(*operand, "operand");
        if (package_name && package(*package_name)) {
          std::string compact;
          for (const auto word : qv_model::utf8::words(text(*operand))) compact += word;
          named(compact, UseKind::code, *operand, place);
        }
      } else if (kind(*operand) == "identifier") {
        named(text(*operand), UseKind::code, *operand, place);
      }
    }
  }
  return Step::descend(visit.how);
}

Step Reader::composite(TSNode node, const Place& place) {
  const auto type = field(node, "type");
  const auto body = field(node, "body");
  if (type && body && type_name(*type, text_)) {
    for (const TSNode element : syntax::children_of(*body, {"keyed_element"})) {
      const auto key = field(element, "key");
      if (const auto name = key ? syntax::child_of(*key, {"identifier"}) : std::nullopt) {
        facts_.reached.push_back(Reach{.by = place.scope, .member = std::string(text(*name))});
      }
    }
  }
  return Step::descend_in(UseKind::construct, FIELDS.type);
}

void Reader::handed_on(const Visit& visit, const Place& place) {
  const TSNode node = visit.node;
  const Kind at = visit.known;
  if (at == Kind::argument_list) {
    // Every call has one: its arguments are read off the file's walk.
    const auto entries = order_.entries();
    for (std::uint32_t child = visit.index + 1, end = entries[visit.index].end; child < end;
         child = entries[child].end) {
      const auto& argument = entries[child];
      if (argument.named && kind_of(argument.symbol) == Kind::identifier) hand_on(argument.node, place);
    }
    return;
  }
  std::vector<TSNode> values;
  if (at == Kind::literal_value) {
    for (const TSNode element : children_at(visit.index)) {
      if (const auto value = element_value(element)) values.push_back(*value);
    }
  } else if (at == Kind::return_statement) {
    values = expansion(first_named(node));
  } else if (at == Kind::short_var_declaration) {
    values = expansion(field(node, "right"));
  } else if (at == Kind::assignment_statement) {
    const auto left = expansion(field(node, "left"));
    // An assignment to the receiver's own fields hands nothing on.
    const bool own_fields = place.receiver && std::ranges::all_of(left, [&](TSNode target) {
                              if (kind(target) != "selector_expression") return false;
                              const auto operand = field(target, "operand");
                              return operand && kind(*operand) == "identifier" && text(*operand) == *place.receiver;
                            });
    if (!left.empty() && !own_fields) values = expansion(field(node, "right"));
  } else {
    return;
  }
  for (const TSNode value : values) {
    if (kind(value) == "identifier") hand_on(value, place);
  }
}

void Reader::hand_on(TSNode identifier, const Place& place) {
  if (package_of(identifier) || is_receiver(identifier, place)) return;
  facts_.calls.push_back(Call{.by = place.scope, .on = std::string(text(identifier)), .member = "*"});
}

void Reader::bind_new(TSNode node, Kind at, const Place& place) {
  std::vector<TSNode> names;
  std::optional<TSNode> values;
  if (at == Kind::var_spec) {
    names = named_fields(node, "name");
    values = field(node, "value");
  } else {
    if (const auto left = field(node, "left")) names = syntax::children_of(*left, {"identifier"});
    values = field(node, "right");
  }
  if (const auto type = field(node, "type")) {
    if (const auto named = type_name(*type, text_)) {
      for (const TSNode name : names) bound(text(name), *named, UseKind::code, line_of(name), place);
    }
    return;
  }
  const auto given = values ? syntax::children(*values) : std::vector<TSNode>{};
  // One value for several names (v, ok := m[k].(T)) types the first alone.
  const std::size_t pairs =
      given.size() == 1 ? std::min<std::size_t>(names.size(), 1) : std::min(names.size(), given.size());
  for (std::size_t at_pair = 0; at_pair < pairs; ++at_pair) {
    std::optional<TSNode> value = given[at_pair];
    while (value && kind(*value) == "parenthesized_expression") value = first_named(*value);
    if (!value) continue;
    std::optional<std::string> named;
    const auto value_kind = kind(*value);
    if (value_kind == "call_expression") {
      const auto arguments = field(*value, "arguments");
      const auto first = arguments ? first_named(*arguments) : std::nullopt;
      if (is_new(field(*value, "function"), text_) && first) named = type_name(*first, text_);
    } else if (value_kind == "unary_expression") {
      const auto operator_ = field(*value, "operator");
      const auto operand = field(*value, "operand");
      if (operator_ && operand && text(*operator_) == "&" && kind(*operand) == "composite_literal") {
        if (const auto type = field(*operand, "type")) named = type_name(*type, text_);
      }
    } else if (value_kind == "composite_literal" || value_kind == "type_assertion_expression") {
      if (const auto type = field(*value, "type")) named = type_name(*type, text_);
    }
    if (named) bound(text(names[at_pair]), *named, UseKind::code, line_of(names[at_pair]), place);
  }
}

void Reader::selector(std::uint32_t index, const Place& place) {
  const auto entries = order_.entries();
  const auto operand = field_at(index, FIELDS.operand);
  const auto member_node = field_at(index, FIELDS.field);
  if (!operand || !member_node) return;
  const TSNode operand_node = entries[*operand].node;
  const Kind operand_kind = kind_of(entries[*operand].symbol);
  if (operand_kind == Kind::identifier) {
    if (const auto import = package_of(operand_node)) {
      facts_.through.push_back(Through{.by = place.scope,
                                       .import = *import,
                                       .name = std::string(text(entries[*member_node].node)),
                                       .line = line_of(entries[index].node)});
      return;
    }
  }
  std::string member_name(text(entries[*member_node].node));
  facts_.reached.push_back(Reach{.by = place.scope, .member = member_name});
  if (operand_kind == Kind::identifier) {
    if (!is_receiver(operand_node, place)) {
      facts_.calls.push_back(Call{.by = place.scope, .on = std::string(text(operand_node)), .member = member_name});
    }
  } else if (operand_kind == Kind::selector_expression) {
    const auto outer = field_at(*operand, FIELDS.operand);
    const auto through_field = field_at(*operand, FIELDS.field);
    const std::string on(through_field ? text(entries[*through_field].node) : std::string_view());
    if (!outer) return;
    const bool identifier = kind_of(entries[*outer].symbol) == Kind::identifier;
    if (identifier && package_of(entries[*outer].node)) return;
    const bool own = identifier && is_receiver(entries[*outer].node, place);
    facts_.calls.push_back(Call{.by = place.scope, .on = own ? on : "~" + on, .member = std::move(member_name)});
  }
}

std::optional<std::uint32_t> Reader::field_at(std::uint32_t index, TSFieldId field) const {
  const auto entries = order_.entries();
  for (std::uint32_t child = index + 1, end = entries[index].end; child < end; child = entries[child].end) {
    if (entries[child].field == field) return child;
  }
  return std::nullopt;
}

void Reader::named(std::string_view name, UseKind how, TSNode node, const Place& place) {
  if (name.empty() || built_in(name) || std::ranges::find(place.generics, name) != place.generics.end()) return;
  facts_.uses.push_back(Use{.name = std::string(name), .by = place.scope, .line = line_of(node), .how = how});
}

std::optional<std::uint64_t> Reader::package(TSNode node) const {
  if (kind(node) != "identifier") return std::nullopt;
  return package_of(node);
}

std::optional<std::uint64_t> Reader::package_of(TSNode identifier) const {
  const auto found = first_alias_.find(text(identifier));
  if (found == first_alias_.end()) return std::nullopt;
  return found->second;
}

bool Reader::is_receiver(TSNode node, const Place& place) const {
  return place.receiver && text(node) == *place.receiver;
}

}  // namespace qv_arch::code::golang
