/*
 * Builds the text an agent receives for one check run. prompt_with picks a builder from the rule's
 * run value, each builder returns its sentences as a list of parts, and the parts are joined with
 * single spaces. Nothing here reads the stream or the disk: the branch, commit, earlier report and
 * skill text arrive in the CheckRun and the optional OwnSkill. Parts are therefore whole sentences
 * that can be left out on their own, and their order is the order the agent reads them in.
 */
#include "qv_client_core/review/check_run.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "qv_model/utf8.hpp"

namespace qv_client_core::review {
namespace {

using qv_model::utf8::trim;

// A branch name as one shell word. Names from a teammate's stream or a remote
// may hold anything git's own checks let through ("$(…)", ";", "`"), and the
// agent runs the line it is given, so anything beyond the plain characters of
// ref names is single-quoted.
std::string shell_word(std::string_view name) {
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._+@%=,:-").find(c) != std::string_view::npos;
  };
  // An empty name fails this test too, since it would otherwise vanish from the command line; it
  // comes out as '' and stays one argument. A name such as feat/login-2 is returned as it is.
  if (!name.empty() && std::ranges::all_of(name, plain)) return std::string(name);
  std::string quoted = "'";
  for (char c : name) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote is added and the quoting is opened again: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The skill's words without a leading front-matter block between "---" lines.
std::string_view skill_body(std::string_view text) {
  if (text.starts_with("---")) {
    // The search starts at 3, past the opening dashes, and end + 4 steps over the newline and the
    // three closing dashes. For "---\nname: x\n---\nDo it" the match is at 11, 15 characters go,
    // and trimming leaves "Do it". Without a closing line the text is kept whole.
    if (std::size_t end = text.find("\n---", 3); end != std::string_view::npos) text.remove_prefix(end + 4);
  }
  return trim(text);
}

void add_trimmed(std::vector<std::string>& parts, const std::optional<std::string>& text) {
  if (text) parts.emplace_back(trim(*text));
}

// The prompt is written for a turn that may be one of several looks, so it tells the agent to read
// the present state again and to report pending rather than wait. The check name to report under,
// "landing", is written out here, and record_report looks the reported name up again through
// check_run.
std::vector<std::string> landing_parts(const CheckRun& run, const std::optional<OwnSkill>& own) {
  std::vector<std::string> parts;
  parts.push_back("Land the branch " + run.branch + " (head " + run.head + ") on " + run.target +
                  ": every review gate in Quorvell passes.");
  add_trimmed(parts, run.note);
  if (run.again) {
    parts.push_back(run.earlier ? "You reported on the landing earlier, saying: “" + *run.earlier +
                                      "” Look again now and go on."
                                : "You reported on the landing earlier: look again now and go on.");
  }
  if (run.rule.skill) {
    const std::string follow = "Follow the " + *run.rule.skill + " skill, which says how this project lands";
    // Only the path of the author's own skill is given here, and the agent reads the file itself;
    // check_parts puts the skill's text into the prompt instead.
    parts.push_back(own ? follow + ": it is the author's own, in " + own->path + "; read that file first."
                        : follow + ".");
  }
  add_trimmed(parts, run.rule.instructions);
  parts.push_back(
      "Every look reads the pull requests as they are now on the git server: their approvals, each review comment "
      "and whether it is answered or resolved, and their builds. Go by that, not as an earlier look or this "
      "stream's history left them: the author and the reviewers act there too.");
  parts.push_back(
      "The author asked for it to land, and that is their go-ahead for what landing needs that this stream already "
      "settled: answer each review comment that the branch now answers, saying what changed, with the replies "
      "drafted in this stream when there are, and resolve it where the team's process lets the author. Do not wait "
      "for another go-ahead for those. A comment that asks for what the branch does not do, or for a decision, is "
      "the author's.");
  parts.push_back(
      "Report with the report_check tool of the quorvell MCP server, check \"landing\": pass once it has landed (" +
      run.target +
      " has the branch's commits); pending with recheck_after_minutes while reviews, builds or merges are under "
      "way, and with needs_author true when what it waits for is the author's to do, naming each thing with its "
      "link, so Quorvell tells them and looks again as soon as they act; fail only when it cannot land without a "
      "change to the branch, saying what stands in the way. Do not wait in this turn: report and end it, and "
      "Quorvell starts the next look.");
  parts.push_back(
      "Rebase and push branches when the process needs it, but do not change the code: a change goes back through "
      "review in Quorvell.");
  return parts;
}

std::vector<std::string> resolve_parts(const CheckRun& run) {
  std::vector<std::string> parts;
  parts.push_back("Rebase the branch " + run.branch + " onto " + run.target + ": it conflicts with what landed there.");
  add_trimmed(parts, run.note);
  // The names go through shell_word only inside the git log command, where a shell reads them. For
  // feat/x onto main it reads git log $(git merge-base feat/x main)..main -- <files>: the commits
  // the target gained since the two parted.
  parts.push_back("Resolve each conflict keeping what both sides meant. This branch's intent is in this stream's "
                  "history; the other side's is in the commits on " +
                  run.target + " that touch the same files (git log $(git merge-base " + shell_word(run.branch) +
                  " " + shell_word(run.target) + ").." + shell_word(run.target) +
                  " -- <files>). A conflict in a file inside a submodule is resolved in that submodule: rebase its "
                  "branch onto the commit " +
                  run.target +
                  " records, then record the result in the top level. Run the tests that cover what you touched, "
                  "and finish the rebase with GIT_EDITOR=true git rebase --continue. If the branch was pushed "
                  "before, push it again with --force-with-lease.");
  // The check name here has to equal the name in conflicts_rule, because record_report resolves
  // the reported name through check_run and refuses one it cannot find.
  parts.push_back("Report with the report_check tool of the quorvell MCP server, check \"conflicts\": pass once the "
                  "branch is rebased onto " +
                  run.target +
                  " and its tests pass; fail when the two sides want different behaviour or you are not sure, "
                  "saying what each side wants, after putting the branch back with git rebase --abort. Do not "
                  "report pending. The resolution changes the reviewed change, so reviewers approve it again.");
  return parts;
}

std::vector<std::string> check_parts(const CheckRun& run, const std::optional<OwnSkill>& own) {
  const CheckRule& rule = run.rule;
  std::vector<std::string> parts;
  if (run.queue_branch) {
    parts.push_back("Run the Quorvell check \"" + rule.name + "\" for commit " + run.head + " on branch " +
                    run.branch + ": the merge queue's candidate for " + *run.queue_branch +
                    ", rebased onto what lands before it. When every queue check passes, " + run.target +
                    " is fast-forwarded to exactly this commit.");
  } else {
    parts.push_back("Run the Quorvell check \"" + rule.name + "\" for commit " + run.head + " of branch " + run.branch +
                    ", which lands on " + run.target + ".");
  }
  if (run.again) {
    parts.push_back(run.earlier ? "You reported it pending earlier, saying: “" + *run.earlier + "” Look again now."
                                : "You reported it pending earlier: look again now.");
  }
  if (run.by_hand) parts.push_back("This run was started by hand, with Run now, not by Quorvell's own schedule.");
  if (rule.skill) {
    // The trailing newline closes the skill's text, so that the instructions joined after it begin
    // on a new line.
    parts.push_back(own ? "Follow the " + *rule.skill + " skill, the author's own, which says:\n\n" +
                              std::string(skill_body(own->text)) + "\n"
                        : "Follow the " + *rule.skill + " skill.");
  }
  add_trimmed(parts, rule.instructions);
  add_trimmed(parts, run.note);
  parts.push_back("Report the verdict with the report_check tool of the quorvell MCP server, check \"" + rule.name +
                  "\": pass, fail, or pending with recheck_after_minutes while what the check waits for is still "
                  "running. Do not wait in this turn for something that takes long, such as a build: report pending "
                  "and end the turn, and Quorvell starts the next look at that time. The report is the answer: after "
                  "it, end the turn with at most one line, without repeating it.");
  // Tested before rule.fix, so a queue check is told to leave the code alone even when its rule
  // allows fixes: the target is moved to exactly the commit that was checked, and a fix would be
  // another commit.
  if (run.queue_branch) {
    parts.push_back("Do not change the code or the candidate branch: report what fails, and the stream leaves the "
                    "queue with your report.");
  } else if (rule.fix) {
    parts.push_back("You may fix small problems the check finds, when the fix is clear and local: commit the fix to "
                    "the branch and push it. A fix changes the reviewed change, so reviewers approve it again.");
  } else {
    parts.push_back("Do not change the code: report what fails.");
  }
  return parts;
}

}  // namespace

// Any run value other than "land" and "resolve" ends in check_parts, "queue" included. own matters
// only to the landing and check builders, and there only when the rule names a skill.
std::string CheckRun::prompt_with(const std::optional<OwnSkill>& own) const {
  std::vector<std::string> parts;
  if (rule.run == "land") {
    parts = landing_parts(*this, own);
  } else if (rule.run == "resolve") {
    parts = resolve_parts(*this);
  } else {
    parts = check_parts(*this, own);
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

}  // namespace qv_client_core::review
