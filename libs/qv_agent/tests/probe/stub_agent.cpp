// A stand-in coding agent for tests: it speaks the agent protocol on its
// standard input and output and does what its environment tells it to.
//
//   STUB_INIT        the result of "initialize", as JSON text (default: protocol version 1)
//   STUB_INIT_HANG   never answer "initialize"
//   STUB_STDERR      print this many numbered lines on standard error at start
//   STUB_STDERR_RAW  print these bytes on standard error at start
//   STUB_EXIT_ON     exit with status 3 when this method arrives, without answering
//   STUB_HANG_ON     never answer this method
//   STUB_CHILD_PID   start a background child (sleep) in the agent's group and write its pid here
//   STUB_IGNORE_EOF  keep running after standard input ends
//   STUB_RECORD      append every line received to this file

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

namespace {

const char* env(const char* name) { return std::getenv(name); }

void send(const Json& message) {
  std::string line = message.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (const char* count = env("STUB_STDERR")) {
    for (int i = 1, n = std::atoi(count); i <= n; ++i) std::fprintf(stderr, "stderr line %d\n", i);
    std::fflush(stderr);
  }
  if (const char* raw = env("STUB_STDERR_RAW")) {
    std::fputs(raw, stderr);
    std::fflush(stderr);
  }
  if (const char* pid_file = env("STUB_CHILD_PID")) {
    pid_t child = ::fork();
    if (child == 0) {
      ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
      std::_Exit(1);
    }
    std::ofstream(pid_file) << child;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (const char* record = env("STUB_RECORD")) std::ofstream(record, std::ios::app) << line << "\n";
    Json message = Json::parse(line, nullptr, false);
    if (!message.is_object() || !message.contains("method")) continue;
    std::string method = message["method"];
    if (const char* exit_on = env("STUB_EXIT_ON"); exit_on && method == exit_on) std::exit(3);
    if (!message.contains("id")) continue;
    if (const char* hang_on = env("STUB_HANG_ON"); hang_on && method == hang_on) continue;
    Json result = Json::object();
    if (method == "initialize") {
      if (env("STUB_INIT_HANG")) continue;
      result = env("STUB_INIT") ? Json::parse(env("STUB_INIT")) : Json{{"protocolVersion", 1}};
    }
    send({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}});
  }
  if (env("STUB_IGNORE_EOF")) {
    for (;;) ::pause();
  }
  return 0;
}
