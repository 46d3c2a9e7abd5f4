#include "spatial/density.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "spatial/kernel_fixture.h"
#include "support/thread_pool.h"

namespace vorel::spatial {
namespace {

using test_support::kernel;
using test_support::kInf;
using test_support::kNaN;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  }
  return true;
}

TEST(DensityField, WorkedExamples) {
  const auto grid2 = *SamplingGrid<2>::make({0.0, 0.0}, {1.0, 1.0}, {3, 1});
  const std::vector<Point<2>> one = {{0.0, 0.0}};
  EXPECT_TRUE(same_bits(density_field<2>(one, grid2, kernel<2>({1.0, 1.0}, "quartic")),
                        {0.9549296585513721, -0.0, -0.0}));

  const auto grid1 = *SamplingGrid<1>::make({0.0}, {0.5}, {3});
  const std::vector<Point<1>> two = {{0.0}, {0.5}};
  EXPECT_TRUE(same_bits(density_field<1>(two, grid1, kernel<1>({1.0}, "quartic")),
                        {1.4648437499999996, 1.4648437499999996, 0.5273437499999999}));
  // Points that are not finite change nothing.
  const std::vector<Point<1>> with_bad = {{kNaN}, {0.0}, {kInf}, {0.5}, {-kInf}};
  for (const char* name : {"quartic", "gaussian", "truncated_gaussian"}) {
    const auto k = kernel<1>({1.0}, name);
    EXPECT_TRUE(same_bits(density_field<1>(with_bad, grid1, k), density_field<1>(two, grid1, k)))
        << name;
    // No points: -0.0 everywhere.
    EXPECT_TRUE(same_bits(density_field<1>({}, grid1, k), {-0.0, -0.0, -0.0})) << name;
  }
}

template <std::size_t D>
std::vector<Point<D>> clustered(std::size_t n, double extent, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> centre(0.0, extent);
  std::normal_distribution<double> spread(0.0, extent / 40.0);
  std::vector<Point<D>> centres(6);
  for (auto& c : centres) {
    for (auto& x : c) x = centre(rng);
  }
  std::vector<Point<D>> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t a = 0; a < D; ++a) points[i][a] = centres[i % 6][a] + spread(rng);
  }
  return points;
}

TEST(DensityField, SameBitsForAnyNumberOfThreads) {
  support::ThreadPool one(1), many(5);
  const auto p2 = clustered<2>(1500, 100.0, 5);
  const auto g2 = *SamplingGrid<2>::make({-3.0, -2.0}, {1.9, 2.1}, {60, 50});
  const auto p3 = clustered<3>(1000, 20.0, 6);
  const auto g3 = *SamplingGrid<3>::make({0.0, 0.0, 0.0}, {1.4, 1.6, 1.8}, {15, 13, 12});
  for (const char* name : {"quartic", "truncated_gaussian", "gaussian"}) {
    const auto k2 = kernel<2>({3.0, 2.5}, name, 1.5);
    const auto k3 = kernel<3>({1.0, 1.5, 2.0}, name, 2.0);
    EXPECT_TRUE(same_bits(density_field<2>(p2, g2, k2, one), density_field<2>(p2, g2, k2, many)))
        << name;
    EXPECT_TRUE(same_bits(density_field<3>(p3, g3, k3, one), density_field<3>(p3, g3, k3, many)))
        << name;
  }
}

TEST(DensityField, AGridTooLargeForItsResultIsAMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on a failed allocation instead of throwing";
#endif
  const std::uint64_t big = std::uint64_t{1} << 31;
  const auto huge = *SamplingGrid<2>::make({0.0, 0.0}, {1.0, 1.0}, {big, big});
  const std::vector<Point<2>> one = {{0.0, 0.0}};
  EXPECT_THROW(density_field<2>(one, huge, kernel<2>({1.0, 1.0}, "quartic")), std::bad_alloc);
  // 2^59 nodes: within the vector's limit, beyond the address space.
  const auto vast = *SamplingGrid<2>::make({0.0, 0.0}, {1.0, 1.0}, {big >> 1, big >> 2});
  EXPECT_THROW(density_field<2>(one, vast, kernel<2>({1.0, 1.0}, "quartic")), std::bad_alloc);
}

}  // namespace
}  // namespace vorel::spatial
