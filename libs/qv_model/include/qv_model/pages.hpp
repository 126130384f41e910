#pragma once
// Memory about to be filled, mapped at once: on these machines a fresh page
// costs far more when it is first touched, one page at a time, than when a
// range of pages is mapped in one call, and the thread that makes the room is
// often not the one whose time matters when the room is filled.

#include <cstddef>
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
template <class T>
void map_room(const std::vector<T>& list) {
  map_now(list.data() + list.size(), (list.capacity() - list.size()) * sizeof(T));
}

}  // namespace qv_model::pages
