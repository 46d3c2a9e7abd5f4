// Kagan angles per second: the matrix on pools of one worker and of every core (speed-up and
// parallel efficiency measured in the same run), and pair by pair on the calling thread, as
// kagan_angles computes them.
//
//   kagan_bench [--quick]     --quick: 2 000 mechanisms only, fewer repetitions
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "structural/focal_mechanism.h"
#include "structural/rotation.h"
#include "support/thread_pool.h"

namespace {

using vorel::bench::median;
using vorel::bench::seconds_since;

using vorel::structural::PTBAxes;
namespace rotation = vorel::structural::rotation;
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

double time_matrix(ThreadPool& pool, const std::vector<PTBAxes>& ms, std::vector<double>& out) {
  const auto start = std::chrono::steady_clock::now();
  if (rotation::kagan_angle_matrix(pool, ms, out)) std::printf("unexpected error\n");
  return seconds_since(start);
}

void bench_matrix(std::size_t n, int repetitions, ThreadPool& one, ThreadPool& all) {
  const auto ms = random_mechanisms(n, 42);
  std::vector<double> serial(n * n), parallel(n * n);
  std::vector<double> t1, tn;
  for (int r = 0; r < repetitions; ++r) {  // alternated, so that drift hits both alike
    t1.push_back(time_matrix(one, ms, serial));
    tn.push_back(time_matrix(all, ms, parallel));
  }
  const bool same = std::memcmp(serial.data(), parallel.data(), n * n * sizeof(double)) == 0;
  const double pairs = 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
  const double s1 = median(t1), sn = median(tn);
  const double speedup = s1 / sn;
  std::printf("kagan_angle_matrix N=%zu (%.0f angles), median of %d:\n", n, pairs, repetitions);
  std::printf("  1 thread   %8.3f s  %12.0f angles/s\n", s1, pairs / s1);
  std::printf("  %zu threads %8.3f s  %12.0f angles/s\n", all.size(), sn, pairs / sn);
  std::printf("  speed-up %.2f, parallel efficiency %.3f, identical results: %s\n", speedup,
              speedup / static_cast<double>(all.size()), same ? "yes" : "NO");
}

// Pair by pair on the calling thread: kagan_angle (as kagan_angles runs it) against the four
// full rotations with their axes, whose smallest angle it returns.
void bench_pairs(std::size_t pairs, int repetitions) {
  const auto firsts = random_mechanisms(pairs, 1), seconds = random_mechanisms(pairs, 2);
  std::vector<double> out(pairs);
  std::vector<double> t_kagan, t_rotations;
  for (int r = 0; r < repetitions; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pairs; ++i) out[i] = *rotation::kagan_angle(firsts[i], seconds[i]);
    t_kagan.push_back(seconds_since(start));
    start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < pairs; ++i) {
      out[i] = (*rotation::focal_mechanism_rotations(firsts[i], seconds[i]))[0].angle;
    }
    t_rotations.push_back(seconds_since(start));
  }
  const double tk = median(t_kagan), tr = median(t_rotations);
  const double n = static_cast<double>(pairs);
  std::printf("calling thread, %zu pairs, median of %d:\n", pairs, repetitions);
  std::printf("  kagan_angle                %.3f s  %12.0f angles/s\n", tk, n / tk);
  std::printf("  focal_mechanism_rotations  %.3f s  %12.0f /s (kagan_angle %.2fx faster)\n", tr,
              n / tr, tr / tk);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  ThreadPool one(1);
  ThreadPool all(vorel::support::default_thread_count());
  std::printf("pool sizes: 1 and %zu\n", all.size());
  bench_pairs(1'000'000, quick ? 3 : 7);
  bench_matrix(2'000, quick ? 3 : 7, one, all);
  if (!quick) bench_matrix(10'000, 3, one, all);
  return 0;
}
