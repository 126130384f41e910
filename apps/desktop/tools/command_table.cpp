// Prints what the program serves the page, as one JSON object: every command
// of the table with the argument keys it reads (and which of them a call
// must carry), and the kinds of error the page may be told apart by. The
// page's own test holds what the page sends against it.

#include <cstdio>
#include <string>

#include "commands.hpp"

int main() {
  using quorvell::commands::CommandError;
  const quorvell::commands::CommandTable table = quorvell::commands::command_table();
  nlohmann::ordered_json commands = nlohmann::ordered_json::object();
  for (const std::string& name : table.names()) {
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    nlohmann::ordered_json required = nlohmann::ordered_json::array();
    for (const auto& key : table.find(name)->keys) {
      keys.push_back(key.name);
      if (key.required) required.push_back(key.name);
    }
    commands[name] = {{"keys", keys}, {"required", required}};
  }
  nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
  for (CommandError::Kind kind : CommandError::kKinds) kinds.push_back(CommandError::name(kind));
  const std::string text = nlohmann::ordered_json{{"commands", commands}, {"kinds", kinds}}.dump(1);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  return std::ferror(stdout) ? 1 : 0;
}
