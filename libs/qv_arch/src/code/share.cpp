// Sharing a record's repeated texts and weighing what it holds. The weights are
// fixed constants per element, so that a cache's budget means the same whatever
// the sizes of our own structures.

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "qv_arch/code/facts.hpp"

namespace qv_arch::code {
namespace {

// For each of `count` elements, the position of the first one equal to it.
// The table holds positions only, so a record's thousands of elements cost
// two allocations in all rather than one each.
template <class HashOf, class Same>
std::vector<std::size_t> firsts(std::size_t count, HashOf hash_of, Same same) {
  std::vector<std::size_t> first(count);
  if (count == 0) return first;
  const std::size_t mask = std::bit_ceil(2 * count) - 1;
  constexpr std::size_t EMPTY = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> table(mask + 1, EMPTY);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t at = hash_of(i) & mask;; at = (at + 1) & mask) {
      if (table[at] == EMPTY) {
        table[at] = i;
        first[i] = i;
        break;
      }
      if (same(table[at], i)) {
        first[i] = table[at];
        break;
      }
    }
  }
  return first;
}

template <class T>
void gather(std::vector<SharedText*>& held, std::vector<T>& items) {
  for (T& item : items)
    if (item.by) held.push_back(&item.by);
}

// Once the texts are shared, equal `by`s are one object and are told apart by
// their address; an absent one (null) stays apart from an empty one.
const void* by_key(const SharedText& by) { return by.get(); }

struct Key {
  std::string_view first, second;
  const void* by = nullptr;
  std::uint64_t number = 0;  // a use's kind, or a through's import position plus one (0: absent)

  friend bool operator==(const Key&, const Key&) = default;
};

struct KeyHash {
  std::size_t operator()(const Key& key) const {
    std::hash<std::string_view> text;
    std::size_t seed = text(key.first);
    // Most keys have no second text, whose hash would cost a call all the same.
    for (std::size_t part : {key.second.empty() ? 0 : text(key.second), std::hash<const void*>{}(key.by),
                             static_cast<std::size_t>(key.number)}) {
      seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

// Keeps the first element of each key, in order. The keys look into the
// elements, which stay in place until every key has been taken.
template <class T, class KeyOf>
void drop_repeats(std::vector<T>& items, KeyOf key_of) {
  const auto first = firsts(
      items.size(), [&](std::size_t i) { return KeyHash{}(key_of(items[i])); },
      [&](std::size_t a, std::size_t b) { return key_of(items[a]) == key_of(items[b]); });
  std::size_t next = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (first[i] != i) continue;
    if (next != i) items[next] = std::move(items[i]);
    ++next;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(next), items.end());
}

constexpr std::uint64_t block(std::uint64_t bytes) { return bytes == 0 ? 0 : bytes + 16; }

// The bytes a text has reserved on the heap; a short text kept inside the
// string object itself counts its length, as a buffer of exactly its size would.
std::uint64_t reserved(const std::string& text) {
  const char* inside = reinterpret_cast<const char*>(&text);
  bool inline_text = text.data() >= inside && text.data() < inside + sizeof(text);
  return inline_text ? text.size() : text.capacity();
}

std::uint64_t text(const std::string& value) { return block(reserved(value)); }
std::uint64_t by(const SharedText& value) { return value ? value->size() : 0; }

template <class T, class Owned>
std::uint64_t list(const std::vector<T>& items, std::uint64_t element, Owned owned) {
  std::uint64_t sum = block(items.capacity() * element);
  for (const T& item : items) sum += owned(item);
  return sum;
}

std::uint64_t texts(const std::vector<std::string>& items) {
  return list(items, 24, [](const std::string& item) { return text(item); });
}

std::uint64_t supers(const std::vector<Super>& items) {
  return list(items, 40, [](const Super& item) { return text(item.name); });
}

std::uint64_t members(const std::vector<Member>& items) {
  return list(items, 40, [](const Member& item) { return text(item.name); });
}

}  // namespace

void Facts::share() {
  std::vector<SharedText*> held;
  gather(held, uses);
  gather(held, reached);
  gather(held, calls);
  gather(held, bindings);
  gather(held, through);
  // Readers hand one text to every fact of a scope, and so most `by`s hold the
  // object of the one before: only the first of each such run is looked up.
  std::vector<std::size_t> runs;
  for (std::size_t i = 0; i < held.size(); ++i)
    if (i == 0 || held[i]->get() != held[i - 1]->get()) runs.push_back(i);
  const auto first = firsts(
      runs.size(), [&](std::size_t r) { return std::hash<std::string_view>{}(**held[runs[r]]); },
      [&](std::size_t a, std::size_t b) { return **held[runs[a]] == **held[runs[b]]; });
  for (std::size_t r = 0, i = 0; r < runs.size(); ++r) {
    const SharedText& kept = *held[runs[first[r]]];
    const std::size_t end = r + 1 < runs.size() ? runs[r + 1] : held.size();
    for (; i < end; ++i)
      if (held[i]->get() != kept.get()) *held[i] = kept;
  }
  drop_repeats(uses, [](const Use& use) {
    return Key{use.name, {}, by_key(use.by), static_cast<std::uint64_t>(use.how)};
  });
  drop_repeats(reached, [](const Reach& reach) { return Key{reach.member, {}, by_key(reach.by)}; });
  drop_repeats(calls, [](const Call& call) { return Key{call.on, call.member, by_key(call.by)}; });
  drop_repeats(through, [](const Through& item) {
    return Key{item.name, {}, by_key(item.by), item.import ? *item.import + 1 : 0};
  });
}

std::uint64_t heap(const std::vector<TypeFact>& types) {
  return list(types, 152, [](const TypeFact& type) {
    return text(type.name) + text(type.scope) + supers(type.supers) + members(type.members);
  });
}

std::uint64_t heap(const std::vector<Addition>& additions) {
  return list(additions, 104, [](const Addition& addition) {
    return text(addition.to) + supers(addition.supers) + members(addition.members);
  });
}

std::uint64_t Facts::heap() const {
  std::uint64_t sum = code::heap(types) + code::heap(additions);
  sum += list(imports, 64, [](const Import& import) {
    return text(import.spec) +
           list(import.names, 48, [](const Named& named) { return text(named.name) + text(named.alias); });
  });
  sum += list(uses, 56, [](const Use& use) { return text(use.name) + by(use.by); });
  sum += list(reached, 40, [](const Reach& reach) { return text(reach.member) + by(reach.by); });
  sum += list(bindings, 80,
              [](const Binding& binding) { return text(binding.name) + text(binding.type_name) + by(binding.by); });
  sum += list(calls, 64, [](const Call& call) { return text(call.on) + text(call.member) + by(call.by); });
  sum += list(arities, 80, [](const Arity& arity) {
    return text(arity.of) + text(arity.method) + (arity.types ? text(*arity.types) : 0);
  });
  sum += list(functions, 56, [](const functions::FunctionFact& function) { return text(function.name); });
  sum += list(through, 64, [](const Through& item) { return text(item.name) + by(item.by); });
  sum += texts(test_files) + texts(export_macros) + texts(paths) + texts(loose_names) + texts(looked_in);
  sum += block(digests.capacity() * 8);
  if (!values.empty()) {
    sum += values.size() * 36 + 16;
    for (const std::string& value : values) sum += text(value);
  }
  if (!exporters.empty()) {
    sum += exporters.size() * 72 + 16;
    for (const auto& [key, value] : exporters) sum += text(key) + text(value);
  }
  return sum + text(package);
}

std::uint64_t Facts::weight() const { return 472 + heap(); }

}  // namespace qv_arch::code
