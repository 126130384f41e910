#pragma once
// The stream context: the block put before an agent's prompt that tells its
// session about the stream. A session new to the stream hears the history so
// far; one that already ran turns hears only what it cannot know from its own
// conversation, since its last turn.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_client_core/engine/engine.hpp"
#include "qv_model/event.hpp"
#include "qv_model/payload.hpp"

namespace qv_client_core::context {

// A session key that no turn or fork carries: the whole history, as a brand-new session is told it.
inline constexpr std::string_view kFresh = "quorvell:fresh";

struct ContextPlan {
  std::vector<qv_model::CursorEntry> through;  // the log's version vector when the text was made
  std::optional<std::string> text;             // none when there is nothing to tell
  bool since_last_turn = false;                // the session had been told before
  friend bool operator==(const ContextPlan&, const ContextPlan&) = default;
};

// A cursor list read as device text -> highest device_seq taken into account.
using Through = std::map<std::string, std::uint64_t, std::less<>>;

Through through_of(const std::vector<qv_model::CursorEntry>& cursor);
// Whether the event lies within `through`; nothing lies within an absent one.
bool covers(const std::optional<Through>& through, const qv_model::Event& event);

// The things told, each with the wall time (ms since 1970) of the event that made it.

struct Message {
  std::string author;
  std::string text;
  std::uint64_t time = 0;
  friend bool operator==(const Message&, const Message&) = default;
};

// Files changed outside any agent turn.
struct FilesOutside {
  std::vector<std::string> files;  // op, a space, the path
  std::uint64_t time = 0;
  friend bool operator==(const FilesOutside&, const FilesOutside&) = default;
};

struct RepoMoved {
  std::vector<std::string> commits;  // short id, a space, the subject
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> branch;  // none on a detached HEAD
  std::uint64_t time = 0;
  friend bool operator==(const RepoMoved&, const RepoMoved&) = default;
};

struct Squash {
  std::vector<std::string> old;
  std::string new_;
  std::string subject;
  std::uint64_t time = 0;
  friend bool operator==(const Squash&, const Squash&) = default;
};

// The compressed history that stands in for everything it covers.
struct Summary {
  std::string text;
  std::uint64_t time = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};

struct Note {
  std::string text;
  std::uint64_t time = 0;
  friend bool operator==(const Note&, const Note&) = default;
};

// The earlier stream this one continues.
struct Origin {
  std::string title;
  std::string summary;
  friend bool operator==(const Origin&, const Origin&) = default;
};

struct Turn {
  std::string author;               // of the turn's first told event
  std::vector<std::string> config;  // labels of the settings that are not off
  std::string prompt;
  std::vector<std::string> attached;
  std::string reply;                // the agent's messages, one per line
  std::vector<std::string> tools;
  std::vector<std::string> files;   // op, a space, the path
  std::optional<std::string> agent;
  std::optional<std::string> outcome;
  std::uint64_t time = 0;
  friend bool operator==(const Turn&, const Turn&) = default;
};

using Item = std::variant<Message, FilesOutside, RepoMoved, Squash, Summary, Note, Origin, Turn>;

// The text of the whole block: the items oldest first, cut to the budget from
// the oldest end; none when there are no items.
std::optional<std::string> render(const std::vector<Item>& items, bool since_last_turn, std::string_view title);
// One item's full text, one or more lines without a final line feed.
std::string full(const Item& item);

// Trimmed of white space at both ends, then cut to at most `n` bytes on a
// character boundary and marked with an ellipsis when it was longer.
std::string clip(std::string_view text, std::size_t n);
// Every line behind four spaces.
std::string indent(std::string_view text);
// "YYYY-MM-DD HH:MMZ".
std::string utc(std::uint64_t ms);
// A commit id as items show it: its first 10 characters.
std::string short_id(std::string_view commit);

// What the agent session `session` is told before its prompt; kFresh gives the whole history.
EngineResult<ContextPlan> context_for(const Engine& engine, std::string_view stream, std::string_view session);
// The newest context summary, while nothing but annotations came after it.
EngineResult<std::optional<qv_model::ContextSummary>> current_summary(const Engine& engine, std::string_view stream);

}  // namespace qv_client_core::context
