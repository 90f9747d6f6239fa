/*
 * Restarts the shell by replacing the process image, and routes termination signals into the GLib
 * main loop.
 */
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "process/executable_path.hpp"
#include "webshell/process_control.hpp"
#include "system/system_error.hpp"

namespace vantorix::platform {

Status start_again() {
  auto executable = current_executable();
  if (!executable) return fail(executable.error());
  const std::string path = executable->string();
  // execv needs the null entry to find the end of the list; the cast only satisfies its signature.
  char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
  execv(path.c_str(), arguments);
  // Reached only when execv failed, as success never returns.
  return fail(last_os_error_text());
}

void on_termination_request(std::function<void()> handler) {
  // GLib turns the signal into a main-loop callback, so the handler may do anything.
  auto* shared = new std::function<void()>(std::move(handler));
  for (int signal : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Keeps the source installed, so a repeated signal runs the handler again.
          return G_SOURCE_CONTINUE;
        },
        shared);
  }
}

}  // namespace vantorix::platform
