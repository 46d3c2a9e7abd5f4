// The operating system beyond standard C++. Every call the library makes to POSIX or to Linux
// is made here, each with a fallback for systems without it, so that a port to another system
// changes this file and platform.cpp alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "support/function_ref.h"

namespace vorel::support {

// The CPUs of the calling thread's affinity mask; nothing where the system does not say (Linux
// only: sched_getaffinity, its mask grown for as long as the kernel finds it too small).
std::optional<std::size_t> affinity_cpu_count() noexcept;

// The whole content of a small (virtual) text file, at most its first 16 MiB; nothing when it
// cannot be read. Standard C, the descriptor closed on exec where the C library can do that.
std::optional<std::string> read_text_file(const std::string& path);

// Whether `path` names a directory (POSIX stat; std::filesystem elsewhere).
bool is_directory(const std::string& path);

// Has the three handlers run around every fork() (pthread_atfork): `prepare` in the parent
// before it, `parent` in the parent and `child` in the child after it. Returns 0, or the error
// number when they could not be registered; 0 and nothing done where there is no fork().
int at_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

// body() with every signal blocked on the calling thread, and its previous mask restored after
// (also when body throws). A thread started by body inherits the full mask, so asynchronous
// signals go to the application's own threads, never to it. Just body() where there are no
// POSIX signals.
void with_signals_blocked(FunctionRef<void()> body);

// The name of the calling thread, empty when it has none or the system cannot tell.
std::string thread_name();

// Asks the system to back a large buffer not yet written with huge pages, as NumPy does for
// its own arrays: written into fresh memory, a copy of tens of megabytes otherwise spends more
// time in page faults (one per 4 KiB) than in copying. Only advice: where it is not available,
// not granted, or the buffer is below 4 MiB, nothing changes (Linux: madvise MADV_HUGEPAGE,
// from the first page boundary in the buffer).
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace vorel::support
