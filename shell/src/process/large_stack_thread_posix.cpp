/*
 * Lends the caller's function to a new pthread by address and blocks until it has run.
 */
#include <pthread.h>

#include "process/large_stack_thread.hpp"
#include "system/system_error.hpp"

namespace vantorix::platform {

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes)) return fail(os_error_text(code));
  // A size below PTHREAD_STACK_MIN fails here with EINVAL, and `code` then skips the creation.
  int code = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (code == 0) {
    code = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
          (*static_cast<const std::function<void()>*>(argument))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&work));
  }
  pthread_attr_destroy(&attributes);
  if (code != 0) return fail(os_error_text(code));
  // The thread uses `work` through a pointer, so returning before it ends could leave that
  // dangling.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace vantorix::platform
