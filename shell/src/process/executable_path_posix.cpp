#include "process/executable_path.hpp"
#include "system/system_error.hpp"

namespace vantorix::platform {

Result<std::filesystem::path> current_executable() {
  // Read once, on the first call at start-up: a self-update swaps the application folder,
  // after which the link names the old file, moved away or deleted, while the companion and
  // a restart must use the files that now lie where the shell was started from.
  static const Result<std::filesystem::path> started_from = []() -> Result<std::filesystem::path> {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error_text(error));
    return path;
  }();
  return started_from;
}

}  // namespace vantorix::platform
