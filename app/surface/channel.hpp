#pragma once

// The native end of a page-created ordered channel.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/surface/command_table.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

// How much a page channel holds for a page that has not taken it yet, and
// how much it hands over at once. A hand-over of this size runs in the page
// in a few milliseconds, so the page stays responsive however fast the
// messages come.
struct ChannelLimits {
  std::size_t batch_messages = 256;
  std::size_t batch_bytes = 64 * 1024;
  // Above this the channel's gate closes; at or below `resume_bytes` it
  // opens again.
  std::size_t backlog_bytes = 512 * 1024;
  std::size_t resume_bytes = 128 * 1024;
};

// A channel whose messages go to the page of window `label` as the `id`-th
// channel, numbered 0, 1, 2, ... in send order.
std::shared_ptr<Channel> make_page_channel(platform::Platform& platform, std::string label,
                                           std::uint64_t id, ChannelLimits limits = {});

}  // namespace corvane
