// Texts an application controls, shown as text: control and bidirectional
// formatting characters as escapes, everything else as it is.
#include "engine/value/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

std::string Shown(const std::string& text, int stopAfter = -1) {
  struct Out {
    std::string text;
    int parts = 0;
    int stopAfter = -1;
  } out{.text = {}, .parts = 0, .stopAfter = stopAfter};
  const int rc = WriteShownText(
      text.data(), static_cast<int32_t>(text.size()),
      [](void* data, const char* part, int32_t n) {
        auto* o = static_cast<Out*>(data);
        if (o->parts++ == o->stopAfter) return 7;
        o->text.append(part, static_cast<size_t>(n));
        return 0;
      },
      &out);
  if (rc != 0) out.text += "|" + std::to_string(rc);
  return out.text;
}

TEST(ShownText, ControlAndBidiCharactersBecomeEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      // A title-setting sequence and a bell: nothing a terminal acts on.
      {"a\x1B]0;title\x07" "b", "a\\x1B]0;title\\x07b"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7F", "del\\x7F"},
      // Line ends and tabs stay; a carriage return only before a line feed.
      {"one\ntwo\tthree\r\nfour", "one\ntwo\tthree\r\nfour"},
      {"back\rover", "back\\x0Dover"},
      {"end\r", "end\\x0D"},
      // C1 controls (CSI U+009B) and the bidirectional formatting characters.
      {"\xC2\x9B" "2J", "\\u009B2J"},
      {"x\xE2\x80\xAEy", "x\\u202Ey"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
      {"\xE2\x81\xA6\xE2\x81\xA9", "\\u2066\\u2069"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
      // Other characters, and damaged or cut sequences, stand as they are.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\xA0", "\xC2\xA0"},
      {"\xE2\x80\xAF", "\xE2\x80\xAF"},
      {"cut \xE2\x80", "cut \xE2\x80"},
      {"\xE2\x80\x41", "\xE2\x80\x41"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.text), c.shown) << c.text;
}

TEST(ShownText, AFailedWriteStopsAndIsReturned) {
  EXPECT_EQ(Shown("a\x1B" "b\x1B" "c", 1), "a|7");
  EXPECT_EQ(Shown("abc", 0), "|7");
}

// Hosts that take a C text (the runtime's messages, the status bar) cut
// the message at its first NUL: the shown form keeps it whole, cut only
// where the buffer ends, and never inside an escape or a character.
TEST(ShownText, CopyKeepsNulCharactersAndCutsWhole) {
  struct Case {
    std::string text;
    int32_t capacity;
    std::string shown;
    bool cut;
  };
  const Case cases[] = {
      {std::string("a\0b", 3), 16, "a\\x00b", false},
      {"plain", 6, "plain", false},
      {"plain", 5, "plai", true},
      {"ab\x1B", 6, "ab", true},
      {"ab\x1B", 7, "ab\\x1B", false},
      {"x\xE2\x82\xAC", 4, "x", true},
      {"x\xE2\x82\xAC", 5, "x\xE2\x82\xAC", false},
      {"", 1, "", false},
      // Shown again, a shown text stays as it is.
      {"a\\x00b \\u202E", 32, "a\\x00b \\u202E", false},
  };
  for (const Case& c : cases) {
    std::string buffer(static_cast<size_t>(c.capacity), '#');
    bool cut = !c.cut;
    const int32_t n = CopyShownText(c.text.data(), static_cast<int32_t>(c.text.size()),
                                    buffer.data(), c.capacity, &cut);
    EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(n)), c.shown) << c.text;
    EXPECT_EQ(buffer[static_cast<size_t>(n)], '\0') << c.text;
    EXPECT_EQ(cut, c.cut) << c.text;
  }
}

}  // namespace
}  // namespace qel
