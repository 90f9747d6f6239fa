// The shell's own process: a restart, and the termination signals.
#pragma once

#include <functional>

#include "system/result.hpp"

namespace vantorix::platform {

// Starts the shell's executable again, with no arguments. On Linux the process image is
// replaced and the call returns only on failure; on Windows a new process is started and the
// caller ends this one. The new shell starts as any other does: this one has let go of its
// one-instance claim when it began to close.
Status start_again();

// Runs `handler` on the main thread when the process is asked to terminate (SIGTERM or
// SIGINT). Nothing on Windows, where a GUI program is asked through its window.
void on_termination_request(std::function<void()> handler);

}  // namespace vantorix::platform
