#include "qv_arch/code/word.hpp"

namespace qv_arch::code::word {

// Never destroyed, so that no word dangles while other threads still hold records at exit.
Pool& WORDS = *new Pool("words lock");

std::string_view intern(std::string_view text) {
  auto words = WORDS.lock();
  auto found = words->find(text);
  if (found == words->end()) found = words->emplace(text).first;
  return *found;
}

}  // namespace qv_arch::code::word
