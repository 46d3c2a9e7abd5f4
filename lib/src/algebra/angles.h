// Degree and radian conversions: always one multiplication by one of these constants, never a
// division by the other, so that a conversion rounds the same way wherever it is written. And
// the clamp of a cosine before its arc cosine.
#pragma once

namespace vorel::algebra {

inline constexpr double kDegToRad = 0.017453292519943295;  // the double nearest pi / 180
inline constexpr double kRadToDeg = 57.29577951308232;     // the double nearest 180 / pi

// A cosine (or sine) that rounding may have taken just past -1 or 1, brought back into [-1, 1]
// before its arc cosine (or arc sine) is taken: min(1, max(-1, c)), letting a NaN through.
constexpr double clamp_cosine(double c) noexcept {
  if (-1.0 > c) c = -1.0;
  if (1.0 < c) c = 1.0;
  return c;
}

}  // namespace vorel::algebra
