#pragma once

// Receives every page call, decides whether the caller may call at all,
// decodes the arguments on the calling thread and runs the command on the
// main thread or on the worker pool. Every call is answered at most once,
// and exactly once while the application runs; a failing or throwing command
// becomes a rejection, never a crash. A call still queued for the workers
// when the application ends is dropped unanswered: its page goes away with
// the window, and nobody is left to read the answer.

#include <string_view>

#include "app/app_context.hpp"
#include "app/surface/command_table.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

class Dispatcher {
 public:
  Dispatcher(AppContext& context, const CommandTable& table) : context_(context), table_(table) {}

  // Called on the main thread by the platform for each page call.
  void handle(platform::PageCall call);

 private:
  AppContext& context_;
  const CommandTable& table_;
};

}  // namespace corvane
