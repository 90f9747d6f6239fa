// The self-updater: asks the release feed for a newer version of the shell, then downloads
// the package for this platform, checks its minisign signature and installs it.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "selfupdate/release_feed.hpp"
#include "selfupdate/self_update_install.hpp"
#include "system/result.hpp"
#include "system/work_progress.hpp"

namespace vantorix::selfupdate {

struct SelfUpdaterConfig {
  std::string feed_url;
  // A minisign public key file, Base64-encoded on one line.
  std::string public_key;
  std::string current_version;
  // The running shell; its folder is the installation.
  std::filesystem::path executable;
  platform::HttpOptions http;
  // How long fetching the feed may take in all (tests shorten it). A package has no such
  // deadline, as a slow line may need long for it; the stall rule of `http` ends a hung one.
  std::chrono::milliseconds feed_deadline = std::chrono::seconds(60);
  // The waits before each try to resume a package download that broke off.
  std::vector<std::chrono::milliseconds> package_resume_waits = platform::download_resume_waits();
};

// The failure text of an update that the player stopped while it downloaded.
inline constexpr std::string_view kUpdateCancelled = "actualizacion cancelada";

// What the page learns of an available update.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::string body;  // the release notes
};

// {"version", "currentVersion", "date", "body"}, with null for an absent date.
nlohmann::json to_json(const UpdateRecord& record);

class SelfUpdater {
 public:
  explicit SelfUpdater(SelfUpdaterConfig config) : config_(std::move(config)) {}

  // An update when the feed names a version newer than the running one by semantic-version
  // precedence and has a package for this platform; nothing otherwise. The update found is
  // remembered for download_and_install; a check that finds none forgets it.
  Result<std::optional<UpdateRecord>> check();

  // Installs the update of the last successful check, when its version is still newer
  // than the running one. Nothing is written before the package's signature has verified
  // against the built-in key and its trusted comment reads "vantorix <version> <platform>"
  // for exactly that version and this platform. Reports the phases download, verify and
  // install to `control`; its stop token ends the download within about a second with
  // "actualizacion cancelada", and the update found stays on offer.
  Result<AfterInstall> download_and_install(const platform::WorkControl& control = {});

 private:
  struct Pending {
    std::string version;
    SemVer semver;
    ReleasePackage package;
  };

  const SelfUpdaterConfig config_;
  std::mutex pending_mutex_;
  std::optional<Pending> pending_;
  // One installation at a time.
  std::mutex install_mutex_;
};

}  // namespace vantorix::selfupdate
