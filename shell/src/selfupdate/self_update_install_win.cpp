#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <utility>

#include "system/file_io.hpp"
#include "system/path_text.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"
#include "selfupdate/self_update_install.hpp"

namespace vantorix::selfupdate {
namespace fs = std::filesystem;
namespace {

// The installer's update mode (packaging/windows/vantorix.nsi): only its progress, over the
// copy in `folder` once this shell has ended, then it starts the new shell there. The folder
// is this shell's own, never the one that the registry names: another installed copy may be
// there. NSIS takes /D= last and unquoted, up to the end of the line (a Windows path holds
// no quote).
std::wstring installer_arguments(const fs::path& folder) {
  return L"/UPDATE /D=" + folder.wstring();
}

}  // namespace

Result<AfterInstall> install_update(std::string_view package, const fs::path& executable,
                                    std::string_view version) {
  if (!executable.is_absolute()) return fail("the shell's own executable is unknown");
  const std::wstring arguments = installer_arguments(executable.parent_path());
  std::wstring temp(MAX_PATH + 1, L'\0');
  const DWORD size = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (size == 0 || size > temp.size())
    return fail("cannot find the temporary folder: " + platform::last_os_error_text());
  temp.resize(size);
  // The version passed the feed's semantic-version check: it is safe in a file name.
  const fs::path installer =
      fs::path(temp) / platform::path_from_text("Vantorix-" + std::string(version) + "-setup.exe");
  if (auto written = platform::write_file(installer, package, platform::Durability::flushed); !written)
    return fail("cannot save the installer: " + written.error());

  // Held open without write or delete sharing until the installer runs, so the checked
  // bytes are the ones that start.
  const platform::UniqueHandle guard(CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                 nullptr));
  if (!guard) return fail("cannot open the installer: " + platform::last_os_error_text());

  // The shell's verb honours the installer's own request for elevation.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = installer.c_str();
  info.lpParameters = arguments.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail("cannot start the installer: " + platform::last_os_error_text());
  const platform::UniqueHandle process(info.hProcess);
  return AfterInstall::exit_now;
}

}  // namespace vantorix::selfupdate
