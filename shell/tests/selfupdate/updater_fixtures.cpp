/*
 * Prepares signed files and application folders for the updater's tests by running outside tools
 * through the shell. Keys and signatures come from the minisign command and the embedded key form
 * from base64, so both must be on the PATH. A failing command throws and thereby ends the test
 * that asked for it.
 */
#include "selfupdate/updater_fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace vantorix::testing {
namespace {

namespace fs = std::filesystem;

// Keeps spaces and "$" in a path from being interpreted by the shell. The path itself must hold no
// single quote.
std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

}  // namespace

void run_command(const std::string& command) {
  // Any status but 0 counts as failure, including a shell that could not start.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[4096];
  // Reads until the command closes its output. This must finish before pclose, which waits for the
  // command to end.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  return output;
}

MinisignKeyPair::MinisignKeyPair(const fs::path& folder, const std::string& name)
    : public_key_file(folder / (name + ".pub")), secret_key_file(folder / (name + ".key")) {
  // -W creates the key without a password, so later signing does not stop at a prompt, and -f
  // overwrites an earlier pair of the same name.
  run_command("minisign -G -W -f -p " + quoted(public_key_file) + " -s " + quoted(secret_key_file) +
              " >/dev/null");
}

std::string MinisignKeyPair::public_key_text() const {
  return read_test_file(public_key_file);
}

// Encodes the whole public key file, comment line included; -w0 keeps the result on one line.
std::string MinisignKeyPair::embedded_public_key() const {
  const fs::path encoded = public_key_file.string() + ".b64";
  run_command("base64 -w0 " + quoted(public_key_file) + " > " + quoted(encoded));
  return read_test_file(encoded);
}

std::string minisign_sign(const MinisignKeyPair& keys, const fs::path& file, SignatureForm form,
                          const std::string& trusted_comment) {
  const fs::path signature = file.string() + ".minisig";
  // The legacy form needs -l; without it minisign signs a hash of the file. The trusted comment
  // goes between single quotes and must hold none.
  run_command(std::string("minisign -S ") + (form == SignatureForm::legacy ? "-l " : "") + "-s " +
              quoted(keys.secret_key_file) + " -t '" + trusted_comment + "' -x " +
              quoted(signature) + " -m " + quoted(file) + " >/dev/null");
  return read_test_file(signature);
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
  // The package has no old.css, so its absence after an update shows that the folder was replaced
  // whole and not merely written over.
  write_test_file(folder / "public" / "old.css", "p {}");
  fs::permissions(folder / "vantorix_app", fs::perms(0755));
  fs::permissions(folder / "vtx-companion", fs::perms(0755));
}

// Entries are stored uncompressed, so the text "shell <version>" appears unchanged in the ZIP's
// bytes.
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

}  // namespace vantorix::testing
