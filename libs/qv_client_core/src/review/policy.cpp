/*
 * Turns the TOML text of a review policy into a `Policy`, or into one error message, and puts a
 * policy's rules into words. Parsing stops at the first failure and has three stages: `read_toml`
 * checks the syntax, `read_policy` checks types and fills the records, and `problem_of` checks the
 * rules that tie fields together. The field readers leave their target as it is when a key is
 * absent, so defaults come from the records themselves. `Policy::report` runs the same parse and
 * adds what a parse does not tell: keys that no reader uses, and one sentence for each rule.
 */
#include "qv_client_core/review/policy.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include <toml++/toml.h>

#include "qv_model/utf8.hpp"

namespace qv_client_core::review {
namespace {

// The finding kinds an architecture check may name, in the order its message lists them.
constexpr std::array<std::string_view, 11> kFindingKinds = {
    "cycle",          "cycle-through-code", "crap",         "unstable-dependency",
    "concrete-dependency", "reaches-inside", "wider-than-used", "against-layers",
    "separate-part",  "unused-dependency",  "changes-together"};

// Holds either a value or the first problem met. Readers hand the error up unchanged, so the
// message made at the lowest level is the one the user sees.
template <class T>
using Read = std::expected<T, PolicyError>;

// Returns the bare unexpected value, which converts to a `Read` of any type, so functions with
// different results can all return it directly.
std::unexpected<PolicyError> refuse(std::string text) { return std::unexpected(PolicyError(std::move(text))); }

// A value as the reader's messages name it.
std::string described(const toml::node& node) {
  // Dates, times and date-times all take the default branch and share one word.
  switch (node.type()) {
    case toml::node_type::string:
      return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point:
      return fmt::format("floating point `{}`", node.as_floating_point()->get());
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

// The message gives the value and the wanted type but not the key: `approvals = "two"` yields
// `invalid type: string "two", expected u32`.
std::unexpected<PolicyError> wrong_type(const toml::node& node, std::string_view expected) {
  return refuse(fmt::format("invalid type: {}, expected {}", described(node), expected));
}

// An absent key is a success that leaves `out` untouched. A key set to "" is present, so `out`
// then holds an empty string, which later tests for a missing skill or instructions treat as
// given.
Read<void> read_text(const toml::table& table, std::string_view key, std::optional<std::string>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* text = node->as_string();
  if (text == nullptr) return wrong_type(*node, "a string");
  out = text->get();
  return {};
}

// Goes through an optional so that an absent key keeps the default already in `out` instead of
// clearing it.
Read<void> read_text(const toml::table& table, std::string_view key, std::string& out) {
  std::optional<std::string> text;
  if (auto read = read_text(table, key, text); !read) return read;
  if (text) out = std::move(*text);
  return {};
}

// Takes only TOML's true and false; `required = 1` is an integer node and is refused.
Read<void> read_flag(const toml::table& table, std::string_view key, bool& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* flag = node->as_boolean();
  if (flag == nullptr) return wrong_type(*node, "a boolean");
  out = flag->get();
  return {};
}

Read<void> read_count(const toml::table& table, std::string_view key, std::uint32_t& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* number = node->as_integer();
  if (number == nullptr) return wrong_type(*node, "u32");
  const std::int64_t value = number->get();
  // The range must be checked before the cast, which would wrap without notice: -1 would turn into
  // 4294967295 and 4294967296 into 0.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return refuse(fmt::format("invalid value: integer `{}`, expected u32", value));
  }
  out = static_cast<std::uint32_t>(value);
  return {};
}

// A number that may be written as an integer.
Read<void> read_number(const toml::table& table, std::string_view key, std::optional<double>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  // TOML keeps `30` and `30.0` as different node types, so the integer case needs its own branch
  // for `threshold = 30` to be accepted.
  if (const auto* whole = node->as_integer()) {
    out = static_cast<double>(whole->get());
  } else if (const auto* number = node->as_floating_point()) {
    out = number->get();
  } else {
    return wrong_type(*node, "f64");
  }
  return {};
}

// Collects into a local list first, so a bad entry leaves `out` as it was. An empty array still
// sets `out`, which is not the same as an absent key: `architecture = []` makes an architecture
// check that fails on any finding, while no key makes an ordinary check.
Read<void> read_texts(const toml::table& table, std::string_view key, std::optional<std::vector<std::string>>& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return {};
  const auto* array = node->as_array();
  if (array == nullptr) return wrong_type(*node, "a sequence");
  std::vector<std::string> texts;
  for (const toml::node& entry : *array) {
    const auto* text = entry.as_string();
    if (text == nullptr) return wrong_type(entry, "a string");
    texts.push_back(text->get());
  }
  out = std::move(texts);
  return {};
}

// Replaces the whole list when the key is present and keeps the default list when it is not.
Read<void> read_texts(const toml::table& table, std::string_view key, std::vector<std::string>& out) {
  std::optional<std::vector<std::string>> texts;
  if (auto read = read_texts(table, key, texts); !read) return read;
  if (texts) out = std::move(*texts);
  return {};
}

// A sub-table; none when the key is absent.
Read<const toml::table*> sub_table(const toml::table& table, std::string_view key) {
  // The pointer leads into the parsed tree, so it is good only while the root table lives. Null
  // means absent, and a key of another type is an error.
  const toml::node* node = table.get(key);
  if (node == nullptr) return nullptr;
  const auto* sub = node->as_table();
  if (sub == nullptr) return wrong_type(*node, "a table");
  return sub;
}

// The tables of an array of tables, in order; none when the key is absent.
Read<std::vector<const toml::table*>> table_list(const toml::table& table, std::string_view key) {
  std::vector<const toml::table*> tables;
  const toml::node* node = table.get(key);
  if (node == nullptr) return tables;
  const auto* array = node->as_array();
  // A table written once as `[check]` instead of `[[check]]` is a map, not an array, and is
  // refused here.
  if (array == nullptr) return wrong_type(*node, "a sequence");
  for (const toml::node& entry : *array) {
    const auto* sub = entry.as_table();
    if (sub == nullptr) return wrong_type(entry, "a table");
    tables.push_back(sub);
  }
  return tables;
}

// Presence has to be tested first because `read_text` takes an absent key as success. A blank name
// passes here and is refused later by `check_problem` or `layer_problem`.
Read<void> read_name(const toml::table& table, std::string& out) {
  if (table.get("name") == nullptr) return refuse("missing field `name`");
  return read_text(table, "name", out);
}

// Each reader runs only while the ones before it succeeded, so the first bad field in this order,
// not in the file's order, gives the message.
Read<CheckRule> read_check(const toml::table& table) {
  CheckRule rule;
  Read<void> read = read_name(table, rule.name);
  if (read) read = read_text(table, "skill", rule.skill);
  if (read) read = read_text(table, "instructions", rule.instructions);
  if (read) read = read_text(table, "run", rule.run);
  if (read) read = read_flag(table, "required", rule.required);
  if (read) read = read_flag(table, "fix", rule.fix);
  if (read) read = read_text(table, "after", rule.after);
  if (read) read = read_text(table, "poll", rule.poll);
  if (read) read = read_texts(table, "architecture", rule.architecture);
  if (!read) return std::unexpected(read.error());
  return rule;
}

Read<Layer> read_layer(const toml::table& table) {
  Layer layer;
  Read<void> read = read_name(table, layer.name);
  if (read) read = read_texts(table, "modules", layer.modules);
  if (!read) return std::unexpected(read.error());
  return layer;
}

// Turns each table of the list into a record with `each` and appends it. On an error the records
// read so far stay in `out`; that does no harm because the callers then drop the whole policy.
template <class T, class Each>
Read<void> read_list(const toml::table& table, std::string_view key, std::vector<T>& out, Each each) {
  auto tables = table_list(table, key);
  if (!tables) return std::unexpected(tables.error());
  for (const toml::table* entry : *tables) {
    auto value = each(*entry);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return {};
}

// Fills a record from the sub-table `key`; false when there is none.
template <class Fill>
Read<bool> with_table(const toml::table& root, std::string_view key, Fill fill) {
  // There are three outcomes: an error, false for no table, and true for a table that was read.
  // The caller needs the last two apart because an empty section can carry meaning of its own.
  auto table = sub_table(root, key);
  if (!table) return std::unexpected(table.error());
  if (*table == nullptr) return false;
  if (Read<void> read = fill(**table); !read) return std::unexpected(read.error());
  return true;
}

// `queue` and `land` are filled on the side and moved into the policy only when their table
// exists. An empty `[queue]` therefore still turns the queue on, with the default prefix, while no
// `[queue]` leaves the optional empty.
Read<Policy> read_policy(const toml::table& root) {
  Policy policy;
  QueueRules queue;
  LandRule land;
  Read<bool> read = with_table(root, "review", [&](const toml::table& table) {
    Read<void> field = read_count(table, "approvals", policy.review.approvals);
    if (field) field = read_flag(table, "resolved_comments", policy.review.resolved_comments);
    return field;
  });
  // `read` alone asks whether there was an error, and `*read` whether the table was there. Without
  // a `[review]` table `read` holds the value false, which still counts as success, so reading
  // goes on.
  if (read) {
    if (Read<void> checks = read_list(root, "check", policy.check, read_check); !checks) {
      return std::unexpected(checks.error());
    }
    read = with_table(root, "queue",
                      [&](const toml::table& table) { return read_text(table, "branch_prefix", queue.branch_prefix); });
  }
  if (read && *read) policy.queue = std::move(queue);
  if (read) {
    read = with_table(root, "land", [&](const toml::table& table) {
      Read<void> field = read_text(table, "skill", land.skill);
      if (field) field = read_text(table, "instructions", land.instructions);
      return field;
    });
  }
  if (read && *read) policy.land = std::move(land);
  if (read) {
    read = with_table(root, "architecture", [&](const toml::table& table) {
      return read_list(table, "layers", policy.architecture.layers, read_layer);
    });
  }
  if (read) {
    read = with_table(root, "crap", [&](const toml::table& table) {
      Read<void> field = read_texts(table, "reports", policy.crap.reports);
      if (field) field = read_text(table, "command", policy.crap.command);
      if (field) field = read_number(table, "threshold", policy.crap.threshold);
      if (field) field = read_number(table, "sigma", policy.crap.sigma);
      if (field) field = read_number(table, "limit", policy.crap.limit);
      return field;
    });
  }
  if (!read) return std::unexpected(read.error());
  return policy;
}

bool blank(std::string_view name) { return qv_model::utf8::trim(name).empty(); }

// The value "land" is missing on purpose of the rules below: `Policy::land_rule` builds a rule
// with it, and a check in a policy file must not pass for the landing run.
bool known_run(std::string_view run) {
  return run == "review" || run == "approved" || run == "manual" || run == "queue";
}

std::string joined(const auto& parts) { return fmt::format("{}", fmt::join(parts, ", ")); }

// The first rule the checks break, one check after another.
std::optional<std::string> check_problem(const std::vector<CheckRule>& checks) {
  // Stops at the first broken rule, so a user with several mistakes sees them one at a time. Names
  // go into the messages only after the blank test has passed.
  for (std::size_t at = 0; at < checks.size(); ++at) {
    const CheckRule& check = checks[at];
    // Looks only at checks before the current one. A repeated name is thus found at its second
    // use, and `after` can point only backwards, so a chain of checks cannot form a loop.
    const auto earlier = [&](std::string_view name) {
      for (std::size_t before = 0; before < at; ++before) {
        if (checks[before].name == name) return true;
      }
      return false;
    };
    if (blank(check.name)) return "every [[check]] needs a name";
    if (earlier(check.name)) return "two checks are named " + check.name;
    if (!known_run(check.run)) {
      return "check " + check.name + ": run is review, approved, manual or queue, not " + check.run;
    }
    // An architecture check needs neither a skill nor instructions; in their place, its finding
    // kinds must be known ones. An empty list has nothing to compare and is accepted.
    if (!check.architecture) {
      if (!check.skill && !check.instructions) return "check " + check.name + " needs a skill or instructions";
    } else {
      for (const std::string& kind : *check.architecture) {
        if (std::find(kFindingKinds.begin(), kFindingKinds.end(), kind) == kFindingKinds.end()) {
          return "check " + check.name + ": architecture names findings of " + joined(kFindingKinds) + ", not " + kind;
        }
      }
      if (check.run == "queue") {
        return "check " + check.name + ": an architecture check runs on the stream's own heads, not in the queue";
      }
    }
    // With `build` listed before `test`, `test` may run after `build` but not the other way round.
    // `status_of` relies on this: it goes through the checks in order and looks up the state of
    // the named check among those it has already visited.
    if (check.after && !earlier(*check.after)) {
      return "check " + check.name + ": after must name a check listed before it, not " + *check.after;
    }
  }
  return std::nullopt;
}

// Layers follow the same naming rules as checks. A missing `modules` key and `modules = []` both
// leave the list empty, and both are refused.
std::optional<std::string> layer_problem(const std::vector<Layer>& layers) {
  for (std::size_t at = 0; at < layers.size(); ++at) {
    const Layer& layer = layers[at];
    if (blank(layer.name)) return "every [[architecture.layers]] needs a name";
    for (std::size_t before = 0; before < at; ++before) {
      if (layers[before].name == layer.name) return "two layers are named " + layer.name;
    }
    if (layer.modules.empty()) return "layer " + layer.name + " names no modules";
  }
  return std::nullopt;
}

// Holds the rules that need more than one field or record at once. The order of the tests decides
// which message appears when several rules are broken.
std::optional<std::string> problem_of(const Policy& policy) {
  if (auto problem = check_problem(policy.check)) return problem;
  if (policy.queue && blank(policy.queue->branch_prefix)) return "[queue] branch_prefix cannot be empty";
  if (policy.land) {
    if (!policy.land->skill && !policy.land->instructions) return "[land] needs a skill or instructions";
    // `uses_queue` is also true when a single check has `run = "queue"`, so `[land]` clashes with
    // such a check even if there is no `[queue]` table.
    if (policy.uses_queue()) return "[land] and the merge queue are two ways to land; keep one";
  }
  if (auto problem = layer_problem(policy.architecture.layers)) return problem;
  // `status_of` finds reports by check name alone. It looks up conflict resolution under
  // "conflicts", and the rule from `land_rule` is called "landing", so a check with either name
  // would have its reports mixed up with theirs.
  for (const CheckRule& check : policy.check) {
    if (check.name == "conflicts" || check.name == "landing") {
      return check.name + " is a name Quorvell reports under; name the check otherwise";
    }
  }
  return std::nullopt;
}

// The reader throws; its message for the first problem is kept on one line,
// without its position.
Read<toml::table> read_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    std::string message(error.description());
    for (char& c : message) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    return refuse(std::move(message));
  }
}

// Keys the policy does not read, the tables' keys in ascending byte order.
// `[crap]` is the CRAP scores' own table and is not walked.
void unknown_in(const toml::table& table, std::initializer_list<std::string_view> known, std::string_view label,
                std::vector<std::string>& out) {
  for (const auto& [key, value] : table) {
    if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
    // Top-level keys come with an empty label and are listed bare. A key `aprovals` under
    // `[review]` is listed as `[review].aprovals`.
    out.push_back(label.empty() ? std::string(key.str()) : fmt::format("{}.{}", label, key.str()));
  }
}

// The entries of an array of tables, each labelled by its text name or else its position from 1.
void unknown_in_list(const toml::node* node, std::string_view title, std::initializer_list<std::string_view> known,
                     std::vector<std::string>& out) {
  // Nodes of the wrong shape are skipped without a word, as `read_policy` is the one to refuse
  // them.
  const auto* array = node == nullptr ? nullptr : node->as_array();
  if (array == nullptr) return;
  for (std::size_t at = 0; at < array->size(); ++at) {
    const auto* entry = array->get(at)->as_table();
    if (entry == nullptr) continue;
    const auto* name = entry->get("name") == nullptr ? nullptr : entry->get("name")->as_string();
    // A key `skil` in a check named lint is listed as `[[check]] lint.skil`; in a second check
    // that has no text name it is `[[check]] 2.skil`.
    const std::string label = fmt::format("{} {}", title, name != nullptr ? name->get() : std::to_string(at + 1));
    unknown_in(*entry, known, label, out);
  }
}

// The key lists here repeat what the readers above accept, and nothing ties the two together. A
// key added to `read_check`, `read_layer` or `read_policy` must be added here too, or a working
// setting is reported as unknown.
std::vector<std::string> unknown_keys(const toml::table& root) {
  std::vector<std::string> keys;
  unknown_in(root, {"review", "check", "queue", "land", "architecture", "crap"}, "", keys);
  const auto section = [&](std::string_view name, std::initializer_list<std::string_view> known) {
    const toml::node* node = root.get(name);
    if (const auto* table = node == nullptr ? nullptr : node->as_table()) {
      unknown_in(*table, known, fmt::format("[{}]", name), keys);
    }
  };
  section("review", {"approvals", "resolved_comments"});
  section("queue", {"branch_prefix"});
  section("land", {"skill", "instructions"});
  section("architecture", {"layers"});
  if (const auto* architecture = root.get("architecture") == nullptr ? nullptr : root.get("architecture")->as_table()) {
    unknown_in_list(architecture->get("layers"), "[[architecture.layers]]", {"name", "modules"}, keys);
  }
  unknown_in_list(root.get("check"), "[[check]]",
                  {"name", "skill", "instructions", "run", "required", "fix", "after", "poll", "architecture"}, keys);
  return keys;
}

// What a check or the landing agent follows.
std::string follows(const std::optional<std::string>& skill, const std::optional<std::string>& instructions) {
  // Without a skill the text assumes instructions, which holds because `problem_of` demands one of
  // the two for ordinary checks and for `[land]`. A skill `tidy` with instructions gives "follows
  // the tidy skill, with instructions".
  if (!skill) return "follows its instructions";
  return "follows the " + *skill + (instructions ? " skill, with instructions" : " skill");
}

// Expects a check that has passed `check_problem`. An optional check `lint` with skill `tidy`,
// `run = "approved"` and `fix = true` reads: "check lint: runs once reviewers approve, follows the
// tidy skill, does not block landing, may push fixes".
std::string check_line(const CheckRule& check) {
  std::string when;
  if (check.run == "review") {
    when = "on every new commit once the stream is up for review";
  } else if (check.run == "approved") {
    when = "once reviewers approve";
  } else if (check.run == "manual") {
    when = "when someone presses Run now";
  } else {
    // Only "queue" can be left here, since `known_run` admits four values. A fifth value needs its
    // own branch, or it would be described as a queue check.
    when = "on the stream's candidate in the merge queue";
  }
  std::string what;
  if (check.architecture) {
    what = "Quorvell judges the architecture, failing on new " +
           (check.architecture->empty() ? std::string("any finding") : joined(*check.architecture));
  } else {
    what = follows(check.skill, check.instructions);
  }
  std::string line = "check " + check.name + ": runs " + when + ", " + what;
  if (!check.required) line += ", does not block landing";
  if (check.fix && check.run != "queue") line += ", may push fixes";
  return line;
}

// Lists approvals first, then the checks in file order, the layers, and last how the stream lands.
// It needs a policy that `parse` has accepted.
std::vector<std::string> rules_of(const Policy& policy) {
  std::vector<std::string> rules;
  const std::uint32_t approvals = policy.review.approvals;
  rules.push_back(fmt::format("{} {}{}", approvals, approvals == 1 ? "approval" : "approvals",
                              policy.review.resolved_comments ? ", every comment resolved" : ""));
  for (const CheckRule& check : policy.check) rules.push_back(check_line(check));
  if (!policy.architecture.layers.empty()) {
    // The views borrow the names from `policy` and are joined before either goes away.
    std::vector<std::string_view> names;
    for (const Layer& layer : policy.architecture.layers) names.push_back(layer.name);
    rules.push_back("layers, top to bottom: " + joined(names));
  }
  // Exactly one landing sentence is added. Queue and `[land]` cannot both apply, because
  // `problem_of` refuses that pair; with neither, the fast-forward is the fallback.
  if (policy.uses_queue()) {
    rules.push_back("lands through the merge queue, candidates on " + policy.queue_rules().branch_prefix + "<branch>");
  } else if (policy.land) {
    rules.push_back("the stream's agent lands it: " + follows(policy.land->skill, policy.land->instructions));
  } else {
    rules.push_back("Quorvell lands it itself, as a fast-forward");
  }
  return rules;
}

}  // namespace

// No text at all gives the default policy. An empty text goes through the stages and ends at the
// same defaults, because every reader finds its key absent.
std::expected<Policy, PolicyError> Policy::parse(std::optional<std::string_view> text) {
  if (!text) return Policy{};
  auto root = read_toml(*text);
  if (!root) return std::unexpected(root.error());
  auto policy = read_policy(*root);
  if (!policy) return policy;
  if (auto problem = problem_of(*policy)) return refuse(std::move(*problem));
  return policy;
}

// Unknown keys are gathered whenever the TOML syntax holds, even if the policy is then refused, so
// a misspelt key shows up next to the error it may have caused. The text is parsed a second time
// by `parse`. On an error `rules` is left unfilled.
PolicyReport Policy::report(std::string_view text) {
  PolicyReport report;
  if (auto root = read_toml(text)) report.unknown_keys = unknown_keys(*root);
  auto policy = parse(text);
  if (!policy) {
    report.error = policy.error().text();
    return report;
  }
  report.rules = rules_of(*policy);
  return report;
}

// Gives the landing the shape of a check, so `status_of` can find its report and state in the same
// loop. The run value "land" is what sets it apart there.
std::optional<CheckRule> Policy::land_rule() const {
  if (!land) return std::nullopt;
  return CheckRule{
      .name = "landing",
      .skill = land->skill,
      .instructions = land->instructions,
      .run = "land",
      .required = false,
      .fix = false,
  };
}

// The default covers a policy where only a check's `run = "queue"` turns the queue on and there is
// no `[queue]` table to give a prefix.
QueueRules Policy::queue_rules() const { return queue.value_or(QueueRules{}); }

// Either sign is enough: a `[queue]` table, even an empty one, or one check that runs in the
// queue.
bool Policy::uses_queue() const {
  return queue || std::ranges::any_of(check, [](const CheckRule& rule) { return rule.run == "queue"; });
}

// Has to stay equal to the word that `known_run` accepts and that `check_line` and `status_of`
// compare with.
std::string review_run() { return "review"; }

}  // namespace qv_client_core::review
