// How far a long piece of work has come (a download, an unpack, an installation), for
// whoever shows it to the user, and the way to stop it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

namespace vantorix::platform {

enum class WorkPhase { download, verify, unpack, install };

constexpr std::string_view phase_name(WorkPhase phase) {
  switch (phase) {
    case WorkPhase::download:
      return "download";
    case WorkPhase::verify:
      return "verify";
    case WorkPhase::unpack:
      return "unpack";
    case WorkPhase::install:
      return "install";
  }
  return "";
}

struct WorkProgress {
  WorkPhase phase = WorkPhase::download;
  std::uint64_t done = 0;               // bytes while downloading, files while unpacking
  std::optional<std::uint64_t> total = {};  // none when not known
  // While a download waits to try again after a lost connection: that try's number (1 to
  // `retries`); 0 otherwise.
  int retry = 0;
  int retries = 0;
  // While the installation waits for a folder that another program holds open.
  bool waiting = false;
  // The download fetches only what changed since the installed copy: `total` is those bytes.
  bool changes_only = false;
};

// What the caller of a long piece of work hands it: where its progress goes (reports come
// one at a time, from whichever thread does the work) and the token that stops it.
struct WorkControl {
  std::function<void(const WorkProgress&)> progress = {};
  std::stop_token stop = {};

  void report(const WorkProgress& progress_now) const {
    if (progress) progress(progress_now);
  }
  bool stop_requested() const { return stop.stop_requested(); }
};

}  // namespace vantorix::platform
