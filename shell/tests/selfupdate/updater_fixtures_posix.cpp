/*
 * Provides the POSIX side of the test installation: a folder of small scripts that print their
 * version, the marker that goes with it, and the ZIP packages that replace it. TestInstallation
 * writes version 0.3.0 when constructed, and later learns the installed version by running the
 * shell script. Signing and running both go through command_output, which throws when a command
 * fails.
 */
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "selfupdate/installation_marker.hpp"
#include "selfupdate/posix_fixtures.hpp"
#include "selfupdate/updater_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace vantorix::testing {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

// Returns what the command printed and throws on a non-zero exit status, dropping the output
// collected so far. Callers that ignore the result still use it to keep a tool's messages out of
// the test log.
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

MinisignToolKeys::MinisignToolKeys(const fs::path& folder, const std::string& name)
    : public_key_file(folder / (name + ".pub")), secret_key_file(folder / (name + ".key")) {
  // -W leaves the secret key without a password, so sign() can run unattended.
  command_output("minisign -G -W -f -p " + quoted(public_key_file) + " -s " +
                 quoted(secret_key_file));
}

std::string MinisignToolKeys::sign(const fs::path& file, SignatureForm form,
                                   const std::string& trusted_comment) const {
  const fs::path signature = file.string() + ".minisig";
  command_output(std::string("minisign -S ") + (form == SignatureForm::legacy ? "-l " : "") +
                 "-s " + quoted(secret_key_file) + " -t '" + trusted_comment + "' -x " +
                 quoted(signature) + " -m " + quoted(file));
  return read_test_file(signature);
}

namespace {
std::string script(const std::string& says) {
  return "#!/bin/sh\necho " + says + "\n";
}
}  // namespace

// Ties the marker to one particular folder by its resolved path and inode number. A copy elsewhere
// would carry a marker that fits neither, and a moved folder one with the old path.
void write_installation_marker(const fs::path& folder) {
  struct stat status {};
  // stat follows links, as canonical does below, so both values describe the real folder. The
  // folder must already exist.
  if (::stat(folder.c_str(), &status) != 0) throw std::runtime_error("no folder " + folder.string());
  write_test_file(folder / selfupdate::kInstallationMarker,
                  "Carpeta instalada por instalar.sh; las actualizaciones de Vantorix la "
                  "reemplazan entera.\ncarpeta=" +
                      fs::canonical(folder).string() + "\ninodo=" +
                      std::to_string(status.st_ino) + "\n");
}

void write_app_folder(const fs::path& folder, const std::string& version) {
  write_test_file(folder / "vantorix_app", script("shell " + version));
  write_test_file(folder / "vtx-companion", script("companion " + version));
  write_test_file(folder / "public" / "index.html", "<p>" + version + "</p>");
  write_test_file(folder / "public" / "old.css", "p {}");
  // Has to come after the first files, whose writing creates the folder: the marker needs its
  // inode number.
  write_installation_marker(folder);
  // The scripts need the execute bit, as run_program starts them directly.
  fs::permissions(folder / "vantorix_app", fs::perms(0755));
  fs::permissions(folder / "vtx-companion", fs::perms(0755));
}

// Leaves out the old.css that write_app_folder creates, so a test can tell a replaced folder from
// an overwritten one.
std::vector<ZipEntry> app_package_entries(const std::string& version) {
  return {
      {.name = "vantorix_app",
       .content = script("shell " + version),
       .method = ZIP_CM_STORE,
       .mode = 0755},
      {.name = "vtx-companion",
       .content = script("companion " + version),
       .method = ZIP_CM_STORE,
       .mode = 0755},
      {.name = "public/", .content = "", .method = ZIP_CM_STORE, .mode = 0755},
      {.name = "public/index.html", .content = "<p>" + version + "</p>", .method = ZIP_CM_STORE},
  };
}

std::string run_program(const fs::path& program) {
  return command_output(quoted(program));
}

TestInstallation::TestInstallation(const fs::path& folder)
    : folder_(folder / "vantorix"), executable_(folder_ / "vantorix_app") {
  // The shell goes into a subfolder, which leaves room beside it for the updater's ".vantorix.new"
  // within the test's own temporary folder.
  write_app_folder(folder_, "0.3.0");
}

std::string TestInstallation::package(const std::string& version) const {
  return make_zip(app_package_entries(version));
}

std::string TestInstallation::installed_version() const {
  // Running the script, rather than reading it, also proves that the installed file can be
  // executed.
  const std::string says = run_program(executable_);
  // Anything but "shell <version>\n" is returned whole, for the failing test to show.
  if (!says.starts_with("shell ") || !says.ends_with('\n')) return says;
  // Cuts off the 6 characters of "shell " and the final newline: "shell 0.3.0\n" has 12
  // characters, so 12 - 7 = 5 remain, "0.3.0".
  return says.substr(6, says.size() - 7);
}

selfupdate::AfterInstall TestInstallation::after_install() {
  return selfupdate::AfterInstall::restart_when_asked;
}

}  // namespace vantorix::testing
