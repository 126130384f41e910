/*
 * Turns a finished turn into one short line per step and records the lines as annotations. The
 * steps come from the engine, with the turn's diff added as a last item. They go to the summarizer
 * as a numbered list, and the numbers in its answer lead back to the items. The engine is locked
 * only to gather and to record, not while the diff is computed or the agent answers, so other work
 * can go on meanwhile.
 */
#include "qv_client_core/context/turn_summaries.hpp"

#include <charconv>
#include <optional>

#include "qv_client_core/engine/now.hpp"
#include "qv_client_core/history/annotate.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::context::summaries {

namespace {

constexpr std::size_t kPatchChars = 800;
constexpr std::size_t kChangesBytes = 4000;

constexpr std::string_view kChangesOpening =
    "What the turn changed in the files (unified diff, shortened). Say what changed for the code's users or readers, "
    "not that files were changed:\n";
constexpr std::string_view kPromptOpening =
    "Write one short line per numbered item below: the story of a turn of work as its reader follows it, saying what "
    "was done and what came of it (found, fixed, built, passed, failed), not which tools ran. Do not use tools. Answer "
    "with exactly one line per item, formatted \"[n] summary\": past tense, at most 12 words, plain language, no code or "
    "file contents.\n";

// "12" or "+12"; nothing else.
std::optional<std::size_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  // from_chars stops at the first character that is no digit, so the end is compared too: "12a" is
  // refused, as is a number too large for size_t.
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string changes_text(const std::vector<history::diff::FileDiffView>& files) {
  std::string text(kChangesOpening);
  for (const history::diff::FileDiffView& file : files) {
    text += file.op + " " + file.path + " (+" + std::to_string(file.additions) + " -" + std::to_string(file.deletions) +
            ")\n";
    text += qv_model::utf8::first(file.patch, kPatchChars);
    text += '\n';
    // Checked after a file is added, so the first file is always in and the text may pass the
    // limit by one file's share.
    if (text.size() > kChangesBytes) break;
  }
  return text;
}

std::string prompt_of(const std::vector<Item>& items) {
  std::string prompt(kPromptOpening);
  for (std::size_t n = 0; n < items.size(); ++n) {
    // Numbers start at 1; lines_of checks against that and summarize_turn subtracts it again.
    prompt += "\n[" + std::to_string(n + 1) + "] " + items[n].second + "\n";
  }
  return prompt;
}

// Reads "[2] Fixed the build." as 2 and "Fixed the build". Lines without a bracketed number, with
// a number outside 1 to `items` or with no text are skipped, so chatter around the list does no
// harm. When a number comes twice the later line wins.
std::map<std::size_t, std::string> lines_of(std::string_view answer, std::size_t items) {
  std::map<std::size_t, std::string> lines;
  while (!answer.empty()) {
    std::size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end);
    answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
    line = qv_model::utf8::trim(line);
    if (!line.starts_with('[')) continue;
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) continue;
    auto n = whole_number(qv_model::utf8::trim(line.substr(1, close - 1)));
    if (!n) continue;
    std::string_view rest = qv_model::utf8::trim(line.substr(close + 1));
    while (rest.ends_with('.')) rest.remove_suffix(1);
    rest = qv_model::utf8::trim(rest);
    if (*n >= 1 && *n <= items && !rest.empty()) lines[*n] = std::string(rest);
  }
  return lines;
}

// Gives up quietly when there is nothing to tell or no answer comes; the turn is then left without
// these lines.
void summarize_turn(const FinishedTurn& turn, context::summarizer::Summarizer& summarizer, qv_model::Locked<Engine>& engine,
                    Sink* sink) {
  std::vector<Item> items;
  std::optional<history::diff::DiffRange> range;
  {
    auto held = engine.lock();
    auto groups = history::annotate::tool_groups(*held, turn.stream, turn.turn);
    if (!groups) return;
    items = std::move(*groups);
    // The diff is an extra: without a root or a range the tool groups are still summarized.
    if (auto root = history::diff::diff_root(*held, turn.stream)) {
      history::diff::DiffScope scope{.kind = history::diff::DiffScope::Kind::Turn, .turn = turn.turn};
      if (auto found = history::diff::diff_range_in(*held, turn.stream, scope, *root)) range = std::move(*found);
    }
  }
  if (range) {
    if (auto view = history::diff::compute(*range); view && !view->files.empty()) {
      // Added last, so the numbers of the tool groups stay as they were.
      items.emplace_back("changes:" + turn.turn, changes_text(view->files));
    }
  }
  if (items.empty()) return;
  auto answer = summarizer.ask(prompt_of(items), context::summarizer::Cheapest{});
  if (!answer) return;
  auto lines = lines_of(answer->text, items.size());
  bool recorded = false;
  {
    auto held = engine.lock();
    for (const auto& [n, line] : lines) {
      // `n - 1` stays in range because lines_of let through only 1 to items.size().
      qv_model::Annotation note{.target = items[n - 1].first, .text = line, .model = answer->model};
      // record stands left of the `||` so that it runs for every line; the other way round, the
      // first success would skip the rest.
      recorded = held->record(turn.stream, note, TxnId::new_(), now_ms()).has_value() || recorded;
    }
  }
  // Told once for all lines, after the lock is released, and only if at least one was recorded.
  if (recorded && sink) sink->stream_changed(turn.stream);
}

// Takes one turn at a time until recv yields nothing more. The shared pointers are held by value,
// which keeps the summarizer, engine and sink alive as long as the loop runs.
void summarize_turns(qv_model::Receiver<FinishedTurn> turns, std::shared_ptr<context::summarizer::Summarizer> summarizer,
                     std::shared_ptr<qv_model::Locked<Engine>> engine, std::shared_ptr<Sink> sink) {
  while (auto turn = turns.recv()) summarize_turn(*turn, *summarizer, *engine, sink.get());
}

}  // namespace qv_client_core::context::summaries
