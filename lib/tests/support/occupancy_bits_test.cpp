/*
 * Sets the hashes of every other odd input. It then checks that OccupancyBits answers maybe for
 * each hash that was set and for few of those that were not.
 */
#include "support/occupancy_bits.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorel::support {
namespace {

// Scatters the bits of x, so that consecutive inputs give unrelated hash values.
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

TEST(OccupancyBits, NeverMissesAHashThatWasSet) {
  constexpr std::uint64_t kHashes = 4000;
  OccupancyBits bits(kHashes);
  // A freshly made set answers false for every hash.
  for (std::uint64_t k = 0; k < kHashes; ++k) EXPECT_FALSE(bits.maybe(mix(2 * k + 1)));
  for (std::uint64_t k = 0; k < kHashes; k += 2) bits.set(mix(2 * k + 1));
  // Counts false positives among the 2000 unset hashes; fewer than 200, that is under 10%, may
  // pass.
  std::uint64_t maybe_unset = 0;
  for (std::uint64_t k = 0; k < kHashes; ++k) {
    if (k % 2 == 0) {
      EXPECT_TRUE(bits.maybe(mix(2 * k + 1))) << k;
    } else {
      maybe_unset += bits.maybe(mix(2 * k + 1));
    }
  }
  // Two bits of sixteen per hash: most hashes never set are told apart.
  EXPECT_LT(maybe_unset, kHashes / 20);
}

}  // namespace
}  // namespace vorel::support
