#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "process/executable_path.hpp"
#include "webshell/process_control.hpp"
#include "system/system_error.hpp"

namespace vantorix::platform {

Status start_again(const char* restart_mark) {
  auto executable = current_executable();
  if (!executable) return fail(executable.error());
  const std::string path = executable->string();
  char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
  // The environment is handed over with the mark added, not changed in place: other
  // threads may still read it.
  const std::string name = std::string(restart_mark) + "=";
  std::string mark = name + "1";
  std::vector<char*> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!std::string_view(*variable).starts_with(name)) variables.push_back(*variable);
  }
  variables.push_back(mark.data());
  variables.push_back(nullptr);
  execve(path.c_str(), arguments, variables.data());
  return fail(last_os_error_text());
}

bool take_restart_mark(const char* restart_mark) {
  const bool marked = std::getenv(restart_mark) != nullptr;
  ::unsetenv(restart_mark);
  return marked;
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
