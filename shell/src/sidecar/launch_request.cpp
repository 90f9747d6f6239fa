/*
 * Turns the host's folders and the settings into a program path and environment entries for the
 * launcher. Only an unknown executable folder is an error; a panel or game folder that cannot be
 * found just leaves its variables out, and the launch goes ahead without them.
 */
#include "sidecar/launch_request.hpp"

#include "process/executable_path.hpp"
#include "system/path_text.hpp"
#include "settings/folder_discovery.hpp"

namespace vantorix {
namespace {

std::optional<std::filesystem::path> public_folder(const CompanionHost& host) {
  if (!host.resource_folder) return std::nullopt;
  const std::filesystem::path& resources = *host.resource_folder;
  for (const auto& candidate : {resources / "public", resources / "resources" / "public"}) {
    // The error is ignored, so a candidate that cannot be examined is passed over like a missing
    // one.
    std::error_code error;
    // Follows links; a folder named panel.html does not count.
    if (std::filesystem::is_regular_file(candidate / "panel.html", error)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

Result<platform::LaunchRequest> companion_launch_request(const CompanionHost& host,
                                                         const AppSettings& settings) {
  if (!host.executable_folder)
    return fail(std::string(kCompanionNotFound) + host.executable_folder.error());
  // A copy, because it may be moved up one level: /app/deps becomes /app, while /app stays as it
  // is.
  std::filesystem::path folder = *host.executable_folder;
  // Test builds of the shell run from a "deps" folder below the one the companion is in.
  if (folder.filename() == "deps") folder = folder.parent_path();

  platform::LaunchRequest request;
  request.program =
      folder / platform::path_from_text(host.names.program + std::string(platform::kExecutableSuffix));
  if (auto folder_of_panel = public_folder(host))
    request.environment.emplace_back("VTX_PUBLIC_DIR", folder_of_panel->native());
  // Both variables depend on this one folder, so they are set together or not at all.
  if (auto game = resolved_zomboid_dir(settings)) {
    const std::filesystem::path product =
        *game / "Lua" / platform::path_from_text(host.names.product_folder);
    request.environment.emplace_back("VTX_LINK_DIR", (product / "link").native());
    request.environment.emplace_back("VTX_CONFIG_PATH",
                                     (product / "companion-config.json").native());
  }
  return request;
}

}  // namespace vantorix
