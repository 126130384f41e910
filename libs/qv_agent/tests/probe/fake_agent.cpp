// The built-in scripted agent as a program of its own, serving on standard
// input and output, so that the process path of the agent client runs against it.
// It exits with 0 when its input ends, and with 1 when serving stopped for
// another reason (a crash it was asked for, a client that stopped reading).

#include <unistd.h>

#include "qv_agent/fake.hpp"
#include "qv_agent/pipe.hpp"

int main() {
  bool stopped = qv_agent::fake::serve(std::make_unique<qv_agent::pipe::FdReader>(STDIN_FILENO),
                                       std::make_unique<qv_agent::pipe::FdWriter>(STDOUT_FILENO));
  return stopped ? 1 : 0;
}
