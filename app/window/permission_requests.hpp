#pragma once

// What happens to a page's request to use something of the desktop: the
// rule decides, and where it leaves the choice to the user, one prompt per
// origin and permission asks (requests that come while it is open share its
// answer), and the answer is remembered.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/platform.hpp"

namespace corvane {

class AppContext;

class PermissionPrompts {
 public:
  explicit PermissionPrompts(AppContext& ctx) : ctx_(ctx) {}
  // Answers `request` through `answer`, once, on the main thread. Main thread.
  void answer(const platform::PermissionRequest& request, std::function<void(bool allowed)> answer);

 private:
  AppContext& ctx_;
  // Open prompts by origin and question; the answers waiting for each.
  std::map<std::string, std::vector<std::function<void(bool)>>> open_;
};

// "granted", "denied" or "prompt": what a page of `page_url` is told when it
// asks whether it has `permission`, from the remembered decision.
std::string permission_state(AppContext& ctx, const std::string& page_url, platform::Permission permission);

}  // namespace corvane
