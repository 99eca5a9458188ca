// The figure view's drawing, event routing, printing and clipboard.
#include "shell/figure_view.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPicture>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/menu_state.h"
#include "runtime/runtime_errors.h"
#include "shell/font_faces.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_dialogs.h"
#include "shell/shell_document.h"
#include "shell/shell_settings.h"
#include "shell/svg_picture.h"

namespace qel {

namespace {

// Pointer shapes by runtime cursor code (0 to 14); codes without a row set
// no shape.
struct CursorRow {
  int code;
  Qt::CursorShape shape;
};
constexpr std::array<CursorRow, 15> kCursorTable = {{
    {0, Qt::ArrowCursor},        // nothing under the pointer
    {1, Qt::PointingHandCursor}, // an element to manipulate
    {2, Qt::CrossCursor},        // zoom in
    {3, Qt::CrossCursor},        // zoom out
    {4, Qt::SplitHCursor},       // zoom along x, in
    {5, Qt::SplitHCursor},       // zoom along x, out
    {6, Qt::OpenHandCursor},     // drag the view
    {7, Qt::SizeHorCursor},      // drag along x
    {8, Qt::ArrowCursor},        // select
    {9, Qt::ClosedHandCursor},   // orbit the 3-D camera
    {10, Qt::ClosedHandCursor},  // orbit, constrained
    {11, Qt::SizeBDiagCursor},   // roll
    {12, Qt::SizeAllCursor},     // pan and tilt
    {13, Qt::SizeHorCursor},     // dolly sideways
    {14, Qt::SizeVerCursor},     // dolly forward
}};
static_assert(kCursorTable[14].code == 14);

bool IsGestureGoingOn(int rc) { return rc == 0 || rc == kResultRepaint; }

}  // namespace

QFont FigureFontFromSetting(const QString& face, int32_t height) {
  QFont font(face.left(31));
  if (height < 0 && height >= -kMaxFigFontPixels) {
    font.setPixelSize(-height);
  } else if (height > 0 && height <= kMaxFigFontPixels) {
    // A cell height: the characters are the cell less its leading.
    font.setPixelSize(height);
    const double cell = QFontMetricsF(font).height();
    if (cell > height) {
      font.setPixelSize(std::max(1, static_cast<int>(std::lround(height * height / cell))));
    }
  } else {
    font = QFont(QString::fromLatin1(kDefaultFigFontName));
    font.setPointSize(9);
  }
  return font;
}

int32_t FigureFontHeightSetting(const QFont& font) { return -QFontInfo(font).pixelSize(); }

std::optional<Qt::CursorShape> CursorShapeOf(int code) {
  for (const CursorRow& row : kCursorTable) {
    if (row.code == code) return row.shape;
  }
  return std::nullopt;
}

FigureView::FigureView(GuiRuntimeHost* host, ShellDocument* document, ShellDialogs* dialogs,
                       QWidget* parent)
    : QWidget(parent),
      host_(host),
      document_(document),
      dialogs_(dialogs),
      screenOutput_(MakeScreenOutput()),
      printOutput_(MakePrintOutput()),
      triangleMasks_(std::make_unique<SmallTriangleMasks>()),
      lines_(std::make_unique<LineSummaries>()),
      measures_(std::make_unique<TextMeasures>()),
      faces_(std::make_unique<FontFaces>()),
      groups_(std::make_unique<CallGroups>()) {
  settings_.faces = faces_.get();
  setAttribute(Qt::WA_OpaquePaintEvent);  // the drawing covers the whole area
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  SetFigureFont(
      FigureFontFromSetting(QString::fromLatin1(kDefaultFigFontName), kDefaultFigFontSize));
  idleTimer_.setInterval(kIdleTimerMs);
  connect(&idleTimer_, &QTimer::timeout, this, &FigureView::RunIdle);
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &FigureView::SyncIdleTimer);
  }
}

FigureView::~FigureView() {
  EndViewDrawing();
  // The runtime must not keep the records of a view that is gone.
  host_->SetDrawingContext(nullptr);
  host_->SetGraphicsOutput(&NullGraphicsOutput());
}

QSize FigureView::sizeHint() const { return QSize(kInitialViewWidth, kInitialViewHeight); }

void FigureView::SetFigureFont(const QFont& font) {
  settings_.figureFont = font;
  setFont(PaintedFont(settings_, font));
}

PrinterHandle MakeFigurePrinter() {
  const PrintModule* module = OpenPrintModule();
  if (module == nullptr) return nullptr;
  return PrinterHandle(module->makePrinter(kPrintResolution));
}

QPrinter* FigureView::Printer() {
  if (!printer_) printer_ = MakeFigurePrinter();
  return printer_.get();
}

void FigureView::BeginViewDrawing() {
  EndViewDrawing();
  SetupScreenOutput(&screenOutput_);
  host_->SetGraphicsOutput(&screenOutput_);
  if (backBuffer_.isNull() || backBuffer_.size() != size()) {
    // Mouse-time drawing needs a surface even before the first paint.
    backBuffer_ = QImage(std::max(width(), 1), std::max(height(), 1), QImage::Format_RGB32);
    backBuffer_.fill(palette().color(QPalette::Base));
    backBuffer_.setDevicePixelRatio(1);
    needsRender_ = true;
  }
  eventPainter_ = std::make_unique<QPainter>(&backBuffer_);
  eventPainter_->setRenderHint(QPainter::Antialiasing, false);
  eventPainter_->setFont(PaintedFont(settings_, settings_.figureFont));
  eventTarget_ = PainterTarget{eventPainter_.get(), &settings_, false, QColor()};
  eventTarget_.lines = lines_.get();
  eventTarget_.measures = measures_.get();
  host_->SetDrawingContext(&eventTarget_);
}

void FigureView::EndViewDrawing() {
  if (!eventPainter_) return;
  host_->SetDrawingContext(nullptr);
  eventPainter_->end();
  eventPainter_.reset();
  update();  // what the event drew shows at the next paint
}

void FigureView::DrawFiguresIntoView() {
  SetupScreenOutput(&screenOutput_);
  host_->SetGraphicsOutput(&screenOutput_);
  const int w = width();
  const int h = height();
  if (w != lastWidth_ || h != lastHeight_) {
    lastWidth_ = w;
    lastHeight_ = h;
    backBuffer_ = QImage();
    host_->RunResizeHandler(document_->Instance(), 0, w, 0, h);
    (void)host_->RedrawInstanceForLayout(document_->Instance());
  }
  if (backBuffer_.isNull()) {
    backBuffer_ = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
    backBuffer_.setDevicePixelRatio(1);
  }
  // The paints draw through the output that keeps the renderer's groups
  // of calls (a subplot's axes) for the next paint.
  const GraphicsOutput groupOutput = MakeCallGroupOutput(screenOutput_);
  host_->SetGraphicsOutput(&groupOutput);
  // Long lines are drawn from their data; one that the screen does not
  // take so (beyond the far limit, x turning back) needs the pool's room
  // to map its pixels, and the figures are drawn again once it has it.
  for (int pass = 0; pass < 2; ++pass) {
    QPainter painter(&backBuffer_);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(PaintedFont(settings_, settings_.figureFont));
    // The surface is prepared: the window colour behind the figures.
    painter.fillRect(backBuffer_.rect(), palette().color(QPalette::Base));
    PainterTarget target{&painter, &settings_, false, QColor()};
    WritePixelsDirectly(&target, &backBuffer_, triangleMasks_.get());
    target.lines = lines_.get();
    target.measures = measures_.get();
    CallGroupTarget grouping{.painterOutput = &screenOutput_, .painter = &target,
                             .groups = groups_.get()};
    lines_->BeginPaint();
    groups_->BeginPaint();
    host_->SetDrawingContext(&grouping);
    const bool whole = host_->DrawInstanceFigures(document_->Instance(), true);
    host_->SetDrawingContext(nullptr);
    lines_->EndPaint();
    groups_->EndPaint();
    if (whole) break;
  }
  host_->SetGraphicsOutput(&screenOutput_);
  needsRender_ = false;
}

void FigureView::RepaintNow() {
  // The event's painter gives way to the full drawing, then opens again.
  const bool drawing = eventPainter_ != nullptr;
  if (drawing) {
    eventPainter_->end();
    eventPainter_.reset();
    host_->SetDrawingContext(nullptr);
  }
  DrawFiguresIntoView();
  update();
  if (drawing) BeginViewDrawing();
}

void FigureView::Invalidate() {
  needsRender_ = true;
  update();
}

void FigureView::paintEvent(QPaintEvent*) {
  // While an event draws (a dialog of a handler may bring a paint), and
  // during the window's turns while code runs, the buffer is shown as it
  // stands.
  if (!eventPainter_ && !host_->windowTurn &&
      (needsRender_ || backBuffer_.isNull() || width() != lastWidth_ ||
       height() != lastHeight_)) {
    DrawFiguresIntoView();
  }
  QPainter painter(this);
  painter.drawImage(QPoint(0, 0), backBuffer_);
}

void FigureView::PressLeft(QPointF point, bool shift) {
  BeginViewDrawing();
  const int rc = host_->OnFigureMouseDown(document_->Instance(), point.x(), point.y(), shift);
  dragging_ = IsGestureGoingOn(rc);
  if (rc != 0) RepaintNow();
  if (dragging_) grabMouse();
  EndViewDrawing();
}

void FigureView::mousePressEvent(QMouseEvent* event) {
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  if (event->button() == Qt::LeftButton) {
    PressLeft(event->position(), shift);
  } else if (event->button() == Qt::MiddleButton) {
    // The middle button is the left button with Shift.
    PressLeft(event->position(), true);
  } else {
    QWidget::mousePressEvent(event);
  }
}

void FigureView::mouseMoveEvent(QMouseEvent* event) {
  bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  bool left = (event->buttons() & Qt::LeftButton) != 0;
  if ((event->buttons() & Qt::MiddleButton) != 0) {
    left = true;
    shift = true;
  }
  const QPointF p = event->position();
  BeginViewDrawing();
  if (left && dragging_) {
    const int rc = host_->OnFigureMouseDrag(document_->Instance(), p.x(), p.y(), shift);
    if (rc != kResultEventDropped) {
      dragging_ = IsGestureGoingOn(rc);
      if (!dragging_) releaseMouse();
      if (rc != 0) RepaintNow();
    }
  } else {
    const int rc = host_->OnFigureMouseOver(document_->Instance(), p.x(), p.y(), shift);
    if (rc == kResultRepaint) RepaintNow();
    if (dragging_) releaseMouse();
    dragging_ = false;
  }
  EndViewDrawing();
  if (!left) UpdatePointerShape(shift);
}

void FigureView::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button ends its drag as the left button does.
  if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  if (!dragging_) return;
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0 ||
                     event->button() == Qt::MiddleButton;
  BeginViewDrawing();
  const int rc = host_->OnFigureMouseUp(document_->Instance(), shift);
  dragging_ = false;
  if (rc != 0) RepaintNow();
  releaseMouse();
  EndViewDrawing();
}

void FigureView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  const QPointF p = event->position();
  BeginViewDrawing();
  const int rc = host_->OnFigureDoubleClick(document_->Instance(), p.x(), p.y(), shift);
  if (dragging_) releaseMouse();
  dragging_ = false;
  if (rc != 0) RepaintNow();
  EndViewDrawing();
}

void FigureView::wheelEvent(QWheelEvent* event) {
  // Whole notches go to the runtime, positive towards the user; a smooth
  // wheel's smaller steps add up to notches.
  wheelRemainder_ += event->angleDelta().y();
  const int notches = wheelRemainder_ / kWheelNotch;
  wheelRemainder_ -= notches * kWheelNotch;
  if (notches == 0) {
    event->accept();
    return;
  }
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  const QPointF p = event->position();
  const int rc =
      host_->OnFigureMouseScroll(document_->Instance(), p.x(), p.y(), 0, -notches, shift);
  if (rc == kResultRepaint) {
    RepaintNow();
    event->accept();
  } else {
    event->ignore();
  }
}

void FigureView::contextMenuEvent(QContextMenuEvent* event) {
  // Without the application's leave no menu opens and nothing is selected.
  if (!host_->IsFigureOptionAllowed(document_->Instance(),
                                    static_cast<int32_t>(FigureOptionGroup::kAnyContextMenu))) {
    return;
  }
  BeginViewDrawing();
  (void)host_->OnFigureClick(document_->Instance(), event->pos().x(), event->pos().y());
  // The menu's own event loop must not find the event's painter open.
  EndViewDrawing();
  Invalidate();
  QMenu* menu = contextMenuSource ? contextMenuSource() : nullptr;
  if (menu == nullptr) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void FigureView::keyPressEvent(QKeyEvent* event) {
  uint16_t key = 0;
  switch (event->key()) {
    case Qt::Key_Left: key = kKeyLeft; break;
    case Qt::Key_Up: key = kKeyUp; break;
    case Qt::Key_Right: key = kKeyRight; break;
    case Qt::Key_Down: key = kKeyDown; break;
    default: {
      const QString text = event->text();
      // One character of the basic plane below the arrow keys' codes.
      if (text.size() == 1 && text.at(0).unicode() != 0 && text.at(0).unicode() < kKeyUp) {
        key = text.at(0).unicode();
      }
      break;
    }
  }
  const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
  if (key == 0) {
    QWidget::keyPressEvent(event);
    UpdatePointerShape(shift);
    return;
  }
  BeginViewDrawing();
  const int rc = host_->OnFigureKeyDown(document_->Instance(), key);
  EndViewDrawing();
  if (rc == kResultRepaint) {
    Invalidate();
  } else if (rc != 0) {
    QWidget::keyPressEvent(event);
  }
  // A key may have chosen the pointer mode, a grid or a scale.
  Q_EMIT commandStatesChanged();
  UpdatePointerShape(shift);
}

void FigureView::keyReleaseEvent(QKeyEvent* event) {
  QWidget::keyReleaseEvent(event);
  UpdatePointerShape((event->modifiers() & Qt::ShiftModifier) != 0);
}

void FigureView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  UpdatePointerShape((QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0);
}

void FigureView::UpdatePointerShape(bool shift) {
  const QPoint p = mapFromGlobal(QCursor::pos());
  if (!rect().contains(p)) return;
  BeginViewDrawing();
  const int code = host_->GetFigureCursorAt(document_->Instance(), p.x(), p.y(), shift);
  EndViewDrawing();
  if (std::optional<Qt::CursorShape> shape = CursorShapeOf(code)) setCursor(*shape);
}

void FigureView::RunIdle() {
  // A view no longer shown (its window closed, by "quit" among others)
  // runs no more idle handlers: a tick that came due while a handler ran
  // would otherwise run it once more before the program ends.
  if (!isVisible()) return;
  if (host_->RunIdleIfNotBusy(document_->Instance()) == kResultRepaint) RepaintNow();
}

void FigureView::SyncIdleTimer() {
  const bool wanted = host_->IsIdleProcessingWanted(document_->Instance());
  if (wanted && !idleTimer_.isActive()) {
    idleTimer_.start();
  } else if (!wanted && idleTimer_.isActive()) {
    idleTimer_.stop();
  }
}

void FigureView::SelectAll() {
  BeginViewDrawing();
  (void)host_->SetAllSubplotsSelected(document_->Instance(), true);
  EndViewDrawing();
}

void FigureView::Undo() {
  // The step redraws the instance: its draw and watch handlers run here.
  BeginViewDrawing();
  const int rc = host_->UndoInstanceStep(document_->Instance());
  EndViewDrawing();
  if (rc == kResultRepaint) Invalidate();
}

void FigureView::Redo() {
  BeginViewDrawing();
  const int rc = host_->RedoInstanceStep(document_->Instance());
  EndViewDrawing();
  if (rc == kResultRepaint) Invalidate();
}

void FigureView::ChooseFigureFont() {
  if (dialogs_ == nullptr) return;
  std::optional<QFont> chosen = dialogs_->ChooseFont(settings_.figureFont);
  if (!chosen) return;
  SetFigureFont(*chosen);
  Invalidate();
  Q_EMIT figureFontChanged(*chosen);
}

FigureView::Retarget::Retarget(FigureView* view, const GraphicsOutput* output, void* context)
    : view_(view) {
  view_->host_->SetGraphicsOutput(output);
  view_->host_->SetDrawingContext(context);
}

void FigureView::Retarget::LayOut(QSize size) {
  const int32_t instance = view_->document_->Instance();
  view_->host_->RunResizeHandler(instance, 0, size.width(), 0, size.height());
  (void)view_->host_->RedrawInstance(instance);
}

FigureView::Retarget::~Retarget() {
  view_->host_->SetDrawingContext(nullptr);
  SetupScreenOutput(&view_->screenOutput_);
  view_->host_->SetGraphicsOutput(&view_->screenOutput_);
  view_->lastWidth_ = view_->lastHeight_ = 0;
  view_->Invalidate();
}

QSize FigureView::WindowLayoutSize() const {
  return lastWidth_ > 1 && lastHeight_ > 1 ? QSize(lastWidth_, lastHeight_) : size();
}

void FigureView::Copy() {
  const int32_t instance = document_->Instance();
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  host_->GetCurrentSubplotLimits(instance, &x0, &x1, &y0, &y1);
  const double w = std::clamp(std::fabs(x1 - x0), 1.0, kMaxPicturePixels);
  const double h = std::clamp(std::fabs(y1 - y0), 1.0, kMaxPicturePixels);
  const int width = static_cast<int>(w);
  const int height = static_cast<int>(h);

  // The subplot is recorded once and played into both clipboard forms,
  // on white as on paper: the figure background between subplots too.
  // The PNG's picture in the screen's whole pixels; the SVG's with the
  // fractions of the drawing (exactPoints) and each font's family as its
  // text asked for it, which the document names. Both are drawn with the
  // screen's faces, whose metrics laid the figure out.
  auto record = [&](bool exact, QPicture* picture) {
    PainterOutputSettings copySettings = settings_;
    copySettings.background = Qt::white;
    copySettings.namedFaces = exact;
    const QFont font = PaintedFont(copySettings, settings_.figureFont);
    QPainter painter(picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(font);
    GraphicsOutput copyOutput = screenOutput_;
    std::copy(kCopyMargins, kCopyMargins + 4, copyOutput.defaultMargins);
    copyOutput.sizeScaleX = copyOutput.sizeScaleY = 1;
    copyOutput.layoutUnitX = copyOutput.layoutUnitY = std::trunc(QFontMetricsF(font).height() / 2);
    PainterTarget target{&painter, &copySettings, false, QColor()};
    target.exactPoints = exact;
    Retarget copying(this, &copyOutput, &target);
    // Laid out at the window's size, so that the picture is the current
    // subplot (or the figure) edge to edge.
    copying.LayOut(WindowLayoutSize());
    (void)host_->DrawCurrentSubplotInto(instance, 0, w, 0, h);
  };
  QPicture picture, exactPicture;
  record(false, &picture);
  record(true, &exactPicture);

  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    picture.play(&painter);
  }
  auto* data = new QMimeData;
  data->setImageData(image);
  data->setData(QStringLiteral("image/svg+xml"),
                DrawSvgPicture(QSize(width, height), QStringLiteral("Zentrova"),
                               [&exactPicture](QPainter* painter) { exactPicture.play(painter); }));
  QGuiApplication::clipboard()->setMimeData(data);
}

void FigureView::PrintPage(QPrinter* printer) {
  const PrintModule* module = OpenPrintModule();
  if (module == nullptr) return;
  PaintPrintedPage(module->paintDevice(printer), module->pageRect(printer));
}

PaperLayout FitFigureOnPaper(QSize figure, QSize page) {
  const double fw = std::max(figure.width(), 1), fh = std::max(figure.height(), 1);
  const double k = std::min(page.width() / fw, page.height() / fh);
  PaperLayout paper;
  paper.scale = k > 0 && std::isfinite(k) ? k : 1;
  paper.size = QSize(std::max(1, static_cast<int>(std::lround(fw * paper.scale))),
                     std::max(1, static_cast<int>(std::lround(fh * paper.scale))));
  paper.corner = QPoint((page.width() - paper.size.width()) / 2,
                        (page.height() - paper.size.height()) / 2);
  return paper;
}

QSize PrintedFigureSize(QSize window) {
  const double w = std::max(window.width(), 1), h = std::max(window.height(), 1);
  const double first = double{kInitialViewWidth} * kInitialViewHeight;
  if (w * h >= first) return QSize(static_cast<int>(w), static_cast<int>(h));
  const double grow = std::sqrt(first / (w * h));
  return QSize(static_cast<int>(std::lround(w * grow)), static_cast<int>(std::lround(h * grow)));
}

void FigureView::PaintPrintedPage(QPaintDevice* device, const QRect& page) {
  const int32_t instance = document_->Instance();
  // The figure as a window of its shape shows it, drawn larger by one
  // factor: its shape, and its text, ticks, markers and pens beside one
  // another.
  const PaperLayout paper = FitFigureOnPaper(PrintedFigureSize(WindowLayoutSize()), page.size());
  QPainter painter;
  if (!painter.begin(device)) return;
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.translate(paper.corner);
  // The figure's place on the page holds all of it, as the window's area
  // does: the figures' background, erased over twice their size, stays off
  // the rest of the device (a preview's grey around the page).
  painter.setClipRect(QRect(QPoint(0, 0), paper.size));
  PainterOutputSettings printSettings = settings_;
  printSettings.background = Qt::white;
  QFont font = settings_.figureFont;
  const int pixels = QFontInfo(PaintedFont(settings_, settings_.figureFont)).pixelSize();
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels * paper.scale))));
  printSettings.figureFont = QFont(font, device);
  PainterTarget target{&painter, &printSettings, false, QColor()};
  target.lineScale = paper.scale;
  GraphicsOutput paperOutput = printOutput_;
  std::copy(kScreenMarginsDrawing, kScreenMarginsDrawing + 4, paperOutput.defaultMargins);
  paperOutput.layoutUnitX = paperOutput.layoutUnitY = kScreenLayoutUnit * paper.scale;
  paperOutput.page = 1;
  {
    Retarget printing(this, &paperOutput, &target);
    host_->ResetSubplotScales(instance);
    printing.LayOut(paper.size);
    host_->ResetSubplotScales(instance);
    painter.setFont(PaintedFont(printSettings, printSettings.figureFont));
    host_->DrawInstanceFiguresOnPaper(instance);
    host_->ResetSubplotScales(instance);
  }
  painter.end();
}

QPrinter* FigureView::PrinterOrAlert() {
  QPrinter* printer = Printer();
  if (printer == nullptr) ShowErrorText(dialogs_, "Printing is unavailable: " + PrintModuleFailure());
  return printer;
}

void FigureView::Print() {
  if (dialogs_ == nullptr) return;
  QPrinter* printer = PrinterOrAlert();
  if (printer == nullptr || !dialogs_->ConfirmPrint(printer)) return;
  // A printer chosen in the dialog brings its own resolution.
  OpenPrintModule()->setResolution(printer, kPrintResolution);
  PrintPage(printer);
}

void FigureView::PrintPreview() {
  if (dialogs_ == nullptr || PrinterOrAlert() == nullptr) return;
  dialogs_->PreviewPrint(Printer(), [this](QPrinter* p) { PrintPage(p); });
}

void FigureView::PageSetup() {
  if (dialogs_ != nullptr && PrinterOrAlert() != nullptr) (void)dialogs_->SetUpPage(Printer());
}

}  // namespace qel
