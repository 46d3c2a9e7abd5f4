#include "support/check.h"

#include <cstdio>
#include <string>

#include "support/platform.h"

namespace vorel::support {
namespace {

thread_local bool t_is_worker = false;

// Writes the report; `hint` says how to stop at the failure in a debugger.
void write_report(std::string_view text, const char* file, unsigned line, const char* hint) {
  std::string thread = t_is_worker ? std::string() : thread_name();
  if (thread.empty()) thread = "<unnamed>";
  std::fprintf(stderr,
               "_vorel: internal failure on thread '%s' at %s:%u: %.*s\n"
               "note: run the interpreter under gdb with %s to get a backtrace\n",
               thread.c_str(), file, line, static_cast<int>(text.size()), text.data(), hint);
  std::fflush(stderr);
}

}  // namespace

void mark_worker_thread() noexcept { t_is_worker = true; }

// A failure met outside C++ throws nothing, so the debugger has to stop at the report itself.
void report_failure(std::string_view text, const char* file, unsigned line) {
  write_report(text, file, line, "'break vorel::support::report_failure'");
}

void fail(std::string_view text, SourceLocation where) {
  write_report(text, where.file_name(), where.line(), "'catch throw'");
  throw InternalFailure(std::string(text));
}

}  // namespace vorel::support
