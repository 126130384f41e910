// The scripted agent's file, shell and process commands, tasks, subagents and workflows.

#include "fake_agent.hpp"

namespace qv_agent::fake {

const CommandTable& work_commands() {
  static const CommandTable table = {};
  return table;
}

}  // namespace qv_agent::fake
