#pragma once
// The scripted agent's landing: it reads the landing text the program puts
// into a landing run's prompt and moves the targets itself, as a real agent
// following a landing skill would.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv_git/repo.hpp"

namespace qv_agent::fake {

// What stops the agent's git work, as the summary of its failed report.
using Refusal = std::string;

// git's own words for a refusal; this program's where git said none.
std::string said_by_git(const qv_git::repo::GitError& error);
// A branch name as git takes it as it stands: no option, no shorthand.
std::expected<void, Refusal> checked_branch(std::string_view name);

// A submodule the branch records another commit of, as the landing text lists it.
struct SubmoduleToLand {
  std::string path;                   // in the checkout
  std::string commit;                 // as abbreviated there
  std::optional<std::string> target;  // none for "no target branch"
  friend bool operator==(const SubmoduleToLand&, const SubmoduleToLand&) = default;
};

struct LandingText {
  std::string branch;
  std::string target;
  std::vector<SubmoduleToLand> submodules;
  friend bool operator==(const LandingText&, const LandingText&) = default;
};

// The landing text within a prompt: "N commits land from B onto T.", then
// the submodules' sentence when there is one; none when the prompt holds no
// such text or it does not read as one.
std::optional<LandingText> landing_text(std::string_view prompt_text);

// Lands what the prompt's landing text asks in the checkout `folder`: each
// submodule with a target first, then the branch, every target only moved
// forward. The verdict, "pass" or "fail", and its summary: what landed, or
// what stopped it (git's own words where git refused).
std::pair<std::string, std::string> land_from_prompt(const std::string& folder, std::string_view prompt_text);

}  // namespace qv_agent::fake
