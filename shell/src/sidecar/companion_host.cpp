/*
 * Gathers what a launch needs from the running executable's location.
 */
#include "sidecar/companion_host.hpp"

#include "platform/executable_path.hpp"

namespace vantorix {

CompanionHost companion_host(std::shared_ptr<SidecarState> state,
                             std::shared_ptr<platform::EventSink> events) {
  Result<std::filesystem::path> folder = platform::current_executable();
  std::optional<std::filesystem::path> resources;
  // Both become the executable's parent folder; on failure `folder` keeps the error and
  // `resources` stays absent.
  if (folder) resources = *folder = folder->parent_path();
  return {std::move(state), std::move(events), std::move(folder), std::move(resources)};
}

}  // namespace vantorix
