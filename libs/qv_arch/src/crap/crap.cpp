/*
 * Scores the functions of a code graph by CRAP, marks those over a limit and sums them up per node
 * and per module. scores drives it: scored_functions gathers the functions of all files, over
 * judges them together against a flat limit or a curve, and summary reduces a group to its worst
 * function, counts and line-weighted coverage. The groups hold pointers into the one list of
 * placed functions, which must not change while they are in use. to_json writes the result.
 */
#include "qv_arch/crap/crap.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qv_arch::crap {

namespace {

// JSON has no form for NaN or infinity, so they are written as null.
nlohmann::ordered_json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

// A total order of doubles, NaN included, which a sort needs and "<" does not give. The bits are
// compared as signed integers; for negative values all bits but the sign are flipped, so that -2
// comes before -1. -0.0 sorts below 0.0, and a NaN with a clear sign bit sorts above infinity.
bool total_less(double a, double b) {
  auto key = [](double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  return key(a) < key(b);
}

double value(const Limit& limit) {
  return std::visit([](const auto& held) {
    if constexpr (std::is_same_v<std::decay_t<decltype(held)>, Curve>) {
      return held.threshold;
    } else {
      return held.limit;
    }
  }, limit);
}

// Approximates the complementary error function: about 1 at 0 and falling towards 0 as z grows.
// The polynomial in `t` is fitted to z of 0 and above, and the last line mirrors it for negative
// z, as erfc(-z) is 2 - erfc(z).
double erfcc(double z) {
  const double x = std::fabs(z);
  const double t = 1.0 / (1.0 + 0.5 * x);
  const double ans =
      t * std::exp(-x * x - 1.26551223 +
                   t * (1.00002368 +
                        t * (0.37409196 +
                             t * (0.09678418 +
                                  t * (-0.18628806 +
                                       t * (0.27886807 +
                                            t * (-1.13520398 +
                                                 t * (1.48851587 + t * (-0.82215223 + t * 0.17087277)))))))));
  return z >= 0 ? ans : 2.0 - ans;
}

// One flag per score, in the order of `scores`. A flat limit judges a score by itself; a curve
// judges it by its rank, so the flag of one function can change when others are added.
std::vector<bool> over(const Limit& limit, const std::vector<double>& scores) {
  std::vector<bool> out(scores.size(), false);
  if (const auto* flat = std::get_if<Flat>(&limit)) {
    for (std::size_t at = 0; at < scores.size(); ++at) out[at] = scores[at] > flat->limit;
    return out;
  }
  const auto& curve = std::get<Curve>(limit);
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), 0);
  // Highest score first. Equal scores keep their input order, so of two equal ones the earlier
  // gets the better rank and can pass while the later is over.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return total_less(scores[b], scores[a]); });
  const double n = static_cast<double>(scores.size());
  for (std::size_t position = 0; position < order.size(); ++position) {
    const double score = scores[order[position]];
    if (std::isnan(score) || score <= curve.threshold) continue;
    const double z = (score - curve.threshold) / (curve.sigma * 1.4142135623730951);
    // The number of functions that may score this high. With 100 functions, threshold 30 and sigma
    // 10, a score of 50 gives z of about 1.414 and a share of about 0.0455, so 4 are allowed and
    // the fifth in rank is over; with 10 functions none is. The small addend keeps a product that
    // rounding left just under a whole number from losing one.
    const double allowance = std::floor(n * erfcc(z) + 1e-9);
    out[order[position]] = static_cast<double>(position + 1) > allowance;
  }
  return out;
}

std::vector<Placed> scored_functions(const code::resolve::CodeGraph& graph, const coverage::Coverage& coverage,
                                     const std::set<std::string, std::less<>>& stale, const Limit& limit) {
  std::vector<Placed> placed;
  for (const auto& [path, owned] : graph.functions) {
    const auto module = graph.modules.find(path);
    // Test files and files without a module take no part, neither in the scores nor in the number
    // of functions that the curve starts from.
    if (module == graph.modules.end() || graph.tests.contains(path)) continue;
    std::vector<code::functions::FunctionFact> facts;
    facts.reserve(owned.size());
    for (const auto& function : owned) facts.push_back(function.function);
    const auto scored = coverage.score(path, facts);
    // score gives either nothing or one result per fact in the same order, so `at` names the same
    // function in both lists.
    for (std::size_t at = 0; at < scored.size(); ++at) {
      placed.push_back(Placed{scored[at], path, module->second, owned[at].owner, stale.contains(path), false});
    }
  }
  std::vector<double> all;
  all.reserve(placed.size());
  for (const auto& one : placed) all.push_back(one.crap);
  // The flags need the scores of all files, so `over` starts as false above and is filled in here.
  const auto flags = over(limit, all);
  for (std::size_t at = 0; at < placed.size(); ++at) placed[at].over = flags[at];
  return placed;
}

// `functions` must not be empty, as its first entry starts the search; scores makes a group with
// its first function and so meets this.
NodeCrap summary(const std::vector<const Placed*>& functions, double limit_value) {
  NodeCrap out;
  const Placed* worst = functions.front();
  double weighted = 0;
  double weights = 0;
  for (const Placed* one : functions) {
    // On equal scores the later function takes the place, so the last of the worst is named.
    if (!total_less(one->crap, worst->crap)) worst = one;
    // Coverage is weighed by lines: 10 lines fully covered and 30 uncovered ones give 0.25. A
    // range that ends before it starts weighs as one line, which also keeps the unsigned
    // difference from wrapping.
    const double weight = one->end < one->start ? 1.0 : static_cast<double>(one->end - one->start + 1);
    weighted += weight * one->coverage;
    weights += weight;
    // `high` counts the scores above the limit's value, while `over` counts the flags; under a
    // curve a function can be high and still be allowed.
    if (one->crap > limit_value) ++out.high;
    if (one->over) ++out.over;
    out.stale = out.stale || one->stale;
    const auto dot = one->name.rfind('.');
    // "Outer.run" is kept as "run". Functions of one group that share this last part share an
    // entry, which holds the highest score and the coverage that goes with it.
    const std::string member = dot == std::string::npos ? one->name : one->name.substr(dot + 1);
    if (member == "(anonymous)") continue;
    const auto [entry, fresh] = out.members.try_emplace(member, 0.0);
    // The first function of a name leaves its coverage even if its score is NaN; the score of the
    // entry then stays at 0 until a higher one comes.
    if (fresh) out.member_coverage[member] = one->coverage;
    if (!std::isnan(one->crap) && one->crap > entry->second) {
      entry->second = one->crap;
      out.member_coverage[member] = one->coverage;
    }
  }
  out.worst = worst->crap;
  out.worst_name = worst->name;
  out.worst_file = worst->file;
  out.worst_line = worst->start;
  out.functions = static_cast<std::uint32_t>(functions.size());
  out.coverage = weights > 0 ? weighted / weights : 0.0;
  return out;
}

Scores scores(const code::resolve::CodeGraph& graph, const coverage::Coverage& coverage,
              const std::set<std::string, std::less<>>& stale, const Limit& limit) {
  const auto placed = scored_functions(graph, coverage, stale, limit);
  std::map<std::string, std::vector<const Placed*>> by_node;
  std::map<std::string, std::vector<const Placed*>> by_module;
  Scores out;
  for (const auto& one : placed) {
    // A function without a node counts for its module alone, so the nodes need not add up to the
    // total.
    if (one.node) by_node[*one.node].push_back(&one);
    by_module[one.module].push_back(&one);
    if (one.over) ++out.over;
  }
  out.functions = static_cast<std::uint32_t>(placed.size());
  const double free_up_to = value(limit);
  for (const auto& [id, group] : by_node) out.nodes.emplace(id, summary(group, free_up_to));
  for (const auto& [id, group] : by_module) out.modules.emplace(id, summary(group, free_up_to));
  return out;
}

nlohmann::ordered_json to_json(const NodeCrap& node) {
  nlohmann::ordered_json members = nlohmann::ordered_json::object();
  for (const auto& [name, score] : node.members) members[name] = number(score);
  nlohmann::ordered_json member_coverage = nlohmann::ordered_json::object();
  for (const auto& [name, covered] : node.member_coverage) member_coverage[name] = number(covered);
  return {{"worst", number(node.worst)},   {"worstName", node.worst_name}, {"worstFile", node.worst_file},
          {"worstLine", node.worst_line},  {"functions", node.functions}, {"high", node.high},
          {"over", node.over},             {"coverage", number(node.coverage)}, {"stale", node.stale},
          {"members", std::move(members)}, {"memberCoverage", std::move(member_coverage)}};
}

nlohmann::ordered_json to_json(const Scores& scores) {
  nlohmann::ordered_json nodes = nlohmann::ordered_json::object();
  for (const auto& [id, node] : scores.nodes) nodes[id] = to_json(node);
  nlohmann::ordered_json modules = nlohmann::ordered_json::object();
  for (const auto& [id, node] : scores.modules) modules[id] = to_json(node);
  return {{"nodes", std::move(nodes)},
          {"modules", std::move(modules)},
          {"functions", scores.functions},
          {"over", scores.over}};
}

// Missing scores are written as null, which sets them apart from scores of a project without
// functions.
nlohmann::ordered_json to_json(const std::optional<Scores>& scores) {
  if (!scores) return nullptr;
  return to_json(*scores);
}

}  // namespace qv_arch::crap
