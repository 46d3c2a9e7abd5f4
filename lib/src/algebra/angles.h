// Degree and radian conversions: always one multiplication by one of these constants, never a
// division by the other, so that a conversion rounds the same way wherever it is written.
#pragma once

namespace vorel::algebra {

inline constexpr double kDegToRad = 0.017453292519943295;  // the double nearest pi / 180
inline constexpr double kRadToDeg = 57.29577951308232;     // the double nearest 180 / pi

}  // namespace vorel::algebra
