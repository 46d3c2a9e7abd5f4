// A set of hashes that answers "certainly absent" or "maybe present": two bits per key among
// about sixteen bits per expected key, a table small enough to stay in cache. It spares the
// look-up of keys that were never entered (most neighbours of a point in a voxel table are
// empty voxels) in the larger table behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorel::support {

class OccupancyBits {
 public:
  // Sized for about `keys` keys.
  explicit OccupancyBits(std::size_t keys) {
    std::size_t words = 1;
    while (words * 4 < keys && words < (std::size_t{1} << 40)) words *= 2;
    words_.assign(words, 0);
  }
  void set(std::uint64_t hash) noexcept { words_[index(hash)] |= bits(hash); }
  // False only for a hash never set: a key whose bits are not both set was never entered.
  bool maybe(std::uint64_t hash) const noexcept {
    const std::uint64_t b = bits(hash);
    return (words_[index(hash)] & b) == b;
  }

 private:
  // The word from the low bits of the hash, the two bits within it from the top twelve.
  std::size_t index(std::uint64_t hash) const noexcept {
    return static_cast<std::size_t>(hash) & (words_.size() - 1);
  }
  static std::uint64_t bits(std::uint64_t hash) noexcept {
    return (std::uint64_t{1} << ((hash >> 52) & 63)) | (std::uint64_t{1} << (hash >> 58));
  }

  std::vector<std::uint64_t> words_;
};

}  // namespace vorel::support
