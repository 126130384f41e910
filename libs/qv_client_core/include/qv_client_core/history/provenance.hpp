#pragma once
// Why lines of a file are as they are: the commits behind them, the streams
// that made those commits, and in each the prompt that asked for the change.
// Also the streams that make up a branch's steps, told briefly for agents.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qv_client_core/engine/engine.hpp"
#include "qv_client_core/engine/view.hpp"
#include "qv_client_core/history/page.hpp"
#include "qv_git/repo.hpp"

namespace qv_client_core::history::provenance {

// One stream behind a commit.
struct WhyStream {
  std::string id;
  std::string title;
  bool here = false;  // this computer holds the stream's events
  std::optional<std::string> prompt;
  std::optional<std::string> answer;
  std::optional<std::string> about;
  friend bool operator==(const WhyStream&, const WhyStream&) = default;
};

// One commit behind some of the lines.
struct WhyCommit {
  std::string sha;
  std::string subject;
  std::string author;
  std::uint64_t time_ms = 0;
  std::vector<std::uint32_t> lines;  // in blame order
  std::vector<WhyStream> streams;
  friend bool operator==(const WhyCommit&, const WhyCommit&) = default;
};

struct Why {
  std::string path;
  std::string lines;  // "first-last"
  std::vector<std::uint32_t> uncommitted;
  std::vector<WhyCommit> commits;  // the one behind the most lines first
  bool offline = false;  // the team server failed and some commit is left without a stream
  friend bool operator==(const Why&, const Why&) = default;
};

// One stream of a branch's step chain.
struct StepDigest {
  std::string id;
  std::string title;
  bool active = false;
  bool landed = false;
  std::optional<std::string> about;
  friend bool operator==(const StepDigest&, const StepDigest&) = default;
};

inline constexpr std::size_t kPromptLimit = 600;
inline constexpr std::size_t kAnswerLimit = 900;
inline constexpr std::size_t kAboutLimit = 1500;
inline constexpr std::uint32_t kLinesAtMost = 200;
inline constexpr std::size_t kCommitsAtMost = 5;

// Trimmed, and cut to `limit` characters followed by "…" when longer.
std::string clip(std::string_view text, std::size_t limit);

struct TurnBehind {
  std::optional<std::string> prompt;
  std::optional<std::string> answer;
  friend bool operator==(const TurnBehind&, const TurnBehind&) = default;
};

// The prompt of the turn that created commit `sha`, and the agent's last
// answer in that turn; both none when the creating turn is not found.
TurnBehind turn_behind(const std::vector<EventView>& events, std::string_view sha);

// What the stream is about: its latest context summary, else its origin, else its first prompt.
std::optional<std::string> about(const std::vector<EventView>& events);

// The id under which the stream recorded `commit` as its own: the id itself,
// else a created commit with the same authorship or patch id, else one that a
// recorded rewrite turned into it. None when the stream made no such commit.
std::optional<std::string> known_as(const StreamLog& log, const qv_git::ops::CommitInfo& commit,
                                    const std::optional<std::string>& patch);

// The patch id of `sha` among those the linking computed, if any.
std::optional<std::string> patch_of(const std::map<std::string, std::string>& patches, const std::string& sha);

// Takes the engine lock itself, in short sections, never while git or the team server works.
EngineResult<Why> why(const SharedEngine& engine, std::string_view stream, std::string_view path, std::uint32_t line,
                      std::uint32_t end_line, const history::Exchange& server);

// Under the engine lock held by the caller.
EngineResult<std::vector<StepDigest>> step_digests(Engine& engine, std::string_view stream);

// Keys of every object in alphabetical order, absent texts as null, as agents receive them.
nlohmann::json to_json(const Why& why);
nlohmann::json to_json(const std::vector<StepDigest>& digests);

// What the stream's folder is read from: its own repository when driven here,
// else a checkout of its project.
EngineResult<std::string> folder_of(Engine& engine, const StreamLog& log, std::string_view stream);

}  // namespace qv_client_core::history::provenance
