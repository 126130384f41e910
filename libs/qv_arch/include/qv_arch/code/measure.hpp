#pragma once
// The measures of every function of a file: one pass over its syntax tree, led
// by its language's rules.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "qv_arch/code/functions.hpp"
#include "qv_arch/code/syntax.hpp"

namespace qv_arch::code::functions {

// A node kind and one of its grammar fields.
struct KindField {
  std::string_view kind;
  std::string_view field;
};

// A node kind and the word that, opening its text, keeps it from counting.
struct KindWord {
  std::string_view kind;
  std::string_view word;
};

// A function's name as a reader spells it, and whether the name of the type
// it is declared in qualifies it.
struct Named {
  std::string name;
  bool owned = true;
};
// A reader's own naming of a function node, whose parent is `parent` (the
// null node at a tree's root).
using Naming = Named (*)(TSNode function, TSNode parent, std::string_view text);

// What node kinds mean to the measures of one reader's grammars. Each reader has
// one constant; the pass keeps its per-grammar tables by the constant's address.
struct MeasureRules {
  std::span<const std::string_view> functions;  // kinds that are functions
  std::span<const KindField> owners;            // the field child names an owner
  std::span<const std::string_view> branches;   // +1
  std::span<const KindField> branch_fields;     // +1 when the field has a child
  std::span<const std::string_view> repeats;    // +1 after the first among siblings
  std::span<const KindWord> cases;              // +1 unless the text starts with the word
  std::span<const std::string_view> operator_kinds;  // +1 when the operator is listed
  std::span<const std::string_view> operators;
  std::span<const std::string_view> test_marks;  // attribute endings that mark test code
  std::span<const std::string_view> skipped;     // kinds whose subtree is ignored
  std::span<const KindField> named_by_parent;    // names a nameless function after its parent
  Naming naming = nullptr;                       // in place of the declarator chain's name, when set
};

extern const MeasureRules RUST_RULES;
// One set for the JavaScript, TypeScript and TSX grammars.
extern const MeasureRules JAVASCRIPT_RULES;
// One set for the C and C++ grammars.
extern const MeasureRules C_RULES;
extern const MeasureRules CSHARP_RULES;
extern const MeasureRules JAVA_RULES;
extern const MeasureRules KOTLIN_RULES;
extern const MeasureRules GO_RULES;
extern const MeasureRules PYTHON_RULES;

// The measures of every function under `node` (a file's root, usually), in the
// order the functions begin, an enclosing one before those inside it. `text` is
// the whole text the tree was parsed from.
std::vector<FunctionFact> measure(TSNode node, std::string_view text, const MeasureRules& rules);
// The same of the tree whose walk `order` holds, from its first node.
std::vector<FunctionFact> measure(const syntax::Preorder& order, std::string_view text, const MeasureRules& rules);

// A reader's own look at the nodes of the tree, taken on the measuring walk so
// that the tree is walked once for both.
class Visitor {
 public:
  // Each node the walk meets, in order, with the nodes it lies in, outermost
  // first. The walk looks under it unless `passed`; it never looks under a
  // node without named children.
  virtual void visit(TSNode node, std::span<const TSNode> ancestors, bool passed) = 0;
  // The same with the node's symbol, which the walk has read anyway: a visitor
  // that tells kinds apart by it takes this one and need not ask again.
  virtual void visit_symbol(TSNode node, TSSymbol symbol, std::span<const TSNode> ancestors, bool passed) {
    visit(node, ancestors, passed);
  }

 protected:
  ~Visitor() = default;
};

// As above, showing `also` every node met.
std::vector<FunctionFact> measure(TSNode node, std::string_view text, const MeasureRules& rules, Visitor* also);
// As the one of a `Preorder`, showing `also` every node met; the array holds no
// anonymous leaf, so `also` meets none.
std::vector<FunctionFact> measure(const syntax::Preorder& order, std::string_view text, const MeasureRules& rules,
                                  Visitor* also);

// A reader's knowledge of where no function can stand, so that the measuring
// walk need not look under such a node.
class Barren {
 public:
  // Whether no function lies under `node` nor is `node`; asked of nodes outside
  // every function only, in the order the walk meets them.
  virtual bool holds_none(TSNode node) = 0;
  // Whether nothing under `node` nor `node` adds to the measures of the
  // function it lies in: no branch, case, counted operator nor function;
  // asked of nodes inside functions only, in the order the walk meets them.
  virtual bool adds_nothing(TSNode node) { return false; }
  // The end of the run of text from `byte` in which every node without an
  // error holds none (adds nothing, when `inside`); `byte` when not known.
  // The walk passes such nodes in one step.
  virtual std::uint32_t barren_until(std::uint32_t byte, bool inside) { return byte; }

 protected:
  ~Barren() = default;
};

// As the first, not looking under the nodes `barren` tells hold no function
// or add nothing to the one they lie in.
std::vector<FunctionFact> measure(TSNode node, std::string_view text, const MeasureRules& rules, Barren& barren);

// A function's or owner's name as written, cut before its first line feed, "("
// or "<" and trimmed.
std::string short_(std::string_view text);

}  // namespace qv_arch::code::functions
