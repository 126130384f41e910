#pragma once
// The working record of the Python reader for one file, and the steps of its walk.

#include <tree_sitter/api.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_arch/code/facts.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::python {

using TypeVars = std::set<std::string, std::less<>>;
using NameList = std::vector<std::pair<std::string, std::uint64_t>>;
using Scope = std::map<std::string, std::string, std::less<>>;

// The file's import names: an alias to the name written before it, and a local
// name to its full dotted name.
struct Names {
  std::map<std::string, std::string, std::less<>> aliases;
  std::map<std::string, std::string, std::less<>> qualified;

  static std::string expand(const std::map<std::string, std::string, std::less<>>& map, std::string_view name);
};

struct Within {
  const TypeVars* type_vars = nullptr;
  std::optional<std::string> by;
  std::optional<std::string> receiver;
};

struct Mention {
  std::string name;
  std::optional<std::string> by;
  std::optional<std::string> qualifier;
  std::uint64_t line = 0;
};

struct Body {
  std::vector<Member> members;
  bool abstract_ = false;
};

// One parameter of a function definition; star forms keep their stars in the name.
struct Parameter {
  std::string name;
  std::optional<TSNode> annotation;
  std::uint64_t line = 0;
};

// Nesting deeper than this many reader steps is not read: a file written to
// nest without end yields fewer facts instead of exhausting a worker's stack.
inline constexpr int DEPTH_LIMIT = 600;

// Helpers over one node and the file's text; each also answers for nodes cut
// from a forward-reference string, whose text is given.
std::uint64_t line_of(TSNode node);
std::string_view kind(TSNode node);
std::optional<TSNode> field(TSNode node, std::string_view name);
std::optional<std::string> chain(TSNode node, std::string_view text);
std::string_view last(std::string_view name);
bool typeish(std::string_view name);
bool starts_upper(std::string_view name);
bool is_identifier(std::string_view text);
void annotated(TSNode node, std::string_view text, NameList& out, int depth = 0);
std::optional<std::string> bound_type(TSNode node, std::string_view text, int depth = 0);
NameList classes(TSNode node, std::string_view text, int depth = 0);
std::vector<TSNode> targets(TSNode node);
TypeVars type_parameters(TSNode node, std::string_view text);
std::string decorator_name(TSNode decorator, std::string_view text);
std::vector<Parameter> parameters(TSNode definition, std::string_view text);
Member member(std::string_view name, MemberKind kind, std::uint64_t line, bool abstract_);
bool dunder(std::string_view name);

class Reader {
 public:
  // `imported`: every local name an import makes, and each plain import's name as written.
  Reader(std::string_view text, Names names, std::set<std::string, std::less<>> imported)
      : text_(text), names_(std::move(names)), imported_(std::move(imported)) {}

  void statements(TSNode node, const TypeVars& type_vars);
  Facts finish(TSNode root);

 private:
  // Counts the nesting of steps; a step entered too deep reads nothing.
  class Deeper {
   public:
    explicit Deeper(Reader& reader) : reader_(reader) { ++reader_.depth_; }
    ~Deeper() { --reader_.depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    bool too_deep() const { return reader_.depth_ > DEPTH_LIMIT; }

   private:
    Reader& reader_;
  };

  void compound(TSNode node, const Within& within, const std::function<void(TSNode)>& blocks);
  void code(TSNode node, const Within& within, UseKind how);
  void inner(TSNode node, const Within& within, UseKind how);
  void parts(TSNode node, std::initializer_list<std::string_view> fields, const Within& within, UseKind how);
  void call(TSNode node, const Within& within);
  void identifier(TSNode node, const Within& within, UseKind how);
  void identifier_named(std::string_view name, const Within& within, UseKind how, std::uint64_t line);
  void mention(std::string_view name, const Within& within, std::optional<std::string_view> qualifier,
               std::uint64_t line);

  // Each name an import brings is used where the import stands.
  void import(TSNode node, const Within& within);

  void class_(TSNode definition, const std::string& enclosing, const TypeVars& type_vars,
              const std::vector<TSNode>& decorators);
  void members(TSNode body, const Within& within, bool protocol, Body& record);
  void method(TSNode definition, const std::vector<TSNode>& decorators, const Within& within, bool protocol,
              Body& record);
  void field_(TSNode assignment, const Within& within, std::vector<Member>& members);

  void function(TSNode definition, const Within& within, UseKind signature_how, UseKind binding_how);

  std::optional<std::string> project_type(std::string name, const TypeVars& type_vars) const;
  std::optional<std::string> value_type(TSNode node) const;

  void uses(NameList list, const Within& within, UseKind how);
  std::optional<std::string> bind(std::string_view name, std::optional<std::string> type, const Within& within,
                                  UseKind how, std::uint64_t line);
  std::optional<std::string_view> binding_of(TSNode node, const std::optional<std::string>& receiver) const;
  void handed_on(TSNode node, const Within& within);
  void reached(TSNode attribute, const Within& within);
  void reach(TSNode node, const Within& within);
  void attribute(TSNode node, const Within& within, UseKind how);
  void checked(TSNode node, const Within& within);
  void checked_part(TSNode node, const Within& within);
  void assignment(TSNode node, const Within& within, UseKind how);

  std::string_view text(TSNode node) const { return syntax::text(node, text_); }
  SharedText by(const Within& within) const;

  std::string_view text_;
  Names names_;
  // A dotted qualifier resolves only as one of these names.
  std::set<std::string, std::less<>> imported_;
  Facts facts_;
  std::vector<Scope> scopes_{Scope{}};
  std::vector<Mention> mentions_;
  std::set<std::string, std::less<>> enums_;
  int depth_ = 0;
};

}  // namespace qv_arch::code::python
