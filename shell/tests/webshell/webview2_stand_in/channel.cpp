/*
 * Keeps one socket and one message-only window in a single Channel and moves work between threads
 * with them. Records go out on the calling thread under a mutex, while posted work and the test's
 * commands travel as window messages to the thread that called adopt_ui_thread. That call must
 * come before post, which needs its window, and the thread must go on dispatching messages, or
 * neither posted work nor commands run.
 */
#include "channel.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace stand_in {
namespace {

using nlohmann::json;

constexpr UINT kRunMessage = WM_APP + 1;

class Channel {
 public:
  static Channel& get() {
    static Channel channel;
    return channel;
  }

  // The lock is held over the whole line, so records from several threads never mix their bytes.
  // Invalid UTF-8 is replaced, where dump would otherwise throw.
  void send(const json& line) {
    const std::lock_guard lock(mutex_);
    if (!connected()) return;
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    // The socket may take part of the text: if 60 of 100 bytes go out, the next round sends the
    // last 40.
    for (std::size_t sent = 0; sent < text.size();) {
      const int now = ::send(socket_, text.data() + sent, static_cast<int>(text.size() - sent), 0);
      if (now <= 0) return;
      sent += static_cast<std::size_t>(now);
    }
  }

  void adopt_ui_thread(std::function<json(const json&)> handle) {
    {
      const std::lock_guard lock(mutex_);
      // A second call keeps the first window, its thread and its handler.
      if (window_ != nullptr) return;
      WNDCLASSW type{};
      type.lpfnWndProc = &procedure;
      type.hInstance = GetModuleHandleW(nullptr);
      type.lpszClassName = L"WebView2StandIn";
      RegisterClassW(&type);
      window_ = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                type.hInstance, nullptr);
      handle_ = std::move(handle);
      // The window is made even without a connection, since post depends on it; just the reader
      // thread is left out.
      if (!connected()) return;
    }
    std::thread([this] { read_commands(); }).detach();
  }

  void post(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    if (!PostMessageW(window_, kRunMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
  }

 private:
  Channel() {
    const char* port = std::getenv("VTX_WEBVIEW2_STAND_IN_PORT");
    if (port == nullptr) return;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }

  bool connected() const { return socket_ != INVALID_SOCKET; }

  // Work posted (wparam 0, the message owns it) or sent (wparam 1, the sender owns it).
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kRunMessage) return DefWindowProcW(window, message, wparam, lparam);
    auto* work = reinterpret_cast<std::function<void()>*>(lparam);
    (*work)();
    if (wparam == 0) delete work;
    return 0;
  }

  // The test's commands, one a line, each handled on the web view's thread in turn.
  void read_commands() {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const int got = recv(socket_, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      // TCP keeps no line boundaries: a read that brings one and a half lines yields one command,
      // and the half stays here until its newline arrives.
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const json command = json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        json answer;
        std::function<void()> work = [&] { answer = handle_(command); };
        // Blocks until the web view's thread has run the work, so its references to `command` and
        // `answer` on this stack stay valid. Records made by the handler go out before the answer
        // does.
        SendMessageW(window_, kRunMessage, 1, reinterpret_cast<LPARAM>(&work));
        send(answer);
      }
    }
  }

  std::mutex mutex_;
  SOCKET socket_ = INVALID_SOCKET;
  HWND window_ = nullptr;
  std::function<json(const json&)> handle_;
};

}  // namespace

void record(const json& line) {
  Channel::get().send(line);
}

void adopt_ui_thread(std::function<json(const json&)> handle) {
  Channel::get().adopt_ui_thread(std::move(handle));
}

void post(std::function<void()> work) {
  Channel::get().post(std::move(work));
}

}  // namespace stand_in
