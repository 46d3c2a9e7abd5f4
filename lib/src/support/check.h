// Internal invariants.
//
// A failed check is never a refusal of user input: it means the module's own code is wrong.
// `fail` writes a report to standard error and throws InternalFailure, which the worker pool
// carries back to the calling thread and the Python binding turns into `InternalError`.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include "support/expected.h"

namespace vorel::support {

// Where a check failed: std::source_location where the standard library has it, otherwise the
// same two accessors over __builtin_FILE() and __builtin_LINE() (libstdc++ gives Clang before
// 15 no std::source_location). As a default argument, current() names the caller's line in both.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  constexpr SourceLocation(const char* file, unsigned line) noexcept : file_(file), line_(line) {}

  const char* file_;
  unsigned line_;
};
#endif

class InternalFailure : public std::exception {
 public:
  explicit InternalFailure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// Writes the report (thread, source location, text, how to get a backtrace) to standard error
// and throws InternalFailure carrying `text`.
[[noreturn]] void fail(std::string_view text, SourceLocation where = SourceLocation::current());

// Writes only the report, for failures met outside C++ (the binding's own internal errors).
void report_failure(std::string_view text, const char* file, unsigned line);

// Marks the calling thread as a worker of the pool: its reports name no thread.
void mark_worker_thread() noexcept;

// The value of `result`, whose error cannot happen by construction. Otherwise the failure text
// is `why`, a colon, a blank and the error's debug name (found by `debug_name(error)`).
template <class T, class E>
T expect(Expected<T, E> result, std::string_view why,
         SourceLocation where = SourceLocation::current()) {
  if (!result.has_value()) [[unlikely]] {
    std::string text(why);
    text += ": ";
    text += debug_name(result.error());
    fail(text, where);
  }
  return std::move(result).value();
}

}  // namespace vorel::support

#define VOREL_CHECK(condition, text)  \
  do {                                \
    if (!(condition)) [[unlikely]] {  \
      ::vorel::support::fail((text)); \
    }                                 \
  } while (false)
