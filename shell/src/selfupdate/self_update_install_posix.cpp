#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "system/file_lock.hpp"
#include "system/file_ops.hpp"
#include "system/folder_swap.hpp"
#include "system/system_error.hpp"
#include "selfupdate/app_archive.hpp"
#include "selfupdate/installation_marker.hpp"
#include "selfupdate/self_update_install.hpp"

namespace vantorix::selfupdate {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & S_IXUSR) != 0;
}

std::unexpected<std::string> not_installed(const fs::path& app) {
  return fail("esta copia de Vantorix no esta instalada (" + app.string() +
              "): instalala primero con instalar.sh, que esta en la misma carpeta, y abre "
              "Vantorix desde el menu de aplicaciones");
}

// ".app<ending>" beside the folder "app": the hidden siblings that instalar.sh uses too.
fs::path beside(const fs::path& app, std::string_view ending) {
  std::string name = ".";
  name += app.filename().string();
  name += ending;
  return app.parent_path() / name;
}

// The staging and set-aside folders of runs that were cut off (".app.new-XXXXXX",
// ".app.old-XXXXXX", and the fixed ".app.new" and ".app.old" of earlier versions). Only
// called under the installation lock, so no run that is still going owns one of them.
void remove_leftovers(const fs::path& app) {
  const std::string staged = beside(app, ".new").filename().string();
  const std::string aside = beside(app, ".old").filename().string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(app.parent_path(), error)) {
    const std::string found = entry.path().filename().string();
    if (found.starts_with(staged) || found.starts_with(aside)) platform::remove_tree(entry.path());
  }
}

// A new folder beside `app` whose name no other run uses: ".app.new-XXXXXX".
Result<fs::path> make_staging_folder(const fs::path& app) {
  std::string name = beside(app, ".new-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr)
    return fail("cannot create a folder beside " + app.string() + ": " +
                platform::last_os_error_text());
  return fs::path(name);
}

// The lock that instalar.sh takes too: ".app.lock" beside the folder "app".
fs::path installation_lock_file(const fs::path& app) {
  return beside(app, ".lock");
}

}  // namespace

Result<AfterInstall> install_update(std::string_view package, const fs::path& executable,
                                    std::string_view /*version*/) {
  if (!executable.is_absolute()) return fail("the shell's own executable is unknown");
  const fs::path app = executable.parent_path();
  // Refused before anything is written, the lock file included.
  if (!is_installed_copy(app)) return not_installed(app);
  // One installation of this folder at a time: instalar.sh takes the same lock (flock), so
  // an update waits for a running instalar.sh and the other way round.
  const fs::path lock_file = installation_lock_file(app);
  const auto lock = platform::FileLock::acquire(lock_file);
  if (!lock) return fail("cannot lock " + lock_file.string() + ": " + lock.error());
  // Again under the lock: an uninstallation may have run meanwhile.
  if (!is_installed_copy(app)) return not_installed(app);
  remove_leftovers(app);

  const auto staging = make_staging_folder(app);
  if (!staging) return fail(staging.error());
  // The set-aside copy's name shares the staging folder's unique ending.
  const std::string staging_name = staging->filename().string();
  const fs::path aside = beside(app, ".old-" + staging_name.substr(staging_name.size() - 6));
  std::error_code error;
  fs::permissions(*staging, fs::status(app).permissions(), error);

  // Checked whole before the swap: the unpacker checks each entry's size and CRC-32 as it
  // writes it, and a folder without the shell would not start again.
  auto staged = unpack_app_archive(package, *staging);
  if (staged && !is_executable_file(*staging / executable.filename()))
    staged = fail("the package holds no executable " + executable.filename().string());
  // The new version stays an installed copy, so that it can be updated in turn.
  if (staged) {
    if (auto marked = mark_installed_copy(*staging, app); !marked)
      staged = fail("cannot mark the new version as installed: " + marked.error());
  }
  if (!staged) {
    platform::remove_tree(*staging);
    return fail(staged.error());
  }

  // One atomic exchange where the file system can, so that at every moment the application
  // folder holds a whole version; else two renames with roll-back.
  const auto swapped =
      platform::swap_folders({.incoming = *staging, .installed = app, .aside = aside});
  if (!swapped) {
    platform::remove_tree(*staging);
    const platform::SwapError& failed = swapped.error();
    return fail((failed.step == platform::SwapError::Step::set_aside
                     ? "cannot move the installed version aside: "
                     : "cannot move the new version in: ") +
                failed.text +
                (failed.previous_left_aside ? "; the installed version waits in " +
                                                  aside.string() + " to be moved back"
                                            : ""));
  }
  // The previous version is in one of them, as the swap went.
  platform::remove_tree(*staging);
  platform::remove_tree(aside);
  return AfterInstall::restart_when_asked;
}

}  // namespace vantorix::selfupdate
