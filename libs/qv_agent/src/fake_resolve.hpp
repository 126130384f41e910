#pragma once
// The scripted agent's resolution of a queue conflict: it reads the branch and
// its target from the program's prompt and rebases the branch itself, as a
// real agent asked to resolve the conflicts would.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv_agent::fake {

struct ConflictText {
  std::string branch;
  std::string target;
  friend bool operator==(const ConflictText&, const ConflictText&) = default;
};

// The branch and target of "Rebase the branch B onto T: it conflicts with
// what landed there."; none when the prompt holds no such sentence.
std::optional<ConflictText> conflict_text(std::string_view prompt_text);

// Both sides of every conflict in `text`, ours then theirs, without the
// markers and without the common ancestor's lines that some styles show.
std::string both_sides(std::string_view text);

// Rebases the prompt's branch onto its target in the checkout `folder`,
// keeping both sides of each conflict (or, in a file that says "fake leaves
// markers", the markers as git wrote them), and pushes the branch with a
// lease when it has an upstream. The verdict, "pass" or "fail", and its
// summary: the files resolved, or git's words for what stopped it, the
// rebase then aborted. None when `folder` is no checkout with the branch
// checked out: a folder of anything else is never rebased.
std::optional<std::pair<std::string, std::string>> resolve_from_prompt(const std::string& folder,
                                                                       std::string_view prompt_text);

}  // namespace qv_agent::fake
