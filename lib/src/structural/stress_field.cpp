#include "structural/stress_field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "spatial/neighbourhood.h"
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
};

// Kish's (sum w)^2 / sum w^2 of the weights in `sums`; 0.0 when every square underflowed (or
// there is no weight). `each(g)` calls g(w) for the same weights in the same order.
//
// Weights near the largest a kernel can give (about 1.3e154 and more) make (sum w)^2 or the sum
// of squares overflow although the ratio, at most the number of weights, is finite. Then the
// weights are summed again, each scaled by the power of two that brings the largest of them to
// [1, 2): the ratio does not change with the scale, and neither scaled sum can overflow. The
// scaling only happens where the plain sums overflow, so every other support keeps its bits.
// (With an infinite weight there is nothing to scale, and the plain ratio stands.)
template <class Each>
double support_of(const WeightSums& sums, Each&& each) {
  constexpr double kMax = std::numeric_limits<double>::max();
  const double square = sums.sum * sums.sum;
  if (!(square <= kMax && sums.squares <= kMax)) {
    double largest = 0.0;
    each([&largest](double w) { largest = std::max(largest, w); });
    if (largest <= kMax) {
      const int scale = -std::ilogb(largest);
      WeightSums scaled;
      each([&scaled, scale](double w) { scaled.add(std::ldexp(w, scale)); });
      return (scaled.sum * scaled.sum) / scaled.squares;
    }
  }
  return sums.squares <= 0.0 ? 0.0 : square / sums.squares;
}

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

  grid.par_nodes([] { return NodeScratch<D>(); },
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
                   node.support = support_of(sums, [&scratch](auto&& g) {
                     for (const Neighbour& near : scratch.near) g(near.weight);
                   });
                   node.faults_within_reach = sums.count;
                   if (!passes_gate(min_support, node.support)) {
                     outcomes[i] = Outcome::BelowThreshold;
                     return;
                   }
                   scratch.faults.clear();
                   scratch.weights.clear();
                   for (const Neighbour& near : scratch.near) {
                     VOREL_CHECK(near.index < items.size(),
                                 "a neighbour is one of the field's faults");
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

// A box of grid nodes: on every axis, the indices from first to last (both included).
template <std::size_t D>
struct NodeBox {
  std::array<std::uint64_t, D> first, last;

  std::uint64_t nodes() const noexcept {  // within a grid, so at most its node count
    std::uint64_t n = 1;
    for (std::size_t k = 0; k < D; ++k) n *= last[k] - first[k] + 1;
    return n;
  }
};

// The nodes a fault can reach: on each axis, those whose coordinate lies within the kernel's
// weight bound of the fault's position (Kernel::weight_bound_per_axis), a box that holds every
// node where the fault's weight is above zero. The boxes of the faults with a finite position,
// none for the others (they reach no node); nothing at all when their node counts add up to the
// grid's node count or more, since visiting them would then save nothing.
template <std::size_t D>
std::optional<std::vector<NodeBox<D>>> reach_boxes(std::span<const LocatedFault<D>> items,
                                                   const spatial::SamplingGrid<D>& grid,
                                                   const std::array<double, D>& bound) {
  const std::uint64_t n = grid.node_count();
  std::vector<NodeBox<D>> boxes;
  std::uint64_t covered = 0;
  const auto box_of = [&](const Point<D>& x) -> std::optional<NodeBox<D>> {
    NodeBox<D> box;
    for (std::size_t k = 0; k < D; ++k) {
      if (!std::isfinite(x[k])) return std::nullopt;
      const spatial::Span span = spatial::span_around(x[k], bound[k]);
      const auto run = grid.nodes_between(k, span.lower, span.upper);
      if (!run) return std::nullopt;
      box.first[k] = (*run)[0];
      box.last[k] = (*run)[1];
    }
    return box;
  };
  for (const LocatedFault<D>& item : items) {
    const auto box = box_of(item.point);
    if (!box) continue;
    if (__builtin_add_overflow(covered, box->nodes(), &covered) || covered >= n) {
      return std::nullopt;
    }
    boxes.push_back(*box);
  }
  return boxes;
}

// emit(piece) for disjoint boxes whose union is that of `boxes`, each node of it in exactly
// one piece. A sweep along the last axis: between consecutive ends of boxes the boxes across
// are the same, and the union of their slab is that of their lower-dimensional boxes, found the
// same way; along the first axis it is the merged runs. `piece` carries the slabs' ranges.
template <std::size_t D, class Emit>
void disjoint_pieces(std::vector<NodeBox<D>>& boxes, std::size_t axis, NodeBox<D>& piece,
                     Emit& emit) {
  const auto by_first = [axis](const NodeBox<D>& a, const NodeBox<D>& b) {
    return a.first[axis] < b.first[axis];
  };
  std::sort(boxes.begin(), boxes.end(), by_first);
  if (axis == 0) {
    std::uint64_t a = boxes.front().first[0], b = boxes.front().last[0];
    for (const NodeBox<D>& box : boxes) {
      if (box.first[0] > b && box.first[0] - b > 1) {  // a gap: b + 1 < first
        piece.first[0] = a;
        piece.last[0] = b;
        emit(piece);
        a = box.first[0];
      }
      b = std::max(b, box.last[0]);
    }
    piece.first[0] = a;
    piece.last[0] = b;
    emit(piece);
    return;
  }
  // Every box starts at a cut and ends before one (an index below a count is at most 2^64 - 2,
  // so last + 1 does not wrap).
  std::vector<std::uint64_t> cuts;
  cuts.reserve(2 * boxes.size());
  for (const NodeBox<D>& box : boxes) {
    cuts.push_back(box.first[axis]);
    cuts.push_back(box.last[axis] + 1);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<NodeBox<D>> across, slab;
  std::size_t next = 0;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const std::uint64_t t = cuts[c];
    std::erase_if(across, [axis, t](const NodeBox<D>& box) { return box.last[axis] < t; });
    while (next < boxes.size() && boxes[next].first[axis] == t) across.push_back(boxes[next++]);
    if (across.empty()) continue;
    piece.first[axis] = t;
    piece.last[axis] = cuts[c + 1] - 1;
    slab = across;
    disjoint_pieces(slab, axis - 1, piece, emit);
  }
}

// The sum of term(position) over every node of the union of `boxes`, each node once, on the
// pool. The pieces are gathered into batches of about a million nodes (or sixteen thousand
// pieces), each summed in parallel over its nodes numbered piece after piece (in runs as long
// as the grid's own walk gives its workers), so that the memory stays bounded by the boxes
// whatever the nodes.
template <std::size_t D, class Term>
CostTally sum_over_union(std::vector<NodeBox<D>>& boxes, const spatial::SamplingGrid<D>& grid,
                         Term& term, support::ThreadPool& pool) {
  constexpr std::uint64_t kBatchNodes = std::uint64_t{1} << 20;
  constexpr std::size_t kBatchPieces = std::size_t{1} << 14;
  CostTally total;
  if (boxes.empty()) return total;
  std::vector<NodeBox<D>> pieces;
  std::vector<std::uint64_t> starts;  // the batch number of each piece's first node
  std::uint64_t batch_nodes = 0;
  const auto flush = [&] {
    if (pieces.empty()) return;
    total += support::parallel_sum<CostTally>(
        pool, static_cast<std::size_t>(batch_nodes),
        spatial::SamplingGrid<D>::grain(batch_nodes, pool), [] { return 0; },
        [&](int&, std::size_t v) -> CostTally {
          const std::size_t j =
              static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), v) -
                                       starts.begin()) -
              1;
          const NodeBox<D>& piece = pieces[j];
          std::uint64_t local = v - starts[j];
          std::array<std::uint64_t, D> index;
          for (std::size_t k = 0; k < D; ++k) {
            const std::uint64_t side = piece.last[k] - piece.first[k] + 1;
            index[k] = piece.first[k] + local % side;
            local /= side;
          }
          return term(grid.node_at(index));
        });
    pieces.clear();
    starts.clear();
    batch_nodes = 0;
  };
  const auto emit = [&](const NodeBox<D>& piece) {
    const std::uint64_t nodes = piece.nodes();
    if (nodes > kBatchNodes - batch_nodes) flush();  // batch_nodes stays below kBatchNodes
    starts.push_back(batch_nodes);
    pieces.push_back(piece);
    batch_nodes += nodes;
    if (batch_nodes >= kBatchNodes || pieces.size() >= kBatchPieces) flush();
  };
  NodeBox<D> piece{};
  disjoint_pieces(boxes, D - 1, piece, emit);
  flush();
  return total;
}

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
  auto term = [&](const Point<D>& x) -> CostTally {
    WeightSums sums;
    neighbourhood.for_each_near(x, [&sums](std::size_t, double w) { sums.add(w); });
    if (sums.count == 0) return {};
    const double node_support = support_of(sums, [&](auto&& g) {
      neighbourhood.for_each_near(x, [&g](std::size_t, double w) { g(w); });
    });
    if (!passes_gate(min_support, node_support)) return {};
    return {1, static_cast<support::u128>(sums.count) * candidates};
  };
  // A node that no fault reaches has no neighbour and adds (0, 0), so only the nodes within
  // some fault's reach need a visit: where the faults' boxes of nodes cover less than the grid,
  // their union is visited, each node once; the nodes outside are without data. The Gaussian
  // reaches every node, and a grid that the boxes cover is walked whole.
  CostTally total;
  const auto bound = kernel.weight_bound_per_axis();
  auto boxes = bound ? reach_boxes<D>(items, grid, *bound) : std::nullopt;
  if (boxes) {
    total = sum_over_union<D>(*boxes, grid, term, pool);
  } else {
    total = grid.template par_node_sum<CostTally>(
        [] { return 0; }, [&](int&, std::size_t, const Point<D>& x) { return term(x); }, pool);
  }
  return {n, total.nodes, total.forward_solutions};
}

#define VOREL_STRESS_FIELD(D)                                                                  \
  template StressField<D> stress_field<D>(                                                     \
      std::span<const LocatedFault<D>>, const spatial::SamplingGrid<D>&,                       \
      const spatial::Kernel<D>&, double, double, double, support::ThreadPool&);                \
  template FieldCost field_cost<D>(std::span<const LocatedFault<D>>,                           \
                                   const spatial::SamplingGrid<D>&, const spatial::Kernel<D>&, \
                                   double, double, double, support::ThreadPool&);
VOREL_STRESS_FIELD(1)
VOREL_STRESS_FIELD(2)
VOREL_STRESS_FIELD(3)
#undef VOREL_STRESS_FIELD

}  // namespace vorel::structural::stress_field
