// The page bridge: calls from the shell's own page to commands and facilities, answers and
// events back to it. Protocol: docs/bridge.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "webshell/events.hpp"
#include "system/result.hpp"

namespace vantorix::platform {

class Bridge;

// Answers one call. Copies share the call; the first answer counts, later ones are ignored.
// Callable from any thread: the answer reaches the page from the main thread, at once when
// given there. Answers are ordered objects, so that keys reach the page in the order they
// were written.
class Responder {
 public:
  void resolve(nlohmann::ordered_json value) const;
  void reject(nlohmann::ordered_json error) const;

 private:
  friend class Bridge;
  struct Call {
    std::weak_ptr<Bridge> bridge;
    std::uint64_t document = 0;
    std::int64_t id = 0;
    std::atomic<bool> answered{false};
  };
  explicit Responder(std::shared_ptr<Call> call) : call_(std::move(call)) {}
  void answer(const char* kind, const char* key, nlohmann::ordered_json value) const;

  std::shared_ptr<Call> call_;
};

// The commands of the application: returns false for a name it does not know.
using CommandHandler =
    std::function<bool(std::string_view name, const nlohmann::json& args, Responder responder)>;

// A page-side facility (dialogs, notifications, ...), called on the main thread.
using FacilityHandler = std::function<void(const nlohmann::json& args, Responder responder)>;

// Runs work on the main thread later; callable from any thread.
using MainThreadPoster = std::function<void(std::function<void()> work)>;

// What the bridge needs of the web view. Called on the main thread only.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // The address of the top-level document.
  virtual std::string current_url() = 0;
  // Runs a script in the top-level document through the backend itself.
  virtual void evaluate(const std::string& script) = 0;
};

// A command argument that must be a string or null; missing counts as null. The error is
// the bridge's own text naming the argument and the command.
Result<std::optional<std::string>> optional_string_arg(const nlohmann::json& args,
                                                       std::string_view command,
                                                       std::string_view key);

// Created on the main thread.
class Bridge final : public EventSink, public std::enable_shared_from_this<Bridge> {
 public:
  // `page_origin` is the shell's page origin ("app://localhost"); `permitted` the facility
  // names of the permission table.
  static std::shared_ptr<Bridge> create(MainThreadPoster post, std::string page_origin,
                                        std::set<std::string> permitted);

  // The web view, from its creation until just before it goes (main thread). Without one,
  // answers and events are dropped.
  void attach(BridgeHost* host) { host_ = host; }

  void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }
  // Offers a facility under its name; whether the page may call it is the permission
  // table's decision.
  void add_facility(std::string name, FacilityHandler handler);

  // A message posted by any document of the web view (main thread).
  void on_message(std::string_view text);
  // A new top-level document was committed: its predecessor's listeners and unanswered
  // calls are forgotten (main thread).
  void on_new_document();

  // Any thread.
  void emit(std::string_view event, nlohmann::json payload) override;
  void emit_droppable(std::string_view event, nlohmann::json payload) override;
  void emit_latest(std::string_view event, nlohmann::json payload) override;

  Bridge(MainThreadPoster post, std::string page_origin, std::set<std::string> permitted);

 private:
  friend class Responder;
  void deliver(std::uint64_t document, const nlohmann::ordered_json& message);
  void dispatch(std::int64_t id, const std::string& name, const nlohmann::json& args);
  void post_event(std::string event, nlohmann::json payload);
  void deliver_event(const std::string& event, const nlohmann::json& payload);
  void send(const nlohmann::ordered_json& message);

  const MainThreadPoster post_;
  const std::thread::id main_thread_ = std::this_thread::get_id();
  const std::string page_origin_;
  const std::set<std::string> permitted_;
  const std::string token_;
  // Events posted to the main thread and not yet delivered.
  std::atomic<std::size_t> backlog_{0};
  // Latest-value events posted and not yet delivered that may still take a newer payload, by
  // name. Held while posting what must keep its order with them.
  std::mutex latest_mutex_;
  std::map<std::string, std::shared_ptr<nlohmann::json>, std::less<>> latest_;
  CommandHandler commands_;
  std::map<std::string, FacilityHandler, std::less<>> facilities_;
  // Main thread only.
  BridgeHost* host_ = nullptr;
  std::uint64_t document_ = 1;
  std::set<std::string, std::less<>> listened_;
};

// The script that hands `message` to the page's receiver.
std::string receiver_script(const nlohmann::ordered_json& message);

}  // namespace vantorix::platform
