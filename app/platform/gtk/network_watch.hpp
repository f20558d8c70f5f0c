#pragma once

// The system's network monitor, watched while a failed load has the page's
// place: the offline view then need not wait for its timer when the network
// comes back.

#include <functional>

#include <gio/gio.h>

namespace corvane::platform::gtk {

class NetworkWatch {
 public:
  // `back` runs on the main thread once a change that leaves the network up
  // has settled.
  explicit NetworkWatch(std::function<void()> back);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

 private:
  void changed();

  std::function<void()> back_;
  GNetworkMonitor* monitor_;  // the process's default monitor, not owned
  gulong changed_handler_ = 0;
  gulong available_handler_ = 0;
  guint settle_source_ = 0;
};

}  // namespace corvane::platform::gtk
