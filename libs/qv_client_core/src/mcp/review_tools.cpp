// The review and policy tools: an agent reads where its stream's review
// stands, reports a check it runs, resolves threads the author asked it to,
// folds its own wrong turns, and checks a policy it writes.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "args.hpp"
#include "qv_client_core/agent/hub.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/mcp/guides.hpp"
#include "qv_client_core/mcp/stream_tools.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_client_core/review/due.hpp"
#include "qv_client_core/review/personal.hpp"
#include "qv_client_core/review/policy.hpp"
#include "qv_client_core/review/status.hpp"
#include "qv_model/or_null.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::mcp {

using nlohmann::json;
using qv_model::KnownKind;
namespace fs = std::filesystem;

namespace {

// The prompt that started the turn under way, with its turn; none while no turn runs.
std::optional<qv_model::Prompt> prompt_under_way(const qv_log::StreamLog& log) {
  // reporting_turn picks the turn from the log and the turns that have ended; with no such turn,
  // no prompt can count as the one under way.
  auto turn = review::reporting_turn(log, review::ended_turns(log));
  if (!turn) return std::nullopt;
  // The turn under way is the latest, so its first prompt is found from the end.
  std::optional<qv_model::Prompt> first;
  auto prompts = log.ordered_of(KnownKind::prompt);
  for (auto it = prompts.rbegin(); it != prompts.rend(); ++it) {
    auto prompt = qv_log::decoded<qv_model::Prompt>(log, **it);
    if (!prompt) continue;
    // Prompts of other turns met before the first match are passed over; once a prompt of this
    // turn is held, another turn's prompt means the walk has left it.
    if (prompt->turn_id != *turn) {
      if (first) break;
      continue;
    }
    // Each earlier prompt of the turn replaces the one held, so the walk ends on the turn's
    // earliest. Nudged prompts are left out because they did not start the turn: for start, nudge,
    // nudge the answer is the start.
    if (!prompt->nudged) first = std::move(prompt);
  }
  return first;
}

// A turn the author started themselves: not a check run, a teammate's
// request, or a wake-up of background work.
bool authors_own(const qv_model::Prompt& prompt) { return !prompt.check && !prompt.requested_by && !prompt.woken_by; }

// False also while no turn runs, so what depends on it is refused between turns.
bool authors_own_turn(const qv_log::StreamLog& log) {
  auto prompt = prompt_under_way(log);
  return prompt && authors_own(*prompt);
}

// A verdict counts only from the run that was asked for it, so an agent
// cannot pass a gate on its own work. Landing is also reported from a turn
// the author asked to land in, which need not be a check run.
bool reports_from_own_run(const qv_log::StreamLog& log, std::string_view check) {
  auto prompt = prompt_under_way(log);
  if (!prompt) return false;
  // A prompt without a check equals no check name, so an ordinary turn passes only through the
  // landing branch, and there only if the author started it.
  return prompt->check == check || (check == "landing" && authors_own(*prompt));
}

// A reply has a parent and is never a thread itself, so its id cannot be resolved in
// review_comments.
bool open_thread(const engine::comments::CommentView& comment) { return !comment.parent && !comment.resolved_by; }

// Threads and replies come in one flat list, so each open thread scans the list again for its
// replies. Both keep the order of that list.
json open_threads(const std::vector<engine::comments::CommentView>& all) {
  json open = json::array();
  for (const engine::comments::CommentView& comment : all) {
    if (!open_thread(comment)) continue;
    json replies = json::array();
    for (const engine::comments::CommentView& reply : all) {
      // Only comments whose parent is the thread itself are taken as its replies.
      if (reply.parent == comment.id) replies.push_back({{"by", reply.author}, {"text", reply.body}});
    }
    open.push_back({{"by", comment.author},
                    {"id", comment.id},
                    {"line", comment.anchor.line},
                    {"line_text", comment.anchor.line_text},
                    {"path", comment.anchor.path},
                    {"replies", std::move(replies)},
                    {"text", comment.body}});
  }
  return open;
}

// The error code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool is_file(const fs::path& path) {
  std::error_code failed;
  return fs::is_regular_file(path, failed);
}

// Where a skill the policy names is: the checkout's own, else the author's.
// A name that is no skill name ("..", "a/b") is looked for nowhere, so the
// policy's text cannot probe files outside the skills folders.
std::optional<std::string> skill_found(std::string_view name, const std::optional<fs::path>& repository,
                                       const std::optional<fs::path>& own) {
  if (!review::personal::is_skill_name(name)) return std::nullopt;
  // The order decides when both places hold the skill: with "lint" in the checkout and in the
  // author's folder the answer is "repository". Either root may be absent and is then skipped.
  if (repository && is_file(*repository / ".claude" / "skills" / name / "SKILL.md")) return "repository";
  if (own && is_file(*own / "skills" / name / "SKILL.md")) return "yours";
  return std::nullopt;
}

}  // namespace

ToolOutcome review_status(Engine& engine, const Call& call) {
  auto status = review::review_status(engine, call.stream, now_ms());
  if (!status) return ToolOutcome::failure(status.error().text());
  return ToolOutcome::success(pretty(json(review::to_json(*status))));
}

// Refuses in order: missing arguments, a needs_author that does not fit the verdict, then a turn
// that may not report this check. Only after that does record_report write anything, so a refused
// call leaves the stream as it was.
ToolOutcome report_check(Engine& engine, const Call& call) {
  auto check = args::text(call.args, "check");
  if (!check) return ToolOutcome::failure("give the check's name");
  auto verdict = args::text(call.args, "verdict");
  if (!verdict) return ToolOutcome::failure("give a verdict: pass, fail or pending");
  // The verdict goes on as given; apart from its pairing with needs_author, this function does not
  // check its wording.
  review::CheckReport report{.verdict = *verdict,
                             .summary = args::text(call.args, "summary").value_or(""),
                             .url = args::text(call.args, "url"),
                             .recheck_after_minutes = args::count(call.args, "recheck_after_minutes"),
                             .needs_author = args::flag(call.args, "needs_author")};
  std::uint64_t now = now_ms();
  if (report.needs_author && report.verdict != "pending") {
    return ToolOutcome::failure("needs_author goes with pending: what waits for the author is looked at again");
  }
  auto log = engine.log(call.stream);
  if (!log) return ToolOutcome::failure(log.error().text());
  if (!reports_from_own_run(**log, *check)) {
    return ToolOutcome::failure("only a run of the check " + *check + " reports its verdict, from its own turn");
  }
  auto recorded = review::record_report(engine, call.stream, *check, report, now);
  if (!recorded) return ToolOutcome::failure(recorded.error().text());
  // The answer is built from what was recorded, not from the arguments, so the agent sees the
  // commit its verdict was tied to. recheck_ms is null when no further look is set.
  return ToolOutcome::success(pretty(json{{"check", recorded->gate},
                                          {"commit", recorded->head},
                                          {"needs_author", recorded->needs_author},
                                          {"recheck_ms", recorded->recheck_ms ? json(*recorded->recheck_ms) : json()},
                                          {"recorded", recorded->verdict}}));
}

// Lists the open threads, and first resolves those named in "resolve". All ids are checked, and
// then the turn, before the first thread is resolved, so an unknown id or a turn that is not the
// author's changes nothing.
ToolOutcome review_comments(Engine& engine, const Call& call) {
  std::uint64_t now = now_ms();
  std::vector<std::string> ids;
  // A missing or null resolve means a plain list, and so does an empty array. Unlike the turn ids
  // of mark_detour, an id of the wrong type is refused here and not skipped.
  if (const json* resolve = args::find(call.args, "resolve"); resolve && !resolve->is_null()) {
    if (!resolve->is_array()) return ToolOutcome::failure("resolve takes a list of thread ids");
    for (const json& id : *resolve) {
      if (!id.is_string()) return ToolOutcome::failure("resolve takes thread ids");
      ids.push_back(id.get<std::string>());
    }
  }
  auto all = review::comments(engine, call.stream);
  if (!all) return ToolOutcome::failure(all.error().text());
  if (!ids.empty()) {
    for (const std::string& id : ids) {
      auto found = std::ranges::find(*all, id, &engine::comments::CommentView::id);
      // An id that is unknown, names a reply or belongs to a resolved thread gets the same answer.
      if (found == all->end() || !open_thread(*found)) {
        return ToolOutcome::failure(id + " is not an open thread of this stream's review; list them without resolve");
      }
    }
    auto log = engine.log(call.stream);
    if (!log) return ToolOutcome::failure(log.error().text());
    // Open threads hold landing; only the author's own ask lets their agent clear them.
    if (!authors_own_turn(**log)) {
      return ToolOutcome::failure("threads are resolved only in a turn the author asked for; list them without resolve");
    }
    // Stops at the first thread that cannot be resolved; the later ones are then not tried.
    for (const std::string& id : ids) {
      if (auto resolved = review::resolve_comment(engine, call.stream, id, true, now); !resolved) {
        return ToolOutcome::failure(resolved.error().text());
      }
    }
    // The list read before is out of date now, so it is read again; otherwise the threads just
    // resolved would still be listed as open.
    all = review::comments(engine, call.stream);
    if (!all) return ToolOutcome::failure(all.error().text());
  }
  return ToolOutcome::success(pretty(json{{"open", open_threads(*all)}, {"resolved", ids}}));
}

// Folds turns under a lesson. The turns are either named by id or counted back from the latest
// foldable one; fold_as gets the final list and its refusal is passed on.
ToolOutcome mark_detour(Engine& engine, const Call& call) {
  auto lesson = args::text(call.args, "lesson");
  if (!lesson) return ToolOutcome::failure("give the lesson: what was wrong and what worked");
  std::vector<std::string> turns;
  // Entries that are not strings are skipped. A turn_ids that is no array counts as not given, so
  // the call falls back to turns_back.
  if (const json* given = args::find(call.args, "turn_ids"); given && given->is_array()) {
    for (const json& id : *given) {
      if (id.is_string()) turns.push_back(id.get<std::string>());
    }
  } else {
    auto recent = recent_turns(engine, call.stream);
    if (!recent) return ToolOutcome::failure(recent.error());
    std::vector<std::string> foldable;
    for (const json& turn : *recent) {
      // Turns that cannot be folded are left out before counting, so turns_back counts foldable
      // turns only.
      if (turn["foldable"].get<bool>()) foldable.push_back(turn["id"].get<std::string>());
    }
    // At least one turn is asked for, so a turns_back of 0 acts as 1, and no more than there are:
    // with 3 foldable turns, 2 takes the last two and 9 takes all three. Without the cap the
    // iterator would run before the start of the list. With none foldable the list stays empty.
    std::size_t back = std::max<std::uint64_t>(args::count(call.args, "turns_back").value_or(1), 1);
    turns.assign(foldable.end() - static_cast<std::ptrdiff_t>(std::min(back, foldable.size())), foldable.end());
  }
  auto folded = review::detour::fold_as(engine, call.stream, std::nullopt, turns, *lesson, "agent", now_ms());
  if (!folded) return ToolOutcome::failure(folded.error().text());
  return ToolOutcome::success(pretty(json{
      {"fold", folded->turns},
      {"lesson", folded->lesson},
      {"note", "The turns stay in the stream, folded under the lesson; the author can unfold them."},
  }));
}

// Checks a policy text without storing it. The text is read twice: report gives the rules, unknown
// keys and error for the answer, while parse gives the typed policy from which the skill names are
// taken.
ToolOutcome check_policy(Engine& engine, const Call& call) {
  auto text = args::text(call.args, "text");
  if (!text) return ToolOutcome::failure("give the policy's text");
  review::PolicyReport report = review::Policy::report(*text);
  std::vector<std::string> named;
  // A text that does not parse names no skills; the answer is still a success, with valid false
  // and the error filled in.
  if (auto policy = review::Policy::parse(std::string_view(*text))) {
    for (const review::CheckRule& check : policy->check) {
      if (check.skill) named.push_back(*check.skill);
    }
    // Landing can name a skill as well, listed after those of the checks. A skill named by several
    // rules is listed once for each.
    if (policy->land && policy->land->skill) named.push_back(*policy->land->skill);
  }
  std::optional<fs::path> repository;
  if (call.summary.repo) repository = fs::path(*call.summary.repo);
  std::optional<fs::path> own;
  // A failed lookup or a stream without a personal folder only means that the author's skills are
  // not searched; the check itself goes on.
  if (auto mine = review::personal::personal_policy(engine, call.stream); mine && *mine) own = fs::path((*mine)->folder);
  json skills = json::array();
  for (const std::string& name : named) {
    auto found = skill_found(name, repository, own);
    // "found" is "repository", "yours" or null, so a skill that is nowhere still appears in the
    // list under its name.
    skills.push_back({{"found", qv_model::or_null(found)}, {"name", name}});
  }
  return ToolOutcome::success(pretty(json{
      {"error", qv_model::or_null(report.error)},
      {"note", "Unknown keys are ignored, so a misspelled one silently has no effect. A skill found in neither the "
               "checkout's .claude/skills nor the author's own skills folder cannot be followed."},
      {"rules", report.rules},
      {"skills", std::move(skills)},
      {"unknown_keys", report.unknown_keys},
      {"valid", !report.error},
  }));
}

// Tells the agent where to write the author's policy and what is there already; it writes nothing
// itself. Ownership is asked first so that a stream driven elsewhere gets its own reason, apart
// from that of a stream without a project folder.
ToolOutcome personal_policy(Engine& engine, const Call& call) {
  auto own = engine.is_own(call.stream);
  if (!own) return ToolOutcome::failure(own.error().text());
  if (!*own) {
    return ToolOutcome::failure(
        "only the stream's author keeps a policy of their own, on the computer that drives the stream");
  }
  auto mine = review::personal::personal_policy(engine, call.stream);
  if (!mine) return ToolOutcome::failure(mine.error().text());
  if (!*mine) {
    return ToolOutcome::failure("there is no policy of your own for this stream: it is not in a project with commits");
  }
  auto log = engine.log(call.stream);
  if (!log) return ToolOutcome::failure(log.error().text());
  auto head = engine::review::latest_head(**log);
  // Three answers: null without a head, true when the head recorded a policy that is not the
  // personal one, and false when it recorded none or the personal one.
  json target_has_policy = head ? json(head->first.policy.has_value() && !head->first.personal_policy) : json();
  const review::personal::PersonalPolicyView& folder = **mine;
  fs::path place(folder.folder);
  // Paths may hold bytes that are not valid UTF-8, which the JSON library refuses when it writes a
  // string out, so they are converted with losses first.
  auto text = [](const fs::path& path) { return qv_model::utf8::lossy(path.string()); };
  return ToolOutcome::success(pretty(json{
      {"folder", folder.folder},
      {"has_policy", folder.exists},
      {"note", "Write the policy to policy_file and each skill to skills_folder/<name>/SKILL.md. They count for this "
               "project's streams driven on this computer while the target branch has no .quorvell/policy.toml; "
               "Quorvell records the policy in each stream, so reviewers see the same gates. target_has_policy is "
               "null until the branch has a commit of its own."},
      {"policy_file", text(place / "policy.toml")},
      {"skills", folder.skills},
      {"skills_folder", text(place / "skills")},
      {"target_has_policy", std::move(target_has_policy)},
  }));
}

// Needs no engine or stream state: the guides come from guide_skills, and the topic has to match
// one exactly. A missing topic is looked up as empty text.
ToolOutcome guide(Engine&, const Call& call) {
  std::string topic = args::text(call.args, "topic").value_or("");
  for (const GuideSkill& skill : guide_skills()) {
    if (skill.topic == topic) return ToolOutcome::success(guide_body(skill.text));
  }
  // These topic names are written out by hand, so they have to be kept in step with guide_skills.
  return ToolOutcome::failure("no guide " + topic + "; there are commit-message, quorvell-help, quorvell-policy");
}

}  // namespace qv_client_core::mcp
