// What every benchmark here needs: timing, medians and the heap a call uses at its peak.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace vorel::bench {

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
