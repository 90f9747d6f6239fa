// What the companion supervisor needs of the application.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "webshell/events.hpp"
#include "system/result.hpp"
#include "sidecar/sidecar_state.hpp"

namespace vantorix {

// The application's names that the launch uses.
struct CompanionNames {
  // The companion's executable, shipped beside the shell (".exe" appended on Windows).
  std::string program;
  // The product's folder under the game's Lua folder.
  std::string product_folder;
};

// Cheap to copy; each companion's watch keeps a copy for as long as it runs, so the state
// and the sink stay alive with it. The shell, whose state and sink live until the process
// ends, may hand over non-owning pointers (the aliasing constructor of shared_ptr).
struct CompanionHost {
  std::shared_ptr<SidecarState> state;
  // Receives companion-log, companion-ready and companion-stopped from the watch threads.
  // emit must not wait for the main thread: it is called with the supervisor's lifecycle
  // lock held, which the main thread takes to start or stop the companion.
  std::shared_ptr<platform::EventSink> events;
  // The folder of the shell's own executable, where the companion is shipped; or the
  // system's text why it cannot be determined.
  Result<std::filesystem::path> executable_folder;
  // The shell's resource folder (the executable's folder), which holds public/; nothing
  // when it is unknown.
  std::optional<std::filesystem::path> resource_folder;
  CompanionNames names;
};

}  // namespace vantorix
