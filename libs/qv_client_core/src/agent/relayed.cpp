// What the desktop program adds to the sessions other editors run through
// the relay program: the tool server's entry bound to the checkout's stream,
// the briefing, and the stream context ahead of each prompt.

#include "qv_client_core/agent/relayed.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qv_client_core/agent/hub_core.hpp"
#include "qv_client_core/agent/live_runs.hpp"
#include "qv_client_core/agent/open_questions.hpp"
#include "qv_client_core/agent/session_state.hpp"
#include "qv_client_core/agent/turn_places.hpp"
#include "qv_client_core/agent/turn_handler.hpp"
#include "qv_client_core/context/context.hpp"
#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/track.hpp"
#include "qv_client_core/relay/bridge.hpp"
#include "qv_client_core/track/branches.hpp"
#include "qv_client_core/track/checkout_lock.hpp"
#include "qv_client_core/track/workspace_state.hpp"
#include "qv_git/snapshot.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core {
namespace {

// The relayed session in the tool server: one folder of one run of the relay program.
std::string relayed_key(std::string_view relay, std::string_view cwd) {
  // Session start and each prompt must build the same key, since the tool server entry handed out
  // at the start is bound to a stream again through it.
  return std::string(relay) + ":" + std::string(cwd);
}

// The session a relayed turn is recorded under, apart from the program's own.
std::string relayed_session(std::string_view session) { return "relay:" + std::string(session); }

// One space goes between paragraphs, so the briefing reads as running text.
std::string joined(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const std::string& paragraph : paragraphs) {
    if (!text.empty()) text += ' ';
    text += paragraph;
  }
  return text;
}

}  // namespace

namespace agent {

// Looks a stream up without creating one. Any failure of git or the engine reads as "no stream",
// so a relayed session still starts, just without the stream's details.
std::optional<std::string> RelayedTurns::relayed_existing_stream(std::string_view folder) {
  auto repo = qv_git::Repo::open(std::filesystem::path(std::string(folder)));
  if (!repo) return std::nullopt;
  std::string root = qv_model::utf8::lossy(repo->root().string());
  auto identity = repo->identity();
  if (!identity) return std::nullopt;
  // git is asked before the engine is locked.
  auto branch = repo->branch();
  if (!branch) return std::nullopt;
  auto engine = core_.engine->lock();
  // With a branch checked out, only that branch's stream counts; the pending stream of the folder
  // is asked for only on a detached head.
  if (*branch) return track::stream_of_branch(*engine, identity->key, root, **branch);
  auto pending = track::pending(*engine, root);
  if (!pending) return std::nullopt;
  return *pending;
}

// Words the briefing from what is known now: the stream and the branches when there are some, and
// the tools only when a tool server was given. system_prompt says it goes into the system prompt,
// in which case the hint about the guide tool is left out.
std::vector<std::string> RelayedTurns::relayed_briefing(const std::optional<std::string>& stream,
                                                    const std::optional<std::string>& editor, bool system_prompt) {
  std::vector<std::string> paragraphs;
  paragraphs.push_back("You are working in " + editor.value_or("another editor") +
                       ". Quorvell records this session: each prompt goes to the Quorvell stream of the branch the "
                       "checkout has checked out, where teammates can follow and review the work.");
  if (stream) {
    std::optional<StreamSummary> listed;
    {
      // The engine stays locked only for the search; the summary is moved out so that the text is
      // put together without the lock.
      auto engine = core_.engine->lock();
      for (StreamSummary& summary : engine->streams()) {
        if (summary.id != *stream) continue;
        listed = std::move(summary);
        break;
      }
    }
    // The branch sentence needs both names; a stream lacking either is named by its id alone, and
    // one not in the list is not mentioned.
    if (listed && listed->branch && listed->target) {
      paragraphs.push_back("Now that is stream " + *stream + ", on branch " + *listed->branch + ", which lands on " +
                           *listed->target + ".");
    } else if (listed) {
      paragraphs.push_back("Now that is stream " + *stream + ".");
    }
  }
  paragraphs.push_back(
      "Commits on the branch are linked to its stream automatically: write ordinary commit messages without stream "
      "ids.");
  if (core_.given.lock()->tools.has_value()) {
    paragraphs.push_back(
        "The quorvell MCP server tells you about the stream (stream_info) and where its review stands "
        "(review_status), reads and searches the project's other streams (list_streams, read_stream, "
        "search_streams), tells which stream made some lines of a file and why (why), and shows or changes the "
        "merge queue when asked (merge_queue).");
    if (!system_prompt) {
      paragraphs.push_back(
          "Its guide tool holds Quorvell's instructions: read guide(commit-message) before writing a commit message, "
          "guide(quorvell-help) when asked how Quorvell works, and guide(quorvell-policy) before writing a review "
          "policy, the repository's or the author's own.");
    }
  }
  return paragraphs;
}

// Answers a session that is just starting. The tool server entry is added even when no stream
// exists yet, because the key can be bound later, at a prompt. The system prompt and plugin apply
// only when ask.claude is set; others get their briefing with the first prompt.
relay::SessionAddOns RelayedTurns::relayed_session_addons(const relay::SessionAsk& ask) {
  std::string key = relayed_key(ask.relay, ask.cwd);
  std::optional<std::string> stream = relayed_existing_stream(ask.cwd);
  relay::SessionAddOns add_ons{{}, nullptr};
  if (std::optional<std::shared_ptr<ToolServer>> tools = core_.given.lock()->tools) {
    if (stream) (*tools)->bind_relay(key, *stream);
    add_ons.mcp_servers.push_back((*tools)->server_for_relay(key));
  }
  if (!ask.claude) return add_ons;
  // Stays an empty object when no plugin is given, so the key in the meta data is an object either
  // way.
  nlohmann::ordered_json claude_code = nlohmann::ordered_json::object();
  if (std::optional<std::filesystem::path> plugin = core_.given.lock()->plugin) {
    // A folder whose name is not UTF-8 is given with replacement characters.
    claude_code["options"] = {
        {"plugins", nlohmann::ordered_json::array(
                        {{{"type", "local"}, {"path", qv_model::utf8::lossy(plugin->string())}}})}};
  }
  add_ons.meta = {{"systemPrompt", {{"append", joined(relayed_briefing(stream, ask.client, true))}}},
                  {"claudeCode", std::move(claude_code)}};
  return add_ons;
}

// Answers before each prompt. The stream is looked up anew and bound again, since the checkout may
// have switched branches since the session started or the last prompt.
relay::PromptAddOns RelayedTurns::relayed_prompt_addons(const relay::PromptAsk& ask) {
  std::optional<std::string> stream = relayed_existing_stream(ask.cwd);
  if (stream) {
    if (std::optional<std::shared_ptr<ToolServer>> tools = core_.given.lock()->tools) {
      (*tools)->bind_relay(relayed_key(ask.relay, ask.cwd), *stream);
    }
  }
  relay::PromptAddOns add_ons;
  // Where ask.claude is set the briefing already went into the system prompt, so it is not
  // repeated here.
  if (ask.first && !ask.claude) add_ons.blocks.push_back(joined(relayed_briefing(stream, ask.client, false)));
  if (stream) {
    // A context that cannot be worked out is left off, and the prompt goes ahead without it.
    auto plan = context::context_for(*core_.engine->lock(), *stream, relayed_session(ask.session));
    if (plan && plan->text) add_ons.blocks.push_back(std::move(*plan->text));
  }
  return add_ons;
}

}  // namespace agent
}  // namespace qv_client_core

// Recording relayed turns.

namespace qv_client_core {
namespace {

using SessionKey = std::pair<std::string, std::string>;

}  // namespace

namespace agent {

// Tells relayed turns from the program's own by the prefix that relayed_session puts before the
// session id; the two must stay alike.
bool is_relayed(const qv_model::TurnStart& start) { return start.session && start.session->starts_with("relay:"); }

// Says whether a number is new and marks it taken. Everything up to through has been seen, and
// above holds numbers past a gap. With through at 3, taking 5 leaves above as {5}; taking 4 then
// moves through to 4 and on to 5 and empties the set. Taking 4 or 5 again gives false.
bool TakenCounts::take(std::uint64_t seq) {
  if (seq <= through || !above.insert(seq).second) return false;
  // Most come in order: the set holds only those past a gap.
  while (!above.empty() && *above.begin() == through + 1) {
    through = *above.begin();
    above.erase(above.begin());
  }
  return true;
}

// Takes in one thing a relay saw: drops copies, refreshes the open turn's time, then hands the
// observation on by its kind. The state's lock is let go in between, because the prompt and end
// paths take it again themselves.
HubResult<void> RelayedTurns::relayed(const relay::Observation& observation) {
  {
    auto state = relayed_.lock();
    // A post that timed out may have arrived and its copy come again through the spool.
    if (observation.seq && !state->taken[observation.relay()].take(*observation.seq)) return {};
    // Whatever its relay says of a session, the turn under way there is heard from.
    std::visit(
        [&](const auto& seen) {
          // A Hello speaks for the whole relay and names no session, so there is no turn to
          // refresh.
          if constexpr (!std::is_same_v<std::decay_t<decltype(seen)>, relay::seen::Hello>) {
            auto found = state->sessions.find(SessionKey(seen.relay, seen.session));
            if (found != state->sessions.end() && found->second.open) {
              // This time is what relayed_quiet_at and end_relayed_turns_of_ended_relays judge
              // silence by.
              found->second.open->heard = std::chrono::steady_clock::now();
            }
          }
        },
        observation.kind);
  }
  return std::visit(
      [&](const auto& seen) -> HubResult<void> {
        using Kind = std::decay_t<decltype(seen)>;
        if constexpr (std::is_same_v<Kind, relay::seen::Hello>) {
          relayed_.lock()->hellos[seen.relay] = seen;
        } else if constexpr (std::is_same_v<Kind, relay::seen::Session>) {
          // Only the folder is set, so a session announced again keeps its open turn.
          relayed_.lock()->sessions[SessionKey(seen.relay, seen.session)].cwd = seen.cwd;
        } else if constexpr (std::is_same_v<Kind, relay::seen::Prompt>) {
          return relayed_prompt(seen);
        } else if constexpr (std::is_same_v<Kind, relay::seen::Update>) {
          // Without an open turn the handler is null, and the update belongs to nothing that could
          // be recorded.
          std::shared_ptr<TurnHandler> handler = relayed_handler(seen.relay, seen.session);
          if (!handler) return {};
          auto update = qv_agent::acp::SessionUpdate::from_value(nlohmann::json(seen.update));
          // An update that does not parse is passed over and the call still succeeds, so it does
          // not stop those that follow.
          if (update) handler->on_update(seen.session, std::move(*update));
        } else if constexpr (std::is_same_v<Kind, relay::seen::Write>) {
          if (std::shared_ptr<TurnHandler> handler = relayed_handler(seen.relay, seen.session)) {
            handler->note_written(std::filesystem::path(seen.path));
          }
        } else {
          return relayed_end(seen);
        }
        return {};
      },
      observation.kind);
}

// Returns a shared pointer, so the handler stays alive after the lock is let go even if the turn
// is ended meanwhile.
std::shared_ptr<TurnHandler> RelayedTurns::relayed_handler(const std::string& relay, const std::string& session) {
  auto state = relayed_.lock();
  auto found = state->sessions.find(SessionKey(relay, session));
  if (found == state->sessions.end() || !found->second.open) return nullptr;
  return found->second.open->handler;
}

// Opens a relayed turn: finds or makes the stream, fixes the state of the checkout in a snapshot,
// records what changed since the last turn, then the turn's start and the prompt. Only after that
// does the session get its open turn. The log order is head move, human edits, turn start, prompt.
HubResult<void> RelayedTurns::relayed_prompt(const relay::seen::Prompt& prompt) {
  std::string cwd;
  relay::seen::Hello hello;
  {
    auto state = relayed_.lock();
    auto found = state->sessions.find(SessionKey(prompt.relay, prompt.session));
    // A session never announced has no known folder, so its prompt is passed over without an
    // error, as is one whose folder is no git repository.
    if (found == state->sessions.end()) return {};
    cwd = found->second.cwd;
    // Without a Hello the default one stands in, and the agent and editor then get general names
    // below.
    if (auto said = state->hellos.find(prompt.relay); said != state->hellos.end()) hello = said->second;
  }
  auto repo = qv_git::Repo::open(std::filesystem::path(cwd));
  if (!repo) return {};
  const std::string root = qv_model::utf8::lossy(repo->root().string());

  // git is asked before the engine is locked.
  auto identity = repo->identity();
  if (!identity) return std::unexpected(HubError(identity.error()));
  auto checked_out = repo->branch();
  if (!checked_out) return std::unexpected(HubError(checked_out.error()));
  // The turn belongs to the branch it ran on, which a spooled turn's checkout may since have left.
  std::optional<std::string> ran_on = prompt.checkout ? prompt.checkout->branch : *checked_out;
  auto target = repo->default_target();
  if (!target) return std::unexpected(HubError(target.error()));
  std::string stream;
  {
    auto engine = core_.engine->lock();
    if (auto opened = engine->open_workspace(root, now_ms()); !opened) return std::unexpected(HubError(opened.error()));
    std::optional<std::string> found;
    if (ran_on) {
      found = track::stream_of_branch(*engine, identity->key, root, *ran_on);
      // CurrentBranch takes no name, so it serves only while the turn's branch is the one checked
      // out. A branch since left is bound by name to a new stream in the next case.
      if (!found && ran_on == *checked_out) {
        // On the target branch no stream can be made; it then waits for a branch, as on a detached head.
        auto made = track::create_stream_on(*engine, root, "", {engine::track::StreamStart::CurrentBranch{}}, now_ms());
        if (made) found = made->id;
      } else if (!found && !engine::workspace::on_target(ran_on, *target)) {
        auto made = engine->create_stream("", root, now_ms());
        if (!made) return std::unexpected(HubError(made.error()));
        // The stream is created without a branch and then bound to the one the turn ran on, under
        // the same engine lock, so nobody else sees it half made.
        auto bound = track::bind_branch(*engine, made->id, *ran_on, *target, now_ms());
        if (!bound) return std::unexpected(HubError(bound.error()));
        found = made->id;
      }
    }
    if (!found) {
      // Reached on a detached head, on the target branch or when no stream could be made above. A
      // waiting stream of this folder is used before another is created.
      auto pending = track::pending(*engine, root);
      if (!pending) return std::unexpected(HubError(pending.error()));
      found = *pending;
    }
    if (!found) {
      // Later makes a stream that has no branch yet; at this point it is the last resort, so a
      // failure ends the call.
      auto made = track::create_stream_on(*engine, root, "", {engine::track::StreamStart::Later{}}, now_ms());
      if (!made) return std::unexpected(HubError(made.error()));
      found = made->id;
    }
    stream = std::move(*found);
  }
  if (std::optional<std::shared_ptr<ToolServer>> tools = core_.given.lock()->tools) {
    (*tools)->bind_relay(relayed_key(prompt.relay, cwd), stream);
  }
  // The relay's turn id is the one recorded, so that a run of this program
  // started during the turn knows it again when the relay says it is under way.
  const std::optional<TxnId> named = TxnId::parse(prompt.turn);
  // An id that does not parse cannot be looked up, and the turn gets a fresh id further down.
  if (named) {
    auto known = core_.engine->lock()->recorded_turn(stream, named->to_string());
    if (!known) return std::unexpected(HubError(known.error()));
    // A prompt can reach the program again after its turn is over; recording it once more would
    // open an ended turn.
    if (*known && (*known)->ended) return {};
    if (*known) return relayed_again(prompt, stream, *repo, std::move(**known));
  }
  // Asked for before this turn's start is recorded, as its result goes into that start: how far
  // the session's context reaches and whether it resumes.
  auto plan = context::context_for(*core_.engine->lock(), stream, relayed_session(prompt.session));
  if (!plan) return std::unexpected(HubError(plan.error()));

  std::error_code resolving;
  std::filesystem::path canonical = std::filesystem::canonical(repo->root(), resolving);
  if (resolving) return std::unexpected(HubError::workspace(resolving));
  auto session_state = std::make_shared<qv_model::Locked<SessionState>>("session lock");
  // The relayed session is the handler's own, so that its usage reports count for the turn.
  session_state->lock()->session = prompt.session;
  // The handler works on the resolved path of the checkout, which is kept with the turn and opened
  // again at its end.
  auto handler = std::make_shared<TurnHandler>(stream, canonical, core_.engine, core_.sink, nullptr, session_state, true);
  handler->set_workflows(hub_.runs().followed(stream));

  const TxnId txn = named ? *named : TxnId::new_();
  const std::string turn_id = txn.to_string();
  const std::string ref = qv_git::snapshot::stream_ref(stream);
  // Another editor's turn on this checkout moves the same ref: read and moved by one at a time.
  std::optional<track::CheckoutLocks::Hold> moving(track::snapshot_ref_locks().hold(repo->root()));
  auto previous = repo->resolve(ref);
  if (!previous) return std::unexpected(HubError(previous.error()));
  const std::string message = "turn " + turn_id + " start";
  // A snapshot the relay already took is adopted, since the files may have changed by the time the
  // prompt arrives; otherwise one is taken now.
  auto before = prompt.snapshot ? repo->adopt_snapshot(*prompt.snapshot, *previous, message)
                                : repo->snapshot(core_.snapshot_options, *previous, message);
  if (!before) return std::unexpected(HubError(before.error()));
  // The value read above is passed along as the old one, which is why the lock spans both the
  // reading and the move.
  if (auto moved = repo->update_ref(ref, before->commit, *previous); !moved) return std::unexpected(HubError(moved.error()));
  moving.reset();

  auto head = repo->head();
  if (!head) return std::unexpected(HubError(head.error()));
  auto branch = repo->branch();
  if (!branch) return std::unexpected(HubError(branch.error()));
  if (prompt.checkout) {
    // Where the turn ran, not where the checkout is now.
    *branch = prompt.checkout->branch;
    // Starts from "no head" so that the checkout's present commit cannot slip in when the relay
    // gave none or gave one that does not parse.
    head = std::optional<qv_git::Oid>();
    if (prompt.checkout->head) {
      auto named = qv_git::Oid::parse(*prompt.checkout->head);
      if (named) *head = *named;
    }
  }
  // Must be read before this turn's start is recorded, or the comparison below would find the turn
  // itself.
  auto last = core_.engine->lock()->last_turn_start(stream);
  if (!last) return std::unexpected(HubError(last.error()));
  std::optional<std::string> previous_head = *last ? (*last)->head : std::nullopt;

  // The head moved between turns. With the last turn at A and this one at B, a move from A to B is
  // recorded together with up to 20 commits in between; if the commits cannot be listed, the move
  // is recorded without them.
  if (previous_head && *head && *previous_head != (*head)->text()) {
    std::optional<qv_git::Oid> from;
    if (auto parsed = qv_git::Oid::parse(*previous_head)) from = *parsed;
    std::vector<std::string> commits;
    if (auto logged = repo->log_oneline(from ? std::optional<std::string_view>(from->text()) : std::nullopt,
                                        (*head)->text(), 20)) {
      commits = std::move(*logged);
    }
    qv_model::HeadMoved moved{.from = *previous_head, .to = (*head)->text(), .branch = *branch, .commits = commits};
    if (auto recorded = core_.record(stream, moved, txn); !recorded) return recorded;
    // The first snapshot of a stream has nothing before it to compare with, so no human edits are
    // recorded then.
    if (*previous) {
      // Tells the recorder of the head's move as well, along with the old and new snapshots. The
      // empty list means that no files are named as the author's, unlike in save_edits.
      auto edits = hub_.places().record_human_edits(stream, *repo, **previous, std::pair(from, **head), *before, txn, {});
      if (!edits) return edits;
    }
  } else if (*previous) {
    if (auto edits = hub_.places().record_human_edits(stream, *repo, **previous, std::nullopt, *before, txn, {}); !edits) return edits;
  }

  // snapshot_before and head describe the checkout before the agent touched it. The session is
  // stored with the relay prefix, which is_relayed looks for later.
  qv_model::TurnStart start{.turn_id = turn_id,
                            .agent = hello.agent.value_or("agent"),
                            .agent_version = hello.agent_version,
                            .snapshot_before = before->commit.text(),
                            .config = {},
                            .session = relayed_session(prompt.session),
                            .resumed = plan->since_last_turn,
                            .context_through = plan->through,
                            .head = *head ? std::optional((*head)->text()) : std::nullopt,
                            .branch = *branch};
  if (auto recorded = core_.record(stream, start, txn); !recorded) return recorded;
  qv_model::Prompt said{.turn_id = turn_id, .text = prompt.text};
  said.via = hello.client.value_or("another editor");
  if (auto recorded = core_.record(stream, said, txn); !recorded) return recorded;
  // The first prompt of an untitled stream becomes the source of its title.
  if (auto titled = core_.engine->lock()->title_if_untitled(stream, prompt.text, now_ms()); !titled) {
    return std::unexpected(HubError(titled.error()));
  }
  handler->begin(turn_id, txn, false);
  core_.sink->stream_changed(stream);

  // The lock was let go during the git work and the recording, so the session is looked up again
  // instead of kept from before. Until open is set here, updates of this session find no handler.
  auto state = relayed_.lock();
  auto session = state->sessions.find(SessionKey(prompt.relay, prompt.session));
  if (session != state->sessions.end()) {
    session->second.open =
        RelayedTurn{prompt.turn, stream, turn_id, canonical, std::move(*before), handler, txn, session_state};
  }
  return {};
}

// Takes up a turn that the log already holds as under way, after a restart of the program. It
// rebuilds the handler and the opening snapshot from the recorded start and records nothing
// itself, so the turn keeps one start and one prompt.
HubResult<void> RelayedTurns::relayed_again(const relay::seen::Prompt& prompt, const std::string& stream,
                                        const qv_git::Repo& repo, Engine::RecordedTurn turn) {
  std::error_code resolving;
  std::filesystem::path canonical = std::filesystem::canonical(repo.root(), resolving);
  if (resolving) return std::unexpected(HubError::workspace(resolving));
  auto commit = qv_git::Oid::parse(turn.start.snapshot_before.value_or(""));
  if (!commit) return std::unexpected(HubError(commit.error()));
  // The log keeps only the commit's id, so the tree is read back from git; the list of skipped
  // files stays empty.
  auto tree = repo.tree_of(commit->text());
  if (!tree) return std::unexpected(HubError(tree.error()));
  auto session_state = std::make_shared<qv_model::Locked<SessionState>>("session lock");
  session_state->lock()->session = prompt.session;
  auto handler = std::make_shared<TurnHandler>(stream, canonical, core_.engine, core_.sink, nullptr, session_state, true);
  handler->set_workflows(hub_.runs().followed(stream));
  // Uses the recorded id and transaction, so what follows joins the entries already in the log.
  handler->begin(turn.start.turn_id, turn.txn, false);
  auto state = relayed_.lock();
  auto session = state->sessions.find(SessionKey(prompt.relay, prompt.session));
  if (session != state->sessions.end()) {
    session->second.open = RelayedTurn{prompt.turn,
                                              stream,
                                              turn.start.turn_id,
                                              canonical,
                                              qv_git::snapshot::Snapshot{*commit, *tree, {}},
                                              handler,
                                              turn.txn,
                                              session_state};
  }
  return {};
}

// Closes relayed turns the log still shows as running though nobody works on them, and returns how
// many the engine closed.
HubResult<std::size_t> RelayedTurns::end_relayed_turns_left_open(const std::filesystem::path& data_folder) {
  std::set<std::string> taken_up;
  {
    auto state = relayed_.lock();
    for (const auto& [key, session] : state->sessions) {
      // Collected before the engine is locked, so the state's lock and the engine's are not held
      // together here.
      if (session.open) taken_up.insert(session.open->turn_id);
    }
  }
  std::set<std::string> ended_in;
  auto ended = core_.engine->lock()->close_interrupted_turns(
      now_ms(), [&](std::string_view stream, const qv_model::TurnStart& start) {
        // True leaves the turn alone: it is the program's own, was taken up in this run, or its
        // relay still holds it. The rest return false and are closed, and their streams are
        // remembered to be announced.
        if (!is_relayed(start) || taken_up.contains(start.turn_id) || relay::turn_held(data_folder, start.turn_id)) {
          return true;
        }
        ended_in.emplace(stream);
        return false;
      });
  if (!ended) return std::unexpected(HubError(ended.error()));
  for (const std::string& stream : ended_in) core_.sink->stream_changed(stream);
  return *ended;
}

// Gives the earliest time at which an open turn will have been silent for the given span, or
// nothing when none is open. Turns last heard at 10 s and 14 s with a span of 5 s give 15 s.
std::optional<std::chrono::steady_clock::time_point> RelayedTurns::relayed_quiet_at(std::chrono::milliseconds quiet) {
  std::optional<std::chrono::steady_clock::time_point> first;
  auto state = relayed_.lock();
  for (const auto& [key, session] : state->sessions) {
    if (session.open && (!first || session.open->heard + quiet < *first)) first = session.open->heard + quiet;
  }
  return first;
}

// Looks at the turns silent since the given time and ends those whose relay has gone. A silent
// turn whose relay still runs is kept, as an agent can work for long without a word.
HubResult<std::size_t> RelayedTurns::end_relayed_turns_of_ended_relays(const std::filesystem::path& data_folder,
                                                                   std::chrono::steady_clock::time_point heard_before) {
  std::vector<std::pair<SessionKey, std::string>> quiet;
  {
    auto state = relayed_.lock();
    for (const auto& [key, session] : state->sessions) {
      if (session.open && session.open->heard <= heard_before) quiet.emplace_back(key, session.open->relay_turn);
    }
  }
  // The locks are looked at with the hub's lock let go.
  std::vector<relay::seen::End> ended;
  for (const auto& [key, turn] : quiet) {
    // The turn's file shows that its relay ended without finishing it, so an end is made up in its
    // place, with an error and no snapshot. relayed_end then takes the closing snapshot from the
    // checkout.
    if (relay::turn_file(data_folder, turn) == relay::TurnFile::left) {
      ended.push_back(relay::seen::End{.relay = key.first,
                                       .session = key.second,
                                       .turn = turn,
                                       .stop_reason = std::nullopt,
                                       .error = std::string(relay::kEndedDuringTurn),
                                       .snapshot = std::nullopt,
                                       .usage = nullptr});
      continue;
    }
    auto state = relayed_.lock();
    auto found = state->sessions.find(key);
    // The session may have ended this turn or begun another while the file was looked at, so the
    // turn is compared again before it counts as heard from. The new time puts off the next look.
    if (found != state->sessions.end() && found->second.open && found->second.open->relay_turn == turn) {
      found->second.open->heard = std::chrono::steady_clock::now();
    }
  }
  // Each is ended, whatever became of the one before.
  std::optional<HubError> failed;
  // The first failure is kept and returned after the loop, so one turn that cannot be recorded
  // does not keep the others open.
  for (const relay::seen::End& end : ended) {
    if (auto recorded = relayed_end(end); !recorded && !failed) failed = std::move(recorded.error());
  }
  if (failed) return std::unexpected(std::move(*failed));
  return ended.size();
}

// Closes a relayed turn: takes it out of its session, stops its handler, settles the files against
// the opening snapshot, records the end and then tells the listeners. The relay's own end and the
// one made up for a relay that has gone both come through here.
HubResult<void> RelayedTurns::relayed_end(const relay::seen::End& end) {
  std::optional<RelayedTurn> turn;
  {
    auto state = relayed_.lock();
    auto session = state->sessions.find(SessionKey(end.relay, end.session));
    // The turn ids must agree, so a late or repeated end cannot close a newer turn of the same
    // session.
    if (session == state->sessions.end() || !session->second.open || session->second.open->relay_turn != end.turn) {
      return {};
    }
    turn = std::move(session->second.open);
    // Moving from an optional leaves it engaged, so it has to be reset. Done under the lock, this
    // makes sure that one caller alone gets the turn.
    session->second.open.reset();
  }
  // Called before any git work, so the list of written files is complete when the changes are
  // worked out.
  WrittenFiles written = turn->handler->finish();
  auto repo = qv_git::Repo::open(turn->root);
  if (!repo) return std::unexpected(HubError(repo.error()));
  const std::string ref = qv_git::snapshot::stream_ref(turn->stream);
  std::optional<qv_git::snapshot::Snapshot> adopted;
  // The relay's snapshot shows the files as the turn left them, even when this arrives late.
  // Without one, finish_turn_with gets an empty value.
  if (end.snapshot) {
    auto taken = repo->adopt_snapshot(*end.snapshot, turn->before.commit, "turn " + turn->turn_id + " end");
    if (!taken) return std::unexpected(HubError(taken.error()));
    adopted = std::move(*taken);
  }
  auto files = hub_.places().finish_turn_with(turn->stream, *repo, ref, turn->before, turn->turn_id, turn->txn, written,
                                   std::move(adopted));
  std::optional<std::string> error = end.error;
  // The relay's own error comes first; a git failure is reported only when there is none. Either
  // way the turn's end is still recorded, without a closing snapshot when git failed.
  if (!error && !files) error = files.error().text();
  std::vector<std::string> skipped;
  if (files) {
    std::vector<std::string> names;
    for (const auto& left : files->first.skipped) names.push_back(left.path);
    // The list of files left out of the snapshot is cut short before it goes into the log and the
    // outcome.
    skipped = first_twenty(std::move(names));
  }
  // Counted as for the program's own turns: the answer's tokens and the session's last usage report.
  std::optional<qv_agent::acp::TokenUsage> tokens;
  if (!end.usage.is_null()) {
    // Usage that does not parse is left out, as the turn's end matters more than its token count.
    if (auto read = qv_agent::acp::TokenUsage::from_value(nlohmann::json(end.usage))) tokens = *read;
  }
  std::optional<UsageView> session_usage = turn->session->lock()->usage;
  qv_model::TurnEnd turn_end{
      .turn_id = turn->turn_id,
      .snapshot_after = files ? std::optional(files->first.commit.text()) : std::nullopt,
      .stop_reason = end.stop_reason,
      .error = error,
      .skipped = skipped,
      .usage = turn_usage(tokens, session_usage ? &*session_usage : nullptr),
  };
  // Recorded before anyone is told, so whoever hears of the end finds it in the log.
  if (auto recorded = core_.record(turn->stream, turn_end, turn->txn); !recorded) return recorded;
  core_.sink->stream_changed(turn->stream);
  // Watching starts once the end is in the log, because open questions move into the latest turn
  // only after it has stopped being under way.
  hub_.questions().watch_questions(turn->stream);
  core_.finished(turn->stream, turn->turn_id);
  core_.sink->turn_finished(TurnOutcome{.stream = turn->stream,
                                   .turn = turn->turn_id,
                                   .stop_reason = end.stop_reason,
                                   .error = error,
                                   .changed_files = files ? files->second : 0,
                                   .skipped = std::move(skipped)});
  return {};
}

}  // namespace agent
}  // namespace qv_client_core
