// The code of bodies and initialisers. Until it is read, code gives no uses,
// calls, reaches or local bindings.
#include "code/c/reader.hpp"

namespace qv_arch::code::c {

void Reader::function_body(TSNode, bool, const SharedText&, const Names&, std::optional<Function>) {}
void Reader::declaration_code(TSNode, bool, const SharedText&, const Names&, UseKind) {}
void Reader::declarator_code(TSNode, const SharedText&, const Names&, UseKind) {}
void Reader::code(TSNode, const SharedText&, const Names&, UseKind) {}
void Reader::path(TSNode, const SharedText&, const Names&, UseKind, bool, std::vector<Work>&) {}
void Reader::loose_use(std::string_view, const SharedText&, std::uint64_t) {}
void Reader::use_(Facts&, std::string, const SharedText&, std::uint64_t, UseKind) {}
std::optional<Receiver> Reader::receiver(TSNode) const { return std::nullopt; }
void Reader::locals(TSNode, const SharedText&, const Names&) {}
std::optional<std::string> Reader::bound_type(TSNode, const Names&) { return std::nullopt; }
void Reader::bind(const SharedText&, std::string_view, std::string, UseKind, std::uint64_t) {}
std::string Reader::qualified_name(TSNode, const At&) const { return {}; }

void inner(TSNode, std::string_view, UseKind, std::vector<Work>&) {}
std::vector<std::pair<TSNode, std::optional<std::string_view>>> fielded(TSNode) { return {}; }
bool has_token(TSNode, std::string_view) { return false; }
bool type_like(std::string_view) { return false; }

}  // namespace qv_arch::code::c
