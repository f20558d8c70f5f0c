#include "app/platform/gtk/network_watch.hpp"

#include <utility>

namespace corvane::platform::gtk {

namespace {

// A network that has just come up is often still finding its name servers
// and routes; one retry a moment later beats several failing at once.
constexpr guint kSettleMs = 1000;

}  // namespace

NetworkWatch::NetworkWatch(std::function<void()> back)
    : back_(std::move(back)), monitor_(g_network_monitor_get_default()) {
  // The route-based monitors report every change of routes; the ones that ask
  // a network manager only say when availability flips. Both are heard.
  changed_handler_ = g_signal_connect_swapped(
      monitor_, "network-changed",
      G_CALLBACK(+[](NetworkWatch* self, gboolean) { self->changed(); }), this);
  available_handler_ = g_signal_connect_swapped(
      monitor_, "notify::network-available",
      G_CALLBACK(+[](NetworkWatch* self, GParamSpec*) { self->changed(); }), this);
}

NetworkWatch::~NetworkWatch() {
  g_signal_handler_disconnect(monitor_, changed_handler_);
  g_signal_handler_disconnect(monitor_, available_handler_);
  if (settle_source_ != 0) g_source_remove(settle_source_);
}

void NetworkWatch::changed() {
  if (!g_network_monitor_get_network_available(monitor_)) return;
  if (settle_source_ != 0) g_source_remove(settle_source_);
  settle_source_ = g_timeout_add(
      kSettleMs,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<NetworkWatch*>(data);
        self->settle_source_ = 0;
        if (g_network_monitor_get_network_available(self->monitor_)) self->back_();
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace corvane::platform::gtk
