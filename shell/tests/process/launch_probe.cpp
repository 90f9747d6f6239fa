// Launches the program named by PROBE_CHILD through the launcher and prints "child PID".
// Then it waits to be killed or, with PROBE_RETURN set, returns from main while a task on
// the async runtime still waits for the child's reports. Either way the test expects the
// child to die with it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "webshell/async_runtime.hpp"
#include "process/launcher.hpp"

int main() {
  const char* child = std::getenv("PROBE_CHILD");
  if (child == nullptr) return 2;
  auto launched = vantorix::platform::launch({child, {}});
  if (!launched) {
    std::fprintf(stderr, "%s\n", launched.error().c_str());
    return 1;
  }
  std::printf("child %u\n", launched->child.id());
  std::fflush(stdout);
  if (std::getenv("PROBE_RETURN") == nullptr)
    for (;;) pause();

  std::promise<void> reading;
  vantorix::platform::spawn([&reading, reports = launched->reports]() mutable {
    reading.set_value();
    while (reports.receive()) {
    }
  });
  reading.get_future().wait();
  return 0;
}
