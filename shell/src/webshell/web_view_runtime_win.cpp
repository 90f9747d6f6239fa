#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <cstdio>
#include <string>

#include "system/system_error.hpp"
#include "webshell/web_view_runtime.hpp"

namespace vantorix::platform {
namespace {

// The loader's entry point, declared here so that no SDK header is needed to ask.
using GetBrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

std::string hresult_text(HRESULT code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return hex;
}

}  // namespace

Status web_view_runtime_available() {
  // Only from the executable's folder and the system's: never a loader planted in the
  // working folder. When the runtime is there the module stays loaded for the process's
  // life: wx's web view later loads the loader by its bare name, and Windows answers that
  // with the module already loaded instead of searching the folders again.
  HMODULE loader =
      LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr) return fail("WebView2Loader.dll: " + last_os_error_text());
  const auto get_version = reinterpret_cast<GetBrowserVersion>(reinterpret_cast<void*>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  if (get_version == nullptr) {
    const std::string text = last_os_error_text();
    FreeLibrary(loader);
    return fail("WebView2Loader.dll: " + text);
  }
  LPWSTR version = nullptr;
  const HRESULT result = get_version(nullptr, &version);
  const bool installed = SUCCEEDED(result) && version != nullptr;
  CoTaskMemFree(version);
  if (!installed) {
    FreeLibrary(loader);
    return fail("no WebView2 runtime is installed (" + hresult_text(result) + ")");
  }
  return {};
}

}  // namespace vantorix::platform
