// Starts one agent with the program's record of agent groups in a folder, says
// "started <pid>", then waits to be killed, as a program whose agents outlive it.
//   agent_until_killed <record folder> <agent program> [NAME=value...]

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "qv_agent/client.hpp"
#include "qv_client_core/background/watch.hpp"

namespace {

class Quiet : public qv_agent::ClientHandler {
 public:
  void on_update(const std::string&, qv_agent::acp::SessionUpdate) override {}
  std::expected<std::string, std::string> read_text_file(const qv_agent::acp::ReadTextFile&) override {
    return std::unexpected("no files here");
  }
  std::expected<void, std::string> write_text_file(const qv_agent::acp::WriteTextFile&) override {
    return std::unexpected("no files here");
  }
  qv_agent::acp::PermissionOutcome request_permission(const qv_agent::acp::PermissionRequest&) override {
    return {qv_agent::acp::PermissionOutcome::Cancelled{}};
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  qv_agent::client::watch_groups(std::make_shared<qv_client_core::background::GroupFile>(argv[1]));
  qv_agent::AgentSpec launch{.program = argv[2], .working_folder = "/"};
  for (int at = 3; at < argc; ++at) {
    std::string entry = argv[at];
    auto equals = entry.find('=');
    if (equals == std::string::npos) return 2;
    launch.env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  auto client = qv_agent::AgentClient::spawn(launch, std::make_shared<Quiet>());
  if (!client) return 3;
  std::printf("started %u\n", (*client)->pid());
  std::fflush(stdout);
  for (;;) ::pause();
}
