/*
 * Judges a view's edges against an ordered list of layers, where position 0 is the top, and
 * appends a finding for an edge that points from a lower layer up to a higher one. with_layers
 * finds both ends of an edge by id, asks layer_of for their positions and compares the two. An
 * edge with an end that no layer claims is left unjudged.
 */
#include "qv_arch/graph/layers.hpp"

#include <algorithm>



namespace qv_arch::graph::layers {

namespace {

bool matches(const ModuleView& module, std::string_view entry) {
  if (entry.size() >= 2 && entry.ends_with("/*")) {
    std::string_view folder = entry.substr(0, entry.size() - 2);
    return module.dir == folder ||
           (module.dir.size() > folder.size() && module.dir.starts_with(folder) && module.dir[folder.size()] == '/');
  }
  return module.name == entry || module.dir == entry;
}

// Binary search, so view.modules must be sorted by id. The pointer aims into that vector and lasts
// only as long as it is not changed.
const ModuleView* module_in(const View& view, std::string_view id) {
  auto found =
      std::ranges::lower_bound(view.modules, id, {}, [](const ModuleView& m) -> std::string_view { return m.id; });
  return found != view.modules.end() && found->id == id ? &*found : nullptr;
}

Status status_of(Change change) {
  switch (change) {
    case Change::added:
      return Status::new_;
    case Change::removed:
      return Status::resolved;
    case Change::changed:
    case Change::same:
      break;
  }
  return Status::kept;
}

}  // namespace

std::optional<std::size_t> layer_of(const ModuleView& module, std::span<const Layer> layers) {
  // Layers are tried from the top, so a module that entries of two layers match belongs to the
  // upper one.
  for (std::size_t at = 0; at < layers.size(); ++at)
    for (const std::string& entry : layers[at].modules)
      if (matches(module, entry)) return at;
  return std::nullopt;
}

View with_layers(View view, std::span<const Layer> layers) {
  if (layers.empty()) return view;
  std::vector<Finding> found;
  for (const EdgeView& edge : view.edges) {
    const ModuleView* from = module_in(view, edge.from);
    auto from_layer = from ? layer_of(*from, layers) : std::nullopt;
    if (!from_layer) continue;
    const ModuleView* to = module_in(view, edge.to);
    auto to_layer = to ? layer_of(*to, layers) : std::nullopt;
    // With ui at 0 and core at 1, core to ui gives 0 >= 1, which is false, and is reported; ui to
    // core gives 1 >= 0 and passes, as do two modules of one layer.
    if (!to_layer || *to_layer >= *from_layer) continue;
    Finding finding;
    finding.kind = FindingKind::against_layers;
    // Removed edges are in the view too; theirs come out as resolved findings and stay out of the
    // count of new ones below.
    finding.status = status_of(edge.change);
    finding.modules = {edge.from, edge.to};
    finding.message = from->name + " (" + layers[*from_layer].name + ") depends on " + to->name + " (" +
                      layers[*to_layer].name + "), a layer above it";
    finding.fix = "turn the dependency round: an interface " + from->name + " owns, which " + to->name + " implements";
    finding.at = edge.at;
    found.push_back(std::move(finding));
  }
  // The view's summary was counted before these findings existed, so the new ones are added on
  // top. A second call on the same view would add them again.
  view.summary.new_findings += static_cast<std::uint64_t>(std::ranges::count(found, Status::new_, &Finding::status));
  view.findings.insert(view.findings.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
  return view;
}

nlohmann::json write_layers(std::span<const Layer> layers) {
  nlohmann::json out = nlohmann::json::array();
  for (const Layer& layer : layers) out.push_back({{"modules", layer.modules}, {"name", layer.name}});
  return out;
}

}  // namespace qv_arch::graph::layers
