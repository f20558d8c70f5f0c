#include "core/text.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  // No-break space, ideographic space, line separator, NEL, vertical tab.
  EXPECT_EQ(trim("\u00A0\u3000x\u2028\u0085\v"), "x");
  // Zero-width space and BOM are not White_Space.
  EXPECT_EQ(trim("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
  EXPECT_EQ(trim(" \u3000 "), "");
  EXPECT_EQ(trim(""), "");
  // Invalid bytes stop the trim instead of being eaten.
  EXPECT_EQ(trim(" \xC3 "), "\xC3");
  EXPECT_EQ(trim(" 中文 "), "中文");
}

TEST(AsciiLower, LeavesNonAsciiAlone) {
  EXPECT_EQ(ascii_lower("HTTP://Ä.Example"), "http://Ä.example");
}

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii text, long enough for the word loop", true,
       "plain ascii text, long enough for the word loop"},
      {"中文 ✓ 😀", true, "中文 ✓ 😀"},
      {"a\xFF" "b", false, "a\uFFFD" "b"},
      // Truncated three-byte sequence: one replacement for the maximal subpart.
      {"\xE4\xB8", false, "\uFFFD"},
      {"\xE4\xB8x", false, "\uFFFDx"},
      // Overlong encoding and surrogates: one replacement per byte.
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},
      // Lone continuation bytes after valid text.
      {"abcdefgh\x80\x80", false, "abcdefgh\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, HeadsNeverSplitACharacter) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string by_bytes;
    std::string by_chars;
  };
  const Case cases[] = {
      {"", 3, "", ""},
      {"abc", 3, "abc", "abc"},
      {"abcd", 3, "abc", "abc"},
      // "中" is three bytes: a cut inside it leaves it out whole.
      {"a中b", 2, "a", "a中"},
      {"a中b", 4, "a中", "a中b"},
      {"中文", 5, "中", "中文"},
      // Four-byte character at the end; nothing fits before the first one.
      {"😀😀", 7, "😀", "😀😀"},
      {"😀", 3, "", "😀"},
      {"中文", 0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_head_bytes(c.text, c.limit), c.by_bytes) << c.text << " " << c.limit;
    EXPECT_EQ(utf8_head_chars(c.text, c.limit), c.by_chars) << c.text << " " << c.limit;
  }
}

TEST(Shortened, CutsByCharactersAndLinesWithAnEllipsis) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::size_t lines;
    std::string shown;
  };
  const Case cases[] = {
      {"", 3, 2, ""},
      {"abc", 3, 2, "abc"},
      {"abcd", 3, 2, "abc…"},
      // Characters, not bytes.
      {"中文字", 2, 2, "中文…"},
      {"中文", 2, 2, "中文"},
      {"a\nb", 9, 2, "a\nb"},
      {"a\nb\nc", 9, 2, "a\nb…"},
      {"\n\n\n", 9, 1, "…"},
      // Ill-formed bytes are replaced, also in the kept head.
      {"a\xFF" "b", 9, 2, "a\uFFFD" "b"},
      {"\xE4\xB8", 9, 2, "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortened(c.text, c.chars, c.lines), c.shown) << c.text << " " << c.chars << " " << c.lines;
  }
  EXPECT_EQ(shortened(std::string(10'000'000, 'x'), 4000).size(), 4000 + std::string("…").size());
}

}  // namespace
}  // namespace corvane
