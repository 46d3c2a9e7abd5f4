/*
 * Tests ThreadPool and the helpers built on it: ordered_map, ordered_map2, parallel_sum,
 * for_each_index and try_for_each_index. The checks cover chunking by grain, results that do not
 * depend on the number of workers, per-worker scratch state, cancellation and early errors,
 * exceptions reaching the caller, concurrent and nested callers, pools whose thread starts are
 * limited, and the process-wide pool across fork. Fork tests run their check in a child through
 * status_in_child and read its exit status.
 */
#include "support/thread_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/check.h"
#include "support/numeric.h"
#include "support/thread_count.h"

namespace vorel::support {
namespace {

// The sizes give one worker, an odd count and a larger count, and most tests run once with each.
constexpr std::size_t kPoolSizes[] = {1, 3, 8};

// A well-mixed 64-bit value of i, so that sums carry and results differ from index to index.
std::uint64_t mix(std::uint64_t x) {
  // Adding the constant first makes mix(0) nonzero, because every later step maps 0 to 0 and is
  // invertible.
  x += 0x9e3779b97f4a7c15u;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

// AddressSanitizer's allocator is not fork-safe: a child forked while another thread holds one
// of its internal locks (a worker starting up or freeing memory) can deadlock in its first
// allocation. glibc's malloc has no such problem, so the fork tests run in normal builds only.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_FORK_UNDER_ADDRESS_SANITIZER() GTEST_SKIP() << "fork is not safe under ASan"
#else
// A no-op statement, so that the macro takes a trailing semicolon in both builds.
#define SKIP_FORK_UNDER_ADDRESS_SANITIZER() static_cast<void>(0)
#endif

// Runs `check` in a child process made by fork(); the child's exit status (0: passed).
template <class Check>
int status_in_child(Check check) {
  // Flushing first leaves the child with empty stdio buffers, so the parent's pending output is
  // not copied into the child and written a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // a child that hangs is killed instead of holding the test up
    // Exit codes are 0 when the check passed, 1 when it returned false and 2 when it threw.
    int code = 3;
    try {
      code = check() ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    // _exit skips atexit handlers and static destructors, so the child does not run the teardown
    // it inherited from the parent.
    _exit(code);
  }
  // -1 means that fork failed, or that waitpid failed for a reason other than an interrupted wait.
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal, such as SIGALRM from the alarm, reports 128 plus the signal
  // number, so it never reads as a pass.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Runs an ordered map of 20000 mixed values and a sum of 0..n-1, which must equal n(n-1)/2 =
// 199990000.
bool global_pool_sums_correctly() {
  const std::size_t n = 20000;
  const std::vector<std::uint64_t> values =
      ordered_map<std::uint64_t>(ThreadPool::global(), n, 0, [](std::size_t i) { return mix(i); });
  for (std::size_t i = 0; i < n; ++i) {
    if (values[i] != mix(i)) return false;
  }
  // The scratch factory returns 0, so the scratch is an int that the body ignores.
  const auto sum = parallel_sum<std::uint64_t>(
      ThreadPool::global(), n, 0, [] { return 0; }, [](int&, std::size_t i) { return i; });
  return sum == n * (n - 1) / 2;
}

TEST(ThreadPool, SizeIsAtLeastOne) {
  // A request for zero threads still gives a pool of size 1.
  EXPECT_EQ(ThreadPool(0).size(), 1u);
  EXPECT_EQ(ThreadPool(1).size(), 1u);
  EXPECT_EQ(ThreadPool(3).size(), 3u);
}

TEST(ThreadPool, RunsEveryIndexOnceInChunksOfTheGrain) {
  struct Case {
    std::size_t n;
    std::size_t grain;
  };
  // The cases include empty jobs, grain 0, which leaves the chunk size to the pool, and a grain
  // larger than n. They also include an n that is not a multiple of the grain: 1001 with grain 64
  // ends in a chunk of 41.
  const Case cases[] = {{0, 0},    {0, 5},    {1, 0},    {1, 1},     {7, 3},     {10, 10},
                        {10, 100}, {1000, 0}, {1000, 1}, {1001, 64}, {100000, 0}};
  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    for (const Case& c : cases) {
      std::vector<std::atomic<int>> visits(c.n);
      std::atomic<bool> bad_chunk{false};
      std::atomic<bool> bad_worker{false};
      pool.run(c.n, c.grain,
               [&](JobControl&, std::size_t worker, std::size_t begin, std::size_t end) {
                 if (worker >= pool.size()) bad_worker = true;
                 if (begin >= end || end > c.n) bad_chunk = true;
                 // With a nonzero grain, every chunk starts on a multiple of the grain and holds
                 // that many indices, except the last, which holds the rest. Grain 0 only requires
                 // non-empty chunks inside [0, n).
                 if (c.grain != 0 &&
                     (begin % c.grain != 0 || end - begin != std::min(c.grain, c.n - begin))) {
                   bad_chunk = true;
                 }
                 // Each counter must end at exactly 1: 0 means a gap, and 2 means two chunks
                 // overlapped.
                 for (std::size_t i = begin; i < end && i < c.n; ++i) visits[i].fetch_add(1);
               });
      const std::string where = std::to_string(threads) + " workers, n " + std::to_string(c.n) +
                                ", grain " + std::to_string(c.grain);
      EXPECT_FALSE(bad_chunk) << where;
      EXPECT_FALSE(bad_worker) << where;
      std::size_t wrong = 0;
      for (auto& v : visits) wrong += v.load() != 1 ? 1 : 0;
      EXPECT_EQ(wrong, 0u) << where;
    }
  }
}

TEST(ThreadPool, ResultsDoNotDependOnTheNumberOfWorkers) {
  const std::size_t n = 50000;
  const std::size_t grains[] = {0, 1, 7, 4096};

  std::vector<std::uint64_t> expected_map(n);
  std::vector<std::int64_t> expected_second(n);
  std::uint64_t expected_sum64 = 0;
  u128 expected_sum128 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    expected_map[i] = mix(i);
    expected_second[i] = -static_cast<std::int64_t>(i);
    expected_sum64 += mix(i);  // wraps modulo 2^64
    expected_sum128 += u128{mix(i)} * mix(i + 1);
  }
  // Products of two 64-bit values: the 128-bit sum carries far beyond 2^64.
  ASSERT_GT(expected_sum128 >> 64, u128{1} << 40);

  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    for (std::size_t grain : grains) {
      const std::string where =
          std::to_string(threads) + " workers, grain " + std::to_string(grain);
      EXPECT_EQ(ordered_map<std::uint64_t>(pool, n, grain, [](std::size_t i) { return mix(i); }),
                expected_map)
          << where;
      auto [first, second] =
          ordered_map2<std::uint64_t, std::int64_t>(pool, n, grain, [](std::size_t i) {
            return std::pair<std::uint64_t, std::int64_t>(mix(i), -static_cast<std::int64_t>(i));
          });
      EXPECT_EQ(first, expected_map) << where;
      EXPECT_EQ(second, expected_second) << where;
      EXPECT_EQ(parallel_sum<std::uint64_t>(
                    pool, n, grain, [] { return 0; }, [](int&, std::size_t i) { return mix(i); }),
                expected_sum64)
          << where;
      const u128 sum128 = parallel_sum<u128>(
          pool, n, grain, [] { return 0; },
          [](int&, std::size_t i) { return u128{mix(i)} * mix(i + 1); });
      EXPECT_TRUE(sum128 == expected_sum128) << where;
    }
  }
}

TEST(ThreadPool, ScratchIsMadeOncePerWorkerPerJobAndReused) {
  // Records the scratch's creation number, the first thread that used it and how often it was
  // used.
  struct Scratch {
    int id;
    std::thread::id owner{};
    std::size_t uses = 0;
  };
  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    const std::size_t n = 4000;
    for (int job = 0; job < 3; ++job) {
      std::atomic<int> made{0};
      std::atomic<bool> shared_between_threads{false};
      std::vector<int> scratch_of_index(n, -1);
      // Grain 1: many more chunks than workers, so every scratch state serves several chunks.
      for_each_index(
          pool, n, 1, [&] { return Scratch{made.fetch_add(1)}; },
          [&](Scratch& s, std::size_t i) {
            // The first use records the owning thread; a later use from any other thread means the
            // state was shared.
            if (s.uses++ == 0) s.owner = std::this_thread::get_id();
            if (s.owner != std::this_thread::get_id()) shared_between_threads = true;
            scratch_of_index[i] = s.id;
          });
      // There is at least one state and at most one per worker. Each state made served some index,
      // and each index saw a state.
      EXPECT_GE(made.load(), 1);
      EXPECT_LE(static_cast<std::size_t>(made.load()), pool.size());
      EXPECT_FALSE(shared_between_threads);
      const std::set<int> ids(scratch_of_index.begin(), scratch_of_index.end());
      EXPECT_EQ(ids.size(), static_cast<std::size_t>(made.load()));
      EXPECT_EQ(ids.count(-1), 0u);
    }
  }
}

// An error whose move into the job's result (which happens once the job is cancelled) is
// signalled, so that the other indices can wait for it instead of racing it.
struct StopError {
  explicit StopError(std::size_t index_, std::atomic<bool>* stored_)
      : index(index_), stored(stored_) {}
  StopError(StopError&& other) noexcept : index(other.index), stored(other.stored) {
    stored->store(true, std::memory_order_release);
  }
  StopError& operator=(StopError&& other) noexcept {
    index = other.index;
    stored = other.stored;
    stored->store(true, std::memory_order_release);
    return *this;
  }
  // index is the index whose call returned the error; stored points at the test's flag and is not
  // owned.
  std::size_t index;
  std::atomic<bool>* stored;
};

TEST(TryForEachIndex, RunsEverythingWithoutAnError) {
  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    std::atomic<std::size_t> ran{0};
    // With no error, all 10000 indices run and the result is empty.
    const std::optional<int> error = try_for_each_index<int>(
        pool, 10000, 0, [] { return 0; },
        [&](int&, std::size_t) -> std::optional<int> {
          ran.fetch_add(1);
          return std::nullopt;
        });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(ran.load(), 10000u);
  }
}

TEST(TryForEachIndex, AnEarlyErrorStopsTheOtherWorkers) {
  const std::size_t n = 200000;
  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    for (std::size_t grain : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      std::atomic<bool> stored{false};
      std::atomic<std::size_t> ran_after{0};
      const std::optional<StopError> error = try_for_each_index<StopError>(
          pool, n, grain, [] { return 0; },
          [&](int&, std::size_t i) -> std::optional<StopError> {
            // The error is built in place in the returned optional, so the first move of it is the
            // pool's.
            if (i == 0) return std::optional<StopError>(std::in_place, i, &stored);
            // Every other index starts only after the error is in: at most the one index each
            // other worker is in at that moment may still run.
            while (!stored.load(std::memory_order_acquire)) std::this_thread::yield();
            ran_after.fetch_add(1);
            return std::nullopt;
          });
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->index, 0u);
      // With one worker nothing runs after the error; with more, at most one index per other
      // worker may.
      EXPECT_LT(ran_after.load(), pool.size()) << threads << " workers, grain " << grain;
    }
  }
}

TEST(TryForEachIndex, OneWorkerStopsRightAfterTheError) {
  ThreadPool pool(1);
  for (std::size_t grain : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{1000}}) {
    std::vector<std::size_t> ran;
    const std::optional<std::size_t> error = try_for_each_index<std::size_t>(
        pool, 5000, grain, [] { return 0; },
        [&](int&, std::size_t i) -> std::optional<std::size_t> {
          ran.push_back(i);
          // With one worker, indices run in order and index 10 is the last to run whatever the
          // grain. Even with grain 1000, whose first chunk holds 0..999, the chunk stops mid-way.
          if (i == 10) return i;
          return std::nullopt;
        });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, 10u);
    std::vector<std::size_t> expected(11);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    EXPECT_EQ(ran, expected) << "grain " << grain;
  }
}

TEST(TryForEachIndex, ReturnsOneOfTheErrorsMet) {
  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    const std::optional<std::size_t> error = try_for_each_index<std::size_t>(
        pool, 10000, 3, [] { return 0; },
        [](int&, std::size_t i) -> std::optional<std::size_t> {
          // Errors occur at 5, 102, 199 and so on. Which one comes back depends on timing, so only
          // its remainder is checked.
          if (i % 97 == 5) return i;
          return std::nullopt;
        });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error % 97, 5u);
  }
}

TEST(ThreadPool, CancelStopsHandingOutChunks) {
  ThreadPool pool(1);
  std::vector<std::size_t> begins;
  // With one worker, chunks of 5 run in order. The chunk at 10 cancels, finishes itself, and no
  // chunk from 15 on is handed out.
  pool.run(100, 5, [&](JobControl& job, std::size_t, std::size_t begin, std::size_t) {
    begins.push_back(begin);
    if (begin == 10) job.cancel();
  });
  EXPECT_EQ(begins, (std::vector<std::size_t>{0, 5, 10}));
}

TEST(ThreadPool, ExceptionsReachTheCallerAndThePoolStaysUsable) {
  // The library's own failure type, bad_alloc, and an exception that is not a standard one (an
  // int).
  enum class Kind { kInternalFailure, kBadAlloc, kOther };
  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    for (Kind kind : {Kind::kInternalFailure, Kind::kBadAlloc, Kind::kOther}) {
      std::atomic<std::size_t> started{0};
      std::atomic<std::size_t> finished{0};
      std::atomic<std::size_t> finished_at_catch{0};
      const auto job = [&] {
        pool.run(10000, 1, [&](JobControl& control, std::size_t, std::size_t begin, std::size_t) {
          started.fetch_add(1);
          // Only chunk 0 throws, and it counts itself as finished first, so that started and
          // finished can match.
          if (begin == 0) {
            finished.fetch_add(1);
            if (kind == Kind::kInternalFailure) throw InternalFailure("broken invariant");
            if (kind == Kind::kBadAlloc) throw std::bad_alloc();
            throw 42;
          }
          // Every other chunk waits until the job is cancelled, so that each worker is in at
          // most one chunk once the exception is in.
          while (!control.cancelled()) std::this_thread::yield();
          finished.fetch_add(1);
        });
      };
      const std::string where =
          std::to_string(threads) + " workers, kind " + std::to_string(static_cast<int>(kind));
      try {
        job();
        ADD_FAILURE() << "no exception, " << where;
      } catch (const InternalFailure& failure) {
        finished_at_catch = finished.load();
        EXPECT_EQ(kind, Kind::kInternalFailure) << where;
        EXPECT_EQ(failure.text(), "broken invariant");
      } catch (const std::bad_alloc&) {
        finished_at_catch = finished.load();
        EXPECT_EQ(kind, Kind::kBadAlloc) << where;
      } catch (int value) {
        finished_at_catch = finished.load();
        EXPECT_EQ(kind, Kind::kOther) << where;
        EXPECT_EQ(value, 42);
      }
      // Rethrown only once every chunk that started has finished; no new chunk was handed out
      // after the failure, beyond one per other worker.
      EXPECT_EQ(finished_at_catch.load(), started.load()) << where;
      EXPECT_LE(started.load(), pool.size()) << where;

      // After a failed job, the same pool must run a new job and give correct results.
      const std::vector<std::uint64_t> after =
          ordered_map<std::uint64_t>(pool, 1000, 0, [](std::size_t i) { return mix(i); });
      bool all_right = true;
      for (std::size_t i = 0; i < after.size(); ++i) all_right &= after[i] == mix(i);
      EXPECT_TRUE(all_right) << where;
    }
  }
}

TEST(ThreadPool, FailedCheckOnAWorkerReachesTheCaller) {
  ThreadPool pool(3);
  // A failing VOREL_CHECK on a worker must surface as InternalFailure on the calling thread. The
  // same pool still sums 0..99 to 4950 afterwards.
  EXPECT_THROW(for_each_index(
                   pool, 100, 1, [] { return 0; },
                   [](int&, std::size_t i) { VOREL_CHECK(i != 57, "index 57 is out of range"); }),
               InternalFailure);
  EXPECT_EQ(parallel_sum<std::uint64_t>(
                pool, 100, 0, [] { return 0; }, [](int&, std::size_t i) { return i; }),
            4950u);
}

TEST(ThreadPool, SeveralCallersAtOnceEachGetTheirOwnResult) {
  constexpr int kCallers = 6;
  constexpr int kJobsEach = 25;
  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
      callers.emplace_back([&pool, &wrong, caller] {
        for (int job = 0; job < kJobsEach; ++job) {
          // Sizes differ by caller and job, from 500 up to 1563, so results handed to the wrong
          // caller would not match.
          const std::size_t n = 500 + static_cast<std::size_t>(caller * 131 + job * 17);
          // The caller goes into the high 32 bits and the job into the low bits, so each pair has
          // its own salt.
          const std::uint64_t salt =
              static_cast<std::uint64_t>(caller) << 32 | static_cast<std::uint64_t>(job);
          // Jobs alternate between grain 0 and grain 7.
          const std::vector<std::uint64_t> values = ordered_map<std::uint64_t>(
              pool, n, job % 3 == 0 ? 0 : 7, [salt](std::size_t i) { return mix(i ^ salt); });
          std::uint64_t expected_sum = 0;
          for (std::size_t i = 0; i < n; ++i) {
            if (values[i] != mix(i ^ salt)) wrong.fetch_add(1);
            expected_sum += mix(i ^ salt);
          }
          const auto sum = parallel_sum<std::uint64_t>(
              pool, n, 0, [] { return 0; }, [salt](int&, std::size_t i) { return mix(i ^ salt); });
          if (sum != expected_sum) wrong.fetch_add(1);
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0) << threads << " workers";
  }
}

TEST(ThreadPool, NestedRunsCompleteInlineOnTheWorker) {
  for (std::size_t threads : kPoolSizes) {
    ThreadPool pool(threads);
    const std::size_t outer = 40;
    const std::size_t inner = 300;
    std::atomic<bool> moved_thread{false};
    std::atomic<bool> wrong_worker{false};
    const std::vector<std::uint64_t> sums =
        ordered_map<std::uint64_t>(pool, outer, 1, [&](std::size_t i) {
          // Records the thread running this outer index; the nested runs must execute inline on
          // it.
          const std::thread::id here = std::this_thread::get_id();
          std::uint64_t total = 0;
          // Two levels deep: a loop in a loop in a loop.
          pool.run(inner, 0,
                   [&](JobControl&, std::size_t worker, std::size_t begin, std::size_t end) {
                     if (std::this_thread::get_id() != here) moved_thread = true;
                     if (worker >= pool.size()) wrong_worker = true;
                     for (std::size_t j = begin; j < end; ++j) {
                       total += parallel_sum<std::uint64_t>(
                           pool, 10, 3, [] { return 0; },
                           [&](int&, std::size_t k) { return i + j + k; });
                     }
                   });
          return total;
        });
    for (std::size_t i = 0; i < outer; ++i) {
      // sum over j < inner, k < 10 of (i + j + k)
      const std::uint64_t expected = inner * 10 * i + 10 * (inner * (inner - 1) / 2) + inner * 45;
      EXPECT_EQ(sums[i], expected) << i;
    }
    EXPECT_FALSE(moved_thread);
    EXPECT_FALSE(wrong_worker);

    // A failure inside the inner loop reaches the outer caller.
    EXPECT_THROW(for_each_index(
                     pool, 20, 1, [] { return 0; },
                     [&](int&, std::size_t i) {
                       pool.run(5, 1, [&](JobControl&, std::size_t, std::size_t b, std::size_t) {
                         // Only index 13's inner chunk at 4 throws, and the exception must pass
                         // through both levels.
                         if (i == 13 && b == 4) throw InternalFailure("inner");
                       });
                     }),
                 InternalFailure);
  }
}

TEST(ThreadPool, DestructionFinishesAndJoins) {
  for (int round = 0; round < 20; ++round) {
    // An idle pool and a used pool of 1 to 5 workers are destroyed each round; a destructor that
    // fails to join hangs the test.
    ThreadPool idle(4);  // never given a job
    ThreadPool pool(static_cast<std::size_t>(round % 5 + 1));
    EXPECT_EQ(parallel_sum<std::uint64_t>(
                  pool, 1000, 0, [] { return 0; }, [](int&, std::size_t i) { return i; }),
              499500u);
  }
}

// Limits the worker threads that may start for the lifetime of the object.
class ThreadStartLimit {
 public:
  // The limit covers only pools constructed while the object lives, and the destructor lifts it
  // again. Copies are deleted so the reset cannot run twice.
  explicit ThreadStartLimit(std::size_t starts) { limit_thread_starts_for_testing(starts); }
  ~ThreadStartLimit() { limit_thread_starts_for_testing(kUnlimitedThreadStarts); }
  ThreadStartLimit(const ThreadStartLimit&) = delete;
  ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
};

TEST(ThreadPool, KeepsTheWorkersThatStartedAndWithoutAnyRunsOnTheCaller) {
  struct Case {
    std::size_t starts;  // how many threads the system lets start
    std::size_t asked;
    std::size_t workers;
  };
  // When no start is allowed there are no workers, whatever is asked for. A partial limit keeps
  // the workers that did start.
  const Case cases[] = {{0, 1, 0}, {0, 6, 0}, {2, 5, 2}, {4, 4, 4}};
  const std::size_t n = 30000;
  std::vector<std::uint64_t> expected(n);
  std::uint64_t expected_sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    expected[i] = mix(i);
    expected_sum += mix(i);
  }
  for (const Case& c : cases) {
    const std::string where =
        std::to_string(c.starts) + " starts, " + std::to_string(c.asked) + " asked";
    std::optional<ThreadPool> pool;
    {
      ThreadStartLimit limit(c.starts);
      // The pool is built inside the limit's scope and used after it, once the limit is lifted,
      // and keeps its count of workers.
      pool.emplace(c.asked);
    }
    EXPECT_EQ(pool->workers(), c.workers) << where;
    // Without workers the caller does the work, so size is never below 1.
    EXPECT_EQ(pool->size(), std::max<std::size_t>(c.workers, 1)) << where;

    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> off_the_caller{false};
    EXPECT_EQ(ordered_map<std::uint64_t>(*pool, n, 0,
                                         [&](std::size_t i) {
                                           if (std::this_thread::get_id() != caller) {
                                             off_the_caller = true;
                                           }
                                           return mix(i);
                                         }),
              expected)
        << where;
    // Without workers every index runs on the caller; with workers, at least one of the 30000
    // indices must run on one of them.
    EXPECT_EQ(off_the_caller.load(), c.workers > 0) << where;
    EXPECT_EQ(parallel_sum<std::uint64_t>(
                  *pool, n, 7, [] { return 0; }, [](int&, std::size_t i) { return mix(i); }),
              expected_sum)
        << where;
    const std::optional<std::size_t> error = try_for_each_index<std::size_t>(
        *pool, n, 0, [] { return 0; },
        [](int&, std::size_t i) -> std::optional<std::size_t> {
          if (i == 12345) return i;
          return std::nullopt;
        });
    EXPECT_EQ(error, std::optional<std::size_t>(12345)) << where;
    EXPECT_THROW(pool->run(n, 0,
                           [](JobControl&, std::size_t, std::size_t begin, std::size_t end) {
                             if (begin <= 777 && 777 < end) throw InternalFailure("at 777");
                           }),
                 InternalFailure)
        << where;
  }
}

TEST(GlobalPool, IsOnePoolForEveryCaller) {
  // Eight threads fetch the global pool at once, and all must see the same address.
  std::vector<ThreadPool*> seen(8, nullptr);
  std::vector<std::thread> callers;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    callers.emplace_back([&seen, t] { seen[t] = &ThreadPool::global(); });
  }
  for (std::thread& caller : callers) caller.join();
  for (ThreadPool* pool : seen) EXPECT_EQ(pool, seen[0]);
  EXPECT_GE(seen[0]->size(), 1u);
  EXPECT_TRUE(global_pool_sums_correctly());
}

TEST(GlobalPool, ForkedChildMakesItsOwnPool) {
  SKIP_FORK_UNDER_ADDRESS_SANITIZER();
  // The parent's pool is made and used first, so the child inherits a pool that had running
  // workers.
  ASSERT_TRUE(global_pool_sums_correctly());  // the parent's pool exists and has run
  EXPECT_EQ(status_in_child([] {
              // A second level of fork: the child's fresh pool is handed on the same way.
              return global_pool_sums_correctly() &&
                     status_in_child(global_pool_sums_correctly) == 0;
            }),
            0);
  EXPECT_TRUE(global_pool_sums_correctly());  // and the parent's still works
}

TEST(GlobalPool, ForkedChildWorksWhileAParentThreadIsInsideAJob) {
  SKIP_FORK_UNDER_ADDRESS_SANITIZER();
  // The global pool exists before the caller thread starts.
  ThreadPool::global();
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::thread caller([&] {
    // The thread running chunk 0 stays inside the job until release, so the fork happens mid-job.
    ThreadPool::global().run(16, 1, [&](JobControl&, std::size_t, std::size_t begin, std::size_t) {
      if (begin != 0) return;
      inside = true;
      while (!release) std::this_thread::yield();
    });
  });
  while (!inside) std::this_thread::yield();
  // The child must build its own working pool even though the parent's pool was busy when it
  // forked.
  const int status = status_in_child(global_pool_sums_correctly);
  release = true;
  caller.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(global_pool_sums_correctly());
}

TEST(GlobalPool, ForkedChildReadsTheThreadCountAgain) {
  SKIP_FORK_UNDER_ADDRESS_SANITIZER();
  ThreadPool::global();
  EXPECT_EQ(status_in_child([] {
              // The variable is set only in the child; a size of 5 shows the child read the count
              // again instead of keeping the parent's.
              setenv(thread_count::kEnvironmentVariable, "5", 1);
              return ThreadPool::global().size() == 5 && global_pool_sums_correctly();
            }),
            0);
}

TEST(GlobalPool, WithoutThreadsRunsOnTheCallerAndStartsAtALaterUse) {
  SKIP_FORK_UNDER_ADDRESS_SANITIZER();
  // In a child, whose process-wide pool does not exist yet.
  EXPECT_EQ(status_in_child([] {
              setenv(thread_count::kEnvironmentVariable, "3", 1);
              // With no thread starts allowed, the child's first global pool has no workers and
              // runs everything on the caller.
              limit_thread_starts_for_testing(0);
              ThreadPool& starved = ThreadPool::global();
              const std::thread::id caller = std::this_thread::get_id();
              bool on_the_caller = true;
              const auto sum = parallel_sum<std::uint64_t>(
                  ThreadPool::global(), 5000, 0, [] { return 0; },
                  [&](int&, std::size_t i) {
                    on_the_caller &= std::this_thread::get_id() == caller;
                    return i;
                  });
              if (starved.workers() != 0 || !on_the_caller || sum != 5000u * 4999u / 2 ||
                  !global_pool_sums_correctly()) {
                return false;
              }
              // Once starts are allowed again, the next global() call gives a new pool with the 3
              // workers from the environment. Later calls return that same pool.
              limit_thread_starts_for_testing(kUnlimitedThreadStarts);
              ThreadPool& started = ThreadPool::global();
              return &started != &starved && started.workers() == 3 &&
                     &ThreadPool::global() == &started && global_pool_sums_correctly();
            }),
            0);
}

TEST(ThreadPool, PoolInheritedThroughForkRunsOnTheCaller) {
  SKIP_FORK_UNDER_ADDRESS_SANITIZER();
  // The pool's workers have run before the fork. In the child only the forking thread exists, so
  // the inherited pool must do all the work on the caller.
  ThreadPool pool(3);
  ASSERT_EQ(parallel_sum<std::uint64_t>(
                pool, 100, 0, [] { return 0; }, [](int&, std::size_t i) { return i; }),
            4950u);
  EXPECT_EQ(status_in_child([&pool] {
              const std::thread::id here = std::this_thread::get_id();
              bool on_caller = true;
              const auto sum = parallel_sum<std::uint64_t>(
                  pool, 1000, 7, [] { return 0; },
                  [&](int&, std::size_t i) {
                    on_caller &= std::this_thread::get_id() == here;
                    return i;
                  });
              return on_caller && sum == 499500u;
            }),
            0);
  // The child's copy of the pool is destroyed there without joining the parent's workers.
  EXPECT_EQ(status_in_child([] {
              // Allocated with new, so that only the grandchild destroys it; the first child
              // leaves through _exit without running a destructor.
              auto* inherited = new ThreadPool(2);
              return status_in_child([inherited] {
                       delete inherited;
                       return true;
                     }) == 0;
            }),
            0);
}

}  // namespace
}  // namespace vorel::support
