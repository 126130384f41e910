/*
 * Checks how modules are sorted into ordered layers and how dependencies that point from a lower
 * layer to a higher one become findings. A layer is a name with a list of entries, and its
 * position in the vector is its height, index 0 being the top. The first test asks `layer_of` for
 * that index directly. The later ones run `with_layers` over one hand-made view, which must keep
 * the findings it had and append its own, and then look at the JSON that layers and findings are
 * written as.
 */
#include "qv_arch/graph/layers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv_arch::graph {
namespace {

ModuleView module(std::string id, std::string name, std::string dir) {
  return {.id = std::move(id), .name = std::move(name), .dir = std::move(dir)};
}

// Expected values are indexes into `layers`, counted from the top: 0 top, 1 apps, 2 named, 3
// empty, 4 folders. `std::nullopt` stands for a module that no layer takes.
TEST(Layers, WhichLayerHoldsAModule) {
  const std::vector<Layer> layers{
      {"top", {"/*"}}, {"apps", {"apps/*", "Tools"}},      {"named", {"shared", "a*", "[ab]", "cargo:lib/x"}},
      {"empty", {}},   {"folders", {"lib", "lib/shared"}},
  };
  struct Case {
    ModuleView module;
    std::optional<std::size_t> layer;
  };
  const std::vector<Case> cases{
      {module("cargo:.", "root", ""), 0},
      {module("cargo:apps", "x", "apps"), 1},
      {module("cargo:apps/harbour", "harbour", "apps/harbour"), 1},
      {module("cargo:apps/harbour/charts", "charts", "apps/harbour/charts"), 1},
      {module("cargo:apps-old", "old", "apps-old"), std::nullopt},
      {module("cargo:webapps", "web", "webapps"), std::nullopt},
      {module("npm:apps", "apps", "elsewhere"), std::nullopt},  // "apps/*" is a folder, never a name
      {module("cargo:tools", "tools", "tools"), std::nullopt},  // case counts
      {module("cargo:lib/shared", "shared", "lib/shared"), 2},  // by name before the lower layer's folder
      {module("cargo:lib", "lib", "lib"), 4},
      {module("cargo:ab", "ab", "ab"), std::nullopt},  // entries are no globs
      {module("cargo:b", "b", "b"), std::nullopt},
      {module("cargo:brackets", "[ab]", "brackets"), 2},
      {module("cargo:lib/x", "x", "lib/x"), std::nullopt},  // ids are never compared
  };
  for (const auto& c : cases) EXPECT_EQ(layers::layer_of(c.module, layers), c.layer) << c.module.id;
  EXPECT_EQ(layers::layer_of(module("cargo:.", "root", ""), {}), std::nullopt);
}

View layered_view() {
  View view;
  // The edges below name these modules by id, and the layers place them by `dir` or `name`.
  // "loose" matches no entry in these tests, so its edges show what a missing layer does.
  view.modules = {module("cargo:cli", "cli", "apps/cli"), module("cargo:core", "core", "core"),
                  module("cargo:harbour", "harbour", "domain/harbour"), module("cargo:loose", "loose", "loose"),
                  module("cargo:model", "model", "domain/model")};
  auto edge = [](std::string from, std::string to, Change change) {
    return EdgeView{.from = "cargo:" + from, .to = "cargo:" + to, .change = change};
  };
  view.edges = {edge("cli", "core", Change::same),       // down two layers
                edge("core", "cli", Change::removed),    // up two layers, gone
                edge("core", "loose", Change::added),    // to a module in no layer
                edge("harbour", "cli", Change::added),   // up one layer
                edge("harbour", "model", Change::same),  // within one layer
                edge("loose", "cli", Change::added),     // from a module in no layer
                edge("model", "cli", Change::same)};     // up, kept
  // Index 3 is harbour -> cli, so this line depends on the order of the edges above. The other
  // edges carry no place, which lets a test see that a finding takes its place from its own edge.
  view.edges[3].at = Place{"domain/harbour/Cargo.toml", 9, std::nullopt};
  // One finding and a count of 1 are there beforehand, so that a test can tell appending from
  // replacing.
  view.findings = {Finding{.kind = FindingKind::cycle, .status = Status::new_, .modules = {"x"}, .message = "m"}};
  view.summary.new_findings = 1;
  return view;
}

TEST(Layers, DependenciesThatPointUp) {
  const std::vector<Layer> layers{{"apps", {"apps/*"}}, {"domain", {"domain/*"}}, {"base", {"core"}}};
  View seen = layers::with_layers(layered_view(), layers);
  // One finding was there already, and three of the seven edges point up: core -> cli (2 to 0),
  // harbour -> cli and model -> cli (1 to 0).
  ASSERT_EQ(seen.findings.size(), 4u);
  EXPECT_EQ(seen.findings[0].kind, FindingKind::cycle);  // those already there stay first
  struct Expected {
    Status status;
    std::vector<std::string> modules;
    std::string message;
  };
  // In the order of the edges. The status follows the edge's change: removed gives resolved, added
  // gives new, same gives kept.
  const std::vector<Expected> expected{
      {Status::resolved, {"cargo:core", "cargo:cli"}, "core (base) depends on cli (apps), a layer above it"},
      {Status::new_, {"cargo:harbour", "cargo:cli"}, "harbour (domain) depends on cli (apps), a layer above it"},
      {Status::kept, {"cargo:model", "cargo:cli"}, "model (domain) depends on cli (apps), a layer above it"},
  };
  for (std::size_t at = 0; at < expected.size(); ++at) {
    // Skips the cycle finding at index 0.
    const Finding& finding = seen.findings[at + 1];
    EXPECT_EQ(finding.kind, FindingKind::against_layers);
    EXPECT_EQ(finding.status, expected[at].status);
    EXPECT_EQ(finding.modules, expected[at].modules);
    EXPECT_EQ(finding.message, expected[at].message);
    EXPECT_TRUE(finding.nodes.empty());
  }
  EXPECT_EQ(seen.findings[2].fix, "turn the dependency round: an interface harbour owns, which cli implements");
  EXPECT_EQ(seen.findings[2].at, (Place{"domain/harbour/Cargo.toml", 9, std::nullopt}));
  EXPECT_FALSE(seen.findings[1].at);
  EXPECT_EQ(seen.summary.new_findings, 2u);  // only the new one is added

  // No layers, or layers that hold no edge's two ends, change nothing.
  EXPECT_EQ(layers::with_layers(layered_view(), {}), layered_view());
  // Here core has a layer but no module it shares an edge with does, so there is no pair of
  // heights to compare.
  const std::vector<Layer> unknown{{"ghosts", {"nowhere", "ghost/*"}}, {"base", {"core"}}};
  EXPECT_EQ(layers::with_layers(layered_view(), unknown), layered_view());
}

TEST(Layers, NamesWithQuotesReachTheJsonEscaped) {
  // Both quotes and brackets stand in the name, and the quotes must be escaped once, in the
  // layer's own JSON and again inside a finding's message.
  const std::vector<Layer> layers{{"top \"[a]\"", {"apps/*"}}, {"low", {"core"}}};
  EXPECT_EQ(layers::write_layers(layers).dump(),
            R"([{"modules":["apps/*"],"name":"top \"[a]\""},{"modules":["core"],"name":"low"}])");
  EXPECT_EQ(layers::write_layers({}).dump(), "[]");
  // With domain left out of the layers, core -> cli is the one upward edge with both ends placed,
  // so its finding is the last.
  View seen = layers::with_layers(layered_view(), layers);
  std::string text;
  view::write(text, seen.findings.back());
  EXPECT_EQ(text, R"({"kind":"against-layers","status":"resolved","modules":["cargo:core","cargo:cli"],)"
                  R"("message":"core (low) depends on cli (top \"[a]\"), a layer above it",)"
                  R"("fix":"turn the dependency round: an interface core owns, which cli implements"})");
}

}  // namespace
}  // namespace qv_arch::graph
