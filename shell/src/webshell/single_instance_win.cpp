// A named mutex in the session's namespace ("Local\"): the system abandons it when its
// owner ends, however it ends, and an abandoned mutex counts as taken. The first instance
// owns it from its main thread, with a message-only window, until it begins to close. A
// later start lets that process take the foreground (else Windows would only flash its
// button) and sends it the request, waiting for its answer: when the window goes away
// unanswered the holder has let go, and the later start takes the mutex.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "system/system_error.hpp"
#include "system/unique_handle.hpp"
#include "system/utf8.hpp"
#include "webshell/single_instance.hpp"

namespace vantorix::platform {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr UINT kShowRequest = WM_APP + 1;
// How long a later start keeps at it: a holder that is still starting answers once its event
// loop runs, and one that is closing lets go of the mutex.
constexpr auto kHandOverBudget = 5s;
constexpr auto kRetryStep = 25ms;

std::wstring wide(std::string_view text) {
  const std::u16string utf16 = utf8_to_utf16(text);
  return std::wstring(utf16.begin(), utf16.end());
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

// Whether the holder's window took the request before `deadline`; false when it is not
// there (yet, or any more), is busy, or went away meanwhile.
bool ask_holder(const std::wstring& window_class, Clock::time_point deadline) {
  HWND window = FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr);
  if (window == nullptr) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  AllowSetForegroundWindow(process);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(window, kShowRequest, 0, 0, SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT,
                             static_cast<UINT>(std::max(left, 1ms).count()), &result) != 0;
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

  // The window later starts ask. Without it the mutex is kept all the same: they then find
  // the shell running and end, with nothing shown.
  void open_window(const std::wstring& window_class) {
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = &procedure;
    info.hInstance = GetModuleHandleW(nullptr);
    info.lpszClassName = window_class.c_str();
    // An earlier holder in this process registered the same class.
    if (RegisterClassExW(&info) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS) {
      window = CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               info.hInstance, nullptr);
    }
    if (window == nullptr) {
      std::cerr << "vantorix: a later start cannot ask this shell to show itself: "
                << last_os_error_text() << '\n';
      return;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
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

Result<std::optional<SingleInstance>> claim_single_instance(std::string_view name) {
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, wide("Local\\" + std::string(name)).c_str()));
  if (!mutex) return fail(last_os_error_text());
  const std::wstring window_class = wide(std::string(name) + ".instance");
  const auto deadline = Clock::now() + kHandOverBudget;
  for (;;) {
    const DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_FAILED) return fail(last_os_error_text());
    if (waited != WAIT_TIMEOUT) break;  // taken, or abandoned by a holder that ended
    if (ask_holder(window_class, deadline)) return std::nullopt;
    // Held, and no answer in time: the holder is busy; it is not run beside.
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kRetryStep);
  }
  auto native = std::make_unique<SingleInstance::Native>();
  native->mutex = std::move(mutex);
  native->open_window(window_class);
  return SingleInstance(std::move(native));
}

}  // namespace vantorix::platform
