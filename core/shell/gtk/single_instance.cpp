// One instance per user session: the application's identifier as a unique name on the session bus,
// held through GApplication, the way GLib applications do it. The bus is the user's own (only their
// processes reach it), and it frees the name as soon as its holder's connection closes, however the
// holder ended, so a crashed run leaves nothing behind that stops the next start.

#include <fmt/format.h>
#include <gio/gio.h>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"
#include "parlune/shell/log.hpp"

namespace parlune::shell::gtk {

namespace {

// A start can meet a holder that is going away (an instance quitting or relaunching itself): its name
// is still on the bus but it no longer answers, and registering fails. By the next try the bus has
// freed the name.
constexpr int kRegisterAttempts = 3;

void on_activate(GApplication*, gpointer handover) {
  (*static_cast<std::function<void()>*>(handover))();
}

void free_handover(gpointer handover, GClosure*) { delete static_cast<std::function<void()>*>(handover); }

Result<InstanceName> register_name(const std::string& identifier) {
  InstanceName application(g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  if (!application) return fail(fmt::format("`{}` is not an application identifier", identifier));
  GError* error = nullptr;
  if (!g_application_register(application.get(), nullptr, &error))
    return glib_error(fmt::format("registering {} on the session bus", identifier), error);
  return application;
}

// Tells the instance that holds the name of this start. The message leaves before this process ends.
void hand_over(GApplication* application) {
  g_application_activate(application);
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  GError* error = nullptr;
  if (bus && !g_dbus_connection_flush_sync(bus, nullptr, &error))
    log::failure("{}", glib_error("telling the running instance of this start", error).error().message);
}

}  // namespace

Result<InstanceClaim> claim_instance(const std::string& identifier, std::function<void()> on_second_start,
                                     InstanceName& held) {
  Result<InstanceName> application = fail("not tried");
  for (int attempt = 0; attempt < kRegisterAttempts; ++attempt)
    if ((application = register_name(identifier))) break;
  if (!application) return std::unexpected(application.error());
  if (g_application_get_is_remote(application->get())) {
    hand_over(application->get());
    return InstanceClaim::HandedOver;
  }
  // Without a session bus GLib registers the name locally only: this process then runs on its own.
  g_signal_connect_data(application->get(), "activate", G_CALLBACK(on_activate),
                        new std::function<void()>(std::move(on_second_start)), free_handover, GConnectFlags(0));
  held = std::move(*application);
  return InstanceClaim::Claimed;
}

}  // namespace parlune::shell::gtk
