/*
 * Keeps a clock of wall milliseconds plus a counter: observe picks the later of two readings, and
 * next gives a strictly later one until both parts are full.
 */
#include "qv_model/hlc.hpp"

#include <limits>

namespace qv_model::hlc {

Hlc Hlc::observe(Hlc a, Hlc b) {
  if (a.wall_ms == b.wall_ms) return b.counter < a.counter ? a : b;
  return b.wall_ms < a.wall_ms ? a : b;
}

Hlc Hlc::next(Hlc clock, std::uint64_t now_ms) {
  if (now_ms > clock.wall_ms) return {now_ms, 0};
  if (clock.counter < std::numeric_limits<std::uint32_t>::max()) return {clock.wall_ms, clock.counter + 1};
  // A full counter carries into the wall part: {5, max} becomes {6, 0}.
  if (clock.wall_ms < std::numeric_limits<std::uint64_t>::max()) return {clock.wall_ms + 1, 0};
  return clock;  // the end of time: saturate rather than wrap
}

}  // namespace qv_model::hlc
