// Shared pieces of the renderer tests: a display-list writer, a subplot
// scale with round numbers, small fake text metrics and golden files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/recording_output.h"
#include "render/display_list.h"
#include "render/display_list_renderer.h"
#include "render/plot_style.h"
#include "render/subplot_scale.h"

namespace qel::test {

// Writes elements in the stored layout: Begin, payload, End.
class ListWriter {
 public:
  void Header(int32_t subplot) {
    Begin(ElementCode::SubplotHeader);
    Num(subplot);
    End();
  }
  void Begin(ElementCode code, double id = -1, double index = -1) {
    start_ = static_cast<int64_t>(d.size());
    d.insert(d.end(), {static_cast<double>(code), id, index, 0});
  }
  void End() { d[start_ + 3] = static_cast<double>(d.size() - start_ - 4); }
  void Style(const PlotStyle& style, bool shortForm) {
    d.resize(d.size() + (shortForm ? kShortStyleDoubles : kLongStyleDoubles), 0);
    WriteElementStyle(d.data(), start_, style, shortForm);
  }
  void Num(double v) { d.push_back(v); }
  void Nums(std::initializer_list<double> v) { d.insert(d.end(), v); }
  void Nums(const std::vector<double>& v) { d.insert(d.end(), v.begin(), v.end()); }
  // The text bytes packed from the next double on (no length).
  void Bytes(const std::string& text) {
    const int64_t at = static_cast<int64_t>(d.size());
    d.resize(d.size() + TextDoubles(static_cast<int64_t>(text.size())), 0);
    PackText(d.data(), at, text.data(), static_cast<int32_t>(text.size()));
  }
  // L, then the bytes.
  void Text(const std::string& text) {
    Num(static_cast<double>(text.size()));
    Bytes(text);
  }
  int64_t start() const { return start_; }
  int64_t size() const { return static_cast<int64_t>(d.size()); }

  std::vector<double> d;

 private:
  int64_t start_ = 0;
};

// A 2-D subplot: frame x 100..500, y 100 (top)..400, outer 0..550 x 0..450;
// data 0..1 on both axes (400 and 300 pixels per unit); character cell 6 x
// 12; layout clean, so drawing keeps these numbers.
inline SubplotScale TestScale() {
  SubplotScale s;
  InitSubplotScale(&s);
  const double frame[4] = {100, 500, 100, 400};
  const double outer[4] = {0, 550, 0, 450};
  for (int i = 0; i < 4; ++i) {
    s.frame[i] = frame[i];
    s.outerRect[i] = outer[i];
    s.limitMin[i] = 0;
    s.limitMax[i] = 1;
    s.axisMode[i] = kAxisProgram;
  }
  s.axisScale[kMapX] = 400;
  s.axisOffset[kMapX] = 100;
  s.axisScale[kMapY] = s.axisScale[kMapAltY] = -300;
  s.axisOffset[kMapY] = s.axisOffset[kMapAltY] = 400;
  s.scaled = 1;
  s.layoutDirty = 0;
  s.charWidth = 6;
  s.charHeight = 12;
  return s;
}

// The metrics the renderer tests measure with: 6 pixels per byte, height
// 12, descent -3, ascent 4.
inline void UseSmallFontMetrics(RecordingOutput* rec) {
  rec->metrics = FakeTextMetrics{6, 12, -3, 4};
}

inline PlotStyle SolidStyle(uint32_t color = RgbaColor(0, 0, 255)) {
  PlotStyle s = DefaultPlotStyle();
  s.flags &= static_cast<uint8_t>(~kStyleDefaultColors);
  s.color = color;
  return s;
}

// A polyline element of the given points in `style`.
inline void WritePolyline(ListWriter& w, const PlotStyle& style, std::vector<double> x,
                          std::vector<double> y) {
  w.Begin(ElementCode::Polyline);
  w.Style(style, false);
  w.Num(static_cast<double>(x.size()));
  w.Nums(x);
  w.Nums(y);
  w.End();
}

// Draws the section at the start of the list into the recorder, with the
// default styles, the whole scratch and no error-locus drawer; `edit` names
// the field being edited.
inline void DrawFirstSection(ListWriter& w, std::vector<double>& scratch, SubplotScale* scale,
                             RecordingOutput* rec,
                             const TextFieldEditState& edit = {-1, 0, 0, 0}) {
  int64_t position = 0;
  RenderDisplayList({.list = w.d.data(),
                     .length = w.size(),
                     .scratch = scratch.data(),
                     .scratchLength = static_cast<int64_t>(scratch.size()),
                     .scale = scale,
                     .textEdit = edit,
                     .target = rec->target()},
                    &position);
}

// Lines of the log that start with `prefix`.
inline std::vector<std::string> LinesStarting(const RecordingOutput& rec,
                                              const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : rec.lines) {
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

// A text of the log and the rectangle it covers (x0 left, x1 right, y0
// top, y1 bottom), placed by its alignment as drawText places it with the
// recorder's metrics.
struct DrawnLabel {
  std::string text;
  double x0, y0, x1, y1;
};

inline std::vector<DrawnLabel> DrawnLabels(const RecordingOutput& rec) {
  std::vector<DrawnLabel> labels;
  // With sizedFonts, the size of the font selected before each text.
  double k = 1;
  for (const std::string& line : rec.lines) {
    if (rec.sizedFonts && line.compare(0, 5, "font ") == 0) {
      const size_t quote = line.find('\'', 6);
      k = line == "font default" || quote == std::string::npos
              ? 1
              : std::stod(line.substr(quote + 2)) / rec.defaultFontPixels;
    }
    if (line.compare(0, 5, "text ") != 0) continue;
    const size_t comma = line.find(',');
    const size_t space = line.find(' ', comma);
    const size_t open = line.find('\'');
    const size_t close = line.rfind('\'');
    const double x = std::stod(line.substr(5, comma - 5));
    const double y = std::stod(line.substr(comma + 1, space - comma - 1));
    const std::string text = line.substr(open + 1, close - open - 1);
    const int align = std::stoi(line.substr(line.find("align=", close) + 6));
    const double w = k * rec.metrics.charWidth * static_cast<double>(text.size());
    const double h = k * rec.metrics.lineHeight;
    const double x0 = (align & 1) ? x : (align & 2) ? x - w : x - w / 2;
    const double y0 = (align & 4) ? y : (align & 8) ? y - h : y - h / 2;
    labels.push_back({text, x0, y0, x0 + w, y0 + h});
  }
  return labels;
}

// Whether two label rectangles keep clear of each other.
inline bool Apart(const DrawnLabel& a, const DrawnLabel& b) {
  return a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
}

// The values an axis's tick labels read. Labels of many digits are written
// as the digits that change: one, the anchor, whole ("1e15"), the others
// as signed differences from it ("+20", "-0.001"); such an axis is told by
// its anchor, whose magnitude dwarfs every other label's.
inline std::vector<double> ReadLabelValues(const std::vector<std::string>& texts) {
  std::vector<double> values;
  size_t anchor = 0;
  for (const std::string& t : texts) {
    values.push_back(std::stod(t));
    if (std::fabs(values.back()) > std::fabs(values[anchor])) anchor = values.size() - 1;
  }
  bool anchored = values.size() > 1;
  for (size_t i = 0; i < values.size(); ++i) {
    const bool relative = texts[i][0] == '+' || texts[i][0] == '-';
    if (i != anchor && !(relative && std::fabs(values[i]) < 1e-6 * std::fabs(values[anchor]))) {
      anchored = false;
    }
  }
  if (anchored) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (i != anchor) values[i] += values[anchor];
    }
  }
  return values;
}

// A test scale and a recording of 2-D axes drawn on it, in the small
// font's measures.
struct AxesCase {
  RecordingOutput rec;
  SubplotScale scale = TestScale();
  AxesCase() { UseSmallFontMetrics(&rec); }
  std::vector<std::string> Texts() { return LinesStarting(rec, "text"); }
};

// The tick labels drawn, in the order of their values along the axis.
inline std::vector<DrawnLabel> SortedLabels(const AxesCase& a, int map) {
  std::vector<DrawnLabel> labels = DrawnLabels(a.rec);
  std::sort(labels.begin(), labels.end(), [&](const DrawnLabel& p, const DrawnLabel& q) {
    return map == kMapX ? p.x0 < q.x0 : p.y0 > q.y0;
  });
  return labels;
}

// Their texts, in that order.
inline std::vector<std::string> LabelTexts(const std::vector<DrawnLabel>& labels) {
  std::vector<std::string> texts;
  for (const DrawnLabel& l : labels) texts.push_back(l.text);
  return texts;
}

// Texts joined by single spaces, for messages and expected label rows.
inline std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& t : texts) all += (all.empty() ? "" : " ") + t;
  return all;
}

// Compares a log with tests/render/golden/<name>; QEL_UPDATE_GOLDEN=1
// rewrites the file instead.
inline void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string path = std::string(QEL_RENDER_GOLDEN_DIR) + "/" + name;
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path) << text;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  EXPECT_EQ(buffer.str(), text) << "golden file " << path;
}

}  // namespace qel::test
