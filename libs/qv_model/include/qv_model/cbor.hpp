#pragma once
// A small CBOR codec: the writer makes the one canonical form our records use
// (shortest integers and floats, definite lengths, no tags); the reader accepts
// what other writers may produce (tags, chunked strings, indefinite lengths).

#include <cstdint>
#include <string>
#include <string_view>

#include "qv_model/ids.hpp"

namespace qv_model::cbor {

enum class Major : std::uint8_t { unsigned_, negative, bytes, text, array, map, tag, simple };

class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void map(std::uint64_t pairs) { head(Major::map, pairs); }
  void array(std::uint64_t items) { head(Major::array, items); }
  void uint(std::uint64_t value) { head(Major::unsigned_, value); }
  void sint(std::int64_t value);
  void text(std::string_view value) {
    head(Major::text, value.size());
    // As bytes, so that they are copied at once rather than converted one by one.
    const auto* data = reinterpret_cast<const std::uint8_t*>(value.data());
    out_.insert(out_.end(), data, data + value.size());
  }
  void bytes(ByteView value);
  void boolean(bool value) { out_.push_back(value ? 0xf5 : 0xf4); }
  void null() { out_.push_back(0xf6); }
  // The shortest of half, single or double precision that holds the value exactly.
  void float64(double value);

 private:
  // Most heads are one byte: map keys, small numbers, short strings. A record
  // writes one for every key and value, and so they are written in place.
  void head(Major major, std::uint64_t argument) {
    if (argument < 24) {
      out_.push_back(initial(major, static_cast<std::uint8_t>(argument)));
      return;
    }
    wide_head(major, argument);
  }
  void wide_head(Major major, std::uint64_t argument);
  static constexpr std::uint8_t initial(Major major, std::uint8_t info) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5 | info);
  }
  Bytes& out_;
};

// One item's initial byte and argument.
struct Head {
  Major major = Major::unsigned_;
  std::uint8_t info = 0;       // the low five bits of the initial byte
  std::uint64_t argument = 0;  // the value, length or simple value; unused when indefinite
  int tags = 0;                // the tags passed over before the item (by peek_untagged)
  std::uint64_t last_tag = 0;  // the number of the tag nearest the item, when there are tags
  bool indefinite() const { return info == 31; }
};

// The open part of an array or map being read.
struct Container {
  bool indefinite = false;
  std::uint64_t remaining = 0;  // items (arrays) or pairs (maps) still to come
  int levels = 0;               // the nesting levels it opened: its tags' and its own
};

// Simple values
inline constexpr std::uint8_t kFalse = 20, kTrue = 21, kNull = 22, kUndefined = 23;

// A pull reader over bytes held in memory. Every reading function returns false
// on failure and keeps the first failure's message. A tag counts as one level of
// nesting, as an array of one item would, on every path: a typed reader and
// `skip` agree on what is too deep.
class Reader {
 public:
  static constexpr int kNestingLimit = 256;
  static constexpr std::size_t kKeyLimit = 4096;

  explicit Reader(ByteView data) : data_(data) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool fail(std::string message);
  bool fail_type(const Head& found, std::string_view wanted);
  std::size_t offset() const { return pos_; }
  bool at_end() const { return pos_ == data_.size(); }

  bool peek(Head& head);
  bool read_head(Head& head);
  // Skips leading tags, leaving the next item unread in `head`, which counts them.
  bool peek_untagged(Head& head);
  // Skips one whole item, whatever it holds.
  bool skip();

  bool read_text(std::string& out);
  bool read_bytes(Bytes& out);  // a byte string, definite or chunked
  // Reads a text or byte string of definite length in place; false, with nothing
  // consumed and no failure, when the next item is not one.
  bool take_definite(Major major, std::string_view& out);
  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  bool read_bool(bool& out);
  bool read_f64(double& out);
  // Takes a null or undefined item (tags before it skipped) and answers true;
  // leaves anything else unread.
  bool take_null(bool& was_null);

  // `head` has been peeked past its tags; consumes it and opens the container.
  bool enter(const Head& head, Container& container);
  // True while the container has another item; consumes the break of an indefinite one.
  bool more(Container& container, bool& has_more);
  void leave(const Container& container) { depth_ -= container.levels; }
  // A map key: a definite text or byte string of at most kKeyLimit bytes, kept in place.
  bool read_key(std::string_view& key);

  static std::string describe(const Head& head);

 private:
  bool need(std::size_t count);
  bool read_string_parts(Major major, std::string& out);
  // peek_untagged for an item `depth` levels deep.
  bool untagged_at(int depth, Head& head);
  bool skip_at(int depth);

  ByteView data_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

}  // namespace qv_model::cbor
