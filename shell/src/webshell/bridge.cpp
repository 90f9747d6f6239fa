#include "webshell/bridge.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace vantorix::platform {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// 32 random bytes as hex, fresh for every run of the shell.
std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // Without a token nobody can call: better to stop than to run with a guessable one.
    throw std::runtime_error("no random bytes for the bridge token");
  }
  std::string text;
  for (unsigned char byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

bool same_token(const std::string& expected, const std::string& given) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Any frame can post, as often and as much as it likes. A call is a few hundred bytes a few
// levels deep: a larger message is dropped unread, and a deeper one after a scan that stops
// at the first bracket too many, so neither reaches the parser.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// Objects and arrays inside one another, the outermost included.
constexpr int kMaxMessageDepth = 32;

// Whether no value of the JSON text nests deeper than `limit`. Brackets count outside strings
// only; in text that is not JSON the parser stops at the first fault, before any nesting
// that this scan did not see.
bool nests_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\')
        ++at;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

// The main thread delivers events in the order they were posted; while this many wait,
// droppable ones are dropped rather than queued. Each holds at most one companion line.
constexpr std::size_t kMaxEventBacklog = 64;

}  // namespace

std::string receiver_script(const ordered_json& message) {
  // Invalid UTF-8 from a lower layer must not abort the answer; ASCII output also keeps
  // U+2028 and U+2029 out of the script text.
  return "window.__vantorix_receive(" +
         message.dump(-1, ' ', true, ordered_json::error_handler_t::replace) + ");";
}

Result<std::optional<std::string>> optional_string_arg(const json& args, std::string_view command,
                                                       std::string_view key) {
  auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: expected a string or null, found " + found->type_name());
}

void Responder::resolve(ordered_json value) const {
  answer("resolve", "value", std::move(value));
}

void Responder::reject(ordered_json error) const {
  answer("reject", "error", std::move(error));
}

void Responder::answer(const char* kind, const char* key, ordered_json value) const {
  if (call_->answered.exchange(true)) return;
  auto bridge = call_->bridge.lock();
  if (!bridge) return;
  ordered_json message = {{"kind", kind}, {"id", call_->id}, {key, std::move(value)}};
  // Most calls are answered inside their own message, on the main thread already: a trip
  // through the event loop would only add to the page's wait.
  if (std::this_thread::get_id() == bridge->main_thread_) {
    return bridge->deliver(call_->document, message);
  }
  bridge->post_([weak = call_->bridge, document = call_->document, message = std::move(message)] {
    if (auto alive = weak.lock()) alive->deliver(document, message);
  });
}

Bridge::Bridge(MainThreadPoster post, std::string page_origin, std::set<std::string> permitted)
    : post_(std::move(post)),
      page_origin_(std::move(page_origin)),
      permitted_(std::move(permitted)),
      token_(random_token()) {}

std::shared_ptr<Bridge> Bridge::create(MainThreadPoster post, std::string page_origin,
                                       std::set<std::string> permitted) {
  return std::make_shared<Bridge>(std::move(post), std::move(page_origin), std::move(permitted));
}

void Bridge::add_facility(std::string name, FacilityHandler handler) {
  facilities_.insert_or_assign(std::move(name), std::move(handler));
}

void Bridge::on_new_document() {
  ++document_;
  listened_.clear();
}

void Bridge::on_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes || !nests_within(text, kMaxMessageDepth)) return;
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  auto token = message.find("token");
  if (id == message.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 ||
      cmd == message.end() || !cmd->is_string() || token == message.end() || !token->is_string()) {
    return;
  }
  const auto& name = cmd->get_ref<const std::string&>();

  if (name == "__hello") {
    // The hello carries no token; what it triggers goes to the top-level document only, and
    // only while that document is the shell's own page, so a framed page learns nothing.
    if (host_ != nullptr && host_->current_url().starts_with(page_origin_ + "/")) {
      send({{"kind", "token"}, {"token", token_}});
    }
    return;
  }
  if (!same_token(token_, token->get_ref<const std::string&>())) return;

  json args = json::object();
  if (auto given = message.find("args"); given != message.end() && !given->is_null()) {
    args = std::move(*given);
  }
  dispatch(id->get<std::int64_t>(), name, args);
}

void Bridge::dispatch(std::int64_t id, const std::string& name, const json& args) {
  auto call = std::make_shared<Responder::Call>();
  call->bridge = weak_from_this();
  call->document = document_;
  call->id = id;
  Responder responder(std::move(call));

  if (!args.is_object()) {
    responder.reject("invalid args for command `" + name + "`: expected an object, found " +
                     args.type_name());
    return;
  }
  if (name == "__listen" || name == "__unlisten") {
    auto event = optional_string_arg(args, name, "event");
    if (!event) return responder.reject(event.error());
    if (!*event)
      return responder.reject("invalid args `event` for command `" + name + "`: missing");
    if (name == "__listen") {
      listened_.insert(**event);
    } else {
      listened_.erase(**event);
    }
    return responder.resolve(nullptr);
  }
  // Facilities have dotted names; whatever the permission table does not list is refused,
  // offered by the platform or not.
  if (name.find('.') != std::string::npos) {
    if (!permitted_.contains(name)) return responder.reject("not allowed: " + name);
    auto facility = facilities_.find(name);
    if (facility == facilities_.end()) return responder.reject("not available: " + name);
    return facility->second(args, responder);
  }
  if (!commands_ || !commands_(name, args, responder)) {
    responder.reject("unknown command: " + name);
  }
}

void Bridge::emit(std::string_view event, json payload) {
  std::lock_guard lock(latest_mutex_);
  // A waiting latest-value event that took a newer payload now would overtake this one.
  latest_.clear();
  post_event(std::string(event), std::move(payload));
}

void Bridge::emit_droppable(std::string_view event, json payload) {
  // Checked before posting, so a few threads at once may pass it by one each.
  if (backlog_.load(std::memory_order_relaxed) >= kMaxEventBacklog) return;
  post_event(std::string(event), std::move(payload));
}

void Bridge::emit_latest(std::string_view event, json payload) {
  std::lock_guard lock(latest_mutex_);
  if (auto waiting = latest_.find(event); waiting != latest_.end()) {
    *waiting->second = std::move(payload);
    return;
  }
  auto slot = std::make_shared<json>(std::move(payload));
  latest_.emplace(std::string(event), slot);
  post_([weak = weak_from_this(), event = std::string(event), slot] {
    auto bridge = weak.lock();
    if (!bridge) return;
    json latest;
    {
      std::lock_guard lock(bridge->latest_mutex_);
      if (auto waiting = bridge->latest_.find(event);
          waiting != bridge->latest_.end() && waiting->second == slot)
        bridge->latest_.erase(waiting);
      latest = std::move(*slot);
    }
    bridge->deliver_event(event, latest);
  });
}

void Bridge::post_event(std::string event, json payload) {
  backlog_.fetch_add(1, std::memory_order_relaxed);
  post_([weak = weak_from_this(), event = std::move(event), payload = std::move(payload)] {
    auto bridge = weak.lock();
    if (!bridge) return;
    bridge->backlog_.fetch_sub(1, std::memory_order_relaxed);
    bridge->deliver_event(event, payload);
  });
}

void Bridge::deliver_event(const std::string& event, const json& payload) {
  if (listened_.contains(event)) send({{"kind", "event"}, {"event", event}, {"payload", payload}});
}

void Bridge::deliver(std::uint64_t document, const ordered_json& message) {
  if (document == document_) send(message);
}

void Bridge::send(const ordered_json& message) {
  if (host_ != nullptr) host_->evaluate(receiver_script(message));
}

}  // namespace vantorix::platform
