// Errors are values: an operation gives its result or one human-readable error text.
#pragma once

#include <expected>
#include <string>

namespace vantorix {

template <class T>
using Result = std::expected<T, std::string>;

// Success or an error text, for operations that produce nothing.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace vantorix
