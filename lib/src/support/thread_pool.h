// The process-wide worker pool and the parallel loops built on it.
//
// One pool per process, created by the first parallel call and kept until the process ends.
// The calling thread is not a worker: it hands the whole job to the pool and blocks until every
// part of it has finished. Several threads may submit jobs at once; they share the workers.
//
// Work is split into chunks of consecutive indices that workers claim dynamically, so uneven
// indices balance. Results never depend on the number of workers or on who computed which
// index: every loop below writes index i's result to slot i, and the sums are of integers.
//
// An exception thrown by a task (an internal failure, or memory exhaustion) stops the job from
// handing out new chunks; once every worker has left the job, the first exception stored is
// rethrown on the calling thread.
//
// A parallel loop inside a parallel loop (run() called by a worker of the same pool) runs
// inline, serially, on that worker: the pool never waits on itself.
//
// Running out of threads (a process at its thread or address-space limit) is not an error: a
// pool that could start no worker runs each job on the calling thread, chunk after chunk, with
// the same results, and the process-wide pool tries again to start its workers at its next use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/function_ref.h"
#include "support/numeric.h"

namespace vorel::support {

// Shared by the chunks of one job.
class JobControl {
 public:
  // No new chunk is handed out once a job is cancelled; chunks already running finish.
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};

// Runs chunk [begin, end) of a job on the worker with index `worker` (0 <= worker < size()).
using ChunkFn =
    FunctionRef<void(JobControl&, std::size_t worker, std::size_t begin, std::size_t end)>;

class ThreadPool {
 public:
  // A pool of `threads` workers (at least 1), started at once. Should the system refuse to start
  // them all, the pool keeps those that did start (workers() says how many); with none, it runs
  // every job on the calling thread.
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();  // finishes the queued jobs and joins the workers
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The worker indices of a job (one scratch state or partial result each): the number of
  // workers, or 1 for a pool without any, whose jobs run on the caller under index 0.
  std::size_t size() const noexcept;
  // The worker threads running.
  std::size_t workers() const noexcept;

  // Splits [0, n) into chunks of `grain` indices (0: an automatic size giving several chunks
  // per worker) and runs them on the workers. Blocks until the job is finished; rethrows the
  // first exception a chunk threw. Safe to call from several threads at once: their jobs
  // queue and the workers serve them in turn. Called from a worker of this pool, it runs the
  // chunks inline on that worker, in order, under that worker's index. A pool inherited
  // through fork() has no workers in the child; there it runs the chunks on the caller.
  void run(std::size_t n, std::size_t grain, ChunkFn chunk);

  // The process-wide pool, created on first use. Its size is read then from the environment
  // (see default_thread_count). After fork() the child starts a fresh pool on its first use.
  // When no worker thread can be started, the pool returned runs the job on the caller, and
  // the next use tries again to start the process-wide pool.
  static ThreadPool& global();

 private:
  struct State;
  struct CallerOnly {};
  explicit ThreadPool(CallerOnly);
  std::unique_ptr<State> state_;
};

// VOREL_NUM_THREADS when it holds a decimal integer of at least 1, up to four per CPU of the
// process's affinity mask and at least 64 (thread_count::environment_cap); otherwise the CPUs of
// that mask, capped by the control-group CPU quota; 1 when neither is known.
std::size_t default_thread_count();

// Test support: lets only `starts` more worker threads start in this process; each later
// attempt fails as when the system has no thread left to give (std::system_error with
// EAGAIN). kUnlimitedThreadStarts, the initial state, lifts the limit.
inline constexpr std::size_t kUnlimitedThreadStarts = static_cast<std::size_t>(-1);
void limit_thread_starts_for_testing(std::size_t starts) noexcept;

// Per-worker scratch state of one job, made by `init` on the worker's first chunk of the job
// and reused for its later chunks. Workers call `init` concurrently, so it must not modify
// shared state (a mutable lambda would race with itself).
template <class Init>
class ScratchSlots {
 public:
  using Scratch = decltype(std::declval<Init&>()());
  ScratchSlots(std::size_t workers, Init& init) : slots_(workers), init_(init) {}
  Scratch& at(std::size_t worker) {
    auto& slot = slots_[worker].value;
    if (!slot) slot.emplace(init_());
    return *slot;
  }

 private:
  // Each worker's state on cache lines of its own: states that change at every index (a list
  // that grows and shrinks) would otherwise make neighbouring workers' lines bounce between
  // cores.
  struct alignas(128) Slot {
    std::optional<Scratch> value;
  };
  std::vector<Slot> slots_;
  Init& init_;
};

// body(scratch, i) for every i in [0, n).
template <class Init, class Body>
void for_each_index(ThreadPool& pool, std::size_t n, std::size_t grain, Init init, Body body) {
  ScratchSlots<Init> scratch(pool.size(), init);
  pool.run(n, grain, [&](JobControl&, std::size_t worker, std::size_t begin, std::size_t end) {
    auto& s = scratch.at(worker);
    for (std::size_t i = begin; i < end; ++i) body(s, i);
  });
}

// body(scratch, i) -> std::optional<E> for every i in [0, n), stopping to take new indices once
// one has yielded an error. Returns the first error stored, or nothing.
template <class E, class Init, class Body>
std::optional<E> try_for_each_index(ThreadPool& pool, std::size_t n, std::size_t grain, Init init,
                                    Body body) {
  ScratchSlots<Init> scratch(pool.size(), init);
  std::mutex mutex;
  std::optional<E> first;
  pool.run(n, grain, [&](JobControl& job, std::size_t worker, std::size_t begin, std::size_t end) {
    auto& s = scratch.at(worker);
    for (std::size_t i = begin; i < end && !job.cancelled(); ++i) {
      std::optional<E> error = body(s, i);
      if (error) {
        job.cancel();  // before taking the lock, so that the other workers stop at once
        std::lock_guard lock(mutex);
        if (!first) first = std::move(error);
        return;
      }
    }
  });
  return first;
}

// The results of f(i) for i in [0, n), in index order. Not for bool: std::vector<bool> packs
// neighbouring indices into one word, which workers would then write at the same time.
template <class T, class F>
std::vector<T> ordered_map(ThreadPool& pool, std::size_t n, std::size_t grain, F f) {
  static_assert(!std::is_same_v<T, bool>, "collect flags as std::uint8_t");
  std::vector<T> out(n);
  for_each_index(
      pool, n, grain, [] { return 0; }, [&](int&, std::size_t i) { out[i] = f(i); });
  return out;
}

// The two results of f(i) -> std::pair<A, B> for i in [0, n), in two sequences in index order.
template <class A, class B, class F>
std::pair<std::vector<A>, std::vector<B>> ordered_map2(ThreadPool& pool, std::size_t n,
                                                       std::size_t grain, F f) {
  static_assert(!std::is_same_v<A, bool> && !std::is_same_v<B, bool>,
                "collect flags as std::uint8_t");
  std::pair<std::vector<A>, std::vector<B>> out{std::vector<A>(n), std::vector<B>(n)};
  for_each_index(
      pool, n, grain, [] { return 0; },
      [&](int&, std::size_t i) {
        auto [a, b] = f(i);
        out.first[i] = std::move(a);
        out.second[i] = std::move(b);
      });
  return out;
}

// The sum of term(scratch, i) over [0, n), where U is an unsigned integer (std::uint64_t, u128)
// or a struct of them with +=. Unsigned integer addition wraps and is associative, so neither
// the split nor the number of workers changes the sum.
template <class U, class Init, class Term>
U parallel_sum(ThreadPool& pool, std::size_t n, std::size_t grain, Init init, Term term) {
  ScratchSlots<Init> scratch(pool.size(), init);
  std::vector<U> partial(pool.size(), U{});
  pool.run(n, grain, [&](JobControl&, std::size_t worker, std::size_t begin, std::size_t end) {
    auto& s = scratch.at(worker);
    U sum{};
    for (std::size_t i = begin; i < end; ++i) sum += term(s, i);
    partial[worker] += sum;
  });
  U total{};
  for (const U& p : partial) total += p;
  return total;
}

}  // namespace vorel::support
