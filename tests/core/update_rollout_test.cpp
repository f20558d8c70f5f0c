// Staged rollouts: the installation's bucket, the manifest's share and the
// decision between them; and the channel in the manifest address.

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/update/check.hpp"
#include "core/update/rollout.hpp"

namespace corvane {
namespace {

const UpdateTarget linux_x64{"linux", "x86_64", "bundle"};

std::string hex_id(std::mt19937_64& random) {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return text;
}

TEST(RolloutBucket, IsAFixedFunctionOfTheId) {
  struct Case {
    const char* id;
    std::optional<int> bucket;
  };
  // The first 64 bits, modulo 100: the same on every run and every machine.
  const Case cases[] = {
      {"0000000000000000ffffffffffffffff", 0},
      {"0000000000000063ffffffffffffffff", 99},
      {"00000000000000640000000000000000", 0},
      {"ffffffffffffffff0000000000000000", 15},  // 18446744073709551615 % 100
      {"0123456789abcdef0123456789abcdef", 95},  // 0x0123456789abcdef % 100
      {"", std::nullopt},
      {"0000000000000000ffffffffffffffff0", std::nullopt},
      {"0000000000000000fffffffffffffff", std::nullopt},
      {"0000000000000000FFFFFFFFFFFFFFFF", std::nullopt},
      {"0000000000000000ffffffffffffffgf", std::nullopt},
      {" 000000000000000ffffffffffffffff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rollout_bucket(c.id), c.bucket) << c.id;

  // The same id always lands in the same bucket.
  std::mt19937_64 random(19);
  for (int i = 0; i < 100; ++i) {
    const std::string id = hex_id(random);
    EXPECT_EQ(rollout_bucket(id), rollout_bucket(std::string(id))) << id;
  }
}

// Every bucket gets a fair share: with n ids per bucket on average, a
// bucket's count lies within 7 standard deviations, which a sound spread
// misses far less often than once in a trillion runs, while a skew (a
// bucket never used, half the ids in a few buckets) fails at once.
void expect_even_spread(const std::array<int, rollout_buckets>& counts, int per_bucket) {
  const double deviation = 7 * std::sqrt(per_bucket * 0.99);
  for (int b = 0; b < rollout_buckets; ++b) {
    EXPECT_GT(counts[b], per_bucket - deviation) << "bucket " << b;
    EXPECT_LT(counts[b], per_bucket + deviation) << "bucket " << b;
  }
}

TEST(RolloutBucket, SpreadsIdsEvenly) {
  // Ids from a seeded generator: the same verdict on every run.
  std::mt19937_64 random(2026);
  std::array<int, rollout_buckets> seeded{};
  for (int i = 0; i < 100 * 1000; ++i) ++seeded[*rollout_bucket(hex_id(random))];
  expect_even_spread(seeded, 1000);

  // Ids as installations draw them.
  std::array<int, rollout_buckets> drawn{};
  std::set<std::string> seen;
  for (int i = 0; i < 100 * 200; ++i) {
    const std::string id = new_installation_id();
    ASSERT_EQ(id.size(), installation_id_length);
    const auto bucket = rollout_bucket(id);
    ASSERT_TRUE(bucket) << id;
    ++drawn[*bucket];
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u * 200u);
  expect_even_spread(drawn, 200);
}

UpdateOffer offer_with(RolloutShare share, bool forced) {
  UpdateOffer offer;
  offer.update.version = "1.2.0";
  offer.forced = forced;
  offer.rollout = share;
  return offer;
}

TEST(RolloutDecision, OffersBelowTheShareAndForcedAlways) {
  const RolloutShare absent{}, none{0, false}, half{50, false}, all{100, false}, invalid{std::nullopt, true};
  struct Case {
    RolloutShare share;
    bool forced;
    std::optional<int> bucket;
    bool offered;
    const char* reason;
  };
  const Case cases[] = {
      {absent, false, 0, true, "no rollout: offered to every installation"},
      {absent, false, 99, true, "no rollout: offered to every installation"},
      {absent, false, std::nullopt, true, "no rollout: offered to every installation"},
      {none, false, 0, false, "bucket 0 is not below rollout 0: held back"},
      {half, false, 0, true, "bucket 0 is below rollout 50: offered"},
      {half, false, 49, true, "bucket 49 is below rollout 50: offered"},
      {half, false, 50, false, "bucket 50 is not below rollout 50: held back"},
      {half, false, 99, false, "bucket 99 is not below rollout 50: held back"},
      // Without an id the installation waits for the whole rollout.
      {half, false, std::nullopt, false, "no installation id, counted as bucket 99 is not below rollout 50: held back"},
      {all, false, 99, true, "bucket 99 is below rollout 100: offered"},
      {all, false, std::nullopt, true, "no installation id, counted as bucket 99 is below rollout 100: offered"},
      {invalid, false, 0, false, "the manifest's rollout is not an integer from 0 to 100: held back"},
      {none, true, 99, true, "forced update, the rollout does not apply"},
      {half, true, 99, true, "forced update, the rollout does not apply"},
      {invalid, true, std::nullopt, true, "forced update, the rollout does not apply"},
  };
  for (const auto& c : cases) {
    const UpdateOffer offer = offer_with(c.share, c.forced);
    const RolloutDecision decision = decide_rollout(offer, c.bucket);
    EXPECT_EQ(decision.offered, c.offered) << c.reason;
    EXPECT_EQ(decision.reason, c.reason);
    EXPECT_EQ(apply_rollout(offer, c.bucket).has_value(), c.offered) << c.reason;
  }
  EXPECT_FALSE(apply_rollout(std::nullopt, 0));
}

TEST(RolloutShare, IsReadFromTheManifestWithoutFailingIt) {
  struct Case {
    const char* member;  // inserted into the manifest
    RolloutShare share;
  };
  const Case cases[] = {
      {"", {}},
      {R"(,"rollout":null)", {}},
      {R"(,"rollout":0)", {0, false}},
      {R"(,"rollout":50)", {50, false}},
      {R"(,"rollout":100)", {100, false}},
      {R"(,"rollout":101)", {std::nullopt, true}},
      {R"(,"rollout":-1)", {std::nullopt, true}},
      {R"(,"rollout":18446744073709551650)", {std::nullopt, true}},
      {R"(,"rollout":12.5)", {std::nullopt, true}},
      {R"(,"rollout":50.0)", {std::nullopt, true}},
      {R"(,"rollout":"50")", {std::nullopt, true}},
      {R"(,"rollout":true)", {std::nullopt, true}},
      {R"(,"rollout":[50])", {std::nullopt, true}},
  };
  for (const auto& c : cases) {
    const std::string manifest =
        std::string(R"({"version":"1.2.0","url":"https://dl.example/p","signature":"s")") + c.member + "}";
    auto read = read_manifest(manifest, "1.1.0", linux_x64);
    ASSERT_TRUE(read && *read) << c.member << (read ? "" : read.error());
    EXPECT_EQ((*read)->rollout, c.share) << c.member;
  }
}

TEST(UpdateChannel, FillsTheChannelPlaceholder) {
  struct Case {
    const char* endpoint;
    UpdateChannel channel;
    const char* url;
  };
  const Case cases[] = {
      {"https://u.example/{{channel}}/latest.json", UpdateChannel::Stable, "https://u.example/stable/latest.json"},
      {"https://u.example/{{channel}}/latest.json", UpdateChannel::Beta, "https://u.example/beta/latest.json"},
      {"https://u.example/%7B%7Bchannel%7D%7D/{{target}}?c={{channel}}", UpdateChannel::Beta,
       "https://u.example/beta/linux?c=beta"},
      {"https://{{channel}}.u.example/latest.json", UpdateChannel::Beta, "https://beta.u.example/latest.json"},
      // No placeholder: the address is used as it is, whatever the channel.
      {"https://u.example/latest.json", UpdateChannel::Beta, "https://u.example/latest.json"},
  };
  for (const auto& c : cases) {
    auto request = build_update_request(c.endpoint, "1.1.0", linux_x64, c.channel);
    ASSERT_TRUE(request) << c.endpoint << ": " << request.error();
    EXPECT_EQ(request->url, c.url);
    // Nothing of the installation travels with the request.
    EXPECT_EQ(request->headers, std::vector<std::string>{"Accept: application/json"});
  }
  // The default is the stable channel.
  EXPECT_EQ(build_update_request("https://u.example/{{channel}}", "1.1.0", linux_x64)->url,
            "https://u.example/stable");

  EXPECT_EQ(parse_update_channel("stable"), UpdateChannel::Stable);
  EXPECT_EQ(parse_update_channel("beta"), UpdateChannel::Beta);
  for (const char* bad : {"", "Beta", " beta", "nightly"}) EXPECT_FALSE(parse_update_channel(bad)) << bad;
  EXPECT_EQ(channel_name(UpdateChannel::Beta), "beta");
  EXPECT_EQ(channel_name(UpdateChannel::Stable), "stable");
}

}  // namespace
}  // namespace corvane
