/*
 * Gives a check its answer without an agent: from a script the rule names, or from the
 * architecture and CRAP of the changes. `poll` runs the script in a process group of its own while
 * two threads read its outputs, and `polled_verdict` finds the JSON verdict in what it printed.
 * `judge_architecture` computes the findings itself. Both end by passing a report to
 * `record_for_run` or by returning a note for whoever looks next; a failure found under a rule
 * with `fix` goes into such a note and is not recorded.
 */
#include "qv_client_core/checks/answer.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "qv_agent/client.hpp"
#include "qv_client_core/architecture/change.hpp"
#include "qv_client_core/checks/crap.hpp"
#include "qv_client_core/review/personal.hpp"
#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_client_core/review/check_report.hpp"
#include "qv_model/strict_json.hpp"
#include "qv_model/threads.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::checks {

namespace fs = std::filesystem;
using review::CheckReport;

namespace {

constexpr std::size_t kDetailLimit = 300;

// One output of the script, read on a thread of its own into memory that
// outlives the check thread's interest in it: a daemon the script left may
// hold the pipe open for as long as it likes.
struct Output {
  std::mutex lock;
  std::condition_variable ended;
  std::string bytes;
  // Set last and under the lock, once the pipe has ended or failed; `bytes` does not change after
  // it.
  bool done = false;
  bool failed = false;
};

// Keeps the last `limit` bytes (the end of standard output) or the first (the start of standard error).
void read_into(int fd, const std::shared_ptr<Output>& output, std::size_t limit, bool keep_tail) {
  char buffer[65536];
  while (true) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Taken after the read returns, so a read that blocks does not keep `taken` waiting past its
    // deadline.
    std::lock_guard held(output->lock);
    if (got <= 0) {
      output->failed = got < 0;
      break;
    }
    output->bytes.append(buffer, static_cast<std::size_t>(got));
    // Reading goes on past the limit, since a script would block on a full pipe that nobody
    // empties.
    if (output->bytes.size() > limit) {
      if (keep_tail) {
        output->bytes.erase(0, output->bytes.size() - limit);
        // A cut inside a character would make the rest read as invalid.
        std::size_t start = 0;
        // With a limit of 4, `aéxyz` (six bytes) is cut to the second byte of `é` and `xyz`; that
        // byte is skipped and `xyz` stays.
        while (start < output->bytes.size() && start < 4 &&
               (static_cast<unsigned char>(output->bytes[start]) & 0xc0) == 0x80)
          ++start;
        output->bytes.erase(0, start);
      } else {
        // Nor may the cut of the start end inside one.
        std::size_t end = limit;
        while (end > 0 && (static_cast<unsigned char>(output->bytes[end]) & 0xc0) == 0x80) --end;
        output->bytes.resize(end);
      }
    }
  }
  ::close(fd);
  std::lock_guard held(output->lock);
  output->done = true;
  output->ended.notify_all();
}

// What was read by the deadline, as text: empty when reading failed or is not UTF-8.
std::string taken(const std::shared_ptr<Output>& output, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock held(output->lock);
  // At the deadline the wait gives up and what has arrived so far is used, even if the pipe is
  // still open.
  output->ended.wait_until(held, deadline, [&] { return output->done; });
  if (output->failed || !qv_model::utf8::valid(output->bytes)) return {};
  return output->bytes;
}

// Hands the descriptor over to the thread, which closes it at the end of its reading.
std::shared_ptr<Output> start_reader(int fd, std::size_t limit, bool keep_tail) {
  auto output = std::make_shared<Output>();
  try {
    qv_model::spawn_detached("check-output", [fd, output, limit, keep_tail] { read_into(fd, output, limit, keep_tail); });
  } catch (const std::system_error&) {
    throw std::runtime_error("failed to spawn thread");
  }
  return output;
}

// The folder of the rule's skill: a personal skill file wins over the workspace's
// `.claude/skills`. A personal file without a parent folder ends the search with nothing, and so
// does a skill found in neither place.
std::optional<fs::path> skill_folder(qv_model::Locked<Engine>& engine, const std::string& stream,
                                     const fs::path& workspace, const review::CheckRun& run) {
  if (!run.rule.skill) return std::nullopt;
  {
    auto locked = engine.lock();
    if (auto file = review::personal::personal_skill_file(*locked, stream, *run.rule.skill)) {
      if (!file->has_parent_path()) return std::nullopt;
      return file->parent_path();
    }
  }
  const auto folder = workspace / ".claude" / "skills" / *run.rule.skill;
  std::error_code error;
  if (fs::is_directory(folder, error)) return folder;
  return std::nullopt;
}

std::string backquoted(std::string_view command) { return fmt::format("`{}`", command); }

// The run's script, or why it gave no verdict.
std::expected<CheckReport, std::string> run_script(qv_model::Locked<Engine>& engine, const std::string& stream,
                                                   const fs::path& workspace, const review::CheckRun& run,
                                                   const PollLimits& limits) {
  // The rule must have a `poll` command; that is not checked here.
  const std::string& command = *run.rule.poll;
  const auto skill = skill_folder(engine, stream, workspace, run);
  qv_git::process::Command script{.program = "sh", .args = {"-c", command}};
  script.cwd = workspace.string();
  script.set_env("QUORVELL_CHECK", run.rule.name)
      .set_env("QUORVELL_HEAD", run.head)
      .set_env("QUORVELL_BRANCH", run.branch)
      .set_env("QUORVELL_TARGET", run.target)
      .set_env("QUORVELL_SKILL_DIR", skill ? skill->string() : std::string());
  // A group of its own, recorded with the agents' groups: the time limit, the
  // script's own end and the program's end each stop whatever it started too.
  auto child = qv_agent::client::spawn_owned_group(script);
  if (!child) return std::unexpected(fmt::format("could not start {}: {}", backquoted(command), qv_git::process::describe(child.error())));
  const pid_t group = child->pid();
  // Reaped only after the kill, so that the group's number cannot have gone to another meanwhile.
  auto end_group = [&] {
    ::kill(-group, SIGKILL);
    (void)child->wait();
    qv_agent::client::group_ended(group);
  };
  auto out = start_reader(child->take_stdout(), limits.output_tail, true);
  auto err = start_reader(child->take_stderr(), limits.error_head, false);
  const auto began = std::chrono::steady_clock::now();
  std::optional<qv_git::process::ExitStatus> status;
  while (true) {
    // The status is taken before the group is killed, so the kill cannot pass for the script's own
    // end. Killing the group also ends children that still hold the output pipes, unless they
    // moved to another group. The exit is looked at before the time, so a script that ended during
    // the last sleep still counts.
    if (auto exited = qv_agent::client::exit_status_of(group)) {
      status = *exited;
      end_group();
      break;
    }
    if (std::chrono::steady_clock::now() - began > limits.time) {
      end_group();
      // The limit is shown in whole minutes, rounded down: 90 seconds reads as 1.
      return std::unexpected(fmt::format("{} did not finish in {} minutes", backquoted(command),
                                         std::chrono::duration_cast<std::chrono::minutes>(limits.time).count()));
    }
    std::this_thread::sleep_for(limits.look_every);
  }
  // One deadline serves both outputs, so waiting for the two together takes `outputs_after_exit`
  // at the longest.
  const auto deadline = std::chrono::steady_clock::now() + limits.outputs_after_exit;
  const std::string output = taken(out, deadline);
  const std::string error = taken(err, deadline);
  if (!status->success()) {
    return std::unexpected(
        fmt::format("{} failed ({}): {}", backquoted(command), status_text(*status), failure_detail(error, output)));
  }
  return polled_verdict(command, output);
}

}  // namespace

// An exit code is shown as it is; without one the signal is, as in `signal: 9 (SIGKILL)`. A number
// `sigabbrev_np` has no name for is shown alone.
std::string status_text(const qv_git::process::ExitStatus& status) {
  if (status.code) return fmt::format("exit status: {}", *status.code);
  const char* name = ::sigabbrev_np(status.signal);
  return fmt::format("signal: {}{}{}", status.signal, name ? fmt::format(" (SIG{})", name) : "",
                     status.core_dumped ? " (core dumped)" : "");
}

std::string failure_detail(std::string_view error, std::string_view output) {
  std::string_view detail = qv_model::utf8::trim(error);
  if (detail.empty()) {
    // Standard error said nothing, so the last line of the output that is not blank is used,
    // searched from the end: `one\ntwo\n\n` gives `two`.
    while (!output.empty()) {
      auto end = output.rfind('\n');
      std::string_view line = end == std::string_view::npos ? output : output.substr(end + 1);
      output = end == std::string_view::npos ? std::string_view() : output.substr(0, end);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!qv_model::utf8::trim(line).empty()) {
        detail = qv_model::utf8::trim(line);
        break;
      }
    }
  }
  if (qv_model::utf8::length(detail) <= kDetailLimit) return std::string(detail);
  return std::string(qv_model::utf8::first(detail, kDetailLimit)) + "…";
}

std::expected<CheckReport, std::string> polled_verdict(std::string_view command, std::string_view output) {
  const std::string_view text = qv_model::utf8::trim_end(output);
  // Tries each `{` in turn as the start of an object that runs to the end of the output, so text
  // before the verdict is allowed and text after it is not. For `saw {3} {"verdict":"pass"}` the
  // first try does not parse and the second gives the verdict. An outer object is tried before
  // those inside it.
  for (auto at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    // Each key once; "reason" is another name of "summary".
    auto json = qv_model::strict_json::parse(text.substr(at));
    if (!json || !json->is_object()) continue;
    CheckReport report;
    bool verdict = false, summary = false, readable = true;
    for (const auto& [key, value] : json->items()) {
      if (key == "verdict") {
        readable = value.is_string();
        if (readable) report.verdict = value.get<std::string>();
        verdict = true;
      } else if (key == "summary" || key == "reason") {
        // `summary` and `reason` fill the same field, so an object with both is refused, as is one
        // whose value is no text.
        readable = !summary && value.is_string();
        if (readable) report.summary = value.get<std::string>();
        summary = true;
      } else if (key == "url") {
        readable = value.is_null() || value.is_string();
        if (value.is_string()) report.url = value.get<std::string>();
      } else if (key == "recheck_after_minutes") {
        // Null counts as not given; a negative number or a fraction makes the object unreadable.
        readable = value.is_null() || value.is_number_unsigned() ||
                   (value.is_number_integer() && value.get<std::int64_t>() >= 0);
        if (readable && !value.is_null()) report.recheck_after_minutes = value.get<std::uint64_t>();
      }
      if (!readable) break;
    }
    // An object that cannot be used sends the search on to the next `{`, while a readable one with
    // an unknown verdict ends it with an error that names the word.
    if (!readable || !verdict) continue;
    if (report.verdict != "pass" && report.verdict != "fail" && report.verdict != "pending") {
      return std::unexpected(
          fmt::format("{} reported a verdict that is not pass, fail or pending: {}", backquoted(command), report.verdict));
    }
    return report;
  }
  return std::unexpected(fmt::format("{} did not end with a verdict in JSON", backquoted(command)));
}

// False means nothing was recorded. The head is compared and the report written under one lock, so
// the head cannot move in between through the engine; the sink hears of it after the lock is
// released.
bool record_for_run(qv_model::Locked<Engine>& engine, Sink& sink, const std::string& stream,
                    const review::CheckRun& run, const CheckReport& report) {
  {
    auto locked = engine.lock();
    // A verdict belongs to the head it looked at; a newer head gets its own run.
    auto current = review::check_run(*locked, stream, run.rule.name);
    if (!current || current->head != run.head) return false;
    if (!review::record_report(*locked, stream, run.rule.name, report, now_ms())) return false;
  }
  sink.stream_changed(stream);
  return true;
}

// Ends with a note when the script gave no answer or found a failure under a rule with `fix`;
// otherwise the report is offered to `record_for_run`, whose answer decides between `recorded` and
// `unrecorded`.
Ended poll(qv_model::Locked<Engine>& engine, Sink& sink, const std::string& stream, const fs::path& workspace,
           const review::CheckRun& run, const PollLimits& limits) {
  auto report = run_script(engine, stream, workspace, run, limits);
  if (!report) {
    return {.kind = Ended::Kind::note,
            .note = "The check's own script could not answer this time (" + report.error() + "); look yourself."};
  }
  if (report->verdict == "fail" && run.rule.fix) {
    std::string note = "The check's own script looked first and found it failing: " +
                       std::string(qv_model::utf8::trim(report->summary));
    if (report->url) note += " (" + *report->url + ")";
    return {.kind = Ended::Kind::note,
            .note = note + " Judge that, and fix what the change caused where the instructions allow; otherwise "
                           "report the failure."};
  }
  report->needs_author = false;
  if (record_for_run(engine, sink, stream, run, *report)) return {.kind = Ended::Kind::recorded, .note = {}};
  return {.kind = Ended::Kind::unrecorded, .note = {}};
}

// An empty `kinds` looks for every kind. Kept findings are counted whatever their kind, and their
// number is mentioned only when there is no new finding.
Judged judged_findings(const std::vector<const qv_arch::graph::Finding*>& findings,
                       const std::vector<std::string>& kinds) {
  std::vector<const qv_arch::graph::Finding*> fresh;
  std::size_t kept = 0;
  for (const auto* finding : findings) {
    if (finding->status == qv_arch::graph::Status::kept) ++kept;
    if (finding->status != qv_arch::graph::Status::new_) continue;
    const auto kind = qv_arch::graph::name(finding->kind);
    if (kinds.empty() || std::ranges::find(kinds, kind) != kinds.end()) fresh.push_back(finding);
  }
  if (fresh.empty()) {
    std::string message = "The changes make no new finding the check looks for";
    if (kept > 0) message += fmt::format("; {} found before them stay", kept);
    return {.message = message + ".", .any_new = false};
  }
  std::vector<std::string_view> shown;
  for (std::size_t at = 0; at < fresh.size() && at < 5; ++at) shown.push_back(fresh[at]->message);
  std::string message = fresh.size() == 1 ? std::string("1 new finding") : fmt::format("{} new findings", fresh.size());
  message += ": " + fmt::format("{}", fmt::join(shown, "; "));
  // Seven new findings show the first five and then `, and 2 more`.
  if (fresh.size() >= 6) message += fmt::format(", and {} more", fresh.size() - 5);
  return {.message = message + ".", .any_new = true};
}

Ended judge_architecture(qv_model::Locked<Engine>& engine, Sink& sink, const std::string& stream,
                         const review::CheckRun& run) {
  const auto& listed = *run.rule.architecture;
  std::vector<std::string> kinds;
  for (const auto& entry : listed) {
    if (entry != "crap") kinds.push_back(entry);
  }
  // `crap` is no kind of finding but asks for the CRAP score. An empty list looks for findings of
  // every kind and takes CRAP along without being strict; `crap` alone skips the findings; other
  // kinds without `crap` skip the score.
  const bool strict = kinds.size() != listed.size();
  // Being unable to read counts as a failing check, and is reported as one even under a rule with
  // `fix`.
  auto unread = [&](const std::string& why) {
    CheckReport report{.verdict = "fail", .summary = "The architecture could not be read: " + why};
    record_for_run(engine, sink, stream, run, report);
    return Ended{.kind = Ended::Kind::recorded, .note = {}};
  };
  history::diff::DiffRange range;
  {
    auto locked = engine.lock();
    auto root = history::diff::diff_root(*locked, stream);
    if (!root) return unread(root.error().text());
    auto made = history::diff::diff_range_in(*locked, stream, history::diff::DiffScope{.kind = history::diff::DiffScope::Kind::Branch}, *root);
    if (!made) return unread(made.error().text());
    range = std::move(*made);
  }
  auto settled = range.settled();
  if (!settled) return unread(settled.error().text());

  Judged judged;
  if (!(strict && kinds.empty())) {
    auto view = architecture::compute(*settled);
    if (!view) return unread(view.error().text());
    auto code = architecture::code(*settled);
    if (!code) return unread(code.error().text());
    // The pointers refer into `view` and `code`, so they must not outlast this block; the message
    // in `judged` is built as new text.
    std::vector<const qv_arch::graph::Finding*> findings;
    for (const auto& finding : view->findings) findings.push_back(&finding);
    for (const auto& finding : code->findings) findings.push_back(&finding);
    judged = judged_findings(findings, kinds);
  }
  CheckReport report{.verdict = judged.any_new ? "fail" : "pass", .summary = judged.message};
  if (listed.empty() || strict) {
    // The policy the run came from, never the checkout's copy an agent may have edited.
    auto crap = checks::crap::check_verdict(*settled, run.crap, strict);
    if (!crap) return unread(crap.error().text());
    // A new finding already fails the check, so the CRAP verdict counts only without one. Where
    // CRAP gives no verdict, the findings' own answer stands.
    if (!judged.any_new && *crap) {
      report.verdict = (*crap)->verdict;
      report.summary = judged.message.empty()        ? (*crap)->summary
                       : (*crap)->summary.empty()    ? judged.message
                                                     : judged.message + " " + (*crap)->summary;
    }
  }
  if (report.verdict == "fail" && run.rule.fix) {
    return {.kind = Ended::Kind::note,
            .note = "Quorvell judged the architecture of the changes and the check fails: " + report.summary +
                    " Fix what the changes make (the architecture tool says where, and what would end each), commit, "
                    "then report the verdict."};
  }
  record_for_run(engine, sink, stream, run, report);
  return {.kind = Ended::Kind::recorded, .note = {}};
}

}  // namespace qv_client_core::checks
