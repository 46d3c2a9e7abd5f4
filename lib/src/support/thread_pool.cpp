// The worker pool.
//
// A job lives on the stack of the thread that called run(): its chunk counter, its
// cancellation flag, its first exception and the condition its caller waits on. Jobs wait in a
// first-in first-out queue; every idle worker joins the job at the front and claims its chunks
// one at a time from an atomic counter. A worker that finds no chunk left to claim (all claimed,
// or the job cancelled) takes the job out of the queue and leaves it; the last worker to leave
// tells the caller, which rethrows the stored exception if there is one. Claiming a chunk takes
// no lock, so the pool's mutex is held only to join and leave a job.
#include "support/thread_pool.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "support/check.h"
#include "support/platform.h"

namespace vorel::support {
namespace {

struct Job {
  Job(ChunkFn fn, std::size_t n_, std::size_t grain_, std::size_t chunks_) noexcept
      : chunk(fn), n(n_), grain(grain_), chunks(chunks_) {}

  const ChunkFn chunk;
  const std::size_t n;
  const std::size_t grain;
  const std::size_t chunks;
  std::atomic<std::size_t> next_chunk{0};
  JobControl control;

  // Guarded by the pool's mutex.
  Job* next_in_queue = nullptr;
  bool queued = true;
  std::size_t active = 0;  // workers inside the job
  bool finished = false;   // out of the queue and every worker has left
  std::exception_ptr error;
  std::condition_variable done;
};

// Counts the fork() calls this process descends from. A pool made in an earlier generation has
// no workers in this process: its threads stayed in the parent.
std::atomic<std::uint64_t> g_fork_generation{0};

// The process-wide pool, made once under the mutex and never destroyed: nothing of it runs
// at process exit, when the interpreter and the C++ runtime are being torn down.
std::mutex g_global_mutex;
std::atomic<ThreadPool*> g_global{nullptr};

// Around fork() the creation lock is held, so the child never inherits it half-taken. The
// child abandons the parent's pool (its workers do not exist there; they are never joined or
// signalled, its memory is leaked) and makes a fresh one on its first parallel call.
void lock_before_fork() noexcept { g_global_mutex.lock(); }
void unlock_in_parent() noexcept { g_global_mutex.unlock(); }
void reset_in_child() noexcept {
  g_global.store(nullptr, std::memory_order_relaxed);
  g_fork_generation.fetch_add(1, std::memory_order_relaxed);
  g_global_mutex.unlock();
}

// Installed before the first pool starts, never while g_global_mutex is held: fork() runs the
// handlers under the C library's own lock, and pthread_atfork takes that lock too.
void install_fork_handlers() {
  static const bool installed = [] {
    const int status = at_fork(lock_before_fork, unlock_in_parent, reset_in_child);
    if (status != 0) throw std::system_error(status, std::generic_category(), "pthread_atfork");
    return true;
  }();
  (void)installed;
}

// How many more worker threads may start (see limit_thread_starts_for_testing).
std::atomic<std::size_t> g_thread_starts_left{kUnlimitedThreadStarts};

// Takes one start from the limit, or throws as pthread_create does when the system has no
// thread left to give.
void claim_thread_start() {
  std::size_t left = g_thread_starts_left.load(std::memory_order_relaxed);
  while (left != kUnlimitedThreadStarts) {
    if (left == 0) throw std::system_error(EAGAIN, std::generic_category(), "thread start");
    if (g_thread_starts_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return;
    }
  }
}

// Chunk `index` of a job: `grain` indices from index * grain, fewer for the last chunk.
std::size_t chunk_begin(std::size_t index, std::size_t grain) noexcept { return index * grain; }
std::size_t chunk_end(std::size_t begin, std::size_t grain, std::size_t n) noexcept {
  return begin + std::min(grain, n - begin);
}

}  // namespace

struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable work;  // a job was queued, or the pool is stopping
  Job* head = nullptr;
  Job* tail = nullptr;
  bool stopping = false;

  std::uint64_t generation = 0;
  std::vector<std::thread> workers;  // started by the constructor, never changed after it

  // The pool whose worker the current thread is, and its index there.
  static thread_local const State* current;
  static thread_local std::size_t current_worker;

  void work_loop(std::size_t worker) noexcept;
  void run_chunks(Job& job, std::size_t worker) noexcept;
};

thread_local const ThreadPool::State* ThreadPool::State::current = nullptr;
thread_local std::size_t ThreadPool::State::current_worker = 0;

void ThreadPool::State::work_loop(std::size_t worker) noexcept {
  mark_worker_thread();
  current = this;
  current_worker = worker;
  std::unique_lock lock(mutex);
  while (true) {
    work.wait(lock, [&] { return head != nullptr || stopping; });
    if (head == nullptr) return;  // stopping, and every queued job is done
    Job& job = *head;
    ++job.active;
    lock.unlock();
    run_chunks(job, worker);
    lock.lock();
    // No chunk is left to hand out: the job leaves the queue (it is still at its front, since
    // jobs are only ever added at the back and this is the one the workers joined).
    if (job.queued) {
      head = job.next_in_queue;
      if (head == nullptr) tail = nullptr;
      job.queued = false;
    }
    if (--job.active == 0) {
      job.finished = true;
      // Notified under the lock: once the caller sees `finished` it returns and the job,
      // condition variable included, is gone.
      job.done.notify_one();
    }
  }
}

void ThreadPool::State::run_chunks(Job& job, std::size_t worker) noexcept {
  while (!job.control.cancelled()) {
    const std::size_t index = job.next_chunk.fetch_add(1, std::memory_order_relaxed);
    if (index >= job.chunks) return;
    const std::size_t begin = chunk_begin(index, job.grain);
    try {
      job.chunk(job.control, worker, begin, chunk_end(begin, job.grain, job.n));
    } catch (...) {
      job.control.cancel();
      std::lock_guard guard(mutex);
      if (!job.error) job.error = std::current_exception();
      return;
    }
  }
}

ThreadPool::ThreadPool(std::size_t threads) : state_(std::make_unique<State>()) {
  install_fork_handlers();
  State& state = *state_;
  state.generation = g_fork_generation.load(std::memory_order_relaxed);
  const std::size_t wanted = std::max<std::size_t>(1, threads);
  state.workers.reserve(wanted);

  // Workers start with every signal blocked (a thread inherits its creator's mask), so that
  // asynchronous signals go to the application's own threads, never to a worker.
  with_signals_blocked([&] {
    try {
      for (std::size_t i = 0; i < wanted; ++i) {
        claim_thread_start();
        state.workers.emplace_back([&state, i] { state.work_loop(i); });
      }
    } catch (const std::system_error&) {
      // Out of threads (EAGAIN) or of memory for one more: the pool keeps the workers that did
      // start, and with none it runs its jobs on the caller.
    } catch (const std::bad_alloc&) {
    }
  });
}

ThreadPool::ThreadPool(CallerOnly) : state_(std::make_unique<State>()) {
  state_->generation = g_fork_generation.load(std::memory_order_relaxed);
}

ThreadPool::~ThreadPool() {
  State& state = *state_;
  if (state.generation != g_fork_generation.load(std::memory_order_relaxed)) {
    // A forked child: the workers belong to the parent. Joining them, or freeing a mutex
    // they may have held at the fork, is not possible here.
    (void)state_.release();
    return;
  }
  {
    std::lock_guard lock(state.mutex);
    state.stopping = true;
  }
  state.work.notify_all();
  for (std::thread& worker : state.workers) worker.join();
}

std::size_t ThreadPool::size() const noexcept {
  return std::max<std::size_t>(1, state_->workers.size());
}
std::size_t ThreadPool::workers() const noexcept { return state_->workers.size(); }

void ThreadPool::run(std::size_t n, std::size_t grain, ChunkFn chunk) {
  if (n == 0) return;
  State& state = *state_;
  const std::size_t slots = size();  // the worker indices of the job
  if (grain == 0) grain = std::max<std::size_t>(1, n / (slots * 8));
  const std::size_t chunks = n / grain + (n % grain != 0 ? 1 : 0);

  // A run from one of this pool's own workers (a parallel loop inside a parallel loop) would
  // wait for workers that may all be waiting likewise, so it runs inline, serially, on the
  // worker itself, under the worker's own index. The same holds for a pool that could start
  // no worker and for a pool inherited through fork(), which has no workers in this process.
  const bool nested = State::current == &state;
  if (nested || state.workers.empty() ||
      state.generation != g_fork_generation.load(std::memory_order_relaxed)) {
    const std::size_t worker = nested ? State::current_worker : 0;
    JobControl control;
    for (std::size_t index = 0; index < chunks && !control.cancelled(); ++index) {
      const std::size_t begin = chunk_begin(index, grain);
      chunk(control, worker, begin, chunk_end(begin, grain, n));
    }
    return;
  }

  Job job(chunk, n, grain, chunks);
  std::exception_ptr error;
  {
    std::unique_lock lock(state.mutex);
    if (state.tail == nullptr) {
      state.head = &job;
    } else {
      state.tail->next_in_queue = &job;
    }
    state.tail = &job;
    // Wake only as many workers as there are chunks to share.
    if (chunks >= slots) {
      state.work.notify_all();
    } else {
      for (std::size_t i = 0; i < chunks; ++i) state.work.notify_one();
    }
    job.done.wait(lock, [&] { return job.finished; });
    error = std::move(job.error);
  }
  if (error) std::rethrow_exception(std::move(error));
}

ThreadPool& ThreadPool::global() {
  if (ThreadPool* pool = g_global.load(std::memory_order_acquire)) return *pool;
  try {
    install_fork_handlers();
    std::lock_guard lock(g_global_mutex);
    if (ThreadPool* pool = g_global.load(std::memory_order_relaxed)) return *pool;
    auto made = std::make_unique<ThreadPool>(default_thread_count());
    if (made->workers() > 0) {
      ThreadPool* pool = made.release();  // deliberately never deleted
      g_global.store(pool, std::memory_order_release);
      return *pool;
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  // Not one worker could start (or the fork handlers could not be installed): this job runs on
  // its caller, and the next use tries again. The caller-only pool has no threads and no
  // shared state, so every such caller can use the one made here; it is never destroyed, like
  // the process-wide pool.
  static ThreadPool* const caller_only = new ThreadPool(CallerOnly{});
  return *caller_only;
}

void limit_thread_starts_for_testing(std::size_t starts) noexcept {
  g_thread_starts_left.store(starts, std::memory_order_relaxed);
}

}  // namespace vorel::support
