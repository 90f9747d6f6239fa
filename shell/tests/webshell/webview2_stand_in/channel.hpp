// The stand-in's line to its test: one TCP connection to 127.0.0.1, at the port that
// VTX_WEBVIEW2_STAND_IN_PORT names, made at the first record; one JSON object a line each
// way. Without the variable nothing is recorded and no command comes.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

namespace stand_in {

// Sends one record to the test (any thread).
void record(const nlohmann::json& line);

// Makes the calling thread the web view's: events are raised there, as the runtime raises
// them on the thread that created the environment, and `handle` runs there for each command
// of the test, whose answer goes back as one line.
void adopt_ui_thread(std::function<nlohmann::json(const nlohmann::json&)> handle);

// Runs `work` later on the web view's thread, as the runtime completes its asynchronous calls.
void post(std::function<void()> work);

}  // namespace stand_in
