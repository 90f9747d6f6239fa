#include <sys/mman.h>

#include <cstdint>

#include "net/memory_advice.hpp"

namespace vantorix::platform {

void expect_sequential_fill(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  // Advice only: a kernel without huge pages refuses it, and the buffer works as before.
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace vantorix::platform
