/*
 * Builds one page of a repository's commit log, with the streams each commit belongs to and, on
 * the first page, the streams that match the search text. What needs the engine is gathered under
 * short locks, while git and the server are called without them. The log is then read in passes
 * that filter, link and count commits until the page is full, the log ends or the read limit is
 * reached. A server failure does not fail the page: the local results stand, and the page is
 * marked when the error counts as offline.
 */
#include "qv_client_core/history/page.hpp"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "engine/query_members.hpp"
#include "qv_client_core/engine/percent.hpp"
#include "qv_client_core/engine/project.hpp"
#include "qv_client_core/engine/secrets.hpp"
#include "qv_client_core/history/history_links.hpp"
#include "qv_git/repo.hpp"
#include "qv_model/payload.hpp"
#include "qv_model/utf8.hpp"
#include "qv_sync/search.hpp"
#include "qv_sync/wire_search.hpp"

namespace qv_client_core::history {
namespace {

using qv_git::ops::CommitInfo;
namespace search = qv_sync::search;

constexpr std::size_t kSnippetWidth = 180;

// `/libs/a/` becomes `libs/a`. The leading slash has to go, because joining an absolute path to
// the workspace would replace the workspace. An empty result stands for the workspace itself.
std::string submodule_of(std::string_view asked) {
  std::string_view path = qv_model::utf8::trim(asked);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// What one call knows while it walks the log.
struct Search {
  std::vector<std::string> words;
  // Holds commit ids and authorships alike, from the local index and from the server's hits.
  std::set<std::string> keys;  // of the commits of matched streams

  // What a commit is searched in; kept from one commit to the next, as its room is.
  std::string searched;

  // `before` in seconds.
  bool wanted(const CommitInfo& commit, const std::string& message, std::optional<std::int64_t> before) {
    // The bound is exclusive: a commit made in that very second is left out.
    if (before && commit.committed >= *before) return false;
    if (words.empty()) return true;
    // The message, id, author and email form one text, with spaces so that the end of one field
    // does not run into the next.
    searched.assign(message);
    for (const std::string* field : {&commit.sha, &commit.author, &commit.email}) searched.append(" ").append(*field);
    if (search::matches(searched, words)) return true;
    // A commit whose own text does not match is still wanted if it belongs to a stream that did.
    return !keys.empty() && (keys.contains(commit.sha) || keys.contains(commit.authorship()));
  }
};

// The streams found here, newest match first is left to the caller.
std::vector<StreamMatch> local_matches(Engine& engine, const std::vector<std::string>& words) {
  std::map<std::string, StreamSummary, std::less<>> summaries;
  for (auto& summary : engine.streams()) summaries.emplace(summary.id, std::move(summary));
  std::vector<StreamMatch> matches;
  for (const auto& [id, log] : engine.logs()) {
    auto summary = summaries.find(id.to_string());
    if (summary == summaries.end()) continue;
    auto events = log.ordered();
    // Walks back from the newest event and stops at the first match, so a stream is listed once,
    // with its latest matching event.
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
      const qv_model::Payload* payload = log.payload((*event)->header().payload_hash);
      if (!payload) continue;
      auto indexed = search::indexed((*event)->header().kind, *payload);
      if (!indexed.text || !search::matches(*indexed.text, words)) continue;
      matches.push_back({
          .id = summary->second.id,
          .title = summary->second.title,
          .landed = summary->second.landed,
          .here = true,
          .kind = indexed.label,
          .snippet = search::snippet(*indexed.text, words, kSnippetWidth),
          .at_ms = static_cast<std::int64_t>((*event)->header().hlc.wall_ms),
      });
      break;
    }
  }
  return matches;
}

// The server's answer read as its record; one that does not read counts as the server out of reach.
template <class R>
std::expected<R, SyncError> read_answer(const nlohmann::json& answer) {
  // `from_body` reads text, so the parsed answer is written out again for it.
  auto read = R::from_body(answer.dump());
  if (!read) return std::unexpected(SyncError::unreadable(std::move(read.error())));
  return std::move(*read);
}

// Ids from the server name a stream here only when they are stream ids.
bool stream_id(const std::string& text) { return qv_model::StreamId::parse(text).has_value(); }

// The team server's hits join the list; a stream listed already only takes its owner.
std::expected<void, SyncError> add_server_hits(const nlohmann::json& answer, Search& found, std::vector<StreamMatch>& matches) {
  auto page = read_answer<qv_sync::wire::SearchPage>(answer);
  if (!page) return std::unexpected(std::move(page.error()));
  for (const qv_sync::wire::SearchHit& hit : page->hits) {
    if (!stream_id(hit.stream.id)) continue;
    // Taken before the check for a listed stream, so commits that only the server links to it
    // count as well.
    for (const auto& key : hit.commits) found.keys.insert(key);
    auto listed = std::ranges::find(matches, hit.stream.id, &StreamMatch::id);
    // The local match keeps its title, snippet and `here`, and gains only the owner.
    if (listed != matches.end()) {
      listed->owner = hit.stream.owner_handle;
      continue;
    }
    // The server's time is unsigned. It is capped at the signed maximum before the cast, as a
    // larger one could turn negative and sort last.
    matches.push_back({
        .id = hit.stream.id,
        .title = hit.stream.title,
        .owner = hit.stream.owner_handle,
        .landed = hit.stream.landed,
        .here = false,
        .kind = hit.kind,
        .snippet = hit.snippet,
        .at_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(hit.at_ms, INT64_MAX)),
    });
  }
  return {};
}

}  // namespace

// Stops at the first member that does not read and returns its error. Missing texts become empty,
// while a missing `beforeMs` or `limit` stays unset for `history` to deal with.
std::expected<HistoryQuery, std::string> read_query(const nlohmann::ordered_json& value) {
  using namespace engine::query_members;
  if (!value.is_object()) return std::unexpected(std::string("invalid type for `query`: expected an object"));
  HistoryQuery query;
  using Text = std::pair<std::string_view, std::string*>;
  for (auto [key, field] : std::initializer_list<Text>{{"rev", &query.rev}, {"text", &query.text},
                                                       {"author", &query.author}, {"path", &query.path},
                                                       {"submodule", &query.submodule}}) {
    auto read = text_member(value, key);
    if (!read) return std::unexpected(read.error());
    *field = read->value_or("");
  }
  auto before = unsigned_member(value, "beforeMs", true);
  if (!before) return std::unexpected(before.error());
  query.before_ms = *before;
  auto only = bool_member(value, "onlyStreams");
  if (!only) return std::unexpected(only.error());
  query.only_streams = only->value_or(false);
  auto cursor = unsigned_member(value, "cursor", false);
  if (!cursor) return std::unexpected(cursor.error());
  query.cursor = cursor->value_or(0);
  auto limit = unsigned_member(value, "limit", true);
  if (!limit) return std::unexpected(limit.error());
  query.limit = *limit;
  return query;
}

nlohmann::ordered_json to_json(const CommitView& view) {
  nlohmann::ordered_json streams = nlohmann::ordered_json::array();
  for (const auto& stream : view.streams) streams.push_back({{"id", stream.id}, {"title", stream.title}});
  return {{"sha", view.sha},       {"short", view.short_},          {"subject", view.subject},
          {"author", view.author}, {"timeMs", view.time_ms},        {"committedMs", view.committed_ms},
          {"streams", std::move(streams)}};
}

// A missing owner or next cursor is written as null rather than left out, so readers find the same
// keys in every page.
nlohmann::ordered_json to_json(const HistoryPage& page) {
  nlohmann::ordered_json commits = nlohmann::ordered_json::array();
  for (const auto& commit : page.commits) commits.push_back(to_json(commit));
  nlohmann::ordered_json streams = nlohmann::ordered_json::array();
  for (const auto& match : page.streams) {
    streams.push_back({{"id", match.id},
                       {"title", match.title},
                       {"owner", match.owner ? nlohmann::ordered_json(*match.owner) : nullptr},
                       {"landed", match.landed},
                       {"here", match.here},
                       {"kind", match.kind},
                       {"snippet", match.snippet},
                       {"atMs", match.at_ms}});
  }
  return {{"commits", std::move(commits)},
          {"next", page.next ? nlohmann::ordered_json(*page.next) : nullptr},
          {"read", page.read},
          {"streams", std::move(streams)},
          {"offline", page.offline}};
}

// Asks the server only about commits that have no stream yet, so links found locally are not
// changed. `commits` and `views` must be parallel.
std::expected<void, SyncError> link_on_server(const Exchange& server, const SyncConfig& config,
                                              const std::vector<CommitInfo>& commits, std::vector<CommitView>& views) {
  std::vector<std::size_t> unclaimed;
  for (std::size_t at = 0; at < views.size(); ++at) {
    if (views[at].streams.empty()) unclaimed.push_back(at);
  }
  if (unclaimed.empty()) return {};
  std::vector<std::string> keys;
  // Two keys per commit, its id and its authorship, so three unclaimed commits send six keys.
  for (auto at : unclaimed) {
    keys.push_back(commits[at].sha);
    keys.push_back(commits[at].authorship());
  }
  auto answer = server(config, "/v1/commit-streams", qv_sync::wire::CommitKeys{std::move(keys)}.to_json());
  if (!answer) return std::unexpected(answer.error());
  auto links = read_answer<qv_sync::wire::CommitLinks>(*answer);
  if (!links) return std::unexpected(std::move(links.error()));
  for (auto at : unclaimed) {
    for (const qv_sync::wire::CommitLink& link : links->links) {
      // The answer is one flat list for all keys, so each link is compared with both keys of the
      // commit.
      if (!stream_id(link.stream) || (link.key != commits[at].sha && link.key != commits[at].authorship())) continue;
      auto& streams = views[at].streams;
      // A stream may be returned under both keys of a commit and is added once.
      if (std::ranges::find(streams, link.stream, &StreamRef::id) != streams.end()) continue;
      streams.push_back({link.stream, link.title});
    }
  }
  return {};
}

EngineResult<HistoryPage> history(const SharedEngine& engine, const std::filesystem::path& workspace,
                                  const HistoryQuery& query, const Exchange& server) {
  std::string submodule = submodule_of(query.submodule);
  auto repo = qv_git::Repo::open(submodule.empty() ? workspace : workspace / submodule);
  if (!repo) return std::unexpected(EngineError::git(repo.error()));

  HistoryPage page;
  Search found{.words = search::words(query.text)};
  std::optional<SyncConfig> config;
  std::vector<StreamMatch> matches;
  {
    // Held only for this block. Settings, matches and keys are copied out, so the server and git
    // calls below do not keep others from the engine.
    auto locked = engine->lock();
    auto settings = locked->sync_config();
    if (!settings) return std::unexpected(settings.error());
    config = std::move(*settings);
    if (!found.words.empty()) {
      matches = local_matches(*locked, found.words);
      std::set<std::string> ids;
      for (const auto& match : matches) ids.insert(match.id);
      // Lets `wanted` recognise the commits of matching streams even when their own text does not
      // match.
      found.keys = history::identity::commit_index(*locked)->keys_of(ids);
    }
  }
  // Only ever sets the mark; a later call that succeeds does not clear it.
  auto mark_offline = [&](const SyncError& error) { page.offline = page.offline || error.offline(); };

  // Runs for later pages too, because the keys gathered here decide which commits are kept. Only
  // the list of streams is limited to the first page, further down.
  if (!found.words.empty()) {
    if (config) {
      // The project is only told to the team server, so it is read only for it.
      auto project = engine::project::inspect(workspace.string());
      // A project that cannot be read is sent as an empty key, and the search still goes out.
      std::string path = "/v1/search?q=" + percent_encode(query.text) + "&project=" +
                         percent_encode(project ? project->identity.key : "") + "&limit=100";
      auto answer = server(*config, path, std::nullopt);
      std::expected<void, SyncError> added =
          answer ? add_server_hits(*answer, found, matches) : std::unexpected(std::move(answer.error()));
      if (!added) mark_offline(added.error());
    }
    std::ranges::stable_sort(matches, std::greater<>{}, &StreamMatch::at_ms);
    if (query.cursor == 0) page.streams = std::move(matches);
  }

  auto head = repo->head();
  if (!head) return std::unexpected(EngineError::git(head.error()));
  // Without a head there is no log to read, so the page holds at most the matching streams.
  if (!*head) return page;

  std::string start = std::string(qv_model::utf8::trim(query.rev));
  // The asked revision applies to the workspace's own repository; a submodule is read from its
  // HEAD.
  if (!submodule.empty() || start.empty()) start = "HEAD";
  // A limit of 0 becomes 1, so a page has room for at least one commit and the loop below can make
  // progress.
  std::uint64_t page_size = std::clamp<std::uint64_t>(query.limit.value_or(kUsualPage), 1, kLargestPage);
  std::optional<std::int64_t> before;
  // Whole seconds, rounded down: 5999 ms gives 5, so the newest commit let through is from second
  // 4. Dividing first also brings any unsigned value into the signed range.
  if (query.before_ms) before = static_cast<std::int64_t>(*query.before_ms / 1000);
  // The cursor counts the entries the log has given out under this filter, not the commits that
  // were shown.
  qv_git::ops::LogFilter filter{.skip = query.cursor};
  if (!query.author.empty()) filter.author = query.author;
  if (!query.path.empty()) filter.path = query.path;

  // One pass may not fill the page, since `only_streams` drops commits after they are linked. Each
  // further pass goes on where the last one stopped.
  while (true) {
    std::vector<CommitInfo> kept;
    std::vector<std::uint64_t> positions;
    std::uint64_t read_in_pass = 0;
    bool more = false;
    // At least one commit is still missing here, because a full page returns from inside the loop.
    std::uint64_t keep_at_most = std::min(kPassKeeps, page_size - page.commits.size());
    auto listed = repo->log_each(start, filter, [&](CommitInfo commit, std::string message) {
      ++read_in_pass;
      if (found.wanted(commit, message, before)) {
        kept.push_back(std::move(commit));
        // Counts this commit as read: with a skip of 40, the third entry gets 43, and a page
        // starting there begins right after it.
        positions.push_back(filter.skip + read_in_pass);
      }
      // A full pass stops without looking further, so a page that happens to end
      // the log still offers a next one, which comes back empty.
      more = kept.size() >= keep_at_most || page.read + read_in_pass >= kReadLimit;
      // Returning false ends the walk, so `more` stays true exactly when the pass was cut short.
      return !more;
    });
    page.read += read_in_pass;
    if (!listed) return std::unexpected(EngineError::git(listed.error()));

    // A statement of its own, so the lock is let go before the patch step runs git.
    auto links = history::history_links(*engine->lock(), kept);
    auto views = std::move(links).link(*repo, kept);
    if (config) {
      // On failure the commits are still shown with the links known locally.
      if (auto linked = link_on_server(server, *config, kept, views); !linked) mark_offline(linked.error());
    }
    for (std::size_t at = 0; at < views.size(); ++at) {
      // Tested after both kinds of linking, so a commit that only the server can place is kept.
      if (query.only_streams && views[at].streams.empty()) continue;
      page.commits.push_back(std::move(views[at]));
      if (page.commits.size() >= page_size) {
        // Points just behind the last commit shown, not to the end of the pass, so commits kept
        // but not reached are read again for the next page.
        page.next = positions[at];
        return page;
      }
    }
    filter.skip += read_in_pass;
    // The log ran out before the pass was full, so `next` stays unset.
    if (!more) return page;
    // Bounds the work of one call when few commits match. The page may then be short or even
    // empty, and `next` lets the caller go on from there.
    if (page.read >= kReadLimit) {
      page.next = filter.skip;
      return page;
    }
  }
}

}  // namespace qv_client_core::history
