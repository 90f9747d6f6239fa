// The shell's own process: a restart, and the termination signals.
#pragma once

#include <functional>

#include "system/result.hpp"

namespace vantorix::platform {

// Starts the shell's executable again, with no arguments and `restart_mark` set to "1" in
// its environment. On Linux the process image is replaced and the call returns only on
// failure; on Windows a new process is started and the caller ends this one.
Status start_again(const char* restart_mark);

// Whether this process was started by a restart (its own, or the installer's after an
// update), told by `restart_mark` in its environment. The variable is removed, so that the
// programs started from here do not inherit it.
bool take_restart_mark(const char* restart_mark);

// Runs `handler` on the main thread when the process is asked to terminate (SIGTERM or
// SIGINT). Nothing on Windows, where a GUI program is asked through its window.
void on_termination_request(std::function<void()> handler);

}  // namespace vantorix::platform
