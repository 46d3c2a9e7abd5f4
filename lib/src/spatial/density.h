// The kernel density of points on a grid: at each node, the sum of the kernel weights of the
// points around it, as the neighbourhood search (spatial/neighbourhood.h) finds them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "support/thread_pool.h"

namespace vorel::spatial {

// The kernel density of `points` at every node of `grid`, written to `out` (node_count values)
// in flat order: at each node the sum -0.0 + w_1 + ... + w_m of the weights of the points
// around it, added one at a time in the neighbourhood's order, so that a node no point reaches
// holds -0.0 and every value is the same bit for bit for any number of threads. Not divided by
// the number of points: the kernel's norm makes it a number of points per unit length, area or
// volume. Runs on `pool`; `out` need not be initialised (each worker writes its own nodes).
template <std::size_t D>
void density_field_into(std::span<double> out, std::span<const Point<D>> points,
                        const SamplingGrid<D>& grid, const Kernel<D>& kernel,
                        support::ThreadPool& pool = support::ThreadPool::global());

// The same in a new vector. Throws std::bad_alloc, before any other work, when the result
// cannot be allocated.
template <std::size_t D>
std::vector<double> density_field(std::span<const Point<D>> points, const SamplingGrid<D>& grid,
                                  const Kernel<D>& kernel,
                                  support::ThreadPool& pool = support::ThreadPool::global());

#define VOREL_DENSITY_FIELD(D)                                                          \
  extern template void density_field_into(std::span<double>, std::span<const Point<D>>, \
                                          const SamplingGrid<D>&, const Kernel<D>&,     \
                                          support::ThreadPool&);                        \
  extern template std::vector<double> density_field(                                    \
      std::span<const Point<D>>, const SamplingGrid<D>&, const Kernel<D>&, support::ThreadPool&);
VOREL_DENSITY_FIELD(1)
VOREL_DENSITY_FIELD(2)
VOREL_DENSITY_FIELD(3)
#undef VOREL_DENSITY_FIELD

}  // namespace vorel::spatial
