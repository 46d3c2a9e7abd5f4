#include "structural/rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "algebra/angles.h"
#include "algebra/lanes.h"
#include "test_support.h"

namespace vorel::structural::rotation {
namespace {

using algebra::Quaternion;
using algebra::Vector3;

using vorel::test_support::kNaN;

PTBAxes mechanism(double p_trend, double p_plunge, double t_trend, double t_plunge) {
  auto m = PTBAxes::make(p_trend, p_plunge, t_trend, t_plunge);
  EXPECT_TRUE(m);
  return *m;
}

// Mechanisms of random orientation: T uniform on the sphere, P uniform around it.
std::vector<PTBAxes> random_mechanisms(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<PTBAxes> out;
  while (out.size() < n) {
    const Vector3 t{unit(gen), unit(gen), unit(gen)};
    const Vector3 any{unit(gen), unit(gen), unit(gen)};
    const Vector3 p = algebra::cross(t, any);
    if (algebra::norm(t) < 0.1 || algebra::norm(p) < 0.1) continue;
    auto m = PTBAxes::from_vectors(p, t);
    EXPECT_TRUE(m);
    out.push_back(*m);
  }
  return out;
}

// The same line, whichever way it points.
void expect_same_line(Vector3 a, Vector3 b, double bound) {
  EXPECT_NEAR(std::fabs(algebra::dot(a, b)), 1.0, bound)
      << a.x << " " << a.y << " " << a.z << " vs " << b.x << " " << b.y << " " << b.z;
}

TEST(RotationAxis, FromQuaternion) {
  const double c = std::cos(45 * algebra::kDegToRad), s = std::sin(45 * algebra::kDegToRad);
  struct Case {
    Quaternion q;
    double trend, plunge, angle;
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, 0, 0, 0},
      {{-1, 0, 0, 0}, 0, 0, 0},            // a full turn is reported as none
      {{-1, 0, 0, 9e-7}, 0, 0, 0},         // vector part shorter than 1e-6
      {{0, 0, 0, 1}, 0, -90, 180},         // half turn about Up
      {{2 * c, 0, 0, -2 * s}, 0, 90, 90},  // quarter turn about Down, any norm
      {{c, s, 0, 0}, 90, 0, 90},           // quarter turn about East
      {{-c, s, 0, 0}, 90, 0, 270},         // negative w: the long way, in [0, 360]
  };
  for (const Case& k : cases) {
    const auto r = RotationAxis::from_quaternion(k.q);
    ASSERT_TRUE(r) << k.q.w;
    EXPECT_NEAR(r->trend, k.trend, 1e-12) << k.q.w << " " << k.q.z;
    EXPECT_NEAR(r->plunge, k.plunge, 1e-12) << k.q.w << " " << k.q.z;
    EXPECT_NEAR(r->angle, k.angle, 1e-12) << k.q.w << " " << k.q.z;
  }
  EXPECT_FALSE(RotationAxis::from_quaternion({0, 0, 0, 0}));
  EXPECT_FALSE(RotationAxis::from_quaternion({9e-7, 0, 0, 0}));
  EXPECT_TRUE(RotationAxis::from_quaternion({1e-6, 0, 0, 0}));
}

TEST(FocalMechanismRotations, IdenticalMechanisms) {
  const PTBAxes m = mechanism(0, 0, 90, 0);
  const auto r = focal_mechanism_rotations(m, m);
  ASSERT_TRUE(r);
  // No turn first, then the three half-turns in the order T, P, B.
  EXPECT_EQ((*r)[0].angle, 0.0);
  EXPECT_EQ((*r)[0].trend, 0.0);
  EXPECT_EQ((*r)[0].plunge, 0.0);
  EXPECT_NEAR((*r)[1].trend, 90, 1e-12);
  EXPECT_NEAR((*r)[1].plunge, 0, 1e-12);
  EXPECT_NEAR((*r)[1].angle, 180, 1e-12);
  EXPECT_NEAR((*r)[2].trend, 0, 1e-12);
  EXPECT_NEAR((*r)[2].plunge, 0, 1e-12);
  EXPECT_NEAR((*r)[2].angle, 180, 1e-12);
  EXPECT_NEAR((*r)[3].plunge, -90, 1e-12);  // B points up
  EXPECT_NEAR((*r)[3].angle, 180, 1e-12);
  EXPECT_EQ(*kagan_angle(m, m), 0.0);
}

TEST(FocalMechanismRotations, TenDegreesAboutTheVertical) {
  const PTBAxes first = mechanism(0, 0, 90, 0);
  const PTBAxes second = mechanism(10, 0, 100, 0);
  const auto r = focal_mechanism_rotations(first, second);
  ASSERT_TRUE(r);
  EXPECT_NEAR((*r)[0].plunge, 90, 1e-9);
  EXPECT_NEAR((*r)[0].angle, 10, 1e-12);
  EXPECT_NEAR((*r)[1].plunge, -90, 1e-9);
  EXPECT_NEAR((*r)[1].angle, 170, 1e-12);
  // Two half-turns about horizontal axes, T's candidate (trend 95) before P's (trend 5).
  EXPECT_NEAR(std::fmod((*r)[2].trend, 180.0), 95, 1e-9);
  EXPECT_NEAR((*r)[2].plunge, 0, 1e-9);
  EXPECT_NEAR((*r)[2].angle, 180, 1e-12);
  EXPECT_NEAR(std::fmod((*r)[3].trend, 180.0), 5, 1e-9);
  EXPECT_NEAR((*r)[3].plunge, 0, 1e-9);
  EXPECT_NEAR((*r)[3].angle, 180, 1e-12);
  EXPECT_NEAR(*kagan_angle(first, second), 10, 1e-12);
}

TEST(FocalMechanismRotations, EachRotationCarriesTheFirstOntoTheSecond) {
  const auto ms = random_mechanisms(40, 7);
  for (std::size_t i = 0; i + 1 < ms.size(); i += 2) {
    const auto r = focal_mechanism_rotations(ms[i], ms[i + 1]);
    ASSERT_TRUE(r);
    for (const RotationAxis& rotation : *r) {
      EXPECT_GE(rotation.angle, 0.0);
      EXPECT_LE(rotation.angle, 180.0);
      const auto turned = rotate_focal_mechanism(ms[i], rotation);
      ASSERT_TRUE(turned);
      expect_same_line(turned->p(), ms[i + 1].p(), 1e-12);
      expect_same_line(turned->t(), ms[i + 1].t(), 1e-12);
    }
    for (std::size_t k = 1; k < 4; ++k) EXPECT_LE((*r)[k - 1].angle, (*r)[k].angle);
    EXPECT_LE((*r)[0].angle, 120.0);
  }
}

TEST(FocalMechanismRotations, NaNGivesFourNaNRotations) {
  const auto r = focal_mechanism_rotations(mechanism(kNaN, 0, 90, 0), mechanism(0, 0, 90, 0));
  ASSERT_TRUE(r);
  for (const RotationAxis& rotation : *r) EXPECT_TRUE(std::isnan(rotation.angle));
  const auto k = kagan_angle(mechanism(0, 0, 90, 0), mechanism(0, 0, kNaN, 0));
  ASSERT_TRUE(k);
  EXPECT_TRUE(std::isnan(*k));
}

TEST(RotateFocalMechanism, AboutTheVerticalBothWays) {
  const PTBAxes m = mechanism(0, 0, 90, 0);
  // A positive turn about the downward vertical takes North to East...
  const auto down = rotate_focal_mechanism(m, {0, 90, 90});
  ASSERT_TRUE(down);
  EXPECT_NEAR(down->p_axis().trend, 90, 1e-12);
  EXPECT_NEAR(down->t_axis().trend, 180, 1e-12);
  // ...and about the upward vertical East to North.
  const auto up = rotate_focal_mechanism(m, {0, -90, 90});
  ASSERT_TRUE(up);
  EXPECT_NEAR(up->p_axis().trend, 270, 1e-12);
  EXPECT_NEAR(std::fmod(up->t_axis().trend + 180.0, 360.0), 180, 1e-12);  // 0, or 360 - ulp
  // The angle is not range-checked: 370 turns as 10 does.
  const auto ten = rotate_focal_mechanism(m, {0, 90, 10});
  const auto full_and_ten = rotate_focal_mechanism(m, {0, 90, 370});
  ASSERT_TRUE(ten && full_and_ten);
  EXPECT_NEAR(full_and_ten->p_axis().trend, ten->p_axis().trend, 1e-12);
}

TEST(KaganAngle, IsBitForBitTheSmallestOfTheFourRotations) {
  std::vector<PTBAxes> ms = random_mechanisms(60, 11);
  // Axes along the frame, ties between candidates, exact half-turns and NaN.
  for (const double trend : {0.0, 45.0, 90.0, 180.0, 270.0}) {
    for (const double plunge : {0.0, 45.0, 90.0, -30.0}) {
      ms.push_back(mechanism(trend, plunge, trend + 90.0, 0.0));
      ms.push_back(mechanism(trend, plunge, trend + 180.0, 90.0 - plunge));
    }
  }
  ms.push_back(mechanism(kNaN, 0, 90, 0));
  for (std::size_t i = 0; i < ms.size(); ++i) {
    for (std::size_t j = 0; j < ms.size(); j += (i < 60 ? 7 : 1)) {
      const auto k = kagan_angle(ms[i], ms[j]);
      const auto r = focal_mechanism_rotations(ms[i], ms[j]);
      ASSERT_TRUE(k && r);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*k),
                std::bit_cast<std::uint64_t>(std::fabs((*r)[0].angle)))
          << i << " " << j;
      EXPECT_TRUE(std::isnan(*k) || *k <= 120.0) << *k;
    }
  }
}

TEST(KaganAngle, NeverExceeds120AtTheMaximum) {
  // The second mechanism of each pair is the first turned by 120 degrees about T + P + B, which
  // carries T to P and P to B: the largest Kagan angle there is. Rounding put some of these a
  // unit in the last place above 120 (four of these pairs, one of them among the first 300).
  const std::vector<PTBAxes> firsts = random_mechanisms(1000, 19);
  std::vector<PTBAxes> ms;
  for (const PTBAxes& m : firsts) {
    auto turned = PTBAxes::from_vectors(m.b(), m.p());
    ASSERT_TRUE(turned);
    ms.push_back(m);
    ms.push_back(*turned);
  }
  for (std::size_t i = 0; i < ms.size(); i += 2) {
    const auto k = kagan_angle(ms[i], ms[i + 1]);
    const auto r = focal_mechanism_rotations(ms[i], ms[i + 1]);
    ASSERT_TRUE(k && r);
    EXPECT_LE(*k, 120.0) << i;
    EXPECT_GE(*k, 120.0 - 1e-9) << i;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*k), std::bit_cast<std::uint64_t>((*r)[0].angle));
    for (std::size_t j = 1; j < 4; ++j) EXPECT_LE((*r)[j - 1].angle, (*r)[j].angle);
  }
  const std::span<const PTBAxes> catalogue(ms.data(), 600);
  support::ThreadPool pool(2);
  std::vector<double> out(catalogue.size() * catalogue.size());
  ASSERT_FALSE(kagan_angle_matrix(pool, catalogue, out));
  for (const double angle : out) EXPECT_LE(angle, 120.0);
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// kagan_angles, kagan_angle and the matrix against the full chain, bit for bit, on every lane
// width. The matrix is that of the first mechanisms of the first `catalogue` pairs.
void expect_full_chain(const std::vector<PTBAxes>& firsts, const std::vector<PTBAxes>& seconds,
                       std::size_t catalogue) {
  std::vector<double> full(firsts.size());
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    const auto angle = kagan_angle_unscreened(firsts[i], seconds[i]);
    ASSERT_TRUE(angle);
    full[i] = *angle;
  }
  const std::span<const PTBAxes> ms(firsts.data(), std::min(catalogue, firsts.size()));
  support::ThreadPool pool(3);
  algebra::lanes::for_each_width_for_testing([&](std::size_t width) {
    std::vector<double> screened(firsts.size(), -1.0);
    ASSERT_FALSE(kagan_angles(firsts, seconds, screened));
    for (std::size_t i = 0; i < firsts.size(); ++i) {
      ASSERT_EQ(bits(screened[i]), bits(full[i])) << "pair " << i << " on " << width << " lanes";
    }
    for (std::size_t i = 0; i < firsts.size(); i += 7) {
      ASSERT_EQ(bits(*kagan_angle(firsts[i], seconds[i])), bits(full[i])) << "pair " << i;
    }
    std::vector<double> matrix(ms.size() * ms.size());
    ASSERT_FALSE(kagan_angle_matrix(pool, ms, matrix));
    for (std::size_t i = 0; i < ms.size(); ++i) {
      for (std::size_t j = i + 1; j < ms.size(); ++j) {
        ASSERT_EQ(bits(matrix[i * ms.size() + j]), bits(*kagan_angle_unscreened(ms[i], ms[j])))
            << i << " " << j << " on " << width << " lanes";
      }
    }
  });
}

TEST(KaganAngle, ScreenedPathsAreTheFullChainOnAMillionRandomPairs) {
  const std::vector<PTBAxes> firsts = random_mechanisms(1'000'000, 31);
  const std::vector<PTBAxes> seconds = random_mechanisms(1'000'000, 32);
  expect_full_chain(firsts, seconds, 500);
}

// Pairs where the screen has to step aside or be right by a hair: mechanisms against
// themselves turned about their own T, P and B, about T + P, T + P + B and a random axis, by 0,
// 45, 60, 90, 120 and 180 degrees (where two or more candidates tie: 120 about T + P + B is the
// largest Kagan angle, all four candidates alike), each also a little more and a little less,
// across the screen's margin; mechanisms with axes along the frame, whose orientations have
// exact components; NaN mechanisms.
TEST(KaganAngle, ScreenedPathsAreTheFullChainOnAdversarialPairs) {
  std::vector<PTBAxes> bases = random_mechanisms(30, 37);
  for (const auto& [p_trend, p_plunge, t_trend, t_plunge] :
       {std::array{0.0, 0.0, 90.0, 0.0}, std::array{45.0, 0.0, 135.0, 0.0},
        std::array{0.0, 90.0, 0.0, 0.0}, std::array{90.0, 45.0, 270.0, 45.0}}) {
    bases.push_back(mechanism(p_trend, p_plunge, t_trend, t_plunge));
  }
  std::mt19937_64 gen(41);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<PTBAxes> firsts, seconds;
  for (const PTBAxes& m : bases) {
    const Vector3 axes[] = {m.t(),
                            m.p(),
                            m.b(),
                            m.t() + m.p(),
                            (m.t() + m.p()) + m.b(),
                            {unit(gen), unit(gen), unit(gen)}};
    for (const Vector3& axis : axes) {
      const GeologicalAxis a = GeologicalAxis::from_versor(*algebra::normalize(axis));
      for (const double angle : {0.0, 45.0, 60.0, 90.0, 120.0, 180.0}) {
        for (const double off : {0.0, 1e-13, -1e-13, 1e-10, -1e-10, 1e-8, -1e-8, 1e-7, -1e-7, 3e-7,
                                 -3e-7, 1e-5, -1e-5}) {
          const auto turned = rotate_focal_mechanism(m, {a.trend, a.plunge, angle + off});
          ASSERT_TRUE(turned);
          firsts.push_back(m);
          seconds.push_back(*turned);
          firsts.push_back(*turned);  // and the other way round
          seconds.push_back(m);
        }
      }
    }
  }
  const PTBAxes nan = mechanism(kNaN, 0, 90, 0);
  for (const PTBAxes& m : {bases[0], bases[30], nan}) {
    firsts.push_back(nan);
    seconds.push_back(m);
    firsts.push_back(m);
    seconds.push_back(nan);
  }
  // Shuffled, so that the catalogue of the matrix (the first mechanisms of the first pairs)
  // mixes bases and turned copies.
  std::vector<std::size_t> order(firsts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), gen);
  std::vector<PTBAxes> shuffled_firsts, shuffled_seconds;
  for (const std::size_t i : order) {
    shuffled_firsts.push_back(firsts[i]);
    shuffled_seconds.push_back(seconds[i]);
  }
  expect_full_chain(shuffled_firsts, shuffled_seconds, 700);
}

std::vector<double> matrix_of(support::ThreadPool& pool, const std::vector<PTBAxes>& ms) {
  std::vector<double> out(ms.size() * ms.size(), -1.0);
  EXPECT_FALSE(kagan_angle_matrix(pool, ms, out));
  return out;
}

TEST(KaganAngleMatrix, SymmetricWithAZeroDiagonalAndIndependentOfThreads) {
  // More rows than one mirror tile, so that several tiles and bands are copied.
  std::vector<PTBAxes> ms = random_mechanisms(150, 3);
  ms[5] = mechanism(kNaN, 0, 90, 0);
  support::ThreadPool one(1), four(4);
  const std::vector<double> serial = matrix_of(one, ms);
  const std::vector<double> parallel = matrix_of(four, ms);
  ASSERT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(double)), 0);

  const std::size_t n = ms.size();
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(serial[i * n + i]), 0u);  // +0.0
    for (std::size_t j = i + 1; j < n; ++j) {
      const double upper = serial[i * n + j];
      ASSERT_EQ(std::bit_cast<std::uint64_t>(upper),
                std::bit_cast<std::uint64_t>(serial[j * n + i]));
      const double direct = *kagan_angle(ms[i], ms[j]);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(upper), std::bit_cast<std::uint64_t>(direct));
      EXPECT_EQ(std::isnan(upper), i == 5 || j == 5);
    }
  }
}

TEST(KaganAngleMatrix, EmptyAndSingle) {
  support::ThreadPool pool(2);
  EXPECT_TRUE(matrix_of(pool, {}).empty());
  EXPECT_EQ(matrix_of(pool, {mechanism(0, 0, 90, 0)}), std::vector<double>{0.0});
}

}  // namespace
}  // namespace vorel::structural::rotation
