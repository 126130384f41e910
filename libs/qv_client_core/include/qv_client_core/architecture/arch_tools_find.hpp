#pragma once
// The find tool's name search: how one module, folder, type, file or member
// matches a query, and the entry an answer lists for it. `find_report` itself
// is declared with the other reports in arch_tools.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_client_core/architecture/arch_tools.hpp"

namespace qv_client_core::architecture::tools {

// One thing the search found: lower ranks come first.
struct Hit {
  std::uint64_t rank = 0;
  Json entry;
};

// The query of one find call.
struct Search {
  std::string query;                  // the name as given, in lower case
  std::optional<std::string> kind;    // in lower case
  std::optional<std::string> module;  // the id of the module searched in

  // 0 when the lowered name equals the query, 1 when it starts with it, 2 when
  // it holds it elsewhere; none when it holds it nowhere.
  static std::optional<std::uint64_t> rank(std::string_view query, std::string_view name);
  // The files of one end that match, by path, then module id.
  static std::vector<Hit> files(const Search& search, const View& view, const CodeGraph& code);
};

namespace find_hits {

using qv_arch::code::Member;
using qv_arch::code::resolve::TypeNode;

std::optional<Hit> module_hit(std::string_view query, const ModuleView& module);
std::optional<Hit> type_hit(std::string_view query, const View& view, const TypeNode& type);
std::optional<Hit> file_hit(std::string_view query, const View& view, std::string_view path, std::string_view module);
std::optional<Hit> folder_hit(std::string_view query, std::string_view path);
std::optional<Hit> member_hit(std::string_view query, const View& view, const TypeNode& type, const Member& member);

}  // namespace find_hits

// The closest shorter name that finds something: the "found" of the longest
// prefix of the query, down to half of it (at least 3 characters), that does.
std::expected<std::optional<Json>, std::string> closest(const View& view, const Ends& ends, const Json& args,
                                                         std::string_view query, std::string_view end);

}  // namespace qv_client_core::architecture::tools
