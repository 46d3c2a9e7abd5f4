// The inverse Wallace-Bott problem: an exhaustive grid search over reduced stress tensors for
// the one that best explains a set of faults with slickenlines.
//
// The grid: S1 plunges from 0 to 90 and trends from 0 to 360 in steps of the angle step, the
// roll of S3 about S1 over half a turn in the same step, and phi from 0 to 1 in the phi step,
// as structural/search_grid.h enumerates and counts it.
//
// Every candidate is scored by the weighted mean misfit of the faults (misfit_summary), and the
// scored candidates are ranked by mean misfit ascending, then effective sample size descending,
// then enumeration order (ranks_before). Only the best six are kept while scoring, so a search's
// memory does not grow with its number of candidates.
//
// A search is pure and reentrant: it reads its inputs, keeps no state, and gives the same bits
// on any thread, so a stress field runs one per grid node from many threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "structural/fault_plane.h"
#include "structural/search_grid.h"
#include "structural/stress.h"

namespace vorel::structural::inversion {

// One scored candidate.
struct ScoredTensor {
  ReducedStressTensor tensor;  // built with sigma1 = 1 and sigma3 = 0
  double mean_misfit_degrees;
  std::uint64_t faults_scored;
  double effective_sample_size;
};

// The result of a search that scored at least one candidate.
struct InversionResult {
  ScoredTensor best;
  std::vector<ScoredTensor> runners_up;  // ranked second to sixth, worst last; fewer if fewer
  std::uint64_t candidates_tried;        // every candidate visited
  std::uint64_t candidates_scored;       // those that received a misfit summary, best included
};

// The ranking's order: x ranks before y when its mean misfit is smaller, or, the means being
// equal, when its effective sample size is larger. Both keys are ordered as numbers, infinities
// included, and equality is numeric (0.0 equals -0.0, +inf equals +inf). A NaN key sorts after
// every number and equal to any other NaN, so this is a strict weak order for any values.
// Candidates equal under it keep their enumeration order.
bool ranks_before(const ScoredTensor& x, const ScoredTensor& y) noexcept;

// Whether a search may skip the remaining faults of a candidate that can no longer enter the
// best six. The results are the same bits either way; Off exists to show that.
enum class Pruning : std::uint8_t { On, Off };

// The shared body of invert and invert_weighted. Preconditions, checked by every caller: both
// steps are positive and finite (a violation is an internal failure, not a refusal). Weights, one
// per fault and each a non-negative number, are relative: weights whose largest finite value is
// so large or small that squares would overflow or underflow are first scaled by a power of two,
// which changes no result where nothing over- or underflows. A weight that this scaling takes
// below the smallest subnormal counts as zero. A candidate that scores only weights so small
// beside the largest that their squares underflow still gets its right effective sample size
// (see detail::MisfitSums). Weights that do not fit the faults score nothing.
//
// Absent when no candidate was scored (no faults, every weight zero, or no fault on which any
// candidate predicts slip).
std::optional<InversionResult> search(std::span<const FaultPlane> faults,
                                      std::optional<std::span<const double>> weights,
                                      double angle_step_degrees, double phi_step,
                                      Pruning pruning = Pruning::On);

// search without weights: every fault weighs 1.
std::optional<InversionResult> invert(std::span<const FaultPlane> faults, double angle_step_degrees,
                                      double phi_step);

// search with one weight per fault.
std::optional<InversionResult> invert_weighted(std::span<const FaultPlane> faults,
                                               std::span<const double> weights,
                                               double angle_step_degrees, double phi_step);

}  // namespace vorel::structural::inversion
