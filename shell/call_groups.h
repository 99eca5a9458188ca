// The groups of calls the renderer makes again at every paint (a subplot's
// axes and the measuring of its margins, BeginGroupSlot), kept by the
// view from one paint to the next: an output wrapped around the painter
// output records the calls a group makes, under the renderer's key and
// the painter's state at its start, and makes them again, faster, while a
// later paint asks for the same key in the same state. Groups unused by
// the last few paints go.
#pragma once

#include <QColor>
#include <QFont>
#include <QLine>
#include <QPaintDevice>
#include <QPen>
#include <QPointF>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/graphics_output.h"
#include "render/plot_style.h"
#include "shell/painter_output.h"

namespace qel {

// The groups the view keeps at most (two for each of 25 subplots, and
// room to spare), and the calls of one group (the axes of a subplot make
// a few hundred): a group with more is not kept.
inline constexpr size_t kMaxKeptGroups = 64;
inline constexpr size_t kMaxGroupCalls = 8192;
// Paints after which an unused group goes: axes that come back after a
// step or two (a marker moved to and fro across the limits, undo and redo
// of a zoom) find theirs.
inline constexpr int32_t kKeptGroupPaints = 4;

// What else than the renderer's key decides what a group's calls draw:
// the painter's font and device, the default text colour, and the view's
// settings that make pens and fonts.
struct GroupState {
  QFont font{};
  const QPaintDevice* device = nullptr;
  int dpiX = 0, dpiY = 0;
  bool fontColorSet = false;
  QColor fontColor{};
  double lineScale = 1;
  bool thickLines = false;
  QFont figureFont{};
  bool operator==(const GroupState&) const = default;
};

// One call of a group, with its arguments (points and texts in the
// group's arrays).
enum class GroupCallKind : uint8_t {
  kClipBegin,  // box: x0, x1, y0, y1
  kClipEnd,
  kPolyline,   // style, points [first, first + count)
  kEllipse,    // style, box: cx, cy, rx, ry
  kText,       // box: x, y; text [first, first + count); flags; colour when hasColor
  kFont,       // text: the name (none when nullName); size; flags; colour when hasColor
  kFillRect,   // box: x0, y0, x1, y1; flags: the mode
};

struct GroupCall {
  GroupCallKind kind;
  bool hasColor = false;
  bool nullName = false;
  int32_t flags = 0;
  int32_t first = 0, count = 0;
  uint32_t color = 0;
  double size = 0;
  double box[4] = {0, 0, 0, 0};
  PlotStyle style{};
};

// A group's calls made again faster than one by one: a run of segments in
// one solid pen drawn as one list of lines, a text drawn from its laid-out
// glyphs. Steps of other kinds make their call as it was made.
struct GroupStep {
  enum class Kind : uint8_t { kCall, kLines, kStaticText } kind = Kind::kCall;
  int32_t call = 0;             // kCall: the call; kStaticText: the text call
  QPen pen{};                   // kLines
  std::vector<QLine> lines{};   // kLines
  QStaticText text{};           // kStaticText, laid out in the group's font
  QPointF topLeft{};            // kStaticText
  QColor ink{};                 // kStaticText
};

struct CallGroup {
  std::vector<uint8_t> key;
  GroupState state;
  std::vector<uint8_t> result;
  std::vector<GroupCall> calls;
  std::vector<double> x, y;
  std::string texts;
  // Made at the group's first use again (most groups of a pan are never
  // used again).
  bool compiled = false;
  std::vector<GroupStep> steps;
  int32_t unusedPaints = 0;  // paints since the last that used it
};

class CallGroups {
 public:
  // EndPaint drops the groups unused by the last kKeptGroupPaints paints
  // and the group left open by a paint cut short.
  void BeginPaint();
  void EndPaint();
  // The group kept under an equal key and state, marked used by this
  // paint; null when there is none.
  CallGroup* Find(const void* key, int32_t keyBytes, const GroupState& state);
  // Opens a group to record the calls of under the key and state (one at
  // a time; a group open before is dropped).
  CallGroup* Open(const void* key, int32_t keyBytes, const GroupState& state);
  // The open group while it may still be kept, or null.
  CallGroup* Recording() { return openKeepable_ ? open_.get() : nullptr; }
  // The open group made a call it cannot keep (one of a kind not kept, or
  // beyond kMaxGroupCalls): it is dropped at Close.
  void Refuse() { openKeepable_ = false; }
  // Keeps the open group with its result, replacing one of the same key
  // and state, unless it was refused; nothing without an open group.
  void Close(const void* result, int32_t resultBytes);
  size_t KeptGroups() const { return groups_.size(); }

 private:
  std::vector<std::unique_ptr<CallGroup>> groups_;
  std::unique_ptr<CallGroup> open_;
  bool openKeepable_ = true;
};

// The user data of the call-group output: the painter output it wraps and
// that output's target, and where the groups are kept (null: every group
// is made anew, and the wrapper only passes the calls on).
struct CallGroupTarget {
  const GraphicsOutput* painterOutput = nullptr;
  PainterTarget* painter = nullptr;
  CallGroups* groups = nullptr;
};

// The output the view's paints draw through: `painterOutput`'s layout
// numbers and slots, each slot passing its call on to the painter output
// after keeping it in the open group (clips, lines, ellipses, texts, fonts,
// filled rectangles) or refusing the group (the calls of other kinds,
// which a group does not keep); measuring passes on alone. Its beginGroup
// makes a kept group's calls again on the painter; its endGroup keeps the
// group recorded. The painter output's own group slots are not called.
GraphicsOutput MakeCallGroupOutput(const GraphicsOutput& painterOutput);

}  // namespace qel
