#pragma once
// The agents' architecture reports: the two ends of a change as the reports
// read them, the look tools' dispatch, and the helpers every report shares.
// Answers are JSON values whose objects keep their keys in byte order; an
// error is a plain text that ends the call. Nothing here keeps state, locks or
// writes anything shared: every call reads what it is handed.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/view.hpp"

namespace qv_client_core::architecture::tools {

using qv_arch::code::resolve::CodeGraph;
using qv_arch::graph::Graph;
using qv_arch::graph::ModuleView;
using qv_arch::graph::View;

// Objects of nlohmann::json keep their keys in ascending byte order.
using Json = nlohmann::json;
// A report's answer, or the error text that ends the call.
using Answer = std::expected<Json, std::string>;

// One end of a change as a report reads it.
struct End {
  const Graph& graph;
  const CodeGraph& code;
  std::string_view name;  // "before" or "after"
};

// The two ends of a change; the caller keeps the graphs alive for the call.
struct Ends {
  const Graph& before;
  const CodeGraph& before_code;
  const Graph& after;
  const CodeGraph& after_code;
  std::vector<std::string> paths;  // the paths the change touches, in the change's order

  // The end the argument "end" names: "after" when it is absent or no string.
  std::expected<End, std::string> at(const Json& args) const;
};

// Answers the look tools by name: the map, type and find reports, and
// "architecture_would" itself.
Answer look(std::string_view tool, const View& view, const Ends& ends, const Json& args);

// The reports `look` hands its call to, each defined beside its own header.
Answer map_report(const View& view, const Ends& ends, const Json& args);
Answer type_report(const View& view, const Ends& ends, const Json& args);
Answer find_report(const View& view, const Ends& ends, const Json& args);

// Whether making one module depend on another is fine, before it is written.
Answer would_report(const View& view, const Ends& ends, const Json& args);

// An array of at most `limit` items unchanged; a longer one as
// {"first": its first `limit` items, "total": how many there are}.
Json listed(Json items, std::size_t limit);
// Keeps at most `limit` items of an array from `offset` on; when that drops
// any, the array becomes {"offset", "shown", "total"}. Other values stay.
void page(Json& value, std::size_t offset, std::size_t limit);

// The module of the view that a text names: its id, its exact name, or its
// name in any letter case; else an error text naming the candidates or
// suggesting names.
std::expected<const ModuleView*, std::string> module_named(const View& view, std::string_view text);

// (using module, used module) to how many code edges go from the first to the second.
using ModuleUses = std::map<std::pair<std::string, std::string>, std::uint64_t, qv_arch::graph::PairLess>;
ModuleUses module_uses(const CodeGraph& code);

// The dependency pairs of names, (from, to).
using Pairs = std::vector<std::pair<std::string, std::string>>;
// The level of each name in the graph of the names and the pairs among them.
qv_arch::graph::TextMap<std::uint64_t> layers_of(const qv_arch::graph::Texts& names, const Pairs& dependencies);

// The name of the view's first module of that id, else the id itself.
std::string module_name(const View& view, std::string_view id);
// A shortest way from `start` to `goal` along the pairs, start first and goal
// last; empty when there is none (never back onto the start).
std::vector<std::string> way_back(const Pairs& dependencies, std::string_view start, std::string_view goal);
// The modules of a way by their names, in order.
std::vector<std::string> way_names(const View& view, const std::vector<std::string>& way);
// The advice for a use the build files do not declare, from the modules' names.
std::string undeclared_use(std::string_view from, std::string_view to);

// The short naming of one code node: a type's {"id", "module", "name", "what"},
// else {"file", "module"} with null for what is missing.
Json type_lines(const CodeGraph& code, const View& view, std::string_view id);

// Node ids with the depth at which they were first reached, in byte order of the ids.
using Reach = std::vector<std::pair<std::string, std::uint64_t>>;
// What reaches `start` against the code edges, up to `depth` levels (0 reads
// as 1, at most 12); test code only when `tests`; with `subtypes_only` only
// what implements or inherits it.
Reach reach(const CodeGraph& code, std::string_view start, std::uint64_t depth, bool tests, bool subtypes_only);
// {"byModule", "count", "files", "first", "otherModules", "types"} of a reach.
Json reach_summary(const CodeGraph& code, const View& view, std::string_view start, const Reach& reached);

}  // namespace qv_client_core::architecture::tools
