/*
 * Puts together the code part of a comparison between two graphs and writes it as JSON. code_view
 * counts types and changes per module, runs the separate judgements on both sides, and gathers
 * their findings into one CodeView. The write overloads then turn that view into text piece by
 * piece, with to_text as the entry that returns a string. Test types and test files are left out
 * of all the counts made here.
 */
#include "qv_arch/code/judge/judge.hpp"

#include <algorithm>

#include "code/judge/write.hpp"
#include "qv_arch/code/apart/apart.hpp"
#include "qv_arch/code/judge/advice.hpp"
#include "qv_arch/code/judge/cycles.hpp"
#include "qv_arch/code/judge/unused.hpp"
#include "qv_arch/code/judge/wider.hpp"

namespace qv_arch::code::judge {

namespace {

std::uint64_t shipped_types(const CodeGraph& code) {
  return static_cast<std::uint64_t>(
      std::ranges::count_if(code.types, [](const resolve::TypeNode& type) { return !type.test; }));
}

// An absent value is written as null, so the key before it still has something to go with.
template <class Optional>
void write_optional(std::string& out, const Optional& value) {
  if (value) {
    write(out, *value);
  } else {
    out += "null";
  }
}

// Writes the key, then the items with commas between them only; an empty list gives "[]".
template <class Items>
void write_list(std::string& out, std::string_view key, const Items& items) {
  graph::view::write_key(out, key);
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

}  // namespace

// Enums count in all but not in types, so they do not lower the share of abstract types. An
// interface, a class and an enum give all 3, types 2 and abstracts 1. A module with nothing but
// test types gets no entry.
std::map<std::string, Abstractness, std::less<>> abstractness(const std::vector<resolve::TypeNode>& types) {
  std::map<std::string, Abstractness, std::less<>> result;
  for (const auto& type : types) {
    if (type.test) continue;
    auto& counts = result[type.module];
    ++counts.all;
    if (type.kind == TypeKind::enum_) continue;
    ++counts.types;
    if (type.abstract_) ++counts.abstracts;
  }
  return result;
}

// Types and files share one map, so code outside any type is noticed through its file's digest.
// The module is part of the key: a type that moves counts as removed from one module and added to
// the other, even with the same id.
std::map<ModulePair, std::uint64_t, graph::PairLess> types_changed(const CodeGraph& code) {
  std::map<ModulePair, std::uint64_t, graph::PairLess> result;
  for (const auto& type : code.types) {
    if (!type.test) result[ModulePair{type.module, type.id}] = type.digest;
  }
  for (const auto& file : code.files) {
    if (!file.test) result[ModulePair{file.module, file.id}] = file.digest;
  }
  return result;
}

// The two sides must be passed in matching order, before and after, since each judgement takes its
// statuses from that order.
CodeView code_view(const Graph& before, const Graph& after, const CodeGraph& before_code, const CodeGraph& after_code) {
  CodeView view;
  const auto abstract_before = abstractness(before_code.types);
  const auto abstract_after = abstractness(after_code.types);

  const auto digests_before = types_changed(before_code);
  const auto digests_after = types_changed(after_code);
  // A module gets an entry here only when something in it was added, removed or changed.
  std::map<std::string, TypesChanged, std::less<>> changes;
  for (const auto& [key, digest] : digests_after) {
    auto earlier = digests_before.find(key);
    if (earlier == digests_before.end()) {
      ++changes[key.first].added;
    } else if (earlier->second != digest) {
      ++changes[key.first].changed;
    }
  }
  for (const auto& [key, digest] : digests_before) {
    if (!digests_after.contains(key)) ++changes[key.first].removed;
  }

  // The ids come from both sides, so a module that appeared or vanished is included. The changes
  // are needed as well, for a module with files but no types.
  graph::Texts ids;
  for (const auto& [id, counts] : abstract_before) ids.insert(id);
  for (const auto& [id, counts] : abstract_after) ids.insert(id);
  for (const auto& [id, counts] : changes) ids.insert(id);

  // Computed once per side and used twice: for the cycles here and for the lists of undeclared and
  // indirect uses below.
  const UsesAt uses_before = undeclared_at(before, before_code);
  const UsesAt uses_after = undeclared_at(after, after_code);

  auto append = [&](std::vector<Finding> more) { std::ranges::move(more, std::back_inserter(view.findings)); };
  append(advice_findings(found(before, before_code), found(after, after_code)));
  append(wider_than_used(before_code, after_code, after));
  append(apart::parts_apart(before, after, before_code, after_code));
  append(cycle_findings(cycles_through_code(before, uses_before.undeclared),
                        cycles_through_code(after, uses_after.undeclared), before, after));
  append(unused_findings(unused_at(before, before_code), unused_at(after, after_code), before, after));
  // Must come after the last append, or later findings would be missing from the count.
  view.new_findings = static_cast<std::uint64_t>(
      std::ranges::count_if(view.findings, [](const Finding& finding) { return finding.status == Status::new_; }));

  for (const auto& id : ids) {
    // Copies the module's entry out of any of the three maps, or gives an empty optional. The maps
    // hold different types, so the result type is read from the map, after its const and reference
    // are stripped.
    auto find = [&](const auto& map) {
      auto found = map.find(id);
      using Value = typename std::remove_cvref_t<decltype(map)>::mapped_type;
      return found == map.end() ? std::optional<Value>() : std::optional<Value>(found->second);
    };
    view.modules.push_back(
        {.id = id, .before = find(abstract_before), .after = find(abstract_after), .changed = find(changes)});
  }
  view.undeclared = undeclared_list(uses_before.undeclared, uses_after.undeclared);
  view.indirect = indirect_list(uses_before.indirect, uses_after.indirect);
  view.types_before = shipped_types(before_code);
  view.types_after = shipped_types(after_code);
  return view;
}

void write(std::string& out, const Abstractness& abstractness) {
  out += "{\"types\":" + std::to_string(abstractness.types) +
         ",\"abstracts\":" + std::to_string(abstractness.abstracts) + ",\"all\":" + std::to_string(abstractness.all) +
         '}';
}

void write(std::string& out, const TypesChanged& changed) {
  out += "{\"added\":" + std::to_string(changed.added) + ",\"removed\":" + std::to_string(changed.removed) +
         ",\"changed\":" + std::to_string(changed.changed) + '}';
}

// A missing side is written as null, but a module without changes has no "changed" key at all.
void write(std::string& out, const ModuleCode& module) {
  out += "{\"id\":";
  write_string(out, module.id);
  out += ",\"before\":";
  write_optional(out, module.before);
  out += ",\"after\":";
  write_optional(out, module.after);
  if (module.changed) {
    out += ",\"changed\":";
    write(out, *module.changed);
  }
  out += '}';
}

// The lists of modules, findings and undeclared uses are written even when empty, while indirect
// uses and hotspots appear only when there are some. Readers must accept that those two keys are
// absent. code_view does not fill the hotspots itself.
void write(std::string& out, const CodeView& view) {
  out += '{';
  write_list(out, "modules", view.modules);
  out += ',';
  graph::view::write_findings_entry(out, "findings", view.findings);
  out += ',';
  write_list(out, "undeclared", view.undeclared);
  if (!view.indirect.empty()) {
    out += ',';
    write_list(out, "indirect", view.indirect);
  }
  out += ",\"typesBefore\":" + std::to_string(view.types_before);
  out += ",\"typesAfter\":" + std::to_string(view.types_after);
  out += ",\"newFindings\":" + std::to_string(view.new_findings);
  if (!view.hotspots.empty()) {
    out += ',';
    graph::view::write_hotspots_entry(out, "hotspots", view.hotspots);
  }
  out += '}';
}

std::string to_text(const CodeView& view) {
  std::string out;
  write(out, view);
  return out;
}

}  // namespace qv_arch::code::judge
