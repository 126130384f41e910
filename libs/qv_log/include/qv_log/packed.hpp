#pragma once
// Payloads as the store keeps them: a zstd frame stays packed in memory until
// the payload is first read, since most stored payloads are never read again.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "qv_model/ids.hpp"

namespace qv_log {

using qv_model::ByteView;
using qv_model::Bytes;

// A payload still in the zstd frame it was stored in; `size` is the length of its bytes.
struct Packed {
  Bytes frame;
  std::uint64_t size = 0;
};

// The same, its frame in a block that the frames read beside it share: one
// large block is mapped in large pages, where the fresh small pages of a
// buffer per frame would cost more than reading the frames.
struct SharedFrame {
  std::shared_ptr<const std::uint8_t> frame;  // points at the frame and holds its block
  std::size_t length = 0;                     // of the frame
  std::uint64_t size = 0;
};

// The bytes of `data`, one zstd frame or several that follow each other, written
// into `out` (whose room is reused). When the frame names its size and that is
// `expected_len`, one call fills a buffer of exactly that size; otherwise the
// frames are streamed, and `expected_len` is only a hint. The failure is worded
// for the user: "incomplete frame", or zstd's own words.
std::expected<void, std::string> unpack_into(ByteView data, std::uint64_t expected_len, Bytes& out);
// The same into a buffer of its own, without spare room.
std::expected<Bytes, std::string> unpack(ByteView data, std::uint64_t expected_len);

}  // namespace qv_log
