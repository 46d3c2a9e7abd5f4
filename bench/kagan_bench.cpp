// Kagan angles per second: pair by pair on the calling thread, as kagan_angles computes them
// (the screened chain, on every lane width the processor runs, against the full chain that
// takes all four candidates through acos), and the matrix on pools of one worker and of every
// core (speed-up and parallel efficiency measured in the same run).
//
//   kagan_bench [--quick] [runs [workers]]
//   (default 5 runs, every CPU; medians are printed). --quick: 20 000 pairs and a matrix of
//   300 mechanisms, one run. Exits non-zero unless the screened angles are the full chain's bit
//   for bit (on every lane width) and the matrix is the same on 1 and N workers.
#include <cstdio>
#include <random>
#include <vector>

#include "algebra/lanes.h"
#include "bench_util.h"
#include "structural/focal_mechanism.h"
#include "structural/rotation.h"
#include "support/thread_pool.h"

namespace {

using vorel::bench::median;
using vorel::bench::same_bits;
using vorel::bench::seconds;

using vorel::structural::PTBAxes;
namespace rotation = vorel::structural::rotation;
namespace lanes = vorel::algebra::lanes;
using vorel::support::ThreadPool;

std::vector<PTBAxes> random_mechanisms(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> trend(0.0, 360.0), plunge(0.0, 90.0);
  std::vector<PTBAxes> out;
  out.reserve(n);
  while (out.size() < n) {
    // T anywhere, P anywhere on the great circle perpendicular to it.
    const auto t = vorel::structural::GeologicalAxis{trend(gen), plunge(gen)}.as_versor();
    const auto any = vorel::structural::GeologicalAxis{trend(gen), plunge(gen)}.as_versor();
    const auto p = vorel::algebra::cross(t, any);
    if (vorel::algebra::norm(p) < 0.1) continue;
    out.push_back(*PTBAxes::from_vectors(p, t));
  }
  return out;
}

// Pair by pair: the full chain, then kagan_angles on each lane width.
void bench_pairs(std::size_t n, int runs, vorel::bench::Checks& checks) {
  const auto firsts = random_mechanisms(n, 1), seconds_ = random_mechanisms(n, 2);
  std::vector<double> full(n), screened(n);
  std::vector<double> t_full;
  for (int r = 0; r < runs; ++r) {
    t_full.push_back(seconds([&] {
      for (std::size_t i = 0; i < n; ++i)
        full[i] = *rotation::kagan_angle_unscreened(firsts[i], seconds_[i]);
    }));
  }
  const double tf = median(t_full), pairs = static_cast<double>(n);
  std::printf("calling thread, %zu pairs, median of %d:\n", n, runs);
  std::printf("  full chain (four acos)     %8.4f s  %12.0f angles/s\n", tf, pairs / tf);
  lanes::for_each_width_for_testing([&](std::size_t width) {
    std::vector<double> t_screened;
    for (int r = 0; r < runs; ++r) {
      t_screened.push_back(seconds([&] {
        if (rotation::kagan_angles(firsts, seconds_, screened)) std::printf("unexpected error\n");
      }));
    }
    const double ts = median(t_screened);
    std::printf("  kagan_angles, %zu lanes     %8.4f s  %12.0f angles/s (%.2fx the full chain)\n",
                width, ts, pairs / ts, tf / ts);
    checks.expect(same_bits(full.data(), screened.data(), n),
                  "kagan_angles against the full chain, pair by pair");
  });
}

void bench_matrix(std::size_t n, int runs, std::size_t workers, vorel::bench::Checks& checks) {
  const auto ms = random_mechanisms(n, 42);
  ThreadPool one(1), all(workers);
  std::vector<double> serial(n * n), parallel(n * n);
  std::vector<double> t1, tn;
  for (int r = 0; r < runs; ++r) {  // alternated, so that drift hits both alike
    t1.push_back(seconds([&] {
      if (rotation::kagan_angle_matrix(one, ms, serial)) std::printf("unexpected error\n");
    }));
    tn.push_back(seconds([&] {
      if (rotation::kagan_angle_matrix(all, ms, parallel)) std::printf("unexpected error\n");
    }));
  }
  checks.expect(same_bits(serial.data(), parallel.data(), n * n),
                "the matrix on 1 worker and on all of them");
  // The screened matrix against the full chain: every pair of the first 300 mechanisms.
  bool same = true;
  const std::size_t checked = std::min<std::size_t>(n, 300);
  for (std::size_t i = 0; i < checked; ++i) {
    for (std::size_t j = i + 1; j < checked; ++j) {
      const double full = *rotation::kagan_angle_unscreened(ms[i], ms[j]);
      same = same && same_bits(&full, &serial[i * n + j], 1);
    }
  }
  checks.expect(same, "the matrix against the full chain");
  const double pairs = 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
  const double s1 = median(t1), sn = median(tn);
  const double speedup = s1 / sn;
  std::printf("kagan_angle_matrix N=%zu (%.0f angles), median of %d, %zu lanes:\n", n, pairs, runs,
              lanes::width());
  std::printf("  1 worker    %8.4f s  %12.0f angles/s\n", s1, pairs / s1);
  std::printf("  %zu workers  %8.4f s  %12.0f angles/s\n", all.size(), sn, pairs / sn);
  std::printf("  speed-up %.2f, parallel efficiency %.3f\n", speedup,
              speedup / static_cast<double>(all.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = vorel::bench::parse_options(argc, argv);
  const bool quick = options.quick;
  const int runs = static_cast<int>(options.count(0, quick ? 1 : 5));
  const std::size_t workers = options.count(1, vorel::support::default_thread_count());
  vorel::bench::Checks checks;
  bench_pairs(quick ? 20'000 : 1'000'000, runs, checks);
  bench_matrix(quick ? 300 : 2'000, runs, workers, checks);
  if (!quick) bench_matrix(10'000, 3, workers, checks);
  return checks.exit_status();
}
