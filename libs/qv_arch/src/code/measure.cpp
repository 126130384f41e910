#include "qv_arch/code/measure.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "qv_arch/code/digest.hpp"
#include "qv_arch/code/syntax.hpp"
#include "qv_model/utf8.hpp"

namespace qv_arch::code::functions {

namespace {

enum class Role : std::uint8_t {
  None,
  Function,
  Owner,
  Branch,
  BranchIf,
  Repeat,
  CaseUnless,
  Operator,
  TestMark,
  Skip,
};

struct KindRole {
  Role role = Role::None;
  TSFieldId field = 0;  // of Owner and BranchIf; 0 when the grammar lacks it
  // The field of a node of this kind whose child names a nameless function
  // right under it; 0 for none.
  TSFieldId names_child = 0;
  bool declarator_name = false;  // a kind that ends a declarator chain with a name
  std::string_view word;         // of CaseUnless
};

// What every node kind of one grammar means under one rule set.
struct RoleTable {
  std::vector<KindRole> kinds;
  TSFieldId name = 0;
  TSFieldId declarator = 0;
  TSFieldId operator_ = 0;
  TSFieldId property = 0;

  const KindRole& of(TSNode node) const { return of(ts_node_symbol(node)); }
  const KindRole& of(TSSymbol symbol) const {
    static constexpr KindRole none{};
    return symbol < kinds.size() ? kinds[symbol] : none;
  }
};

constexpr std::string_view declarator_names[] = {
    "identifier", "field_identifier", "qualified_identifier", "operator_name", "destructor_name"};

bool listed(std::span<const std::string_view> kinds, std::string_view kind) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

template <typename Pair>
const Pair* first_of(std::span<const Pair> pairs, std::string_view kind) {
  auto found = std::ranges::find(pairs, kind, &Pair::kind);
  return found == pairs.end() ? nullptr : &*found;
}

TSFieldId field_id(const TSLanguage* grammar, std::string_view field) {
  return syntax::field_id_of(grammar, field);
}

KindRole role_of(const TSLanguage* grammar, std::string_view kind, const MeasureRules& rules) {
  KindRole role;
  if (const auto* parent = first_of(rules.named_by_parent, kind))
    role.names_child = field_id(grammar, parent->field);
  role.declarator_name = listed(declarator_names, kind);
  if (listed(rules.functions, kind)) {
    role.role = Role::Function;
  } else if (const auto* owner = first_of(rules.owners, kind)) {
    role.role = Role::Owner;
    role.field = field_id(grammar, owner->field);
  } else if (listed(rules.branches, kind)) {
    role.role = Role::Branch;
  } else if (const auto* branch = first_of(rules.branch_fields, kind)) {
    role.role = Role::BranchIf;
    role.field = field_id(grammar, branch->field);
  } else if (listed(rules.repeats, kind)) {
    role.role = Role::Repeat;
  } else if (const auto* unless = first_of(rules.cases, kind)) {
    role.role = Role::CaseUnless;
    role.word = unless->word;
  } else if (listed(rules.operator_kinds, kind)) {
    role.role = Role::Operator;
  } else if (kind == "attribute_item" && !rules.test_marks.empty()) {
    role.role = Role::TestMark;
  } else if (listed(rules.skipped, kind)) {
    role.role = Role::Skip;
  }
  return role;
}

std::shared_ptr<const RoleTable> build(const TSLanguage* grammar, const MeasureRules& rules) {
  auto table = std::make_shared<RoleTable>();
  auto count = std::min<std::uint32_t>(ts_language_symbol_count(grammar), std::numeric_limits<TSSymbol>::max());
  table->kinds.resize(count);
  for (std::uint32_t kind = 0; kind < count; ++kind) {
    auto symbol = static_cast<TSSymbol>(kind);
    const char* name = ts_language_symbol_name(grammar, symbol);
    if (name == nullptr || ts_language_symbol_type(grammar, symbol) != TSSymbolTypeRegular) continue;
    table->kinds[kind] = role_of(grammar, name, rules);
  }
  table->name = field_id(grammar, "name");
  table->declarator = field_id(grammar, "declarator");
  table->operator_ = field_id(grammar, "operator");
  table->property = field_id(grammar, "property");
  return table;
}

// Tables are made once per thread, rule set and grammar: a node's role is then
// one index by its kind id.
std::shared_ptr<const RoleTable> roles(const TSLanguage* grammar, const MeasureRules& rules) {
  struct Entry {
    const MeasureRules* rules;
    const TSLanguage* grammar;
    std::shared_ptr<const RoleTable> table;
  };
  thread_local std::vector<Entry> ROLES;
  for (const auto& entry : ROLES)
    if (entry.rules == &rules && entry.grammar == grammar) return entry.table;
  return ROLES.emplace_back(&rules, grammar, build(grammar, rules)).table;
}

std::optional<TSNode> child_in(TSNode node, TSFieldId field) {
  if (field == 0) return std::nullopt;
  auto child = ts_node_child_by_field_id(node, field);
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  for (auto word : qv_model::utf8::words(text)) out += word;
  return out;
}

bool marks_test(std::string_view text, const MeasureRules& rules) {
  auto compact = without_white_space(text);
  return std::ranges::any_of(rules.test_marks, [&](auto mark) { return compact.ends_with(mark); });
}

std::optional<TSNode> first_anonymous_child(TSNode node) {
  auto count = ts_node_child_count(node);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto child = ts_node_child(node, i);
    if (!ts_node_is_named(child)) return child;
  }
  return std::nullopt;
}

bool listed_operator(TSNode node, const RoleTable& table, std::string_view text, const MeasureRules& rules) {
  auto op = child_in(node, table.operator_);
  if (!op) op = first_anonymous_child(node);
  return op && listed(rules.operators, syntax::text(*op, text));
}

// The declarator chain of C and C++ definitions and lambdas, a bounded number
// of steps deep.
std::optional<TSNode> declared_name(TSNode node, const RoleTable& table) {
  auto step = child_in(node, table.declarator);
  for (int looked = 0; step && looked < 8; ++looked) {
    if (table.of(*step).declarator_name) return step;
    auto next = child_in(*step, table.declarator);
    if (!next && ts_node_named_child_count(*step) > 0) next = ts_node_named_child(*step, 0);
    step = next;
  }
  return std::nullopt;
}

std::optional<TSNode> name_node(TSNode node, std::optional<TSNode> parent, const RoleTable& table) {
  if (auto name = child_in(node, table.name)) return name;
  if (auto name = declared_name(node, table)) return name;
  if (!parent) return std::nullopt;
  auto name = child_in(*parent, table.of(*parent).names_child);
  // A member that the function is assigned to, as in `module.exports.run = function`, names it.
  if (name) {
    if (auto member = child_in(*name, table.property)) name = member;
  }
  if (name && std::string_view(ts_node_type(*name)).ends_with("identifier")) return name;
  return std::nullopt;
}

std::string function_name(TSNode node, std::optional<TSNode> parent, const RoleTable& table,
                          std::string_view text, const std::vector<std::string>& owners, Naming naming) {
  std::string name;
  bool owned = true;
  if (naming != nullptr) {
    auto named = naming(node, parent.value_or(TSNode{}), text);
    name = std::move(named.name);
    owned = named.owned;
  } else {
    auto found = name_node(node, parent, table);
    name = found ? short_(syntax::text(*found, text)) : std::string("(anonymous)");
  }
  if (!owned || owners.empty() || name.find("::") != std::string::npos) return name;
  return owners.back() + "." + name;
}

std::uint32_t increment(TSNode node, const KindRole& role, const RoleTable& table, std::string_view text,
                        const MeasureRules& rules, bool repeat_seen) {
  switch (role.role) {
    case Role::Branch:
      return 1;
    case Role::BranchIf:
      return child_in(node, role.field) ? 1 : 0;
    case Role::Repeat:
      return repeat_seen ? 1 : 0;
    case Role::CaseUnless:
      return qv_model::utf8::trim(syntax::text(node, text)).starts_with(role.word) ? 0 : 1;
    case Role::Operator:
      return listed_operator(node, table, text, rules) ? 1 : 0;
    default:
      return 0;
  }
}

// What the pass restores when it climbs back out of a node's children.
// Each function's digest reads its whole text, so functions nested in
// functions cost the square of their depth; past this many levels a nested
// function counts as code of the one that holds it. No hand-written code
// comes near it.
constexpr std::size_t kNestedFunctions = 128;

struct Saved {
  TSNode node;  // the node whose children are being visited
  bool inside;
  std::size_t current;
  std::size_t nested;
  bool pushed;
  bool repeat_seen;
  // The node's children after the one the cursor is at: the last one needs
  // no step that fails to tell it is the last.
  std::uint32_t left;
  std::uint32_t count;  // all of them
};

}  // namespace

std::string short_(std::string_view text) {
  auto cut = text.find_first_of("\n(<");
  return std::string(qv_model::utf8::trim(text.substr(0, cut)));
}

namespace {

// A tree cursor as the pass steps it.
class TreeSteps {
 public:
  explicit TreeSteps(TSNode node) : walker_(node) {}
  TSNode node() {
    here_ = ts_tree_cursor_current_node(walker_.get());
    return here_;
  }
  // Of the node `node` gave last.
  TSSymbol symbol() const { return ts_node_symbol(here_); }
  bool named() const { return ts_node_is_named(here_); }
  bool named_children() const { return ts_node_named_child_count(here_) > 0; }
  std::uint32_t child_count() const { return ts_node_child_count(here_); }
  bool goto_first_child() { return ts_tree_cursor_goto_first_child(walker_.get()); }
  bool goto_next_sibling() { return ts_tree_cursor_goto_next_sibling(walker_.get()); }
  bool goto_parent() { return ts_tree_cursor_goto_parent(walker_.get()); }
  // From the parent to its first child that ends past `byte`: its index, or
  // -1, staying on the parent, when none does.
  std::int64_t goto_child_ending_past(std::uint32_t byte) {
    return ts_tree_cursor_goto_first_child_for_byte(walker_.get(), byte);
  }

 private:
  syntax::Cursor walker_;
  TSNode here_{};
};

template <class Steps>
std::vector<FunctionFact> measure_with(Steps& steps, TSNode node, std::string_view text, const MeasureRules& rules,
                                       Visitor* also, Barren* barren = nullptr) {
  std::vector<FunctionFact> result;
  // The nodes open around the one met, for `also` only.
  std::vector<TSNode> ancestors;
  auto table = roles(ts_node_language(node), rules);

  std::vector<std::string> owners;
  std::vector<Saved> levels;
  bool inside = false;
  std::size_t current = 0;
  std::size_t nested = 0;  // functions open around the node
  bool repeat_seen = false;
  bool pending_test = false;

  while (true) {
    auto here = steps.node();
    const TSSymbol symbol = steps.symbol();
    const auto& role = table->of(symbol);
    bool descend = false;
    bool barren_passed = false;
    if (role.role == Role::TestMark) {
      if (marks_test(syntax::text(here, text), rules)) pending_test = true;
    } else if (role.role == Role::Skip) {
    } else if (pending_test && steps.named()) {
      pending_test = false;
    } else if (barren && (inside ? barren->adds_nothing(here) : barren->holds_none(here))) {
      barren_passed = true;
    } else {
      descend = true;
    }

    if (also) also->visit_symbol(here, symbol, ancestors, !descend);
    if (descend) {
      bool was_inside = inside;
      auto was_current = current;
      const auto was_nested = nested;
      bool pushed = false;
      if (role.role == Role::Function && nested < kNestedFunctions) {
        auto parent = levels.empty() ? ts_node_parent(here) : levels.back().node;
        result.push_back(FunctionFact{
            .name = function_name(here, ts_node_is_null(parent) ? std::nullopt : std::optional(parent),
                                  *table, text, owners, rules.naming),
            .start = ts_node_start_point(here).row + std::uint64_t{1},
            .end = ts_node_end_point(here).row + std::uint64_t{1},
            .complexity = 1,
            .digest = digest(syntax::text(here, text)),
        });
        inside = true;
        current = result.size() - 1;
        ++nested;
      } else {
        if (role.role == Role::Owner) {
          if (auto named = child_in(here, role.field)) {
            owners.push_back(short_(syntax::text(*named, text)));
            pushed = true;
          }
        }
        // Most nodes add nothing, and are not asked.
        if (inside && role.role != Role::None)
          result[current].complexity += increment(here, role, *table, text, rules, repeat_seen);
      }
      if (role.role == Role::Repeat) repeat_seen = true;

      // Anonymous nodes mean nothing here, so a node with no named child
      // below it is not stepped through.
      // The count is taken before the step, which moves what `steps` tells of.
      const std::uint32_t count = steps.named_children() ? steps.child_count() : 0;
      if (count > 0 && steps.goto_first_child()) {
        levels.push_back({here, was_inside, was_current, was_nested, pushed, repeat_seen, count - 1, count});
        if (also) ancestors.push_back(here);
        repeat_seen = false;
        pending_test = false;
        continue;
      }
      if (pushed) owners.pop_back();
      inside = was_inside;
      current = was_current;
      nested = was_nested;
    }

    // Past a node that holds or adds nothing, the siblings up to the next
    // mark do neither, and one descent from the parent reaches the first that
    // may: a step per sibling costs more.
    std::uint32_t past = 0;
    if constexpr (requires { steps.goto_child_ending_past(past); }) {
      if (barren_passed && !levels.empty() && levels.back().left > 0 && !ts_node_has_error(levels.back().node)) {
        const std::uint32_t end = ts_node_end_byte(here);
        if (const auto until = barren->barren_until(end, inside); until > end) past = until;
      }
    }

    // On to the next sibling, climbing out of every level that has none left.
    bool done = false;
    while (true) {
      if (levels.empty()) {
        done = true;
        break;
      }
      bool on_parent = false;
      if constexpr (requires { steps.goto_child_ending_past(past); }) {
        if (past > 0) {
          steps.goto_parent();
          const auto index = steps.goto_child_ending_past(std::exchange(past, 0));
          if (index >= 0) {
            levels.back().left = levels.back().count - 1 - static_cast<std::uint32_t>(index);
            break;
          }
          on_parent = true;
        }
      }
      if (!on_parent && levels.back().left > 0 && steps.goto_next_sibling()) {
        --levels.back().left;
        break;
      }
      if (!on_parent && !steps.goto_parent()) {
        done = true;
        break;
      }
      auto saved = levels.back();
      levels.pop_back();
      if (also) ancestors.pop_back();
      inside = saved.inside;
      current = saved.current;
      nested = saved.nested;
      if (saved.pushed) owners.pop_back();
      repeat_seen = saved.repeat_seen;
      pending_test = false;
      if (levels.empty()) {
        done = true;
        break;
      }
    }
    if (done) break;
  }
  return result;
}

}  // namespace

std::vector<FunctionFact> measure(TSNode node, std::string_view text, const MeasureRules& rules) {
  return measure(node, text, rules, nullptr);
}

std::vector<FunctionFact> measure(TSNode node, std::string_view text, const MeasureRules& rules, Visitor* also) {
  if (ts_node_is_null(node)) return {};
  TreeSteps steps(node);
  return measure_with(steps, node, text, rules, also);
}

std::vector<FunctionFact> measure(TSNode node, std::string_view text, const MeasureRules& rules, Barren& barren) {
  if (ts_node_is_null(node)) return {};
  TreeSteps steps(node);
  return measure_with(steps, node, text, rules, nullptr, &barren);
}

std::vector<FunctionFact> measure(const syntax::Preorder& order, std::string_view text, const MeasureRules& rules) {
  return measure(order, text, rules, nullptr);
}

std::vector<FunctionFact> measure(const syntax::Preorder& order, std::string_view text, const MeasureRules& rules,
                                  Visitor* also) {
  if (order.entries().empty()) return {};
  syntax::PreorderCursor steps(order, 0);
  return measure_with(steps, order.entries().front().node, text, rules, also);
}

}  // namespace qv_arch::code::functions
