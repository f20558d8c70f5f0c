// The bounded reader for JSON from outside the process.

#include <gtest/gtest.h>

#include <string>

#include "core/json_reader.hpp"

namespace corvane {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(JsonReader, NestingUpToTheLimitIsReadAndBeyondIsRefused) {
  for (const auto& make : {nested_arrays, nested_objects}) {
    auto at_limit = read_json<nlohmann::ordered_json>(make(max_json_depth));
    ASSERT_TRUE(at_limit.ok()) << at_limit.error();
    // The value is usable: writing it out recurses once per level.
    EXPECT_EQ(at_limit->dump().size(), make(max_json_depth).size());

    auto over = read_json<nlohmann::json>(make(max_json_depth + 1));
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().find("嵌套超过 256 层"), std::string::npos) << over.error();
  }
  // Far beyond: refused at once, without building the deep value.
  EXPECT_FALSE(read_json<nlohmann::json>(nested_arrays(200'000)).ok());
  EXPECT_FALSE(read_json<nlohmann::json>(std::string(5'000'000, '[')).ok());
}

TEST(JsonReader, ReadsExactlyOneValue) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : {Case{R"({"a":[1,2,{"b":null}]})", true}, Case{" 42 ", true}, Case{R"("x")", true},
                        Case{"", false}, Case{"{} {}", false}, Case{"{\"a\":1", false},
                        Case{"[1,]", false}, Case{"nul", false}}) {
    auto value = read_json<nlohmann::json>(c.text);
    EXPECT_EQ(value.ok(), c.ok) << c.text;
    if (!value.ok()) {
      EXPECT_FALSE(value.error().empty()) << c.text;
    }
  }
  auto ordered = read_json<nlohmann::ordered_json>(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered.ok());
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})");
}

TEST(JsonReader, FailureTextNamesThePositionButNeverQuotesTheText) {
  for (const char* text : {"hello <script>", "{\"a\": secret-token}", "[1,]"}) {
    auto value = read_json<nlohmann::json>(text);
    ASSERT_FALSE(value.ok()) << text;
    EXPECT_NE(value.error().find("不是有效的 JSON（第 "), std::string::npos) << value.error();
    for (const char* leaked : {"hello", "secret", "parse_error", "last read", "syntax"}) {
      EXPECT_EQ(value.error().find(leaked), std::string::npos) << value.error();
    }
  }
}

TEST(JsonReader, UnpairedSurrogateEscapesReadAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* text;
    std::string title;  // the "t" member as read
  };
  for (const Case& c : {
           Case{R"({"t":"a\ud800b"})", "a" + fffd + "b"},             // high half alone
           Case{R"({"t":"\udc00"})", fffd},                           // low half alone
           Case{R"({"t":"\ud800\ud800\udc00"})", fffd + "\xF0\x90\x80\x80"},  // then a true pair
           Case{R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},     // a pair is untouched
           Case{R"({"t":"\\ud800"})", "\\ud800"},                    // an escaped backslash, no escape
           Case{R"({"t":"x\ud800"})", "x" + fffd},                     // at the end of the string
       }) {
    auto value = read_json<nlohmann::json>(c.text);
    ASSERT_TRUE(value.ok()) << c.text << ": " << value.error();
    EXPECT_EQ((*value)["t"].get<std::string>(), c.title) << c.text;
  }
  // One bad title in a list no longer refuses the list.
  auto list = read_json<nlohmann::json>(R"([{"id":1,"title":"\ud800"},{"id":2,"title":"ok"}])");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ((*list)[1]["title"], "ok");
  // A surrogate escape outside a string is still no JSON.
  EXPECT_FALSE(read_json<nlohmann::json>(R"([\ud800])").ok());
}

// A text passed on as it is must be what read_json would read: the same
// refusals with the same words, the same unpaired surrogates replaced, and
// otherwise the very bytes it came as.
TEST(JsonReader, CheckedTextIsRefusedAsReadingWouldBeAndOtherwiseKeptAsItIs) {
  const struct {
    std::string text;
    std::string kept;  // empty: refused
  } cases[] = {
      {R"( [ {"id" : 1.50, "t":"\u00e9案"} ] )", R"( [ {"id" : 1.50, "t":"\u00e9案"} ] )"},
      {R"({"t":"a\ud800b"})", R"({"t":"a\ufffdb"})"},
      {nested_arrays(max_json_depth), nested_arrays(max_json_depth)},
      {nested_arrays(max_json_depth + 1), ""},
      {"{} {}", ""},
      {"[1,", ""},
      {"\"bad \xff byte\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto checked = check_json(c.text);
    auto read = read_json<nlohmann::json>(c.text);
    ASSERT_EQ(checked.ok(), read.ok());
    if (!checked) {
      EXPECT_TRUE(c.kept.empty());
      EXPECT_EQ(checked.error(), read.error());
      continue;
    }
    EXPECT_EQ(checked->text(), c.kept);
    EXPECT_EQ(nlohmann::json::parse(checked->text()), *read);
  }
}

TEST(JsonReader, MemberNameCheckSeesDepthAndCanRefuse) {
  std::vector<std::pair<std::size_t, std::string>> seen;
  auto value = read_json<nlohmann::json>(R"({"a":{"b":1},"c":[{"d":2}]})", [&](std::size_t depth, std::string_view name) {
    seen.emplace_back(depth, std::string(name));
    return true;
  });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::string>>{{1, "a"}, {2, "b"}, {1, "c"}, {3, "d"}}));

  auto refused = read_json<nlohmann::json>(R"({"a":1,"bad":2})",
                                           [](std::size_t, std::string_view name) { return name != "bad"; });
  EXPECT_FALSE(refused.ok());
}

}  // namespace
}  // namespace corvane
