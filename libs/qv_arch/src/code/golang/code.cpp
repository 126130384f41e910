// What the Go reader records of code: uses of named types, bindings of new
// variables, calls on variables and fields, values handed on whole, reached
// members and names met through an imported package.

#include <algorithm>

#include "code/golang/reader.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::golang {

std::optional<std::uint32_t> Reader::first_named_at(std::uint32_t index) const {
  std::optional<std::uint32_t> first;
  order_.each_named_child(index, [&](std::uint32_t child) {
    // Returning false ends the visit at the first child; a node with no named child leaves the
    // result empty.
    first = child;
    return false;
  });
  return first;
}

// Collects the expressions in a list, for a caller that must judge them together before acting on
// any.
std::vector<std::uint32_t> Reader::expansion(std::optional<std::uint32_t> index) const {
  std::vector<std::uint32_t> found;
  each_expression(index, [&](std::uint32_t each) { found.push_back(each); });
  return found;
}

std::optional<std::uint32_t> Reader::element_value(std::uint32_t index) const {
  const Kind at = kind_at(index);
  if (at == Kind::literal_element) return first_named_at(index);
  if (at != Kind::keyed_element) return std::nullopt;
  // Key and value are both named children, so keeping the last one seen picks the value: y in {X:
  // y}. A literal_element around it is unwrapped as well.
  std::optional<std::uint32_t> last;
  each_named(index, [&](std::uint32_t child) { last = child; });
  if (!last) return std::nullopt;
  return kind_at(*last) == Kind::literal_element ? first_named_at(*last) : last;
}

bool Reader::is_new(std::optional<std::uint32_t> function) const {
  return function && kind_at(*function) == Kind::identifier && text_at(*function) == "new";
}

// Records the nodes that name a type and tells the walk how to go on. Skipped nodes have been
// dealt with whole; everything else goes through inner, which chooses the use kind for the
// children.
Step Reader::uses(const Visit& visit, const Place& place) {
  const TSNode node = visit.node;
  switch (visit.known) {
    case Kind::type_declaration:
      types(node, place, visit.under_block || local_);
      return Step::skip();
    case Kind::type_identifier:
      // A type_identifier in a name field is passed over, so a declaration does not count as a use
      // of itself.
      if (visit.field != FIELDS.name) named(text_at(visit.index), visit.how, node, place);
      return Step::skip();
    case Kind::qualified_type:
      // The qualified name is taken as one piece; the skip keeps its last part from being recorded
      // again as a bare type.
      named(qualified(node, text_), visit.how, node, place);
      return Step::skip();
    default:
      return inner(visit, place);
  }
}

Step Reader::inner(const Visit& visit, const Place& place) {
  const TSNode node = visit.node;
  const UseKind how = visit.how;
  // Runs ahead of the switch because several kinds it handles, such as short_var_declaration, also
  // have a case below that returns.
  handed_on(visit, place);
  switch (visit.known) {
    case Kind::var_spec:
    case Kind::short_var_declaration:
      bind_new(visit.index, visit.known, place);
      return Step::descend(how);
    case Kind::func_literal:
      // A literal's parameters are bound in the enclosing place, so what its body does is credited
      // to the surrounding function.
      if (const auto parameters = field_at(visit.index, FIELDS.parameters)) {
        bind_parameters(*parameters, UseKind::code, place);
      }
      return Step::descend(how);
    case Kind::generic_type:
      // In Box[Item]{} the construct kind follows the type field alone: Box is constructed, Item
      // is merely named.
      return how == UseKind::construct ? Step::descend_in(UseKind::construct, FIELDS.type) : Step::descend(how);
    // These wrappers pass the kind on unchanged. In new(T) the argument_list stands between the
    // call and T, and the default case would turn construct into code there.
    case Kind::pointer_type:
    case Kind::argument_list:
    case Kind::parenthesized_type:
      return Step::descend(how);
    case Kind::call_expression:
      return call(visit, place);
    case Kind::composite_literal:
      return composite(visit.index, place);
    case Kind::selector_expression:
      selector(visit.index, place);
      return Step::descend(how);
    default:
      // Construct ends at any other node: []T{} builds a slice, so its T is recorded as code.
      return Step::descend(how == UseKind::construct ? UseKind::code : how);
  }
}

Step Reader::call(const Visit& visit, const Place& place) {
  const auto at = field_at(visit.index, FIELDS.function);
  // For new(T) the type sits among the arguments, so construct is sent there.
  if (is_new(at)) return Step::descend_in(UseKind::construct, FIELDS.arguments);
  const auto function = at ? std::optional(node_at(*at)) : std::nullopt;
  // The star form parses as a unary expression over a plain identifier or selector, not as a type
  // node, so the type cases in uses would not catch it.
  if (at && kind_at(*at) == Kind::parenthesized_expression) {
    // A conversion such as (*T)(x) names the type T.
    const auto unary = syntax::child_of(*function, {"unary_expression"});
    const auto operator_ = unary ? field(*unary, "operator") : std::nullopt;
    const auto operand = unary ? field(*unary, "operand") : std::nullopt;
    if (operator_ && operand && text(*operator_) == "*") {
      if (kind(*operand) == "selector_expression") {
        const auto package_name = field(*operand, "operand");
        // With a selector inside, only an imported package in front makes it a type: (*pkg.T)(x)
        // is recorded, while (*v.f)(x) is left as a dereference.
        if (package_name && package(*package_name)) {
          std::string compact;
          // Joining the words without a separator drops white space within the name, so "pkg . T"
          // is recorded as "pkg.T".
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

Step Reader::composite(std::uint32_t index, const Place& place) {
  const auto type = field_at(index, FIELDS.type);
  const auto body = field_at(index, FIELDS.body);
  // Keys count as members only when the literal's type has a name: Point{X: 1} reaches X.
  if (type && body && type_name(node_at(*type), text_)) {
    each_named(*body, [&](std::uint32_t element) {
      if (kind_at(element) != Kind::keyed_element) return;
      const auto key = field_at(element, FIELDS.key);
      if (!key) return;
      std::optional<std::uint32_t> name;
      each_named(*key, [&](std::uint32_t child) {
        if (!name && kind_at(child) == Kind::identifier) name = child;
      });
      if (name) facts_.reached.push_back(Reach{.by = place.scope, .member = std::string(text_at(*name))});
    });
  }
  return Step::descend_in(UseKind::construct, FIELDS.type);
}

void Reader::handed_on(const Visit& visit, const Place& place) {
  const Kind at = visit.known;
  if (at == Kind::argument_list) {
    // Every call has one: its arguments are read off the file's walk.
    each_named(visit.index, [&](std::uint32_t argument) {
      // Bare identifiers alone are handed on: f(a, b.c, g()) yields a. The walk still descends
      // into the other arguments and records their selectors and calls there.
      if (kind_at(argument) == Kind::identifier) hand_on(text_at(argument), place);
    });
    return;
  }
  const auto hand_on_identifier = [&](std::uint32_t value) {
    if (kind_at(value) == Kind::identifier) hand_on(text_at(value), place);
  };
  if (at == Kind::literal_value) {
    each_named(visit.index, [&](std::uint32_t element) {
      if (const auto value = element_value(element)) hand_on_identifier(*value);
    });
  } else if (at == Kind::return_statement) {
    each_expression(first_named_at(visit.index), hand_on_identifier);
  } else if (at == Kind::short_var_declaration) {
    each_expression(field_at(visit.index, FIELDS.right), hand_on_identifier);
  } else if (at == Kind::assignment_statement) {
    const auto left = expansion(field_at(visit.index, FIELDS.left));
    // An assignment to the receiver's own fields hands nothing on.
    const bool own_fields = place.receiver && std::ranges::all_of(left, [&](std::uint32_t target) {
                              // Every target must be a field directly on the receiver. With
                              // receiver s, "s.a, s.b = v, w" hands on nothing, while "s.a, x = v,
                              // w" and "s.a.b = v" do hand on their right side.
                              if (kind_at(target) != Kind::selector_expression) return false;
                              const auto operand = field_at(target, FIELDS.operand);
                              return operand && kind_at(*operand) == Kind::identifier &&
                                     text_at(*operand) == *place.receiver;
                            });
    // all_of holds for an empty list, but own_fields is also false without a receiver; the
    // emptiness test covers both cases.
    if (!left.empty() && !own_fields) each_expression(field_at(visit.index, FIELDS.right), hand_on_identifier);
  }
}

void Reader::hand_on(std::string_view identifier, const Place& place) {
  // A package name is no value, and the receiver is not tracked as a variable, so neither is
  // recorded. The member "*" stands for the whole value.
  if (package_of(identifier) || is_receiver(identifier, place)) return;
  facts_.calls.push_back(Call{.by = place.scope, .on = std::string(identifier), .member = "*"});
}

// Ties new variables to named types, from the declared type if there is one, otherwise from the
// shape of each value. A value such as f() shows no type and leaves its variable unbound.
void Reader::bind_new(std::uint32_t index, Kind at, const Place& place) {
  std::vector<TSNode> names;
  std::optional<std::uint32_t> values;
  if (at == Kind::var_spec) {
    each_named(index, [&](std::uint32_t child) {
      // A var_spec can hold several name children, and field_at would return just the first, so
      // all children are checked.
      if (entry(child).field == FIELDS.name) names.push_back(node_at(child));
    });
    values = field_at(index, FIELDS.value);
  } else {
    if (const auto left = field_at(index, FIELDS.left)) {
      each_named(*left, [&](std::uint32_t child) {
        if (kind_at(child) == Kind::identifier) names.push_back(node_at(child));
      });
    }
    values = field_at(index, FIELDS.right);
  }
  if (const auto type = field_at(index, FIELDS.type)) {
    if (const auto named = type_name(node_at(*type), text_)) {
      // A declared type settles the matter for every name: "var a, b T" binds both. The return
      // below applies even if the type has no name, so the values are not consulted.
      for (const TSNode name : names) bound(text(name), *named, UseKind::code, line_of(name), place);
    }
    return;
  }
  if (names.empty() || !values) return;
  std::vector<std::uint32_t> given;
  each_named(*values, [&](std::uint32_t child) { given.push_back(child); });
  // One value for several names (v, ok := m[k].(T)) types the first alone.
  const std::size_t pairs =
      given.size() == 1 ? std::min<std::size_t>(names.size(), 1) : std::min(names.size(), given.size());
  for (std::size_t at_pair = 0; at_pair < pairs; ++at_pair) {
    // Parentheses are peeled off to any depth, so (&T{}) is judged as &T{}.
    std::optional<std::uint32_t> value = given[at_pair];
    while (value && kind_at(*value) == Kind::parenthesized_expression) value = first_named_at(*value);
    if (!value) continue;
    std::optional<std::string> named;
    const Kind value_kind = kind_at(*value);
    if (value_kind == Kind::call_expression) {
      const auto arguments = field_at(*value, FIELDS.arguments);
      const auto first = arguments ? first_named_at(*arguments) : std::nullopt;
      if (is_new(field_at(*value, FIELDS.function)) && first) named = type_name(node_at(*first), text_);
    } else if (value_kind == Kind::unary_expression) {
      // The operator is an anonymous node, which the walk leaves out.
      const auto operator_ = field(node_at(*value), "operator");
      const auto operand = field_at(*value, FIELDS.operand);
      // The address of a composite literal shows its type in the text; &x does not and stays
      // unbound.
      if (operator_ && operand && text(*operator_) == "&" && kind_at(*operand) == Kind::composite_literal) {
        if (const auto type = field_at(*operand, FIELDS.type)) named = type_name(node_at(*type), text_);
      }
    } else if (value_kind == Kind::composite_literal || value_kind == Kind::type_assertion_expression) {
      if (const auto type = field_at(*value, FIELDS.type)) named = type_name(node_at(*type), text_);
    }
    if (named) bound(text(names[at_pair]), *named, UseKind::code, line_of(names[at_pair]), place);
  }
}

void Reader::selector(std::uint32_t index, const Place& place) {
  const auto operand = field_at(index, FIELDS.operand);
  const auto member_node = field_at(index, FIELDS.field);
  if (!operand || !member_node) return;
  const Kind operand_kind = kind_at(*operand);
  const std::string_view operand_text = operand_kind == Kind::identifier ? text_at(*operand) : std::string_view();
  if (operand_kind == Kind::identifier) {
    if (const auto import = package_of(operand_text)) {
      // pkg.Name is recorded here alone; the return keeps it out of the reached members and the
      // calls.
      facts_.through.push_back(Through{.by = place.scope,
                                       .import = *import,
                                       .name = std::string(text_at(*member_node)),
                                       .line = line_of(node_at(index))});
      return;
    }
  }
  std::string member_name(text_at(*member_node));
  facts_.reached.push_back(Reach{.by = place.scope, .member = member_name});
  if (operand_kind == Kind::identifier) {
    // A member of the receiver itself has been noted as reached above, but adds no call.
    if (!is_receiver(operand_text, place)) {
      facts_.calls.push_back(Call{.by = place.scope, .on = std::string(operand_text), .member = member_name});
    }
  } else if (operand_kind == Kind::selector_expression) {
    const auto outer = field_at(*operand, FIELDS.operand);
    const auto through_field = field_at(*operand, FIELDS.field);
    const std::string on(through_field ? text_at(*through_field) : std::string_view());
    if (!outer) return;
    const bool identifier = kind_at(*outer) == Kind::identifier;
    const std::string_view outer_text = identifier ? text_at(*outer) : std::string_view();
    // For pkg.Var.Method no call is recorded; the walk goes on to the inner pkg.Var and records it
    // as met through the package.
    if (identifier && package_of(outer_text)) return;
    const bool own = identifier && is_receiver(outer_text, place);
    // The tilde marks a field of something other than the receiver. With receiver s, s.store.Save
    // is a call on "store", while x.store.Save and s.a.store.Save are calls on "~store".
    facts_.calls.push_back(Call{.by = place.scope, .on = own ? on : "~" + on, .member = std::move(member_name)});
  }
}

std::optional<std::uint32_t> Reader::field_at(std::uint32_t index, TSFieldId field) const {
  const auto entries = order_.entries();
  // Entries lie flat, parent before children, and end is the index just past a subtree. Jumping
  // from end to end visits direct children only: under node 5 ending at 12, child 6 ending at 9 is
  // followed by 9. The first match wins.
  for (std::uint32_t child = index + 1, end = entries[index].end; child < end; child = entries[child].end) {
    if (entries[child].field == field) return child;
  }
  return std::nullopt;
}

void Reader::named(std::string_view name, UseKind how, TSNode node, const Place& place) {
  // Built-in types and the type parameters in scope are not uses of a declared type, so they stop
  // here.
  if (name.empty() || built_in(name) || std::ranges::find(place.generics, name) != place.generics.end()) return;
  facts_.uses.push_back(Use{.name = std::string(name), .by = place.scope, .line = line_of(node), .how = how});
}

std::optional<std::uint64_t> Reader::package(TSNode node) const {
  if (kind(node) != "identifier") return std::nullopt;
  return package_of(text(node));
}

std::optional<std::uint64_t> Reader::package_of(std::string_view identifier) const {
  // The number found is what a Through fact stores as its import.
  const auto found = first_alias_.find(identifier);
  if (found == first_alias_.end()) return std::nullopt;
  return found->second;
}

bool Reader::is_receiver(std::string_view name, const Place& place) const {
  // A place without a receiver, such as a plain function, matches no name.
  return place.receiver && name == *place.receiver;
}

}  // namespace qv_arch::code::golang
