#pragma once
// SipHash, fed in pieces like a streaming hasher: the hash of the pieces is the
// hash of their bytes laid end to end.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv_model::siphash {

// `Compression` and `Finalization` are the round counts c and d of SipHash-c-d.
template <int Compression, int Finalization>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t value);
  void write_u64_le(std::uint64_t value);
  // The hash of everything written so far; writing may go on afterwards.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;     // the bytes of an unfinished block, little-endian
  std::size_t tail_size_ = 0;
  std::uint64_t length_ = 0;   // bytes written in all
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace qv_model::siphash
