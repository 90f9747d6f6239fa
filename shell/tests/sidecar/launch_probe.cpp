// Launches the program named by PROBE_CHILD through the launcher, prints "child PID" and
// waits to be killed: the test kills it and expects the child to die with it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/launcher.hpp"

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
  for (;;) pause();
}
