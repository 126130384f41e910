// The harbour workspace's stream in the real window: the scripted agent writes
// each step's files in turns of their own, the author commits each step, and
// the test waits for the branch watcher to record the commits.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "architecture_window.hpp"

namespace quorvell::architecture_window {

class HarbourStream : public ArchitectureWindow {
 protected:
  static constexpr const char* kTitle = "Rework the harbour";

  json call(const std::string& command, const json& args = json::object()) { return page().call(command, args); }

  std::string stream_id() {
    const json streams = call("list_streams");
    for (const auto& stream : streams["ok"]) {
      if (stream["title"] == kTitle) return stream["id"].get<std::string>();
    }
    throw std::runtime_error("no stream " + std::string(kTitle) + ": " + streams.dump());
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

  int turns_ = 0;
  std::size_t commits_ = 0;
};

}  // namespace quorvell::architecture_window
