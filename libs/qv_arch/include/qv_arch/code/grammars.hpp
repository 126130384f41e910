#pragma once

#include <array>
#include <string_view>

// tree-sitter's grammar object, opaque here: only the syntax helpers look inside.
struct TSLanguage;

namespace qv_arch::code {

// The tree-sitter grammars the program links, one per language the readers
// parse; TypeScript has two, for .ts and for .tsx.
enum class Grammar { rust, python, javascript, typescript, tsx, c, cpp, csharp, java, go, kotlin };

inline constexpr std::array GRAMMARS{
    Grammar::rust, Grammar::python, Grammar::javascript, Grammar::typescript,
    Grammar::tsx,  Grammar::c,      Grammar::cpp,        Grammar::csharp,
    Grammar::java, Grammar::go,     Grammar::kotlin,
};

// The grammar's language object; it lives as long as the program.
const TSLanguage* language(Grammar grammar);

// The grammar's lower-case name ("rust", "tsx", "csharp"), as messages show it.
std::string_view name(Grammar grammar);

}  // namespace qv_arch::code
