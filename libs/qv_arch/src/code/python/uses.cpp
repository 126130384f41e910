/*
 * Turns the names, attribute chains, type tests and assignments of a Python syntax tree into
 * records in facts_: uses, bindings, calls and reached members. Names of types go through
 * project_type first, and one it gives nothing for leaves no use or binding. Attribute chains are
 * read link by link, each member passing through reached, and assignment ties its target to the
 * type of the annotation or, without one, of the value.
 */
#include "code/python/reader.hpp"

namespace qv_arch::code::python {

// The list is taken by value because each name is moved out of it; the line travels with the name
// into the record.
void Reader::uses(NameList list, const Within& within, UseKind how) {
  for (auto& [name, line] : list) {
    if (auto type = project_type(std::move(name), *within.type_vars)) {
      facts_.uses.push_back(Use{.name = std::move(*type), .by = by(within), .line = line, .how = how});
    }
  }
}

// Nullopt means that nothing was recorded: the type was unknown, or project_type gave no name for
// it. Otherwise the result is that name, which assignment also stores in its scope.
std::optional<std::string> Reader::bind(std::string_view name, std::optional<std::string> type, const Within& within,
                                        UseKind how, std::uint64_t line) {
  if (!type) return std::nullopt;
  auto project = project_type(std::move(*type), *within.type_vars);
  if (!project) return std::nullopt;
  facts_.bindings.push_back(
      Binding{.by = by(within), .name = std::string(name), .type_name = *project, .how = how, .line = line});
  return project;
}

// With the receiver self, x gives x and self.repo gives repo, while self alone and other.repo give
// nothing. Without a receiver only a plain identifier gives a name.
std::optional<std::string_view> Reader::binding_of(TSNode node, const std::optional<std::string>& receiver) const {
  const auto at = kind(node);
  if (at == "identifier") {
    const auto name = text(node);
    if (receiver && name == *receiver) return std::nullopt;
    return name;
  }
  if (at == "attribute" && receiver) {
    auto object = field(node, "object");
    auto attribute = field(node, "attribute");
    if (object && attribute && kind(*object) == "identifier" && text(*object) == *receiver) return text(*attribute);
  }
  return std::nullopt;
}

// A bound name passed on whole, as x in y = x, counts as a call of the member "*". A list such as
// y = x, self.repo is split, so each of its names is recorded; other expressions record nothing
// here.
void Reader::handed_on(TSNode node, const Within& within) {
  if (kind(node) == "expression_list") {
    for (TSNode child : syntax::children(node)) handed_on(child, within);
    return;
  }
  if (auto name = binding_of(node, within.receiver)) {
    facts_.calls.push_back(Call{.by = by(within), .on = std::string(*name), .member = "*"});
  }
}

// The reach is recorded whatever the object is, the call only when the object is a bound name.
// With the receiver self, self.repo.save gives the call save on repo, but f().save gives the reach
// alone.
void Reader::reached(TSNode attribute, const Within& within) {
  auto member = field(attribute, "attribute");
  if (!member) return;
  const std::string name(text(*member));
  if (auto object = field(attribute, "object")) {
    if (auto on = binding_of(*object, within.receiver)) {
      facts_.calls.push_back(Call{.by = by(within), .on = std::string(*on), .member = name});
    }
  }
  facts_.reached.push_back(Reach{.by = by(within), .member = name});
}

void Reader::reach(TSNode node, const Within& within) {
  // Every link of a chain, outermost member first, each before the links of its
  // own object; kept on a list of its own, since a chain may be as long as the file.
  struct Task {
    TSNode node;
    bool found;  // an attribute to record; otherwise a node to search for attributes
  };
  std::vector<Task> pending{{node, false}};
  while (!pending.empty()) {
    const Task task = pending.back();
    pending.pop_back();
    if (!task.found) {
      auto found = syntax::find(task.node, {"attribute"}, {});
      // Pushed in reverse, so that the stack hands them back in the order they were found.
      for (auto each = found.rbegin(); each != found.rend(); ++each) pending.push_back({*each, true});
      continue;
    }
    reached(task.node, within);
    // Pushed last and so taken next: the inner links of this chain come before the other
    // attributes still waiting.
    if (auto object = field(task.node, "object")) pending.push_back({*object, false});
  }
}

void Reader::attribute(TSNode node, const Within& within, UseKind how) {
  // The links of a chain a.b.c are read in this loop, outermost first, each one
  // step deeper, as the reading of its object would be. Its dotted name is made
  // once and cut link by link: made anew at every link, a chain as long as the
  // file would take the square of its length.
  std::optional<std::size_t> broken;  // the deepest link that has no dotted name
  // Links count from the outermost: in a.b.c, a.b.c is 0, a.b is 1 and a is 2. In f().b.c the call
  // at link 2 sets broken, so none of the links 0 to 2 has a dotted name.
  std::size_t links = 0;
  for (TSNode at = node;; ++links) {
    const auto at_kind = kind(at);
    if (at_kind != "attribute") {
      if (at_kind != "identifier" && at_kind != "dotted_name") broken = links;
      break;
    }
    auto object = field(at, "object");
    if (!object || !field(at, "attribute")) broken = links;
    if (!object) break;
    at = *object;
  }
  auto named = [&](std::size_t link) { return !broken || link > *broken; };

  // Each inner link raises depth_, so code meets the innermost object at its true depth. The value
  // is put back after the loop, whichever break ended it.
  const int entered = depth_;
  std::string dotted;  // the dotted name of the link read, once it has one
  TSNode at = node;
  for (std::size_t link = 0;; ++link) {
    auto object = field(at, "object");
    if (!object) break;
    auto member = field(at, "attribute");
    const std::string_view member_text = member ? text(*member) : std::string_view();
    if (named(link) && dotted.empty()) dotted = chain(at, text_).value_or(std::string());
    if (member && named(link + 1)) {
      if (named(link)) {
        // The cut takes off the member and its dot: for a.b.c, 5 - 1 - 1 leaves the 3 characters
        // a.b.
        mention(member_text, within, std::string_view(dotted).substr(0, dotted.size() - member_text.size() - 1),
                line_of(at));
      } else {
        mention(member_text, within, chain(*object, text_), line_of(at));
      }
    }
    reached(at, within);
    // A type name ends the reading of the chain: the whole dotted name up to it is one use, and
    // what stands before it is only searched for reached members, not read as code.
    if (named(link) && typeish(member_text)) {
      uses({{dotted, line_of(at)}}, within, how);
      reach(*object, within);
      break;
    }
    if (kind(*object) != "attribute") {
      code(*object, within, how);
      break;
    }
    if (++depth_ > DEPTH_LIMIT) break;
    if (named(link)) dotted.resize(dotted.size() - member_text.size() - 1);
    at = *object;
  }
  depth_ = entered;
}

void Reader::checked(TSNode node, const Within& within) {
  for (TSNode child : syntax::children(node)) checked_part(child, within);
}

// Operands that can name classes become uses of kind test, and their attributes are recorded by
// reach. An as_pattern leads back through checked to its own parts, hence the depth check; other
// nodes are read as ordinary code.
void Reader::checked_part(TSNode node, const Within& within) {
  Deeper deeper(*this);
  if (deeper.too_deep()) return;
  const auto at = kind(node);
  if (at == "tuple" || at == "attribute" || at == "identifier" || at == "dotted_name" ||
      at == "parenthesized_expression") {
    uses(classes(node, text_), within, UseKind::test);
    reach(node, within);
  } else if (at == "as_pattern") {
    checked(node, within);
  } else {
    code(node, within, UseKind::code);
  }
}

void Reader::assignment(TSNode node, const Within& within, UseKind how) {
  auto left = field(node, "left");
  auto type = field(node, "type");
  auto right = field(node, "right");
  if (left && kind(*left) != "identifier") code(*left, within, how);
  if (type) {
    NameList names;
    annotated(*type, text_, names);
    uses(std::move(names), within, left && kind(*left) == "attribute" ? UseKind::field : how);
  }
  if (right) {
    if (left && kind(*left) == "identifier") handed_on(*right, within);
    code(*right, within, how);
  }
  // Other kinds of node that come here, such as x += y, have their sides read but bind nothing.
  if (kind(node) != "assignment" || !left) return;
  // An annotation decides alone: when bound_type finds nothing in it, the value is not tried.
  std::optional<std::string> type_name = type ? bound_type(*type, text_) : right ? value_type(*right) : std::nullopt;
  const auto left_kind = kind(*left);
  if (left_kind == "attribute") {
    auto object = field(*left, "object");
    auto member = field(*left, "attribute");
    // Only an attribute of the receiver becomes a field binding; other.repo = Repo() binds
    // nothing.
    if (object && within.receiver && text(*object) == *within.receiver && member) {
      bind(text(*member), std::move(type_name), within, UseKind::field, line_of(*left));
    }
  } else if (left_kind == "identifier") {
    auto bound = bind(text(*left), std::move(type_name), within, UseKind::code, line_of(*left));
    if (bound && !scopes_.empty()) scopes_.back()[std::string(text(*left))] = *bound;
  }
}

}  // namespace qv_arch::code::python
