#include "entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <memory>
#include <system_error>
#include <thread>

#include "qv_agent/catalog.hpp"
#include "qv_agent/relay.hpp"
#include "qv_client_core/relay/bridge.hpp"
#include "qv_client_core/relay/client.hpp"
#include "qv_client_core/relay/data_folder.hpp"
#include "qv_client_core/relay/observer.hpp"

namespace quorvell_acp {

namespace fs = std::filesystem;

namespace {

void say(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// The pipe a stop signal writes its number into, for the thread that ends the relay in order.
int g_stops[2] = {-1, -1};

extern "C" void on_stop(int signal) {
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t wrote = ::write(g_stops[1], &number, 1);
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
  return qv_client_core::relay::data_dir(qv_client_core::relay::Surroundings::of_process());
}

int relay(const qv_agent::AgentSpec& agent) {
  namespace relay = qv_client_core::relay;
  std::optional<fs::path> data = data_folder();
  if (data) {
    if (auto bridge = relay::try_read_bridge(*data); !bridge && bridge.error().too_large) {
      say("quorvell-acp: " + (*data / relay::kBridgeFile).string() + " is larger than " +
          std::to_string(relay::kBridgeFileLimit) + " bytes and is not read; Quorvell is taken as not running");
    }
  }
  auto [sender, receiver] = qv_model::channel<relay::Outgoing>();
  std::promise<void> handed_on;
  std::shared_future<void> all_handed_on = handed_on.get_future().share();
  // A desktop program found silent by a question is not posted to either, and the other way round.
  auto silence = std::make_shared<relay::Silence>();
  // Posts wait for the desktop program off the line threads, so the editor never waits for them.
  std::thread delivering([receiver = std::move(receiver), data, handed_on = std::move(handed_on), silence]() mutable {
    relay::deliver(std::move(receiver), data, relay::Delivery::kLimit, silence);
    handed_on.set_value();
  });
  auto observer = std::make_shared<relay::Observer>([sender](relay::Observation seen) { sender.send(std::move(seen)); });
  if (data) observer->with_host(std::make_shared<relay::BridgeHost>(*data, relay::BridgeHost::kLimit, silence));
  // The turns still open end once, then the delivery thread is told that nothing more comes.
  auto ending = std::make_shared<std::once_flag>();
  auto end_all = [observer, sender, ending] {
    std::call_once(*ending, [&] {
      // A turn the agent never answered would otherwise stay open in Quorvell until its next start.
      observer->end_open_turns(std::string(relay::kEndedDuringTurn));
      // The editor-side thread still holds the observer, so the channel would not close by itself.
      sender.send(std::nullopt);
    });
  };
  // An editor ends its agent with a signal: the turn under way ends first, and
  // what waits is handed on before the relay ends as the signal would end it.
  static std::atomic<int> stopped_by = 0;
  if (::pipe2(g_stops, O_CLOEXEC) == 0) {
    std::thread([end_all, all_handed_on] {
      unsigned char number = 0;
      while (::read(g_stops[0], &number, 1) < 0 && errno == EINTR) {
      }
      stopped_by = number;
      end_all();
      all_handed_on.wait();
      std::_Exit(128 + number);
    }).detach();
    struct sigaction stopping {};
    stopping.sa_handler = on_stop;
    sigemptyset(&stopping.sa_mask);
    stopping.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &stopping, nullptr);
  }
  auto status = qv_agent::relay::run(agent, observer);
  // Said before the queued observations are handed on, which can take a while.
  if (!status) say("quorvell-acp: " + status.error().text());
  end_all();
  delivering.join();
  if (int signal = stopped_by) return 128 + signal;
  return status.value_or(1);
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
