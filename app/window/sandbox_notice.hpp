#pragma once

// What the program tells about the web processes' confinement: a line in
// the log at start-up, and the hub's notice where pages cannot be fully
// confined (get_settings carries it while that lasts).

#include <optional>
#include <string>

#include "app/platform/platform.hpp"
#include "core/log.hpp"

namespace corvane {

// Writes to `log` how the web engine confines pages here, and what follows
// from it under the administrator's policy.
void report_confinement(Log& log, const platform::PageConfinement& confinement, bool unconfined_allowed);

// The hub's sentence where pages cannot be fully confined; none where they are.
std::optional<std::string> sandbox_notice(const platform::PageConfinement& confinement, bool unconfined_allowed);

}  // namespace corvane
