#pragma once
// The hybrid logical clock that puts the events of all devices into one order.

#include <compare>
#include <cstdint>

namespace qv_model::hlc {

struct Hlc {
  std::uint64_t wall_ms = 0;  // milliseconds since 1970-01-01 UTC
  std::uint32_t counter = 0;  // orders stamps that carry the same wall_ms

  // Ordered by wall_ms, then counter: the members' order.
  friend auto operator<=>(const Hlc&, const Hlc&) = default;

  // The later of two stamps; nothing is incremented.
  static Hlc observe(Hlc a, Hlc b);

  // The stamp of a new local event on a clock that stands at `clock`. A wall
  // clock that goes back never gives a stamp earlier than one already seen,
  // and a counter at its limit carries into the milliseconds.
  static Hlc next(Hlc clock, std::uint64_t now_ms);
};

}  // namespace qv_model::hlc

namespace qv_model {
using hlc::Hlc;
}
