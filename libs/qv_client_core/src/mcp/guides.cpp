// The skills Quorvell's agents get, fixed in the program, and the plugin
// folder that carries them to the agents' sessions.
#include "qv_client_core/mcp/guides.hpp"

#include <array>
#include <system_error>

#include "qv_model/private_files.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::mcp {

namespace fs = std::filesystem;

namespace {
// Holds the agents' skills as Markdown texts compiled into the program and offers them in two
// ways: as a table in memory and as a plugin folder on disk. guide_skills() pairs the texts with
// their topics, agent_plugin_folder() walks that table and writes a manifest and a SKILL.md for
// each entry, and guide_body() cuts a text down to what follows its front matter. The texts and
// the table are constants, so the functions share no changing state and need no order of calls.
// What lasts between calls is the folder on disk, which agent_plugin_folder() writes again each
// time.
constexpr std::string_view kCommitMessage = R"md(---
name: commit-message
description: Write the message of a git commit made while working in an Quorvell stream. Use before every commit.
---

# Commit messages in an Quorvell stream

- Subject: imperative, at most 72 characters, no trailing period, says what the change does ("Add per-client rate
  limits"), not how the work went.
- Blank line, then a body when the change needs explaining: why it is needed, what it changes for users or callers,
  and anything a reviewer should look at first. Wrap at 72 characters.
- Follow the repository's own conventions when its history shows them (prefixes, ticket ids, sign-off lines); check
  with `git log --oneline -20`.
- Add nothing for Quorvell to the message. Quorvell links the stream's commits by itself, and finds them again
  after amend, rebase, cherry-pick and squash.
)md";

// The `md` delimiter is needed here: the text quotes a message that ends in a full stop, a closing
// bracket and a quote, and a plain `R"(` literal would end right there. The tools it names in
// backticks, such as `review_status` and `architecture_would`, are names that catalogue() lists,
// and it sends the agent to other skills by topic (`quorvell-policy`, `quorvell-crap-setup`,
// `quorvell-mutation`). A renamed tool or topic therefore has to be changed in this prose too,
// since the compiler checks none of it.
constexpr std::string_view kQuorvellHelp = R"md(---
name: quorvell-help
description: >-
  Answer questions about using Quorvell (streams, reviewers, approvals, comments, checks, sync, sign-in) and say what
  to do next. Use when the user asks how Quorvell works, why a stream is not ready, or what someone asked for in a
  stream.
---

# Answering questions about Quorvell

## Look at the stream first

Answer from the stream, through the `quorvell` MCP server, before answering from this guide:

- "Why isn't it ready?", "what is it waiting for?": `review_status`. Explain each gate that is not `pass` and what
  would make it pass.
- What someone asked for, or what was decided: `read_stream`, or `search_streams` for the project's other streams.
  Quote the events.
- Why code reads as it does: `why` with the file and lines: the commits, the streams behind them, the prompt and
  answer of each turn.
- What a change does to the architecture: `architecture` (scope `branch` for what lands, or `stream`, `turn`,
  `since_review`; `module` for one module's inside; `findings: "all"` with `kind` to page the findings). Check it
  before asking for review, and fix new findings or say why they stay.
- How the project is built and what a change would reach: `architecture_map` with `at` (empty for the top, a folder,
  a module, or a module and a folder or file of it; `view: "modules"` on a folder, `view: "types"` on a module),
  `architecture_type` (`transitive: true`, `depth`), `architecture_find` (by part of a name, `kind`, `module`),
  `architecture_would` with `from` and `to`. Give an `at` an answer names back as it is, ending in `/` for the folder
  where a module has its name. Tests' code is left out unless `tests: true`, and what was left out is counted.
- Earlier steps of the branch: `branch_streams`. Branch and commits: `stream_info`.

Name buttons exactly as the app shows them, in bold.

## How Quorvell works

- A stream is the recorded history of one piece of work. It follows one git branch until it lands on the target; a
  branch renamed with `git branch -m` stays its stream's.
- **New stream…** is one card with **On a new branch**, **On the checked-out branch**, **In a new checkout** (the
  agent clones first; the stream moves in once the clone has its first commit), **In another folder** and **Decide
  later** (a stream with no project, working in a folder of its own, showing no changes, history or reviewers).
- The Git tab or **Work in a checkout…** offers **Create a git repository…** and **Use an existing checkout…**; the
  agent's `work_in_checkout` tool does the same when asked. With no stream open, the message box starts such a
  stream named after the ask.
- A branch's work can go through several streams (plan, build, review): **Next step on this branch…** in the **⋯**
  menu, from a summary of the earlier step or clean. The newest step is active; **Make this the active step again**
  takes the branch back. Approvals of the same change and open comments of every step count for the active one.
- Commits on the branch are linked automatically, after amend, rebase and squash too; messages need no ids.
- The **Agent** list picks the stream's agent: Claude, Codex and Gemini built in; **More agents…** adds agents from
  the ACP Registry (about 40) or the user's own ACP command, with **Try it**. npx needs Node.js and uvx needs uv.
- **Undo turn** puts back the files of the agent's last turn and removes it from the agent's memory.
- A plan the agent asks to go ahead with shows rendered, named by its first line, with the agent's choices, without
  a dialog, and stays folded with the choice made.
- The **Agents** card (**Agents · 7**, or **2 agents working**) lists every subagent and workflow the stream's agent
  ran, working ones first. While they work, compressing the context, switching the agent and undoing a turn are
  refused, and a prompt takes over from the agent's own turn.
- The **Questions · 3** card shows questions posted with `post_questions`: reasons, offered answers as buttons, a box
  for the user's own; **Send answers** sends the answered ones together as one message. Questions stay while the
  agent or what it left working goes on; those still open at the end move under the last turn's final answer. A
  notification says when the agent asks. The agent itself calls `post_questions` instead of stopping to ask or
  guessing (one call, one sentence each, `choices` and a line of `context`), goes on with what does not need the
  answers, never posts a question again, ends its final answer with the questions still open only when all its work
  is done, and has subagents and workflow workers end their results with their questions instead of posting.
- A detour is turns that went nowhere, folded into one line with what they showed: **Fold as a detour…** on a turn's
  last line (Quorvell writes the line; **Change the line…** edits it), the agent's `mark_detour`, or by Quorvell for
  a stopped turn whose prompt is sent again and for a check's earlier looks at a commit. The transcript, the By turn
  rail, `read_stream` and new sessions show the line; **Show the detour** and **Unfold** bring the turns back. Folded
  or undone turns at the end of the agent's session are cut from its memory. **Redo cleanly…** on a detour that is
  the stream's latest work undoes its turns and asks its first prompt again in a new session told the lesson.
- **Compress the context** shortens what the agent carries.
- The **Git** tab is one line from top to bottom: **Next**, the branch, uncommitted changes, commits, the remote
  marker with **Push** and **Pull**, the target with **Rebase**, **Merge**, **Squash … commits…**. It has
  **Discard**, **Set aside** and **Bring back**; a commit's menu (**Change files or message…**, **Reword…**,
  **Squash into the one before**, **Revert**, **Drop**, **Copy to another branch…**, **New branch from here…**);
  **Take from another branch…**; the conflict view (**Open**, **Take mine**, **Continue**, **Skip this commit**,
  **Abort**, **Ask the agent**); **Undo** of the last change to the branch; and searchable branch cards. A submodule
  lists its tracked changes and only the untracked files the stream made.

## Sharing and reviewing

- **Sign in to the team**: the first sign-in needs the team server; the app keeps working offline and syncs later.
  Every stream syncs, so a new machine gets them back.
- A stream is seen by its author and the reviewers picked with **Reviewers…** until it lands, then by the whole
  team. A group named in **Reviewers…** adds everyone in it; the team's admin keeps the groups under **Team** in the
  account dialog.
- Work with an agent in another editor (VodEvirur IDEs, Zed, VS Code with the ACP Client extension, Neovim, Xcode,
  Emacs, Qt Creator) is recorded when the editor runs `quorvell-acp` as its agent (arguments `claude`, `codex`,
  `gemini` or an added agent's name, such as `goose`; **Other editors** in the account dialog shows its path). Its
  prompts land in the stream of the branch the editor has checked out.
- The sidebar lists own unlanded streams, **To review**, **Shared with you** and a folded **Landed** group; projects
  alphabetical, streams newest first. An amber speech bubble with **!** marks a stream that waits for the user.
  **Hide from the sidebar**; **Team streams** with **In review**, **Shared**, **Landed** and **Add to the sidebar**;
  **Delete stream…** for own streams only.
- The **History** tab and its **Search** (**Author**, **File or folder**, **Up to**); the **Architecture** tab and
  **Languages…**; **?** beside an old diff line.
- Comments on diff lines, **Ask the agent**, **Give feedback**, notes.
- The checklist line and its gates, with **Run now** and **Run again**. **Approve** counts for the current version
  only: a new commit makes it stale, a clean rebase keeps it (**Changed since your review**). **Request changes…**
  blocks until that reviewer approves or clicks **Withdraw**. Open comments block until **Resolve**, or until the
  author's agent resolves them when asked. The author's own approval never counts, and one made away from the server
  counts once it syncs.
- **What lands**, **All changes**, **Not committed yet**: before the branch has commits the diff shows everything
  since the fork, uncommitted work included (the same range as the architecture tool's `stream` scope). The diff's
  file list goes by repository, with submodule rows; **v** marks a file viewed; each file names the turn that last
  changed it and each hunk the turn that made it.
- Quorvell works out why each part of a file's change was made, once per file, and keeps it as an annotation
  (**turn … · why**, **?**, "The stream does not say why.", **What the stream says**). **By turn** and **By commit**;
  **Find in the changes** (Ctrl+F).
- The author's **Edit** (Ctrl+S; a save is refused if the file changed since it was opened, and waits while the agent
  works; saved edits are recorded as the author's edit between turns and the agent hears of them before its next
  prompt) and **Rename…**.
- The architecture view of a diff: **Code | Architecture**, **Before**, **After**, **Diff**, folding above 60
  modules, **← Back**, **↑**, findings counts, the main sequence, **Show in code**, **View code**, **Show the
  change**, **Next finding**, **Layers** | **Context**, **Look inside**, **Members**, **All modules**. Lines: a
  declared dependency; dashed, used but reached through no declared dependency; faint dotted, used through another
  module; faint, declared but unused.
- The code's findings: concrete dependency, reaches inside, wider than used, a part apart (20 or more new types in a
  module that use each other and few of its others), a cycle through code, an unused dependency (except tests',
  development, optional, peers, definitions, bundles, unresolved imports, crate-rooted Rust paths, names in strings
  and JVM resources; one passed on to dependents, Gradle's `api` or a `PUBLIC` link, is said so), and modules that
  change together (in git's latest 2,000 commits, files of two modules that do not depend on each other changed
  together at least 4 times and in most commits of the one that changed less); plus the hotspots.
- Layers and the architecture check live in the policy: `[architecture]` `layers`, top to bottom, each
  `{ name, modules }` with module names, folders or `folder/*`; a `[[check]]` with `architecture = [...]` of finding
  kinds (`[]` for any), judged by Quorvell on every new head. The kind `crap` fails on a function the changes add or
  touch over the CRAP limit, and is pending, with the command that brings the reports up to date, while a run
  measured some of them on another version. A module of a lower layer depending on one above is the finding
  `against-layers`. Propose layers in words and write them only once the user agrees.

## Landing

- When every gate passes, the author lands from the button next to the checklist.
- **Land when ready** (**Queue when ready** with the queue) lands by itself once nothing is missing, rebasing first
  when the target moved. The checklist then says **lands when ready** or **landing waits for you** with why; **Stop
  waiting** stops it; its gates are read afresh on every look.
- Open comments: `review_comments` lists them with ids. The agent resolves only the threads the branch now answers,
  and only when the author asks, and lists those that need the author.
- **Land on main** fast-forwards the target to the reviewed head, offering a rebase first when the target moved (a
  clean rebase keeps the approvals).
- With `[land]`, the Land dialog offers **Start landing** and the agent follows the landing skill (the `land` tool
  gives its steps), reporting `pending` with `needs_author` for what only the author can settle.
- With the merge queue (a `[queue]` section or a `run = "queue"` check) the button is **Add to queue for main**. Each
  queued stream is rebased onto the one ahead of it (the first onto the target), its candidate pushed to
  `quorvell/queue/<branch>` and built by the `run = "queue"` checks. When the first candidate is green the target
  fast-forwards to it and the next green one follows. A failed queue check, a new commit or a lost approval takes
  the stream out with the reason, and the streams behind rebuild without it. **Leave the queue** takes it out by
  hand.
- One computer at a time does a queued stream's work: the author's while their app is open, otherwise a reviewer's
  computer that has the project open (**This computer** in the account turns this off). Conflicts still go to the
  author's agent.
- The `merge_queue` tool shows, joins or leaves the queue; join or leave only when the author asks.

## Notifications

- While the app is open it tells the user through system notifications what needs them in a stream they are not
  looking at: their agent finished, asks questions, asks permission or has a plan; reviews, comments and teammates'
  questions on their streams; failed checks, finished builds, leaving the queue, landing; on reviewed streams a
  review asked, a change since their approval, a reply.
- The bell at the bottom of the sidebar turns each kind on or off. On Linux **Keep it on screen until I close it**
  keeps a kind's notices up. Clicking a notice opens its stream, and opening the stream takes its notices away.
- The bug button at the bottom of the sidebar opens the product's feedback board in the browser; point a user who
  hits a problem with the application itself there.

## Checks and the policy

- The rules are in `.quorvell/policy.toml` on the target branch; without it, one approval and resolved comments. The
  `quorvell-policy` skill creates or changes it.
- `[crap]` names the coverage reports (LCOV, Cobertura XML, JaCoCo XML, Quorvell's own CRAP report), its `command`,
  and the limit (`threshold` and `sigma` as the gate's curve, or a flat `limit`). The architecture view's **CRAP**
  layer and the `architecture` tool's `crap` list show the scores, highest first, with the score before, whether it
  is over the limit, and `outOfDate`. The `quorvell-crap-setup` skill sets CRAP up; the `quorvell-mutation` skill
  checks that tests test what they run.
- A personal policy (`personal_policy` says where) counts for the author's streams while the target has none, shows
  as the author's own, runs its checks on the author's computer only, and **Share with the team…** starts a stream
  that adds it to the repository.
- A check is a job the stream's agent runs on the author's machine from a skill or instructions, with `run`
  "review" (on every new commit once up for review: reviewers invited, **Land when ready**, or **Run now**),
  "approved" (once the review gates pass), "manual" (from **Run now**) and "queue" (on the queue candidate); `after`
  and `poll` as in the policy guide.
- A check reports pass, fail, or pending with a time to look again, and Quorvell starts the next look then. **Run
  again** restarts a check. A check turn that ends without reporting counts as failed.
- A check runs in an agent session of its own without the stream's history, and the stream's agent hears its verdict
  as one line. A check needing permission waits for the author unless the skill's `allowed-tools` covers it. An
  agent running a check follows its instructions and reports with `report_check`.
- A turn ends when the agent answers (Claude Code's background tasks are off in Quorvell, so a turn never waits for
  one). Leave a long build or test run detached (`nohup cmd > log 2>&1 &`): Quorvell watches it and wakes the agent
  with the outcome; closing the application stops it and the agent is told at the next start; deleting the stream
  or its branch ends it. Output goes to a log file, read with grep, `head` and `cut -c1-300` and its last lines, never
  into the context. Waiting for CI is `report_check` with `recheck_after_minutes`, not a sleeping turn.
- A turn whose agent has said and done nothing for ten minutes, with nothing running and nothing asked of the user,
  gets one message beginning "(Sent by Quorvell, not the author.)", asking for the final answer or what it waits
  for. It is no reply from the user, the log does not show it, and it comes again only after the agent has said or
  done something.

## Privacy

- Before anything syncs, the app scans a stream's events for what looks like secrets (private keys, common token
  formats, password or API-key assignments, secret environment variables) and keeps those parts on the machine that
  wrote them; the team server learns only that something was withheld.
- Untracked files named like secrets (`.env`, `*.pem`, `*.key`, `id_rsa*`) stay out of snapshots.
- File contents are not scanned: a secret written into a changed file reaches the server in snapshots, and the
  agent's model provider sees what the agent reads.
- Streams live on the team's own server, and nothing goes to outside services except what the agent uses and a
  weekly look at the newest version number published by the maker (by the app when it has no team server, and by the
  team server). It sends nothing about the user or the team; `QUORVELL_UPDATE_CHECK` set to "off" turns it off.
- The app's version shows beside the logo at the top of the sidebar, and a newer release at the bottom: **Update
  available** from the team server, **Quorvell … is out** for an app without one, and a line for the team's admins
  when a newer release exists than the team server runs.
)md";

// The sample skills inside this text carry front matter of their own, so the line `---` comes back
// four more times after the real header has closed. guide_body() copes because it cuts at the
// first closing fence; a search from the end would keep only the tail of the `land-pr` sample. The
// TOML sample is prose as far as this code goes: nothing here parses it, so a key or default
// changed in the policy's reader must be changed here by hand, both in the sample and in the rules
// listed below it.
constexpr std::string_view kQuorvellPolicy = R"md(---
name: quorvell-policy
description: >-
  Create or change a Quorvell review policy (.quorvell/policy.toml, or the user's own kept by Quorvell) and the
  skills its checks and landing use. Use when the user wants to set up review rules, required approvals, build or CI
  checks, what a stream needs before it lands, or how it lands.
---

# Writing `.quorvell/policy.toml`

The policy says what a stream needs before it lands: approvals, resolved comments, and checks that the stream's
agent runs from a skill or from instructions. It also says how the stream lands.

## Look before asking

- Call `stream_info` of the `quorvell` MCP server for the stream's target branch (for example `origin/main`).
- Read the policy in force with `git show <target>:.quorvell/policy.toml`, and the checkout's copy if it differs;
  say which one you are changing.
- Call `personal_policy`. When `has_policy` is true, read its `policy_file` and the skills in its `skills_folder`.
- Find the build setup: `.gitlab-ci.yml`, `bamboo-specs/`, `Jenkinsfile`, `.github/workflows/`,
  `azure-pipelines.yml`, `.buildkite/`, build scripts, build notes in the README or `docs/`.
- List `.claude/skills/`. Where a skill already knows the build system, use it for a check.

## Ask what the repository does not tell you

Ask everything in one reply, as a numbered list with a suggested answer for each question, then end your turn and
wait. Leave out what the repository answers, and say what you found instead.

1. How many approvals? (Suggest 1 for small teams, 2 otherwise.)
2. Must every comment be resolved before landing? (Suggest yes.)
3. Which build system builds branches, and how is the build of one commit found (server address, plan, job or
   pipeline name, how branch builds are named)?
4. Where does the agent get its credentials: an environment variable's name, or a CLI already logged in? Never write
   a token, password or key into any file.
5. What counts as passing: everything green, or green up to a named stage?
6. Does a quicker build run on every new commit during review, and a fuller one once reviewers approve?
7. May the agent push small fixes the build calls for (a missed platform, a flaky step to rerun), and which kinds
   must it only report?
8. Is there a check that should only run on **Run now**, and one that should not block landing?
9. Do approved streams land through the merge queue? (Suggest yes when several people land on the same branch or
   builds are long.) Can the build system build branches named `quorvell/queue/*`?
10. Is the policy for the whole team (committed and reviewed like any change) or for the user alone for now (kept on
    this computer, not committed)? Suggest the team unless the user wants to try it first or the repository already
    has a policy.
11. Who lands a reviewed change: Quorvell itself (a fast-forward of the target, and of each submodule's own target
    first, which needs push rights there), or the team's own process on the git server (pull requests with their own
    reviews and builds, merged there)? The second needs a landing skill (`[land]`) and may set `approvals` to 0 when
    the reviews happen in the pull requests.

## For the user alone

Write the policy to the `policy_file` that `personal_policy` gives and each skill to
`<skills_folder>/<name>/SKILL.md`; write nothing into the repository. The rest of this guide applies with those paths
in place of `.quorvell/policy.toml` and `.claude/skills/`.

- It counts for the project's streams the user drives on this computer, only while the target branch has no
  `.quorvell/policy.toml`. When `target_has_policy` is true, say that the repository's policy counts instead, and
  change that one only if asked.
- Quorvell records it in each stream as the author's own, so reviewers see the same gates.
- Its checks and landing run on this computer, and the merge queue moves such a stream only while the user's app is
  open.

## The format

```toml
[review]
# Approvals needed (integer, default 1). The author's own approval never counts.
approvals = 1
# Every comment thread resolved before landing (default true).
resolved_comments = true

[[check]]
# Required and unique. The checklist shows "Check: build" for the name build.
name = "build"
# A skill the agent has; a check needs a skill or instructions.
skill = "ci-build"
# Words for the agent; multi-line instructions go in triple-quoted strings.
instructions = """
Judge the quick build of the branch head.
"""
# "review" (the default): every new commit once the stream is up for review;
# "approved": once reviewers approve; "manual": only from Run now;
# "queue": the stream's candidate in the merge queue.
run = "review"
# true lets the check commit and push fixes (default false).
fix = false
# false shows the check without blocking landing (default true).
required = true
# A check listed before this one; until it passes on the same commit this one waits.
# after = "lint"
# A command that looks again without the agent.
poll = "python3 $QUORVELL_SKILL_DIR/scripts/verdict.py --head $QUORVELL_HEAD"

# Optional; a run = "queue" check also turns the merge queue on.
[queue]
# Candidates are pushed to the prefix followed by the branch, for builds.
branch_prefix = "quorvell/queue/"

# Landing by the team's own process instead of the queue; the stream's agent lands the stream.
# [land]
# skill = "land-pr"        # or instructions = "..."; one of them is required
```

The rules:

- `run = "review"` checks start by themselves only once the stream is up for review (reviewers invited, **Land when
  ready** chosen, or **Run now** pressed on a check), so a stream opened only to look at a branch runs nothing.
- `after` makes a check wait instead of reporting pending again and again.
- `poll` makes a pending check's later looks a script's job. The command runs in the checkout with `QUORVELL_CHECK`,
  `QUORVELL_HEAD`, `QUORVELL_BRANCH`, `QUORVELL_TARGET` and `QUORVELL_SKILL_DIR` set, and its output ends with a JSON
  object: `verdict` (pass, fail or pending), `summary` or `reason`, `url`, `recheck_after_minutes`. Pass and pending
  are recorded as they are, fail too unless the check may `fix`, when the agent judges it. When the script fails or
  prints no verdict, the agent looks itself. Use it for every check that watches a build server, with the script
  beside the skill (`scripts/`), used by the skill's first run too.
- A run started with **Run now** is told so in its prompt with the sentence "This run was started by hand, with Run
  now, not by Quorvell's own schedule." Quorvell's own runs never say it, so a skill may key on it.
- `landing` and `conflicts` are names Quorvell reports under; no check may have them.
- Use exactly these keys: misspelled keys are ignored silently, and a misspelled `run` value makes the whole policy
  invalid, which blocks every stream.
- What is true for every run (server, plan names, credentials) goes in the skill; what differs between checks
  (stage, platforms, what may be fixed) goes in `instructions`.
- A `run = "approved"` check with `fix = true` hands over to a build-and-land agent; its fixes change the reviewed
  change, so reviewers approve again.
- A `run = "queue"` check builds the stream's queue candidate, the exact commit the target is fast-forwarded to. It
  never changes the code (`fix` does not apply), takes the stream out of the queue when it fails, and its
  instructions must say to build the candidate branch it is given.
- `[land]` and the merge queue are two ways to land; a policy has one of them. Without `[land]` Quorvell lands the
  stream itself once its gates pass, so `approvals` must be at least 1 on a shared target. With the queue on, keep a
  quicker `run = "review"` check too.

## Check skills

When no skill knows the build system, write `.claude/skills/<name>/SKILL.md` with a verdict script beside it
(`scripts/verdict.py`, or `.sh`): the one place that reads the build system.

- The script takes `--head`, `--branch` and `--target`, defaulting to `QUORVELL_HEAD`, `QUORVELL_BRANCH` and
  `QUORVELL_TARGET`, and finds the build of that exact commit.
- It ends its output with the JSON object above. No build yet, or one still running, gives pending with
  `recheck_after_minutes` sized to the build (a 40-minute build: 10). A finished build gives pass or fail by the
  rule, with the failing job and its link in `summary` and `url`.
- Actions are flags, never the default: `--start` queues a build of the branch, `--restart` starts a failed build's
  jobs over; the script prints what it did and pending.
- Credentials come from an environment variable or a logged-in CLI named in `SKILL.md`, never from the script or the
  policy.

```markdown
---
name: ci-build
description: Judge the <build system> build of a commit with scripts/verdict.py, and start one when asked.
allowed-tools: Bash(python3 $QUORVELL_SKILL_DIR/scripts/verdict.py:*)
---

- The server is <address>; credentials come from <environment variable or CLI>.
- Push the branch first when the build system builds only what is pushed.
- Run the script for the commit the prompt names and report its verdict as it is.
- On a run started by hand whose last verdict for the commit is a fail on a finished build, run it with
  `--restart` and report pending once it confirms.
- Never judge from a build of another commit.
```

`allowed-tools` lets the check run unattended; otherwise every command waits for the author's permission. The skill
need not explain reporting: Quorvell tells the agent to report with `report_check`, when to look again, and when a
run was started by hand. Put the same script in the check's `poll`.

## Landing skills

With `[land]`, pressing **Land** (or the author asking the agent to land) starts a turn of the stream's agent, told
the branch, its head, the target, and each submodule branch that lands with it (path, branch, commit, the
submodule's own target).

```markdown
---
name: land-pr
description: Land a reviewed branch and its submodule branches through <git server> pull requests.
allowed-tools: <exactly the commands landing needs>
---

- The server is <address>; credentials come from <environment variable or CLI>.
- For each repository (the top level and each submodule branch), find or open its pull request onto the target.
- Say what must pass before merging. Every look starts from the server, never from an earlier look.
- Review comments the branch already answers get a reply and are resolved where the team lets the author; the
  author's asking to land is the go-ahead. List those that need the author's decision, with links.
- Waiting on reviews or a build: report pending with when to look again.
- Merge submodules first, then the top level, with the server's merge method.
- Done, every pull request merged: report pass. Waiting for the author: pending with their part. Blocked until the
  branch changes: fail with the pull request's link.
```

Quorvell tells the agent to report with `report_check`, check `landing`, and looks again after a pending report, and
as soon as the author acts when the report says `needs_author`. The stream shows it landed once the target has its
commits, merges that squash or rebase on the server included.

## Try it before finishing

- Call `check_policy` of the `quorvell` MCP server with the policy's text. Fix every error and unknown key, and write
  any skill it reports as not found.
- Try each check's skill once on the stream's branch head (or the target's head when the branch has no commit of its
  own) as a check's turn would, without calling `report_check`, and show the verdict with what was looked at.
- Try a landing skill only as far as it reads: no opening, merging or pushing.
- Fix a wrong skill with the user and try again until the user agrees with the verdict.

## Finish

- Show the final file with the rule lines `check_policy` gives.
- For the team, the policy counts once it is on the target branch: committed on this stream's branch, it applies to
  other streams after this one lands, and this stream is still judged by the target's current policy.
- For the user alone, it counts from the next time Quorvell looks at the checkout, within seconds; **Share with the
  team**, beside the policy in a stream's checklist, later moves it into the repository.
- Commit only when the user asks.
)md";

// The formula can be traced with small numbers: a function of complexity 5 with half its code
// covered scores 25 × 0.125 + 5 = 8.125, just over the curve's threshold of 8; fully covered it
// scores 5, and without tests 30. The threshold 8 and the width 2 stand both in the questions to
// the user and in the TOML sample, so change them together. The text has characters outside ASCII
// (², ³, ×, −), and these reach SKILL.md as the compiler encodes them, so source and literals both
// have to be UTF-8.
constexpr std::string_view kQuorvellCrapSetup = R"md(---
name: quorvell-crap-setup
description: >-
  Set up CRAP for a project in Quorvell: make the project's own test run write a coverage report Quorvell reads,
  and name it in the policy's [crap] section. Use when the user wants CRAP scores or test coverage on the
  architecture view, or the view says no coverage report is named yet.
---

# Setting up CRAP

Quorvell scores every function by CRAP = complexity² × (1 − coverage)³ + complexity. It counts the complexity
itself, from its own parse. The coverage comes from the project's own test runs: Quorvell runs no one's tests. Your
job is to make the test run the project already has write a coverage report, once, so that every later run leaves
one where the policy says.

## Look before asking

- Read the policy in force (`.quorvell/policy.toml`, see the `quorvell-policy` skill) and its `[crap]` section, if
  it has one.
- Find how the project builds and runs its tests: its build files, the scripts it has (`scripts/`, `Makefile`,
  `package.json` scripts), its CI configuration (`.github/workflows/`, `.gitlab-ci.yml`, `Jenkinsfile`), and build
  notes in the README or `docs/`.
- Look for coverage that is already set up: a coverage step in CI, `cargo llvm-cov`, `--coverage` flags,
  `pytest-cov`, JaCoCo, coverlet. Reuse it where it writes a format Quorvell reads.

## What Quorvell reads

LCOV, Cobertura XML, JaCoCo XML, and Quorvell's own CRAP report (`crates/qv-crap`'s JSON). A report's paths may be
absolute or from the project's top; Quorvell matches them to the project's files.

| Language | Usual setup | Report |
|---|---|---|
| Rust | `cargo llvm-cov --lcov --output-path target/coverage/lcov.info` | LCOV |
| C++, clang | `-fprofile-instr-generate -fcoverage-mapping`; `llvm-profdata`, `llvm-cov export -format=lcov` | LCOV |
| C++, gcc | `--coverage` (a coverage build type or option), then `gcovr --cobertura build/coverage.xml` | Cobertura |
| TypeScript, JavaScript | Vitest or Jest with `--coverage` and the `lcov` reporter, or `c8 --reporter=lcov` | LCOV |
| Python | `pytest --cov --cov-report=xml:build/coverage.xml` | Cobertura |
| Java, Kotlin | the JaCoCo plugin of Gradle or Maven, its XML report on | JaCoCo XML |
| C# | `dotnet test --collect "XPlat Code Coverage"` (coverlet) | Cobertura |
| Go | `go test -coverprofile=cover.out ./...`, then `gcov2lcov` | LCOV |

## Propose, then do

1. Propose the smallest change that makes the test run the project already has write a report: a flag on the test
   command, a coverage option of the build, a script the developers run. Not a second build of its own. Say where
   the report will land: inside a folder git ignores (`target/`, `build/`, `coverage/`). Say what it costs: a
   coverage build of C++ is slower.
2. Ask in one reply, with a suggested answer for each, then end your turn and wait:
   - whether the change is right, and whether CI should write the report too;
   - the limit: Quorvell's gate's curve (scores up to 8 free, fewer and fewer above it along a bell curve of width
     2), its own `threshold` and `sigma`, or a flat `limit` for each function;
   - the command that brings the report up to date, which the view shows beside an out-of-date score.
3. Once the user agrees, make the change, run the tests once with it, and check that the report is where you said
   and names the project's files.
4. Write the policy's `[crap]` section (the policy's own skill says how the policy is changed and committed):

   ```toml
   [crap]
   # Where the project's test runs leave their coverage, from the project's top; `*` and `**` may match.
   reports = ["target/coverage/lcov.info"]
   # What brings them up to date.
   command = "scripts/coverage.sh"
   # Quorvell's gate's curve, by default; or `limit = 30` for a flat limit.
   threshold = 8
   sigma = 2
   ```

5. Tell the user to turn on **CRAP** on the architecture view: its CRAP section lists the report, when it was
   written and how many files it measured, and each card shows its worst score and coverage.

## Rules

- Never commit a report: it is the developer's run's, kept by Quorvell by each file's version.
- Never turn coverage off where the project had it, nor change what its tests test.
- A score shows only while its file is as the run measured it; a file changed since shows its last score as out of
  date. Running the tests again brings it up to date.
)md";

// The description holds a colon followed by a space ("the code they cover: a condition"), which
// YAML does not accept in a plain one-line value; the block form `>-` does. It also folds the
// lines into one, joined by spaces, and drops the last line break. The two-space indent is part of
// that form: a description line moved to the left margin would end the value early and spoil the
// header. The CRAP guide's description has such a colon too and needs the same form.
constexpr std::string_view kQuorvellMutation = R"md(---
name: quorvell-mutation
description: >-
  Check that the tests you write or change test what they run, by small mutations of the code they cover: a
  condition turned around, a boundary moved, a call left out. Use when you have written or changed tests for a
  change, before you say the work is done.
---

# Checking tests by mutation

Coverage says which lines the tests run, not whether they check what those lines do. A test that would still pass
with the code broken is a gap. Check the tests of your change by breaking the code they test, a little at a time.

## Keep it small

- Only the functions your change adds or changes, and the tests that run them.
- A handful of mutants for each function: where its logic is (its conditions, its boundaries, its arithmetic, the
  calls whose effect matters), not every line.
- Run only the narrowest tests that cover the function, by name or file, never the whole suite for each mutant.

## Mutants

- A condition turned around: `if (a)` to `if (!a)`, `&&` to `||`.
- A boundary moved: `<` to `<=`, `>` to `>=`, `n - 1` to `n`.
- Arithmetic: `+` to `-`, `*` to `/`.
- A call with an effect left out: a write, a notification, a cleanup.
- A result replaced by a default: `return x` to `return 0`, `None`, an empty list, `false`.

Where the project has a mutation tool, use it on just those functions: `cargo mutants --file <file> --re <name>`,
Stryker's `--mutate <file>:<lines>`, mutmut with its paths, PIT's `targetClasses` and `targetTests`, Stryker.NET's
`--mutate`, go-mutesting on the package. Without one, make each change yourself.

## Each mutant

1. Make the one change.
2. Run the narrowest tests that cover it.
3. Put the code back exactly as it was, and check with `git diff` that nothing of the mutant is left.
4. Note whether a test failed (killed) or none did (survived).

For each mutant that survived, add the test that catches it and run it against the mutant to see it fail, or say
why the change makes no difference to what the code does (an equivalent mutant).

## Say what you found

In your turn's summary: the functions checked, how many mutants each, which survived, and the tests you added for
them. Never leave a mutant in the code.
)md";

// The manifest lists no skills, so adding one means a new text and a new table entry, with nothing
// to change here. The version is a fixed string, not taken from the program's own. This literal
// has no delimiter word, so it ends at the first closing bracket followed by a quote; a
// description that ends in a bracket would cut it short, and would need a delimiter such as the
// `md` of the skill texts. Nothing checks the JSON when the program is built, so a stray comma
// shows only when the file is read.
constexpr std::string_view kManifest = R"({
  "name": "quorvell",
  "version": "1.0.0",
  "description": "Skills for working inside an Quorvell stream"
}
)";

// Writes one file of the plugin folder, making its parent folder first, and turns a failure of
// either step into a sentence that names the path. It bridges two opposite conventions: the
// private_files functions give back something that tests true on failure, while the std::expected
// returned here tests true on success. Callers therefore check `!written`, and the calls inside
// are checked without the `!`. The path needs a parent folder in it, as both uses in
// agent_plugin_folder() have; for a bare file name parent_path() is empty.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view text) {
  // The folder has to come before the file, since writing a file does not by itself create the
  // folders above it. For `agent-plugin/skills/commit-message/SKILL.md` the folder asked for is
  // `agent-plugin/skills/commit-message`. No other step makes `skills` or `agent-plugin`, so this
  // call is relied on to make missing parents too, and to accept a folder that is already there,
  // as happens when the plugin is written a second time.
  if (auto failed = qv_model::private_files::make_folder(path.parent_path())) {
    // Names the folder rather than the file, because the folder is what could not be made, and
    // adds the reason the failed call gives. The file is not tried after this, so the reader gets
    // the first cause and not a second error that follows from it.
    return std::unexpected("cannot create " + path.parent_path().string() + ": " + failed.message());
  }
  // The qualifier matters: inside this function a bare `write_file` would find the function
  // itself, which takes the same arguments and also returns something that can be tested, so the
  // code would compile and call itself without end. The result is tested but not kept, so this
  // message carries the path alone, unlike the one for the folder. A folder made just before stays
  // in place when the file fails.
  if (qv_model::private_files::write_file(path, text)) return std::unexpected("cannot write " + path.string());
  // For std::expected<void, std::string> the empty braces build the success state, not an error
  // with an empty string. Callers can thus rely on `!written` alone and need not look at the text
  // of the error to tell the two apart.
  return {};
}

}  // namespace

// Gives a view of the one table that says which skills exist. Nothing is copied or allocated, the
// caller owns nothing and must not free it, and the view stays valid for as long as the program
// runs, because the table is static and the texts are string literals. The order is that of the
// table and is the same on every call; agent_plugin_folder() writes the files in that order. The
// entries are const, so a caller that wants to change a text has to make its own copy.
std::span<const GuideSkill> guide_skills() {
  // `static` is what keeps the returned span valid: a plain local array would be gone once the
  // function returned, and the span would point at dead memory. The size is written by hand, so a
  // sixth skill needs a 6 here; with more entries than the size the code does not compile, while a
  // size larger than the list can leave a last entry that was given no topic and no text. Each
  // topic repeats the `name:` in its text's front matter and also becomes a folder name, so keep
  // the two equal and use only characters that a file name may have.
  static constexpr std::array<GuideSkill, 5> kSkills{{
      {"commit-message", kCommitMessage},
      {"quorvell-help", kQuorvellHelp},
      {"quorvell-policy", kQuorvellPolicy},
      {"quorvell-crap-setup", kQuorvellCrapSetup},
      {"quorvell-mutation", kQuorvellMutation},
  }};
  // The array turns into a span of const entries that knows its own length, so callers loop over
  // it without knowing the 5. The signature hides the array's size as well: adding a skill changes
  // neither the return type nor the loops over it.
  return kSkills;
}

// Returns the part of a skill text that follows its front matter, the header between two `---`
// lines that holds the name and the description. It expects a text laid out like the ones above:
// `---` as the very first bytes, `\n` line ends, and a closing `---` on a line of its own. A text
// with no such closing line is no error and comes back whole, only trimmed; so does one with
// `\r\n` line ends, because the search does not match them.
std::string guide_body(std::string_view text) {
  // The opening fence does not match, because at offset 0 no line break stands before it, so the
  // first hit is the closing fence. This is why each literal starts its `---` right after the
  // opening bracket. With a line break in between, the opening fence would match at offset 0 and
  // the header would be returned as part of the body. Later `---` lines, like those in the policy
  // guide's samples, are never reached, since find() stops at the first hit.
  std::size_t end = text.find("\n---\n");
  // The 5 is the length of the pattern: a line break, three dashes, a line break. For `---`,
  // `name: a`, `---`, an empty line and `Body`, the match is at 11 and the rest starts at 16, with
  // the empty line. The test for npos must come before the addition: npos is the largest
  // std::size_t, so adding 5 would wrap round to 4 and cut off the first four characters. A text
  // that ends right after the closing fence is fine, as substr() at the very end gives an empty
  // view.
  std::string_view body = end == std::string_view::npos ? text : text.substr(end + 5);
  // Up to here `body` is only a view into the caller's text. The copy into a std::string gives the
  // caller a result of its own, which stays valid even if the text passed in was a temporary. The
  // trim deals with the empty line that the texts have between the closing fence and the first
  // heading, and with the line break before the end of the literal.
  return std::string(qv_model::utf8::trim(body));
}

std::expected<fs::path, std::string> agent_plugin_folder(const fs::path& data_folder) {
  // A subfolder of its own keeps these files apart from whatever else the data folder holds. The
  // path is only joined, not made absolute: a relative data folder gives a relative result, and an
  // empty one gives just `agent-plugin`, which is then looked up from the current directory.
  // Callers that hand the path to another process should pass an absolute data folder.
  fs::path folder = data_folder / "agent-plugin";
  // The manifest has to lie in `.claude-plugin` at the plugin's root, beside `skills` and not
  // inside it, because that is the place a plugin's manifest is read from. Declaring `written` in
  // the `if` keeps it to this one check, so the loop below can use the same name for its own
  // result.
  if (auto written = write_file(folder / ".claude-plugin" / "plugin.json", kManifest); !written) {
    // The error is wrapped again because the types differ: write_file() returns an expected
    // without a value, this function one that holds a path. Only the message can pass from one to
    // the other, and it goes on unchanged, since it already names the path that failed.
    return std::unexpected(written.error());
  }
  // Walks the same table that other callers get, so the skills on disk cannot differ from those
  // guide_skills() offers in the same program. A new table entry is written here with no further
  // change. The reference is to an entry of the static table, so nothing is copied in the loop.
  for (const GuideSkill& skill : guide_skills()) {
    // The topic becomes the folder name: `commit-message` goes to
    // `agent-plugin/skills/commit-message/SKILL.md`. The full text is written, not the result of
    // guide_body(), because the front matter carries the name and description by which an agent
    // decides when to use a skill. Topics must be plain relative names: joining a path with an
    // absolute one drops everything to its left, so such a topic would be written outside the
    // plugin folder.
    if (auto written = write_file(folder / "skills" / skill.topic / "SKILL.md", skill.text); !written) {
      // Stops at the first skill that fails, so the caller never gets the path of a folder with a
      // skill missing from this run. The skills earlier in the table have been written by then,
      // and the later ones are not tried.
      return std::unexpected(written.error());
    }
  }
  // Reached only after the manifest and every skill have been written, so a returned path means
  // that all the writes of this call reported success. The caller gets the plugin's root, the
  // folder that holds both `.claude-plugin` and `skills`, and not the data folder it passed in.
  return folder;
}

}  // namespace qv_client_core::mcp
