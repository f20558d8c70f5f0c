// The update check's request, its decision over the reply, and the result
// as the page sees it.

#include <gtest/gtest.h>

#include "core/update/check.hpp"

namespace corvane {
namespace {

const UpdateTarget linux_x64{"linux", "x86_64", "bundle"};
constexpr const char* manifest_120 = R"({"version":"1.2.0","url":"https://dl.example/p","signature":"s"})";

TEST(UpdateCheckRequest, ReplacesPlaceholdersPlainAndEncoded) {
  struct Case {
    const char* endpoint;
    const char* running;
    const char* url_or_error;
    bool ok;
  };
  const Case cases[] = {
      // The URL parser percent-encodes the braces of a path; both forms go.
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "1.1.0",
       "https://u.example/linux/x86_64/1.1.0?b=bundle", true},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D&v2={{current_version}}",
       "1.1.0-rc.1+b.7", "https://u.example/linux-x86_64?v=1.1.0-rc.1+b.7&v2=1.1.0-rc.1+b.7", true},
      {"https://{{target}}.u.example/latest.json", "1.1.0", "https://linux.u.example/latest.json", true},
      {" https://U.example/latest.json ", "1.1.0", "https://u.example/latest.json", true},
      {"https://u.example/{{unknown}}", "1.1.0", "https://u.example/%7B%7Bunknown%7D%7D", true},
      {"http://u.example/latest.json", "1.1.0", "the update endpoint must be an https address", false},
      {"file:///etc/passwd", "1.1.0", "the update endpoint must be an https address", false},
      {"u.example/latest.json", "1.1.0", "relative URL without a base", false},
      {"https://u.example/{{current_version}}", "1.1.0/../../admin",
       "the running version `1.1.0/../../admin` is not a valid version", false},
  };
  for (const auto& c : cases) {
    auto request = build_update_request(c.endpoint, c.running, linux_x64);
    ASSERT_EQ(request.ok(), c.ok) << c.endpoint;
    if (!c.ok) {
      EXPECT_EQ(request.error(), c.url_or_error);
      continue;
    }
    EXPECT_EQ(request->url, c.url_or_error);
    EXPECT_EQ(request->method, http::Request::Method::Get);
    EXPECT_EQ(request->headers, std::vector<std::string>{"Accept: application/json"});
    EXPECT_EQ(request->time_limit, std::chrono::seconds(20));
    EXPECT_FALSE(request->body);
  }
}

TEST(UpdateCheckReply, StatusDecidesBeforeTheBody) {
  struct Case {
    long status;
    const char* body;
    const char* offered_or_error;  // "" for no update
    bool ok;
  };
  const Case cases[] = {
      {200, manifest_120, "1.2.0", true},
      {203, manifest_120, "1.2.0", true},
      {204, "not json at all", "", true},
      {200, R"({"version":"1.1.0","url":"https://dl.example/p","signature":"s"})", "", true},
      {200, "", "the updater response is not valid JSON: ", false},
      {304, manifest_120, "the update server answered with status 304", false},
      {404, manifest_120, "the update server answered with status 404", false},
      {500, "", "the update server answered with status 500", false},
  };
  for (const auto& c : cases) {
    auto reply = decide_update_reply(c.status, c.body, "1.1.0", linux_x64);
    ASSERT_EQ(reply.ok(), c.ok) << c.status;
    if (!c.ok) {
      EXPECT_TRUE(reply.error().starts_with(c.offered_or_error)) << reply.error();
    } else if (*c.offered_or_error == '\0') {
      EXPECT_FALSE(*reply) << c.status;
    } else {
      ASSERT_TRUE(*reply) << c.status;
      EXPECT_EQ((*reply)->update.version, c.offered_or_error);
    }
  }
}

TEST(UpdateCheckResult, JsonMembersInOrder) {
  UpdateOffer offer;
  offer.update = UpdateRecord{"1.2.0", "1.1.0", {}, "2026-03-01 09:30:00 +08:00", "https://dl.example/p", "s", "{}"};
  offer.forced = true;
  EXPECT_EQ(to_json(UpdateCheckResult::available(offer)).dump(),
            R"({"status":"available","reason":null,"info":{"version":"1.2.0","current_version":"1.1.0",)"
            R"("notes":null,"pub_date":"2026-03-01 09:30:00 +08:00","forced":true}})");
  offer.update.notes = "说明";
  offer.forced = false;
  EXPECT_EQ(to_json(UpdateCheckResult::available(offer))["info"]["notes"], "说明");
  EXPECT_EQ(to_json(UpdateCheckResult::none()).dump(), R"({"status":"none","reason":null,"info":null})");
  EXPECT_EQ(to_json(UpdateCheckResult::disabled("已在设置中关闭")).dump(),
            R"({"status":"disabled","reason":"已在设置中关闭","info":null})");
}

}  // namespace
}  // namespace corvane
