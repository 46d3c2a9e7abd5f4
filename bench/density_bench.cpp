// Density fields over clustered points: neighbour weights per second on one worker and on all,
// the parallel efficiency (speed-up divided by the number of workers, measured in the same
// run), and the peak heap of a call beyond what it returns (counted by replacing operator new).
//
//   density_bench [runs [workers]]   (default 5 runs and every CPU; medians are printed)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "bench_util.h"
#include "spatial/density.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "spatial/neighbourhood.h"
#include "support/thread_pool.h"

namespace {

using vorel::bench::median;
using vorel::bench::seconds;

using namespace vorel;
using spatial::Kernel;
using spatial::Neighbour;
using spatial::Neighbourhood;
using spatial::Point;
using spatial::SamplingGrid;

// Points around a few dozen centres with a spread of about a twentieth of the extent, and a
// tenth of them scattered uniformly.
template <std::size_t D>
std::vector<Point<D>> clustered(std::size_t n, double extent) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> uniform(0.0, extent);
  std::normal_distribution<double> spread(0.0, extent / 20.0);
  std::vector<Point<D>> centres(24);
  for (auto& c : centres) {
    for (auto& x : c) x = uniform(rng);
  }
  std::vector<Point<D>> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < D; ++k) {
      points[i][k] = i % 10 == 0 ? uniform(rng) : centres[i % centres.size()][k] + spread(rng);
    }
  }
  return points;
}

template <std::size_t D>
void run_case(const char* title, const std::vector<Point<D>>& points, const SamplingGrid<D>& grid,
              const Kernel<D>& kernel, support::ThreadPool& one, support::ThreadPool& all,
              int runs) {
  // How many neighbours (items of positive weight) the field sums, counted once.
  std::atomic<std::uint64_t> neighbours{0};
  {
    const auto n = Neighbourhood<D>::make(points, kernel);
    grid.par_nodes([] { return std::vector<Neighbour>(); },
                   [&](std::vector<Neighbour>& near, std::size_t, const Point<D>& x) {
                     n.near_into(x, near);
                     neighbours.fetch_add(near.size(), std::memory_order_relaxed);
                   },
                   all);
  }
  // One call as the binding makes it: a new buffer left uninitialised, then the field.
  const auto call = [&](support::ThreadPool& pool) {
    std::unique_ptr<double[]> values(new double[grid.node_count()]);
    spatial::density_field_into<D>({values.get(), grid.node_count()}, points, grid, kernel, pool);
  };
  std::vector<double> t1, tn;
  std::int64_t extra_peak = 0;
  for (int r = 0; r < runs; ++r) {
    t1.push_back(seconds([&] { call(one); }));
    const std::int64_t before = vorel::bench::heap_live();
    vorel::bench::reset_heap_peak();
    tn.push_back(seconds([&] { call(all); }));
    extra_peak = std::max(extra_peak, vorel::bench::heap_peak() - before);
  }
  const double m1 = median(t1), mn = median(tn);
  const double result_mib = static_cast<double>(grid.node_count()) * 8.0 / 1048576.0;
  std::printf("%s\n", title);
  std::printf("  nodes %llu, points %zu, neighbours summed %llu (%.1f per node)\n",
              static_cast<unsigned long long>(grid.node_count()), points.size(),
              static_cast<unsigned long long>(neighbours.load()),
              static_cast<double>(neighbours.load()) / static_cast<double>(grid.node_count()));
  std::printf("  1 worker:   %8.3f s  %7.1f M neighbour weights/s\n", m1,
              static_cast<double>(neighbours.load()) / m1 / 1e6);
  std::printf("  %zu workers: %8.3f s  %7.1f M neighbour weights/s\n", all.size(), mn,
              static_cast<double>(neighbours.load()) / mn / 1e6);
  std::printf("  speed-up %.2f of %zu: efficiency %.2f of linear\n", m1 / mn, all.size(),
              m1 / mn / static_cast<double>(all.size()));
  std::printf("  peak heap of a call: result %.1f MiB + %.1f MiB for the index and the scratch\n",
              result_mib, static_cast<double>(extra_peak) / 1048576.0 - result_mib);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  support::ThreadPool one(1);
  support::ThreadPool all(argc > 2 ? std::max(1, std::atoi(argv[2]))
                                   : static_cast<int>(support::default_thread_count()));
  std::printf("density fields, medians of %d runs, %zu workers for \"all\"\n\n", runs, all.size());

  const auto points2 = clustered<2>(100000, 1000.0);
  const auto grid2 = *SamplingGrid<2>::make({0.0, 0.0}, {1.0, 1.0}, {1000, 1000});
  run_case<2>("2-D quartic, bandwidth 5 spacings", points2, grid2,
              *Kernel<2>::make({5.0, 5.0}, "quartic", 4.0), one, all, runs);
  // The same reach of 5 spacings: bandwidth 1.25 cut at 4 bandwidths.
  run_case<2>("2-D truncated Gaussian, bandwidth 1.25 spacings, truncation 4 (reach 5)", points2,
              grid2, *Kernel<2>::make({1.25, 1.25}, "truncated_gaussian", 4.0), one, all, runs);

  const auto points3 = clustered<3>(100000, 100.0);
  const auto grid3 = *SamplingGrid<3>::make({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {100, 100, 100});
  run_case<3>("3-D quartic, bandwidth 5 spacings", points3, grid3,
              *Kernel<3>::make({5.0, 5.0, 5.0}, "quartic", 4.0), one, all, runs);
  run_case<3>("3-D truncated Gaussian, bandwidth 1.25 spacings, truncation 4 (reach 5)", points3,
              grid3, *Kernel<3>::make({1.25, 1.25, 1.25}, "truncated_gaussian", 4.0), one, all,
              runs);
  return 0;
}
