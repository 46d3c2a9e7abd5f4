// The kernel density of points on a grid: at each node, the sum of the kernel weights of the
// points around it, as the neighbourhood search (spatial/neighbourhood.h) finds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "support/thread_pool.h"

namespace vorel::spatial {

// The vector lanes of the summation: the widest this processor offers (for the quartic, four
// doubles with AVX, where the processor and the system support it, as found at run time), or
// the two of SSE2 that every x86-64 processor has (one elsewhere). Every lane does the scalar
// operations of the weight in their order, so both give the same bits; the choice is there
// for the tests and benchmarks that show it.
enum class DensityLanes : std::uint8_t { Widest, Baseline };

// Whether DensityLanes::Widest is wider than the baseline on this processor.
bool density_has_wide_lanes() noexcept;

// The kernel density of `points` at every node of `grid`, written to `out` (node_count values)
// in flat order: at each node the sum -0.0 + w_1 + ... + w_m of the weights of the points
// around it, added one at a time in the neighbourhood's order, so that a node no point reaches
// holds -0.0 and every value is the same bit for bit for any number of threads. Not divided by
// the number of points: the kernel's norm makes it a number of points per unit length, area or
// volume. Runs on `pool`; `out` need not be initialised (each worker writes its own nodes).
template <std::size_t D>
void density_field_into(std::span<double> out, std::span<const Point<D>> points,
                        const SamplingGrid<D>& grid, const Kernel<D>& kernel,
                        support::ThreadPool& pool = support::ThreadPool::global(),
                        DensityLanes lanes = DensityLanes::Widest);

// The same in a new vector. Throws std::bad_alloc, before any other work, when the result
// cannot be allocated.
template <std::size_t D>
std::vector<double> density_field(std::span<const Point<D>> points, const SamplingGrid<D>& grid,
                                  const Kernel<D>& kernel,
                                  support::ThreadPool& pool = support::ThreadPool::global(),
                                  DensityLanes lanes = DensityLanes::Widest);

#define VOREL_DENSITY_FIELD(D)                                                                \
  extern template void density_field_into(std::span<double>, std::span<const Point<D>>,       \
                                          const SamplingGrid<D>&, const Kernel<D>&,           \
                                          support::ThreadPool&, DensityLanes);                \
  extern template std::vector<double> density_field(std::span<const Point<D>>,                \
                                                    const SamplingGrid<D>&, const Kernel<D>&, \
                                                    support::ThreadPool&, DensityLanes);
VOREL_DENSITY_FIELD(1)
VOREL_DENSITY_FIELD(2)
VOREL_DENSITY_FIELD(3)
#undef VOREL_DENSITY_FIELD

}  // namespace vorel::spatial
