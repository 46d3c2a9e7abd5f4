// The refusals that name the row of an input array they come from: one form per family of
// rows, "fault {i}: {reason}" and "mechanism {i}: {reason}", {i} counting rows from 0.
#pragma once

#include <cstddef>
#include <string>

#include "stable_abi.h"

namespace vorel::py::shared {

// ValueError "{family} {i}: {reason}". Returns null for the entry point to return.
PyObject* row_refusal(const char* family, std::size_t i, const std::string& reason);

// ValueError "fault {i}: {message}" for the error of fault row i. Returns null.
template <class Error>
PyObject* fault_refusal(std::size_t i, const Error& error) {
  return row_refusal("fault", i, error.message());
}

// ValueError "mechanism {i}: {message}" for the error of mechanism row i. Returns null.
template <class Error>
PyObject* mechanism_refusal(std::size_t i, const Error& error) {
  return row_refusal("mechanism", i, error.message());
}

}  // namespace vorel::py::shared
