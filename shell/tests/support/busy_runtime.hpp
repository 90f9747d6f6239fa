// The async runtime's workers all taken by tasks that wait, as slow update checks take them:
// work posted to it waits in its queue until they are let go.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "webshell/async_runtime.hpp"

namespace vantorix::testing {

class BusyRuntime {
 public:
  // More tasks than the pool has workers on any machine the tests run on.
  BusyRuntime() {
    for (int i = 0; i < 64; ++i)
      platform::spawn([released = released_] {
        while (!*released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      });
  }
  ~BusyRuntime() { release(); }
  BusyRuntime(const BusyRuntime&) = delete;
  BusyRuntime& operator=(const BusyRuntime&) = delete;

  void release() { *released_ = true; }

 private:
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vantorix::testing
