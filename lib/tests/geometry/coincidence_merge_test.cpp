#include "geometry/coincidence_merge.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace vorel::geometry {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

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
  }
  EXPECT_TRUE(coincidence_merge(Points{}, 1.0).empty());
}

}  // namespace
}  // namespace vorel::geometry
