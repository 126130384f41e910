#include "entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "qv_agent/catalog.hpp"
#include "qv_agent/relay.hpp"
#include "qv_sync/setting.hpp"

namespace quorvell_acp {

namespace fs = std::filesystem;

namespace {

// The desktop program's folder under the data home, and the one it had before.
constexpr std::string_view kAppId = "dev.quorvell.app";
constexpr std::string_view kOlderAppId = "dev.driftlane.app";

void say(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::optional<fs::path> data_home() {
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) return fs::path(home);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share";
  return std::nullopt;
}

fs::path here() {
  std::error_code failed;
  fs::path folder = fs::current_path(failed);
  // An empty folder makes the agent's start fail with the system's reason.
  return failed ? fs::path() : folder;
}

}  // namespace

Asked read_command_line(const std::vector<std::string>& args, const fs::path& here) {
  if (args.empty()) return AgentName{"claude"};
  if (args[0] == "--help" || args[0] == "-h") return ShowUsage{};
  if (args[0] == "--" && args.size() > 1) {
    return qv_agent::AgentSpec{.program = args[1], .args = {args.begin() + 2, args.end()}, .working_folder = here};
  }
  return AgentName{args[0]};
}

std::optional<fs::path> data_folder() {
  if (auto folder = qv_sync::setting("DATA_DIR")) return fs::path(*folder);
  auto home = data_home();
  if (!home) return std::nullopt;
  fs::path current = *home / kAppId;
  fs::path older = *home / kOlderAppId;
  std::error_code failed;
  // An older folder whose move failed stays in use where it is.
  if (!fs::exists(current, failed) && fs::is_directory(older, failed)) return older;
  return current;
}

int relay(const qv_agent::AgentSpec& agent) {
  auto status = qv_agent::relay::run(agent, std::make_shared<qv_agent::relay::PassingTap>());
  if (!status) {
    say("quorvell-acp: " + status.error().text());
    return 1;
  }
  return *status;
}

int main(const std::vector<std::string>& args) {
  fs::path folder = here();
  auto asked = read_command_line(args, folder);
  if (std::holds_alternative<ShowUsage>(asked)) {
    say(std::string(kUsage));
    return 0;
  }
  if (auto* direct = std::get_if<qv_agent::AgentSpec>(&asked)) return relay(*direct);

  const std::string& name = std::get<AgentName>(asked).name;
  std::optional<qv_agent::AgentSpec> agent;
  if (auto data = data_folder()) {
    auto found = qv_agent::AgentCatalog{*data}.start_spec(name, folder);
    if (!found) {
      say("quorvell-acp: " + name + " cannot be set up: " + found.error().text());
      return 1;
    }
    agent = std::move(*found);
  } else {
    agent = qv_agent::AgentSpec::named(name, folder);
  }
  if (!agent) {
    say("quorvell-acp: unknown agent " + name +
        "; use claude, codex, gemini, an agent added in the app, or -- <command>");
    return 2;
  }
  return relay(*agent);
}

}  // namespace quorvell_acp
