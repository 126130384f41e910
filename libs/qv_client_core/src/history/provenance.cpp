/*
 * Answers which prompt and answer lie behind a range of lines, and what the steps of a stream were
 * about. For the first, lines are blamed and grouped by commit, the commits are linked to streams,
 * and a linked stream's events are read backwards from the one that recorded the commit. Because a
 * rebase gives a commit a new id, the blamed id is first mapped to the id the stream saw. The
 * engine lock is held for the log reads at both ends and let go while git and the server link run.
 */
#include "qv_client_core/history/provenance.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "qv_client_core/history/history_links.hpp"
#include "qv_client_core/history/range.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/or_null.hpp"
#include "qv_model/utf8.hpp"

namespace qv_client_core::history::provenance {
namespace {

using qv_git::ops::CommitInfo;

bool is_kind(const EventView& event, std::string_view kind) { return event.kind == kind; }

bool nudged(const EventView& prompt) {
  if (!prompt.data || !prompt.data->is_object()) return false;
  auto found = prompt.data->find("nudged");
  return found != prompt.data->end() && found->is_boolean() && found->get<bool>();
}

// Just the relation "created" counts; an event that saw the same sha under another relation does
// not mark where a turn made it.
bool creates(const EventView& event, std::string_view sha) {
  if (!is_kind(event, "commit_observed") || !event.data || !event.data->is_object()) return false;
  auto observed = event.data->find("sha");
  auto relation = event.data->find("relation");
  return observed != event.data->end() && observed->is_string() && observed->get<std::string>() == sha &&
         relation != event.data->end() && *relation == "created";
}

std::optional<std::string> clipped(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  return clip(*text, limit);
}

// A stream whose events cannot be read gives an empty list, which turn_behind and about answer
// with nothing, so it does not fail the whole why call.
std::vector<EventView> events_of(Engine& engine, const std::string& id) {
  auto events = engine.stream_events(id);
  if (!events) return {};
  return std::move(*events).into_vec();
}

}  // namespace

std::optional<std::string> patch_of(const std::map<std::string, std::string>& patches, const std::string& sha) {
  auto found = patches.find(sha);
  if (found == patches.end()) return std::nullopt;
  return found->second;
}

// The limit applies after trimming, and the ellipsis comes on top: with a limit of 5, "abcdefg"
// becomes "abcde…", six characters, while "abcde" comes back unchanged.
std::string clip(std::string_view text, std::size_t limit) {
  std::string_view kept = qv_model::utf8::trim(text);
  if (qv_model::utf8::length(kept) <= limit) return std::string(kept);
  return std::string(qv_model::utf8::first(kept, limit)) + "…";
}

// Finds the event that created the commit, walks back to the nearest prompt that was not nudged,
// then looks for the answer in that prompt's turn. Events prompt(t1), message(t1), commit,
// message(t1) give the second message, since a turn may go on after its commit.
TurnBehind turn_behind(const std::vector<EventView>& events, std::string_view sha) {
  auto commit = std::ranges::find_if(events, [&](const EventView& event) { return creates(event, sha); });
  if (commit == events.end() || commit == events.begin()) return {};
  auto asking = std::find_if(std::make_reverse_iterator(commit), events.rend(), [](const EventView& event) {
    return is_kind(event, "prompt") && !nudged(event);
  });
  if (asking == events.rend()) return {};
  TurnBehind found{.prompt = clipped(asking->text, kPromptLimit)};
  // From the newest event back to the prompt: the turn's last message decides, text or not.
  for (auto event = events.rbegin(); event != asking; ++event) {
    // The turn check matters because the scan begins at the newest event, which may belong to a
    // later turn.
    if (is_kind(*event, "agent_message") && event->turn == asking->turn) {
      found.answer = clipped(event->text, kAnswerLimit);
      break;
    }
  }
  return found;
}

// Tries the latest context_summary, the latest stream_origin, then the first prompt that was not
// nudged. If the latest event of a kind has no detail, the search moves on to the next source, not
// to an older event of that kind.
std::optional<std::string> about(const std::vector<EventView>& events) {
  auto last_of = [&](std::string_view kind) {
    return std::find_if(events.rbegin(), events.rend(), [&](const EventView& event) { return is_kind(event, kind); });
  };
  for (std::string_view kind : {"context_summary", "stream_origin"}) {
    auto last = last_of(kind);
    if (last != events.rend() && last->detail) return clip(*last->detail, kAboutLimit);
  }
  auto first = std::ranges::find_if(events, [](const EventView& event) { return is_kind(event, "prompt") && !nudged(event); });
  if (first != events.end() && first->text) return clip(*first->text, kAboutLimit);
  return std::nullopt;
}

// Maps a commit to the id under which this log recorded its creation. An exact id wins, then the
// first created commit with the same authorship or patch, then an old id from a rewrite event. If
// a1 was created here and a rewrite turned it into b2, asking for b2 returns a1.
std::optional<std::string> known_as(const StreamLog& log, const CommitInfo& commit,
                                    const std::optional<std::string>& patch) {
  std::optional<std::string> alike;  // same authorship or patch under another id
  std::set<std::string> created;
  for (const auto* event : log.ordered_of(qv_model::KnownKind::commit_observed)) {
    auto observed = qv_log::decoded<qv_model::CommitObserved>(log, *event);
    if (!observed || observed->relation != "created") continue;
    // The loop goes on after a likeness is found, because an exact id later in the log must still
    // win over it.
    if (observed->sha == commit.sha) return observed->sha;
    created.insert(observed->sha);
    if (alike || !observed->identity) continue;
    const auto& identity = *observed->identity;
    // A commit whose patch is not known can match by authorship alone.
    if (identity.authorship() == commit.authorship() || (patch && identity.patch == patch)) alike = observed->sha;
  }
  if (alike) return alike;
  for (const auto* event : log.ordered_of(qv_model::KnownKind::rewrite)) {
    auto rewrite = qv_log::decoded<qv_model::Rewrite>(log, *event);
    if (!rewrite || rewrite->new_ != commit.sha) continue;
    for (const auto& old : rewrite->old) {
      if (created.contains(old)) return old;
    }
  }
  return std::nullopt;
}

// An owned stream is read in its own repository, another one in a review workspace. An owned
// stream with no checkout is an error, so why ends before git is asked.
EngineResult<std::string> folder_of(Engine& engine, const StreamLog& log, std::string_view stream) {
  if (!owned(log, engine.device(), engine.account())) return history::diff::review_workspace(engine, stream);
  auto repo = engine.stream_repo(stream);
  if (!repo) return std::unexpected(repo.error());
  if (!*repo) return std::unexpected(EngineError::nothing_to_show("the stream has no checkout"));
  return std::move(**repo);
}

// An error from the log, the folder, the settings or git ends the call, while a failed server link
// can do no more than set offline.
EngineResult<Why> why(const SharedEngine& engine, std::string_view stream, std::string_view path, std::uint32_t line,
                      std::uint32_t end_line, const history::Exchange& server) {
  const std::uint32_t first = std::max<std::uint32_t>(line, 1);
  // Widened so that a first line near the top of the range cannot wrap the cap.
  const auto last = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max(first, end_line), std::uint64_t{first} + (kLinesAtMost - 1)));
  std::string folder;
  std::optional<SyncConfig> config;
  {
    auto locked = engine->lock();
    auto log = locked->log(stream);
    if (!log) return std::unexpected(log.error());
    auto found = folder_of(*locked, **log, stream);
    if (!found) return std::unexpected(found.error());
    folder = std::move(*found);
    auto settings = locked->sync_config();
    if (!settings) return std::unexpected(settings.error());
    config = std::move(*settings);
  }

  auto repo = qv_git::Repo::open(folder);
  if (!repo) return std::unexpected(EngineError::git(repo.error()));
  auto blamed = repo->blame_range(path, first, last);
  if (!blamed) return std::unexpected(EngineError::git(blamed.error()));

  Why answer{.path = std::string(path), .lines = fmt::format("{}-{}", first, last)};
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> groups;
  for (auto& [number, sha] : *blamed) {
    // Blame gives uncommitted lines an id made of zeros, for which no commit could be read, so
    // they are set apart before the grouping.
    if (std::ranges::all_of(sha, [](char c) { return c == '0'; })) {
      answer.uncommitted.push_back(number);
      continue;
    }
    auto group = std::ranges::find(groups, sha, &decltype(groups)::value_type::first);
    if (group == groups.end()) group = groups.insert(groups.end(), {sha, {}});
    group->second.push_back(number);
  }
  // Commits with more lines come first, and the stable sort leaves ties in the order blame met
  // them. Groups past the cap are dropped, and their lines then appear nowhere in the answer.
  std::ranges::stable_sort(groups, std::greater<>{}, [](const auto& group) { return group.second.size(); });
  if (groups.size() > kCommitsAtMost) groups.resize(kCommitsAtMost);

  std::vector<CommitInfo> commits;
  for (const auto& [sha, lines] : groups) {
    auto read = repo->log(sha, 1);
    if (!read) return std::unexpected(EngineError::git(read.error()));
    commits.insert(commits.end(), read->begin(), read->end());
  }

  // The lock is let go before the patch step runs git.
  auto links = history::history_links(*engine->lock(), commits);
  std::map<std::string, std::string> patches;
  auto views = std::move(links).link(*repo, commits, &patches);
  if (config) {
    // A failed server link is reported just when some commit still has no stream; if the local
    // links cover them all, nothing is lacking.
    if (!history::link_on_server(server, *config, commits, views)) {
      answer.offline = std::ranges::any_of(views, [](const auto& view) { return view.streams.empty(); });
    }
  }

  auto locked = engine->lock();
  for (std::size_t at = 0; at < views.size(); ++at) {
    const auto& view = views[at];
    WhyCommit made{.sha = view.sha, .subject = view.subject, .author = view.author, .time_ms = view.time_ms};
    // Lines are matched by sha, not by position, but commits[at] further down relies on views and
    // commits having the same order and length.
    auto group = std::ranges::find(groups, view.sha, &decltype(groups)::value_type::first);
    if (group != groups.end()) made.lines = group->second;
    for (const auto& ref : view.streams) {
      WhyStream behind{.id = ref.id, .title = ref.title};
      auto log = locked->log(ref.id);
      behind.here = log.has_value();
      if (behind.here) {
        auto events = events_of(*locked, ref.id);
        // Events carry the id seen at creation, so the blamed sha is translated first, and used as
        // it is when the log knows no other.
        auto turn = turn_behind(events, known_as(**log, commits[at], patch_of(patches, view.sha)).value_or(view.sha));
        behind.prompt = std::move(turn.prompt);
        behind.answer = std::move(turn.answer);
        behind.about = about(events);
      }
      made.streams.push_back(std::move(behind));
    }
    answer.commits.push_back(std::move(made));
  }
  return answer;
}

// Follows the order in which the summary lists its steps; a stream without steps stands as its own
// single entry. An id with no summary is skipped, but events that cannot be read fail the whole
// call.
EngineResult<std::vector<StepDigest>> step_digests(Engine& engine, std::string_view stream) {
  std::map<std::string, StreamSummary, std::less<>> summaries;
  for (auto& summary : engine.streams()) summaries.emplace(summary.id, std::move(summary));
  auto own = summaries.find(stream);
  if (own == summaries.end()) return std::unexpected(EngineError::unknown_stream(stream));
  std::vector<std::string> chain = own->second.steps;
  if (chain.empty()) chain.push_back(own->second.id);
  std::vector<StepDigest> digests;
  for (const auto& id : chain) {
    auto summary = summaries.find(id);
    if (summary == summaries.end()) continue;
    auto events = engine.stream_events(id);
    if (!events) return std::unexpected(events.error());
    digests.push_back({
        .id = summary->second.id,
        .title = summary->second.title,
        .active = !summary->second.earlier,
        .landed = summary->second.landed,
        .about = about(std::move(*events).into_vec()),
    });
  }
  return digests;
}

nlohmann::json to_json(const Why& why) {
  nlohmann::json commits = nlohmann::json::array();
  for (const auto& commit : why.commits) {
    nlohmann::json streams = nlohmann::json::array();
    for (const auto& stream : commit.streams) {
      streams.push_back({{"id", stream.id},
                         {"title", stream.title},
                         {"here", stream.here},
                         {"prompt", qv_model::or_null(stream.prompt)},
                         {"answer", qv_model::or_null(stream.answer)},
                         {"about", qv_model::or_null(stream.about)}});
    }
    commits.push_back({{"sha", commit.sha},
                       {"subject", commit.subject},
                       {"author", commit.author},
                       {"time_ms", commit.time_ms},
                       {"lines", commit.lines},
                       {"streams", std::move(streams)}});
  }
  return {{"path", why.path},
          {"lines", why.lines},
          {"uncommitted", why.uncommitted},
          {"commits", std::move(commits)},
          {"offline", why.offline}};
}

nlohmann::json to_json(const std::vector<StepDigest>& digests) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& digest : digests) {
    out.push_back({{"id", digest.id},
                   {"title", digest.title},
                   {"active", digest.active},
                   {"landed", digest.landed},
                   {"about", qv_model::or_null(digest.about)}});
  }
  return out;
}

}  // namespace qv_client_core::history::provenance
