// The URL parser against the web-platform-tests URL data (urltestdata.json,
// toascii.json). Each file runs as one test that lists every case that fails,
// so one run shows the whole picture.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/url.hpp"

namespace corvane {
namespace {

using nlohmann::json;

// The directory comes from a macro that the build must define. Both a file that won't open and
// malformed JSON throw, so the calling test fails instead of running on no data.
json load_testdata(const std::string& name) {
  std::ifstream in(std::string(CORVANE_TESTDATA_DIR) + "/" + name);
  if (!in) throw std::runtime_error("cannot open test data " + name);
  return json::parse(in);
}

std::string show(const json& value) { return value.dump(-1, ' ', true); }

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Compares one urltestdata.json entry; returns what differs (empty: passes).
std::string check_url_case(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  std::optional<Url> base;
  // A null base means the input is parsed on its own. The parsed base lives in the outer optional
  // because the parse of the input takes a pointer to it.
  if (entry.at("base").is_string()) {
    auto parsed_base = Url::parse(entry.at("base").get<std::string>());
    // Returns before the failure flag is read, so a bad base counts as a failed case even where
    // the entry expects failure.
    if (!parsed_base) return "base fails to parse: " + std::string(parsed_base.error().message());
    base = std::move(*parsed_base);
  }
  auto url = Url::parse(input, base ? &*base : nullptr);

  // Entries without the flag are expected to parse. For a failure entry only the refusal is
  // checked, not the error message.
  if (entry.value("failure", false)) {
    return url ? "parses to " + show(url->href()) + " but must fail" : "";
  }
  if (!url) return "fails with \"" + std::string(url.error().message()) + "\"";

  // The names double as the JSON keys looked up below, so a misspelt one would be skipped
  // silently, not reported.
  const std::pair<const char*, std::string> actual[] = {
      {"href", url->href()},         {"protocol", url->protocol_api()},
      {"username", url->username()}, {"password", url->password()},
      {"host", url->host_api()},     {"hostname", url->hostname_api()},
      {"port", url->port_api()},     {"pathname", url->pathname()},
      {"search", url->search_api()}, {"hash", url->hash_api()},
      {"origin", url->origin()},
  };
  // Collects every mismatch instead of stopping at the first, so one line shows all the wrong
  // fields of a case.
  std::string differences;
  for (const auto& [field, value] : actual) {
    if (!entry.contains(field)) continue;  // origin is not always given
    const std::string expected = entry.at(field).get<std::string>();
    if (value != expected) {
      differences += std::string(field) + " " + show(value) + " != expected " + show(expected) + "; ";
    }
  }
  // The serialisation must read back as itself.
  auto reparsed = Url::parse(url->href());
  // Parsed without a base, so href has to be a complete URL by itself, even when the input was
  // relative.
  if (!reparsed) {
    differences += "href fails to parse again; ";
  } else if (reparsed->href() != url->href()) {
    differences += "href reparses as " + show(reparsed->href()) + "; ";
  }
  return differences;
}

TEST(UrlWpt, UrlTestData) {
  const json data = load_testdata("urltestdata.json");
  std::vector<std::string> failures;
  int cases = 0;
  for (const json& entry : data) {
    if (!entry.is_object()) continue;  // comments
    ++cases;
    const std::string difference = check_url_case(entry);
    if (!difference.empty()) {
      failures.push_back(show(entry.at("input")) + " base " + show(entry.at("base")) + ": " + difference);
    }
  }
  // Guards against a truncated or emptied data file, which would otherwise pass with no failures;
  // at least 801 objects are needed.
  EXPECT_GT(cases, 800);
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases << " cases fail:\n"
                                << join(failures);
}

TEST(UrlWpt, ToAsciiHosts) {
  const json data = load_testdata("toascii.json");
  std::vector<std::string> failures;
  int cases = 0;
  for (const json& entry : data) {
    if (!entry.is_object()) continue;
    ++cases;
    const std::string input = entry.at("input").get<std::string>();
    auto url = Url::parse("https://" + input + "/x");
    const json& output = entry.at("output");
    // A null output marks a host that must be refused, and there is then no string to compare.
    if (output.is_null()) {
      if (url) failures.push_back(show(entry.at("input")) + " gives host " + show(url->host_api()) + " but must fail");
      continue;
    }
    const std::string expected = output.get<std::string>();
    if (!url) {
      failures.push_back(show(entry.at("input")) + " fails with \"" +
                         std::string(url.error().message()) + "\", expected " + show(output));
    } else if (url->host_api() != expected || url->hostname_api() != expected) {
      failures.push_back(show(entry.at("input")) + " gives host " + show(url->host_api()) +
                         ", expected " + show(output));
    }
  }
  // As above, at least 81 entries must have run for an empty failure list to count.
  EXPECT_GT(cases, 80);
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases << " cases fail:\n"
                                << join(failures);
}

}  // namespace
}  // namespace corvane
