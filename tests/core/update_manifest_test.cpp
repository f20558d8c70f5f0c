// The update manifest: field rules and their texts, the target keys, the
// forced rule and the publication date reader.

#include <gtest/gtest.h>

#include <string>

#include "core/update/manifest.hpp"
#include "core/update/rfc3339.hpp"

namespace corvane {
namespace {

// Fixed rather than taken from build_target(), so the manifest tests give the same result on any
// machine.
const UpdateTarget linux_x64{"linux", "x86_64", "bundle"};
// The manifest reader hands the signature on as text; other rows get by with "s", so nothing here
// depends on its content.
constexpr const char* sig = "c2lnbmF0dXJl";

TEST(UpdateTarget, KeysAndThisBuild) {
  // The order matters: the key with the bundle type is looked up first and the plain os-arch key
  // is the fallback.
  EXPECT_EQ(linux_x64.keys(), (std::vector<std::string>{"linux-x86_64-bundle", "linux-x86_64"}));
  const UpdateTarget here = build_target();
  EXPECT_EQ(here.os, "linux");
  EXPECT_EQ(here.bundle_type, "bundle");
#if defined(__x86_64__)
  EXPECT_EQ(here.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(here.arch, "aarch64");
#endif
}

TEST(UpdateManifest, DecidesAgainstTheRunningVersion) {
  // One manifest against one running version. The value of forced is compared only when an update
  // is offered.
  struct Case {
    const char* name;
    std::string manifest;
    const char* running;
    const char* offered;  // nullptr: no update
    bool forced;
  };
  // The tail begins with a comma and closes the object, so the members put before it must not be
  // empty. For "version":"1.2.0" the result is {"version":"1.2.0","url":…,"signature":…}.
  const std::string tail = std::string(R"(,"url":"https://dl.example/p.tar.gz","signature":")") + sig + "\"}";
  auto with = [&](const std::string& members) { return "{" + members + tail; };
  // Versions follow Semantic Versioning, where 1.2.0-rc.1 comes before 1.2.0, but build metadata
  // also breaks a tie, so 1.1.0+2 is newer than 1.1.0+1. An update is forced when the running
  // version is strictly below the minimum: 1.1.0 against 1.2.0 is, 1.1.0 against 1.1.0 is not. A
  // minimum that is no full version counts as absent instead of failing the manifest.
  const Case cases[] = {
      {"newer", with(R"("version":"1.2.0")"), "1.1.0", "1.2.0", false},
      {"leading v dropped", with(R"("version":"v1.2.0")"), "1.1.0", "1.2.0", false},
      {"equal is none", with(R"("version":"1.1.0")"), "1.1.0", nullptr, false},
      {"older is none (no roll-back)", with(R"("version":"1.0.9")"), "1.1.0", nullptr, false},
      {"release after its pre-release", with(R"("version":"1.2.0")"), "1.2.0-rc.1", "1.2.0", false},
      {"pre-release before release is none", with(R"("version":"1.2.0-rc.1")"), "1.2.0", nullptr, false},
      {"build metadata decides last", with(R"("version":"1.1.0+2")"), "1.1.0+1", "1.1.0+2", false},
      {"forced: running below minimum (with v)",
       with(R"("version":"1.3.0","min_supported_version":"v1.2.0")"), "1.1.0", "1.3.0", true},
      {"equal minimum is supported", with(R"("version":"1.3.0","min_supported_version":"1.1.0")"), "1.1.0",
       "1.3.0", false},
      {"two-part minimum ignored", with(R"("version":"1.3.0","min_supported_version":"1.2")"), "1.1.0", "1.3.0",
       false},
      {"number minimum ignored", with(R"("version":"1.3.0","min_supported_version":2)"), "1.1.0", "1.3.0", false},
      {"null minimum ignored", with(R"("version":"1.3.0","min_supported_version":null)"), "1.1.0", "1.3.0",
       false},
      {"minimum only counts with an update", with(R"("version":"1.1.0","min_supported_version":"9.0.0")"),
       "1.1.0", nullptr, false},
  };
  for (const auto& c : cases) {
    // The result has two layers: the outer one fails for a bad manifest, the inner one is empty
    // when there is nothing to install. "No update" is therefore a success.
    auto read = read_manifest(c.manifest, c.running, linux_x64);
    ASSERT_TRUE(read) << c.name << ": " << read.error();
    if (c.offered == nullptr) {
      EXPECT_FALSE(*read) << c.name;
      continue;
    }
    ASSERT_TRUE(*read) << c.name;
    EXPECT_EQ((*read)->update.version, c.offered) << c.name;
    EXPECT_EQ((*read)->forced, c.forced) << c.name;
  }
}

TEST(UpdateManifest, KeepsTheWholeRecord) {
  // The bundle key wins although it stands second, and the url at the top level is passed over.
  // The darwin entry has an http address and no signature, yet does no harm, because entries for
  // other targets are not checked. The \n in the raw string is a JSON escape, so the notes read
  // back with a real line break.
  const std::string text = std::string(R"({"version":"v2.0.0","notes":"修复\n问题","pub_date":"2026-03-01T09:30:00.5+08:00",)") +
                           R"("platforms":{"linux-x86_64":{"url":"https://DL.example/a b.tgz","signature":"s1"},)" +
                           R"("linux-x86_64-bundle":{"url":"https://dl.example/b.tgz","signature":"s2"},)" +
                           R"("darwin-aarch64-app":{"url":"http://x"}},"url":"https://ignored.example/","extra":[1]})";
  auto read = read_manifest(text, "1.1.0", linux_x64);
  ASSERT_TRUE(read && *read) << (read ? "none" : read.error());
  // The version loses its "v", the date is put in display form with its fraction and offset kept,
  // and the last field holds the manifest text exactly as received.
  const UpdateRecord expected{"2.0.0", "1.1.0", "修复\n问题", "2026-03-01 09:30:00.5 +08:00",
                               "https://dl.example/b.tgz", "s2", text};
  EXPECT_EQ((*read)->update, expected);

  // Only the os-arch entry: taken, its URL in normal form.
  auto fallback = read_manifest(
      R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://DL.example/a b.tgz","signature":"s1"}}})",
      "1.1.0", linux_x64);
  ASSERT_TRUE(fallback && *fallback);
  // Normal form means a lower-case host and the space written as %20.
  EXPECT_EQ((*fallback)->update.download_url, "https://dl.example/a%20b.tgz");
  EXPECT_EQ((*fallback)->update.signature, "s1");
  // Fields the manifest does not have stay empty instead of becoming empty strings.
  EXPECT_FALSE((*fallback)->update.notes);
  EXPECT_FALSE((*fallback)->update.pub_date);
}

TEST(UpdateManifest, RefusesWithTheUpdaterTexts) {
  // The error is the beginning of the expected text, not necessarily the whole of it.
  struct Case {
    std::string manifest;
    std::string error;
  };
  // Members without braces, so a row can put them after its own or use them alone.
  const std::string ok_package = R"("url":"https://dl.example/p","signature":"s")";
  // In the row with only a darwin platform a usable package stands at the top level, yet the
  // manifest is refused: once `platforms` is there, the top level is no fallback. A null signature
  // counts as not set, while a wrong type is named as such. The nesting row has 300 levels against
  // a limit of 256. The last row is one byte too long and blank, so its text shows that the size
  // is tested before the JSON is read.
  const Case cases[] = {
      {R"({"version":"1.2.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://dl.example/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://dl.example/p","signature":null})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","platforms":{"darwin-aarch64":{}},)" + ok_package + "}",
       "the platform `linux-x86_64-bundle` (or `linux-x86_64`) was not found in the response `platforms` object"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":"https://dl.example/p"}})",
       "invalid value for `platforms.linux-x86_64`: expected an object"},
      {R"({"version":"1.2.0","platforms":[]})", "invalid value for `platforms`: expected an object"},
      {"{" + ok_package + "}", "the `version` field was not set on the updater response"},
      {R"({"version":120,)" + ok_package + "}", "invalid value for `version`: expected a string"},
      {R"({"version":"1.2",)" + ok_package + "}", "invalid value for `version`: not a Semantic Versioning version"},
      {R"({"version":"1.2.0","notes":5,)" + ok_package + "}", "invalid value for `notes`: expected a string"},
      {R"({"version":"1.2.0","pub_date":"2026-02-30T00:00:00Z",)" + ok_package + "}",
       "invalid value for `pub_date`: the day is out of range for the month"},
      {R"({"version":"1.2.0","pub_date":1,)" + ok_package + "}", "invalid value for `pub_date`: expected a string"},
      {R"({"version":"1.2.0","url":"http://dl.example/p","signature":"s"})",
       "invalid value for `url`: the package address must be an https address"},
      {R"({"version":"1.2.0","url":"https://[::1","signature":"s"})", "invalid value for `url`: invalid IPv6 address"},
      // Checked even when nothing newer is offered.
      {R"({"version":"1.0.0","url":"ftp://dl.example/p","signature":"s"})",
       "invalid value for `url`: the package address must be an https address"},
      {"[1]", "the updater response is not a JSON object"},
      {"", "the updater response is not valid JSON: "},
      {std::string(300, '[') + std::string(300, ']'), "the updater response is not valid JSON: JSON 嵌套超过 256 层，已拒绝读取"},
      {std::string(max_manifest_bytes + 1, ' '), "the updater response is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    auto read = read_manifest(c.manifest, "1.1.0", linux_x64);
    // The manifest is cut in the message because one of them is larger than 1 MiB.
    ASSERT_FALSE(read) << c.manifest.substr(0, 100);
    // A prefix is enough since the parser adds its own detail after "not valid JSON: ".
    EXPECT_TRUE(read.error().starts_with(c.error)) << read.error();
  }
  // The manifest is good here, so the error can only be about the running version, which must be
  // valid even though nobody but this program supplies it.
  auto bad_running = read_manifest(R"({"version":"1.2.0",)" + ok_package + "}", "dev", linux_x64);
  ASSERT_FALSE(bad_running);
  EXPECT_EQ(bad_running.error(), "the running version `dev` is not a valid version");
}

TEST(Rfc3339, ReadsStrictlyAndShowsDateFirst) {
  // The second text is the display form when ok is true and the error otherwise.
  struct Case {
    const char* text;
    const char* shown_or_error;
    bool ok;
  };
  // The leap year rows cover the century rule: 2000 is divisible by 400 and has a 29 February,
  // 1900 is not and has none. Second 60 is let through as a leap second, 61 is not. Nine fraction
  // digits are the most, and they are shown as written. "Z" appears as +00:00. Full-width digits
  // are refused like any other character that is not an ASCII digit.
  const Case cases[] = {
      {"2026-03-01T09:30:00Z", "2026-03-01 09:30:00 +00:00", true},
      {"2026-03-01t09:30:00z", "2026-03-01 09:30:00 +00:00", true},
      {"2026-03-01 09:30:00-05:30", "2026-03-01 09:30:00 -05:30", true},
      {"2024-02-29T23:59:60.123456789+14:00", "2024-02-29 23:59:60.123456789 +14:00", true},
      {"2000-02-29T00:00:00Z", "2000-02-29 00:00:00 +00:00", true},
      {"1900-02-29T00:00:00Z", "the day is out of range for the month", false},
      {"2026-04-31T00:00:00Z", "the day is out of range for the month", false},
      {"2026-13-01T00:00:00Z", "the month is out of range", false},
      {"2026-00-01T00:00:00Z", "the month is out of range", false},
      {"2026-01-01T24:00:00Z", "the hour is out of range", false},
      {"2026-01-01T00:60:00Z", "the minute is out of range", false},
      {"2026-01-01T00:00:61Z", "the second is out of range", false},
      {"2026-01-01", "expected 'T' between the date and the time", false},
      {"2026-01-01T00:00:00", "expected a UTC offset ('Z' or +HH:MM) after the time", false},
      {"2026-01-01T00:00:00+0800", "expected ':' in the UTC offset", false},
      {"2026-01-01T00:00:00+24:00", "the offset hour is out of range", false},
      {"2026-01-01T00:00:00.Z", "expected digits after the decimal point", false},
      {"2026-01-01T00:00:00.1234567890Z", "more than nine digits in the fraction of a second", false},
      {"2026-01-01T00:00:00Z ", "unexpected text after the UTC offset", false},
      {"26-01-01T00:00:00Z", "expected four digits for the year", false},
      {"2026-1-01T00:00:00Z", "expected two digits for the month", false},
      {"２０２６-01-01T00:00:00Z", "expected four digits for the year", false},
      {"", "expected four digits for the year", false},
  };
  for (const auto& c : cases) {
    auto time = parse_rfc3339(c.text);
    // This has to stop the test on a mismatch, because the next line reads the value or the error
    // according to c.ok.
    ASSERT_EQ(time.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? time->display_text() : time.error(), c.shown_or_error) << c.text;
  }
  // The longest text accepted above has 35 characters. Here the length is refused before the
  // fields are looked at, or the error would be about the shape of the date.
  EXPECT_EQ(parse_rfc3339(std::string(65, '1')).error(), "the text is too long for a date-time");
}

}  // namespace
}  // namespace corvane
