#pragma once
// The state one C or C++ file is read with, and the steps of its walk: the
// declarations (declarations.cpp), names and signatures (names.cpp) and the
// code of bodies and initialisers (bodies.cpp) all work on one `Reader`.

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "code/c/kinds.hpp"
#include "qv_arch/code/facts.hpp"

namespace qv_arch::code::c {

using Names = std::set<std::string, std::less<>>;

// Past this depth `Reader::items` reads nothing: a file nested to hurt gives
// fewer facts instead of overflowing a worker's stack.
inline constexpr std::uint32_t MAX_DEPTH = 200;

// A namespace region the brace scan finds in a text whose tree stays broken.
struct Space {
  std::string name;      // dotted
  std::size_t start = 0;  // first byte after the opening brace
  std::size_t end = 0;    // the closing brace, or the text's length while unclosed
  Visibility visibility = Visibility::public_;
};

// A method signature read while its type's body is open, with the range of
// its parameter bindings in `Facts::bindings`, so that overloads can be told.
struct Signature {
  std::string method;
  std::size_t params = 0;
  std::size_t first = 0;
  std::size_t end = 0;
};

// One open class, struct or union body.
struct Body {
  std::vector<Member> members;
  std::vector<Signature> signatures;
  Visibility access = Visibility::public_;  // the current access section
};

// The place an item is read in.
struct At {
  std::string namespace_;  // dotted; empty at file level
  std::optional<std::string> owner;  // the enclosing types, dotted, inside a type body
  Names template_names;
  std::uint32_t depth = 0;
  Visibility visibility = Visibility::public_;  // the floor of what is declared here

  At deeper() const;
};

// The function whose body is read: its key, as "run(2)", and the names of its
// parameters and locals.
struct Function {
  std::string key;
  Names names;
};

// A call made through a private-implementation variable, resolved once the
// whole file is read.
struct ReceiverCall {
  std::string by;
  std::string variable;
  std::string on;
  std::string member;
};

// What a call is made on, and the private-implementation variable it was
// reached through.
struct Receiver {
  std::string on;
  std::optional<std::string> variable;
};

// One entry of `Reader::code`'s work list.
struct Work {
  TSNode node;
  UseKind how;
  // Its parent and grandparent when the walk knows them, null when not: a
  // node's parent found from the tree is a descent from the root.
  TSNode parent{};
  TSNode grandparent{};
};

// A name node split into its scopes and last name.
struct Path {
  std::optional<TSNode> name;
  std::vector<std::string> segments;  // outermost first
  std::vector<TSNode> arguments;      // template argument lists met on the way
  bool plain = true;                  // no scope of another kind than a name or template type

  // The segments and the last name joined with ".".
  std::string type_name(std::string_view text) const;
  // What a template parameter would be named by: the first segment, else the last name's own name.
  std::string head(std::string_view text) const;
};

// The name node of a declarator and whether it declares a function.
struct Declared {
  TSNode node;
  bool function = false;
};

// The children of a node that are named or stand in a grammar field, each
// with its field, from one cursor pass: a declaration is asked for its type,
// its declarators and its named children, and one pass answers all three.
// Only for declarations, function definitions and range loops, whose fields
// hold named nodes alone: the pass ends at the last named child.
class Parts {
 public:
  struct Part {
    TSNode node;
    TSFieldId field;
    bool named;
  };
  explicit Parts(TSNode node);
  // The first child in the field, as `Syntax::field` finds it; none for field 0.
  std::optional<TSNode> field(TSFieldId id) const;
  const std::vector<Part>& all() const { return parts_; }

 private:
  std::vector<Part> parts_;
};

struct Reader {
  std::vector<Body> bodies;  // innermost last
  std::vector<ReceiverCall> receiver_calls;
  std::optional<Function> function;
  std::optional<std::vector<Space>> spaces;  // only when the final tree has errors
  std::string_view text;                     // the prepared text the tree was parsed from
  Facts& facts;
  std::unordered_map<std::string, std::string> exporters;  // class name to export macro
  std::unordered_set<std::uint64_t> seen;                   // (by, name) pairs written as throughs
  Visibility file_visibility = Visibility::private_;
  std::vector<Work> work_list;  // of `code`

  // Declarations.
  void items(TSNode node, const At& at);
  void item(TSNode node, const At& at);
  void specifier(TSNode node, const At& at, std::optional<std::string> name);
  // Reads the type a declaration gives a body to, `type` being its type.
  bool declared_type(std::optional<TSNode> type, const At& at);
  void access(TSNode node);
  void opens(TSNode node, std::string_view namespace_);
  void push_member(Member member);
  std::optional<std::pair<std::string, Member>> qualified_member(TSNode node, bool method);

  // Names and signatures.
  static std::string name(std::string_view text, TSNode node);
  static std::vector<TSNode> parameters(std::string_view text, TSNode list);
  void bind_parameters(const std::vector<TSNode>& parameters, const SharedText& by, const Names& template_names,
                       UseKind how);
  std::optional<Function> signature(TSNode declarator, const SharedText& by, std::string_view name,
                                    const Names& template_names, UseKind how);

  // Code: bodies, initialisers and the expressions declarations hold.
  // `parts` are those of `node`.
  void function_body(TSNode node, const Parts& parts, bool skip_type, const SharedText& by,
                     const Names& template_names, std::optional<Function> context);
  // `parts` are those of `node`.
  void declaration_code(TSNode node, const Parts& parts, bool skip_type, const SharedText& by,
                        const Names& template_names, UseKind how);
  void declarator_code(TSNode node, const SharedText& by, const Names& template_names, UseKind how, TSNode parent = {});
  // `parent` and `grandparent` are those of `node`, when the caller knows them.
  void code(TSNode node, const SharedText& by, const Names& template_names, UseKind how, TSNode parent = {},
            TSNode grandparent = {});
  void path(TSNode node, const SharedText& by, const Names& template_names, UseKind how, bool call,
            std::vector<Work>& work);
  void loose_use(std::string_view name, const SharedText& by, std::uint64_t line);
  static void use_(Facts& facts, std::string name, const SharedText& by, std::uint64_t line, UseKind how);
  std::optional<Receiver> receiver(TSNode node) const;
  void locals(TSNode node, const SharedText& by, const Names& template_names);
  std::optional<std::string> bound_type(TSNode node, const Names& template_names);
  void bind(const SharedText& by, std::string_view name, std::string type_name, UseKind how, std::uint64_t line);
  std::string qualified_name(TSNode node, const At& at) const;
};

// Names and declarators.
// The text's pieces between blanks, joined with one blank only between two
// word characters: `operator <<` is operator<<, `long  double` long double.
std::string compact(std::string_view text);
// An operator's or a conversion's name as written (operator<<, operator new,
// operator const char*); none for another node.
std::optional<std::string> operator_spelling(TSNode node, std::string_view text);
std::optional<TSNode> next_declarator(TSNode node);
std::optional<Declared> declarator_name(TSNode node);
Path path_of(TSNode node, std::string_view text);

// The parts of a namespace's name: `a::b` gives a and b.
std::vector<std::string> namespace_parts(TSNode node, std::string_view text);

// Helpers of the code walk.
void inner(TSNode node, Kind kind, UseKind how, std::vector<Work>& work, TSNode parent = {});
bool has_token(TSNode node, std::string_view token);
// Starts with an ASCII capital and holds an ASCII small letter.
bool type_like(std::string_view text);

// The highest node starting at `position` directly inside `group`, looking
// through preprocessor nodes.
std::optional<TSNode> in_group(TSNode root, TSNode group, std::size_t position);

}  // namespace qv_arch::code::c
