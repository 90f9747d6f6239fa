// The shell's entry: assembles the application and runs it until the process ends.
#pragma once

namespace vantorix::app {

[[noreturn]] void run();

}  // namespace vantorix::app
