#pragma once
// The project's architecture layers, top to bottom, and the findings for
// dependencies that point from a lower layer up to a higher one.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/graph/view.hpp"

namespace qv_arch::graph {

struct Layer {
  std::string name;                  // shown in messages
  std::vector<std::string> modules;  // a module's name, its folder, or a folder and "/*", as written

  bool operator==(const Layer&) const = default;
};

namespace layers {

// The first layer from the top that holds the module. Entries are compared
// byte for byte with the module's name and folder; only a trailing "/*" means
// more than itself.
std::optional<std::size_t> layer_of(const ModuleView& module, std::span<const Layer> layers);
// Adds an against-layers finding for each edge that points up, in edge order,
// and counts the new ones in the summary.
View with_layers(View view, std::span<const Layer> layers);
// [{"modules", "name"}, ...] in list order, for the agents' reports.
nlohmann::json write_layers(std::span<const Layer> layers);

}  // namespace layers
}  // namespace qv_arch::graph

namespace qv_arch {
using graph::Layer;
}  // namespace qv_arch
