/*
 * Draws one hash seed per process from the steady clock, mixed with the system's entropy source
 * where there is one.
 */
#include "support/hash_table.h"

#include <chrono>
#include <exception>
#include <random>

namespace vorel::support {

std::uint64_t hash_seed() {
  static const std::uint64_t seed = [] {
    auto s =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      // Two draws fill the high and the low half of the mixed word.
      s ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (const std::exception&) {
      // no entropy source: the clock alone
    }
    return s;
  }();
  return seed;
}

}  // namespace vorel::support
