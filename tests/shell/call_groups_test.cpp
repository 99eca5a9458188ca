// The call-group output around the painter output: the slots it passes on,
// a group kept by one paint and made again by the next with the pixels of
// the first, and the groups it does not keep.
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "shell/call_groups.h"
#include "shell/painter_output.h"
#include "tests/shell/shell_test_support.h"

namespace qel::testing {
namespace {

using GroupCalls = std::function<void(DrawTarget)>;

// Which slots of a record are there, in the record's order.
std::vector<bool> SlotsPresent(const GraphicsOutput& o) {
  return {o.clipBegin != nullptr,     o.clipEnd != nullptr,     o.polyline != nullptr,
          o.ellipse != nullptr,       o.drawText != nullptr,    o.measureText != nullptr,
          o.selectFont != nullptr,    o.selectionRect != nullptr, o.focusRect != nullptr,
          o.image != nullptr,         o.getPixelScale != nullptr, o.fillRect != nullptr,
          o.mappedPolyline != nullptr, o.triangles != nullptr};
}

PlotStyle SolidLine() {
  PlotStyle s = DefaultPlotStyle();
  s.lineStyle = '_';
  s.color = kOpaqueBlack;
  return s;
}

// Axes-like calls: a clip, segments in one solid pen, texts before and
// after a font change, an ellipse and a filled rectangle.
void DrawAxesLike(DrawTarget to) {
  const PlotStyle line = SolidLine();
  OutputFillRect(to, 0, 0, 120, 60, 0);
  OutputClipBegin(to, 2, 118, 2, 58);
  for (int i = 0; i < 6; ++i) {
    const double x[2] = {10.0 + 15 * i, 10.0 + 15 * i};
    const double y[2] = {50, 45};
    OutputPolyline(to, x, y, 2, line);
  }
  OutputDrawText(to, 40, 30, "0.25", 4, kTextCentred, nullptr);
  OutputEllipse(to, 90, 20, 6, 4, line);
  const uint32_t red = 0xff0000ffu;
  OutputSelectFont(to, "DejaVu Sans", 14, 1, &red);
  OutputDrawText(to, 10, 20, "\u00b5s", 3, kTextLeft, nullptr);
  OutputSelectFont(to, nullptr, 0, 0, nullptr);
  OutputClipEnd(to);
}

class CallGroupOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    settings_.figureFont = QFont(QStringLiteral("DejaVu Sans"));
    settings_.figureFont.setPixelSize(11);
    painterOutput_ = MakeScreenOutput();
    out_ = MakeCallGroupOutput(painterOutput_);
  }

  struct Paint {
    QImage image;
    bool madeAgain = false;  // the output made the group's calls again
    int32_t result = 0;      // the group's result as the caller got it
  };
  // One paint of the view's image, white, that makes the group under `key`
  // through the call-group output: `calls` make it when the output keeps
  // none. (The device is part of a group's state: paints draw on one.)
  Paint PaintGroup(uint8_t key, const GroupCalls& calls) {
    Paint paint;
    image_.fill(Qt::white);
    QPainter painter(&image_);
    painter.setFont(settings_.figureFont);
    PainterTarget target{&painter, &settings_, false, QColor()};
    CallGroupTarget grouping{.painterOutput = &painterOutput_, .painter = &target,
                             .groups = &groups_};
    const DrawTarget to{&out_, &grouping};
    groups_.BeginPaint();
    paint.madeAgain = OutputBeginGroup(to, &key, 1, &paint.result, sizeof paint.result);
    if (!paint.madeAgain) {
      calls(to);
      paint.result = 40 + key;
      OutputEndGroup(to, &paint.result, sizeof paint.result);
    }
    groups_.EndPaint();
    painter.end();
    paint.image = image_.copy();
    return paint;
  }

  PainterOutputSettings settings_;
  QImage image_{120, 60, QImage::Format_RGB32};
  GraphicsOutput painterOutput_{};
  GraphicsOutput out_{};
  CallGroups groups_;
};

// The output has the slots the painter output has, no others (a slot
// passed on to a missing one would crash), its layout numbers, and the
// group slots.
TEST_F(CallGroupOutputTest, HasThePainterOutputsSlotsAndLayout) {
  GraphicsOutput sparse = painterOutput_;
  sparse.ellipse = nullptr;
  sparse.image = nullptr;
  sparse.triangles = nullptr;
  sparse.layoutUnitX = 24;
  for (const GraphicsOutput* painterOutput : {&painterOutput_, &sparse}) {
    const GraphicsOutput out = MakeCallGroupOutput(*painterOutput);
    EXPECT_EQ(SlotsPresent(out), SlotsPresent(*painterOutput));
    EXPECT_NE(out.beginGroup, nullptr);
    EXPECT_NE(out.endGroup, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out.defaultMargins[i], painterOutput->defaultMargins[i]);
    EXPECT_EQ(out.layoutUnitX, painterOutput->layoutUnitX);
    EXPECT_EQ(out.hitTolerance, painterOutput->hitTolerance);
  }
}

// The slot words of an output record: those before its layout numbers and
// those from mappedPolyline to its end, where slots added later go, but
// the reserved ones, which are never called.
std::vector<size_t> SlotOffsets() {
  static_assert((sizeof(GraphicsOutput) - offsetof(GraphicsOutput, mappedPolyline)) %
                    sizeof(void*) == 0);
  std::vector<size_t> offsets;
  auto add = [&](size_t from, size_t to) {
    for (size_t at = from; at < to; at += sizeof(void*)) {
      if (at != offsetof(GraphicsOutput, reserved1) && at != offsetof(GraphicsOutput, reserved2)) {
        offsets.push_back(at);
      }
    }
  };
  add(0, offsetof(GraphicsOutput, defaultMargins));
  add(offsetof(GraphicsOutput, mappedPolyline), sizeof(GraphicsOutput));
  return offsets;
}

void* SlotWord(const GraphicsOutput& o, size_t offset) {
  void* word = nullptr;
  std::memcpy(&word, reinterpret_cast<const char*>(&o) + offset, sizeof word);
  return word;
}

// Every slot that the painter output has is wrapped: one passed on as it
// is would be called with the call-group target as its user data, not the
// painter's (a slot added to the record and not to the wrapper). The
// painter output here has every slot, those it lacks filled in.
TEST_F(CallGroupOutputTest, EveryPresentSlotIsWrapped) {
  GraphicsOutput full = painterOutput_;
  const std::vector<size_t> offsets = SlotOffsets();
  for (const size_t offset : offsets) {
    if (SlotWord(full, offset) != nullptr) continue;
    void* stand = reinterpret_cast<void*>(&SlotOffsets);  // never called
    std::memcpy(reinterpret_cast<char*>(&full) + offset, &stand, sizeof stand);
  }
  const GraphicsOutput out = MakeCallGroupOutput(full);
  for (const size_t offset : offsets) {
    EXPECT_NE(SlotWord(out, offset), nullptr) << "slot at byte " << offset;
    EXPECT_NE(SlotWord(out, offset), SlotWord(full, offset)) << "slot at byte " << offset;
  }
}

// A group kept by one paint is made again by the next ones, with its
// result, and their pixels are those the calls drew: again one by one,
// then from the steps made at that first use (lines in one list, texts
// from laid-out glyphs).
TEST_F(CallGroupOutputTest, AGroupMadeAgainDrawsThePixelsOfItsCalls) {
  const Paint drawn = PaintGroup(1, DrawAxesLike);
  ASSERT_FALSE(drawn.madeAgain);
  EXPECT_EQ(groups_.KeptGroups(), 1u);
  for (int paint = 0; paint < 2; ++paint) {
    const Paint again = PaintGroup(1, DrawAxesLike);
    EXPECT_TRUE(again.madeAgain) << paint;
    EXPECT_EQ(again.result, drawn.result) << paint;
    EXPECT_EQ(again.image, drawn.image) << paint;
  }
  // Another key is another group.
  EXPECT_FALSE(PaintGroup(2, DrawAxesLike).madeAgain);
}

// A group that made a call of a kind a group does not keep, or more calls
// than a group keeps, is drawn anew at every paint.
TEST_F(CallGroupOutputTest, GroupsWithCallsNotKeptAreDrawnAnew) {
  const PlotStyle line = SolidLine();
  struct Case {
    const char* name;
    GroupCalls calls;
  };
  const Case cases[] = {
      {"focus rectangle", [](DrawTarget to) { OutputFocusMark(to, 5, 5, 50, 30, SolidLine()); }},
      {"image",
       [](DrawTarget to) {
         const uint8_t grey[4] = {0, 80, 160, 240};
         (void)OutputImage(to, 5, 5, 2, 2, 3, 3, grey, nullptr, nullptr);
       }},
      {"triangles",
       [line](DrawTarget to) {
         PlotStyle face = line;
         face.flags |= kStyleFill;
         const double x[3] = {5, 25, 5}, y[3] = {5, 5, 25};
         const uint32_t fills[1] = {0xff00ff00u};
         OutputTriangles(to, x, y, fills, 1, face);
       }},
      {"too many calls",
       [](DrawTarget to) {
         for (size_t i = 0; i <= kMaxGroupCalls; ++i) OutputFillRect(to, 0, 0, 4, 4, 1);
       }},
  };
  for (const Case& c : cases) {
    const Paint drawn = PaintGroup(3, c.calls);
    const Paint next = PaintGroup(3, c.calls);
    EXPECT_FALSE(next.madeAgain) << c.name;
    EXPECT_EQ(next.image, drawn.image) << c.name;
    EXPECT_EQ(groups_.KeptGroups(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace qel::testing
