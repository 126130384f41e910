#pragma once
// Memory about to be filled, mapped at once: on these machines a fresh page
// costs far more when it is first touched, one page at a time, than when a
// range of pages is mapped in one call, and the thread that makes the room is
// often not the one whose time matters when the room is filled.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv_model::pages {

// Asks for the whole large pages within [data, data + bytes) to be mapped as
// such when first touched: one large page costs about what one small page does.
// Only a hint, for room that will be filled whole.
void prefer_large(const void* data, std::size_t bytes);

// Maps the whole pages within [data, data + bytes), writing nothing, in large
// pages where it can. Only a hint: where the system cannot, the pages are
// mapped as they are touched.
void map_now(const void* data, std::size_t bytes);

// The same for a list's spare room.
template <class T, class Allocator>
void map_room(const std::vector<T, Allocator>& list) {
  map_now(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

// Room of at least `bytes` from the pool; from a large page up, it begins on one.
// Room given back stays mapped for the next taker, up to a bound: a process
// that fills it again, as a second load does, finds its pages there already,
// where the C library would have handed freed room back to the system.
void* take_pooled(std::size_t bytes);
void give_back_pooled(void* room);
// Bytes taken from the pool and not given back: memory in use, as the heap's is.
std::size_t pooled_in_use();

// Room that is shared until the last holder lets go of it, then goes back to the pool.
std::shared_ptr<std::uint8_t[]> shared_pooled(std::size_t bytes);

// An allocator for lists that are filled in bulk and may be large: room for
// large ones comes from the pool, room for small ones from the heap as usual.
template <class T>
struct Pooled {
  using value_type = T;
  // Below this a list would waste much of the pool's 64 KiB steps.
  static constexpr std::size_t kLeast = std::size_t{1} << 18;

  Pooled() = default;
  template <class U>
  Pooled(const Pooled<U>&) noexcept {}  // NOLINT: allocators convert between element types

  T* allocate(std::size_t count) {
    if (count * sizeof(T) >= kLeast) return static_cast<T*>(take_pooled(count * sizeof(T)));
    return std::allocator<T>().allocate(count);
  }
  void deallocate(T* room, std::size_t count) noexcept {
    if (count * sizeof(T) >= kLeast) return give_back_pooled(room);
    std::allocator<T>().deallocate(room, count);
  }
  template <class U>
  bool operator==(const Pooled<U>&) const noexcept {
    return true;
  }
};

}  // namespace qv_model::pages
