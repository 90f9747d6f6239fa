// One running shell per user: a later start asks the running one to show itself and ends,
// before it opens a window or starts anything. Linux: an address in the abstract socket
// namespace named after the user, held by a listening socket; Windows: a named mutex in the
// session's namespace and a message-only window. Both are given up as soon as the shell
// begins to close, so a start at that moment takes over instead of asking a shell that is
// going away.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "system/result.hpp"

namespace vantorix::platform {

// Held by the first instance until it is destroyed; the system releases it when the process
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
  struct Native;  // the system's claim and the channel the requests arrive on
  friend Result<std::optional<SingleInstance>> claim_single_instance(std::string_view);
  explicit SingleInstance(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// This process's claim on `name` (the application's unique name): the held instance when no
// other runs, or when the running one lets go while this start asks it. Nothing when another
// instance of this user holds it: it was asked to show itself (if it answers within a few
// seconds; a shell still starting answers once its window is there), and this process should
// end. An error, with the reason, when the claim cannot be settled (the system refuses, or
// the name is held by another user): the caller then runs anyway, as nobody else may keep
// the player's shell from starting. Call it on the main thread, before the event loop.
Result<std::optional<SingleInstance>> claim_single_instance(std::string_view name);

}  // namespace vantorix::platform
