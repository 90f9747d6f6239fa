// Advice to the system about how a large buffer will be used.
#pragma once

#include <cstddef>

namespace vantorix::platform {

// The buffer is about to be filled from start to end. Where the system offers it (Linux's
// transparent huge pages), its whole 2 MiB pages are backed by huge pages as they are first
// written: filling 80 MB then takes 40 page faults instead of 20,000, which in a virtual
// machine is most of the cost of receiving it. Nothing is allocated here; elsewhere this
// does nothing.
void expect_sequential_fill(void* data, std::size_t size);

}  // namespace vantorix::platform
