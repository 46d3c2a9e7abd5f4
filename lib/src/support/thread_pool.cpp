// Serial stand-in until the worker pool lands: runs every chunk on the calling thread.
#include "support/thread_pool.h"

namespace vorel::support {

struct ThreadPool::State {
  std::size_t threads;
};

ThreadPool::ThreadPool(std::size_t threads)
    : state_(std::make_unique<State>(State{threads < 1 ? 1 : threads})) {}
ThreadPool::~ThreadPool() = default;
std::size_t ThreadPool::size() const noexcept { return state_->threads; }

void ThreadPool::run(std::size_t n, std::size_t grain, ChunkFn chunk) {
  JobControl job;
  if (grain == 0) grain = 1;
  for (std::size_t begin = 0; begin < n && !job.cancelled(); begin += grain) {
    chunk(job, 0, begin, n - begin < grain ? n : begin + grain);
  }
}

ThreadPool& ThreadPool::global() {
  static ThreadPool pool(1);
  return pool;
}

std::size_t default_thread_count() { return 1; }

}  // namespace vorel::support
