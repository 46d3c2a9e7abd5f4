#include "support/check.h"

#include <pthread.h>

#include <cstdio>
#include <string>

namespace vorel::support {
namespace {

thread_local bool t_is_worker = false;

}  // namespace

void mark_worker_thread() noexcept { t_is_worker = true; }

void report_failure(std::string_view text, const char* file, unsigned line) {
  std::string thread = "<unnamed>";
  if (!t_is_worker) {
    char name[64] = {0};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') {
      thread = name;
    }
  }
  std::fprintf(stderr,
               "_vorel: internal failure on thread '%s' at %s:%u: %.*s\n"
               "note: run the interpreter under gdb with 'catch throw' to get a backtrace\n",
               thread.c_str(), file, line, static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

void fail(std::string_view text, std::source_location where) {
  report_failure(text, where.file_name(), where.line());
  throw InternalFailure(std::string(text));
}

}  // namespace vorel::support
