#include <cstdlib>
#include <string>
#include <vector>

#include "entry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The editor-side thread may still wait for input: the process ends without waiting for it.
  std::_Exit(quorvell_acp::main(args));
}
