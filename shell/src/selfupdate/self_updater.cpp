#include "selfupdate/self_updater.hpp"

#include <cstdint>

#include "net/download_progress.hpp"
#include "selfupdate/minisign.hpp"

namespace vantorix::selfupdate {
namespace {

// A feed is a few kilobytes; a package is the whole application.
constexpr std::uint64_t kFeedMaxSize = 1 << 20;
constexpr std::uint64_t kPackageMaxSize = std::uint64_t{1} << 30;

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(platform::http_reason_phrase(status));
}

// What the release tool signs into each package's trusted comment: a package signed for
// another version or platform cannot be offered in its place.
std::string release_trusted_comment(std::string_view version) {
  return "vantorix " + std::string(version) + " " + std::string(current_platform_key());
}

}  // namespace

nlohmann::json to_json(const UpdateRecord& record) {
  return {{"version", record.version},
          {"currentVersion", record.current_version},
          {"date", record.date ? nlohmann::json(*record.date) : nlohmann::json(nullptr)},
          {"body", record.body}};
}

Result<std::optional<UpdateRecord>> SelfUpdater::check() {
  const auto current = parse_semver(config_.current_version);
  if (!current)
    return fail("the running version is not a semantic version: " + config_.current_version);

  auto options = config_.http;
  options.max_body_size = kFeedMaxSize;
  options.deadline = config_.feed_deadline;
  const auto response = platform::http_get(config_.feed_url, options, {.want_body = is_success});
  if (!response) {
    return fail(response.error().stage == platform::HttpStage::request
                    ? "cannot reach the update server: " + response.error().description
                    : "release feed incomplete: " + response.error().description);
  }
  if (!is_success(response->status))
    return fail("the update server answered " + status_text(response->status));
  auto feed = parse_release_feed(response->body);
  if (!feed) return fail("release feed unreadable: " + feed.error());

  const auto package = feed->platforms.find(current_platform_key());
  const std::lock_guard lock(pending_mutex_);
  // A version that is not newer, or one published without a package for this platform,
  // is no update here.
  if (compare_precedence(feed->semver, *current) <= 0 || package == feed->platforms.end()) {
    pending_.reset();
    return std::optional<UpdateRecord>{};
  }
  pending_ = Pending{feed->version, feed->semver, package->second};
  return std::optional<UpdateRecord>{
      UpdateRecord{feed->version, config_.current_version, feed->date, feed->notes}};
}

Result<AfterInstall> SelfUpdater::download_and_install(const platform::WorkControl& control) {
  const std::unique_lock installing(install_mutex_, std::try_to_lock);
  if (!installing.owns_lock()) return fail("an update is already being installed");
  std::optional<Pending> pending;
  {
    const std::lock_guard lock(pending_mutex_);
    pending = pending_;
  }
  if (!pending) return fail("no update to install: check for updates first");
  // Asked again here, so that no path installs a version that is not newer.
  const auto current = parse_semver(config_.current_version);
  if (!current || compare_precedence(pending->semver, *current) <= 0)
    return fail("no update to install: " + pending->version + " is not newer than " +
                config_.current_version);

  // An unusable key refuses every package; find that out before downloading.
  const auto key = parse_embedded_public_key(config_.public_key);
  if (!key) return fail("the built-in update key is unusable: " + key.error());

  auto options = config_.http;
  options.max_body_size = kPackageMaxSize;
  options.resume_waits = config_.package_resume_waits;
  platform::HttpHooks hooks{.want_body = is_success,
                            .progress = platform::report_download(control),
                            .stop = control.stop};
  control.report({.phase = platform::WorkPhase::download});
  const auto response = platform::http_get(pending->package.url, options, hooks);
  if (!response) {
    switch (response.error().stage) {
      case platform::HttpStage::stopped:
        return fail(std::string(kUpdateCancelled));
      case platform::HttpStage::request:
        return fail("download failed: " + response.error().description);
      case platform::HttpStage::body:
        break;
    }
    return fail("download incomplete: " + response.error().description);
  }
  if (!is_success(response->status))
    return fail("the update server answered " + status_text(response->status));
  // The last moment to stop: from here the package is checked and installed to the end.
  if (control.stop_requested()) return fail(std::string(kUpdateCancelled));

  const std::uint64_t size = response->body.size();
  control.report({.phase = platform::WorkPhase::verify, .done = size, .total = size});
  const auto verified = verify_minisign(*key, response->body, pending->package.signature);
  if (!verified) return fail("the package's signature is not valid: " + verified.error());
  if (const auto expected = release_trusted_comment(pending->version); *verified != expected)
    return fail("the package is signed as \"" + *verified + "\", not as \"" + expected + "\"");

  control.report({.phase = platform::WorkPhase::install});
  return install_update(response->body, config_.executable, pending->version);
}

}  // namespace vantorix::selfupdate
