// A named mutex in the session's namespace ("Local\"): the system abandons it when its
// owner ends, however it ends, and an abandoned mutex counts as taken. The first instance
// owns it from its main thread for the process's life and keeps a message-only window; a
// later start lets that process take the foreground (else Windows would only flash its
// button) and posts it a message, which needs no answer.
#include <windows.h>

#include <string>
#include <thread>

#include "system/system_error.hpp"
#include "system/unique_handle.hpp"
#include "system/utf8.hpp"
#include "webshell/single_instance.hpp"

namespace vantorix::platform {
using namespace std::chrono_literals;

namespace {

constexpr UINT kShowRequest = WM_APP + 1;
// A later start gives the first this long to make its window after taking the mutex.
constexpr auto kAnswerBudget = 500ms;
constexpr auto kRetryStep = 25ms;

std::wstring wide(std::string_view text) {
  const std::u16string utf16 = utf8_to_utf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

std::wstring window_class(const InstanceClaim& claim) {
  return wide(claim.name + ".instance");
}

// The window the player sees last in this thread: the main window, or a message shown over
// it (the missing web view's).
BOOL CALLBACK find_visible(HWND window, LPARAM found) {
  if (!IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

void bring_to_front() {
  HWND window = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), find_visible, reinterpret_cast<LPARAM>(&window));
  if (window != nullptr) SetForegroundWindow(GetLastActivePopup(window));
}

Status ask_to_show(const InstanceClaim& claim) {
  const std::wstring name = window_class(claim);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerBudget;
  for (;;) {
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, name.c_str(), nullptr)) {
      DWORD process = 0;
      GetWindowThreadProcessId(window, &process);
      AllowSetForegroundWindow(process);
      if (PostMessageW(window, kShowRequest, 0, 0)) return {};
      return fail(last_os_error_text());
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("the running shell has no window to ask");
    std::this_thread::sleep_for(kRetryStep);
  }
}

}  // namespace

struct SingleInstance::Native {
  UniqueHandle mutex;
  HWND window = nullptr;
  std::function<void()> show;
  bool asked = false;  // before on_show_request

  ~Native() {
    if (window != nullptr) DestroyWindow(window);
    // Owned by this thread: released before the handle goes.
    ReleaseMutex(mutex.get());
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message != kShowRequest) return DefWindowProcW(window, message, w, l);
    auto* native = reinterpret_cast<Native*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (native == nullptr) return 0;
    if (!native->show) {
      native->asked = true;
      return 0;
    }
    native->show();
    bring_to_front();
    return 0;
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Native> native) : native_(std::move(native)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

void SingleInstance::on_show_request(std::function<void()> show) {
  native_->show = std::move(show);
  if (native_->asked) PostMessageW(native_->window, kShowRequest, 0, 0);
  native_->asked = false;
}

Result<std::optional<SingleInstance>> claim_single_instance(const InstanceClaim& claim) {
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, wide("Local\\" + claim.name).c_str()));
  if (!mutex) return fail(last_os_error_text());
  const DWORD waited =
      WaitForSingleObject(mutex.get(), static_cast<DWORD>(claim.wait.count()));
  if (waited == WAIT_FAILED) return fail(last_os_error_text());
  if (waited == WAIT_TIMEOUT) {
    if (claim.wait != claim.wait.zero()) return fail("the running shell did not end within the wait");
    if (auto asked = ask_to_show(claim); !asked) return fail(asked.error());
    return std::nullopt;
  }

  auto native = std::make_unique<SingleInstance::Native>();
  native->mutex = std::move(mutex);
  const std::wstring name = window_class(claim);
  WNDCLASSEXW window_class_info{};
  window_class_info.cbSize = sizeof window_class_info;
  window_class_info.lpfnWndProc = &SingleInstance::Native::procedure;
  window_class_info.hInstance = GetModuleHandleW(nullptr);
  window_class_info.lpszClassName = name.c_str();
  if (RegisterClassExW(&window_class_info) == 0) return fail(last_os_error_text());
  native->window = CreateWindowExW(0, name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   window_class_info.hInstance, nullptr);
  if (native->window == nullptr) return fail(last_os_error_text());
  SetWindowLongPtrW(native->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(native.get()));
  return SingleInstance(std::move(native));
}

}  // namespace vantorix::platform
