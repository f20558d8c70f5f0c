/*
 * Pins how a command's JSON arguments are decoded and how commands are registered and found. A
 * decoding test wraps an object in Args under the command name "demo", asks for an argument by
 * type, and compares the value or the complete rejection text, which names command, argument and
 * reason. Channels come from a factory handed to Args, so a test can see which id reached it. The
 * last test turns to the table, where a name is matched exactly and can be registered once.
 */
#include "app/surface/command_table.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Remembers the id the factory was called with; send() drops the message and reports success.
class RecordingChannel final : public Channel {
 public:
  explicit RecordingChannel(std::uint64_t id) : id(id) {}
  bool send(const Json&) override { return true; }
  std::uint64_t id;
};

// The object may be a temporary that dies at the end of the full expression, so callers ask for
// the argument within the expression that calls this.
Args args_of(const Json& object) {
  return Args("demo", object, [](std::uint64_t id) { return std::make_shared<RecordingChannel>(id); });
}

// Returns the text of the ArgumentError that decode throws. The fallback equals none of the
// expected texts, so a decode that wrongly succeeds fails the comparison; other exceptions pass
// through and fail the test.
std::string error_of(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const ArgumentError& e) {
    return e.what();
  }
  return "(decoded)";
}

TEST(Args, RequiredStringNamesTheArgumentInItsRejection) {
  const Json object = Json::parse(R"({"url": "https://a.test", "n": 5, "extra": [1]})");
  EXPECT_EQ(args_of(object).string("url"), "https://a.test");
  EXPECT_EQ(error_of([&] { args_of(object).string("missing"); }),
            "命令 demo 的参数 missing 无效：缺少必填参数");
  EXPECT_EQ(error_of([&] { args_of(object).string("n"); }), "命令 demo 的参数 n 无效：应为字符串");
  // A member that is present but null counts as the wrong type, not as missing.
  EXPECT_EQ(error_of([&] { args_of(Json::parse(R"({"url": null})")).string("url"); }),
            "命令 demo 的参数 url 无效：应为字符串");
}

TEST(Args, OptionalMembersMayBeAbsentOrNull) {
  const Json object = Json::parse(R"({"url": null, "enabled": false, "bad": 1})");
  EXPECT_EQ(args_of(object).optional_string("url"), std::nullopt);
  EXPECT_EQ(args_of(object).optional_string("absent"), std::nullopt);
  // An empty optional is not equal to false, so this tells a given false from an absent member.
  EXPECT_EQ(args_of(object).optional_bool("enabled"), false);
  EXPECT_EQ(args_of(object).optional_bool("absent"), std::nullopt);
  EXPECT_EQ(error_of([&] { args_of(object).optional_string("bad"); }),
            "命令 demo 的参数 bad 无效：应为字符串");
  EXPECT_EQ(error_of([&] { args_of(object).optional_bool("bad"); }),
            "命令 demo 的参数 bad 无效：应为布尔值");
  EXPECT_EQ(error_of([&] { args_of(Json::parse(R"({"b": "true"})")).optional_bool("b"); }),
            "命令 demo 的参数 b 无效：应为布尔值");
}

TEST(Args, Int64AcceptsOnlyIntegralNumbersInSignedRange) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> value;
  };
  // The JSON library stores non-negative integers as unsigned, so the upper bound needs a check of
  // its own: 18446744073709551615 merely cast to signed would become -1. 1.0 is refused because it
  // is stored as floating point, whatever its value.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},   // one above: stored unsigned
      {"18446744073709551615", std::nullopt},
      {"1.5", std::nullopt},
      {"1.0", std::nullopt},
      {"1e30", std::nullopt},
      {"\"42\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    // The case text is spliced in as raw JSON, so "\"42\"" arrives as a string and 42 as a number.
    const Json object = Json::parse(std::string(R"({"id": )") + c.json + "}");
    if (c.value) {
      EXPECT_EQ(args_of(object).int64("id"), *c.value) << c.json;
    } else {
      EXPECT_EQ(error_of([&] { args_of(object).int64("id"); }),
                "命令 demo 的参数 id 无效：应为 64 位整数")
          << c.json;
    }
  }
  EXPECT_EQ(error_of([&] { args_of(Json::object()).int64("id"); }),
            "命令 demo 的参数 id 无效：缺少必填参数");
}

TEST(Args, ObjectAndAnyValue) {
  const Json object = Json::parse(R"({"req": {"q": "x"}, "user": null, "list": []})");
  EXPECT_EQ(args_of(object).object("req").at("q"), "x");
  EXPECT_EQ(error_of([&] { args_of(object).object("list"); }), "命令 demo 的参数 list 无效：应为对象");
  EXPECT_EQ(error_of([&] { args_of(object).object("none"); }),
            "命令 demo 的参数 none 无效：缺少必填参数");
  // any() returns a pointer so that a member holding null (a pointer to a null value) differs from
  // an absent one (nullptr).
  ASSERT_NE(args_of(object).any("user"), nullptr);
  EXPECT_TRUE(args_of(object).any("user")->is_null());
  EXPECT_EQ(args_of(object).any("none"), nullptr);
}

TEST(Args, ChannelIsAnObjectWithAnUnsignedId) {
  const Json good = Json::parse(R"({"onEvent": {"__corvane_channel__": 12}})");
  auto channel = args_of(good).channel("onEvent");
  ASSERT_NE(channel, nullptr);
  // The cast holds because the factory in args_of makes nothing but RecordingChannel.
  EXPECT_EQ(static_cast<RecordingChannel&>(*channel).id, 12u);

  for (const char* bad : {R"({"onEvent": 12})", R"({"onEvent": {}})",
                          R"({"onEvent": {"__corvane_channel__": -1}})",
                          R"({"onEvent": {"__corvane_channel__": "12"}})",
                          R"({"onEvent": {"__corvane_channel__": 1.5}})"}) {
    EXPECT_EQ(error_of([&] { args_of(Json::parse(bad)).channel("onEvent"); }),
              "命令 demo 的参数 onEvent 无效：应为通道")
        << bad;
  }
}

TEST(CommandTable, FindsExactNamesAndRefusesDoubleRegistration) {
  CommandTable table;
  table.add<NoArgs>("get_settings", Runs::MainThread,
                    [](AppContext&, NoArgs) -> CommandOutcome { return Json(nullptr); });
  ASSERT_NE(table.find("get_settings"), nullptr);
  EXPECT_EQ(table.find("get_settings")->runs, Runs::MainThread);
  EXPECT_EQ(table.find("Get_Settings"), nullptr);
  EXPECT_EQ(table.find("get_settings "), nullptr);
  // The name alone decides: a second registration throws even with another thread choice and
  // another handler.
  EXPECT_THROW(table.add<NoArgs>("get_settings", Runs::Worker,
                                 [](AppContext&, NoArgs) -> CommandOutcome { return Json(1); }),
               std::logic_error);
}

}  // namespace
}  // namespace corvane
