// The scripted agent's canned answers, flow commands, permission questions and plans.

#include "fake_agent.hpp"

namespace qv_agent::fake {

const CommandTable& flow_commands() {
  static const CommandTable table = {};
  return table;
}

}  // namespace qv_agent::fake
