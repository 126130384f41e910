/*
 * Reads one Python file into Facts. A first pass gathers the module's type variables and the names
 * its imports bind. Reader::statements then walks the module body with them, sorting each
 * statement into class, function, import or loose code and recording mentions of names on the way.
 * Expressions go through code(), which picks a step by syntax kind and comes back to itself
 * through inner() and parts(). finish() has to run last, since it matches the collected mentions
 * against the complete import list and moves the facts out of the reader.
 */
#include <algorithm>
#include <tuple>

#include "code/python/reader.hpp"
#include "qv_arch/code/grammars.hpp"
#include "qv_arch/code/measure.hpp"
#include "qv_arch/code/python/read.hpp"

namespace qv_arch::code::python {

namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto each : words) {
    if (each == word) return true;
  }
  return false;
}

// Type variables count only where the module itself assigns them.
TypeVars module_type_vars(TSNode root, std::string_view text) {
  TypeVars found;
  // Accepts an assignment of a call to a plain identifier. The called name is judged by its last
  // segment, so T = TypeVar("T") and T = typing.TypeVar("T") both add T, while a target such as
  // a.T is passed over.
  auto consider = [&](TSNode node) {
    if (kind(node) != "assignment") return;
    auto left = field(node, "left");
    auto right = field(node, "right");
    if (!left || !right || kind(*right) != "call" || kind(*left) != "identifier") return;
    auto function = field(*right, "function");
    if (!function) return;
    auto name = chain(*function, text);
    if (!name) return;
    auto segment = last(*name);
    if (segment == "TypeVar" || segment == "ParamSpec" || segment == "TypeVarTuple") {
      found.emplace(syntax::text(*left, text));
    }
  };
  for (TSNode statement : syntax::children(root)) {
    consider(statement);
    // An assignment normally sits one level down, inside an expression statement. The search goes
    // no deeper than that, so an assignment within an if block or a function adds nothing.
    for (TSNode child : syntax::children(statement)) consider(child);
  }
  return found;
}

// Walks the whole tree, so imports inside functions and classes count too. For "import numpy as
// np" the local name is np, aliases maps np to numpy, and imported receives both np and numpy.
Names names_of(TSNode root, std::string_view text, std::set<std::string, std::less<>>& imported) {
  Names names;
  syntax::walk(root, [&](TSNode node) {
    const auto at = kind(node);
    if (at != "import_statement" && at != "import_from_statement") return true;
    std::optional<std::string_view> module;
    if (auto named = field(node, "module_name")) module = syntax::text(*named, text);
    for (TSNode child : syntax::fields(node, "name")) {
      auto inner = field(child, "name");
      std::string written(syntax::text(inner ? *inner : child, text));
      std::optional<std::string> alias;
      if (auto as = field(child, "alias")) alias = std::string(syntax::text(*as, text));
      const std::string local = alias ? *alias : written;
      // A relative module that ends in a dot already has its separator: "from . import x" gives
      // ".x", while "from a.b import c" gives "a.b.c".
      std::string full = !module                ? written
                         : module->ends_with('.') ? std::string(*module) + written
                                                  : std::string(*module) + "." + written;
      imported.insert(local);
      // A plain import is also known by its written name, so that mention() accepts a dotted
      // qualifier such as a.b after "import a.b as c".
      if (!module) imported.insert(written);
      names.qualified[local] = std::move(full);
      if (alias) names.aliases[*alias] = written;
    }
    // An import holds nothing further to collect, so the walk does not descend into it.
    return false;
  });
  return names;
}

// A file whose name is spelled as not public keeps its types to its package.
bool private_module(std::string_view path) {
  auto slash = path.rfind('/');
  auto stem = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (stem.ends_with(".py")) stem.remove_suffix(3);
  // Judges the bare file name: "pkg/_util.py" is reduced to "_util" before the visibility rule for
  // names is applied to it.
  return visibility(stem) != Visibility::public_;
}

}  // namespace

Facts read(std::string_view path, std::string_view text) {
  Facts facts;
  // Without a tree the facts stay empty, and the visibility step below then has no types to
  // change.
  if (auto tree = syntax::parse(Grammar::python, text)) {
    const TSNode root = tree->root();
    const TypeVars type_vars = module_type_vars(root, text);
    std::set<std::string, std::less<>> imported;
    // names_of fills imported as a side effect, so it must run before both collections are moved
    // into the reader.
    Names names = names_of(root, text, imported);
    Reader reader(text, std::move(names), std::move(imported));
    reader.statements(root, type_vars);
    facts = reader.finish(root);
  }
  if (private_module(path)) {
    for (auto& type : facts.types) {
      // Lowers public types alone; a type that already has another visibility keeps it.
      if (type.visibility == Visibility::public_) type.visibility = Visibility::hidden;
    }
  }
  return facts;
}

// Turns mentions into uses of imports. It empties facts_ on return, so the reader has no facts
// left to give afterwards.
Facts Reader::finish(TSNode root) {
  std::map<std::string, std::pair<std::uint64_t, std::string>, std::less<>> by_name;
  std::map<std::string, std::uint64_t, std::less<>> by_module;
  for (std::uint64_t index = 0; index < facts_.imports.size(); ++index) {
    const auto& import = facts_.imports[index];
    for (const auto& named : import.names) {
      // The first import to bind a name wins, because try_emplace leaves an existing entry alone.
      // A star import binds no known name and is left out.
      if (named.name != "*") by_name.try_emplace(named.alias, index, named.name);
    }
    // An import without a name list is a plain module import, found by its spec instead of by a
    // bound name.
    if (import.names.empty()) by_module.try_emplace(import.spec, index);
  }
  // One entry is kept for each combination of user, import and name. The first mention in walk
  // order supplies the line.
  std::set<std::tuple<std::optional<std::string>, std::uint64_t, std::string>> seen;
  for (auto& mention : mentions_) {
    std::optional<std::uint64_t> index;
    std::string name;
    // A qualifier is first translated through the aliases and looked up as a module: with "import
    // numpy as np", np.array looks for the spec numpy. Failing that, it may be a name brought in
    // by a from-import, as b in b.f() after "from a import b". Either way the recorded name is the
    // member, here array or f.
    if (mention.qualifier) {
      auto alias = names_.aliases.find(*mention.qualifier);
      const std::string& key = alias != names_.aliases.end() ? alias->second : *mention.qualifier;
      if (auto module = by_module.find(key); module != by_module.end()) {
        index = module->second;
      } else if (auto named = by_name.find(*mention.qualifier); named != by_name.end()) {
        index = named->second.first;
      }
      name = mention.name;
    } else if (auto named = by_name.find(mention.name); named != by_name.end()) {
      index = named->second.first;
      // An unqualified mention reports the name as the import wrote it, not the local alias.
      name = named->second.second;
    }
    // A mention that matches no import is a local or built-in name and leaves no entry.
    if (!index) continue;
    if (!seen.emplace(mention.by, *index, name).second) continue;
    facts_.through.push_back(Through{.by = mention.by ? shared_text(*mention.by) : nullptr,
                                     .import = *index,
                                     .name = std::move(name),
                                     .line = mention.line});
  }
  facts_.functions = functions::measure(root, text_, functions::PYTHON_RULES);
  return std::move(facts_);
}

// A null result stands for code of the module itself, outside any named owner.
SharedText Reader::by(const Within& within) const { return within.by ? shared_text(*within.by) : nullptr; }

// Reads a module body, and calls itself for blocks nested in if, try and with statements, so a
// class defined under a condition is recorded like one at the top level.
void Reader::statements(TSNode node, const TypeVars& type_vars) {
  Deeper deeper(*this);
  if (deeper.too_deep()) return;
  // No owner is set here, so whatever is mentioned through w0 is attributed to the module.
  const Within w0{.type_vars = &type_vars};
  for (TSNode statement : syntax::children(node)) {
    const auto at = kind(statement);
    if (at == "import_statement" || at == "import_from_statement") {
      // The names a module imports are names of the module, which its own code uses.
      if (at == "import_from_statement") facts_.loose = true;
      import(statement, w0);
    } else if (at == "class_definition" || at == "function_definition" || at == "decorated_definition") {
      const auto decorators = syntax::children_of(statement, {"decorator"});
      // A decorated definition wraps the real one in its "definition" field; an undecorated
      // statement has no such field and is itself the definition.
      const TSNode definition = field(statement, "definition").value_or(statement);
      if (kind(definition) == "class_definition") {
        class_(definition, "", type_vars, decorators);
        // A class does not make the module loose, unlike a function, which is also listed by name
        // below.
        continue;
      }
      facts_.loose = true;
      if (auto name = field(definition, "name")) facts_.loose_names.emplace_back(text(*name));
      for (TSNode decorator : decorators) code(decorator, w0, UseKind::code);
      function(definition, w0, UseKind::signature, UseKind::signature);
    } else if (at == "if_statement" || at == "try_statement" || at == "with_statement") {
      auto condition = field(statement, "condition");
      const auto said = condition ? text(*condition) : std::string_view();
      // A textual test on the condition, so the order of the two sides and the quote style do not
      // matter. The entire statement is skipped, its else branch included; it only marks the
      // module as having loose code.
      if (said.find("__name__") != std::string_view::npos && said.find("__main__") != std::string_view::npos) {
        facts_.loose = true;
        continue;
      }
      if (at == "with_statement") facts_.loose = true;
      compound(statement, w0, [&](TSNode block) { statements(block, type_vars); });
    } else if (at == "expression_statement") {
      for (TSNode child : syntax::children(statement)) {
        const auto inner_kind = kind(child);
        // Only a docstring is no code: a module-level variable is loose code like any statement.
        if (!one_of(inner_kind, {"string", "concatenated_string"})) facts_.loose = true;
        if (inner_kind == "assignment") {
          auto left = field(child, "left");
          // Only a plain name is listed: "x = 1" adds x, while "a, b = f()" or "a.b = 1" marks
          // loose code without adding a name.
          if (left && kind(*left) == "identifier") facts_.loose_names.emplace_back(text(*left));
        }
      }
      code(statement, w0, UseKind::code);
    } else {
      // These kinds do not count as loose code, yet they are still read below for the names they
      // use.
      if (!one_of(at, {"ERROR", "comment", "pass_statement", "type_alias_statement", "future_import_statement"})) {
        facts_.loose = true;
      }
      code(statement, w0, UseKind::code);
    }
  }
}

// Separates a compound statement into its blocks, handed to the caller's function, and its
// headers, read as expressions. Clauses such as else recurse with the same function, so their
// blocks get the same treatment.
void Reader::compound(TSNode node, const Within& within, const std::function<void(TSNode)>& blocks) {
  Deeper deeper(*this);
  if (deeper.too_deep()) return;
  const auto at = kind(node);
  const bool except = at == "except_clause" || at == "except_group_clause";
  for (TSNode child : syntax::children(node)) {
    const auto inner_kind = kind(child);
    if (inner_kind == "block") {
      blocks(child);
    } else if (one_of(inner_kind,
                      {"elif_clause", "else_clause", "except_clause", "finally_clause", "except_group_clause"})) {
      compound(child, within, blocks);
    } else if (except) {
      // What stands beside the block in an except clause names the caught types, so it is read as
      // a check instead of ordinary code.
      checked_part(child, within);
    } else {
      code(child, within, UseKind::code);
    }
  }
}

// Dispatches on the syntax kind. The use kind is passed down through most steps, but a call drops
// it and has its parts read as plain code or as construction.
void Reader::code(TSNode node, const Within& within, UseKind how) {
  Deeper deeper(*this);
  if (deeper.too_deep()) return;
  const auto at = kind(node);
  if (at == "type") {
    NameList names;
    annotated(node, text_, names);
    uses(std::move(names), within, how);
  } else if (at == "call") {
    call(node, within);
  } else if (at == "identifier") {
    identifier(node, within, how);
  } else if (at == "attribute") {
    attribute(node, within, how);
  } else if (at == "assignment" || at == "augmented_assignment") {
    assignment(node, within, how);
  } else if (at == "import_statement" || at == "import_from_statement") {
    import(node, within);
  } else if (at == "function_definition") {
    function(node, within, UseKind::code, UseKind::code);
  } else if (at == "except_clause" || at == "except_group_clause" || at == "class_pattern") {
    checked(node, within);
  } else if (at == "class_definition") {
    // Reading selected fields keeps the declared name itself from being taken for a use. The same
    // holds for the alias, keyword and parameter kinds below.
    parts(node, {"superclasses", "type_parameters", "body"}, within, how);
  } else if (at == "type_alias_statement") {
    parts(node, {"right"}, within, how);
  } else if (at == "keyword_argument" || at == "default_parameter") {
    parts(node, {"value"}, within, how);
  } else if (at == "typed_parameter") {
    parts(node, {"type"}, within, how);
  } else if (at == "typed_default_parameter") {
    parts(node, {"type", "value"}, within, how);
  } else if (at == "return_statement" || at == "yield") {
    // Returned and yielded values are first noted as handed on, then read in full for the names
    // inside them.
    for (TSNode child : syntax::children(node)) handed_on(child, within);
    inner(node, within, how);
  } else if (one_of(at, {"string", "concatenated_string", "comment", "dotted_name", "lambda_parameters"})) {
    return;
  } else {
    inner(node, within, how);
  }
}

void Reader::inner(TSNode node, const Within& within, UseKind how) {
  for (TSNode child : syntax::children(node)) code(child, within, how);
}

void Reader::parts(TSNode node, std::initializer_list<std::string_view> names, const Within& within, UseKind how) {
  for (auto name : names) {
    for (TSNode child : syntax::fields(node, name)) code(child, within, how);
  }
}

void Reader::mention(std::string_view name, const Within& within, std::optional<std::string_view> qualifier,
                     std::uint64_t line) {
  // A dotted qualifier that no import names can never resolve: keeping it
  // would only hold one long text per link of a long chain.
  if (qualifier && qualifier->find('.') != std::string_view::npos && !imported_.contains(*qualifier)) return;
  mentions_.push_back(Mention{.name = std::string(name),
                              .by = within.by,
                              .qualifier = qualifier ? std::optional<std::string>(*qualifier) : std::nullopt,
                              .line = line});
}

void Reader::identifier(TSNode node, const Within& within, UseKind how) {
  identifier_named(text(node), within, how, line_of(node));
}

void Reader::identifier_named(std::string_view name, const Within& within, UseKind how, std::uint64_t line) {
  mention(name, within, std::nullopt, line);
  // Every identifier is mentioned, since any may be an import, but only one that looks like a type
  // is also a type use: Order qualifies, MAX_SIZE does not.
  if (typeish(name)) uses({{std::string(name), line}}, within, how);
}

void Reader::call(TSNode node, const Within& within) {
  auto function = field(node, "function");
  std::optional<std::string> dotted = function ? chain(*function, text_) : std::nullopt;
  // A callee without a dotted name, as in f().g(), is walked as an expression so that the inner
  // call is still read.
  if (function && !dotted) code(*function, within, UseKind::code);
  if (dotted) {
    const auto dot = dotted->rfind('.');
    std::optional<std::string> qualifier;
    if (dot != std::string::npos) qualifier = dotted->substr(0, dot);
    std::string name = dot == std::string::npos ? *dotted : dotted->substr(dot + 1);
    mention(name, within, qualifier, line_of(*function));
    // The call names the head of its chain too, as the same chain read as a value does.
    if (qualifier) {
      const std::string_view head = std::string_view(*qualifier).substr(0, qualifier->find('.'));
      // Needed when the full qualifier is dropped: after "from x import a", a.b.c() has the
      // qualifier a.b, which mention() discards, and only this mention of a ties the call to its
      // import.
      if (imported_.contains(head)) mention(head, within, std::nullopt, line_of(*function));
    }
    // Order() and models.Order() construct the full callee name. Order.create() ends in lower
    // case, so the qualifier Order is taken as the constructed type instead.
    if (starts_upper(last(*dotted))) {
      uses({{*dotted, line_of(*function)}}, within, UseKind::construct);
    } else if (qualifier && starts_upper(last(*qualifier))) {
      uses({{*qualifier, line_of(*function)}}, within, UseKind::construct);
    }
    reach(*function, within);
  }
  auto arguments = field(node, "arguments");
  if (!arguments) return;
  const auto given = syntax::children(*arguments);
  static constexpr std::string_view BUILT_INS[]{"id",       "str",     "type",    "repr",     "hash",
                                                "print",    "hasattr", "getattr", "setattr",  "delattr",
                                                "callable", "isinstance", "issubclass"};
  // Compares the whole callee name, so a method such as x.print() is not taken for the built-in.
  const bool built_in = dotted && std::ranges::find(BUILT_INS, std::string_view(*dotted)) != std::end(BUILT_INS);
  if (built_in) {
    const bool test = *dotted == "isinstance" || *dotted == "issubclass";
    for (std::size_t at = 0; at < given.size(); ++at) {
      if (test && at == 1) {
        // The second argument of isinstance or issubclass lists the classes tested against, so it
        // gives test uses instead of being read as code.
        uses(classes(given[at], text_), within, UseKind::test);
      } else {
        code(given[at], within, UseKind::code);
      }
    }
    // Arguments of these built-ins are read but not counted as handed on, which is what sets them
    // apart from the loop below.
    return;
  }
  for (TSNode argument : given) {
    std::optional<TSNode> value = argument;
    if (kind(argument) == "keyword_argument") value = field(argument, "value");
    if (value) handed_on(*value, within);
    code(argument, within, UseKind::code);
  }
}

}  // namespace qv_arch::code::python
