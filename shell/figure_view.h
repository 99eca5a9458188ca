// The figure view: paints the instance's figures from a back buffer, turns
// mouse, wheel and key events into the runtime's event operations, sets the
// pointer shape the runtime asks for, runs idle processing from a 20 ms
// timer (only while the application has idle handlers and idle processing
// is on), prints, previews and copies the figures to the clipboard.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

class QMenu;

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "render/graphics_output.h"
#include "shell/call_groups.h"
#include "shell/line_summaries.h"
#include "shell/painter_output.h"
#include "shell/print_module.h"

namespace qel {

class FontFaces;
class GuiRuntimeHost;
class ShellDialogs;
class ShellDocument;

// The idle timer's period.
inline constexpr int kIdleTimerMs = 20;
// One wheel notch in the units of QWheelEvent::angleDelta.
inline constexpr int kWheelNotch = 120;
// The key codes of the arrow keys.
inline constexpr uint16_t kKeyUp = 0xF700;
inline constexpr uint16_t kKeyDown = 0xF701;
inline constexpr uint16_t kKeyLeft = 0xF702;
inline constexpr uint16_t kKeyRight = 0xF703;
// The view's size when a window opens without a saved placement.
inline constexpr int kInitialViewWidth = 640;
inline constexpr int kInitialViewHeight = 480;
// The printer's dots per inch. A page shows the window's figure drawn
// larger by the factor that fits it on the page (its text, layout unit,
// markers, ticks and pens alike); at about 300 dpi a letter page draws a
// window of a normal size two to four times larger.
inline constexpr int kPrintResolution = 300;

// Where a figure of the window's size lies on a page: drawn `scale` times
// larger, keeping its shape, in the rectangle of `size` at `corner`, centred.
struct PaperLayout {
  double scale;
  QSize size;
  QPoint corner;
};
PaperLayout FitFigureOnPaper(QSize figure, QSize page);

// The size a page lays the window's figure out at: the window's own, or,
// for a window of fewer pixels than the first window (whose squeezed
// layout shortens titles and drops numbers that the page has room for),
// the window's shape grown to the first window's area.
QSize PrintedFigureSize(QSize window);

// The printer the print commands use, at kPrintResolution; null when the
// print module cannot be opened.
PrinterHandle MakeFigurePrinter();

// The figure font of the settings "FigFontName" and "FigFontSize" (the
// face, and the characters' height in pixels when negative or the
// character cell's when positive); a 9-point Arial when the height gives
// no font.
QFont FigureFontFromSetting(const QString& face, int32_t height);
// The "FigFontSize" of a font: minus its characters' height in pixels.
int32_t FigureFontHeightSetting(const QFont& font);

// The pointer shape of a runtime cursor code; nothing for codes without one.
std::optional<Qt::CursorShape> CursorShapeOf(int code);

class FigureView : public QWidget {
  Q_OBJECT

 public:
  FigureView(GuiRuntimeHost* host, ShellDocument* document, ShellDialogs* dialogs,
             QWidget* parent = nullptr);
  ~FigureView() override;

  // The figure font: the view's font and the one a selectFont without a
  // name selects.
  void SetFigureFont(const QFont& font);
  const QFont& FigureFont() const { return settings_.figureFont; }
  PainterOutputSettings& OutputSettings() { return settings_; }

  // The size the view asks for before an application names one: the first
  // window opens at a normal size for a figure.
  QSize sizeHint() const override;

  // The last painted figures (device pixel ratio 1).
  const QImage& BackBuffer() const { return backBuffer_; }
  // The long lines kept from the last paint.
  // Whether the view has laid the figures out for its size: until then,
  // its first paint draws them (FigureView::DrawFiguresIntoView).
  bool LaidOut() const { return lastWidth_ != 0 || lastHeight_ != 0; }
  const LineSummaries& KeptLines() const { return *lines_; }
  const TextMeasures& MeasuredTexts() const { return *measures_; }
  const CallGroups& KeptGroups() const { return *groups_; }
  bool Dragging() const { return dragging_; }

  // Draws the figures into the back buffer now (laying them out again when
  // the size changed) and schedules the window update.
  void RepaintNow();
  // Marks the figures for drawing at the next paint.
  void Invalidate();

  // Commands.
  void Copy();
  void SelectAll();
  void Undo();
  void Redo();
  void ChooseFigureFont();
  void Print();
  void PrintPreview();
  void PageSetup();
  // One page of the figures on the printer (the print and preview body).
  void PrintPage(QPrinter* printer);
  // The same page on any device of the printer's resolution (a PDF writer,
  // an image), the figures laid out over `page` in device pixels.
  void PaintPrintedPage(QPaintDevice* device, const QRect& page);
  // Runs idle processing once (the timer's body).
  void RunIdle();
  // Starts the idle timer when the application wants idle processing and
  // stops it when not. The view asks each time the event loop is about to
  // wait, after whatever may have changed it (a load, the Idle Processing
  // command, a handler's failure).
  void SyncIdleTimer();
  bool IdleTimerRunning() const { return idleTimer_.isActive(); }
  // Makes the figure's context menu (the caller owns it), null for none;
  // the main frame fills it. The view first selects the subplot under the
  // pointer.
  std::function<QMenu*()> contextMenuSource;

 Q_SIGNALS:
  // The user chose a new figure font (the settings store it).
  void figureFontChanged(const QFont& font);
  // A key went to the runtime: the checked states of the commands (the
  // toolbar's mode buttons) may have changed.
  void commandStatesChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;

 private:
  // While it lives the runtime draws through another output and drawing
  // context (a copy's picture, a printed page), and LayOut lays the figure
  // out at another size. Its end gives the window back the one way: the
  // screen output, no drawing context, and a paint that lays the figures
  // out for the window again.
  class Retarget {
   public:
    Retarget(FigureView* view, const GraphicsOutput* output, void* context);
    ~Retarget();
    Retarget(const Retarget&) = delete;
    Retarget& operator=(const Retarget&) = delete;
    // The resize handlers run for `size` and the figures drawn for it.
    void LayOut(QSize size);

   private:
    FigureView* view_;
  };

  // The size the figures were last laid out at for the window, or the
  // window's size before the first layout and after a Retarget.
  QSize WindowLayoutSize() const;

  // Mouse-time drawing: the screen output with a painter on the back
  // buffer as the runtime's drawing context, until EndViewDrawing.
  void BeginViewDrawing();
  void EndViewDrawing();
  // The body of a paint: lays out on a size change, then draws every
  // subplot into the back buffer.
  void DrawFiguresIntoView();
  void PressLeft(QPointF point, bool shift);
  void UpdatePointerShape(bool shift);

  GuiRuntimeHost* host_;
  ShellDocument* document_;
  ShellDialogs* dialogs_;
  PainterOutputSettings settings_;
  GraphicsOutput screenOutput_;
  GraphicsOutput printOutput_;
  QImage backBuffer_;
  // The pixels of the small triangles that surfaces are made of.
  std::unique_ptr<SmallTriangleMasks> triangleMasks_;
  // The long lines of the last paint, drawn from their data.
  std::unique_ptr<LineSummaries> lines_;
  // The metrics of the texts the view's paints measured.
  std::unique_ptr<TextMeasures> measures_;
  // The faces the view's painters are given for the fonts asked for
  // (settings_.faces).
  std::unique_ptr<FontFaces> faces_;
  // The renderer's groups of calls of the last paint (a subplot's axes).
  std::unique_ptr<CallGroups> groups_;
  int lastWidth_ = 0;
  int lastHeight_ = 0;
  bool dragging_ = false;
  bool needsRender_ = true;
  int wheelRemainder_ = 0;  // angle delta short of a notch
  // The painter of mouse-time drawing, open between Begin and End.
  std::unique_ptr<QPainter> eventPainter_;
  PainterTarget eventTarget_;
  QTimer idleTimer_;
  // The page settings, made at the first print command.
  PrinterHandle printer_;
  QPrinter* Printer();
  // The printer, or null after telling the user why printing is unavailable.
  QPrinter* PrinterOrAlert();
};

}  // namespace qel
