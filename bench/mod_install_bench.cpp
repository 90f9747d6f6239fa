// Installs the mod once, as the shell's install button does, for bench/mod_install.sh.
// Usage: mod_install_bench BASE_URL CA_FILE MODS_DIR
// Prints the wall time of the installation in seconds and the process's peak resident
// memory in KiB.
#include <sys/resource.h>

#include <chrono>
#include <iostream>

#include "modupdate/install.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mod_install_bench BASE_URL CA_FILE MODS_DIR\n";
    return 2;
  }
  using namespace vantorix;
  SettingsState state(AppSettings{argv[3], std::nullopt, std::nullopt});
  modupdate::ModUpdateConfig config{std::string(argv[1]) + "/vantorix/mod.json", "Vantorix", {}};
  config.http.ca_file = argv[2];

  const auto start = std::chrono::steady_clock::now();
  const auto installed = modupdate::install_mod(state, config);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  if (!installed) {
    std::cerr << installed.error() << "\n";
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << wall.count() << " " << usage.ru_maxrss << "\n";
  return 0;
}
