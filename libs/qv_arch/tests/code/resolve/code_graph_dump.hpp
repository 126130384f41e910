/*
 * Renders a code graph as indented text, one section after another, into a single string that the
 * whole dump appends to. Each section opens with an unindented heading that gives its name and
 * record count, and the records follow one level in, with whatever they own one level further.
 * Strings from the graph pass through the quoting helper, while absent optional values become a
 * bare word. Nothing is sorted here, so two graphs with the same records in a different order give
 * different texts.
 */
#pragma once
// A canonical text of a whole code graph, every field of every record in the
// graph's own order, so that two graphs compare equal exactly when their texts
// do and a difference shows as a line of a diff.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qv_arch/code/resolve/code_graph.hpp"

namespace qv_arch::code::resolve::testing {

// Texts go in double quotes with quotes, backslashes and control bytes escaped,
// so that no text can pass for a separator or a line of its own.
inline std::string literal(std::string_view text) {
  std::string out = "\"";
  // Reading the bytes as unsigned keeps those from 0x80 up out of the control range. With a signed
  // char, the 0xc3 that begins an é would be negative, pass the test below 0x20 and be escaped;
  // here it is copied as it is.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      // A newline becomes the four characters \x0a. A text that already holds those four
      // characters has its backslash doubled above, so the two stay distinct.
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// An absent text gives none without quotes, and a text that reads none gives "none" with them, so
// the two cannot be confused.
inline std::string maybe_literal(const std::optional<std::string>& text) { return text ? literal(*text) : "none"; }

inline std::string line_of(const std::optional<std::uint64_t>& line) {
  return line ? std::to_string(*line) : "none";
}

inline std::string place_of(const graph::Place& place) {
  return fmt::format("{}:{}:{}", literal(place.path), line_of(place.line), maybe_literal(place.text));
}

inline std::string dump(const CodeGraph& graph) {
  std::string out;
  auto line = [&](int depth, const std::string& text) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
  };
  // The heading is written for an empty section too, as in "types 0", so every dump has the same
  // sections in the same order.
  auto heading = [&](std::string_view field, std::size_t count) { line(0, fmt::format("{} {}", field, count)); };

  heading("types", graph.types.size());
  for (const TypeNode& type : graph.types) {
    line(1, fmt::format("{} name={} qualified={} module={} file={} word={} label={} line={} digest={} language={} "
                        "abstract={} in_values={} test={} kind={} visibility={}",
                        literal(type.id), literal(type.name), literal(type.qualified), literal(type.module),
                        literal(type.file), literal(type.word), literal(type.label), type.line, type.digest,
                        type.language, type.abstract_, type.in_values, type.test, name(type.kind),
                        name(type.visibility)));
    for (const Member& member : type.members)
      line(2, fmt::format("member {} {} {} line={} abstract={}", literal(member.name), name(member.kind),
                          name(member.visibility), member.line, member.abstract_));
  }
  heading("files", graph.files.size());
  for (const FileNode& file : graph.files)
    line(1, fmt::format("{} path={} module={} digest={} test={}", literal(file.id), literal(file.path),
                        literal(file.module), file.digest, file.test));
  heading("edges", graph.edges.size());
  for (const CodeEdge& edge : graph.edges) {
    // Each use brings its own leading space, so an edge without uses ends in a bare "uses:".
    std::string uses;
    for (UseKind use : edge.uses) uses += fmt::format(" {}", name(use));
    line(1, fmt::format("{} -> {} {} at {} uses:{}", literal(edge.from), literal(edge.to), name(edge.kind),
                        place_of(edge.place), uses));
  }
  heading("file_edges", graph.file_edges.size());
  for (const auto& [from, to] : graph.file_edges) line(1, fmt::format("{} -> {}", literal(from), literal(to)));
  heading("reached", graph.reached.size());
  for (const auto& [id, members] : graph.reached) {
    line(1, literal(id));
    for (const auto& member : members) line(2, literal(member));
  }
  heading("bindings", graph.bindings.size());
  for (const auto& [owner, bounds] : graph.bindings) {
    line(1, literal(owner));
    for (const Bound& bound : bounds)
      line(2, fmt::format("{} type={} how={} at {}", literal(bound.name), literal(bound.type_id), name(bound.how),
                          place_of(bound.place)));
  }
  heading("calls", graph.calls.size());
  for (const auto& [owner, calls] : graph.calls) {
    line(1, literal(owner));
    for (const auto& [receiver, member] : calls) line(2, fmt::format("{} {}", literal(receiver), literal(member)));
  }
  heading("shapes", graph.shapes.size());
  for (const auto& [id, methods] : graph.shapes) {
    line(1, literal(id));
    for (const auto& [method, shape] : methods)
      line(2, fmt::format("{} params={} types={}", literal(method), shape.params, maybe_literal(shape.types)));
  }
  heading("modules", graph.modules.size());
  for (const auto& [path, module] : graph.modules) line(1, fmt::format("{} {}", literal(path), literal(module)));
  heading("functions", graph.functions.size());
  for (const auto& [path, functions] : graph.functions) {
    line(1, literal(path));
    for (const OwnedFunction& owned : functions)
      line(2, fmt::format("{} lines={}-{} complexity={} digest={} owner={}", literal(owned.function.name),
                          owned.function.start, owned.function.end, owned.function.complexity,
                          owned.function.digest, maybe_literal(owned.owner)));
  }
  heading("tests", graph.tests.size());
  for (const auto& path : graph.tests) line(1, literal(path));
  heading("by_target", graph.by_target.size());
  // Without this check an empty list would reach substr(1) on an empty string, which throws
  // std::out_of_range. Otherwise the call drops the leading space: positions 3 and 0 build " 3 0"
  // and print as "3 0".
  if (!graph.by_target.empty()) {
    std::string positions;
    for (std::uint32_t position : graph.by_target) positions += fmt::format(" {}", position);
    line(1, positions.substr(1));
  }
  heading("headers", graph.headers.size());
  for (const auto& [source, header] : graph.headers) line(1, fmt::format("{} {}", literal(source), literal(header)));
  heading("unresolved", graph.unresolved.size());
  for (const auto& [module, specs] : graph.unresolved) {
    // The count beside the module tells how many of the deeper lines below belong to it, and a
    // module with an empty list still gets its line, ending in 0.
    line(1, fmt::format("{} {}", literal(module), specs.size()));
    for (const auto& specifier : specs) line(2, literal(specifier));
  }
  return out;
}

}  // namespace qv_arch::code::resolve::testing
