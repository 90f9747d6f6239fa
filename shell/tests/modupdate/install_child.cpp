// One installation, as a shell would run it after its download, in a process of its own:
// for the test of two shells installing into one mods folder at once. The shell's launcher
// passes no arguments, so the folders come in VTX_INSTALL_MODS and VTX_INSTALL_ARCHIVE.
// Exit 0 on success, else 1 with the text.
#include <iostream>

#include "modupdate/install.hpp"
#include "system/file_io.hpp"
#include "system/known_folders.hpp"

int main() {
  using namespace vantorix;
  const auto mods = platform::environment_path("VTX_INSTALL_MODS");
  const auto archive_file = platform::environment_path("VTX_INSTALL_ARCHIVE");
  if (!mods || !archive_file) {
    std::cerr << "VTX_INSTALL_MODS and VTX_INSTALL_ARCHIVE must name the folders\n";
    return 2;
  }
  const auto archive = platform::read_file(*archive_file);
  if (!archive) {
    std::cerr << archive.error() << "\n";
    return 1;
  }
  const auto installed =
      modupdate::install_archive(*mods, "Vantorix", *archive, platform::rename_folder);
  if (!installed) {
    std::cerr << installed.error() << "\n";
    return 1;
  }
  return 0;
}
