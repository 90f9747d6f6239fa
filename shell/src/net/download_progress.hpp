// A download's progress reported as the download phase of a longer piece of work.
#pragma once

#include <functional>

#include "net/http_client.hpp"
#include "system/work_progress.hpp"

namespace vantorix::platform {

// Nothing when the work reports to no one. `control` must outlive the transfer.
inline std::function<void(const HttpProgress&)> report_download(const WorkControl& control) {
  if (!control.progress) return {};
  return [&control](const HttpProgress& progress) {
    control.report({.phase = WorkPhase::download,
                    .done = progress.received,
                    .total = progress.total,
                    .retry = progress.retry,
                    .retries = progress.retries});
  };
}

}  // namespace vantorix::platform
