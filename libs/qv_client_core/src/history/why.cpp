/*
 * Traces a line of text in a stream's file to the commit that blame names for it, and to the
 * prompt behind that commit when a stream has one. why_line copies what it needs from the engine
 * under a lock, does its git work without that lock, then locks again to search the commit's
 * streams. nearest_line links the caller's text to a line number in the base commit. A search that
 * finds nothing leaves fields of the answer empty, while a failing git call ends in an error.
 */
#include "qv_client_core/history/why.hpp"

#include <utility>
#include <vector>

#include "inside.hpp"
#include "qv_client_core/engine/digest.hpp"
#include "qv_client_core/history/history_links.hpp"
#include "qv_client_core/history/provenance.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::history::why {
namespace {

using qv_git::ops::CommitInfo;

// Lets a line from a CRLF file match the same line with a plain LF ending.
std::string_view without_returns(std::string_view text) {
  while (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

std::string_view without_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The larger value comes first because unsigned subtraction would wrap below zero.
std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<std::uint32_t> nearest_line(std::string_view file, std::string_view text, std::uint32_t line) {
  const std::string_view wanted = without_returns(text);
  std::optional<std::uint32_t> best;
  std::uint32_t number = 0;
  for (std::string_view rest = file;;) {
    ++number;
    auto end = rest.find('\n');
    if (without_returns(rest.substr(0, end)) == wanted && (!best || distance(number, line) < distance(*best, line))) {
      best = number;
    }
    // Checked after the comparison, so a last line without a newline is still considered.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return best;
}

EngineResult<LineWhy> why_line(const SharedEngine& engine, std::string_view stream, std::string_view path,
                               std::uint32_t line, std::string_view text, const std::optional<std::string>& submodule,
                               const history::Exchange& server) {
  std::string folder;
  std::string base = "HEAD";
  std::optional<SyncConfig> config;
  {
    auto locked = engine->lock();
    auto log = locked->log(stream);
    if (!log) return std::unexpected(log.error());
    auto found = history::provenance::folder_of(*locked, **log, stream);
    if (!found) return std::unexpected(found.error());
    folder = std::move(*found);
    // Without a review head in the log, the base stays "HEAD".
    if (auto head = engine::review::latest_head(**log)) base = head->first.base;
    auto settings = locked->sync_config();
    if (!settings) return std::unexpected(settings.error());
    config = std::move(*settings);
  }

  auto repo = qv_git::Repo::open(folder);
  if (!repo) return std::unexpected(EngineError::git(repo.error()));
  std::string file_path(path);
  const std::string inner(without_slashes(submodule.value_or("")));
  if (!inner.empty()) {
    // Yields the commit that the base records for the submodule, which replaces the base once the
    // submodule is open.
    auto linked = repo->resolve(base + ":" + inner);
    if (!linked) return std::unexpected(EngineError::git(linked.error()));
    if (!*linked) return std::unexpected(EngineError::git(inner + " is not a submodule in " + base.substr(0, 10)));
    // The added slash keeps the match to whole folder names: with "libs/a", "libs/a/x.c" becomes
    // "x.c" but "libs/ab/x.c" stays as it is.
    if (file_path.starts_with(inner + "/")) file_path.erase(0, inner.size() + 1);
    // A submodule that is not checked out would open as the repository around it.
    auto opened = history::diff::open_inside(repo->root(), inner);
    if (!opened) return std::unexpected(EngineError::git(inner + " is not checked out"));
    repo = std::move(*opened);
    base = (*linked)->text();
  }

  LineWhy answer{.base = base.substr(0, 10)};
  auto file = repo->file_at(base, file_path);
  if (!file) return std::unexpected(EngineError::git(file.error()));
  // A file absent from the base is an answer without a commit, not an error.
  if (!*file) return answer;
  auto chosen = nearest_line(**file, text, line);
  if (!chosen) return answer;
  auto blamed = repo->blame_line(base, file_path, *chosen);
  if (!blamed) return std::unexpected(EngineError::git(blamed.error()));
  if (!*blamed) return answer;
  auto commits = repo->log(**blamed, 1);
  if (!commits) return std::unexpected(EngineError::git(commits.error()));

  // The lock is let go before the patch step runs git.
  auto links = history::history_links(*engine->lock(), *commits);
  std::map<std::string, std::string> patches;
  auto views = std::move(links).link(*repo, *commits, &patches);
  if (config) {
    // A failed request does not end the lookup; it only sets the offline flag, and the local views
    // are still used.
    if (auto asked = history::link_on_server(server, *config, *commits, views); !asked) {
      answer.offline = asked.error().offline();
    }
  }
  if (views.empty()) return answer;
  answer.commit = std::move(views.front());

  auto locked = engine->lock();
  for (const auto& ref : answer.commit->streams) {
    auto log = locked->log(ref.id);
    auto events = locked->stream_events(ref.id);
    // A stream that cannot be read is skipped so that a later one may still supply the prompt.
    if (!log || !events) continue;
    auto known = history::provenance::known_as(**log, commits->front(), history::provenance::patch_of(patches, answer.commit->sha));
    // Falls back to the blamed commit's own id when the stream's log knows it under no other.
    auto turn = history::provenance::turn_behind(std::move(*events).into_vec(), known.value_or(answer.commit->sha));
    if (!turn.prompt) continue;
    answer.asked = AskedView{.stream = ref.id, .prompt = std::move(*turn.prompt), .answer = std::move(turn.answer)};
    break;
  }
  return answer;
}

nlohmann::ordered_json to_json(const LineWhy& why) {
  nlohmann::ordered_json asked = nullptr;
  if (why.asked) {
    asked = {{"stream", why.asked->stream},
             {"prompt", why.asked->prompt},
             {"answer", why.asked->answer ? nlohmann::ordered_json(*why.asked->answer) : nullptr}};
  }
  return {{"commit", why.commit ? history::to_json(*why.commit) : nullptr},
          {"base", why.base},
          {"offline", why.offline},
          {"asked", std::move(asked)}};
}

}  // namespace qv_client_core::history::why
