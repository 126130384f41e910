#pragma once
// The before/after view of a change's module structure: every module and
// declared dependency of either end with what the change did to it, their
// metrics and levels, and the findings every judgement adds, each marked new,
// kept or resolved. The window's commands write it as JSON text, field by
// field in each record's order; the agents' reports take JSON values of it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/resolve/code_graph.hpp"
#include "qv_arch/graph/graph.hpp"
#include "qv_arch/graph/metrics.hpp"

namespace qv_arch::graph {

enum class Change : std::uint8_t { added, removed, changed, same };
enum class Status : std::uint8_t { new_, kept, resolved };
enum class FindingKind : std::uint8_t {
  cycle,
  unstable_dependency,
  concrete_dependency,
  reaches_inside,
  wider_than_used,
  against_layers,
  separate_part,
  cycle_through_code,
  unused_dependency,
  changes_together,
  ambiguous_name,
  read_in_part,
};

// The JSON words: "added", ...; "new", ...; "cycle", "unstable-dependency", ...
std::string_view name(Change change);
std::string_view name(Status status);
std::string_view name(FindingKind kind);

struct Finding {
  FindingKind kind = FindingKind::cycle;
  Status status = Status::new_;
  std::vector<std::string> modules;  // module ids, in the maker's order
  std::string message;               // one sentence for people and agents
  std::vector<std::string> nodes;    // code-graph node ids; empty for module findings
  std::optional<Place> at;           // where it points in a project file
  std::optional<std::string> fix;    // what to do about it

  bool operator==(const Finding&) const = default;
};

struct Counts {
  std::uint64_t modules = 0;
  std::uint64_t edges = 0;
  std::uint64_t cycles = 0;

  bool operator==(const Counts&) const = default;
};

struct Summary {
  Counts before;
  Counts after;
  std::uint64_t modules_added = 0;
  std::uint64_t modules_removed = 0;
  std::uint64_t modules_changed = 0;
  std::uint64_t edges_added = 0;
  std::uint64_t edges_removed = 0;
  std::uint64_t new_findings = 0;

  bool operator==(const Summary&) const = default;
};

}  // namespace qv_arch::graph

// The code details of one node of a module's inside. The records live here
// because a module view carries them by value; the inside builds them.
namespace qv_arch::code::inside {

struct MemberView {
  std::string name;
  MemberKind kind = MemberKind::method;
  Visibility visibility = Visibility::public_;
  bool abstract_ = false;
  graph::Change change = graph::Change::same;

  bool operator==(const MemberView&) const = default;
};

struct NodeCode {
  std::string word;  // a type's declaring word, "file" for a file, "module" for an outside node
  bool abstract_ = false;
  Visibility visibility = Visibility::public_;
  std::string file;        // declaring file, the file itself, or the outside module's build file
  std::uint64_t line = 1;  // the type's line; 1 for files and outside nodes
  std::vector<MemberView> members;
  bool outside = false;  // the node is another module

  bool operator==(const NodeCode&) const = default;
};

}  // namespace qv_arch::code::inside

namespace qv_arch::graph {

struct ModuleView {
  std::string id;
  std::string name;
  std::string dir;
  Kind kind = Kind::library;
  Ecosystem ecosystem = Ecosystem::folders;
  Change change = Change::same;
  std::uint64_t level = 0;        // in the union of both ends
  std::optional<Metrics> before;  // absent where the module does not exist
  std::optional<Metrics> after;
  std::optional<code::inside::NodeCode> code;  // only in a module's inside
  std::optional<std::string> code_of;          // name of the module this one is the code of
  std::optional<std::string> code_of_id;       // and its id

  bool operator==(const ModuleView&) const = default;
};

struct EdgeView {
  std::string from;
  std::string to;
  Change change = Change::same;                 // module views never mark an edge changed
  bool cycle = false;                           // joins two modules of one cycle
  bool unstable = false;                        // points at a clearly less stable module
  std::optional<Place> at;                      // where a build file declares it
  std::optional<code::resolve::EdgeKind> kind;  // code views only
  bool optional = false;                        // declared optional, feature-gated or as a peer
  bool test = false;                            // declared for the tests only: drawn with the tests

  bool operator==(const EdgeView&) const = default;
};

struct View {
  std::vector<ModuleView> modules;  // by id
  std::vector<EdgeView> edges;      // by (from, to)
  std::vector<Finding> findings;
  std::vector<std::string> repositories;  // filled by the architecture service
  Summary summary;

  bool operator==(const View&) const = default;
};

namespace view {

// Compares the module graphs of a change's two ends (possibly one graph
// twice); `touched` are the paths of the files the change touched.
View view(const Graph& before, const Graph& after, std::span<const std::string> touched);
// Apps and libraries keep their metrics of the main graph; tests and examples
// are measured within the whole graph.
TextMap<Metrics> measured(const Graph& graph, const TextMap<Metrics>& main);
// "a", "a and b", "a, b and c"; empty for none.
std::string listed(std::span<const std::string> names);

// The JSON text of a string, quoted and escaped as the module graph's JSON is.
void write_string(std::string& out, std::string_view text);

// Text forms, keys in the record's order with its omissions.
void write(std::string& out, const Place& place);
void write(std::string& out, const Metrics& metrics);
void write(std::string& out, const Finding& finding);
void write(std::string& out, const Counts& counts);
void write(std::string& out, const Summary& summary);
void write(std::string& out, const code::inside::MemberView& member);
void write(std::string& out, const code::inside::NodeCode& code);
void write(std::string& out, const ModuleView& module);
void write(std::string& out, const EdgeView& edge);
void write(std::string& out, const View& view);
std::string to_text(const View& view);

// Entries of a command's answer object: the key, ":" and the value's text form.
void write_key(std::string& out, std::string_view key);
void write_modules_entry(std::string& out, std::string_view key, std::span<const ModuleView> modules);
void write_edges_entry(std::string& out, std::string_view key, std::span<const EdgeView> edges);
void write_findings_entry(std::string& out, std::string_view key, std::span<const Finding> findings);
void write_summary_entry(std::string& out, std::string_view key, const Summary& summary);
void write_counts_entry(std::string& out, std::string_view key, const Counts& counts);
void write_optional_metrics_entry(std::string& out, std::string_view key, const std::optional<Metrics>& metrics);
void write_kind_entry(std::string& out, std::string_view key, FindingKind kind);
void write_place_entry(std::string& out, std::string_view key, const Place& place);
void write_optional_place_entry(std::string& out, std::string_view key, const std::optional<Place>& place);
// A list of hot spots, each {"path", "churn", "complexity", "score"}; any
// range of records with those four fields.
template <class Hotspots>
void write_hotspots_entry(std::string& out, std::string_view key, const Hotspots& hotspots) {
  write_key(out, key);
  out += '[';
  bool first = true;
  for (const auto& hotspot : hotspots) {
    if (!first) out += ',';
    first = false;
    out += "{\"path\":";
    write_string(out, hotspot.path);
    out += ",\"churn\":" + std::to_string(hotspot.churn);
    out += ",\"complexity\":" + std::to_string(hotspot.complexity);
    out += ",\"score\":" + std::to_string(hotspot.score) + '}';
  }
  out += ']';
}

// Value forms for the agents' reports: the same keys, words and omissions.
nlohmann::json to_value(Change change);
nlohmann::json to_value(Status status);
nlohmann::json to_value(FindingKind kind);
nlohmann::json to_value(Kind kind);
nlohmann::json to_value(const Place& place);
nlohmann::json to_value(const Metrics& metrics);
nlohmann::json to_value(const Finding& finding);
nlohmann::json to_value(const Counts& counts);
nlohmann::json to_value(const Summary& summary);

}  // namespace view
}  // namespace qv_arch::graph

namespace qv_arch {
using graph::Change;
using graph::Counts;
using graph::EdgeView;
using graph::Finding;
using graph::FindingKind;
using graph::ModuleView;
using graph::Status;
using graph::Summary;
using graph::View;
}  // namespace qv_arch
