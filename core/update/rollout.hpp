#pragma once

// Staged rollouts and update channels. A manifest may offer its update to a
// share of installations only ("rollout": an integer percent); each
// installation falls in a fixed bucket 0..99 derived from a random id that
// stays on the machine, so the same installations are in or out on every
// check and a raised percent only adds installations. A forced update goes
// to everyone. The bucket and the id are never sent: the server only ever
// learns the channel, through the manifest address.

#include <optional>
#include <string>
#include <string_view>

#include "core/update/manifest.hpp"

namespace corvane {

inline constexpr int rollout_buckets = 100;

// 16 random bytes as 32 lowercase hexadecimal digits.
inline constexpr std::size_t installation_id_length = 32;

// A fresh id from the system's random source.
std::string new_installation_id();

// The id's bucket, 0..99; nothing for a text that is not an id.
std::optional<int> rollout_bucket(std::string_view installation_id);

struct RolloutDecision {
  bool offered = true;
  std::string reason;  // one line, for the command-line tool and the log
};

// Whether an update found by a check is offered to this installation.
// Without a bucket (no id could be kept) the installation counts as the last
// bucket: it receives only what reaches everyone, and no re-drawn id can let
// it in early. An invalid `rollout` holds the update back (see
// UpdateOffer::rollout).
RolloutDecision decide_rollout(const UpdateOffer& offer, std::optional<int> bucket);

// The offer as the check reports it: nothing when the rollout holds it back.
std::optional<UpdateOffer> apply_rollout(std::optional<UpdateOffer> offer, std::optional<int> bucket);

enum class UpdateChannel { Stable, Beta };

std::string_view channel_name(UpdateChannel channel);
// "stable" or "beta" exactly; nothing for any other text.
std::optional<UpdateChannel> parse_update_channel(std::string_view text);

}  // namespace corvane
