// The code of a Java file: locals and their types, the type names it uses, the
// calls on named receivers and the member names it reaches.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "code/java/reader.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::java {

namespace {

using syntax::Syntax;

// A local's name told apart from the same name elsewhere by the start of
// the function that binds it.
std::string at_scope(std::string_view name, std::size_t start) {
  // The name x in a function starting at 120 becomes "x@120". No Java identifier contains "@", so
  // later steps take its presence as the mark of a local.
  std::string scoped(name);
  scoped += '@';
  // Twenty digits hold the largest 64-bit number, so the conversion cannot run out of room.
  std::array<char, 20> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), start).ptr;
  scoped.append(digits.data(), end);
  return scoped;
}

// Looks at ASCII letters only: a name that starts with an accented capital does not count.
bool capital(std::string_view name) { return !name.empty() && name.front() >= 'A' && name.front() <= 'Z'; }

// Each character of valid UTF-8 in turn; false as soon as `each` answers false
// or the text is not valid.
template <class Each>
bool characters(std::string_view text, Each&& each) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU indexes with 32-bit signed integers, so the length is capped and text beyond that is not
  // read.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t at = 0; at < length;) {
    UChar32 c = 0;
    // Moves `at` past the character it reads, and gives a negative value for ill-formed bytes.
    U8_NEXT(bytes, at, length, c);
    if (c < 0 || !each(c)) return false;
  }
  return true;
}

// Gives -1 for empty text or when the first character is ill-formed. The callback answers false to
// stop after one.
UChar32 first_character(std::string_view text) {
  UChar32 first = -1;
  characters(text, [&](UChar32 c) {
    first = c;
    return false;
  });
  return first;
}

// Wider than the digits 0 to 9: it also takes letter-like numbers such as Roman numeral signs, and
// others such as fractions.
bool numeric(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// A string naming a class for reflection: three or more dotted pieces, the last
// one capitalised, "$" before a nested class's name.
std::optional<std::string> reflected(std::string_view literal) {
  while (literal.starts_with('"')) literal.remove_prefix(1);
  while (literal.ends_with('"')) literal.remove_suffix(1);
  // Three pieces take two dots: most strings are no name at all.
  if (std::ranges::count(literal, '.') < 2) return std::nullopt;
  std::size_t pieces = 0;
  std::string_view last;
  for (std::size_t from = 0;;) {
    const auto dot = literal.find('.', from);
    const auto piece = literal.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    const UChar32 first = first_character(piece);
    // An empty piece has no first character and ends up here too, so "app..Model" is refused.
    if (first != '_' && (first < 0 || !u_isUAlphabetic(first))) return std::nullopt;
    ++pieces;
    last = piece;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  // The loop above checked only how each piece begins; this checks all the characters, so a
  // sentence with dots and spaces fails.
  const bool named = characters(literal, [](UChar32 c) {
    return c == '$' || c == '.' || c == '_' || u_isUAlphabetic(c) || numeric(c);
  });
  const UChar32 head = first_character(last);
  if (pieces < 3 || !named || head < 0 || !u_isUUppercase(head)) return std::nullopt;
  std::string name(literal);
  // "app.model.Outer$Inner" comes out as "app.model.Outer.Inner", the dotted form that source code
  // uses for a nested type.
  std::ranges::replace(name, '$', '.');
  return name;
}

// Raises the reader's depth while it lives, where the limit allows.
class Deeper {
 public:
  // At the limit the count is left as it is, and `entered_` remembers this so that the destructor
  // does not lower what was never raised.
  explicit Deeper(std::size_t& depth) : depth_(depth), entered_(depth < DEPTH_LIMIT) {
    if (entered_) ++depth_;
  }
  ~Deeper() {
    if (entered_) --depth_;
  }
  // A copy would lower the same depth a second time.
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;
  bool entered() const { return entered_; }

 private:
  std::size_t& depth_;
  bool entered_;
};

}  // namespace

// Tries the ASCII letters first, which needs no decoding. The second pass looks only at characters
// beyond ASCII and stops at the first lower-case one or at ill-formed bytes.
bool has_lower(std::string_view text) {
  if (std::ranges::any_of(text, [](char c) { return c >= 'a' && c <= 'z'; })) return true;
  bool found = false;
  characters(text, [&](UChar32 c) {
    found = c >= 0x80 && u_isULowercase(c);
    return !found;
  });
  return found;
}

// Visits the node and the named nodes under it in source order, without recursion. A node's
// children start at the next index and `end` is the index just past its subtree. The visitor
// answers whether to look inside: if it refuses node 6, whose end is 8, the walk goes on at 8.
template <class Visit>
void Reader::walk(At node, Visit&& visit) {
  const auto& first = entries_[node];
  if (!visit(node, kind_at(node)) || !first.named_children) return;
  for (At at = node + 1; at < first.end;) {
    const auto& here = entries_[at];
    // An unnamed node is stepped over with all it holds, without asking the visitor.
    at = here.named && visit(at, kind_at(at)) && here.named_children ? at + 1 : here.end;
  }
}

namespace {

// The kinds as bits of one word, to tell at once whether a node is one of them.
constexpr std::uint64_t bits(std::initializer_list<Kind> of) {
  std::uint64_t all = 0;
  for (const Kind kind : of) all |= std::uint64_t{1} << static_cast<unsigned>(kind);
  return all;
}
// A shift by 64 or more would be undefined. The check speaks for every kind only while
// `catch_type` is the last one listed.
static_assert(static_cast<unsigned>(Kind::catch_type) < 64, "every kind has a bit");

constexpr bool among(std::uint64_t kinds, Kind kind) { return ((kinds >> static_cast<unsigned>(kind)) & 1) != 0; }

// The kinds the bindings step reads, and those the uses step reads rather
// than looks inside: most nodes are neither, and are passed at once.
constexpr std::uint64_t BINDING = bits({Kind::local_variable_declaration, Kind::field_declaration, Kind::resource,
                                        Kind::enhanced_for_statement, Kind::lambda_expression,
                                        Kind::assignment_expression, Kind::instanceof_expression, Kind::type_pattern,
                                        Kind::catch_formal_parameter});
// A kind that `uses` handles must be listed here as well, or `code` walks into its children
// without ever handing it over.
constexpr std::uint64_t USING = bits({Kind::annotation, Kind::marker_annotation, Kind::type_identifier,
                                      Kind::generic_type, Kind::scoped_type_identifier, Kind::field_access,
                                      Kind::method_invocation, Kind::method_reference, Kind::record_pattern,
                                      Kind::string_literal, Kind::object_creation_expression,
                                      Kind::method_declaration, Kind::constructor_declaration,
                                      Kind::type_declaration});

}  // namespace

// Reads a subtree in one walk. `bindings` comes first, so a name is in scope before the code below
// it is read, and it does not stop the walk: its nodes are still looked into. `uses` stops it for
// the nodes it reads itself. Those readers call back into this method, so the depth is bounded,
// and a subtree past the limit is left unread.
void Reader::code(At node, const Within& within, UseKind how) {
  const Deeper deeper(depth_);
  if (!deeper.entered()) return;
  walk(node, [&](At at, Kind at_kind) {
    if (among(BINDING, at_kind)) bindings(at, at_kind, within);
    return !among(USING, at_kind) || uses(at, at_kind, within, how);
  });
}

// Each kind read here is one of `BINDING`.
void Reader::bindings(At node, Kind node_kind, const Within& within) {
  if (node_kind == Kind::local_variable_declaration || node_kind == Kind::field_declaration) {
    auto declared = in_field(node, ids_.type);
    // `var` names no type, so each declarator is left to find one in its own value.
    if (declared && text(*declared) == "var") declared.reset();
    each_in_field(node, ids_.declarator, [&](At declarator) {
      auto type = declared;
      if (!type) {
        const auto value = in_field(declarator, ids_.value);
        // `var x = new Foo()` and `var x = (Foo) y` show their type. For any other value the type
        // stays empty, but `bind` still puts the name in scope.
        if (value && (kind_at(*value) == Kind::cast_expression || kind_at(*value) == Kind::object_creation_expression)) {
          type = in_field(*value, ids_.type);
        }
      }
      if (auto name = in_field(declarator, ids_.name)) bind(within, *name, type, UseKind::code);
    });
  } else if (node_kind == Kind::resource || node_kind == Kind::enhanced_for_statement) {
    if (auto name = in_field(node, ids_.name)) bind(within, *name, in_field(node, ids_.type), UseKind::code);
  } else if (node_kind == Kind::lambda_expression) {
    // The parameters are bound here, before the walk reaches the lambda's body and the uses in it.
    if (auto parameters_node = in_field(node, ids_.parameters)) parameters(*parameters_node, within, UseKind::code);
  } else if (node_kind == Kind::assignment_expression) {
    assigned(node, within);
  } else if (node_kind == Kind::instanceof_expression) {
    const auto right = in_field(node, ids_.right);
    if (!right) return;
    // The type counts as tested; a name after it, as in `o instanceof Foo f`, is then bound to
    // that same type.
    code(*right, within, UseKind::test);
    if (auto name = in_field(node, ids_.name)) bind(within, *name, right, UseKind::code);
  } else if (node_kind == Kind::type_pattern) {
    // The type and the name; a third child makes it no pattern to bind.
    std::array<At, 3> children{};
    std::size_t count = 0;
    each_child(node, [&](At child) {
      children[count++] = child;
      // Stops at the third child, which both keeps the array from overflowing and shows that this
      // is no plain pattern.
      return count < children.size();
    });
    if (count == 0) return;
    code(children[0], within, UseKind::test);
    if (count == 2) bind(within, children[1], children[0], UseKind::code);
  } else if (node_kind == Kind::catch_formal_parameter) {
    const auto caught = child_of(node, Kind::catch_type);
    if (!caught) return;
    code(*caught, within, UseKind::test);
    // One caught type, not a union of them.
    std::optional<At> only;
    std::size_t types = 0;
    each_child(*caught, [&](At type) {
      only = type;
      // Two types are enough to know a union. For `A | B e` both types are read as tests, but `e`
      // is bound to neither.
      return ++types < 2;
    });
    const auto name = in_field(node, ids_.name);
    if (types == 1 && name) bind(within, *name, only, UseKind::code);
  }
}

// Each kind read here is one of `USING`.
bool Reader::uses(At node, Kind node_kind, const Within& within, UseKind how) {
  // Answers false for each node read here, so that the walk does not read its children again; only
  // the last branch lets it go on.
  if (node_kind == Kind::annotation || node_kind == Kind::marker_annotation) {
    annotation(node, within);
  } else if (node_kind == Kind::type_identifier || node_kind == Kind::generic_type ||
             node_kind == Kind::scoped_type_identifier) {
    // The outer name and its arguments are separate steps: `List<Foo>` uses `List` first and then
    // `Foo`.
    use_(type_name(node), within, node, how);
    arguments(node, within, how);
  } else if (node_kind == Kind::field_access) {
    chain(node, within, UseKind::code);
  } else if (node_kind == Kind::method_invocation) {
    call(node, within);
  } else if (node_kind == Kind::method_reference) {
    reference(node, within);
  } else if (node_kind == Kind::record_pattern) {
    pattern(node, within, how);
  } else if (node_kind == Kind::string_literal) {
    class_named(node, within);
  } else if (node_kind == Kind::object_creation_expression) {
    parts(node, within, UseKind::construct);
  } else if (node_kind == Kind::method_declaration || node_kind == Kind::constructor_declaration) {
    function(node, within, UseKind::code);
  } else if (node_kind == Kind::type_declaration) {
    local_type(node, within);
  } else {
    return true;
  }
  return false;
}

void Reader::bind(const Within& within, At name, std::optional<At> type, UseKind how) {
  if (kind_at(name) != Kind::identifier) return;
  const std::string_view written = text(name);
  // With no function scope open, or for a field, the name is kept bare, without a scope mark.
  const bool local = !scopes_.empty() && how != UseKind::field;
  // Must come before the check for a type: a local of unknown type still hides a field of the same
  // name.
  if (local) scopes_.back().second.insert(written);
  if (!type) return;
  auto class_name = class_type(*type);
  // A type parameter or a class declared inside a function is no type that other code could be
  // linked to.
  if (!class_name || !names_type(*class_name, within.type_params)) return;
  // Made only for a binding that is kept: most locals are of no class type.
  std::string bound = local ? at_scope(written, scopes_.back().first) : std::string(written);
  facts_.bindings.push_back(Binding{
      .by = within.nested, .name = std::move(bound), .type_name = std::move(*class_name), .how = how, .line = line(*type)});
}

// Looks from the innermost scope outwards, so the nearest binding wins. A name that no scope holds
// comes back bare and is treated as a field.
std::string Reader::scoped(std::string_view name) const {
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    if (scope->second.contains(name)) return at_scope(name, scope->first);
  }
  return std::string(name);
}

// Only the first piece decides: with a type parameter `T`, both "T" and "T.Entry" are refused.
bool Reader::names_type(std::string_view name, const Names& type_params) const {
  const auto head = name.substr(0, name.find('.'));
  return !type_params.contains(head) && !local_types_.has(head);
}

// Tells types from constants by spelling: `Foo` and `T` pass, unless `T` is a type parameter here,
// while `MAX_SIZE` or `URL` passes only when it is among the known types.
bool Reader::is_type(std::string_view name, const Names& type_params) const {
  if (!capital(name) || type_params.contains(name)) return false;
  return name.size() == 1 || has_lower(name) || known_types_.contains(name);
}

// Gives the name under which a receiver's calls are recorded. `this.repo` gives "repo" without
// asking the scopes, since `this` rules out a local, and a plain name goes through `scoped`. Types
// and longer expressions give nothing.
std::optional<std::string> Reader::binding(At node, const Names& type_params) const {
  const Kind node_kind = kind_at(node);
  if (node_kind == Kind::field_access) {
    const auto object = in_field(node, ids_.object);
    const auto field = in_field(node, ids_.field);
    if (object && field && kind_at(*object) == Kind::this_) return std::string(text(*field));
    return std::nullopt;
  }
  if (node_kind == Kind::identifier && !is_type(text(node), type_params)) return scoped(text(node));
  return std::nullopt;
}

// Notes that a field was given a local's value. In a function starting at 120, `this.repo = r`
// with `r` in scope records the local "r@120" and the field "repo".
void Reader::assigned(At node, const Within& within) {
  const auto left = in_field(node, ids_.left);
  const auto right = in_field(node, ids_.right);
  if (!left || !right || kind_at(*right) != Kind::identifier) return;
  const auto field = binding(*left, within.type_params);
  // The mark means the left side is itself a local, so nothing is stored in a field.
  if (!field || field->contains('@')) return;
  // The operator is a token, not in the array: asked of the tree, and only
  // of the few assignments that could keep a local.
  const auto operator_ = Syntax::field(this->node(node), "operator");
  // Compound assignments such as `+=` do not hand the local over as it is.
  if (!operator_ || syntax::text(*operator_, text_) != "=") return;
  std::string local = scoped(text(*right));
  // Without the mark the right side is no known local, so there is nothing to record.
  if (local.contains('@')) kept_.push_back(Kept{.by = within.nested, .local = std::move(local), .field = *field});
}

void Reader::local_type(At node, const Within& within) {
  // Pushed before the body is read, because `names_type` must already know the name when the class
  // mentions itself.
  if (auto name = in_field(node, ids_.name)) local_types_.push(std::string(text(*name)));
  // Works on a copy, so the class's own type parameters end with it. `nested` is unchanged, so
  // what the body uses is put down to the enclosing type.
  Within inside = within;
  inside.type_params.merge(generics(node));
  each_child(node, [&](At child) {
    if (kind_at(child) != Kind::identifier) code(child, inside, UseKind::code);
  });
}

void Reader::use_(std::string_view name, const Within& within, At node, UseKind how) {
  if (name.empty() || name == "var" || !names_type(name, within.type_params)) return;
  // Both names that are the enclosing type's own end its path: most names
  // fail that at once.
  if (within.nested && within.nested->ends_with(name) &&
      (name == *within.nested || name == last_segment(*within.nested))) {
    return;
  }
  facts_.uses.push_back(Use{.name = std::string(name), .by = within.nested, .line = line(node), .how = how});
}

// Reads only what hangs on a type, its arguments and annotations; the caller has already recorded
// the type's own name.
void Reader::arguments(At type, const Within& within, UseKind how) {
  // Nested type arguments are followed on a heap stack, in their order.
  std::vector<At> open;
  const auto push_children = [&](At node) {
    const std::size_t before = open.size();
    each_child(node, [&](At child) { open.push_back(child); });
    // The stack pops from its end, so each group is reversed to come off in source order.
    std::reverse(open.begin() + static_cast<std::ptrdiff_t>(before), open.end());
  };
  push_children(type);
  while (!open.empty()) {
    const At child = open.back();
    open.pop_back();
    const Kind child_kind = kind_at(child);
    if (child_kind == Kind::type_arguments || child_kind == Kind::annotation || child_kind == Kind::marker_annotation) {
      code(child, within, how);
    } else if (child_kind == Kind::generic_type || child_kind == Kind::scoped_type_identifier) {
      // These are opened only to find arguments deeper in: their names are part of the name
      // already recorded.
      push_children(child);
    }
  }
}

void Reader::annotation(At node, const Within& within) {
  // The use is placed at the name, not at the whole annotation, which may span several lines.
  if (auto name = in_field(node, ids_.name)) use_(dotted(text(*name)), within, *name, UseKind::code);
  if (auto arguments_node = in_field(node, ids_.arguments)) code(*arguments_node, within, UseKind::code);
}

void Reader::class_named(At node, const Within& within) {
  // A string that looks like a full class name counts as a use of that class, as when it is passed
  // to `Class.forName`.
  if (auto name = reflected(text(node))) use_(*name, within, node, UseKind::code);
}

void Reader::pattern(At node, const Within& within, UseKind how) {
  each_child(node, [&](At child) {
    // The record's type stands here as a plain identifier, which the walk in `code` would pass
    // over, so it is recorded directly.
    if (kind_at(child) == Kind::identifier) {
      use_(text(child), within, child, how);
    } else {
      code(child, within, how);
    }
  });
}

// With a field `repo`, `repo.save(x)` records a call of "save" on "repo" and also that "save" was
// reached. Without a receiver that `binding` can name, only the second is recorded.
void Reader::call(At node, const Within& within) {
  std::optional<std::string> receiver;
  if (auto object = in_field(node, ids_.object)) {
    // A type as receiver, as in `Foo.of()`, is recorded with the `construct` kind.
    chain(*object, within, UseKind::construct);
    receiver = binding(*object, within.type_params);
  }
  const auto name = in_field(node, ids_.name);
  // The children are taken one by one, since handing the whole node to `code` would read the
  // receiver again.
  each_child(node, [&](At child) {
    const Kind child_kind = kind_at(child);
    if (child_kind == Kind::type_arguments || child_kind == Kind::argument_list) {
      code(child, within, UseKind::code);
    } else if (child == name && child_kind == Kind::identifier) {
      if (receiver) called(within, *receiver, std::string(text(child)));
      reach(within, std::string(text(child)));
    }
  });
}

void Reader::reference(At node, const Within& within) {
  if (!entries_[node].named_children) return;
  const UseKind how = qv_model::utf8::trim_end(text(node)).ends_with("new") ? UseKind::construct : UseKind::code;
  std::optional<std::string> receiver;
  bool first = true;
  each_child(node, [&](At child) {
    const Kind child_kind = kind_at(child);
    // The first child is what stands left of `::`. The exchange clears the mark, so each later
    // child is read as the method's name or as other code.
    if (std::exchange(first, false)) {
      receiver = binding(child, within.type_params);
      if (child_kind == Kind::identifier || child_kind == Kind::field_access) {
        chain(child, within, UseKind::construct);
      } else {
        code(child, within, how);
      }
    } else if (child_kind == Kind::identifier) {
      const std::string method(text(child));
      if (receiver) called(within, *receiver, method);
      reach(within, method);
    } else {
      code(child, within, UseKind::code);
    }
  });
}

// Reads a dotted access such as `a.b.c` and splits it into a type or a receiver and the members
// reached through it.
void Reader::chain(At node, const Within& within, UseKind how) {
  // Most receivers are one name: a type used or a local, which needs no list.
  if (kind_at(node) == Kind::identifier) {
    const std::string_view name = text(node);
    if (is_type(name, within.type_params)) use_(name, within, node, how);
    return;
  }
  // Gathered from the outermost access inwards, as views of the text.
  std::vector<std::string_view> names;
  At at = node;
  while (kind_at(at) == Kind::field_access) {
    const auto field = in_field(at, ids_.field);
    const auto object = in_field(at, ids_.object);
    if (!field || kind_at(*field) != Kind::identifier || !object) {
      // An access that is not built of plain names cannot be resolved, so only the names gathered
      // so far are noted as reached.
      for (const auto name : names) reach(within, std::string(name));
      return;
    }
    names.push_back(text(*field));
    at = *object;
  }
  if (const Kind at_kind = kind_at(at); at_kind != Kind::identifier) {
    // The list runs from the outside in, so for `this.repo.items` it holds "items", "repo": the
    // last entry is the field and the one before it the member called on it.
    if (at_kind == Kind::this_ && names.size() >= 2)
      called(within, std::string(names[names.size() - 1]), std::string(names[names.size() - 2]));
    for (const auto name : names) reach(within, std::string(name));
    // The chain starts at some other expression, such as a call, which has uses of its own to
    // read.
    code(at, within, UseKind::code);
    return;
  }
  names.push_back(text(at));
  // From here on the names are in source order, with the leftmost first.
  std::ranges::reverse(names);
  const auto type = std::ranges::find_if(names, [&](std::string_view name) { return is_type(name, within.type_params); });
  if (type == names.end()) {
    // With no type among them, the first name is a local or a field: `repo.cache.size` records
    // "cache" on "repo", then "cache" and "size" as reached.
    if (names.size() >= 2) called(within, scoped(names[0]), std::string(names[1]));
    for (std::size_t each = 1; each < names.size(); ++each) reach(within, std::string(names[each]));
    return;
  }
  // A type's nested types are capitalised names with a lower-case letter; an
  // all-capital name is a constant of it.
  auto end = type + 1;
  while (end != names.end() && capital(*end) && (end->size() == 1 || has_lower(*end))) ++end;
  std::string type_name;
  // Starts at the first name, not at the type, so a package stays in front. `app.Config.Mode.FAST`
  // uses "app.Config.Mode" and reaches "FAST".
  for (auto name = names.begin(); name != end; ++name) {
    if (name != names.begin()) type_name += '.';
    type_name += *name;
  }
  // The caller's kind holds only when the whole chain is the type; if a member follows, the type
  // is merely used as code.
  use_(type_name, within, node, end == names.end() ? how : UseKind::code);
  for (; end != names.end(); ++end) reach(within, std::string(*end));
}

// `on` carries the "@" mark for a local and is bare for a field, and must be spelled as `bind`
// spells it for the two to match.
void Reader::called(const Within& within, std::string on, std::string member) {
  facts_.calls.push_back(Call{.by = within.nested, .on = std::move(on), .member = std::move(member)});
}

// Records the member's name alone, which also covers members whose receiver has no known name.
void Reader::reach(const Within& within, std::string member) {
  facts_.reached.push_back(Reach{.by = within.nested, .member = std::move(member)});
}

}  // namespace qv_arch::code::java
