// Stands in for the shell's "Actualizar app" on Linux once the package's signature has
// passed: installs the package over the installed copy that SHELL belongs to, as the
// self-updater does, so that the install tests can run it beside instalar.sh.
// Usage: self_update_install_probe PACKAGE SHELL VERSION
#include <cstdio>
#include <filesystem>

#include "selfupdate/self_update_install.hpp"
#include "system/file_io.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: self_update_install_probe PACKAGE SHELL VERSION\n");
    return 2;
  }
  const auto package = vantorix::platform::read_file(argv[1]);
  if (!package) {
    std::fprintf(stderr, "cannot read %s: %s\n", argv[1], package.error().c_str());
    return 2;
  }
  const auto installed = vantorix::selfupdate::install_update(*package, argv[2], argv[3]);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}
