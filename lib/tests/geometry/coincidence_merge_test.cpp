#include "geometry/coincidence_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace vorel::geometry {
namespace {

using vorel::test_support::kInf;
using vorel::test_support::kNaN;

using Points = std::vector<Point<3>>;

TEST(CoincidenceMerge, KeepsTheFirstOfClosePointsInInputOrder) {
  struct Case {
    Points points;
    double d;
    std::vector<std::size_t> kept;  // indices into points
  };
  const Case cases[] = {
      {{{0, 0, 0}, {0.05, 0, 0}, {3, 0, 0}}, 0.1, {0, 2}},
      {{{0.05, 0, 0}, {0, 0, 0}}, 0.1, {0}},    // the first comes first, whichever it is
      {{{0, 0, 0}, {0.1, 0, 0}}, 0.1, {0, 1}},  // the test is strict
      {{{0, 0, 0}, {0.08, 0, 0}, {0.16, 0, 0}}, 0.1, {0, 2}},  // merged points merge nothing
      {{{5, 5, 5}, {0, 0, 0}, {5, 5, 5.01}, {0, 0, 0}}, 0.1, {0, 1}},
      {{{kNaN, 0, 0}, {0, kInf, 0}, {1, 1, 1}, {0, 0, -kInf}}, 0.1, {2}},
      {{{1, 1, 1}, {1, 1, 1}, {kNaN, 1, 1}}, 1e-200, {0, 1}},  // d * d is 0: every finite point
      {{{1e300, 0, 0}, {1e300, 0.05, 0}, {-1e300, 0, 0}}, 0.1, {0, 2}},  // saturated voxel keys
  };
  for (const Case& c : cases) {
    const Points kept = coincidence_merge(c.points, c.d);
    ASSERT_EQ(kept.size(), c.kept.size()) << c.points[0][0] << " " << c.d;
    for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k], c.points[c.kept[k]]);
    EXPECT_EQ(coincidence_merge_probing_every_point(c.points, c.d), kept);
  }
  EXPECT_TRUE(coincidence_merge(Points{}, 1.0).empty());
}

// The merge written plainly from its rule: in input order, a finite point is dropped when a
// point kept before it has a voxel key within one of its own in every component (wrapping, as
// the 27 neighbouring voxels are reached) and a squared distance below d * d.
Points merged_by_the_rule(const Points& points, double d) {
  const auto key = [d](double v) {
    const double q = std::floor(v / d);
    std::int64_t k = 0;
    if (q >= 9223372036854775808.0) {
      k = std::numeric_limits<std::int64_t>::max();
    } else if (q < -9223372036854775808.0) {
      k = std::numeric_limits<std::int64_t>::min();
    } else {
      k = static_cast<std::int64_t>(q);
    }
    return static_cast<std::uint64_t>(k);
  };
  const double d2 = d * d;
  Points kept;
  for (const Point<3>& p : points) {
    if (!finite(p)) continue;
    bool close = false;
    for (const Point<3>& q : kept) {
      bool neighbours = true;
      for (int c = 0; c < 3; ++c) neighbours &= key(q[c]) - key(p[c]) + 1 <= 2;
      const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      close |= neighbours && (dx * dx + dy * dy) + dz * dz < d2;
    }
    if (!close) kept.push_back(p);
  }
  return kept;
}

// Clouds that stress the search for points standing alone: sparse and dense, clustered, on
// voxel and tile sides, spanning nearly and more than the 64 bits of a packed key, with
// non-finite and saturating coordinates and repeated points. Each makes n points from a seed.
struct Cloud {
  const char* name;
  double d;
  std::function<Point<3>(std::mt19937_64&, const Points&)> point;
};

const Cloud kClouds[] = {
    {"sparse, a tenth repeated or nearly", 0.1,
     [](std::mt19937_64& g, const Points& so_far) -> Point<3> {
       std::uniform_real_distribution<double> u(-300.0, 300.0), near(-0.08, 0.08);
       if (!so_far.empty() && g() % 10 == 0) {
         Point<3> p = so_far[g() % so_far.size()];
         if (g() % 2 == 0) p[g() % 3] += near(g);
         return p;
       }
       return {u(g), u(g), 0.01 * u(g)};
     }},
    {"jittered lattice closer than d", 0.1,
     [](std::mt19937_64& g, const Points&) -> Point<3> {
       std::uniform_int_distribution<int> i(0, 40);
       std::normal_distribution<double> jitter(0.0, 0.01);
       return {0.06 * i(g) + jitter(g), 0.06 * i(g) + jitter(g), 0.06 * i(g) + jitter(g)};
     }},
    {"tight clusters", 0.3,
     [](std::mt19937_64& g, const Points&) -> Point<3> {
       std::uniform_int_distribution<int> centre(0, 30);
       std::normal_distribution<double> spread(0.0, 0.4);
       const double c = 7.0 * centre(g);
       return {c + spread(g), c * 0.5 + spread(g), spread(g)};
     }},
    {"on voxel sides, to the last bit", 0.1,
     [](std::mt19937_64& g, const Points&) -> Point<3> {
       std::uniform_int_distribution<int> i(-2000, 2000);
       const double nudge[] = {0.0, 1e-17, -1e-17, 0.05, 0.0999999999999};
       Point<3> p;
       for (double& c : p) c = 0.1 * i(g) + nudge[g() % 5];
       return p;
     }},
    {"pairs straddling tile sides", 0.1,
     [](std::mt19937_64& g, const Points&) -> Point<3> {
       // Multiples of 2^k voxels, where tiles begin and end, each side crossed by close pairs.
       std::uniform_int_distribution<int> i(-4, 4), k(3, 10);
       std::uniform_real_distribution<double> near(-0.15, 0.15);
       Point<3> p;
       for (double& c : p) c = 0.1 * std::ldexp(static_cast<double>(i(g)), k(g)) + near(g);
       return p;
     }},
    {"a key range of 63 bits", 1.0,
     [](std::mt19937_64& g, const Points& so_far) -> Point<3> {
       std::uniform_real_distribution<double> u(0.0, 2097149.0);  // 2^21 - 3 voxels a side
       if (!so_far.empty() && g() % 4 == 0) {
         Point<3> p = so_far.back();
         p[0] += 0.5;
         return p;
       }
       return {u(g), -u(g), u(g)};
     }},
    {"a key range beyond 64 bits: no search", 1.0,
     [](std::mt19937_64& g, const Points& so_far) -> Point<3> {
       std::uniform_real_distribution<double> u(0.0, 8388600.0);  // 2^23 - 8 voxels a side
       if (!so_far.empty() && g() % 4 == 0) {
         Point<3> p = so_far.back();
         p[2] -= 0.5;
         return p;
       }
       return {u(g), u(g), u(g)};
     }},
    {"non-finite coordinates among the rest", 0.2,
     [](std::mt19937_64& g, const Points&) -> Point<3> {
       std::uniform_real_distribution<double> u(0.0, 30.0);
       Point<3> p = {u(g), u(g), u(g)};
       const double bad[] = {kNaN, kInf, -kInf};
       if (g() % 8 == 0) p[g() % 3] = bad[g() % 3];
       return p;
     }},
    {"saturating keys among the rest: no search", 0.01,
     [](std::mt19937_64& g, const Points&) -> Point<3> {
       std::uniform_real_distribution<double> u(0.0, 10.0);
       Point<3> p = {u(g), u(g), u(g)};
       if (g() % 16 == 0) p[0] = g() % 2 == 0 ? 1e300 : -1e300;
       return p;
     }},
    {"few places, many times over", 0.5,
     [](std::mt19937_64& g, const Points&) -> Point<3> {
       const double at = static_cast<double>(g() % 5);
       return {at, at * 0.7, -at};
     }},
};

TEST(CoincidenceMerge, KeepsTheSamePointsAsProbingEveryPointInInputOrder) {
  for (const Cloud& cloud : kClouds) {
    for (std::uint64_t seed = 0; seed < 6; ++seed) {
      std::mt19937_64 g(seed);
      // Sizes up to a few buckets of the search for points standing alone, and one point.
      const std::size_t n = seed == 0 ? 1 : seed < 4 ? 300 * seed : 9000 * (seed - 3);
      Points points;
      while (points.size() < n) points.push_back(cloud.point(g, points));
      const std::string what = std::string(cloud.name) + ", seed " + std::to_string(seed);
      const Points kept = coincidence_merge(points, cloud.d);
      EXPECT_EQ(kept, coincidence_merge_probing_every_point(points, cloud.d)) << what;
      if (n <= 900) {
        EXPECT_EQ(kept, merged_by_the_rule(points, cloud.d)) << what;
      }
    }
  }
}

}  // namespace
}  // namespace vorel::geometry
