// One running shell per user: a later start asks the running one to show itself and ends,
// before it opens a window or starts anything. Linux: an exclusive lock on a file in the
// runtime folder and a datagram socket beside it; Windows: a named mutex in the session's
// namespace and a message to a message-only window of the running shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "system/result.hpp"

namespace vantorix::platform {

struct InstanceClaim {
  // The application's unique name: it names the lock file, the socket, the mutex and the
  // window class.
  std::string name;
  // POSIX: where the lock file and the socket lie when $XDG_RUNTIME_DIR is not an existing
  // folder (created when missing).
  std::filesystem::path fallback_folder;
  // How long to wait for a running instance to end before running beside it; zero asks the
  // running instance to show itself instead. A restart started by the shell itself waits.
  std::chrono::milliseconds wait{0};
};

// Held by the first instance for the process's life; the system releases it when the process
// ends, however it ends.
class SingleInstance {
 public:
  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  // `show` runs on the main thread (inside the event loop) each time a later start asks;
  // requests that came before this call are answered once it is made.
  void on_show_request(std::function<void()> show);

 private:
  struct Native;  // the system's lock and the channel the requests arrive on
  friend Result<std::optional<SingleInstance>> claim_single_instance(const InstanceClaim&);
  explicit SingleInstance(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// This process's claim: the held instance when no other runs (or the running one ended
// within `claim.wait`); nothing when another runs and was asked to show itself, so this
// process should end. An error, with the system's text, when the question cannot be
// settled: the caller then runs anyway, as a fault of the lock must never block a start.
// Call it on the main thread, before the event loop.
Result<std::optional<SingleInstance>> claim_single_instance(const InstanceClaim& claim);

}  // namespace vantorix::platform
