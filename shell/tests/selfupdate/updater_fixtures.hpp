// Real parts for the self-updater's tests: minisign key pairs and signatures made by the
// minisign command, application folders and packages (ZIP archives from
// support/zip_builder.hpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/zip_builder.hpp"

namespace vantorix::testing {

// Runs a shell command line; throws when it does not exit with 0.
void run_command(const std::string& command);
// The same, returning what the command wrote to its standard output.
std::string command_output(const std::string& command);

// A throw-away minisign key pair in `folder`, without a password.
struct MinisignKeyPair {
  MinisignKeyPair(const std::filesystem::path& folder, const std::string& name);
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  std::string public_key_text() const;
  // The public key file Base64-encoded on one line, as the build carries it.
  std::string embedded_public_key() const;
};

enum class SignatureForm { prehashed, legacy };

// The .minisig text that `minisign -S` writes for `file`.
std::string minisign_sign(const MinisignKeyPair& keys, const std::filesystem::path& file,
                          SignatureForm form, const std::string& trusted_comment = "release");

// An installed application folder at `version`: the shell and the companion are scripts
// that print their name and version, public/ holds a page and an old-only file.
void write_app_folder(const std::filesystem::path& folder, const std::string& version);
// The entries of a self-update package for `version`, in the same shape, stored
// uncompressed so that a test can find and change their bytes.
std::vector<ZipEntry> app_package_entries(const std::string& version);
// What the installed program prints, or throws when it does not run.
std::string run_program(const std::filesystem::path& program);

}  // namespace vantorix::testing
