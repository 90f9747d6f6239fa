#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"
#include "selfupdate/app_archive.hpp"
#include "selfupdate/self_update_install.hpp"

namespace vantorix::selfupdate {
namespace {

namespace fs = std::filesystem;

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Makes the renames inside `folder` durable.
void sync_folder(const fs::path& folder) {
  const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

bool is_executable_file(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & S_IXUSR) != 0;
}

// Where the exchange is not supported: the installed folder goes aside, the new one
// comes in, and the old one is moved back if that fails.
Status swap_by_two_renames(const fs::path& staging, const fs::path& app, const fs::path& aside) {
  if (::rename(app.c_str(), aside.c_str()) != 0)
    return fail("cannot move the installed version aside: " + platform::last_os_error_text());
  if (::rename(staging.c_str(), app.c_str()) != 0) {
    const auto text = platform::last_os_error_text();
    ::rename(aside.c_str(), app.c_str());
    return fail("cannot move the new version in: " + text);
  }
  sync_folder(app.parent_path());
  remove_quietly(aside);
  return {};
}

}  // namespace

Result<AfterInstall> install_update(std::string_view package, const fs::path& executable,
                                    std::string_view /*version*/) {
  if (!executable.is_absolute()) return fail("the shell's own executable is unknown");
  const fs::path app = executable.parent_path();
  const std::string name = app.filename().string();
  const fs::path staging = app.parent_path() / ("." + name + ".new");
  const fs::path aside = app.parent_path() / ("." + name + ".old");

  // Leftovers of an interrupted earlier update are cleared first, so they cannot leak in.
  remove_quietly(staging);
  remove_quietly(aside);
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

  // One atomic exchange: at every moment the application folder holds a whole version.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, app.c_str(), RENAME_EXCHANGE) == 0) {
    sync_folder(app.parent_path());
    remove_quietly(staging);  // now the previous version
    return AfterInstall::restart_when_asked;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    const auto text = platform::last_os_error_text();
    remove_quietly(staging);
    return fail("cannot move the new version in: " + text);
  }
  if (auto swapped = swap_by_two_renames(staging, app, aside); !swapped) {
    remove_quietly(staging);
    return fail(swapped.error());
  }
  return AfterInstall::restart_when_asked;
}

}  // namespace vantorix::selfupdate
