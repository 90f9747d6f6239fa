// The self-updater's facilities as the page calls them, against a local update server.
#include "lib/updater_facilities.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/busy_runtime.hpp"
#include "support/https_test_server.hpp"
#include "support/minisign_signer.hpp"
#include "support/page_double.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An update asked for while the async runtime's workers are all taken (slow checks, say) is
// stopped by a cancel that comes before it has begun, and is not downloaded in full.
TEST(UpdaterFacilities, CancelReachesAnUpdateThatHasNotBegun) {
  testing::HttpsTestServer server;
  testing::MinisignSigner signer;
  const std::string package(1 << 20, 'p');
  // A slow line: the download alone would take about four seconds.
  server.serve_flaky("/vantorix/package", {.body = package, .rate = package.size() / 4});
  server.serve("/vantorix/latest.json",
               json{{"version", "0.4.0"},
                    {"platforms",
                     {{selfupdate::current_platform_key(),
                       {{"url", server.url("/vantorix/package")}, {"signature", "checked later"}}}}}}
                   .dump());
  selfupdate::SelfUpdaterConfig config;
  config.feed_url = server.url("/vantorix/latest.json");
  config.public_key = signer.embedded_public_key();
  config.current_version = "0.3.0";
  config.http = server.http_options();

  const testing::TempDir folder;
  testing::BridgeUnderTest page({"updater.check", "updater.download_and_install", "updater.cancel"});
  platform::AppHandle app(page.bridge, folder.path());
  updater_plugin(config)(app, *page.bridge);
  page.hello();
  ASSERT_EQ(page.call("updater.check")["value"]["version"], "0.4.0");

  testing::BusyRuntime busy;
  page.post(100, "updater.download_and_install", json::object());
  page.main.run_until([] { return false; }, std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(page.call("updater.cancel")["value"], nullptr);
  ordered_json answer;
  const auto answered = [&] {
    for (const auto& message : page.page.received)
      if (message.contains("id") && message["id"] == 100) answer = message;
    return !answer.is_null();
  };
  if (!page.main.run_until(answered, std::chrono::seconds(10))) busy.release();
  ASSERT_TRUE(page.main.run_until(answered, std::chrono::seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
  EXPECT_EQ(answer["error"], "actualizacion cancelada");
  EXPECT_LT(server.flaky_record("/vantorix/package").bytes_sent, package.size());
}

}  // namespace
}  // namespace vantorix::app
