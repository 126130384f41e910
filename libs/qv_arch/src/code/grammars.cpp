/*
 * Links each grammar to the tree-sitter parser that reads it and to its lower-case name. The two
 * switches run over the same enumerators, so a new grammar needs a parser declaration and a case
 * in both.
 */
#include "qv_arch/code/grammars.hpp"

extern "C" {
// The parsers are C symbols, so these declarations need C linkage; with C++ name mangling the
// linker would not find them.
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_c_sharp();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_kotlin();
}

namespace qv_arch::code {

const TSLanguage* language(Grammar grammar) {
  switch (grammar) {
    case Grammar::rust: return tree_sitter_rust();
    case Grammar::python: return tree_sitter_python();
    case Grammar::javascript: return tree_sitter_javascript();
    case Grammar::typescript: return tree_sitter_typescript();
    case Grammar::tsx: return tree_sitter_tsx();
    case Grammar::c: return tree_sitter_c();
    case Grammar::cpp: return tree_sitter_cpp();
    case Grammar::csharp: return tree_sitter_c_sharp();
    case Grammar::java: return tree_sitter_java();
    case Grammar::go: return tree_sitter_go();
    case Grammar::kotlin: return tree_sitter_kotlin();
  }
  // Reached only by a value that is none of the listed enumerators, so a caller that casts
  // integers to `Grammar` must expect null.
  return nullptr;
}

std::string_view name(Grammar grammar) {
  switch (grammar) {
    case Grammar::rust: return "rust";
    case Grammar::python: return "python";
    case Grammar::javascript: return "javascript";
    case Grammar::typescript: return "typescript";
    case Grammar::tsx: return "tsx";
    case Grammar::c: return "c";
    case Grammar::cpp: return "cpp";
    case Grammar::csharp: return "csharp";
    case Grammar::java: return "java";
    case Grammar::go: return "go";
    case Grammar::kotlin: return "kotlin";
  }
  return "";
}

}  // namespace qv_arch::code
