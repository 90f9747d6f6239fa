#include <sys/stat.h>

#include <system_error>

#include "system/folder_swap.hpp"
#include "system/system_error.hpp"
#include "selfupdate/app_archive.hpp"
#include "selfupdate/self_update_install.hpp"

namespace vantorix::selfupdate {
namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool is_executable_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & S_IXUSR) != 0;
}

}  // namespace

Result<AfterInstall> install_update(std::string_view package, const fs::path& executable,
                                    std::string_view /*version*/) {
  if (!executable.is_absolute()) return fail("the shell's own executable is unknown");
  const fs::path app = executable.parent_path();
  const fs::path marker = app / kInstallationMarker;
  if (std::error_code ignored; !fs::is_regular_file(fs::symlink_status(marker, ignored))) {
    return fail("esta copia de Vantorix no esta instalada (" + app.string() +
                "): instalala primero con instalar.sh, que esta en la misma carpeta, y abre "
                "Vantorix desde el menu de aplicaciones");
  }
  const std::string name = app.filename().string();
  const fs::path staging = app.parent_path() / ("." + name + ".new");
  const fs::path aside = app.parent_path() / ("." + name + ".old");

  // Leftovers of an interrupted earlier update are cleared first, so they cannot leak in;
  // the swap removes a set-aside copy only while the application folder exists.
  remove_quietly(staging);
  std::error_code error;
  fs::create_directory(staging, error);
  if (error) return fail("cannot create " + staging.string() + ": " + platform::error_text(error));
  fs::permissions(staging, fs::status(app).permissions(), error);

  if (auto unpacked = unpack_app_archive(package, staging); !unpacked) {
    remove_quietly(staging);
    return fail(unpacked.error());
  }
  // A folder without the shell would not start again: refuse it before the swap.
  if (!is_executable_file(staging / executable.filename())) {
    remove_quietly(staging);
    return fail("the package holds no executable " + executable.filename().string());
  }
  // The new version stays an installed copy, so that it can be updated in turn.
  fs::copy_file(marker, staging / kInstallationMarker, fs::copy_options::overwrite_existing,
                error);
  if (error) {
    remove_quietly(staging);
    return fail("cannot mark the new version as installed: " + platform::error_text(error));
  }

  // One atomic exchange where the file system can, so that at every moment the application
  // folder holds a whole version; else two renames with roll-back.
  const auto swapped =
      platform::swap_folders({.incoming = staging, .installed = app, .aside = aside});
  if (!swapped) {
    remove_quietly(staging);
    const platform::SwapError& error = swapped.error();
    return fail((error.step == platform::SwapError::Step::set_aside
                     ? "cannot move the installed version aside: "
                     : "cannot move the new version in: ") +
                error.text +
                (error.previous_left_aside ? "; the installed version waits in " +
                                                 aside.string() + " to be moved back"
                                           : ""));
  }
  // The previous version is in one of them, as the swap went.
  remove_quietly(staging);
  remove_quietly(aside);
  return AfterInstall::restart_when_asked;
}

}  // namespace vantorix::selfupdate
