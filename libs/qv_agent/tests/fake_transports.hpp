#pragma once
// The scripted agent reached both ways a client can reach it: inside the
// program over in-memory pipes, and as a program of its own over its
// standard input and output. Transcript tests run over both.

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qv_agent/client.hpp"
#include "qv_agent/fake.hpp"
#include "qv_testing/build_paths.hpp"

namespace qv_agent::testing {

struct Transport {
  std::string name;
  std::function<AgentResult<std::unique_ptr<AgentClient>>(std::shared_ptr<ClientHandler>)> connect;
};

inline std::vector<Transport> fake_transports() {
  ::setenv("QUORVELL_LOGIN_SHELL", "off", 1);  // the process path must not run the user's shell
  return {
      {"in-process", [](std::shared_ptr<ClientHandler> handler) { return AgentClient::in_process_fake(handler); }},
      {"process",
       [](std::shared_ptr<ClientHandler> handler) {
         return AgentClient::spawn(
             agents::AgentSpec{.program = qv_testing::build::fake_agent, .working_folder = std::filesystem::temp_directory_path()}, handler);
       }},
  };
}

}  // namespace qv_agent::testing
