#pragma once
// What git's own trace says of a run: every git process it started, and the
// commands the run started itself, to replay them as a plain shell loop.

#include <stdlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv_bench {

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Trace {
  std::size_t processes = 0;
  std::vector<std::vector<std::string>> commands;
  std::map<std::string, std::size_t> by_name;  // "status" -> count, of the commands
};

inline Trace read_trace(const std::filesystem::path& file) {
  Trace trace;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || event.value("event", "") != "start") continue;
    ++trace.processes;
    if (event.value("sid", "").find('/') != std::string::npos) continue;  // started by git itself
    std::vector<std::string> argv = event.at("argv").get<std::vector<std::string>>();
    std::string name;
    for (std::size_t i = 1; i < argv.size(); ++i) {
      if (argv[i] == "-C" || argv[i] == "-c") {
        ++i;
        continue;
      }
      if (argv[i].starts_with("-")) continue;
      name = argv[i];
      break;
    }
    ++trace.by_name[name];
    trace.commands.push_back(std::move(argv));
  }
  return trace;
}

inline Trace traced(const std::filesystem::path& file, const std::function<void()>& run) {
  std::filesystem::remove(file);
  ::setenv("GIT_TRACE2_EVENT", file.c_str(), 1);
  run();
  ::unsetenv("GIT_TRACE2_EVENT");
  return read_trace(file);
}

// A shell loop of `commands`, one after another, their output dropped.
inline std::filesystem::path write_loop(const std::filesystem::path& file,
                                        const std::vector<std::vector<std::string>>& commands) {
  std::ofstream out(file);
  out << "#!/bin/sh\n";
  for (const auto& argv : commands) {
    for (const std::string& arg : argv) out << shell_quote(arg) << ' ';
    out << "</dev/null >/dev/null 2>&1\n";
  }
  return file;
}

inline void run_loop(const std::filesystem::path& script) {
  // A command that fails in the loop failed in the measured run as well; the loop goes on as it did.
  (void)std::system(("sh " + shell_quote(script.string())).c_str());
}

// How many git processes a run started, by command.
inline void print_trace(const char* who, const Trace& trace) {
  std::printf("  git processes of %s: %zu;", who, trace.processes);
  for (const auto& [name, count] : trace.by_name) std::printf(" %s %zu", name.c_str(), count);
  std::printf("\n");
}

}  // namespace qv_bench
