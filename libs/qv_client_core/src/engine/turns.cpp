// Turns left open by a stop, and what the latest turn carried.

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"

namespace qv_client_core {

using namespace qv_model;

// Writes an end with an error for each turn this device started that has none, and returns how
// many it wrote. A turn still running here looks just like an interrupted one, so leave_open has
// to answer true for it; without that function no turn is spared.
EngineResult<std::size_t> Engine::close_interrupted_turns(std::uint64_t now_ms,
                                                          const std::function<bool(std::string_view stream, const TurnStart&)>& leave_open) {
  struct Open {
    std::string stream;
    std::string turn_id;
    TxnId txn;
  };
  // Filled completely before anything is recorded, so that no log is written to while logs_ is
  // being walked.
  std::vector<Open> open;
  for (const auto& [id, log] : logs_) {
    std::vector<std::pair<TurnStart, TxnId>> started;
    std::set<std::string> ended;
    for (const Event* event : log.ordered()) {
      const Header& header = event->header();
      if (header.kind == KnownKind::turn_start) {
        // Only turns this installation ran: a teammate's or a relayed editor's turn
        // is theirs to end, and may well be running right now.
        if (header.device != device()) continue;
        if (auto start = qv_log::decoded<TurnStart>(log, *event)) started.emplace_back(std::move(*start), header.txn);
      } else if (header.kind == KnownKind::turn_end) {
        // Ends count from whichever device they come, and wherever they stand in the order,
        // because the comparison waits until the whole log is read.
        if (auto end = qv_log::decoded<TurnEnd>(log, *event)) ended.insert(end->turn_id);
      }
    }
    const std::string stream = id.to_string();
    for (auto& [start, txn] : started) {
      if (ended.contains(start.turn_id) || (leave_open && leave_open(stream, start))) continue;
      open.push_back({stream, std::move(start.turn_id), txn});
    }
  }
  std::size_t closed = 0;
  for (const Open& turn : open) {
    TurnEnd end{.turn_id = turn.turn_id, .error = "interrupted: Quorvell stopped during this turn"};
    // The end joins the transaction of the turn's start. If recording fails, the ends already
    // written stay, and another run finds those turns closed.
    auto recorded = record(turn.stream, end, turn.txn, now_ms);
    if (!recorded) return std::unexpected(recorded.error());
    ++closed;
  }
  return closed;
}

// Finds the first readable start with this id and its transaction. ended becomes true only through
// an end that comes after that start; an unknown turn gives an empty optional.
EngineResult<std::optional<Engine::RecordedTurn>> Engine::recorded_turn(std::string_view stream,
                                                                       std::string_view turn_id) const {
  auto log = this->log(stream);
  if (!log) return std::unexpected(log.error());
  std::optional<RecordedTurn> found;
  for (const Event* event : (*log)->ordered()) {
    const Header& header = event->header();
    if (header.kind == KnownKind::turn_start && !found) {
      auto start = qv_log::decoded<TurnStart>(**log, *event);
      if (start && start->turn_id == turn_id) found = RecordedTurn{.start = std::move(*start), .txn = header.txn};
    } else if (header.kind == KnownKind::turn_end && found) {
      auto end = qv_log::decoded<TurnEnd>(**log, *event);
      if (end && end->turn_id == turn_id) found->ended = true;
    }
  }
  return found;
}

namespace {

// Shared by the writer and the reader of the notes: the full key is this prefix, the stream, a
// colon and a fresh id.
constexpr std::string_view kSentPrompts = "prompt.sent:";
constexpr std::string_view kNotSent = "not sent: Quorvell stopped before the agent took this prompt";

}  // namespace

// Stores a note of the prompt before it is known to be recorded, so that record_unsent_prompts can
// turn it into a visible turn if the program stops in between. The returned key is what
// drop_sent_prompts needs to remove the note.
EngineResult<std::string> Engine::keep_sent_prompt(std::string_view stream, std::string_view text) {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  // The prompts recorded so far: one recorded later that holds the text is this one's turn.
  const std::size_t before = (*found)->entries_of(KnownKind::prompt).size();
  // The fresh id keeps two prompts of the same stream apart.
  std::string key = std::string(kSentPrompts) + std::string(stream) + ":" + TxnId::new_().to_string();
  nlohmann::json kept = {{"text", text}, {"prompts_before", before}};
  if (auto written = store_.set_setting(key, kept.dump()); !written) {
    // The failure is also kept in the engine until a later write here succeeds and clears it.
    write_failure_ = EngineError::store(written.error());
    return std::unexpected(*write_failure_);
  }
  write_failure_.reset();
  return key;
}

void Engine::drop_sent_prompts(const std::vector<std::string>& keys) {
  // One left behind is found recorded at the next start and dropped then.
  for (const std::string& key : keys) (void)store_.set_setting(key, std::nullopt);
}

// Goes through the notes that are still stored and returns how many turns it made from them. A
// note whose text was recorded after all is just dropped, as is one with an unknown stream or an
// unreadable document.
EngineResult<std::size_t> Engine::record_unsent_prompts(std::uint64_t now_ms) {
  auto kept = store_.settings_under(kSentPrompts);
  if (!kept) return std::unexpected(EngineError::store(kept.error()));
  std::size_t made = 0;
  for (const auto& [rest, value] : *kept) {
    const std::string key = std::string(kSentPrompts) + rest;
    // The stream ends at the first colon, so its name must not contain one.
    const std::string stream = rest.substr(0, rest.find(':'));
    // With exceptions off, bad text parses to a discarded value, which is not an object. That test
    // has to come first below, as a lookup by key throws on an array; a missing key reads as null
    // and fails its type test.
    auto document = nlohmann::json::parse(value, nullptr, false);
    const StreamLog* found = find(stream);
    if (found && document.is_object() && document["text"].is_string() && document["prompts_before"].is_number_unsigned()) {
      const std::string text = document["text"].get<std::string>();
      const auto prompts = found->entries_of(KnownKind::prompt);
      bool recorded = false;
      // Only prompts added since the note are searched: with 3 noted and 5 in the log, indexes 3
      // and 4. An older prompt with the same words therefore does not count as this one.
      for (std::size_t at = document["prompts_before"].get<std::size_t>(); at < prompts.size() && !recorded; ++at) {
        auto prompt = qv_log::decoded<Prompt>(*found, found->at(prompts[at]));
        // A search within the text, because the recorded prompt may hold more than the text that
        // was kept.
        recorded = prompt && prompt->text.find(text) != std::string::npos;
      }
      if (!recorded) {
        // Start, prompt and end share one transaction, whose text is also the turn id. The end
        // carries an error, so the turn shows as closed and not as running.
        const TxnId txn = TxnId::new_();
        const std::string turn = txn.to_string();
        if (auto start = record(stream, TurnStart{.turn_id = turn, .agent = "agent"}, txn, now_ms); !start) {
          return std::unexpected(start.error());
        }
        if (auto prompt = record(stream, Prompt{.turn_id = turn, .text = text}, txn, now_ms); !prompt) {
          return std::unexpected(prompt.error());
        }
        if (auto end = record(stream, TurnEnd{.turn_id = turn, .error = std::string(kNotSent)}, txn, now_ms); !end) {
          return std::unexpected(end.error());
        }
        ++made;
      }
    }
    // Removed only after the turn is recorded. If the program stops before this line, the next run
    // finds the prompt in the log and makes no second turn.
    if (auto dropped = store_.set_setting(key, std::nullopt); !dropped) return std::unexpected(EngineError::store(dropped.error()));
  }
  return made;
}

// Returns the choices of the newest readable turn start, or an empty list when there is none.
EngineResult<std::vector<ConfigChoice>> Engine::last_config(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  auto starts = log.entries_of(KnownKind::turn_start);
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    if (auto start = qv_log::decoded<TurnStart>(log, log.at(*it))) return std::move(start->config);
  }
  return std::vector<ConfigChoice>{};
}

EngineResult<std::optional<TurnUsage>> Engine::last_usage(std::string_view stream) const {
  auto found = log(stream);
  if (!found) return std::unexpected(found.error());
  const StreamLog& log = **found;
  const Kind kinds[] = {KnownKind::context_summary, KnownKind::turn_end};
  auto events = log.ordered_of_kinds(kinds);
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    // A summary since the last turn means the agent's context was started afresh.
    if ((*it)->header().kind == KnownKind::context_summary) return std::optional<TurnUsage>();
    // The newest readable end settles the answer: if it carries no usage, the result is empty and
    // older turns are not asked.
    if (auto end = qv_log::decoded<TurnEnd>(log, **it)) return end->usage;
  }
  return std::optional<TurnUsage>();
}

}  // namespace qv_client_core
