/*
 * Decides whether this installation is offered an update, and converts channels to and from their
 * names. An id from new_installation_id goes through rollout_bucket to a number, which
 * decide_rollout compares with the manifest's percentage; apply_rollout turns a refusal into no
 * offer. The same id gives the same bucket each time.
 */
#include "core/update/rollout.hpp"

#include <sodium.h>

#include <cstdint>
#include <stdexcept>

namespace corvane {

std::string new_installation_id() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[installation_id_length / 2];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string id;
  id.reserve(installation_id_length);
  for (const unsigned char byte : bytes) {
    // High half first: byte 0xa7 becomes "a7".
    id.push_back(digits[byte >> 4]);
    id.push_back(digits[byte & 0x0f]);
  }
  return id;
}

std::optional<int> rollout_bucket(std::string_view installation_id) {
  if (installation_id.size() != installation_id_length) return std::nullopt;
  // The id is random already: its first 64 bits, reduced, spread evenly
  // (the bias of the reduction is below 1e-17).
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < installation_id.size(); ++i) {
    const char c = installation_id[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Sixteen digits fill the 64 bits. The loop still runs over the rest, so a bad character late
    // in the id is refused too.
    if (i < 16) value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return static_cast<int>(value % rollout_buckets);
}

RolloutDecision decide_rollout(const UpdateOffer& offer, std::optional<int> bucket) {
  const int in_bucket = bucket.value_or(rollout_buckets - 1);
  const std::string bucket_text =
      bucket ? "bucket " + std::to_string(*bucket) : std::string("no installation id, counted as bucket 99");
  // Tested first, so a forced update goes out even when its rollout value is invalid.
  if (offer.forced) return {true, "forced update, the rollout does not apply"};
  if (offer.rollout.invalid) return {false, "the manifest's rollout is not an integer from 0 to 100: held back"};
  if (!offer.rollout.percent) return {true, "no rollout: offered to every installation"};
  const int percent = *offer.rollout.percent;
  // Percent 25 admits buckets 0 to 24; 0 admits none, and bucket 99 needs 100.
  const bool offered = in_bucket < percent;
  return {offered, bucket_text + (offered ? " is below" : " is not below") + " rollout " +
                       std::to_string(percent) + (offered ? ": offered" : ": held back")};
}

std::optional<UpdateOffer> apply_rollout(std::optional<UpdateOffer> offer, std::optional<int> bucket) {
  if (offer && !decide_rollout(*offer, bucket).offered) return std::nullopt;
  return offer;
}

std::string_view channel_name(UpdateChannel channel) {
  return channel == UpdateChannel::Beta ? "beta" : "stable";
}

std::optional<UpdateChannel> parse_update_channel(std::string_view text) {
  if (text == "stable") return UpdateChannel::Stable;
  if (text == "beta") return UpdateChannel::Beta;
  return std::nullopt;
}

}  // namespace corvane
