/*
 * Gives access to single slots, each under its own lock, and returns copies, so no caller keeps a
 * reference into the state.
 */
#include "sidecar/sidecar_state.hpp"

namespace vantorix {

std::optional<std::string> SidecarState::panel_url() const {
  std::lock_guard lock(panel_url_mutex_);
  return panel_url_;
}

std::optional<std::string> SidecarState::last_error() const {
  std::lock_guard lock(last_error_mutex_);
  return last_error_;
}

void SidecarState::set_last_error(std::string text) {
  std::lock_guard lock(last_error_mutex_);
  last_error_ = std::move(text);
}

// The answer stays true afterwards only for a caller holding the lifecycle lock.
bool SidecarState::has_child() const {
  std::lock_guard lock(child_mutex_);
  return child_.has_value();
}

}  // namespace vantorix
