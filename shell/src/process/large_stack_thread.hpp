// Runs work on a thread of its own with a stack of a chosen size, and waits for it.
#pragma once

#include <cstddef>
#include <functional>

#include "system/result.hpp"

namespace vantorix::platform {

// Fails only when the thread cannot be created; `work` must not throw.
Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace vantorix::platform
