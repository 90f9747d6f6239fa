// Linux-only parts of the self-updater's tests: application folders of shell scripts, and key
// pairs and signatures made by the minisign command itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/minisign_signer.hpp"
#include "support/zip_builder.hpp"

namespace vantorix::testing {

// Runs a shell command line and returns what it wrote to its standard output; throws when it
// does not exit with 0.
std::string command_output(const std::string& command);
// A path quoted for the shell.
std::string quoted(const std::filesystem::path& path);

// A throw-away key pair of the minisign command in `folder`, without a password.
struct MinisignToolKeys {
  MinisignToolKeys(const std::filesystem::path& folder, const std::string& name);
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  // The .minisig text that `minisign -S` writes for `file`.
  std::string sign(const std::filesystem::path& file, SignatureForm form,
                   const std::string& trusted_comment) const;
};

// The installation marker of `folder`, as instalar.sh writes it: the folder's own path and
// inode.
void write_installation_marker(const std::filesystem::path& folder);
// An installed application folder at `version` (with its installation marker): the shell and
// the companion are scripts that print their name and version, public/ holds a page and an
// old-only file.
void write_app_folder(const std::filesystem::path& folder, const std::string& version);
// The entries of a self-update package for `version`, in the same shape, stored
// uncompressed so that a test can find and change their bytes.
std::vector<ZipEntry> app_package_entries(const std::string& version);
// What the installed program prints, or throws when it does not run.
std::string run_program(const std::filesystem::path& program);

}  // namespace vantorix::testing
