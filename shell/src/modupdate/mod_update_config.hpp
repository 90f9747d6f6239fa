// Where the mod updates come from, and how they are fetched.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace vantorix::modupdate {

struct ModUpdateConfig {
  // The manifest's address on the update server (the shell's base address and
  // "/vantorix/mod.json"; tests their local server).
  std::string manifest_url;
  // The mod's folder inside the mods folder ("Vantorix").
  std::string mod_folder;
  // Tests trust their throw-away CA here and may shorten the stall limit.
  platform::HttpOptions http;
  // How long fetching the manifest may take in all, so that a server that answers a byte
  // at a time cannot hold a worker of the async runtime (tests shorten it).
  std::chrono::milliseconds manifest_deadline = std::chrono::seconds(60);
  // The waits before each try to resume an archive download that broke off (tests shorten
  // them).
  std::vector<std::chrono::milliseconds> archive_resume_waits = platform::download_resume_waits();
};

// The installation's failure text when the player stopped it.
inline constexpr std::string_view kInstallCancelled = "instalacion cancelada";

}  // namespace vantorix::modupdate
