#include "net/memory_advice.hpp"

namespace vantorix::platform {

// Large pages on Windows need a privilege that players do not hold.
void expect_sequential_fill(void*, std::size_t) {}

}  // namespace vantorix::platform
