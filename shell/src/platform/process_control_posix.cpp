#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

#include "platform/process_control.hpp"
#include "platform/system_error.hpp"

namespace vantorix::platform {

namespace {

Result<std::filesystem::path> read_own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error_text(error));
  return path;
}

// Read at start-up: a self-update swaps the application folder, after which the link names
// the old file, moved away or deleted, while a restart must start the file that now lies
// where the shell was started from.
const Result<std::filesystem::path> started_from = read_own_executable();

}  // namespace

Result<std::filesystem::path> own_executable() {
  return started_from;
}

Status start_again() {
  auto executable = own_executable();
  if (!executable) return fail(executable.error());
  const std::string path = executable->string();
  char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
  execv(path.c_str(), arguments);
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
          return G_SOURCE_CONTINUE;
        },
        shared);
  }
}

}  // namespace vantorix::platform
