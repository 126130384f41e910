#pragma once
// The change report of the agents' tool "architecture": what a change does to
// the modules it touches, to the dependencies and uses between modules, and
// which findings it makes or ends; and the pieces it is built from, the types
// and code a change touches in a module and its distance from the main sequence.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "qv_arch/code/judge/judge.hpp"
#include "qv_client_core/architecture/arch_tools.hpp"

namespace qv_client_core::architecture::tools {

using qv_arch::code::judge::CodeView;
using qv_arch::graph::Finding;
using qv_arch::graph::FindingKind;
using qv_arch::graph::Texts;

// The change report, or with "findings": "all" every finding paged; it fails on nothing.
Json change_report(const View& view, const CodeView& code, const Ends& ends, const Json& args);

// "high", "medium" or "low": the order of every list of findings, heaviest first.
std::string_view weight(FindingKind kind);
// One finding as the change report lists it.
Json finding_entry(const Finding& finding, const View& view, const Ends& ends);

// One touched module as the change report lists it.
Json module_entry(const ModuleView& module, const CodeView& code, const Ends& ends, const Texts& code_paths);
// (types and code touched, coupling moved, has test types): larger sorts first.
std::tuple<std::uint64_t, bool, bool> most_changed_first(const Json& entry);

// The paths the change touches that hold code at either end.
Texts code_paths(const Ends& ends);
// The paths whose code the change adds, removes or changes.
Texts changed_files(const Ends& ends);

// Code of a module at one end: id to (digest, label).
using TypeTable = std::map<std::string, std::pair<std::uint64_t, std::string>, std::less<>>;
// A module's own types, its test types and its files' code outside types
// (test files left out), read in one pass over the end's code.
struct ModuleTables {
  TypeTable own;
  TypeTable tests;
  TypeTable outside;
};
ModuleTables tables_of(const CodeGraph& code, std::string_view module);
// {"added", "changed", "first": at most 12 lines, "removed"} between the two ends' tables.
Json types_changed(const TypeTable& before, const TypeTable& after);
// Adds "types" and, where they show changes, "codeOutsideTypes", "testTypes"
// and "onlyTestsChanged" to a module's entry.
void code_changed(const Ends& ends, std::string_view module, Json& entry);
// The touched paths of the module that hold no code, cut at 12; none when there are none.
std::optional<Json> other_files_changed(const Ends& ends, std::string_view module, const Texts& code_paths);
// {"a", "abstract", "d", "nonEnumTypes", "zone"}: abstractness and the distance from the main sequence.
Json sequence(std::uint64_t abstracts, std::uint64_t types, std::optional<double> instability);

}  // namespace qv_client_core::architecture::tools
