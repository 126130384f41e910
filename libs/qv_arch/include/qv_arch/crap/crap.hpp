#pragma once
// CRAP scores of the functions whose files have measured coverage, the
// project's limit over them, and a summary per code-graph node and module.
// Pure: over values passed in, no file, no lock, no state.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/coverage/coverage.hpp"

namespace qv_arch::crap {

// Every score up to `threshold` is free; above it, fewer and fewer functions
// may score that high, along the tail of a normal curve of deviation `sigma`.
struct Curve {
  double threshold = 8;
  double sigma = 2;
};
// A function is over when its score is above `limit`.
struct Flat {
  double limit = 30;
};
using Limit = std::variant<Curve, Flat>;

// The score up to which functions are free: the curve's threshold or the flat limit.
double value(const Limit& limit);
// One flag per score, in their order: whether that function is over the limit.
std::vector<bool> over(const Limit& limit, const std::vector<double>& scores);
// IEEE 754's total order, in which a positive NaN is above every number.
bool total_less(double a, double b);
// The complementary error function, as Numerical Recipes' erfcc fits it.
double erfcc(double z);

// A scored function with its place in the code graph.
struct Placed : coverage::Scored {
  std::string file;
  std::string module;
  std::optional<std::string> node;
  bool stale = false;
  bool over = false;
};

struct NodeCrap {
  double worst = 0;
  std::string worst_name;
  std::string worst_file;
  std::uint64_t worst_line = 0;
  std::uint32_t functions = 0;
  std::uint32_t high = 0;
  std::uint32_t over = 0;
  double coverage = 0;
  bool stale = false;
  std::map<std::string, double> members;  // member name to its worst score
  // Member name to the coverage of the function that gives it that score
  // (the first of that name while none scores above 0).
  std::map<std::string, double> member_coverage;
};

struct Scores {
  std::map<std::string, NodeCrap> nodes;
  std::map<std::string, NodeCrap> modules;
  std::uint32_t functions = 0;
  std::uint32_t over = 0;
};

// Files by path, each file's functions in its facts' order; test code and
// files of no module are not scored, nor files without coverage.
std::vector<Placed> scored_functions(const code::resolve::CodeGraph& graph, const coverage::Coverage& coverage,
                                     const std::set<std::string, std::less<>>& stale, const Limit& limit);
Scores scores(const code::resolve::CodeGraph& graph, const coverage::Coverage& coverage,
              const std::set<std::string, std::less<>>& stale, const Limit& limit);
// Of a non-empty group, in list order.
NodeCrap summary(const std::vector<const Placed*>& functions, double limit_value);

nlohmann::ordered_json to_json(const NodeCrap& node);
nlohmann::ordered_json to_json(const Scores& scores);
// An end with no coverage at all is null.
nlohmann::ordered_json to_json(const std::optional<Scores>& scores);

}  // namespace qv_arch::crap
