// What PTBAxes::make_rows (structural/focal_mechanism.cpp) shares with its lane code
// (structural/ptb_lanes.inc): the size of its blocks of rows and the screen of the
// orthogonality test. Internal to those two files.
#pragma once

#include <cstddef>

#include "structural/focal_mechanism.h"

namespace vorel::structural::ptb_rows {

// Rows go through make_rows a block of kBlock at a time.
inline constexpr std::size_t kBlock = 16;

// The orthogonality test of from_vectors refuses a pair whose angle is more than 1 degree from
// 90: it computes departure = |acos(c) kRadToDeg - 90| from the cosine c of the folded unit
// axes. Where |c| < 0.0174 the angle lies within asin(0.0174) = 0.996997 degrees of 90, so the
// departure is below 0.9971 and the pair is accepted whatever the rounding of acos and of the
// product (1e-13 degrees at the most); the departure itself is kept only in a refusal. So
// there the screened rows need no arc cosine; every other row (NaN included) goes through
// make() itself.
inline constexpr double kSurelyPerpendicular = 0.0174;
static_assert(kAngleToleranceDegrees == 1.0, "kSurelyPerpendicular is worked out for 1 degree");

}  // namespace vorel::structural::ptb_rows
