// The display-list format: subplot headers, packed texts, the stepping rule
// with damaged counts, and the decoder the tests print lists with.
#include "render/display_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/plot_style.h"
#include "tests/support/display_list_decoder.h"

namespace qel::test {
namespace {

// Appends a header [code, id, index, n] and returns the element's start.
int64_t Header(std::vector<double>& list, int32_t code, int32_t id, int32_t index, int32_t n) {
  // The start is returned as an index because each later Header call may reallocate the vector,
  // which would leave a pointer into it dangling. Callers fetch list.data() again after every
  // append for the same reason.
  const int64_t start = static_cast<int64_t>(list.size());
  list.insert(list.end(), {double(code), double(id), double(index), double(n)});
  // The payload grows by zeros, so tests write just the fields that matter; the Reserved element
  // in DecoderPrintsSections prints payload [0 0] without any assignment.
  list.resize(list.size() + static_cast<size_t>(n));
  return start;
}

// The stored element codes are a format: pin them.
TEST(DisplayListTest, ElementCodesArePinned) {
  const struct {
    ElementCode code;
    int32_t number;
    const char* name;
  } cases[] = {
      {ElementCode::Polyline, 1, "Polyline"},       {ElementCode::Area, 4, "Area"},
      {ElementCode::Image8, 10, "Image8"},          {ElementCode::Mesh, 17, "Mesh"},
      {ElementCode::Sensor3D, 20, "Sensor3D"},      {ElementCode::ErrorLocus, 48, "ErrorLocus"},
      {ElementCode::SGridDamping, 56, "SGridDamping"}, {ElementCode::PlainText, 58, "PlainText"},
      {ElementCode::Legend, 62, "Legend"},          {ElementCode::Slider, 65, "Slider"},
      {ElementCode::TextField, 71, "TextField"},    {ElementCode::FontReset, 75, "FontReset"},
      {ElementCode::SubplotHeader, 76, "SubplotHeader"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int32_t>(c.code), c.number);
    EXPECT_STREQ(ElementCodeName(c.number), c.name);
  }
  EXPECT_STREQ(ElementCodeName(33), "SystemRecord");
  // 0 and 77 lie just outside the named codes, 77 directly after SubplotHeader at 76, and must
  // give null rather than a string.
  EXPECT_EQ(ElementCodeName(0), nullptr);
  EXPECT_EQ(ElementCodeName(77), nullptr);
}

// A section header takes four header doubles plus one payload double. With nine doubles the first
// append uses 0 to 4 and leaves four, one too few for a second.
TEST(DisplayListTest, AppendSubplotHeaderNeedsFiveDoubles) {
  double list[9] = {};
  int64_t position = 0;
  ASSERT_TRUE(AppendSubplotHeader(list, 9, &position, 0));
  EXPECT_EQ(position, 5);
  EXPECT_FALSE(AppendSubplotHeader(list, 9, &position, 1));
  // A refused append must leave both the position and the list alone, so a caller can still use
  // the five doubles already written; list[5] would hold 76 after a partial write.
  EXPECT_EQ(position, 5);
  EXPECT_EQ(list[5], 0);
  EXPECT_EQ(DisplayListDecoder(list, 5).Decode(), "76 SubplotHeader id=-1 idx=-1 n=1: 0\n");
}

TEST(DisplayListTest, TextsPackFromTheLowestByte) {
  double list[4];
  // The 0xee fill makes both kinds of write visible: padding must turn it to zero, and bytes past
  // the text's last double must keep it.
  std::memset(list, 0xee, sizeof list);
  // The offset counts doubles, so the text starts at byte 8. Its nine bytes take two doubles,
  // bytes 8 to 23: the ninth character lands on byte 16, 17 to 23 are zero padding, and byte 24
  // belongs to the next double.
  PackText(list, 1, "ninechars", 9);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(list);
  EXPECT_EQ(bytes[8], 'n');
  EXPECT_EQ(bytes[16], 's');
  EXPECT_EQ(bytes[17], 0);
  EXPECT_EQ(bytes[23], 0);
  EXPECT_EQ(bytes[24], 0xee);
  // The size is the byte count divided by eight, rounded up; an empty text takes no room.
  EXPECT_EQ(TextDoubles(9), 2);
  EXPECT_EQ(TextDoubles(8), 1);
  EXPECT_EQ(TextDoubles(0), 0);
}

TEST(DisplayListTest, DecoderPrintsSections) {
  std::vector<double> list;
  Header(list, 76, -1, -1, 1);
  list[4] = 0;
  // The 13 payload doubles are 8 for the full style, 1 for the point count and 4 for two x and two
  // y values. The style fills p + 4 to p + 11, so the count goes to p + 12.
  const int64_t p = Header(list, 1, 7, 1, 8 + 1 + 4);
  PlotStyle style;
  ASSERT_EQ(GetNthStyle("r-", 2, 0, nullptr, &style), 0);
  WriteElementStyle(list.data(), p, style, false);
  const double points[5] = {2, 1, 2, 10, 20};
  std::copy(points, points + 5, list.begin() + p + 12);
  const int64_t t = Header(list, 58, -1, 0, 5 + 1);
  // Three coordinates, the alignment 5, then the text's length in bytes. The 6 must match the text
  // packed at t + 9, since the padding is not part of the text.
  const double text[5] = {1.5, 2.5, 0, 5, 6};
  std::copy(text, text + 5, list.begin() + t + 4);
  PackText(list.data(), t + 9, "middle", 6);
  Header(list, 75, -1, -1, 0);
  const int64_t h = Header(list, 76, -1, -1, 1);
  list[h + 4] = 1;
  Header(list, 3, -1, -1, 2);
  // The whole list is decoded, so printing continues past the second subplot header, unlike the
  // section walk in SectionsEndAtTheNextHeader.
  EXPECT_EQ(DisplayListDecoder(list.data(), static_cast<int64_t>(list.size())).Decode(),
            "76 SubplotHeader id=-1 idx=-1 n=1: 0\n"
            "1 Polyline id=7 idx=1 n=13: {ls=- w=0 mk=0 ms=0 fl=0 aux=0 c=#ff0000ff "
            "fc=#000000ff me=#000000ff mf=#ffffffff} m=2 [1 2] [10 20]\n"
            "58 PlainText id=-1 idx=0 n=6: at [1.5 2.5 0] align=5 text='middle'\n"
            "75 FontReset id=-1 idx=-1 n=0:\n"
            "76 SubplotHeader id=-1 idx=-1 n=1: 1\n"
            "3 Reserved id=-1 idx=-1 n=2: payload [0 0]\n");
}

TEST(DisplayListTest, DecoderPrintsBarsTicksLegendsAndFonts) {
  std::vector<double> list;
  const int64_t bars = Header(list, 8, 2, -1, 4 + 3 + 4);
  // With true the style is the short form of 4 doubles instead of 8, so the bar payload starts at
  // bars + 8.
  WriteElementStyle(list.data(), bars, DefaultPlotStyle(), true);
  const double barPayload[7] = {0, 0.8, 2, 1, 2, 5, 6};
  std::copy(barPayload, barPayload + 7, list.begin() + bars + 8);
  const int64_t ticks = Header(list, 63, -1, 0, 1 + 3 + 2 + 1 + 1);
  // Axis 1, then 2 major values (0 and 10), 1 minor value (5) and a text length of 3. Each count
  // stands directly before its values, so a wrong one shifts everything after it.
  const double tickPayload[7] = {1, 2, 0, 10, 1, 5, 3};
  std::copy(tickPayload, tickPayload + 7, list.begin() + ticks + 4);
  PackText(list.data(), ticks + 11, "a\nb", 3);
  const int64_t legend = Header(list, 62, -1, 0, 6 + 8 + 1);
  list[legend + 4] = 1;
  list[legend + 5] = 4;
  PlotStyle red;
  ASSERT_EQ(GetNthStyle("r", 1, 0, nullptr, &red), 0);
  // WriteElementStyle skips four header doubles from the position it is given. Passing legend + 6
  // therefore puts the style at legend + 10, behind the row count, the text length and the four
  // box values.
  WriteElementStyle(list.data(), legend + 6, red, false);
  PackText(list.data(), legend + 18, "sine", 4);
  const int64_t font = Header(list, 74, -1, 0, 3 + 1);
  list[font + 4] = 12;
  list[font + 5] = 1;
  list[font + 6] = 255;
  // Five bytes include the terminating zero of the name, and still fit the one double reserved for
  // it.
  PackText(list.data(), font + 7, "Mono", 5);
  EXPECT_EQ(DisplayListDecoder(list.data(), static_cast<int64_t>(list.size())).Decode(),
            "8 BarGroup id=2 idx=-1 n=11: {ls=_ w=0 mk=0 ms=0 fl=1 aux=0 c=#000000ff "
            "fc=#000000ff me=#000000ff mf=#ffffffff} flags=0 width=0.8 m=2 [1 2] [5 6]\n"
            "63 Ticks id=-1 idx=0 n=8: axis=1 major=[0 10] minor=[5] text='a\\nb'\n"
            "62 Legend id=-1 idx=0 n=15: rows=1 box=[0 0 0 0] {ls=_ w=0 mk=0 ms=0 fl=0 aux=0 "
            "c=#ff0000ff fc=#000000ff me=#000000ff mf=#ffffffff} text='sine'\n"
            "74 FontSelect id=-1 idx=0 n=4: size=12 flags=1 color=255 name='Mono'\n");
}

TEST(DisplayListTest, SectionsEndAtTheNextHeader) {
  std::vector<double> list;
  Header(list, 76, -1, -1, 1);
  Header(list, 75, -1, -1, 0);
  Header(list, 14, 3, -1, 3);  // skipped by count alone
  const int64_t second = Header(list, 76, -1, -1, 2);  // a header with n = 2 is stepped over by 6
  Header(list, 75, -1, -1, 0);
  const int64_t length = static_cast<int64_t>(list.size());
  std::vector<int32_t> codes;
  ElementHeader e;
  // The flag p == 0 lets the walk read the header that opens the section; any later header is met
  // with false and ends it.
  for (int64_t p = 0; ReadSectionElement(list.data(), length, p, p == 0, &e); p = e.next) {
    codes.push_back(e.code);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{76, 75, 14}));
  // The elements take 5, 4 and 7 doubles, so a search from 5 finds the second header at 16. From
  // 22, behind that header, no other follows and the result is the list length.
  EXPECT_EQ(FindSectionStart(list.data(), length, 5), second);
  codes.clear();
  for (int64_t p = second; ReadSectionElement(list.data(), length, p, p == second, &e);
       p = e.next) {
    codes.push_back(e.code);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{76, 75}));
  EXPECT_EQ(FindSectionStart(list.data(), length, second + 6), length);
}

// A damaged count used to loop forever (n = -4 steps back onto the same
// element) or read past the list (n larger than what is left).
TEST(DisplayListTest, DamagedCountEndsTheSection) {
  // (A NaN count truncates to 0 and is stepped over like an empty element.)
  const double badCounts[] = {-4, -1, 100, INFINITY, -1e300, 2.5e9};
  for (double n : badCounts) {
    std::vector<double> list;
    Header(list, 76, -1, -1, 1);
    const int64_t bad = Header(list, 75, -1, -1, 0);
    Header(list, 75, -1, -1, 0);
    // The count is stored directly because Header takes an int32_t, which cannot hold infinity,
    // -1e300 or 2.5e9.
    list[bad + 3] = n;
    const int64_t length = static_cast<int64_t>(list.size());
    int32_t steps = 0;
    ElementHeader e;
    for (int64_t p = 0; ReadSectionElement(list.data(), length, p, p == 0, &e); p = e.next) {
      ++steps;
      // This bound turns an endless walk into a failure instead of a hanging test.
      ASSERT_LT(steps, 10) << n;
    }
    // Just the subplot header is delivered: the damaged element at 5 is refused itself, since its
    // count gives no usable position for the next one.
    EXPECT_EQ(steps, 1) << n;
    EXPECT_EQ(FindSectionStart(list.data(), length, 1), length) << n;
    EXPECT_NE(DisplayListDecoder(list.data(), length).Decode().find("damaged at 5"),
              std::string::npos);
  }
}

TEST(DisplayListTest, InnerCountsAreBoundedByTheElement) {
  std::vector<double> list;
  const int64_t p = Header(list, 14, 1, -1, 1 + 4);
  list[p + 4] = 2;  // two points: 4 doubles, fits exactly
  const int64_t length = static_cast<int64_t>(list.size());
  ElementHeader e;
  ASSERT_TRUE(ReadElementHeader(list.data(), length, p, &e));
  // The last argument is the number of doubles per counted item. Four doubles follow the count, so
  // 2 items of 2 fit, while 3 would need 6 and give -1.
  EXPECT_EQ(BoundedCount(list.data(), e, p + 4, 2), 2);
  list[p + 4] = 3;
  EXPECT_EQ(BoundedCount(list.data(), e, p + 4, 2), -1);
  list[p + 4] = -1;
  EXPECT_EQ(BoundedCount(list.data(), e, p + 4, 2), -1);
  list[p + 4] = NAN;
  // NaN counts as an empty array here, not as damage, matching how a NaN element count is treated.
  EXPECT_EQ(BoundedCount(list.data(), e, p + 4, 2), 0);
  EXPECT_EQ(BoundedCount(list.data(), e, p + 9, 1), -1);  // outside the element
  list[p + 4] = 32;  // a text of 32 bytes needs 4 doubles after its length
  EXPECT_EQ(BoundedTextLength(list.data(), e, p + 4), 32);
  list[p + 4] = 33;
  // 33 bytes round up to 5 doubles, one more than the element has left.
  EXPECT_EQ(BoundedTextLength(list.data(), e, p + 4), -1);
  list[p + 4] = 3;
  EXPECT_EQ(DisplayListDecoder(list.data(), length).Decode(),
            "14 ActiveRegion id=1 idx=-1 n=5: m=<bad count>\n");
}

}  // namespace
}  // namespace qel::test
