// The async runtime: network and disk commands run here as tasks on a pool of threads;
// tasks that wait for long, such as the companion watches, get a thread of their own.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <system_error>
#include <thread>
#include <utility>

namespace vantorix::platform {

// One pool for the whole process, created on first use.
asio::thread_pool& async_runtime();

// Runs the task on the runtime without waiting for it.
template <class Task>
void spawn(Task&& task) {
  asio::post(async_runtime(), std::forward<Task>(task));
}

// Runs a task that spends its life waiting (for a child process's reports, say) on a thread
// of its own, so that however many such tasks wait, the pool stays free for the others.
// Without a thread to spare it joins the pool after all.
template <class Task>
void spawn_blocking(Task task) {
  try {
    std::thread(task).detach();
  } catch (const std::system_error&) {
    spawn(std::move(task));
  }
}

}  // namespace vantorix::platform
