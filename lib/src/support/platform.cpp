/*
 * Wraps the operating-system calls the library needs: the CPU count of the calling thread's
 * affinity mask, a bounded read of a text file, a directory test, fork handlers, a scope with
 * every signal blocked, the thread's name and a huge-page hint. Where POSIX or Linux is missing,
 * most of them fall back to an empty answer, a no-op or a plain call.
 */
#include "support/platform.h"

#include <cstdint>
#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#define VOREL_POSIX 1
#else
#include <filesystem>
#define VOREL_POSIX 0
#endif

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#endif

namespace vorel::support {

std::optional<std::size_t> affinity_cpu_count() noexcept {
#if defined(__linux__) && defined(CPU_ALLOC)
  // The mask is sized for the kernel's CPU count, which may exceed CPU_SETSIZE: grow it for
  // as long as the kernel answers that it is too small.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 22); cpus *= 2) {
    // Each round doubles the mask size, from 1024 CPUs up to 2^22. errno is saved right after the
    // call because CPU_FREE may change it.
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return std::nullopt;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int status = sched_getaffinity(0, bytes, set);
    const int error = errno;
    const int count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (status == 0) {
      // A count of zero is reported as unknown rather than as a CPU count.
      if (count < 1) return std::nullopt;
      return static_cast<std::size_t>(count);
    }
    // Only EINVAL, the mask being too small, earns a larger try; any other error ends the search.
    if (error != EINVAL) return std::nullopt;
  }
#endif
  return std::nullopt;
}

std::optional<std::string> read_text_file(const std::string& path) {
#if defined(__GLIBC__)
  std::FILE* file = std::fopen(path.c_str(), "re");  // "e": O_CLOEXEC
#else
  std::FILE* file = std::fopen(path.c_str(), "r");
#endif
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  bool ok = true;
  // Bounded so that a strange file cannot make this read forever.
  constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
  // A short read ends the loop, at the end of the file or on an error, which discards the text. A
  // longer file is returned cut at 16 MiB, as if it ended there.
  while (text.size() < kMaxBytes) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    text.append(buffer, got);
    if (got < sizeof buffer) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  if (!ok) return std::nullopt;
  return text;
}

bool is_directory(const std::string& path) {
#if VOREL_POSIX
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#else
  std::error_code error;
  return std::filesystem::is_directory(path, error);
#endif
}

int at_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept {
#if VOREL_POSIX
  return pthread_atfork(prepare, parent, child);
#else
  (void)prepare;
  (void)parent;
  (void)child;
  return 0;
#endif
}

void with_signals_blocked(FunctionRef<void()> body) {
#if VOREL_POSIX
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  // The old mask is kept so that Restore reinstates it whether body returns or throws.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  body();
#else
  body();
#endif
}

std::string thread_name() {
#if defined(__GLIBC__) || defined(__APPLE__)
  char name[64] = {0};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) return name;
#endif
  return {};
}

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kLarge = std::size_t{1} << 22;
  const long page = sysconf(_SC_PAGESIZE);
  if (bytes < kLarge || page <= 0) return;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  const auto mask = static_cast<std::uintptr_t>(page) - 1;
  // The start is rounded up to a page: an address of 0x1001 with 4096-byte pages gives 0x2000, and
  // the length shrinks by 0xFFF. The advice is only a hint, so its result is ignored.
  const std::uintptr_t start = (address + mask) & ~mask;  // madvise wants a page boundary
  (void)madvise(reinterpret_cast<void*>(start), bytes - (start - address), MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace vorel::support
