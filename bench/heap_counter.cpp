// Replaces the global operator new and delete to count the heap in use and its peak.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench_util.h"

namespace {

// Bytes in use as malloc_usable_size reports them, which can exceed what was asked for; g_peak is
// the highest value g_live has reached since the last reset.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// Adds the block's usable size to g_live, then raises g_peak to the new total. On failure
// compare_exchange_weak reloads `peak`, so the loop ends once this thread stores its total or sees
// that another thread has already stored a higher one.
void count(void* p) noexcept {
  const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t live = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

namespace vorel::bench {

std::int64_t heap_live() noexcept { return g_live.load(); }
std::int64_t heap_peak() noexcept { return g_peak.load(); }
// peak_heap_of subtracts the live count taken before this, so its result starts from zero.
void reset_heap_peak() noexcept { g_peak.store(g_live.load()); }

}  // namespace vorel::bench

void* operator new(std::size_t size) {
  // A zero-byte request asks malloc for 1 byte, since malloc(0) may return null and that would be
  // taken for failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  count(p);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // Subtracts the same usable size that count() added, so g_live returns to its earlier value.
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The size these forms receive is not used: the count relies on malloc_usable_size, as in new.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
