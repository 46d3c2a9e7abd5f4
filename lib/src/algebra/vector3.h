// Three-component vectors in the right-handed (East, North, Up) frame.
//
// Every norm, dot and cross product of the library is evaluated in the one order written here,
// so that the same quantity has the same bits wherever it is computed:
//   dot(a, b)   = (a.x b.x + a.y b.y) + a.z b.z
//   norm(a)     = sqrt((a.x a.x + a.y a.y) + a.z a.z)
//   cross(a, b) = (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x)
// and so is the angle between two unit vectors, in degrees:
//   angle_degrees(a, b) = acos(clamp_cosine(dot(a, b))) kRadToDeg
//
// The formulas themselves are written once for every lane width, in algebra/vector3_lanes.inc;
// the functions below are their one-lane case.
#pragma once

#include <cmath>

#include "algebra/algebra_error.h"
#include "algebra/angles.h"
#include "algebra/lanes.h"
#include "support/expected.h"

#define VOREL_LANES_FILE "algebra/vector3_lanes.inc"
#define VOREL_LANES_WITH_ONE
#include "algebra/each_width.inc"

namespace vorel::algebra {

// A vector whose norm is below this (strictly) has no direction.
inline constexpr double kZeroVectorNorm = 1e-9;

struct Vector3 {
  double x = 0.0;  // East
  double y = 0.0;  // North
  double z = 0.0;  // Up

  friend constexpr Vector3 operator+(Vector3 a, Vector3 b) noexcept {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
  }
  friend constexpr Vector3 operator-(Vector3 a, Vector3 b) noexcept {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
  }
  friend constexpr Vector3 operator-(Vector3 a) noexcept { return {-a.x, -a.y, -a.z}; }
  friend constexpr Vector3 operator*(double s, Vector3 a) noexcept {
    return {s * a.x, s * a.y, s * a.z};
  }
  friend constexpr Vector3 operator/(Vector3 a, double s) noexcept {
    return lanes::one::divided(a, s);
  }
  friend constexpr bool operator==(Vector3, Vector3) = default;
};

constexpr double dot(Vector3 a, Vector3 b) noexcept { return lanes::one::dot(a, b); }

inline double norm(Vector3 a) noexcept { return lanes::one::norm(a); }

constexpr Vector3 cross(Vector3 a, Vector3 b) noexcept { return lanes::one::cross(a, b); }

// Whether every component is a number other than an infinity.
inline bool finite(Vector3 v) noexcept {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The angle in degrees between unit vectors a and b, from 0 to 180; NaN when their dot product
// is NaN.
inline double angle_degrees(Vector3 a, Vector3 b) noexcept {
  return std::acos(clamp_cosine(dot(a, b))) * kRadToDeg;
}

// How far an angle in degrees lies from a right angle, |angle - 90|: the test of two axes that
// should be perpendicular, or of a line that should lie in a plane against the plane's normal.
// NaN for a NaN angle, so that it exceeds no tolerance.
inline double degrees_off_perpendicular(double angle) noexcept { return std::fabs(angle - 90.0); }

// The same for the angle between unit vectors a and b.
inline double degrees_off_perpendicular(Vector3 a, Vector3 b) noexcept {
  return degrees_off_perpendicular(angle_degrees(a, b));
}

// The unit vector of v, or ZeroVector when its norm is below kZeroVectorNorm. The test is
// strict, so a NaN norm passes and gives a NaN vector.
inline support::Expected<Vector3, AlgebraError> normalize(Vector3 v) noexcept {
  bool short_ = false;
  const Vector3 u = lanes::one::unit(v, kZeroVectorNorm, short_);
  if (short_) return support::unexpected(AlgebraError::ZeroVector);
  return u;
}

}  // namespace vorel::algebra
