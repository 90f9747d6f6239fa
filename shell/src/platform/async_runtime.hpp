// The async runtime: network and disk commands and the companion watches run here as tasks.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace vantorix::platform {

// One pool for the whole process, created on first use.
asio::thread_pool& async_runtime();

// Runs the task on the runtime without waiting for it.
template <class Task>
void spawn(Task&& task) {
  asio::post(async_runtime(), std::forward<Task>(task));
}

}  // namespace vantorix::platform
