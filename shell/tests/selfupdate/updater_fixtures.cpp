#include "selfupdate/updater_fixtures.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace vantorix::testing {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

void run_command(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  return output;
}

MinisignKeyPair::MinisignKeyPair(const fs::path& folder, const std::string& name)
    : public_key_file(folder / (name + ".pub")), secret_key_file(folder / (name + ".key")) {
  run_command("minisign -G -W -f -p " + quoted(public_key_file) + " -s " + quoted(secret_key_file) +
              " >/dev/null");
}

std::string MinisignKeyPair::public_key_text() const {
  return read_test_file(public_key_file);
}

std::string MinisignKeyPair::embedded_public_key() const {
  const fs::path encoded = public_key_file.string() + ".b64";
  run_command("base64 -w0 " + quoted(public_key_file) + " > " + quoted(encoded));
  return read_test_file(encoded);
}

std::string minisign_sign(const MinisignKeyPair& keys, const fs::path& file, SignatureForm form,
                          const std::string& trusted_comment) {
  const fs::path signature = file.string() + ".minisig";
  run_command(std::string("minisign -S ") + (form == SignatureForm::legacy ? "-l " : "") + "-s " +
              quoted(keys.secret_key_file) + " -t '" + trusted_comment + "' -x " +
              quoted(signature) + " -m " + quoted(file) + " >/dev/null");
  return read_test_file(signature);
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
  const TempDir folder;
  const fs::path file = folder / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& entry : entries) {
    zip_int64_t index = -1;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) throw std::runtime_error(std::string("zip: ") + zip_strerror(archive));
    // Stored, so that tests can find and change an entry's bytes in the archive.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    const unsigned mode = entry.name.ends_with('/') ? (S_IFDIR | 0755)
                          : (entry.mode & S_IFMT)   ? entry.mode
                                                    : (S_IFREG | entry.mode);
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(mode) << 16);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return read_test_file(file);
}

namespace {
std::string script(const std::string& says) {
  return "#!/bin/sh\necho " + says + "\n";
}
}  // namespace

void write_app_folder(const fs::path& folder, const std::string& version) {
  write_test_file(folder / "vantorix_app", script("shell " + version));
  write_test_file(folder / "vtx-companion", script("companion " + version));
  write_test_file(folder / "public" / "index.html", "<p>" + version + "</p>");
  write_test_file(folder / "public" / "old.css", "p {}");
  fs::permissions(folder / "vantorix_app", fs::perms(0755));
  fs::permissions(folder / "vtx-companion", fs::perms(0755));
}

std::vector<ZipEntry> app_package_entries(const std::string& version) {
  return {
      {"vantorix_app", script("shell " + version), 0755},
      {"vtx-companion", script("companion " + version), 0755},
      {"public/", "", 0755},
      {"public/index.html", "<p>" + version + "</p>", 0644},
  };
}

std::string run_program(const fs::path& program) {
  return command_output(quoted(program));
}

}  // namespace vantorix::testing
