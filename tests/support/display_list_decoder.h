// Prints a display list as text for tests: one line per element, its code
// name, header and decoded payload (styles, point lists, texts, control
// layouts), read through the payload positions of display_list.h by the
// same bounded stepping rule as the renderer. Tests compare this text as
// compiler tests compare disassembly; the accessors below serve the few
// checks that need a stored value to the last bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/recording_output.h"
#include "render/checked_int.h"
#include "render/display_list.h"
#include "render/plot_style.h"

namespace qel::test {

// Turns a display list, an array of doubles with elements laid one after the other, into text that
// tests can compare. Decode steps from header to header, and DecodeElement writes one line for
// each: the header fields, then what DecodePayload makes of the rest. DecodePayload picks the
// layout by element code and measures counts and lengths against the element's end; when it gives
// nothing, the line shows the payload as plain numbers. Elements, Line, CurveOf and At reach
// single elements and stored values for tests that do not want the whole text.
class DisplayListDecoder {
 public:
  // The length counts doubles, not bytes. The list is not copied, so it must stay in place while
  // the decoder or a Curve taken from it is in use.
  DisplayListDecoder(const double* list, int64_t length) : list_(list), length_(length) {}

  std::string Decode() const {
    std::string text;
    int64_t p = 0;
    ElementHeader e;
    while (p < length_) {
      if (!ReadElementHeader(list_, length_, p, &e)) {
        // Without a readable header there is no next position to step to, so the text ends here,
        // with the offset in doubles. The lines before it are kept.
        text += "damaged at " + std::to_string(p) + "\n";
        break;
      }
      text += DecodeElement(e) + "\n";
      p = e.next;
    }
    return text;
  }

  // The elements in list order, up to the end or a damaged one.
  std::vector<ElementHeader> Elements() const {
    std::vector<ElementHeader> elements;
    ElementHeader e;
    // The header is read in the condition, so an element is added only after a good read. A
    // damaged one ends the walk without a mark, unlike in Decode.
    for (int64_t p = 0; p < length_ && ReadElementHeader(list_, length_, p, &e); p = e.next) {
      elements.push_back(e);
    }
    return elements;
  }
  // The line of element number i (from 0, the first header included).
  std::string Line(size_t i) const {
    const std::vector<ElementHeader> elements = Elements();
    // A missing element gives a text rather than a failure, so a test's comparison shows which
    // number was asked for.
    if (i >= elements.size()) return "<no element " + std::to_string(i) + ">";
    return DecodeElement(elements[i]);
  }

  // The points of a curve element (Polyline, ValuedPolyline, Area,
  // Polyline3D): m and its arrays x, y and z or q (null when absent or
  // when the count does not fit the element).
  struct Curve {
    // Stays -1 when the count could not be taken; 0 is a curve without points, whose pointers are
    // set all the same.
    int32_t m = -1;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* third = nullptr;
  };
  Curve CurveOf(const ElementHeader& e) const {
    Curve c;
    // Positions such as kCurvePointsAt count from the element's start, header included, while e.n
    // counts the payload alone; hence the subtraction here and in the Fits checks.
    if (e.n < kCurvePointsAt - kElementHeaderDoubles) return c;
    const int planes = CurvePlanes(e.code);
    // The count is checked for all arrays together: 10 points in 3 planes need 30 doubles after
    // the count.
    c.m = BoundedCount(list_, e, e.start + kCurveCountAt, planes);
    if (c.m < 0) return c;
    c.x = list_ + e.start + kCurvePointsAt;
    c.y = c.x + c.m;
    // The arrays follow each other, so with m = 4 y starts 4 doubles after x and the third array 8
    // after it.
    if (planes == 3) c.third = c.y + c.m;
    return c;
  }
  // The double at a payload position of the element (NaN outside it).
  double At(const ElementHeader& e, int64_t position) const {
    // Positions inside the header are refused too. The NaN equals no value, so a wrong position
    // cannot pass an equality check.
    if (position < kElementHeaderDoubles || e.start + position >= e.next) return NAN;
    return list_[e.start + position];
  }

 private:
  // Every code but Polyline and Area gives 3, so the answer has meaning only for the four curve
  // codes.
  static int CurvePlanes(int32_t code) {
    return code == static_cast<int32_t>(ElementCode::Polyline) ||
                   code == static_cast<int32_t>(ElementCode::Area)
               ? 2
               : 3;
  }

  std::string Num(int64_t at) const { return FormatPixel(list_[at]); }
  // Does no bounds check: callers make sure that the range lies in the element. A count of 0 gives
  // "[]".
  std::string Nums(int64_t at, int64_t count) const {
    std::string text = "[";
    for (int64_t i = 0; i < count; ++i) text += (i ? " " : "") + Num(at + i);
    return text + "]";
  }
  // Takes a start position rather than an element so that the legend can pass a shifted one for
  // each of its rows.
  std::string Style(int64_t elementStart, bool shortForm) const {
    PlotStyle s;
    ReadElementStyle(list_, elementStart, shortForm, nullptr, &s);
    return "{" + FormatStyle(s) + "}";
  }
  std::string Style(const ElementHeader& e, bool shortForm) const {
    return Style(e.start, shortForm);
  }
  // Bytes as text on one line: LF, TAB, NUL and backspace as \n, \t, \0
  // and \b, other control bytes as \xNN.
  static std::string Bytes(const char* bytes, int64_t length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int64_t i = 0; i < length; ++i) {
      // Where char is signed, bytes from 0x80 up would be negative and fall under 0x20; as
      // unsigned they are copied unchanged, which keeps UTF-8 text whole.
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      switch (c) {
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '\0': text += "\\0"; break;
        case '\b': text += "\\b"; break;
        default:
          // The two hex digits are the high and low half of the byte: 0x1b gives "\x1b".
          if (c < 0x20) text += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
          else text += static_cast<char>(c);
      }
    }
    return text;
  }
  std::string Text(const ElementHeader& e, int64_t at) const {
    const int32_t length = BoundedTextLength(list_, e, at);
    // A bad length is reported within the line, so the fields decoded before it still show; the
    // element does not fall back to plain numbers.
    if (length < 0) return " text=<bad length>";
    return " text='" + Bytes(PackedText(list_, at + 1), length) + "'";
  }
  bool Fits(const ElementHeader& e, int64_t doubles) const { return e.n >= doubles; }
  // The doubles of the element from `at` on.
  int64_t Left(const ElementHeader& e, int64_t at) const { return e.next - at; }

  // Points: m at `at`, then `planes` arrays of m values.
  std::string Points(const ElementHeader& e, int64_t at, int planes) const {
    const int32_t m = BoundedCount(list_, e, at, planes);
    if (m < 0) return " m=<bad count>";
    std::string text = " m=" + std::to_string(m);
    // Array k starts after the count and k arrays of m values: with the count at 10 and m = 2, the
    // arrays start at 11 and 13.
    for (int k = 0; k < planes; ++k) text += " " + Nums(at + 1 + int64_t{k} * m, m);
    return text;
  }

  std::string DecodeElement(const ElementHeader& e) const {
    const char* name = ElementCodeName(e.code);
    // ElementCodeName may give null for a code it does not know; the line then shows "?" beside
    // the number.
    std::string text = std::to_string(e.code) + " " + (name ? name : "?") +
                       " id=" + std::to_string(e.id) + " idx=" + std::to_string(e.index) +
                       " n=" + std::to_string(e.n) + ":";
    if (const std::optional<std::string> decoded = DecodePayload(e)) return text + *decoded;
    return text + " payload " + Nums(e.start + kElementHeaderDoubles, e.n);
  }

  // The payload's decoded text; none when the element does not hold what
  // its code promises (it is then shown as plain numbers).
  std::optional<std::string> DecodePayload(const ElementHeader& e) const {
    const int64_t s = e.start;
    // These codes form a range, so they are tested before the switch. Their whole payload is
    // printed as one record.
    if (e.code >= static_cast<int32_t>(ElementCode::FirstSystemRecord) &&
        e.code <= static_cast<int32_t>(ElementCode::LastSystemRecord)) {
      return " record " + Nums(s + kSystemRecordAt, e.n);
    }
    switch (static_cast<ElementCode>(e.code)) {
      case ElementCode::Polyline:
      case ElementCode::ValuedPolyline:
      case ElementCode::Area:
      case ElementCode::Polyline3D:
        // Here and in the cases below, a break out of the switch leads to the nullopt at the end,
        // and so to the plain numbers.
        if (!Fits(e, kCurvePointsAt - kElementHeaderDoubles)) break;
        // Curves carry the long style (false), while elements measured with kShortStyleDoubles
        // carry the short one (true).
        return " " + Style(e, false) + Points(e, s + kCurveCountAt, CurvePlanes(e.code));
      case ElementCode::StraightLine:
        if (!Fits(e, kShortStyleDoubles + 3)) break;
        return " " + Style(e, true) + " line " + Nums(s + kLineCoefficientsAt, 3);
      case ElementCode::PlaneIntersection:
        if (!Fits(e, kShortStyleDoubles + 2 * kPlaneCoefficients)) break;
        return " " + Style(e, true) + " planes " + Nums(s + kLineCoefficientsAt, 4) + " " +
               Nums(s + kLineCoefficientsAt + kPlaneCoefficients, 4);
      case ElementCode::Circles:
      case ElementCode::Ellipses:
        if (!Fits(e, kShortStyleDoubles + 1)) break;
        // Circles have three arrays of values, ellipses four.
        return " " + Style(e, true) +
               Points(e, s + kCirclesCountAt,
                      e.code == static_cast<int32_t>(ElementCode::Circles) ? 3 : 4);
      case ElementCode::PolylineRuns: {
        if (!Fits(e, kShortStyleDoubles)) break;
        std::string text = " " + Style(e, true);
        for (int64_t at = s + kRunsAt; at < e.next;) {
          const int32_t m = TruncateRun(e, at);
          // Leaves the loop, not the switch: the runs decoded so far are still returned.
          if (m < 0) break;
          text += " run" + Points(e, at, 2);
          // Steps over the count and the two arrays: a run of 3 points at 20 is followed by one at
          // 27. A run of 0 points still moves on by 1, so the loop ends.
          at += 1 + 2 * int64_t{m};
        }
        return text;
      }
      case ElementCode::BarGroup: {
        if (!Fits(e, kShortStyleDoubles + 3)) break;
        // The flags decide the layout as well: with kBarBasesGiven set, a third array follows the
        // other two.
        const int32_t flags = TruncateToInt32(list_[s + kBarFlagsAt]);
        return " " + Style(e, true) + " flags=" + std::to_string(flags) +
               " width=" + Num(s + kBarWidthAt) +
               Points(e, s + kBarCountAt, (flags & kBarBasesGiven) ? 3 : 2);
      }
      case ElementCode::Image8:
      case ElementCode::Image16: return DecodeImage(e);
      case ElementCode::PseudoColor: return DecodePseudoColor(e);
      case ElementCode::ColorMap:
        return Points(e, s + kColorMapCountAt, 3);
      case ElementCode::ActiveRegion:
        return Points(e, s + kRegionCountAt, 2);
      case ElementCode::Mesh: return DecodeMesh(e);
      case ElementCode::Material:
        return " material " + Nums(s + kMaterialAt, e.n);
      case ElementCode::Lights: {
        std::string text;
        // Takes whole lights only; doubles left over that do not fill one are not printed.
        for (int64_t at = s + kLightsAt; at + kLightDoubles <= e.next; at += kLightDoubles) {
          text += " light " + Nums(at, 3) + " " + Nums(at + 3, 3);
        }
        return text.empty() ? " no lights" : text;
      }
      case ElementCode::Sensor3D: {
        if (!Fits(e, 2)) break;
        // The kind is a character code stored as a double.
        const int32_t kind = TruncateToInt32(list_[s + kSensorKindAt]);
        return " kind=" + FormatCode(static_cast<char>(kind)) +
               " roles=" + Num(s + kSensorRolesAt) + " " +
               Nums(s + kSensorGeometryAt, Left(e, s + kSensorGeometryAt));
      }
      case ElementCode::ErrorLocus: return DecodeErrorLocus(e);
      case ElementCode::ZGrid:
      case ElementCode::SGrid:
      case ElementCode::HGrid:
      case ElementCode::NGrid:
        if (!Fits(e, kShortStyleDoubles)) break;
        return " " + Style(e, true);
      case ElementCode::ZGridFrequency:
      case ElementCode::ZGridDamping:
      case ElementCode::SGridFrequency:
      case ElementCode::SGridDamping:
        if (!Fits(e, kShortStyleDoubles + 1)) break;
        return " " + Style(e, true) + " value=" + Num(s + kGridValueAt);
      case ElementCode::PanelLabel:
        return Text(e, s + kPanelLabelLengthAt);
      case ElementCode::PlainText:
      case ElementCode::PlainText3D:
        if (!Fits(e, kPlainTextLengthAt + 1 - kElementHeaderDoubles)) break;
        return " at " + Nums(s + kTextPointAt, 3) + " align=" + Num(s + kTextAlignmentAt) +
               Text(e, s + kPlainTextLengthAt);
      case ElementCode::MathText:
      case ElementCode::MathText3D:
        if (!Fits(e, kMathTextLengthAt + 1 - kElementHeaderDoubles)) break;
        return " at " + Nums(s + kTextPointAt, 3) + " align=" + Num(s + kTextAlignmentAt) +
               " size=" + Num(s + kMathSizeAt) + " color=" + Num(s + kMathColorAt) +
               " debug=" + Num(s + kMathDebugAt) + Text(e, s + kMathTextLengthAt);
      case ElementCode::Legend: {
        const int32_t rows = BoundedCount(list_, e, s + kLegendRowsAt, kLongStyleDoubles);
        if (!Fits(e, kLegendStylesAt - kElementHeaderDoubles) || rows < 0) break;
        const int32_t length = TruncateToInt32(list_[s + kLegendTextLengthAt]);
        // The text starts after the last row's style, so its position depends on the number of
        // rows.
        const int64_t at = s + kLegendStylesAt + kLongStyleDoubles * int64_t{rows};
        if (at > e.next || length < 0 || TextDoubles(length) > e.next - at) break;
        std::string text = " rows=" + std::to_string(rows) + " box=" + Nums(s + kLegendBoxAt, 4);
        for (int32_t i = 0; i < rows; ++i) {
          const int64_t row = kLegendStylesAt + kLongStyleDoubles * int64_t{i};
          // The style reader adds kStyleBlockOffset to the start it is given; subtracting it first
          // makes the reader land on this row.
          text += " " + Style(s + row - kStyleBlockOffset, false);
        }
        return text + " text='" + Bytes(PackedText(list_, at), length) + "'";
      }
      case ElementCode::Ticks: {
        if (!Fits(e, 4)) break;
        // Two counted lists and a text follow each other, each placed by the count before it. With
        // the first count at c, t = 3 and u = 2, the minor count is at c + 4 and the label's
        // length at c + 7.
        const int32_t t = BoundedCount(list_, e, s + kTicksCountAt, 1);
        if (t < 0) break;
        const int64_t minors = s + kTicksCountAt + 1 + t;
        const int32_t u = BoundedCount(list_, e, minors, 1);
        if (u < 0) break;
        const int64_t label = minors + 1 + u;
        return " axis=" + Num(s + kTicksAxisAt) + " major=" + Nums(s + kTicksCountAt + 1, t) +
               " minor=" + Nums(minors + 1, u) + Text(e, label);
      }
      case ElementCode::AxisSelect:
      case ElementCode::VerticalControls:
        if (!Fits(e, 1)) break;
        return " " + Num(s + kFlagAt);
      case ElementCode::SubplotHeader:
        if (!Fits(e, 1)) break;
        return " " + Num(s + kSubplotNumberAt);
      case ElementCode::Slider:
      case ElementCode::LogSlider: {
        if (!Fits(e, kSliderValuesAt - kElementHeaderDoubles)) break;
        const int32_t k = BoundedCount(list_, e, s + kSliderCountAt, 2);
        if (k < 0) break;
        // The k values are followed by k colours, then the label, hence 2 * k.
        const int64_t labelAt = s + kSliderValuesAt + 2 * int64_t{k};
        if (labelAt >= e.next) break;
        return " range=" + Nums(s + kSliderMinAt, 2) + " column=" + Num(s + kSliderColumnAt) +
               " track=" + Nums(s + kSliderTrackAt, 4) + " values=" + Nums(s + kSliderValuesAt, k) +
               " colors=" + Nums(s + kSliderValuesAt + k, k) + Text(e, labelAt);
      }
      case ElementCode::PushButtons:
      case ElementCode::CheckBoxes:
      case ElementCode::RadioButtons:
        if (!Fits(e, kButtonTextLengthAt + 1 - kElementHeaderDoubles)) break;
        return " state=" + Num(s + kButtonStateAt) + " layout=" + Nums(s + kButtonLayoutAt, 3) +
               " color=" + Num(s + kButtonColorAt) + Text(e, s + kButtonTextLengthAt);
      case ElementCode::PopupMenu: {
        if (!Fits(e, kPopupTextAt - kElementHeaderDoubles)) break;
        const int32_t labelLength = TruncateToInt32(list_[s + kPopupLabelLengthAt]);
        const int32_t itemsLength = TruncateToInt32(list_[s + kPopupItemsLengthAt]);
        // Label and items share one run of bytes, 8 to a double, without a separator. The sum is
        // taken in 64 bits, as two large lengths would overflow 32.
        if (labelLength < 0 || itemsLength < 0 ||
            int64_t{labelLength} + itemsLength > 8 * Left(e, s + kPopupTextAt)) {
          break;
        }
        const char* label = PackedText(list_, s + kPopupTextAt);
        return " selected=" + Num(s + kPopupSelectedAt) + " open=" + Num(s + kPopupOpenAt) +
               " count=" + Num(s + kPopupCountAt) + " field=" + Nums(s + kPopupFieldAt, 4) +
               " color=" + Num(s + kPopupColorAt) + " label='" + Bytes(label, labelLength) +
               "' items='" + Bytes(label + labelLength, itemsLength) + "'";
      }
      case ElementCode::TextField: {
        // Also keeps the room computed below from being negative, which the cast to size_t would
        // turn into a huge search length.
        if (!Fits(e, kTextFieldAreaAt - kElementHeaderDoubles)) break;
        // The text area: the label, a NUL, the value up to its NUL.
        const char* area = PackedText(list_, s + kTextFieldAreaAt);
        const int64_t room = 8 * Left(e, s + kTextFieldAreaAt);
        const void* labelEnd = std::memchr(area, 0, static_cast<size_t>(room));
        if (labelEnd == nullptr) break;
        const int64_t labelLength = static_cast<const char*>(labelEnd) - area;
        const char* value = area + labelLength + 1;
        // Searches only what remains after the label and its NUL: with 16 bytes of room and the
        // label "ab", the value starts at byte 3 and 13 bytes are searched. Both NULs must be
        // found within the element.
        const void* valueEnd = std::memchr(value, 0, static_cast<size_t>(room - labelLength - 1));
        if (valueEnd == nullptr) break;
        return " field=" + Nums(s + kTextFieldFieldAt, 4) +
               " column=" + Num(s + kTextFieldColumnAt) + " value=" + Num(s + kTextFieldValueAt) +
               " color=" + Num(s + kTextFieldColorAt) + " area=" + Num(s + kTextFieldAreaLengthAt) +
               " label='" + Bytes(area, labelLength) + "' text='" +
               Bytes(value, static_cast<const char*>(valueEnd) - value) + "'";
      }
      case ElementCode::TabStops: {
        const int32_t t = BoundedCount(list_, e, s + kTabStopCountAt, 1);
        // After the stops there must still be a double for the text's length.
        if (t < 0 || s + kTabStopsAt + t >= e.next) break;
        return " stops=" + Nums(s + kTabStopsAt, t) + Text(e, s + kTabStopsAt + t);
      }
      case ElementCode::FontSelect: {
        if (!Fits(e, kFontNameAt - kElementHeaderDoubles)) break;
        const char* name = PackedText(list_, s + kFontNameAt);
        const size_t room = static_cast<size_t>(Left(e, s + kFontNameAt)) * 8;
        size_t length = 0;
        while (length < room && name[length] != 0) ++length;
        return " size=" + Num(s + kFontSizeAt) + " flags=" + Num(s + kFontFlagsAt) +
               " color=" + Num(s + kFontColorAt) + " name='" +
               Bytes(name, static_cast<int64_t>(length)) + "'";
      }
      case ElementCode::FontReset:
        if (e.n != 0) break;
        // An empty text is a decoded payload, unlike nullopt: the line then ends at the header's
        // colon.
        return "";
      default:
        break;
    }
    return std::nullopt;
  }

  // Samples: one byte each (Image8) or two (Image16), planes one after the
  // other.
  std::optional<std::string> DecodeImage(const ElementHeader& e) const {
    const int64_t s = e.start;
    if (!Fits(e, kImageSamplesAt - kElementHeaderDoubles)) return std::nullopt;
    const int32_t flags = TruncateToInt32(list_[s + kImageFlagsAt]);
    const int32_t rows = TruncateToInt32(list_[s + kImageRowsAt]);
    const int32_t cols = TruncateToInt32(list_[s + kImageColumnsAt]);
    const int64_t bytesPerSample = e.code == static_cast<int32_t>(ElementCode::Image16) ? 2 : 1;
    // Bit 0 of the flags means three planes instead of one: 2 rows of 3 columns then hold 18
    // samples, which take 36 bytes in Image16 and so need 5 doubles.
    const int64_t samples = int64_t{(flags & 1) ? 3 : 1} * rows * cols;
    if (rows < 0 || cols < 0 || samples * bytesPerSample > 8 * Left(e, s + kImageSamplesAt)) {
      return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(list_ + s + kImageSamplesAt);
    std::string text = " flags=" + std::to_string(flags) + " rows=" + std::to_string(rows) +
                       " cols=" + std::to_string(cols) + " rect=" + Nums(s + kImageRectAt, 4) +
                       " samples=[";
    for (int64_t i = 0; i < samples; ++i) {
      uint32_t v = bytes[i * bytesPerSample];
      // The low byte comes first, whatever the machine's byte order: 0x34, 0x12 gives 0x1234,
      // printed as 4660.
      if (bytesPerSample == 2) v |= uint32_t{bytes[2 * i + 1]} << 8;
      text += (i ? " " : "") + std::to_string(v);
    }
    return text + "]";
  }

  std::optional<std::string> DecodePseudoColor(const ElementHeader& e) const {
    const int64_t s = e.start;
    if (!Fits(e, kPseudoColorDataAt - kElementHeaderDoubles)) return std::nullopt;
    const int32_t flags = TruncateToInt32(list_[s + kPseudoColorFlagsAt]);
    const int32_t rows = TruncateToInt32(list_[s + kPseudoColorRowsAt]);
    const int32_t cols = TruncateToInt32(list_[s + kPseudoColorColumnsAt]);
    if (rows < 0 || cols < 0) return std::nullopt;
    const int64_t cells = int64_t{rows} * cols;
    // Bit 1 gives an x for each cell and wins over bit 0, which gives one per column; with
    // neither, no x is stored. Bits 3 and 2 do the same for y with rows.
    const int64_t xCount = (flags & 2) ? cells : (flags & 1) ? cols : 0;
    const int64_t yCount = (flags & 8) ? cells : (flags & 4) ? rows : 0;
    const int64_t at = s + kPseudoColorDataAt;
    // With flags 5, 2 rows and 3 columns, this asks for 3 x values, 2 y values and 6 cells: 11
    // doubles.
    if (xCount + yCount + cells > Left(e, at)) return std::nullopt;
    return " " + Style(e, true) + " flags=" + std::to_string(flags) + " rows=" +
           std::to_string(rows) + " cols=" + std::to_string(cols) + " x=" + Nums(at, xCount) +
           " y=" + Nums(at + xCount, yCount) + " c=" + Nums(at + xCount + yCount, cells);
  }

  // Vertices, then zmin and zmax or colours, then the faces as 32-bit
  // vertex numbers packed two to a double.
  std::optional<std::string> DecodeMesh(const ElementHeader& e) const {
    const int64_t s = e.start;
    if (!Fits(e, kMeshVerticesAt - kElementHeaderDoubles)) return std::nullopt;
    const int32_t flags = TruncateToInt32(list_[s + kMeshFlagsAt]);
    const int32_t k = TruncateToInt32(list_[s + kMeshFaceSizeAt]);
    const int32_t v = TruncateToInt32(list_[s + kMeshVertexCountAt]);
    // A face size below 1 has to be refused here, since the face loop below divides by k.
    if (k < 1 || v < 0 || 3 * int64_t{v} > Left(e, s + kMeshVerticesAt)) return std::nullopt;
    int64_t at = s + kMeshVerticesAt;
    std::string text = " " + Style(e, false) + " flags=0x" + Hex(flags) + " k=" +
                       std::to_string(k) + " v=" + std::to_string(v) + " x=" + Nums(at, v) +
                       " y=" + Nums(at + v, v) + " z=" + Nums(at + 2 * int64_t{v}, v);
    at += 3 * int64_t{v};
    // One colour for the whole mesh or one per vertex: with 4 vertices the rgb part takes 3 or 12
    // doubles.
    const int64_t per = (flags & kMeshSingleColor) ? 1 : v;
    struct Part {
      int32_t flag;
      const char* name;
      int64_t count;
    };
    // The order of this table is the order of storage: the position moves on only past parts whose
    // flag is set, so swapping two rows would read the wrong doubles.
    const Part parts[] = {{kMeshZColors, " zrange=", 2},
                          {kMeshColorValues, " values=", per},
                          {kMeshRgb, " rgb=", 3 * per}};
    for (const Part& part : parts) {
      if (!(flags & part.flag)) continue;
      if (part.count > Left(e, at)) return std::nullopt;
      text += part.name + Nums(at, part.count);
      at += part.count;
    }
    // The optional parts may have used up the element; the face count itself must still lie inside
    // it.
    if (at >= e.next) return std::nullopt;
    const int32_t f = TruncateToInt32(list_[at]);
    ++at;
    // Each double holds two vertex numbers, so 3 faces of 3 vertices, 9 numbers, need 5 doubles.
    if (f < 0 || int64_t{f} * k > 2 * Left(e, at)) return std::nullopt;
    text += " faces=" + std::to_string(f);
    const auto* numbers = reinterpret_cast<const uint8_t*>(list_ + at);
    for (int64_t i = 0; i < int64_t{f} * k; ++i) {
      int32_t vertex;
      // Copied bytewise, because reading an int32_t straight out of an array of doubles would
      // break the aliasing rules.
      std::memcpy(&vertex, numbers + 4 * i, sizeof vertex);
      // Brackets open at the first vertex of a face and close at its last, so with k = 3 six
      // numbers print as two groups of three.
      text += (i % k == 0 ? " [" : " ") + std::to_string(vertex) + (i % k == k - 1 ? "]" : "");
    }
    return text;
  }

  // m, a[m + 1], M[m * m], k, levels[k] (squared), colours as bytes.
  std::optional<std::string> DecodeErrorLocus(const ElementHeader& e) const {
    const int64_t s = e.start;
    // Checks only that m doubles fit, so the position after the m * m matrix is tested on its own
    // below.
    const int32_t m = BoundedCount(list_, e, s + kErrorLocusOrderAt, 1);
    if (m < 0) return std::nullopt;
    const int64_t a = s + kErrorLocusOrderAt + 1;
    // With m = 2 the vector takes 3 doubles and the matrix 4, so k is found at a + 7.
    const int64_t kAt = a + (int64_t{m} + 1) + int64_t{m} * m;
    if (kAt >= e.next) return std::nullopt;
    const int32_t k = BoundedCount(list_, e, kAt, 1);
    // Each level has one double and three colour bytes; the bytes start at the double after the
    // last level.
    if (k < 0 || TextDoubles(3 * int64_t{k}) > Left(e, kAt + 1 + k)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(list_ + kAt + 1 + k);
    std::string colours = "[";
    for (int64_t i = 0; i < 3 * int64_t{k}; ++i) {
      colours += (i ? " " : "") + std::to_string(bytes[i]);
    }
    return " m=" + std::to_string(m) + " a=" + Nums(a, m + 1) +
           " M=" + Nums(a + m + 1, int64_t{m} * m) + " levels=" + Nums(kAt + 1, k) +
           " colors=" + colours + "]";
  }

  static std::string Hex(int32_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4) {
      // Leading zero digits are skipped, but the last digit is always written: 0x1a0 gives "1a0"
      // and 0 gives "0". The mask keeps a negative value to its eight digits.
      if (!text.empty() || (v >> shift) & 15 || shift == 0) text += kHex[(v >> shift) & 15];
    }
    return text;
  }

  // A run count of a PolylineRuns element: negative ends the runs.
  int32_t TruncateRun(const ElementHeader& e, int64_t at) const {
    // The position is tested before the read. Written as a negated >= so that a NaN, which fails
    // every comparison, ends the runs as a negative count does.
    if (at >= e.next || !(list_[at] >= 0)) return -1;
    return BoundedCount(list_, e, at, 2);
  }

  const double* list_;
  int64_t length_;
};

}  // namespace qel::test
