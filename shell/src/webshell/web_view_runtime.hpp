// Whether the system's web view can run at all, asked before the window is made.
#pragma once

#include "system/result.hpp"

namespace vantorix::platform {

// On Windows: whether a WebView2 runtime is installed, asked through the loader beside the
// executable. Elsewhere the web view is part of the toolkit: always available here, and
// its creation is checked when the window is made.
Status web_view_runtime_available();

}  // namespace vantorix::platform
