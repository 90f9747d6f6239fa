// One installation, as a shell would run it after its download, in a process of its own:
// for the test of two shells installing into one mods folder at once.
// Usage: mod_install_child MODS_DIR ARCHIVE_FILE. Exit 0 on success, else 1 with the text.
#include <iostream>

#include "modupdate/install.hpp"
#include "platform/file_io.hpp"

int main(int argc, char** argv) {
  using namespace vantorix;
  if (argc != 3) {
    std::cerr << "usage: mod_install_child MODS_DIR ARCHIVE_FILE\n";
    return 2;
  }
  const auto archive = platform::read_file(argv[2]);
  if (!archive) {
    std::cerr << archive.error() << "\n";
    return 1;
  }
  const auto installed =
      modupdate::install_archive(argv[1], "Vantorix", *archive, platform::rename_folder);
  if (!installed) {
    std::cerr << installed.error() << "\n";
    return 1;
  }
  return 0;
}
