// What an agent session is told about its stream: which events of the log are
// told, grouped into which items, and what the session already knows and so
// does not hear again.

#include "qv_client_core/context/context.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/review/comments.hpp"
#include "qv_client_core/review/detour.hpp"
#include "qv_client_core/review/undo_target.hpp"

namespace qv_client_core::context {

using qv_model::Event;
using qv_model::Hash32;
using qv_model::KnownKind;
using qv_model::Payload;

// A device that appears twice in the cursor keeps the seq of its last entry, since each insert
// replaces the one before.
Through through_of(const std::vector<qv_model::CursorEntry>& cursor) {
  Through through;
  for (const qv_model::CursorEntry& entry : cursor) through.insert_or_assign(entry.device, entry.seq);
  return through;
}

// The recorded seq is inclusive: with a through of {A: 5}, events 1 to 5 of device A are covered,
// event 6 is not, and nothing from device B is. An absent through covers no event, which is how a
// session without any history gets told everything.
bool covers(const std::optional<Through>& through, const Event& event) {
  if (!through) return false;
  auto found = through->find(event.header().device.to_string());
  return found != through->end() && event.header().device_seq <= found->second;
}

namespace {

// Turns a payload that does not parse as R into nullopt and drops the error, so in `take` an
// unreadable record adds nothing and the telling goes on.
template <class R>
std::optional<R> read(const Payload& payload) {
  auto record = qv_model::from_payload<R>(payload);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// A turn folded into a detour, as the telling needs it.
struct DetourEntry {
  std::string id;
  std::uint64_t turns = 0;
  std::string lesson;
  bool hidden = false;  // left out without a note
};

// The folded turns of the stream, each with the detour that folds it. A
// check's earlier looks are hidden: its latest look is told on its own.
std::map<std::string, DetourEntry> detoured_turns(const StreamLog& log) {
  std::map<std::string, DetourEntry> detoured;
  for (auto& [turn, view] : review::detour::turn_detours(review::detour::detours_of(log))) {
    // Each folded turn carries the size of its whole detour, not a share of it. The one note told
    // for the detour can therefore give the full count whichever of its turns comes up first.
    detoured.emplace(turn, DetourEntry{view.id, view.turns.size(), std::move(view.lesson), view.check});
  }
  return detoured;
}

// The latest annotation text of each target, in target order.
std::vector<std::pair<std::string, std::string>> annotations_of(const StreamLog& log) {
  // Later annotations replace earlier ones of the same target because the log is walked in its own
  // order. The map also sorts by target, which fixes the order in which `add_tool_notes` finds the
  // lines of one turn.
  std::map<std::string, std::string> latest;
  for (const Event* event : log.ordered_of(KnownKind::annotation)) {
    if (auto annotation = qv_log::decoded<qv_model::Annotation>(log, *event)) {
      latest.insert_or_assign(std::move(annotation->target), std::move(annotation->text));
    }
  }
  return {std::make_move_iterator(latest.begin()), std::make_move_iterator(latest.end())};
}

// What one event adds to its turn's item.
struct Start {
  std::string agent;
  std::vector<std::string> config;
};
struct PromptText {
  std::string text;
};
struct Attached {
  std::string name;
};
struct Reply {
  std::string text;
};
struct Tool {
  std::string title;
};
struct File {
  std::string change;
};
struct Outcome {
  std::optional<std::string> value;
};
using TurnPart = std::variant<Start, PromptText, Attached, Reply, Tool, File, Outcome>;

void apply(Turn& turn, Start part) {
  turn.agent = std::move(part.agent);
  turn.config = std::move(part.config);
}
// A second prompt in the same turn replaces the first, unlike replies, tools and files, which
// accumulate.
void apply(Turn& turn, PromptText part) { turn.prompt = std::move(part.text); }
void apply(Turn& turn, Attached part) { turn.attached.push_back(std::move(part.name)); }
// An agent may speak several times in a turn. The messages become one reply, a line break between
// them: "Looking" and then "Done" give "Looking\nDone".
void apply(Turn& turn, Reply part) {
  if (!turn.reply.empty()) turn.reply += '\n';
  turn.reply += part.text;
}
void apply(Turn& turn, Tool part) { turn.tools.push_back(std::move(part.title)); }
void apply(Turn& turn, File part) { turn.files.push_back(std::move(part.change)); }
void apply(Turn& turn, Outcome part) { turn.outcome = std::move(part.value); }

// The working state of one telling.
struct Telling {
  std::optional<Through> told_through;    // what the session was told already
  std::optional<Through> summary_through;  // what the latest summary stands in for
  std::vector<std::pair<std::string, std::string>> tool_notes;  // annotations by target
  std::vector<Item> items;
  // Borrowed from the caller. It has to outlive the telling, as do the events `comment_origins`
  // points to.
  const StreamLog* log = nullptr;
  std::set<std::string> own_turns;
  std::set<std::string> reverted;
  std::set<std::string> check_turns;
  std::map<std::string, DetourEntry> detoured;
  std::map<std::pair<std::string, std::string>, Hash32> latest_checks;  // (gate, head) -> latest result
  std::map<std::string, engine::comments::CommentState> comments;
  std::map<std::string, const Event*> comment_origins;  // the comment's "add" event
  // Maps a turn id to its position in `items`. Positions stay valid because items are only
  // appended; inserting or erasing in the middle would make `turn` fetch the wrong item.
  std::map<std::string, std::size_t> turn_index;
  std::set<std::string> told_detours;
  std::set<std::string> told_comments;

  static EngineResult<Telling> new_(const Engine& engine, std::string_view stream, const StreamLog& log,
                                    std::string_view session);
  void take(const Event& event);
  // The pointer leads into `items`, so it is good only until the next item is appended. Use it at
  // once and do not keep it. Null means that the turn is not to be told.
  Turn* turn(const std::string& turn_id, std::uint64_t time, const std::string& author);

 private:
  void add_part(const std::string& turn_id, const Event& event, TurnPart part);
  void add_tool_notes(const std::string& turn_id, const Event& event);
  void add_file_outside(std::string change, std::uint64_t time);
  void review_note(const Event& event, const qv_model::Review& review);
  void check_note(const Event& event, const qv_model::GateResult& result);
  void comment_note(const Event& event, const qv_model::Comment& comment);
};

// Gathers everything that needs the whole log before a single event is told, because `take` asks
// questions only later events can answer: whether a turn was reverted or folded, whether a check
// has a newer result, how a comment ended up. A failure to work out the reverted turns or the
// comment states ends the telling with that error.
EngineResult<Telling> Telling::new_(const Engine& engine, std::string_view stream, const StreamLog& log,
                                    std::string_view session) {
  Telling telling;
  telling.log = &log;
  for (const Event* event : log.ordered_of(KnownKind::prompt)) {
    auto prompt = qv_log::decoded<qv_model::Prompt>(log, *event);
    if (prompt && prompt->check) telling.check_turns.insert(prompt->turn_id);
  }

  // The fresh key names no session even should a record carry it: the whole
  // history must not lose turns to a session that happens to share the name.
  if (session != kFresh) {
    // Walked from the newest fork back, so the latest fork into this session sets the starting
    // point. It matters only until the session has a turn of its own, as the loop below overwrites
    // it.
    auto forks = log.ordered_of(KnownKind::session_forked);
    for (auto event = forks.rbegin(); event != forks.rend(); ++event) {
      auto fork = qv_log::decoded<qv_model::SessionForked>(log, **event);
      if (!fork || fork->session != session) continue;
      telling.told_through = through_of(fork->through);
      break;
    }
    // Each start of this session replaces the previous value, so the last one decides what was
    // told already. The ids of all its turns are collected too: the session's own work is not
    // repeated to it, even where the context of its last turn does not cover those events.
    for (const Event* event : log.ordered_of(KnownKind::turn_start)) {
      auto start = qv_log::decoded<qv_model::TurnStart>(log, *event);
      if (!start || start->session != session) continue;
      telling.own_turns.insert(start->turn_id);
      telling.told_through = through_of(start->context_through);
    }
  }

  const Event* summary_event = nullptr;
  std::optional<qv_model::ContextSummary> summary;
  auto summaries = log.ordered_of(KnownKind::context_summary);
  // Stops at the newest summary that can be decoded. One that cannot is passed over in favour of
  // an older one, and `summary_event` ends up at the event the summary came from.
  for (auto event = summaries.rbegin(); event != summaries.rend() && !summary; ++event) {
    summary = qv_log::decoded<qv_model::ContextSummary>(log, **event);
    summary_event = *event;
  }

  telling.tool_notes = annotations_of(log);
  if (summary) telling.summary_through = through_of(summary->through);

  auto reverted = review::reverted_turns(engine, stream);
  if (!reverted) return std::unexpected(reverted.error());
  telling.reverted = std::move(*reverted);
  telling.detoured = detoured_turns(log);
  // Results are taken in log order, so the last one for a gate and head wins. This covers the
  // whole log, including events the session already knows.
  for (const Event* event : log.ordered_of(KnownKind::gate_result)) {
    if (auto result = qv_log::decoded<qv_model::GateResult>(log, *event)) {
      telling.latest_checks.insert_or_assign(std::pair{result->gate, result->head}, event->id());
    }
  }
  auto comments = engine::comments::comment_states(engine, stream);
  if (!comments) return std::unexpected(comments.error());
  telling.comments = std::move(*comments);
  for (const Event* event : log.ordered_of(KnownKind::comment)) {
    auto comment = qv_log::decoded<qv_model::Comment>(log, *event);
    // Keeps the event itself and not just its text, because `comment_note` must ask whether the
    // session has heard of the comment before.
    if (comment && comment->op == "add") telling.comment_origins.insert_or_assign(comment->comment_id, event);
  }

  // The summary goes in first, ahead of all that `take` appends, as it stands in for the oldest
  // history. A session that already heard it does not get it again, while the events it covers are
  // still skipped in `context_for`.
  if (summary && !covers(telling.told_through, *summary_event)) {
    telling.items.push_back(Summary{.text = summary->text, .time = summary_event->header().hlc.wall_ms});
  }
  return telling;
}

// Finds the item of a turn or opens it at the current end of `items`. A turn thus stands where its
// first told event came, with that event's author and time, and parts that arrive after other
// items still join it there.
Turn* Telling::turn(const std::string& turn_id, std::uint64_t time, const std::string& author) {
  // Leaves out the session's own turns, turns that were reverted, and check turns, whose findings
  // reach the reader through the gate result notes instead.
  if (own_turns.contains(turn_id) || reverted.contains(turn_id) || check_turns.contains(turn_id)) return nullptr;
  if (auto found = turn_index.find(turn_id); found != turn_index.end()) return &std::get<Turn>(items[found->second]);
  turn_index.emplace(turn_id, items.size());
  items.push_back(Turn{.author = author, .time = time});
  return &std::get<Turn>(items.back());
}

void Telling::add_part(const std::string& turn_id, const Event& event, TurnPart part) {
  Turn* item = turn(turn_id, event.header().hlc.wall_ms, event.header().author);
  if (!item) return;
  // The variant picks the matching `apply` overload, so a new part type needs an overload of its
  // own or this does not compile.
  std::visit([&](auto&& told) { apply(*item, std::move(told)); }, std::move(part));
}

// A tool call whose payload is gone still has the summarised lines of its turn's runs.
void Telling::add_tool_notes(const std::string& turn_id, const Event& event) {
  // The closing colon keeps ids apart that begin alike: the prefix "tools:t1:" does not match a
  // target that starts with "tools:t12:".
  const std::string prefix = "tools:" + turn_id + ":";
  std::vector<const std::string*> lines;
  for (const auto& [target, text] : tool_notes) {
    if (target.starts_with(prefix)) lines.push_back(&text);
  }
  // The turn's item is opened even when no line was found, so a turn known only by calls without
  // payload still shows up.
  Turn* item = turn(turn_id, event.header().hlc.wall_ms, event.header().author);
  if (!item) return;
  for (const std::string* line : lines) {
    // This runs once for each call of the turn whose payload is gone, and each run finds the same
    // lines. Without the check, three such calls would list every line three times.
    if (std::ranges::find(item->tools, *line) == item->tools.end()) item->tools.push_back(*line);
  }
}

// Joins the change to the last item if that is already a list of outside changes, and otherwise
// starts a new one. Three changes in a row make one item with the time of the first; a chat
// message after the second splits them into two, which keeps the order of events true.
void Telling::add_file_outside(std::string change, std::uint64_t time) {
  if (!items.empty()) {
    if (auto* files = std::get_if<FilesOutside>(&items.back())) {
      files->files.push_back(std::move(change));
      return;
    }
  }
  items.push_back(FilesOutside{.files = {std::move(change)}, .time = time});
}

void Telling::review_note(const Event& event, const qv_model::Review& review) {
  const std::string& who = event.header().author;
  const std::string head = short_id(review.head);
  std::string text;
  if (review.verdict == "request_changes") {
    text = who + " requested changes to the branch at " + head + ": " + review.note.value_or("");
  } else if (review.verdict == "approve") {
    text = who + " approved the branch at " + head + (review.note ? ": " + *review.note : ".");
  } else {
    // Any verdict other than the two above is told as a withdrawal, so a new verdict needs its own
    // branch before this one.
    text = who + " withdrew their review.";
  }
  items.push_back(Note{.text = std::move(text), .time = event.header().hlc.wall_ms});
}

void Telling::check_note(const Event& event, const qv_model::GateResult& result) {
  // A check result that belongs to a folded turn is left out here as well, since the event's own
  // txn, which `take` looks at, need not be that turn.
  if (result.turn_id && detoured.contains(*result.turn_id)) return;
  if (result.verdict == "pending") {
    // A pending look is news only while nothing newer came for the same head.
    auto latest = latest_checks.find(std::pair{result.gate, result.head});
    // With "pending" and then "pass" for the same gate and head, the pending event is not the
    // latest and stays silent. Verdicts other than pending are all told, older ones included.
    if (latest != latest_checks.end() && latest->second != event.id()) return;
  }
  items.push_back(Note{.text = "Check " + result.gate + " on " + short_id(result.head) + ": " + result.verdict + ". " +
                               result.summary,
                       .time = event.header().hlc.wall_ms});
}

// Tells a comment once, in its final state rather than event by event. If an add with "a" and an
// edit to "b" are both new to the session, the add is told with the body "b" and the edit says
// nothing. Comments by agents are not told.
void Telling::comment_note(const Event& event, const qv_model::Comment& record) {
  auto found = comments.find(record.comment_id);
  if (found == comments.end() || found->second.agent) return;
  const engine::comments::CommentState& comment = found->second;
  // Only what changes the comment's words tells it: a resolve, a reopen, or a
  // change by someone else than its author (which the comment ignores) would
  // otherwise be told as its author changing it.
  const bool adds = record.op == "add";
  const bool changes = (record.op == "edit" || record.op == "delete") && event.header().author == comment.author;
  if (!adds && !changes) return;
  // The id is marked only after the filters above. Marked earlier, a resolve that comes before an
  // edit would use up the comment's one telling and the edit would be lost.
  if (!told_comments.insert(record.comment_id).second) return;

  const std::string where = comment.anchor.path + " line " + std::to_string(comment.anchor.line);
  auto origin = comment_origins.find(record.comment_id);
  // Decides between "commented" and "changed their comment": known means that the add was told
  // before or lies within the summary. A comment without a readable add event counts as known too.
  const bool known = origin == comment_origins.end() || covers(told_through, *origin->second) ||
                     covers(summary_through, *origin->second);
  std::string text;
  if (known && comment.deleted) {
    text = comment.author + " withdrew their comment on " + where + ".";
  } else if (known) {
    text = comment.author + " changed their comment on " + where + " to: " + comment.body;
  } else if (!comment.deleted) {
    text = comment.author + " commented on " + where + " (`" + clip(comment.anchor.line_text, 120) +
           "`): " + comment.body;
  } else {
    // Added and deleted since the session last listened: it never heard of the comment, so there
    // is nothing to withdraw.
    return;
  }
  items.push_back(Note{.text = std::move(text), .time = event.header().hlc.wall_ms});
}

void Telling::take(const Event& event) {
  const qv_model::Header& header = event.header();
  const std::uint64_t time = header.hlc.wall_ms;
  const std::string txn = header.txn.to_string();

  // Comes before the payload is looked up, so a folded turn is noted even when its payloads are
  // gone. The first event met from any turn of the detour tells the note and gives its time; the
  // others, also those of its sibling turns, end here.
  if (auto folded = detoured.find(txn); folded != detoured.end()) {
    const DetourEntry& detour = folded->second;
    if (detour.hidden || own_turns.contains(txn)) return;
    if (told_detours.insert(detour.id).second) {
      std::string count = detour.turns == 1 ? "A turn here" : std::to_string(detour.turns) + " turns here";
      items.push_back(
          Note{.text = count + " went down a path that did not work, left out: " + detour.lesson, .time = time});
    }
    return;
  }

  const Payload* payload = log->payload(header.payload_hash);
  if (!payload) {
    // Without a payload there is no turn id to read, so the event's txn serves as one.
    if (header.kind == KnownKind::tool_call) add_tool_notes(txn, event);
    return;
  }
  const auto kind = header.kind.known();
  if (!kind) return;

  switch (*kind) {
    case KnownKind::turn_start:
      if (auto start = read<qv_model::TurnStart>(*payload)) {
        std::vector<std::string> labels;
        for (const qv_model::ConfigChoice& choice : start->config) {
          // A choice with the value "false" is an option switched off. The others appear by label
          // alone, without their value.
          if (choice.value != "false") labels.push_back(choice.label);
        }
        add_part(start->turn_id, event, Start{std::move(start->agent), std::move(labels)});
      }
      return;
    case KnownKind::turn_end:
      if (auto end = read<qv_model::TurnEnd>(*payload)) {
        // An error takes precedence over the stop reason, so a failed turn shows why it failed.
        add_part(end->turn_id, event, Outcome{end->error ? std::move(end->error) : std::move(end->stop_reason)});
      }
      return;
    case KnownKind::prompt:
      // Nudged prompts are skipped. As a prompt replaces the one before, telling them would
      // overwrite what the turn was really asked.
      if (auto prompt = read<qv_model::Prompt>(*payload); prompt && !prompt->nudged) {
        std::string text = prompt->requested_by ? "[asked by " + *prompt->requested_by + ", a teammate] " + prompt->text
                                                : std::move(prompt->text);
        add_part(prompt->turn_id, event, PromptText{std::move(text)});
      }
      return;
    case KnownKind::attachment:
      if (auto attachment = read<qv_model::Attachment>(*payload)) {
        add_part(attachment->turn_id, event, Attached{std::move(attachment->name)});
      }
      return;
    case KnownKind::agent_message:
      if (auto message = read<qv_model::AgentMessage>(*payload)) {
        add_part(message->turn_id, event, Reply{std::move(message->text)});
      }
      return;
    case KnownKind::tool_call:
      if (auto call = read<qv_model::ToolCall>(*payload)) add_part(call->turn_id, event, Tool{std::move(call->title)});
      return;
    case KnownKind::file_change:
      if (auto change = read<qv_model::FileChange>(*payload)) {
        std::string line = change->op + " " + change->path;
        if (change->turn_id) {
          add_part(*change->turn_id, event, File{std::move(line)});
        } else {
          add_file_outside(std::move(line), time);
        }
      }
      return;
    case KnownKind::human_edit:
      // Always opens a new item with no files named. Changes outside a turn that follow directly
      // are then added to it by `add_file_outside`.
      if (read<qv_model::HumanEdit>(*payload)) items.push_back(FilesOutside{.time = time});
      return;
    case KnownKind::head_moved:
      if (auto moved = read<qv_model::HeadMoved>(*payload)) {
        items.push_back(RepoMoved{.commits = std::move(moved->commits),
                                  .from = std::move(moved->from),
                                  .to = std::move(moved->to),
                                  .branch = std::move(moved->branch),
                                  .time = time});
      }
      return;
    case KnownKind::comment:
      if (auto comment = read<qv_model::Comment>(*payload)) comment_note(event, *comment);
      return;
    case KnownKind::chat:
      if (auto chat = read<qv_model::Chat>(*payload)) {
        items.push_back(Message{.author = header.author, .text = std::move(chat->body), .time = time});
      }
      return;
    case KnownKind::review:
      if (auto review = read<qv_model::Review>(*payload)) review_note(event, *review);
      return;
    case KnownKind::gate_result:
      if (auto result = read<qv_model::GateResult>(*payload)) check_note(event, *result);
      return;
    case KnownKind::rewrite:
      if (auto rewrite = read<qv_model::Rewrite>(*payload)) {
        items.push_back(Squash{.old = std::move(rewrite->old),
                               .new_ = std::move(rewrite->new_),
                               .subject = std::move(rewrite->subject),
                               .time = time});
      }
      return;
    case KnownKind::stream_origin:
      if (auto origin = read<qv_model::StreamOrigin>(*payload)) {
        items.push_back(Origin{.title = std::move(origin->from_title), .summary = std::move(origin->summary)});
      }
      return;
    default:
      // Thoughts, tool results, permissions and the records of the system's own bookkeeping are not told.
      return;
  }
}

}  // namespace

// Builds the telling, feeds it the events in log order and renders the result. The order matters:
// grouping by turn, merging of outside changes and telling a detour or comment once all depend on
// which event comes first.
EngineResult<context::ContextPlan> context_for(const Engine& engine, std::string_view stream, std::string_view session) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  auto telling = context::Telling::new_(engine, stream, log, session);
  if (!telling) return std::unexpected(telling.error());
  for (const Event* event : log.ordered()) {
    // Being covered by either one is enough: the session heard the event itself, or the summary
    // speaks for it.
    if (context::covers(telling->told_through, *event) || context::covers(telling->summary_through, *event)) continue;
    telling->take(*event);
  }
  // The title the stream list shows.
  std::string title;
  if (auto meta = meta_event(log, true)) title = std::move(meta->title);

  context::ContextPlan plan;
  // Takes in the whole log, including events that were skipped or not worth telling. They count as
  // dealt with, so a later telling that starts from this cursor does not go over them again.
  for (const auto& [device, seq] : log.version_vector()) plan.through.push_back({device.to_string(), seq});
  plan.since_last_turn = telling->told_through.has_value();
  plan.text = context::render(telling->items, plan.since_last_turn, title);
  return plan;
}

// Gives the summary only while it is still the end of the stream. A log ending in summary,
// annotation, annotation yields it; one ending in summary, prompt yields an empty optional, which
// is not an error.
EngineResult<std::optional<qv_model::ContextSummary>> current_summary(const Engine& engine, std::string_view stream) {
  auto found = engine.log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  // Newest first: annotations may follow the summary, anything else ends its time as the current one.
  for (std::size_t at = log.size(); at-- > 0;) {
    const Event& event = *log.ordered_at(at);
    if (event.header().kind == qv_model::KnownKind::annotation) continue;
    if (event.header().kind != qv_model::KnownKind::context_summary) break;
    // Ends the search even when the summary cannot be decoded. Unlike `Telling::new_`, this does
    // not fall back to an older one, since that would not be the current one.
    return qv_log::decoded<qv_model::ContextSummary>(log, event);
  }
  return std::optional<qv_model::ContextSummary>();
}

}  // namespace qv_client_core::context
