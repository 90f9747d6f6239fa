// Straight to the desktop's notification service on the session bus, with the fields that
// the toolkit's own path sends, but asynchronously: the call returns at once, and the answer
// (or the call's time-out) arrives on the main loop. The toolkit's path waits on the main
// thread for the service's answer, up to 25 s when none comes.
#include <gio/gio.h>
#include <unistd.h>
#include <wx/app.h>

#include <memory>

#include "webshell/desktop_notification.hpp"

namespace vantorix::platform {
namespace {

// How long the service may take to answer one notification.
constexpr int kAnswerTimeoutMs = 5000;
// Notifications still waiting for the service's answer; past this, a new one is skipped.
constexpr int kMaxUnanswered = 8;
int unanswered = 0;  // main thread only

struct Pending {
  std::string application;
  Notification notification;
};

// The bus carries UTF-8 only; the texts come from the page.
std::string valid_text(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

void on_answer(GObject* bus, GAsyncResult* result, gpointer) {
  --unanswered;
  // The answer (the notification's number) or the failure is not used: a notification that
  // could not be shown is skipped.
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr))
    g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) {
    --unanswered;
    return;
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sender-pid",
                        g_variant_new_int64(static_cast<gint64>(::getpid())));
  const std::string title = valid_text(pending->notification.title);
  const std::string body = valid_text(pending->notification.body);
  const gchar* const no_actions[] = {nullptr};
  // The call keeps its own reference to the bus.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss^asa{sv}i)", pending->application.c_str(), 0u, "dialog-information",
                    title.c_str(), body.c_str(), no_actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kAnswerTimeoutMs, nullptr, on_answer, nullptr);
  g_object_unref(bus);
}

}  // namespace

void show_desktop_notification(const Notification& notification, wxWindow*) {
  if (unanswered == kMaxUnanswered) return;
  ++unanswered;
  // The bus is reached asynchronously too: connecting may wait on a slow bus.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus,
            new Pending{wxTheApp->GetAppDisplayName().utf8_string(), notification});
}

}  // namespace vantorix::platform
