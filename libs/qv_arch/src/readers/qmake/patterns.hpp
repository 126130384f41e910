#pragma once
// The fixed patterns of the qmake reader, compiled once and shared read-only by every reading.

#include "qv_model/pattern.hpp"

namespace qv_arch::readers::qmake {

struct Patterns {
  qv_model::pattern::Pattern assign;        // name, operator, value
  qv_model::pattern::Pattern call;          // function, arguments
  qv_model::pattern::Pattern name;          // a variable name
  qv_model::pattern::Pattern reference;     // $$name or $${name}, never a call: braced, bare, after
  qv_model::pattern::Pattern substitution;  // an escaped "$$" or a reference, in feature templates
  qv_model::pattern::Pattern group;         // a back reference in a $$replace replacement
  qv_model::pattern::Pattern statement;     // an assignment, include( or load( anywhere in a line
  qv_model::pattern::Pattern bare;          // a word that can name a library or a module folder
};

const Patterns& patterns();

}  // namespace qv_arch::readers::qmake
