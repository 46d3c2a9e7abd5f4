// What every benchmark here needs: its command line, identity checks that decide its exit
// status, timing, medians and the heap a call uses at its peak.
//
// Every benchmark takes the same flag, --quick: small sizes and few repetitions, a second or
// so, for CI. Whatever the flag, a benchmark checks that the two things it times give the same
// result (the pruned search and the exhaustive one, 1 worker and N, a fast path and the full
// one) and exits non-zero when they do not; the times themselves decide nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vorel::bench {

// The command line: --quick anywhere, and the other arguments in order (a benchmark may read
// numbers from them, such as a number of runs or of workers).
struct Options {
  bool quick = false;
  std::vector<std::string> rest;

  // The i-th other argument as a positive integer, or `fallback` when it is absent.
  std::size_t count(std::size_t i, std::size_t fallback) const {
    if (i >= rest.size()) return fallback;
    const long long v = std::atoll(rest[i].c_str());
    return v > 0 ? static_cast<std::size_t>(v) : fallback;
  }
};

inline Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      o.quick = true;
    } else {
      o.rest.emplace_back(argv[i]);
    }
  }
  return o;
}

// Identity checks: each failed one is reported on the spot; exit_status() is what main returns.
class Checks {
 public:
  void expect(bool same, const char* what) {
    if (same) return;
    std::printf("IDENTITY CHECK FAILED: %s\n", what);
    ++failed_;
  }
  int exit_status() const {
    if (failed_ == 0) return 0;
    std::printf("%d identity check(s) failed\n", failed_);
    return 1;
  }

 private:
  int failed_ = 0;
};

// Whether two arrays of doubles hold the same bits.
inline bool same_bits(const double* a, const double* b, std::size_t n) {
  return std::memcmp(a, b, n * sizeof(double)) == 0;
}

// The median of several runs (the mean of the middle two for an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The wall-clock seconds f() takes.
template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return seconds_since(start);
}

// Heap bytes in use now, and the peak since reset_heap_peak(): counted by the replacement of
// operator new and delete in heap_counter.cpp, which a benchmark links to measure memory.
std::int64_t heap_live() noexcept;
std::int64_t heap_peak() noexcept;
void reset_heap_peak() noexcept;

// Runs f and returns the heap it needed at its peak beyond what was live before it.
template <class F>
std::int64_t peak_heap_of(F&& f) {
  const std::int64_t before = heap_live();
  reset_heap_peak();
  f();
  return heap_peak() - before;
}

}  // namespace vorel::bench
