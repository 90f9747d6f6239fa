/*
 * Reports success without checking anything; the default-made Status carries no error.
 */
#include "webshell/web_view_runtime.hpp"

namespace vantorix::platform {

Status web_view_runtime_available() {
  return {};
}

}  // namespace vantorix::platform
