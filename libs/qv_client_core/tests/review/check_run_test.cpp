// The prompts of check turns: a policy check, the landing and a conflict resolution.

#include "qv_client_core/review/check_run.hpp"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "qv_testing/temp_dir.hpp"

namespace qv_client_core::review {
namespace {

namespace fs = std::filesystem;

// Has no instructions, note or earlier report, so its prompt is made of the fixed parts alone.
// Tests that need more set fields on their own copy.
CheckRun landing() {
  return {.rule = CheckRule{.name = "landing", .skill = "ship", .run = "land", .required = false},
          .head = "abc123",
          .branch = "feature/x",
          .target = "main"};
}

// The rule names no skill, and the prompt of such a run has no sentence about following one. The
// names are parameters because one test passes in names full of shell syntax.
CheckRun resolution(std::string branch, std::string target) {
  return {.rule = CheckRule{.name = "conflicts", .run = "resolve", .required = false, .fix = true},
          .head = "abc123",
          .branch = std::move(branch),
          .target = std::move(target)};
}

// Leaves run and fix at their defaults, from which the tests expect a prompt about a commit of the
// branch that forbids changing the code.
CheckRun lint() {
  return {.rule = CheckRule{.name = "lint", .skill = "tidy"}, .head = "abc123", .branch = "feature/x", .target = "main"};
}

// Uses EXPECT because ASSERT needs a function that returns void. A miss is therefore recorded as a
// failure and npos is returned. Callers that ignore the result use this as a plain check that the
// prompt contains the part.
std::size_t at(const std::string& prompt, std::string_view part) {
  const std::size_t found = prompt.find(part);
  EXPECT_NE(found, std::string::npos) << "no \"" << part << "\" in: " << prompt;
  return found;
}

// Compares the whole text, so a change to any word or space of the fixed parts has to be made here
// as well. The adjacent literals form one string, which is why most of them end in a space.
TEST(CheckPrompt, ALandingRunIsItsFixedPartsJoinedBySpaces) {
  EXPECT_EQ(landing().prompt_with(std::nullopt),
            "Land the branch feature/x (head abc123) on main: every review gate in Quorvell passes. "
            "Follow the ship skill, which says how this project lands. "
            "Every look reads the pull requests as they are now on the git server: their approvals, each review "
            "comment and whether it is answered or resolved, and their builds. Go by that, not as an earlier look or "
            "this stream's history left them: the author and the reviewers act there too. "
            "The author asked for it to land, and that is their go-ahead for what landing needs that this stream "
            "already settled: answer each review comment that the branch now answers, saying what changed, with the "
            "replies drafted in this stream when there are, and resolve it where the team's process lets the author. "
            "Do not wait for another go-ahead for those. A comment that asks for what the branch does not do, or for "
            "a decision, is the author's. "
            "Report with the report_check tool of the quorvell MCP server, check \"landing\": pass once it has landed "
            "(main has the branch's commits); pending with recheck_after_minutes while reviews, builds or merges are "
            "under way, and with needs_author true when what it waits for is the author's to do, naming each thing "
            "with its link, so Quorvell tells them and looks again as soon as they act; fail only when it cannot "
            "land without a change to the branch, saying what stands in the way. Do not wait in this turn: report "
            "and end it, and Quorvell starts the next look. "
            "Rebase and push branches when the process needs it, but do not change the code: a change goes back "
            "through review in Quorvell.");
}

// The optional parts go between the fixed ones in this order: note, earlier report, skill,
// instructions. The parts searched for reach into their neighbours, as in "passes. with the
// submodule lib You reported", so they also prove that the pieces touch with a single space
// between them.
TEST(CheckPrompt, ALandingRunAddsItsNoteEarlierReportOwnSkillAndInstructionsInOrder) {
  CheckRun run = landing();
  // The spaces around the note, and the newline after the instructions below, must be trimmed
  // before joining, or the searched text would not match.
  run.note = "  with the submodule lib  ";
  run.again = true;
  run.earlier = "waiting for CI";
  run.rule.instructions = " merge with a merge commit \n";
  // A landing prompt names the file of the author's own skill and tells the agent to read it. The
  // second member, the skill's text, must not show up, which the search for "ignored" checks. A
  // policy check's prompt quotes that text instead.
  const std::string prompt = run.prompt_with(OwnSkill{"/home/me/.claude/skills/ship/SKILL.md", "ignored"});
  const std::size_t note = at(prompt, "passes. with the submodule lib You reported");
  const std::size_t again =
      at(prompt, "You reported on the landing earlier, saying: “waiting for CI” Look again now and go on.");
  const std::size_t skill = at(prompt,
                               "Follow the ship skill, which says how this project lands: it is the author's own, in "
                               "/home/me/.claude/skills/ship/SKILL.md; read that file first. merge with a merge "
                               "commit Every look");
  EXPECT_LT(note, again);
  EXPECT_LT(again, skill);
  EXPECT_EQ(prompt.find("ignored"), std::string::npos);

  // With again still set and no report to quote, the sentence changes from a quotation to
  // "earlier: look again now".
  run.earlier.reset();
  at(run.prompt_with(std::nullopt), "You reported on the landing earlier: look again now and go on.");
}

// The closing sentence depends on the rule. By default changes are forbidden, with fix small ones
// are allowed, and for a queue run they are forbidden again whatever fix says.
TEST(CheckPrompt, ARunOfAPolicyCheckTellsWhatItMayChange) {
  struct Case {
    const char* name;
    CheckRun run;
    const char* first;
    const char* last;
  };
  CheckRun fixing = lint();
  fixing.rule.fix = true;
  // Sets fix on a queue run on purpose, to show that the queue wins: main is fast-forwarded to
  // exactly the checked commit, so the candidate must not change.
  CheckRun queued = lint();
  queued.rule.run = "queue";
  queued.rule.fix = true;
  // For a queue run branch is the candidate's branch and queue_branch the stream's own, and the
  // opening sentence names both.
  queued.branch = "quorvell/queue/feature/x";
  queued.queue_branch = "feature/x";
  const Case cases[] = {
      {"no fixes", lint(), "Run the Quorvell check \"lint\" for commit abc123 of branch feature/x, which lands on main.",
       "Do not change the code: report what fails."},
      {"fixes", fixing, "Run the Quorvell check \"lint\" for commit abc123 of branch feature/x, which lands on main.",
       "You may fix small problems the check finds, when the fix is clear and local: commit the fix to the branch "
       "and push it. A fix changes the reviewed change, so reviewers approve it again."},
      {"a queue candidate, whatever fix says", queued,
       "Run the Quorvell check \"lint\" for commit abc123 on branch quorvell/queue/feature/x: the merge queue's "
       "candidate for feature/x, rebased onto what lands before it. When every queue check passes, main is "
       "fast-forwarded to exactly this commit.",
       "Do not change the code or the candidate branch: report what fails, and the stream leaves the queue with "
       "your report."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prompt = c.run.prompt_with(std::nullopt);
    // Only the two ends of the prompt are compared, since the text on reporting between them does
    // not depend on the row. The start reaches as far as the skill sentence, to show that nothing
    // comes between.
    EXPECT_TRUE(prompt.starts_with(std::string(c.first) + " Follow the tidy skill. Report the verdict")) << prompt;
    EXPECT_TRUE(prompt.ends_with(
        std::string("The report is the answer: after it, end the turn with at most one line, without repeating it. ") +
        c.last))
        << prompt;
  }
}

// The order here is earlier report, start by hand, skill, instructions, note. The note comes last,
// whereas in a landing prompt it comes ahead of the earlier report.
TEST(CheckPrompt, APolicyCheckRunPutsItsPartsInOrder) {
  CheckRun run = lint();
  run.again = true;
  run.earlier = "the build is running";
  run.by_hand = true;
  run.rule.instructions = "\n  look at the headers  ";
  run.note = " only the new files ";
  const std::string prompt = run.prompt_with(std::nullopt);
  at(prompt,
     "which lands on main. You reported it pending earlier, saying: “the build is running” Look again now. This run "
     "was started by hand, with Run now, not by Quorvell's own schedule. Follow the tidy skill. look at the headers "
     "only the new files Report the verdict");

  // The earlier text is still set at this point. It must not appear, because again decides whether
  // the sentence is there and earlier only fills it.
  run.again = false;
  at(run.prompt_with(std::nullopt), "which lands on main. This run was started by hand");
  run.again = true;
  run.earlier.reset();
  at(run.prompt_with(std::nullopt), "You reported it pending earlier: look again now. This run");
}

// The text is quoted in the prompt itself, after the block between two --- lines has been cut off
// and the blank space around the rest trimmed.
TEST(CheckPrompt, TheAuthorsOwnSkillIsQuotedWithoutItsFrontMatter) {
  struct Case {
    const char* name;
    const char* text;
    const char* quoted;
  };
  // In the last row the opening --- has no closing line, so it does not count as front matter and
  // the text is quoted whole, with that line kept.
  const Case cases[] = {
      {"front matter", "---\nname: tidy\nallowed-tools: Bash\n---\n\n  Run clang-tidy.\n\n", "Run clang-tidy."},
      {"no front matter", "\n Run clang-tidy.\n", "Run clang-tidy."},
      {"an opening line alone is kept", "---\nRun clang-tidy.", "---\nRun clang-tidy."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prompt = lint().prompt_with(OwnSkill{"/skills/tidy/SKILL.md", c.text});
    at(prompt, std::string("Follow the tidy skill, the author's own, which says:\n\n") + c.quoted +
                   "\n Report the verdict");
  }
}

// The names appear both as prose and inside a git command. Plain names such as feature/x and main
// read the same in both places, so the whole text can be compared here. Names that need quoting
// have their own test below.
TEST(CheckPrompt, AConflictResolutionNamesTheBranchAndTarget) {
  CheckRun run = resolution("feature/x", "main");
  // The note says what conflicts and goes right after the opening sentence, trimmed.
  run.note = " src/a.cpp conflicts ";
  EXPECT_EQ(
      run.prompt_with(std::nullopt),
      "Rebase the branch feature/x onto main: it conflicts with what landed there. src/a.cpp conflicts Resolve each "
      "conflict keeping what both sides meant. This branch's intent is in this stream's history; the other side's "
      "is in the commits on main that touch the same files (git log $(git merge-base feature/x main)..main -- "
      "<files>). A conflict in a file inside a submodule is resolved in that submodule: rebase its branch onto the "
      "commit main records, then record the result in the top level. Run the tests that cover what you touched, and "
      "finish the rebase with GIT_EDITOR=true git rebase --continue. If the branch was pushed before, push it again "
      "with --force-with-lease. Report with the report_check tool of the quorvell MCP server, check \"conflicts\": "
      "pass once the branch is rebased onto main and its tests pass; fail when the two sides want different "
      "behaviour or you are not sure, saying what each side wants, after putting the branch back with git rebase "
      "--abort. Do not report pending. The resolution changes the reviewed change, so reviewers approve it again.");
}

// What the shell makes of the words the prompt gives `git merge-base`, run in
// an empty folder so that any command a name smuggles in leaves a file there.
std::string shell_words(const std::string& prompt, const fs::path& folder) {
  const std::string start = "git merge-base ";
  const std::size_t from = prompt.find(start) + start.size();
  // The end is searched for as ")..", since a bracket alone may be part of a name, as in x$(touch
  // made-by-branch).
  const std::size_t to = prompt.find(")..", from);
  const std::string words = prompt.substr(from, to - from);
  const fs::path script = folder / "words.sh";
  std::FILE* file = std::fopen(script.c_str(), "w");
  // The shell's printf repeats its format for each argument, so every word ends up on a line of
  // its own: feature/x main gives "feature/x\nmain\n". The doubled percent sign is for fprintf.
  // The cd comes first so that a stray touch writes into the folder.
  std::fprintf(file, "cd '%s' && printf '%%s\\n' %s", folder.c_str(), words.c_str());
  // Closing flushes the text to disk, and this has to happen before the shell reads the script.
  std::fclose(file);
  std::string output;
  std::FILE* shell = popen(("sh " + script.string()).c_str(), "r");
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, shell) != nullptr) output += buffer;
  // Waits for the shell to end, so any file it made exists before the caller looks into the
  // folder.
  pclose(shell);
  // The caller expects an empty folder afterwards, so the script itself must not stay behind.
  fs::remove(script);
  return output;
}

// Runs the command's words through a real shell instead of comparing the quoting, so the form of
// quoting may change as long as the shell gets both names unaltered.
TEST(CheckPrompt, BranchNamesInTheConflictCommandCannotBecomeCommands) {
  const qv_testing::TempDir temp;
  const fs::path& folder = temp.path();
  struct Case {
    const char* branch;
    const char* target;
  };
  // The rows cover command substitution in both spellings, a semicolon, a pipe after a single
  // quote, and &&. The empty name must still count as a word: unquoted it would vanish, and the
  // output would be "main\n" instead of "\nmain\n".
  const Case cases[] = {
      {"feature/x", "main"},
      {"x$(touch made-by-branch)", "main"},
      {"feature/`touch made-by-tick`", "release;touch made-by-target"},
      {"it's|touch made-by-pipe", "a&&touch made-by-and"},
      {"", "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    const std::string prompt = resolution(c.branch, c.target).prompt_with(std::nullopt);
    // Two things are checked: the output shows that each name arrived whole as one word, and the
    // empty folder shows that nothing inside the names was run.
    EXPECT_EQ(shell_words(prompt, folder), std::string(c.branch) + "\n" + c.target + "\n");
    EXPECT_TRUE(fs::is_empty(folder)) << prompt;
    // Where the names are prose they stay as they are.
    at(prompt, std::string("Rebase the branch ") + c.branch + " onto " + c.target + ":");
  }
}

}  // namespace
}  // namespace qv_client_core::review
