// Systems without a reader of their own yet: the diagnostics say the
// figures are not available there.

#include "app/platform/process_usage/process_usage.hpp"

namespace corvane::platform {

std::vector<ProcessUsage> process_tree_usage(std::int64_t) { return {}; }

std::int64_t own_process_id() { return 0; }

std::vector<std::int64_t> other_instances() { return {}; }

}  // namespace corvane::platform
