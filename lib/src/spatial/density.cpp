#include "spatial/density.h"

#include <cstdint>
#include <new>

#include "spatial/neighbourhood.h"
#include "support/check.h"

namespace vorel::spatial {

template <std::size_t D>
void density_field_into(std::span<double> out, std::span<const Point<D>> points,
                        const SamplingGrid<D>& grid, const Kernel<D>& kernel,
                        support::ThreadPool& pool) {
  VOREL_CHECK(out.size() == grid.node_count(), "the density buffer has one value per node");
  const auto neighbourhood = Neighbourhood<D>::make(points, kernel);
  grid.par_nodes([] { return std::vector<Neighbour>(); },
                 [&](std::vector<Neighbour>& near, std::size_t i, const Point<D>& x) {
                   neighbourhood.near_into(x, near);
                   double sum = -0.0;
                   for (const Neighbour& neighbour : near) sum += neighbour.weight;
                   out[i] = sum;
                 },
                 pool);
}

template <std::size_t D>
std::vector<double> density_field(std::span<const Point<D>> points, const SamplingGrid<D>& grid,
                                  const Kernel<D>& kernel, support::ThreadPool& pool) {
  const std::uint64_t n = grid.node_count();
  std::vector<double> values;
  if (n > values.max_size()) throw std::bad_alloc();  // not a length_error: it is memory
  values.resize(static_cast<std::size_t>(n));
  density_field_into<D>(values, points, grid, kernel, pool);
  return values;
}

#define VOREL_DENSITY_FIELD(D)                                                                  \
  template void density_field_into(std::span<double>, std::span<const Point<D>>,                \
                                   const SamplingGrid<D>&, const Kernel<D>&,                    \
                                   support::ThreadPool&);                                       \
  template std::vector<double> density_field(std::span<const Point<D>>, const SamplingGrid<D>&, \
                                             const Kernel<D>&, support::ThreadPool&);
VOREL_DENSITY_FIELD(1)
VOREL_DENSITY_FIELD(2)
VOREL_DENSITY_FIELD(3)
#undef VOREL_DENSITY_FIELD

}  // namespace vorel::spatial
