// Density fields over clustered points: neighbour weights per second on one worker and on all,
// the parallel efficiency (speed-up divided by the number of workers, measured in the same
// run), and the peak heap of a call beyond what it returns (counted by replacing operator new).
//
//   density_bench [runs [workers]]   (default 5 runs and every CPU; medians are printed)
#include <malloc.h>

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

#include "spatial/density.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "support/thread_pool.h"

namespace {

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

// Heap bytes in use and their peak, counted by the replaced operator new and delete below.
std::atomic<std::int64_t> g_heap_live{0};
std::atomic<std::int64_t> g_heap_peak{0};

void count_allocation(void* p) {
  const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t live = g_heap_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t peak = g_heap_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_heap_peak.compare_exchange_weak(peak, live)) {
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    const std::int64_t before = g_heap_live.load();
    g_heap_peak.store(before);
    tn.push_back(seconds([&] { call(all); }));
    extra_peak = std::max(extra_peak, g_heap_peak.load() - before);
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

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  count_allocation(p);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_heap_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                        std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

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
