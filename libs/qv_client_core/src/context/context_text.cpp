// The words of the stream context: one text per item and the block around
// them, kept near a fixed size however long the stream grows.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "qv_client_core/context/context.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::context {
namespace {

// All sizes here count bytes, not characters. The budget covers the item texts; the tags, the
// introduction and the line breaks between items come on top.
constexpr std::size_t kBudget = 120000;
constexpr std::size_t kShortClip = 300;
constexpr std::size_t kMessageClip = 4000;
constexpr std::size_t kPromptClip = 4000;
constexpr std::size_t kReplyClip = 6000;
constexpr std::size_t kToolsClip = 1500;
constexpr std::size_t kShortId = 10;

// True for the second and later bytes of a UTF-8 character, whose top two bits are 10. Of the two
// bytes of "é", 0xC3 is a start and 0xA9 a continuation.
bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) == 0x80; }

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  return fmt::format("{}", fmt::join(parts, between));
}

std::string stamp(std::uint64_t time) { return "- [" + utc(time) + "] "; }

std::string text_of(const Message& message) {
  return stamp(message.time) + message.author + " wrote: " + clip(message.text, kMessageClip);
}

std::string text_of(const FilesOutside& files) {
  return stamp(files.time) + "Files were changed outside the agent: " + joined(files.files, ", ");
}

std::string text_of(const RepoMoved& moved) {
  auto commit = [](const std::optional<std::string>& id) { return id ? short_id(*id) : "an unknown commit"; };
  std::string text = stamp(moved.time) + "The repository is now on " + moved.branch.value_or("a detached HEAD") +
                     " at " + commit(moved.to) + " (the previous turn was at " + commit(moved.from) + ").";
  // HEAD moved, yet no commits were recorded between the two ends, so the text says so instead of
  // leaving an empty list.
  if (moved.commits.empty()) return text + " No new commits in between: HEAD was switched or reset.";
  text += " Commits since then:";
  for (const std::string& line : moved.commits) text += "\n    " + line;
  return text;
}

std::string text_of(const Squash& squash) {
  std::vector<std::string> old;
  for (const std::string& id : squash.old) old.push_back(short_id(id));
  return stamp(squash.time) + "The branch's commits " + joined(old, ", ") + " were squashed into " +
         short_id(squash.new_) + " \"" + squash.subject + "\".";
}

std::string text_of(const Summary& summary) {
  return stamp(summary.time) + "Summary of the stream up to here (the earlier history was compressed into it):\n" +
         indent(summary.text);
}

std::string text_of(const Note& note) { return stamp(note.time) + note.text; }

std::string text_of(const Origin& origin) {
  return "- This stream continues earlier work from the stream \"" + origin.title + "\". Summary of that work:\n" +
         indent(origin.summary);
}

// The prompt line is written even when the prompt is empty; the other lines appear only when there
// is something to show. The file list is not clipped, so a turn that touched very many files can
// grow long enough to need `short_text`.
std::string text_of(const Turn& turn) {
  std::string text = stamp(turn.time) + "Turn by " + turn.author;
  if (turn.agent) text += " with " + *turn.agent;
  if (!turn.config.empty()) text += " (" + joined(turn.config, ", ") + ")";
  text += ":\n  Prompt: " + clip(turn.prompt, kPromptClip);
  if (!turn.attached.empty()) text += "\n  Attached: " + joined(turn.attached, ", ");
  if (!turn.reply.empty()) text += "\n  Reply: " + clip(turn.reply, kReplyClip);
  // Joined first and clipped after, so the limit applies to the whole list and not to each tool.
  if (!turn.tools.empty()) text += "\n  Tools: " + clip(joined(turn.tools, "; "), kToolsClip);
  if (!turn.files.empty()) text += "\n  Files: " + joined(turn.files, ", ");
  if (turn.outcome) text += "\n  Outcome: " + *turn.outcome;
  return text;
}

// What stands for an item whose full text does not fit; `full_text` is that full text.
std::string short_text(const Item& item, std::string_view full_text) {
  if (const auto* message = std::get_if<Message>(&item)) {
    return stamp(message->time) + message->author + " wrote: " + clip(message->text, kShortClip);
  }
  if (const auto* turn = std::get_if<Turn>(&item)) {
    // Files shrink to a count here, and agent, settings, tools and outcome are dropped, which
    // bounds the size whatever the turn did.
    return fmt::format("{}Turn by {}: \"{}\" -> \"{}\" ({} files changed)", stamp(turn->time), turn->author,
                       clip(turn->prompt, kShortClip), clip(turn->reply, kShortClip), turn->files.size());
  }
  // The other items begin with their most telling words, so the start of the full text will do.
  return clip(full_text, kShortClip);
}

constexpr std::string_view kSinceLastTurn =
    "Since your last turn in this Quorvell stream, the following happened (oldest first). Take it into account "
    "for the request that follows.";

}  // namespace

// Rounds down to the minute: 90061000 ms is one day, one hour, one minute and one second, and
// gives "1970-01-02 01:01Z".
std::string utc(std::uint64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(ms)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{floor<minutes>(at - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count());
}

// Trims first, then keeps at most n bytes without splitting a UTF-8 character; the ellipsis is
// added beyond n. For "aé" (three bytes) and n = 2, the cut falls inside "é", moves back to 1 and
// gives "a…".
std::string clip(std::string_view text, std::size_t n) {
  text = qv_model::utf8::trim(text);
  if (text.size() <= n) return std::string(text);
  // Reading the byte at `cut` is within bounds because the text is longer than n at this point.
  std::size_t cut = n;
  while (cut > 0 && continues_character(text[cut])) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

// Puts four spaces before each line, empty ones included, so that a multi-line text stays visibly
// part of its item. A final line break is dropped: "a\nb\n" gives two lines and no third, and
// empty text stays empty.
std::string indent(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (start > 0) out += '\n';
    out += "    ";
    out += line;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string short_id(std::string_view commit) { return std::string(qv_model::utf8::first(commit, kShortId)); }

std::string full(const Item& item) {
  // Every alternative of Item needs a `text_of` overload, or this does not compile.
  return std::visit([](const auto& told) { return text_of(told); }, item);
}

// Gives nullopt when there is nothing to tell, so the caller gets no empty block. The title is
// used only for a session that is new to the stream.
std::optional<std::string> render(const std::vector<Item>& items, bool since_last_turn, std::string_view title) {
  if (items.empty()) return std::nullopt;
  std::vector<std::string> kept;
  std::size_t used = 0;
  std::size_t omitted = 0;
  // Runs from the newest item back so that recent events get the budget first. With 119000 bytes
  // used, a turn of 5000 does not fit in full, but its short form of 700 does and brings the total
  // to 119700.
  for (auto item = items.rbegin(); item != items.rend(); ++item) {
    std::string text = full(*item);
    if (used + text.size() > kBudget) text = short_text(*item, text);
    if (used + text.size() > kBudget) {
      // An older, smaller item may still fit.
      ++omitted;
      continue;
    }
    used += text.size();
    kept.push_back(std::move(text));
  }

  std::string block = "<stream-context>\n";
  if (since_last_turn) {
    block += kSinceLastTurn;
  } else {
    block += "You are continuing the Quorvell stream \"" + std::string(title) +
             "\". This agent session is new, so here is the stream's history so far (oldest first): your own earlier "
             "work and the team's conversation. Continue from it.";
  }
  block += "\n\n";
  if (omitted > 0) block += fmt::format("- ({} earlier items omitted to fit)\n", omitted);
  // The texts were collected newest first, so walking them backwards restores the oldest-first
  // order the introduction promises.
  for (auto text = kept.rbegin(); text != kept.rend(); ++text) {
    block += *text;
    block += '\n';
  }
  block += "</stream-context>";
  return block;
}

}  // namespace qv_client_core::context
