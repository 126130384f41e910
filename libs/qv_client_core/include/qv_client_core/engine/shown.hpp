#pragma once
// The events of one stream as the transcript shows them: every event's view,
// rendered once and kept in shared chunks, with the facts that only the rest of
// the stream knows applied on top (an undone turn, a withheld payload, a
// comment thread's or a request's current state).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv_client_core/engine/authors.hpp"
#include "qv_client_core/engine/requests.hpp"
#include "qv_client_core/engine/view.hpp"
#include "qv_log/stream_log.hpp"
#include "qv_model/ids.hpp"
#include "qv_model/kind.hpp"

namespace qv_client_core::engine::comments {
struct CommentState;  // engine/comments.hpp
}

namespace qv_client_core::engine::shown {

// The (comment_id, op) of a comment event.
using CommentOp = std::pair<std::string, std::string>;

// One event as cached, in log order.
struct Shown {
  EventView view;
  std::string payload_hash;          // 64 hex digits
  std::optional<CommentOp> comment;  // for a comment event whose payload reads
  qv_model::Kind kind;
};

// The view shows the event under the name `authors` gives it.
Shown shown(const qv_log::StreamLog& log, const qv_model::Event& event, const Authors& authors);

inline constexpr std::size_t kChunkSize = 512;
inline constexpr std::size_t kCachedStreams = 8;

// At most `kChunkSize` events; every chunk of a list but the last is full.
using Chunk = std::vector<Shown>;

// What replaces a cached view: another view, or none to hide the event.
using Override = std::optional<EventView>;

// A stream's shown events at one moment. It shares the cache's chunks, which
// are never changed once handed out, so it may be kept and read without the
// engine lock.
class StreamEvents {
 public:
  class iterator {
   public:
    using value_type = EventView;
    using difference_type = std::ptrdiff_t;
    using reference = const EventView&;
    using pointer = const EventView*;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    reference operator*() const;
    pointer operator->() const { return &**this; }
    iterator& operator++();
    iterator operator++(int);
    friend bool operator==(const iterator& a, const iterator& b) { return a.position_ == b.position_; }

   private:
    friend class StreamEvents;
    iterator(const StreamEvents* events, std::size_t position);
    void skip_hidden();

    const StreamEvents* events_ = nullptr;
    std::size_t position_ = 0;
    std::map<std::size_t, Override>::const_iterator override_;  // the first at or after `position_`
  };

  StreamEvents() = default;
  // `overrides` by position in log order.
  StreamEvents(std::vector<std::shared_ptr<const Chunk>> chunks, std::map<std::size_t, Override> overrides);

  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, covered_); }
  // The views in order, hidden ones left out; the chunks are let go.
  std::vector<EventView> into_vec() &&;

 private:
  std::vector<std::shared_ptr<const Chunk>> chunks_;
  std::map<std::size_t, Override> overrides_;
  std::size_t covered_ = 0;
};

// An `agent_request` view showing its request as it stands now; none (hidden)
// for every event but the one that asked.
Override with_request(EventView view, const std::map<std::string, requests::RequestView>& requests);

// A `comment` view showing its comment as it stands now; none (hidden) for
// every event but the one that added it, and for a deleted comment.
Override with_comment(EventView view, const std::optional<CommentOp>& comment,
                      const std::map<std::string, comments::CommentState>& states);

// One stream's rendered events: the first `covered` events of its log order.
struct Entry {
  std::vector<std::shared_ptr<Chunk>> chunks;
  std::size_t covered = 0;
  std::uint64_t generation = 0;            // the log's, when the entry was brought level with it
  std::optional<qv_model::Hash32> last;    // the last covered event
  std::uint64_t used = 0;                  // the use stamp of its latest call
  std::vector<std::size_t> missing;        // covered positions whose payload was not held yet
  Authors authors;                         // whom the covered views were shown under
};

// Brings the entry level with the log: renders only the events it lacks while
// the covered part of the log order stands, and everything anew when it moved.
// A chunk that a result still shares is copied before it changes.
void refresh(Entry& entry, const qv_log::StreamLog& log);

// The shown events of the most recently viewed streams.
struct Cache {
  std::map<qv_model::StreamId, Entry> entries;
  std::uint64_t uses = 0;
  bool borrowed = false;  // a second borrow while one is active is a program error
};

}  // namespace qv_client_core::engine::shown
