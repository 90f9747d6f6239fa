/*
 * Asks the kernel's /proc/self/exe link at each call, so the answer follows an executable that was
 * moved.
 */
#include "platform/executable_path.hpp"
#include "platform/system_error.hpp"

namespace vantorix::platform {

Result<std::filesystem::path> current_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error_text(error));
  return path;
}

}  // namespace vantorix::platform
