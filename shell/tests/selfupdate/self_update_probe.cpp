// Stands in for the shell's "Actualizar app" on Windows, where the shell itself cannot get
// that far under Wine: the self-updater checks the feed named on the command line, then
// downloads, verifies and starts the installer for the shell at SHELL_EXE, as if that shell
// asked. Exit code 0 and "exit now" mean the installer runs and the shell would now leave.
// Usage: self_update_probe FEED_URL PUBLIC_KEY CURRENT_VERSION CA_FILE SHELL_EXE
#include <cstdio>
#include <filesystem>
#include <utility>

#include "system/path_text.hpp"
#include "selfupdate/self_updater.hpp"

namespace {

std::string text(const wchar_t* argument) {
  return vantorix::platform::path_to_text(std::filesystem::path(argument));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace vantorix::selfupdate;
  if (argc != 6) {
    std::fprintf(stderr,
                 "usage: self_update_probe FEED_URL PUBLIC_KEY CURRENT_VERSION CA_FILE SHELL_EXE\n");
    return 2;
  }
  SelfUpdaterConfig config;
  config.feed_url = text(argv[1]);
  config.public_key = text(argv[2]);
  config.current_version = text(argv[3]);
  config.http.ca_file = std::filesystem::path(argv[4]);
  config.executable = std::filesystem::path(argv[5]);
  SelfUpdater updater(std::move(config));

  const auto update = updater.check();
  if (!update || !*update) {
    std::fprintf(stderr, "no update: %s\n", update ? "the feed offers none" : update.error().c_str());
    return 1;
  }
  const auto installed = updater.download_and_install();
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
    return 1;
  }
  std::printf("%s %s\n", (*update)->version.c_str(),
              *installed == AfterInstall::exit_now ? "exit now" : "restart when asked");
  return *installed == AfterInstall::exit_now ? 0 : 1;
}
