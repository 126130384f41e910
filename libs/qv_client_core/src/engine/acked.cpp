/*
 * Keeps one number per stream in the store's settings, the highest sequence set so far, which
 * acked reads and set_acked can only raise.
 */
#include "qv_client_core/engine/acked.hpp"

#include <charconv>

namespace qv_client_core::engine::review {
namespace {

std::string acked_key(std::string_view stream) { return "acked:" + std::string(stream); }

// An unsigned decimal with an optional "+"; anything else, or too large, reads 0.
std::uint64_t sequence_of(std::string_view text) {
  // from_chars takes no plus sign, so one is removed first: "+12" reads 12, but "++12" reads 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t sequence = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sequence);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 0;
  return sequence;
}

}  // namespace

EngineResult<std::uint64_t> acked(Engine& engine, std::string_view stream) {
  auto stored = engine.store().setting(acked_key(stream));
  if (!stored) return std::unexpected(EngineError::store(stored.error()));
  return *stored ? sequence_of(**stored) : 0;
}

// A lower or equal sequence succeeds without a write: with 7 stored, 5 changes nothing and 9 is
// stored. A stored text that is not a number reads 0, so a sequence above 0 replaces it.
EngineResult<void> set_acked(Engine& engine, std::string_view stream, std::uint64_t sequence) {
  auto current = review::acked(engine, stream);
  if (!current) return std::unexpected(current.error());
  if (sequence <= *current) return {};
  auto stored = engine.store().set_setting(acked_key(stream), std::to_string(sequence));
  if (!stored) return std::unexpected(EngineError::store(stored.error()));
  return {};
}

}  // namespace qv_client_core::engine::review
