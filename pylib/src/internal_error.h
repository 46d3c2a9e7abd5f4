// InternalError: what a broken invariant inside the module becomes in Python.
//
// It derives from BaseException, not Exception, so that ordinary handlers do not swallow it.
// The class is created on first use and never added to a module.
#pragma once

#include <string>
#include <string_view>

#include "stable_abi.h"

namespace vorel::py {

// Sets InternalError(text) as the current exception. The report to standard error has been
// written already (by support::fail, or by raise_internal_failure below).
void set_internal_error(std::string_view text);

// Writes the standard-error report for a failure met in the binding itself and sets
// InternalError(text).
void raise_internal_failure(std::string_view text, const char* file, unsigned line);

// The pending Python exception as "TypeName: message", clearing it. Empty when none is set.
std::string take_error_description();

}  // namespace vorel::py
