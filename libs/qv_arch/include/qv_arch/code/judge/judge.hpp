#pragma once
// The code of a change judged against the modules its build files declare, at
// both ends: each module's abstractness and type changes, the findings of
// every code judgement with their status, and the uses the build files do not
// declare. A pure function of the two module graphs and the two code graphs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qv_arch/code/judge/records.hpp"
#include "qv_arch/code/judge/undeclared.hpp"
#include "qv_arch/graph/history.hpp"

namespace qv_arch::code::judge {

// Counts over one module's type nodes that are not test code.
struct Abstractness {
  std::uint64_t types = 0;      // those whose kind is not enum
  std::uint64_t abstracts = 0;  // of those, the abstract ones
  std::uint64_t all = 0;        // enums included

  friend bool operator==(const Abstractness&, const Abstractness&) = default;
};

struct TypesChanged {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t changed = 0;

  friend bool operator==(const TypesChanged&, const TypesChanged&) = default;
};

struct ModuleCode {
  std::string id;
  std::optional<Abstractness> before;
  std::optional<Abstractness> after;
  std::optional<TypesChanged> changed;

  friend bool operator==(const ModuleCode&, const ModuleCode&) = default;
};

using graph::Hotspot;

struct CodeView {
  std::vector<ModuleCode> modules;  // one per module id met, by id
  std::vector<Finding> findings;
  std::vector<Undeclared> undeclared;
  std::vector<Indirect> indirect;
  std::uint64_t types_before = 0;  // type nodes that are not test code
  std::uint64_t types_after = 0;
  std::uint64_t new_findings = 0;
  std::vector<Hotspot> hotspots;  // empty as judged; the architecture service fills it

  friend bool operator==(const CodeView&, const CodeView&) = default;
};

CodeView code_view(const Graph& before, const Graph& after, const CodeGraph& before_code, const CodeGraph& after_code);

std::map<std::string, Abstractness, std::less<>> abstractness(const std::vector<resolve::TypeNode>& types);
// (module id, node id) to the digest of the node's code, for every node that is not test code.
std::map<ModulePair, std::uint64_t, graph::PairLess> types_changed(const CodeGraph& code);

// The text forms, keys in the records' order: "indirect" and "hotspots" only
// when not empty, "changed" only when present, "before" and "after" null when absent.
void write(std::string& out, const Abstractness& abstractness);
void write(std::string& out, const TypesChanged& changed);
void write(std::string& out, const ModuleCode& module);
void write(std::string& out, const CodeView& view);
std::string to_text(const CodeView& view);

}  // namespace qv_arch::code::judge
