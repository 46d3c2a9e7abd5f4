// Stress fields: a weighted stress inversion at every node of a regular grid, and what such a
// field costs, measured before it is run.
//
// Every fault is posted at a position of D = 1, 2 or 3 coordinates and contributes to every node
// the smoothing kernel reaches from there, with the kernel's weight. At each node:
//   1. the faults within reach and their weights, in the neighbourhood's fixed order;
//   2. density = -0.0 + w_1 + ... + w_m (negative zero when nothing reaches the node);
//   3. support, Kish's effective sample size (s * s) / q with s = 0.0 + w_1 + ... + w_m and
//      q = 0.0 + w_1 * w_1 + ... + w_m * w_m, each summed left to right; 0.0 when q <= 0.0.
//      Where s * s or q overflows (weights near the largest a kernel gives), the same sums of
//      the weights scaled by a power of two that brings the largest to [1, 2): a finite support;
//      every other support keeps the bits of the plain sums;
//   4. the gate: a node is inverted unless min_support > support (strict, so a support equal to
//      min_support passes, and so does a NaN support);
//   5. the weighted exhaustive search (inversion::invert_weighted) over deep copies of the
//      node's faults with their weights.
//
// field_cost runs steps 1 to 4 only, with the same sums in the same order, so its gate agrees
// with the field's bit for bit; and only at the nodes within some fault's reach, since a node
// without a fault adds nothing to its counts. Both run their nodes on the worker pool and give the
// same result for any number of workers: each node depends on its position and the data alone, and
// writes its own slot (or adds integers, for the cost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "structural/fault_plane.h"
#include "structural/inversion.h"
#include "support/numeric.h"
#include "support/thread_pool.h"

namespace vorel::structural::stress_field {

using geometry::Point;

// A fault plane and the position where it was observed.
template <std::size_t D>
using LocatedFault = geometry::Located<FaultPlane, D>;

// The result at one grid node.
template <std::size_t D>
struct FieldNode {
  std::optional<inversion::InversionResult> solution;  // present exactly when Outcome::Inverted
  Point<D> position;
  double density = -0.0;  // the sum of the kernel weights of the faults within reach
  double support = 0.0;   // (sum w)^2 / sum w^2; 0.0 without faults or when every square is 0
  std::size_t faults_within_reach = 0;
};

enum class Outcome : std::uint8_t {
  Inverted = 0,        // the gate passed and the search returned a result
  BelowThreshold = 1,  // at least one fault within reach, but min_support > support
  WithoutData = 2,     // no fault within reach
  Unsolved = 3,        // the gate passed but the search scored nothing
};

template <std::size_t D>
struct StressField {
  std::vector<FieldNode<D>> nodes;  // one per grid node, in flat order
  spatial::SamplingGrid<D> grid;
  // The nodes of outcome Inverted, BelowThreshold and WithoutData. Unsolved nodes are in none,
  // so the three can sum to less than the node count.
  std::size_t nodes_inverted = 0;
  std::size_t nodes_below_threshold = 0;
  std::size_t nodes_without_data = 0;
};

// The stress field of the located faults on `grid` with `kernel`. The steps are passed
// unchanged to every node's search; the caller has checked that they are positive and finite
// (a violation is an internal failure at the first node searched). The items and the grid are
// borrowed for the call; every node's search sees copies of its faults only.
//
// Throws std::bad_alloc, before any node is computed, when the node list cannot be allocated.
template <std::size_t D>
StressField<D> stress_field(std::span<const LocatedFault<D>> items,
                            const spatial::SamplingGrid<D>& grid, const spatial::Kernel<D>& kernel,
                            double angle_step_degrees, double phi_step, double min_support,
                            support::ThreadPool& pool = support::ThreadPool::global());

// What stress_field would cost with the same arguments.
struct FieldCost {
  std::uint64_t nodes = 0;            // the grid's node count
  std::uint64_t nodes_to_invert = 0;  // the nodes whose search would run
  // The sum over those nodes of the faults within reach times the candidate count of the steps
  // (inversion::candidate_count), exact in 128 bits.
  support::u128 forward_solutions = 0;
};

// The neighbour search, the support and the gate of stress_field at every node that some fault
// reaches, without copying a fault or searching. With a finite reach (the quartic and the
// truncated Gaussian) and faults whose boxes of nodes within reach hold fewer nodes than the
// grid, only the union of those boxes is visited, each node once; the nodes outside it have no
// neighbour, so they are neither counted nor visited and the time follows the faults, not the
// grid. Otherwise (the Gaussian reaches every node) every node is visited. Needs no memory per
// node, so a grid far too large to invert can still be costed. Any steps are accepted (the
// candidate count saturates at 2^64 - 1).
template <std::size_t D>
FieldCost field_cost(std::span<const LocatedFault<D>> items, const spatial::SamplingGrid<D>& grid,
                     const spatial::Kernel<D>& kernel, double angle_step_degrees, double phi_step,
                     double min_support, support::ThreadPool& pool = support::ThreadPool::global());

// Whether every weight the kernel can give, and its square, is a finite number. No weight
// exceeds the kernel's norm (its weight at distance zero), so this is norm * norm <= DBL_MAX: it
// fails for a norm above about 1.34e154, an infinite one (bandwidths whose product underflows)
// and a NaN one. Weights that fail it would reach a node's search as infinities.
template <std::size_t D>
bool weights_square_finite(const spatial::Kernel<D>& kernel) noexcept {
  const double norm = kernel.norm();
  return norm * norm <= std::numeric_limits<double>::max();
}

#define VOREL_STRESS_FIELD(D)                                                   \
  extern template StressField<D> stress_field<D>(                               \
      std::span<const LocatedFault<D>>, const spatial::SamplingGrid<D>&,        \
      const spatial::Kernel<D>&, double, double, double, support::ThreadPool&); \
  extern template FieldCost field_cost<D>(                                      \
      std::span<const LocatedFault<D>>, const spatial::SamplingGrid<D>&,        \
      const spatial::Kernel<D>&, double, double, double, support::ThreadPool&);
VOREL_STRESS_FIELD(1)
VOREL_STRESS_FIELD(2)
VOREL_STRESS_FIELD(3)
#undef VOREL_STRESS_FIELD

}  // namespace vorel::structural::stress_field
