// Prints a display list as text for tests: one line per element, its code
// name, header and decoded payload (styles, point lists, texts), read by the
// same bounded stepping rule as the renderer.
#pragma once

#include <cstdint>
#include <string>

#include "render/checked_int.h"
#include "render/display_list.h"
#include "render/plot_style.h"
#include "tests/support/recording_output.h"

namespace qel::test {

class DisplayListDecoder {
 public:
  DisplayListDecoder(const double* list, int64_t length) : list_(list), length_(length) {}

  std::string Decode() const {
    std::string text;
    int64_t p = 0;
    ElementHeader e;
    while (p < length_) {
      if (!ReadElementHeader(list_, length_, p, &e)) {
        text += "damaged at " + std::to_string(p) + "\n";
        break;
      }
      text += DecodeElement(e) + "\n";
      p = e.next;
    }
    return text;
  }

 private:
  std::string Num(int64_t at) const { return FormatPixel(list_[at]); }
  std::string Nums(int64_t at, int64_t count) const {
    std::string text = "[";
    for (int64_t i = 0; i < count; ++i) text += (i ? " " : "") + Num(at + i);
    return text + "]";
  }
  std::string Style(const ElementHeader& e, bool shortForm) const {
    PlotStyle s;
    ReadElementStyle(list_, e.start, shortForm, nullptr, &s);
    return "{" + FormatStyle(s) + "}";
  }
  std::string Text(const ElementHeader& e, int64_t at) const {
    const int32_t length = BoundedTextLength(list_, e, at);
    if (length < 0) return " text=<bad length>";
    return " text='" + std::string(PackedText(list_, at + 1), static_cast<size_t>(length)) + "'";
  }
  bool Fits(const ElementHeader& e, int64_t doubles) const { return e.n >= doubles; }

  // Points: m at `at`, then `planes` arrays of m values.
  std::string Points(const ElementHeader& e, int64_t at, int planes) const {
    const int32_t m = BoundedCount(list_, e, at, planes);
    if (m < 0) return " m=<bad count>";
    std::string text = " m=" + std::to_string(m);
    for (int k = 0; k < planes; ++k) text += " " + Nums(at + 1 + int64_t{k} * m, m);
    return text;
  }

  std::string DecodeElement(const ElementHeader& e) const {
    const char* name = ElementCodeName(e.code);
    std::string text = std::to_string(e.code) + " " + (name ? name : "?") +
                       " id=" + std::to_string(e.id) + " idx=" + std::to_string(e.index) +
                       " n=" + std::to_string(e.n) + ":";
    const int64_t s = e.start;
    switch (e.code) {
      case 1: case 2: case 4: case 15:
        if (!Fits(e, 9)) break;
        return text + " " + Style(e, false) + Points(e, s + 12, e.code == 1 || e.code == 4 ? 2 : 3);
      case 5:
        if (!Fits(e, 7)) break;
        return text + " " + Style(e, true) + " line " + Nums(s + 8, 3);
      case 6: case 7:
        if (!Fits(e, 5)) break;
        return text + " " + Style(e, true) + Points(e, s + 8, e.code == 6 ? 3 : 4);
      case 9: {
        if (!Fits(e, 4)) break;
        text += " " + Style(e, true);
        for (int64_t at = s + 8; at < e.next;) {
          const int32_t m = TruncateRun(e, at);
          if (m < 0) break;
          text += " run" + Points(e, at, 2);
          at += 1 + 2 * int64_t{m};
        }
        return text;
      }
      case 8: {
        if (!Fits(e, 7)) break;
        const int32_t flags = TruncateToInt32(list_[s + 8]);
        text += " " + Style(e, true) + " flags=" + std::to_string(flags) + " width=" + Num(s + 9);
        return text + Points(e, s + 10, (flags & 2) ? 3 : 2);
      }
      case 13:
        return text + Points(e, s + 4, 3);
      case 62: {
        const int32_t rows = BoundedCount(list_, e, s + 4, 8);
        if (!Fits(e, 6) || rows < 0) break;
        const int32_t length = TruncateToInt32(list_[s + 5]);
        const int64_t at = s + 10 + 8 * int64_t{rows};
        if (at > e.next || length < 0 || TextDoubles(length) > e.next - at) break;
        text += " rows=" + std::to_string(rows) + " box=" + Nums(s + 6, 4);
        for (int32_t i = 0; i < rows; ++i) {
          PlotStyle style;
          ReadElementStyle(list_, s + 6 + 8 * int64_t{i}, false, nullptr, &style);
          text += " {" + FormatStyle(style) + "}";
        }
        return text + " text='" + std::string(PackedText(list_, at), static_cast<size_t>(length)) +
               "'";
      }
      case 63: {
        if (!Fits(e, 4)) break;
        const int32_t t = BoundedCount(list_, e, s + 5, 1);
        if (t < 0) break;
        const int64_t minors = s + 6 + t;
        const int32_t u = BoundedCount(list_, e, minors, 1);
        if (u < 0) break;
        const int64_t label = minors + 1 + u;
        return text + " axis=" + Num(s + 4) + " major=" + Nums(s + 6, t) +
               " minor=" + Nums(minors + 1, u) + Text(e, label);
      }
      case 74: {
        if (!Fits(e, 3)) break;
        const char* name = PackedText(list_, s + 7);
        const size_t room = static_cast<size_t>(e.next - (s + 7)) * 8;
        size_t length = 0;
        while (length < room && name[length] != 0) ++length;
        return text + " size=" + Num(s + 4) + " flags=" + Num(s + 5) + " color=" + Num(s + 6) +
               " name='" + std::string(name, length) + "'";
      }
      case 14:
        return text + Points(e, s + 4, 2);
      case 49: case 50: case 51: case 52:
        if (!Fits(e, 4)) break;
        return text + " " + Style(e, true);
      case 53: case 54: case 55: case 56:
        if (!Fits(e, 5)) break;
        return text + " " + Style(e, true) + " value=" + Num(s + 8);
      case 57:
        return text + Text(e, s + 4);
      case 58: case 60:
        if (!Fits(e, 5)) break;
        return text + " at " + Nums(s + 4, 3) + " align=" + Num(s + 7) + Text(e, s + 8);
      case 59: case 61:
        if (!Fits(e, 8)) break;
        return text + " at " + Nums(s + 4, 3) + " align=" + Num(s + 7) + " size=" + Num(s + 8) +
               " color=" + Num(s + 9) + " debug=" + Num(s + 10) + Text(e, s + 11);
      case 64: case 73: case 76:
        if (!Fits(e, 1)) break;
        return text + " " + Num(s + 4);
      case 75:
        return text;
      default:
        break;
    }
    return text + " payload " + Nums(s + 4, e.n);
  }

  // A run count of an element-9 run: negative ends the runs.
  int32_t TruncateRun(const ElementHeader& e, int64_t at) const {
    if (at >= e.next || !(list_[at] >= 0)) return -1;
    return BoundedCount(list_, e, at, 2);
  }

  const double* list_;
  int64_t length_;
};

}  // namespace qel::test
