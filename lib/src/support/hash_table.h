// A hash table from a key of N 64-bit words to a 64-bit value, for the tables one call builds
// and drops (the voxels of the coincidence merge, the occupied cells of a best-fit grid).
//
// Open addressing with linear probing over a power-of-two number of slots, at most half of
// them used. Only looked up and filled, never iterated, so no result depends on where a key
// lands. The hash is seeded once per process (hash_seed), so that no input can be prepared to
// make the keys collide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace vorel::support {

// The seed of every table's hash, drawn once per process from the clock and, where there is
// one, the system's entropy source. Nothing that is returned may depend on it.
std::uint64_t hash_seed();

// The seeded hash of a key of N words: what a HashTable computes, for tables that keep their
// own slots.
template <std::size_t N>
std::uint64_t seeded_hash(std::uint64_t seed, const std::array<std::uint64_t, N>& key) noexcept {
  std::uint64_t h = seed;
  for (const std::uint64_t word : key) {
    h = (h ^ word) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  h ^= h >> 33;  // the finaliser of MurmurHash3
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

template <std::size_t N>
class HashTable {
 public:
  using Key = std::array<std::uint64_t, N>;

  // No value: what exchange returns for a new key, and never a value itself (it marks a free
  // slot).
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  // Room for `expected` keys before the table first grows.
  explicit HashTable(std::size_t expected = 8) : seed_(hash_seed()) {
    std::size_t slots = 16;
    while (slots < 2 * expected) slots *= 2;
    slots_.resize(slots);
  }

  // The value of `key`, or null.
  std::uint64_t* find(const Key& key) { return find(key, hash(key)); }
  std::uint64_t* find(const Key& key, std::uint64_t hash) {
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      Slot& slot = slots_[at];
      if (slot.value == kNone) return nullptr;
      if (same(slot.key, key)) return &slot.value;
    }
  }

  // The value of `key`, entered as `value` when the key is new.
  std::uint64_t& find_or_insert(const Key& key, std::uint64_t value) {
    return find_or_insert(key, hash(key), value);
  }
  std::uint64_t& find_or_insert(const Key& key, std::uint64_t hash, std::uint64_t value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      Slot& slot = slots_[at];
      if (slot.value == kNone) {
        slot = {key, value};
        ++size_;
        return slot.value;
      }
      if (same(slot.key, key)) return slot.value;
    }
  }

  // Enters `value` for `key`; the value it replaces, or kNone for a new key or for one that
  // already held `value`.
  std::uint64_t exchange(const Key& key, std::uint64_t hash, std::uint64_t value) {
    std::uint64_t& slot = find_or_insert(key, hash, value);
    return slot == value ? kNone : std::exchange(slot, value);
  }

  // Starts loading the slot where a key of this hash would be entered.
  void prefetch(std::uint64_t hash) const noexcept {
    __builtin_prefetch(&slots_[hash & mask()], 1);
  }

  // The seeded hash of a key; its low bits choose the slot.
  std::uint64_t hash(const Key& key) const noexcept { return seeded_hash(seed_, key); }

 private:
  struct Slot {
    Key key{};
    std::uint64_t value = kNone;  // kNone marks a free slot
  };

  std::size_t mask() const noexcept { return slots_.size() - 1; }

  static bool same(const Key& a, const Key& b) noexcept {
    bool equal = true;
    for (std::size_t w = 0; w < N; ++w) equal &= a[w] == b[w];
    return equal;
  }

  void grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.value == kNone) continue;
      std::size_t at = hash(slot.key) & mask();
      while (slots_[at].value != kNone) at = (at + 1) & mask();
      slots_[at] = slot;
    }
  }

  std::uint64_t seed_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace vorel::support
