#include "structural/stress_field.h"

#include <new>
#include <utility>

#include "spatial/density.h"
#include "support/check.h"

namespace vorel::structural::stress_field {
namespace {

using spatial::Neighbour;
using spatial::Neighbourhood;

// A node that runs a search costs millions of times what one without data costs, and such nodes
// cluster where the faults are: the workers take runs of a few nodes at a time, so that a
// cluster spreads over all of them.
constexpr std::size_t kMaxNodesPerRun = 16;

// The sums of a node's weights, one term at a time in neighbour order. The density
// -0.0 + w_1 + ... + w_m and s = 0.0 + w_1 + ... + w_m are the same number once there is a
// weight (-0.0 + w and 0.0 + w are both w), so one sum serves both.
struct WeightSums {
  std::size_t count = 0;
  double sum = 0.0;
  double squares = 0.0;

  void add(double w) noexcept {
    ++count;
    sum += w;
    squares += w * w;
  }
  double density() const noexcept { return count == 0 ? -0.0 : sum; }
  // Kish's (sum w)^2 / sum w^2; 0.0 when every square underflowed (or there is no weight).
  double support() const noexcept { return squares <= 0.0 ? 0.0 : (sum * sum) / squares; }
};

// A node is searched unless min_support > support; the comparison is false when either side
// is NaN, so a NaN support passes.
bool passes_gate(double min_support, double support) noexcept { return !(min_support > support); }

// What one worker reuses from node to node: the neighbour list, and the faults and weights
// handed to the search (equal lengths while a node is inverted; between inversions the fault
// list may still hold the last node's copies, which nothing reads).
template <std::size_t D>
struct NodeScratch {
  std::vector<Neighbour> near;
  std::vector<FaultPlane> faults;
  std::vector<double> weights;
};

}  // namespace

template <std::size_t D>
StressField<D> stress_field(std::span<const LocatedFault<D>> items,
                            const spatial::SamplingGrid<D>& grid, const spatial::Kernel<D>& kernel,
                            double angle_step_degrees, double phi_step, double min_support,
                            support::ThreadPool& pool) {
  const auto neighbourhood = Neighbourhood<D, LocatedFault<D>>::make(items, kernel);
  const std::uint64_t n = grid.node_count();
  StressField<D> field{{}, grid};
  std::vector<Outcome> outcomes;
  // Both lists are made whole before the first node: a grid too large for memory is refused
  // here, not half-way through. (Beyond max_size the vector would throw length_error; it is a
  // matter of memory all the same.)
  if (n > field.nodes.max_size() || n > outcomes.max_size()) throw std::bad_alloc();
  field.nodes.resize(static_cast<std::size_t>(n));
  outcomes.resize(static_cast<std::size_t>(n));

  grid.par_nodes(
      [] { return NodeScratch<D>(); },
      [&](NodeScratch<D>& scratch, std::size_t i, const Point<D>& x) {
        FieldNode<D>& node = field.nodes[i];
        node.position = x;
        neighbourhood.near_into(x, scratch.near);
        if (scratch.near.empty()) {
          outcomes[i] = Outcome::WithoutData;  // density -0.0, support 0.0, no faults
          return;
        }
        WeightSums sums;
        for (const Neighbour& near : scratch.near) sums.add(near.weight);
        node.density = sums.density();
        node.support = sums.support();
        node.faults_within_reach = sums.count;
        if (!passes_gate(min_support, node.support)) {
          outcomes[i] = Outcome::BelowThreshold;
          return;
        }
        scratch.faults.clear();
        scratch.weights.clear();
        for (const Neighbour& near : scratch.near) {
          VOREL_CHECK(near.index < items.size(), "a neighbour is one of the field's faults");
          scratch.faults.push_back(items[near.index].item);  // a deep copy
          scratch.weights.push_back(near.weight);
        }
        node.solution = inversion::invert_weighted(scratch.faults, scratch.weights,
                                                   angle_step_degrees, phi_step);
        outcomes[i] = node.solution ? Outcome::Inverted : Outcome::Unsolved;
      },
      pool, kMaxNodesPerRun);

  for (const Outcome outcome : outcomes) {
    field.nodes_inverted += outcome == Outcome::Inverted;
    field.nodes_below_threshold += outcome == Outcome::BelowThreshold;
    field.nodes_without_data += outcome == Outcome::WithoutData;
  }
  return field;
}

namespace {

// The per-node pair of field_cost: nodes to invert and forward solutions.
struct CostTally {
  std::uint64_t nodes = 0;
  support::u128 forward_solutions = 0;

  CostTally& operator+=(const CostTally& other) noexcept {
    nodes += other.nodes;
    forward_solutions += other.forward_solutions;
    return *this;
  }
};

}  // namespace

template <std::size_t D>
FieldCost field_cost(std::span<const LocatedFault<D>> items, const spatial::SamplingGrid<D>& grid,
                     const spatial::Kernel<D>& kernel, double angle_step_degrees, double phi_step,
                     double min_support, support::ThreadPool& pool) {
  const std::uint64_t n = grid.node_count();
  if (items.empty()) return {n, 0, 0};  // nothing reaches any node
  const auto neighbourhood = Neighbourhood<D, LocatedFault<D>>::make(items, kernel);
  const std::uint64_t candidates = inversion::candidate_count(angle_step_degrees, phi_step);
  // The neighbours are summed as they are found: the same terms in the same order as the
  // field's list, without a list.
  const CostTally total = grid.template par_node_sum<CostTally>(
      [] { return 0; },
      [&](int&, std::size_t, const Point<D>& x) -> CostTally {
        WeightSums sums;
        neighbourhood.for_each_near(x, [&sums](std::size_t, double w) { sums.add(w); });
        if (sums.count == 0 || !passes_gate(min_support, sums.support())) return {};
        return {1, static_cast<support::u128>(sums.count) * candidates};
      },
      pool);
  return {n, total.nodes, total.forward_solutions};
}

#define VOREL_STRESS_FIELD(D)                                                                  \
  template StressField<D> stress_field<D>(std::span<const LocatedFault<D>>,                    \
                                          const spatial::SamplingGrid<D>&,                     \
                                          const spatial::Kernel<D>&, double, double, double,   \
                                          support::ThreadPool&);                               \
  template FieldCost field_cost<D>(std::span<const LocatedFault<D>>,                           \
                                   const spatial::SamplingGrid<D>&, const spatial::Kernel<D>&, \
                                   double, double, double, support::ThreadPool&);
VOREL_STRESS_FIELD(1)
VOREL_STRESS_FIELD(2)
VOREL_STRESS_FIELD(3)
#undef VOREL_STRESS_FIELD

}  // namespace vorel::structural::stress_field
