// The harbour workspace's stream in the real window: the scripted agent writes
// each step's files in turns of their own, the author commits each step, and
// the test waits for the branch watcher to record the commits.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "architecture_window.hpp"

namespace quorvell::architecture_window {

// Keys of every object, at every depth, in byte order.
inline bool keys_sorted(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    const std::string* last = nullptr;
    for (const auto& [key, member] : value.items()) {
      if (last && key <= *last) return false;
      last = &key;
      if (!keys_sorted(member)) return false;
    }
  }
  if (value.is_array()) {
    for (const auto& element : value) {
      if (!keys_sorted(element)) return false;
    }
  }
  return true;
}

class HarbourStream : public ArchitectureWindow {
 protected:
  static constexpr const char* kTitle = "Rework the harbour";
  // The stream's title; a suite of other work names its own.
  virtual std::string title() const { return kTitle; }

  json call(const std::string& command, const json& args = json::object()) { return page().call(command, args); }

  std::string stream_id() {
    const json streams = call("list_streams");
    for (const auto& stream : streams["ok"]) {
      if (stream["title"] == title()) return stream["id"].get<std::string>();
    }
    throw std::runtime_error("no stream " + title() + ": " + streams.dump());
  }

  // Each file of the step written by the agent in a turn of its own, then committed by the author.
  void make_step(const std::map<std::string, std::string>& files, const std::string& message) {
    for (const auto& [path, text] : files) ask(write_prompt(path, text), ++turns_);
    git(world_.repo, {"add", "-A"});
    git(world_.repo, {"commit", "-q", "-m", message});
    ++commits_;
  }

  // Until the branch watcher has recorded every commit the author made.
  void wait_for_commits(const std::string& stream) {
    for (auto until = std::chrono::steady_clock::now() + kRead;;) {
      const json commits = call("stream_commits", {{"stream", stream}});
      if (commits.contains("ok") && commits["ok"].is_array() && commits["ok"].size() == commits_) return;
      if (std::chrono::steady_clock::now() >= until) {
        throw std::runtime_error("the branch watcher never recorded " + std::to_string(commits_) +
                                 " commits: " + commits.dump());
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  // The agent's tool prompt as a turn of its own; what the agent said of it,
  // as the stream's events hold it, once the transcript shows it.
  std::string tool_turn(const std::string& prompt, const std::string& said) {
    ask(prompt, ++turns_);
    find(".entry.answer", said, "has", kRead);
    const json events = call("stream_events", {{"stream", stream_id()}});
    std::string text;
    for (const auto& event : events["ok"]) {
      if (event["kind"] == "agent_message" && event["text"].is_string() &&
          event["text"].get<std::string>().starts_with(said)) {
        text = event["text"].get<std::string>();
      }
    }
    EXPECT_FALSE(text.empty()) << said;
    return text;
  }

  // A tool's answer that the transcript shows: one line of JSON, keys in byte order.
  json answer(const std::string& prompt, const std::string& tool) {
    const std::string said = tool_turn(prompt, tool + ": {");
    const std::string line = said.substr(tool.size() + 2);
    EXPECT_EQ(line.find('\n'), std::string::npos) << prompt << ": one line";
    const auto written = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!written.is_object()) {
      ADD_FAILURE() << prompt << ": " << line.substr(0, 400);
      return json::object();
    }
    EXPECT_TRUE(keys_sorted(written)) << prompt << ": keys in byte order";
    EXPECT_EQ(written.dump(), line) << prompt << ": nothing between the keys and values";
    return json::parse(line);
  }

  int turns_ = 0;
  std::size_t commits_ = 0;
};

}  // namespace quorvell::architecture_window
