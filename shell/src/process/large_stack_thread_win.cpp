#include <windows.h>

#include "process/large_stack_thread.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"

namespace vantorix::platform {

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // The size is a reservation: pages are committed as the stack grows.
  const UniqueHandle thread(CreateThread(
      nullptr, stack_bytes,
      [](void* argument) -> DWORD {
        (*static_cast<const std::function<void()>*>(argument))();
        return 0;
      },
      const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return fail(last_os_error_text());
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

}  // namespace vantorix::platform
