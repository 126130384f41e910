// A stand-in coding agent for tests: it speaks the agent protocol on its
// standard input and output and does what its environment tells it to.
//
//   STUB_INIT        the result of "initialize", as JSON text (default: protocol version 1)
//   STUB_INIT_HANG   never answer "initialize"
//   STUB_STDERR      print this many numbered lines on standard error at start
//   STUB_STDERR_RAW  print these bytes on standard error at start
//   STUB_EXIT_ON     exit with status 3 when this method arrives, without answering
//   STUB_END         how STUB_EXIT_ON ends the agent instead: "signal" (raises SIGTERM),
//                    "close" (closes its standard output and error and keeps running)
//   STUB_HANG_ON     never answer this method
//   STUB_CHILD_PID   start a background child (sleep) in the agent's group and write its pid here
//   STUB_IGNORE_EOF  keep running after standard input ends
//   STUB_RECORD      append every line received to this file
//   STUB_AUTH_FIRST  refuse the first "session/new" as needing a sign-in
//   STUB_REFUSE_NEW  refuse every "session/new" with this message
//   STUB_PROMPT      the steps of every "session/prompt", a JSON array of
//                    {"update": U} (sent as a session update; with "times": N, N times over;
//                    with "text_times": N, once, its content's text N times over),
//                    {"request": {"method": M, "params": P}} (asked of the client; its answer is recorded),
//                    {"wait_cancel": true} (the turn ends "cancelled" once the client cancels),
//                    {"raw": T} (the text T sent as one line, as it is),
//                    {"await_answer": true} (waits until the client answers something, so that
//                    the answer is recorded before the turn ends)

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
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

void record(const std::string& line) {
  if (const char* file = env("STUB_RECORD")) std::ofstream(file, std::ios::app) << line << "\n";
}

std::deque<Json> waiting;  // messages read while an answer was awaited

std::optional<Json> next() {
  if (!waiting.empty()) {
    Json message = std::move(waiting.front());
    waiting.pop_front();
    return message;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    record(line);
    Json message = Json::parse(line, nullptr, false);
    if (message.is_object()) return message;
  }
  return std::nullopt;
}

// Asks the client and waits for its answer, keeping what else arrives meanwhile.
void ask(const std::string& method, const Json& params, int id) {
  send({{"jsonrpc", "2.0"}, {"id", "stub-" + std::to_string(id)}, {"method", method}, {"params", params}});
  std::string line;
  while (std::getline(std::cin, line)) {
    record(line);
    Json message = Json::parse(line, nullptr, false);
    if (!message.is_object()) continue;
    if (message.value("id", Json()) == "stub-" + std::to_string(id) && !message.contains("method")) return;
    waiting.push_back(std::move(message));
  }
}

Json prompt(const Json& request) {
  std::string session = request["params"].value("sessionId", "");
  Json steps = env("STUB_PROMPT") ? Json::parse(env("STUB_PROMPT")) : Json::array();
  int asked = 0;
  for (const Json& step : steps) {
    if (step.contains("update")) {
      Json body = step["update"];
      if (const int repeats = step.value("text_times", 1); repeats > 1) {
        const std::string piece = body["content"]["text"];
        std::string text;
        text.reserve(piece.size() * static_cast<std::size_t>(repeats));
        for (int n = 0; n < repeats; ++n) text += piece;
        body["content"]["text"] = std::move(text);
      }
      const Json update = {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", session}, {"update", std::move(body)}}}};
      for (int sent = 0, times = step.value("times", 1); sent < times; ++sent) send(update);
    } else if (step.contains("request")) {
      Json params = step["request"].value("params", Json::object());
      params["sessionId"] = session;
      ask(step["request"]["method"], params, ++asked);
    } else if (step.contains("raw")) {
      std::string line = step["raw"].get<std::string>() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    } else if (step.contains("await_answer")) {
      std::deque<Json> kept;
      while (auto message = next()) {
        if (!message->contains("method")) break;
        kept.push_back(std::move(*message));
      }
      waiting.insert(waiting.end(), kept.begin(), kept.end());
    } else if (step.contains("wait_cancel")) {
      while (auto message = next()) {
        if (message->value("method", "") == "session/cancel") return {{"stopReason", "cancelled"}};
      }
    }
  }
  return {{"stopReason", "end_turn"}, {"usage", {{"inputTokens", 3}, {"outputTokens", 2}, {"totalTokens", 5}}}};
}

void end_as_told() {
  std::string how = env("STUB_END") ? env("STUB_END") : "";
  if (how == "signal") {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    std::signal(SIGTERM, SIG_DFL);
    std::raise(SIGTERM);
  } else if (how == "close") {
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    for (;;) ::pause();
  }
  std::exit(3);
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
  bool refused_once = false;
  while (auto message = next()) {
    if (!message->contains("method")) continue;
    std::string method = (*message)["method"];
    if (const char* exit_on = env("STUB_EXIT_ON"); exit_on && method == exit_on) end_as_told();
    if (!message->contains("id")) continue;
    if (const char* hang_on = env("STUB_HANG_ON"); hang_on && method == hang_on) continue;
    Json id = (*message)["id"];
    Json result = Json::object();
    if (method == "initialize") {
      if (env("STUB_INIT_HANG")) continue;
      result = env("STUB_INIT") ? Json::parse(env("STUB_INIT")) : Json{{"protocolVersion", 1}};
    } else if (method == "session/new") {
      if (const char* refusal = env("STUB_REFUSE_NEW")) {
        send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", refusal}}}});
        continue;
      }
      if (env("STUB_AUTH_FIRST") && !refused_once) {
        refused_once = true;
        send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32000}, {"message", "AUTH required"}}}});
        continue;
      }
      result = {{"sessionId", "sess-1"},
                {"configOptions", Json::array({{{"id", "mode"}, {"name", "Mode"}, {"type", "select"},
                                                {"currentValue", "fast"},
                                                {"options", Json::array({{{"value", "fast"}, {"name", "Fast"}}})}}})}};
    } else if (method == "session/prompt") {
      result = prompt(*message);
    }
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  }
  if (env("STUB_IGNORE_EOF")) {
    for (;;) ::pause();
  }
  return 0;
}
