#include "qv_model/siphash.hpp"

#include <bit>
#include <cstring>

namespace qv_model::siphash {

namespace {

struct State {
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;
};

// Always in line: called, it keeps the state in memory, and hashing a long
// text takes three times as long.
[[gnu::always_inline]] inline void round(State s) {
  s.v0 += s.v1;
  s.v1 = std::rotl(s.v1, 13);
  s.v1 ^= s.v0;
  s.v0 = std::rotl(s.v0, 32);
  s.v2 += s.v3;
  s.v3 = std::rotl(s.v3, 16);
  s.v3 ^= s.v2;
  s.v0 += s.v3;
  s.v3 = std::rotl(s.v3, 21);
  s.v3 ^= s.v0;
  s.v2 += s.v1;
  s.v1 = std::rotl(s.v1, 17);
  s.v1 ^= s.v2;
  s.v2 = std::rotl(s.v2, 32);
}

template <int Rounds>
[[gnu::always_inline]] inline void absorb(State s, std::uint64_t block) {
  s.v3 ^= block;
  for (int i = 0; i < Rounds; ++i) round(s);
  s.v0 ^= block;
}

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::compress(std::uint64_t block) {
  absorb<C>({v0_, v1_, v2_, v3_}, block);
}

template <int C, int D>
void SipHasher<C, D>::write(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  std::size_t at = 0;
  const auto add = [&](std::uint8_t byte) {
    tail_ |= std::uint64_t{byte} << (8 * tail_size_);
    if (++tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  };
  while (tail_size_ != 0 && at < bytes.size()) add(bytes[at++]);
  // Whole blocks straight from the bytes: hashing long texts byte by byte
  // costs several times as much. The state is held in locals meanwhile, as
  // the bytes might otherwise be the members and each block would store and
  // load it again.
  if (bytes.size() - at >= 8) {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    for (; bytes.size() - at >= 8; at += 8) {
      std::uint64_t block = 0;
      std::memcpy(&block, bytes.data() + at, 8);
      if constexpr (std::endian::native == std::endian::big) block = std::byteswap(block);
      absorb<C>({v0, v1, v2, v3}, block);
    }
    v0_ = v0;
    v1_ = v1;
    v2_ = v2;
    v3_ = v3;
  }
  while (at < bytes.size()) add(bytes[at++]);
}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

template <int C, int D>
void SipHasher<C, D>::write_u8(std::uint8_t value) {
  write(std::span(&value, 1));
}

template <int C, int D>
void SipHasher<C, D>::write_u64_le(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(bytes);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  SipHasher copy = *this;
  std::uint64_t last = copy.tail_ | (copy.length_ << 56);
  copy.compress(last);
  copy.v2_ ^= 0xff;
  for (int i = 0; i < D; ++i) round({copy.v0_, copy.v1_, copy.v2_, copy.v3_});
  return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
}

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace qv_model::siphash
