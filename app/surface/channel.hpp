#pragma once

// The native end of a page-created ordered channel.

#include <cstdint>
#include <memory>
#include <string>

#include "app/surface/command_table.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

// A channel whose messages go to the page of window `label` as the `id`-th
// channel, numbered 0, 1, 2, ... in send order.
std::shared_ptr<Channel> make_page_channel(platform::Platform& platform, std::string label,
                                           std::uint64_t id);

// JSON text of `value`; invalid UTF-8 in strings becomes U+FFFD instead of
// failing, since server texts pass through unchecked.
std::string to_json_text(const Json& value);

}  // namespace corvane
