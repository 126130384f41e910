#pragma once

#include <set>
#include <string>
#include <string_view>

#include "qv_model/locked.hpp"

namespace qv_arch::code::word {

// Every distinct declaring keyword read back from the store, held once for the
// life of the process, so that a type's word costs no allocation of its own.
// The texts are never freed: a word is a view into this set.
using Pool = qv_model::Locked<std::set<std::string, std::less<>>>;
extern Pool& WORDS;

// The pool's copy of `text`, added when it is new.
std::string_view intern(std::string_view text);

}  // namespace qv_arch::code::word
