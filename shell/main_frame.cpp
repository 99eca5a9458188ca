// The main window, its menus, toolbar, status bar and placement.
#include "shell/main_frame.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/value/shown_text.h"
#include "runtime/command_line_context.h"
#include "runtime/figure_commands.h"
#include "runtime/menu_state.h"
#include "runtime/runtime_errors.h"
#include "runtime/runtime_memory.h"
#include "shell/about_window.h"
#include "shell/app_menus.h"
#include "shell/busy_window.h"
#include "shell/document_text_windows.h"
#include "shell/figure_view.h"
#include "shell/file_types.h"
#include "shell/gui_runtime_host.h"
#include "shell/painter_output.h"
#include "shell/shell_abort.h"
#include "shell/shell_dialogs.h"
#include "shell/shell_document.h"
#include "shell/shell_services.h"
#include "shell/shell_settings.h"
#include "shell/shell_startup.h"

namespace qel {
namespace {

// A text the application controls (an error's message, a _msg) as the
// status bar and the error boxes show it: its control and bidirectional
// formatting characters as escapes ("\x1B", "\u202E"), so that none
// reorders the pane's own words ("in draw handler") or hides what follows.
// Line feeds stay: the pane shows the first line.
QString ShownStatusText(const char* text) {
  if (text == nullptr) return QString();
  std::string shown;
  (void)WriteShownText(text, static_cast<int32_t>(std::strlen(text)),
                       [](void* data, const char* part, int32_t n) {
                         static_cast<std::string*>(data)->append(part, static_cast<size_t>(n));
                         return 0;
                       },
                       &shown);
  return QString::fromStdString(shown);
}

// The Figure menu, one row per entry. The rows marked for the context menu
// make the figure's context menu, with the same submenus and separators.
// The tips are the system's own texts word for word, their slips
// ("decibells", "Selects or move") included: they are not to be mended one
// by one.
enum class RowKind { kItem, kSeparator, kBegin, kEnd };
struct FigureMenuRow {
  RowKind kind;
  const char* text;     // the item's text or the submenu's title
  const char* command;  // the figure command's name
  const char* shortcut;
  const char* tip;      // status tip, then "\n" and the tooltip
  bool inContext;       // also in the figure's context menu
};

constexpr FigureMenuRow Item(const char* text, const char* command, const char* tip,
                             bool inContext, const char* shortcut = nullptr) {
  return {RowKind::kItem, text, command, shortcut, tip, inContext};
}
constexpr FigureMenuRow Separator(bool inContext) {
  return {RowKind::kSeparator, nullptr, nullptr, nullptr, nullptr, inContext};
}
constexpr FigureMenuRow Begin(const char* title) {
  return {RowKind::kBegin, title, nullptr, nullptr, nullptr, true};
}
constexpr FigureMenuRow End() { return {RowKind::kEnd, nullptr, nullptr, nullptr, nullptr, true}; }

constexpr FigureMenuRow kFigureRows[] = {
    Item("&Manipulate", "action/manipulate", "Manipulates an element in a figure\nManipulate", false, "Ctrl+1"),
    Item("&Zoom", "action/zoom", "Zooms in (shift to zoom out)\nZoom", false, "Ctrl+2"),
    Item("Zoom X-&axis", "action/zoom-x", "Zooms in along the X axis (shift to zoom out)\nZoom x-axis", false, "Ctrl+3"),
    Item("&Drag", "action/drag", "Drags (shift to drag along the X axis)\nDrag", false, "Ctrl+4"),
    Item("&Select", "action/select", "Selects or move a subplot (shift for multiple selection)\nSelect subplot", false, "Ctrl+5"),
    Separator(false),
    Item("&Locked Scale", "scale/locked", "Locks the scale of the selected subplot (toggle)\nLocked Scale", true),
    Separator(true),
    Item("Log &X", "scale/log-x", "Selects a logarithmic x axis (toggle)\nLog X", true),
    Item("Log &Y", "scale/log-y", "Selects a logarithmic y axis (toggle)\nLog Y", true),
    Item("d&B Y", "scale/db-y", "Selects a y axis in decibells (toggle)\ndB Y", true),
    Separator(true),
    Item("&Perspective", "3d/perspective", "", true),
    Begin("Automatic &View"),
    Item("&Target", "3d/auto-target", "", true),
    Item("&View Point", "3d/auto-view-point", "", true),
    Item("&Up Vector", "3d/auto-up-vector", "", true),
    End(),
    Separator(true),
    Begin("&Options"),
    Item("&Frame", "figure/frame", "", true),
    Item("&Margin", "figure/margin", "", true),
    Item("&Label", "figure/label", "", true),
    Item("L&egend", "figure/legend", "", true),
    Begin("&Grid"),
    Item("&None", "grid/no", "Removes the grid\nNo Grid", true),
    Item("&Basic", "grid/basic", "Displays a basic grid\nBasic Grid", true),
    Item("&Full", "grid/full", "Displays a full grid\nFull Grid", true),
    Separator(true),
    Item("&X Grid", "grid/x", "Displays a grid for X axis\nX Axis Grid", true),
    Item("&Y Grid", "grid/y", "Displays a grid for Y axis\nY Axis Grid", true),
    Item("&Z Grid", "grid/z", "Displays a grid for Z axis\nZ Axis Grid", true),
    End(),
    End(),
    Separator(false),
    Item("&Idle Processing", "zv/idle-processing", "Enables periodic processing (toggle)\nIdle Processing", false),
};

// Builds the rows into `menu` (the context menu only those marked for it),
// with new submenus; `action` gives the item of row i for its menu.
void AddFigureRows(QMenu* menu, bool contextOnly,
                   const std::function<QAction*(size_t, QMenu*)>& action) {
  std::vector<QMenu*> open{menu};
  for (size_t i = 0; i < std::size(kFigureRows); ++i) {
    const FigureMenuRow& row = kFigureRows[i];
    if (contextOnly && !row.inContext) continue;
    switch (row.kind) {
      case RowKind::kItem: open.back()->addAction(action(i, open.back())); break;
      case RowKind::kSeparator: open.back()->addSeparator(); break;
      case RowKind::kBegin: open.push_back(open.back()->addMenu(QString::fromUtf8(row.text))); break;
      case RowKind::kEnd: open.pop_back(); break;
    }
  }
}

// The shell's own menus around the Figure and Layout menus, one row per
// entry. A row that opens a menu of the bar or a submenu (kBegin) is closed
// by a kEnd row. The shortcut is a standard key, or else the key text.
struct ShellMenuRow {
  RowKind kind;
  const char* text;  // the item's text or the menu's title
  ShellCommand command;
  QKeySequence::StandardKey standardKey;
  const char* keys;
  const char* tip;   // status tip, then "\n" and the tooltip
  bool checkable;
};

constexpr ShellMenuRow ShellItem(const char* text, ShellCommand command, const char* tip = nullptr,
                                 QKeySequence::StandardKey standardKey = QKeySequence::UnknownKey,
                                 const char* keys = nullptr, bool checkable = false) {
  return {RowKind::kItem, text, command, standardKey, keys, tip, checkable};
}
constexpr ShellMenuRow ShellSeparator() {
  return {RowKind::kSeparator, nullptr, ShellCommand::kNone, QKeySequence::UnknownKey, nullptr,
          nullptr, false};
}
constexpr ShellMenuRow ShellBegin(const char* title, ShellCommand command = ShellCommand::kNone) {
  return {RowKind::kBegin, title, command, QKeySequence::UnknownKey, nullptr, nullptr, false};
}
constexpr ShellMenuRow ShellEnd() {
  return {RowKind::kEnd, nullptr, ShellCommand::kNone, QKeySequence::UnknownKey, nullptr, nullptr,
          false};
}

constexpr ShellMenuRow kMenusBeforeFigure[] = {
    ShellBegin("&File"),
    ShellItem("&Reset Data", ShellCommand::kResetData),
    ShellSeparator(),
    ShellItem("&Print...", ShellCommand::kPrint, nullptr, QKeySequence::Print),
    ShellItem("Print Pre&view", ShellCommand::kPrintPreview),
    ShellItem("Page Setup...", ShellCommand::kPageSetup),
    ShellSeparator(),
    ShellItem("E&xit", ShellCommand::kExit, "Quits this application\nExit",
              QKeySequence::UnknownKey, "Ctrl+Q"),
    ShellEnd(),
    ShellBegin("&Edit", ShellCommand::kEditMenu),
    ShellItem("&Undo", ShellCommand::kUndo, "Undoes the last action\nUndo", QKeySequence::Undo),
    ShellItem("&Redo", ShellCommand::kRedo, "Redoes the previously undone action\nRedo",
              QKeySequence::UnknownKey, "Ctrl+Shift+Z"),
    ShellSeparator(),
    ShellItem("&Copy", ShellCommand::kCopy, "Copies the selection to the clipboard\nCopy",
              QKeySequence::Copy),
    ShellItem("Select A&ll", ShellCommand::kSelectAll, "Selects everything\nSelect All",
              QKeySequence::SelectAll),
    ShellSeparator(),
    ShellBegin("Pr&eferences"),
    ShellItem("&Interactive Figure Highlight", ShellCommand::kHighlight,
              "Hilights figures which can be manipulated\nInteractive Figure Highlight",
              QKeySequence::UnknownKey, nullptr, true),
    ShellItem("&Thick Lines", ShellCommand::kThickLines, nullptr, QKeySequence::UnknownKey,
              nullptr, true),
    ShellItem("Figure &Font...", ShellCommand::kFigureFont),
    ShellItem("&Background Color...", ShellCommand::kBackgroundColor),
    ShellEnd(),
    ShellEnd(),
};

constexpr ShellMenuRow kMenusAfterLayout[] = {
    ShellBegin("&View"),
    ShellItem("&Toolbar", ShellCommand::kToolbar),
    ShellItem("&Status Bar", ShellCommand::kStatusBar, nullptr, QKeySequence::UnknownKey, nullptr,
              true),
    ShellEnd(),
    ShellBegin("&Help"),
    ShellItem("ZV File Help", ShellCommand::kHelp, nullptr, QKeySequence::UnknownKey, "F1"),
    ShellSeparator(),
    ShellItem("&About This Application...", ShellCommand::kAbout,
              "Displays information about this application\nAbout This Application"),
    ShellItem("&Tarvale on the Web", ShellCommand::kWebSite),
    ShellEnd(),
};

// Builds the rows into the menu bar: `item` adds the item of a row to its
// menu, `opened` hears of each menu a row opens.
void AddShellRows(QMenuBar* bar, std::span<const ShellMenuRow> rows,
                  const std::function<void(const ShellMenuRow&, QMenu*)>& item,
                  const std::function<void(const ShellMenuRow&, QMenu*)>& opened) {
  std::vector<QMenu*> open;
  for (const ShellMenuRow& row : rows) {
    switch (row.kind) {
      case RowKind::kItem: item(row, open.back()); break;
      case RowKind::kSeparator: open.back()->addSeparator(); break;
      case RowKind::kBegin: {
        const QString title = QString::fromUtf8(row.text);
        open.push_back(open.empty() ? bar->addMenu(title) : open.back()->addMenu(title));
        opened(row, open.back());
        break;
      }
      case RowKind::kEnd: open.pop_back(); break;
    }
  }
}

struct LayoutRow {
  int rows, cols;
};
constexpr LayoutRow kLayouts[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3},
                                  {2, 4}, {3, 3}, {3, 4}, {4, 4}};
// The Layout menu's entries after the grids: the two kinds of layout.
struct LayoutModeRow {
  const char* command;  // the figure command's name
  const char* text;     // the item's text
};
constexpr LayoutModeRow kLayoutModes[] = {{"layout/free", "&Free"},
                                          {"layout/fixed", "F&ixed Size"}};

// The code of a figure command named in the tables above (the runtime
// takes the name's length; it knows no terminated form).
int32_t CommandCode(const char* name) {
  return GetFigureCommandCode(name, static_cast<int32_t>(std::strlen(name)));
}

void SetTip(QAction* action, const char* tip) {
  if (tip == nullptr || tip[0] == '\0') return;
  const QString text = QString::fromUtf8(tip);
  const qsizetype cut = text.indexOf(QLatin1Char('\n'));
  action->setStatusTip(cut < 0 ? text : text.left(cut));
  if (cut >= 0) action->setToolTip(text.mid(cut + 1));
}

}  // namespace

MainFrame::MainFrame(GuiRuntimeHost* host, ShellDocument* document, ShellDialogs* dialogs,
                     QSettings* store)
    : host_(host), document_(document), dialogs_(dialogs), store_(store),
      menus_(std::make_unique<AppMenus>(host)),
      textWindows_(std::make_unique<DocumentTextWindows>(host, document, this)) {
  fileTypesDataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  fileTypesProgram = QCoreApplication::applicationFilePath();
  view_ = new FigureView(host, document, dialogs, this);
  const ShellSettings settings = ReadShellSettings(*store_);
  ApplyDrawingSettings(&view_->OutputSettings(), settings);
  view_->SetFigureFont(FigureFontFromSetting(settings.figFontName, settings.figFontSize));
  QObject::connect(view_, &FigureView::figureFontChanged, this, [this](const QFont& font) {
    WriteFigureFontSettings(*store_, font.family(), FigureFontHeightSetting(font));
  });
  view_->contextMenuSource = [this] { return BuildContextMenu(); };
  QObject::connect(view_, &FigureView::commandStatesChanged, this,
                   [this] { UpdateCommandStates(false); });
  menus_->beforeShow = [this] { UpdateCommandStates(); };
  setCentralWidget(view_);
  // The figure keys reach the view from the start, before any click.
  view_->setFocus();
  setMinimumSize(kMinFrameWidth, kMinFrameHeight);
  UpdateCaption();

  statusBar()->setSizeGripEnabled(false);
  // Pane 0: the idle text and the runtime's messages. The prompts of menu
  // entries and toolbar buttons show over it for a while; when they go, the
  // idle text comes back.
  messagePane_ = new QLabel(QString::fromLatin1(kIdleStatusText), this);
  // Where the status bar draws its prompts, so that text does not jump.
  messagePane_->setIndent(kMessagePaneIndent);
  // Messages are text as written, never markup; a long one is elided to the
  // pane rather than holding the window wide.
  messagePane_->setTextFormat(Qt::PlainText);
  messagePane_->setMinimumWidth(1);
  statusBar()->addWidget(messagePane_, 1);
  QObject::connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
    if (text.isEmpty()) messagePane_->setText(RestingStatusText());
  });
  QCoreApplication::instance()->installEventFilter(this);
  runningPane_ = new QLabel(this);
  runningPane_->setFixedWidth(kRunningPaneWidth);
  statusBar()->addPermanentWidget(runningPane_);
  host_->statusSink = [this](const QString& text) {
    runningPane_->setText(text);
    // Called while code runs: the repaint cannot wait for the event loop.
    runningPane_->repaint();
    LeaveToolkitVectorState();
  };
  BuildMenus();
  busy_ = std::make_unique<BusyWindow>(this, exitAction_, host_);
  busy_->updateCommands = [this] { UpdateCommandStates(false); };
  menus_->onResult = [this](int rc) {
    if (rc == kResultLanguageChanged) {
      document_->AfterLanguageChange();
      ApplyDocument();
      textWindows_->Refresh();
    } else {
      ReportResult(rc, "Menu error");
    }
  };
  RestoreFrameState();

  // The engine's waiting work gets its turns and changes made outside user
  // events reach the screen; the timer runs only while work waits, which
  // is looked at whenever the event loop is about to wait, after whatever
  // may have left work. The toolbar's buttons and the shortcuts follow the
  // states the same way, without a menu being opened.
  engineTimer_ = new QTimer(this);
  engineTimer_->setInterval(kEngineTimerMs);
  QObject::connect(engineTimer_, &QTimer::timeout, this, [this] { RunEngineTurn(); });
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                     [this] { BeforeWaiting(); });
  }
}

MainFrame::~MainFrame() {
  host_->statusSink = nullptr;
  RemoveFrameServices(host_, this);
}

namespace {

// Room for the memory note: the longer one, a refusal by the system below
// the maximum, takes under 120 bytes.
constexpr int32_t kMemoryNoteBytes = 160;

// The note a failure of memory at the maximum adds to its message, as the
// runtime writes it while it reports that failure; empty without one.
QString MemoryNoteOf(const RuntimeHeader* rt) {
  if (rt == nullptr) return {};
  char note[kMemoryNoteBytes];
  const int32_t n = FormatMemoryMaximumNote(rt, note, sizeof note);
  return n > 0 ? QString::fromUtf8(note, n) : QString();
}

}  // namespace

void MainFrame::ShowStatusText(RuntimeHeader* rt, int32_t, const char* text, void* frame) {
  auto* self = static_cast<MainFrame*>(frame);
  // A prompt showing over the pane gives way to the message.
  self->statusBar()->clearMessage();
  // A message longer than the pane shows its start there and whole in the
  // tooltip, as a handler's error does.
  const QString whole = ShownStatusText(text);
  const QString line = self->PaneLine(whole, MemoryNoteOf(rt));
  self->messagePane_->setText(line);
  self->messagePane_->setToolTip(line != whole ? whole : self->handlerError_);
  // At once: during a drag no paint comes until the gesture ends.
  self->messagePane_->repaint();
}

void MainFrame::NoteVariablesChanged(RuntimeHeader**, int32_t, void* frame) {
  // Called inside the handler's call: the refresh waits for the loop.
  static_cast<MainFrame*>(frame)->variablesChanged_ = true;
}

bool MainFrame::EngineTimerRunning() const { return engineTimer_->isActive(); }

void MainFrame::RunEngineTurn() {
  if (host_->runtime != nullptr) (void)ContinueEngineRun(host_->runtime);
  // A view not yet laid out draws the figures at its first paint, at its
  // size: a drawing now would be at the figure area the instance starts
  // with, and drawn again.
  if (view_->LaidOut() && document_->UpdateViewsIfChanged()) view_->Invalidate();
  if (!host_->HasEngineWorkWaiting(document_->Instance())) engineTimer_->stop();
}

void MainFrame::BeforeWaiting() {
  if (!engineTimer_->isActive() && host_->HasEngineWorkWaiting(document_->Instance())) {
    engineTimer_->start();
  }
  if (variablesChanged_ || CurrentStateStamp() != stateStamp_) UpdateCommandStates(false);
}

MainFrame::StateStamp MainFrame::CurrentStateStamp() {
  const int32_t instance = document_->Instance();
  return {.mouseMode = host_->GetMouseActionMode(),
          .selection = host_->GetSubplotSelection(instance),
          .canUndo = host_->CanUndoInstance(instance),
          .canRedo = host_->CanRedoInstance(instance),
          .usesFigures = host_->InstanceUsesFigures(instance),
          .loaded = host_->IsApplicationLoaded(instance)};
}

void MainFrame::ShowHandlerError(RuntimeHeader* rt, int32_t, const char* text, void* frame) {
  auto* self = static_cast<MainFrame*>(frame);
  if (text == nullptr) {
    // Over: the pane shows the idle text again unless it shows another
    // message meanwhile. The input held back during a run that failed
    // leaves the failure showing.
    if (self->handlerError_.isEmpty() || self->host_->deliveringHeldInput) return;
    if (self->messagePane_->text() == self->handlerErrorLine_) {
      self->messagePane_->setText(QString::fromLatin1(kIdleStatusText));
    }
    self->handlerError_.clear();
    self->handlerErrorLine_.clear();
    self->handlerErrorNote_.clear();
    self->messagePane_->setToolTip(QString());
    return;
  }
  self->handlerError_ = ShownStatusText(text);
  self->handlerErrorNote_ = MemoryNoteOf(rt);
  self->statusBar()->clearMessage();
  self->handlerErrorLine_ = self->HandlerErrorLine();
  self->messagePane_->setText(self->handlerErrorLine_);
  // The whole text, for the lines and the part the pane does not show.
  self->messagePane_->setToolTip(self->handlerError_);
  self->messagePane_->repaint();
}

QString MainFrame::RestingStatusText() const {
  return handlerError_.isEmpty() ? QString::fromLatin1(kIdleStatusText) : handlerErrorLine_;
}

QString MainFrame::HandlerErrorLine() const { return PaneLine(handlerError_, handlerErrorNote_); }

QString MainFrame::PaneLine(const QString& whole, const QString& note) const {
  const QString text = whole.trimmed();
  const qsizetype end = text.indexOf(QLatin1Char('\n'));
  // The ellipsis that elision ends a line with says that more follows.
  const QString more = QStringLiteral(" ") + QChar(0x2026);
  QString line = end < 0 ? text : text.left(end).trimmed() + more;
  const int width = messagePane_->contentsRect().width() - messagePane_->indent();
  // A pane not laid out yet has no width to elide to.
  if (width <= 0) return line;
  const QFontMetrics metrics = messagePane_->fontMetrics();
  if (metrics.horizontalAdvance(line) <= width) return line;
  const qsizetype found = note.isEmpty() ? -1 : line.indexOf(note);
  if (found > 0) {
    // The note with the ": " that opens its clause; the advice after it, a
    // setting's name and file, stays in the tooltip.
    const qsizetype noteEnd = found + note.size();
    const qsizetype at = line.mid(found - 2, 2) == QStringLiteral(": ") ? found - 2 : found;
    const QString tail = line.mid(at, noteEnd - at) + (noteEnd < line.size() ? more : QString());
    const int room = width - metrics.horizontalAdvance(tail);
    // Some of the message itself must show: what failed comes first.
    if (room >= kLeastMessageBeforeNote * metrics.averageCharWidth()) {
      return metrics.elidedText(line.left(at), Qt::ElideRight, room) + tail;
    }
  }
  return metrics.elidedText(line, Qt::ElideRight, width);
}

void MainFrame::ReportResult(int rc, const char* fallback) {
  if (rc == kResultRepaint || rc == kResultLanguageChanged) {
    view_->Invalidate();
  } else if (rc != 0) {
    std::string message = host_->GetRuntimeErrorMessage(rc);
    if (message.empty()) message = fallback;
    // A handler's error: its controls as escapes, as in the status bar.
    ShowErrorText(dialogs_, ShownStatusText(message.c_str()).toStdString());
  }
  UpdateCommandStates();
}

void MainFrame::RunFigureCommandByName(const char* name) {
  if (host_->runtime == nullptr) return;
  const int32_t code = CommandCode(name);
  const int rc = RunFigureCommand(host_->runtime, document_->Instance(), code);
  ReportResult(rc == 0 ? kResultRepaint : rc, "Command error");
}

void MainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  const ShellSettings settings = ReadShellSettings(*store_);
  // The item of a row of the shell's tables, with its command.
  const auto item = [this, &settings](const ShellMenuRow& row, QMenu* menu) {
    if (row.command == ShellCommand::kToolbar) {
      // The toolbar's own toggle.
      QAction* toggle = toolBar_->toggleViewAction();
      toggle->setText(QString::fromUtf8(row.text));
      menu->addAction(toggle);
      return;
    }
    QAction* a = menu->addAction(QString::fromUtf8(row.text));
    if (row.standardKey != QKeySequence::UnknownKey) {
      a->setShortcut(row.standardKey);
    } else if (row.keys != nullptr) {
      a->setShortcut(QKeySequence(QString::fromLatin1(row.keys)));
    }
    SetTip(a, row.tip);
    a->setCheckable(row.checkable);
    const ShellCommand command = row.command;
    switch (command) {
      case ShellCommand::kResetData: resetAction_ = a; break;
      case ShellCommand::kExit: exitAction_ = a; break;
      case ShellCommand::kUndo: undoAction_ = a; break;
      case ShellCommand::kRedo: redoAction_ = a; break;
      case ShellCommand::kSelectAll: selectAllAction_ = a; break;
      case ShellCommand::kHighlight:
        highlightAction_ = a;
        a->setChecked(settings.interactiveHilight != 0);
        break;
      case ShellCommand::kThickLines:
        thickLinesAction_ = a;
        a->setChecked(view_->OutputSettings().thickLines);
        break;
      case ShellCommand::kStatusBar:
        a->setChecked(true);
        QObject::connect(a, &QAction::toggled, statusBar(), &QWidget::setVisible);
        return;
      case ShellCommand::kHelp: helpAction_ = a; break;
      default: break;
    }
    QObject::connect(a, &QAction::triggered, this,
                     [this, command](bool checked) { RunShellCommand(command, checked); });
  };
  const auto opened = [this](const ShellMenuRow& row, QMenu* menu) {
    if (row.command == ShellCommand::kEditMenu) editMenu_ = menu;
  };
  AddShellRows(bar, kMenusBeforeFigure, item, opened);

  QActionGroup* modes = BuildFigureMenus(bar);
  AddToolBar(modes);

  AddShellRows(bar, kMenusAfterLayout, item, opened);

  AddWindowActions();

  for (QMenu* m : bar->findChildren<QMenu*>()) {
    QObject::connect(m, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
  }
}

// The figure's menu (its modes in one group, returned) and the layout menu.
QActionGroup* MainFrame::BuildFigureMenus(QMenuBar* bar) {
  figureMenu_ = bar->addMenu(QStringLiteral("F&igure"));
  auto* modes = new QActionGroup(this);
  figureRowActions_.assign(std::size(kFigureRows), nullptr);
  AddFigureRows(figureMenu_, false, [this, modes](size_t i, QMenu* parent) {
    const FigureMenuRow& row = kFigureRows[i];
    auto* a = new QAction(QString::fromUtf8(row.text), parent);
    if (row.shortcut != nullptr) a->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
    SetTip(a, row.tip);
    a->setCheckable(true);
    if (std::strncmp(row.command, "action/", 7) == 0) a->setActionGroup(modes);
    const char* command = row.command;
    QObject::connect(a, &QAction::triggered, this, [this, command] { RunFigureCommandByName(command); });
    figureActions_.emplace_back(a, CommandCode(row.command));
    figureRowActions_[i] = a;
    return a;
  });
  QMenu* layout = bar->addMenu(QStringLiteral("&Layout"));
  for (const LayoutRow& l : kLayouts) {
    QAction* a = layout->addAction(QStringLiteral("%1 x %2").arg(l.rows).arg(l.cols));
    a->setCheckable(true);
    const int32_t code = LayoutCommandCode(l.rows, l.cols);
    QObject::connect(a, &QAction::triggered, this, [this, code] {
      const int rc = RunFigureCommand(host_->runtime, document_->Instance(), code);
      ReportResult(rc == 0 ? kResultRepaint : rc, "Command error");
    });
    figureActions_.emplace_back(a, code);
  }
  layout->addSeparator();
  for (const LayoutModeRow& row : kLayoutModes) {
    QAction* a = layout->addAction(QString::fromUtf8(row.text));
    a->setCheckable(true);
    const char* command = row.command;
    QObject::connect(a, &QAction::triggered, this,
                     [this, command] { RunFigureCommandByName(command); });
    figureActions_.emplace_back(a, CommandCode(command));
  }
  return modes;
}

// The toolbar: undo, redo and the figure's modes.
void MainFrame::AddToolBar(QActionGroup* modes) {
  toolBar_ = addToolBar(QStringLiteral("Toolbar"));
  toolBar_->setObjectName(QStringLiteral("toolbar"));
  toolBar_->setMovable(true);
  toolBar_->addAction(undoAction_);
  toolBar_->addAction(redoAction_);
  toolBar_->addSeparator();
  for (QAction* a : modes->actions()) toolBar_->addAction(a);
}

// Actions of the window that have no menu entry.
void MainFrame::AddWindowActions() {
  aboutFileAction_ = new QAction(QStringLiteral("About ZV File"), this);
  QObject::connect(aboutFileAction_, &QAction::triggered, this,
                   [this] { textWindows_->Show(DocumentText::kAbout); });
  addAction(aboutFileAction_);

  // The registration of the file types has no menu entry; the action
  // belongs to the window.
  registerAction_ = new QAction(QStringLiteral("Register File Types"), this);
  registerAction_->setObjectName(QStringLiteral("registerFileTypes"));
  registerAction_->setCheckable(true);
  addAction(registerAction_);
  QObject::connect(registerAction_, &QAction::triggered, this, [this] {
    (void)RegisterFileTypes(fileTypesDataHome, fileTypesProgram, true);
    UpdateCommandStates();
  });
}

void MainFrame::RunShellCommand(ShellCommand command, bool checked) {
  switch (command) {
    case ShellCommand::kResetData: {
      const int rc = host_->RunInitHandlers(document_->Instance());
      if (rc == 0 || rc == kResultRepaint) {
        // The figure is repainted whatever the redraw returns.
        (void)host_->RedrawInstance(document_->Instance());
        ReportResult(kResultRepaint, "");
      } else {
        ReportResult(rc, "Reset error");
      }
      return;
    }
    case ShellCommand::kPrint: view_->Print(); return;
    case ShellCommand::kPrintPreview: view_->PrintPreview(); return;
    case ShellCommand::kPageSetup: view_->PageSetup(); return;
    case ShellCommand::kExit: close(); return;
    case ShellCommand::kUndo: view_->Undo(); return;
    case ShellCommand::kRedo: view_->Redo(); return;
    case ShellCommand::kCopy: view_->Copy(); return;
    case ShellCommand::kSelectAll: view_->SelectAll(); return;
    case ShellCommand::kHighlight:
      if (host_->runtime != nullptr) SetInteractiveHighlight(host_->runtime, checked);
      WriteIntSetting(*store_, "InteractiveHilight", checked ? 1 : 0);
      view_->Invalidate();
      return;
    case ShellCommand::kThickLines:
      view_->OutputSettings().thickLines = checked;
      WriteIntSetting(*store_, "ThickLines", checked ? 1 : 0);
      view_->Invalidate();
      return;
    case ShellCommand::kFigureFont: view_->ChooseFigureFont(); return;
    case ShellCommand::kBackgroundColor: {
      const std::optional<QColor> color = dialogs_->ChooseColor(view_->OutputSettings().background);
      if (!color.has_value() || !color->isValid()) return;
      view_->OutputSettings().background = color->toRgb();
      WriteIntSetting(*store_, "BkColor", static_cast<int32_t>(SettingFromColor(*color)));
      view_->Invalidate();
      return;
    }
    case ShellCommand::kHelp: textWindows_->Show(DocumentText::kHelp); return;
    case ShellCommand::kAbout:
      dialogs_->ShowAbout(QString(), QString::fromStdString(document_->AboutText()),
                          QString::fromLatin1(kRuntimeCreditLine));
      return;
    case ShellCommand::kWebSite: (void)LaunchCheckedUrl(kMakerWebSite, openUrl); return;
    case ShellCommand::kNone:
    case ShellCommand::kEditMenu:
    case ShellCommand::kToolbar:
    case ShellCommand::kStatusBar: return;
  }
}

void MainFrame::UpdateCommandStates(bool withAppMenus) {
  RuntimeHeader* rt = host_->runtime;
  const int32_t instance = document_->Instance();
  stateStamp_ = CurrentStateStamp();
  variablesChanged_ = false;
  // The mouse modes, "action/manipulate" to "action/select", need figures
  // to act on: without an application they are off (the runtime offers
  // them always, to zvguicmd).
  const bool usesFigures = host_->InstanceUsesFigures(instance);
  const int32_t firstMode = CommandCode("action/manipulate");
  const int32_t lastMode = CommandCode("action/select");
  for (auto& [action, code] : figureActions_) {
    const bool mode = code >= firstMode && code <= lastMode;
    const bool enabled = rt != nullptr && IsFigureCommandEnabled(rt, instance, code) &&
                         (!mode || usesFigures);
    bool mixed = false;
    const bool checked = rt != nullptr && IsFigureCommandChecked(rt, instance, code, &mixed);
    action->setEnabled(enabled);
    action->setChecked(checked && !mixed);
  }
  textWindows_->UpdateAction(DocumentText::kHelp, helpAction_);
  textWindows_->UpdateAction(DocumentText::kAbout, aboutFileAction_);
  resetAction_->setEnabled(host_->IsApplicationLoaded(instance));
  undoAction_->setEnabled(host_->CanUndoInstance(instance));
  redoAction_->setEnabled(host_->CanRedoInstance(instance));
  selectAllAction_->setEnabled(host_->InstanceUsesFigures(instance));
  thickLinesAction_->setChecked(view_->OutputSettings().thickLines);
  if (!withAppMenus) return;
  // Reading the files and the clipboard waits for a menu to open. The
  // program counts as registered by its path as started or with its links
  // resolved.
  const QString resolved = QFileInfo(fileTypesProgram).canonicalFilePath();
  const bool registered =
      AreFileTypesRegisteredExactly(fileTypesDataHome, fileTypesProgram) ||
      (!resolved.isEmpty() && resolved != fileTypesProgram &&
       AreFileTypesRegisteredExactly(fileTypesDataHome, resolved));
  registerAction_->setChecked(registered);
  registerAction_->setEnabled(!registered);
  menus_->UpdateStates();
}

QMenu* MainFrame::BuildContextMenu() {
  auto allowed = [this](FigureOptionGroup group) {
    return host_->IsFigureOptionAllowed(document_->Instance(), static_cast<int32_t>(group));
  };
  if (!allowed(FigureOptionGroup::kAnyContextMenu)) return nullptr;
  QMenu* plots =
      allowed(FigureOptionGroup::kPlotChoice) ? menus_->BuildContextPlotsMenu() : nullptr;
  auto* popup = new QMenu(this);
  if (allowed(FigureOptionGroup::kContextMenu)) {
    if (plots != nullptr) {
      popup->addMenu(plots);
      popup->addSeparator();
    }
    AddFigureRows(popup, true, [this](size_t i, QMenu*) { return figureRowActions_[i]; });
  } else if (plots != nullptr) {
    popup->addActions(plots->actions());  // the plot choice alone
  }
  if (popup->isEmpty()) {
    delete popup;
    return nullptr;
  }
  UpdateCommandStates();
  return popup;
}

void MainFrame::ApplyDocument() {
  UpdateCaption();
  double w = 1, h = 1;
  if (host_->GetInstanceWindowSize(document_->Instance(), &w, &h) && w >= 1 && h >= 1) {
    const int width = static_cast<int>(std::min(w, kMaxPicturePixels));
    const int height = static_cast<int>(std::min(h, kMaxPicturePixels));
    resize(size() + QSize(width - view_->width(), height - view_->height()));
  }
  menus_->Build(menuBar(), figureMenu_->menuAction(), editMenu_, true);
  if (host_->runtime != nullptr) {
    RuntimeHeader* rt = host_->runtime;
    // A restored image brings the highlight of the runtime that saved it;
    // the user's choice holds.
    SetInteractiveHighlight(rt, highlightAction_->isChecked());
    static const char* const kMenus[] = {"&File", "&Edit", "F&igure", "&Layout", "&View", "&Help"};
    for (int k = 1; k <= 6; ++k) {
      if (IsFigureOptionAllowed(rt, document_->Instance(), k)) continue;
      for (QAction* a : menuBar()->actions()) {
        if (a->text() == QLatin1String(kMenus[k - 1])) a->setVisible(false);
      }
    }
    if (!IsFigureOptionAllowed(rt, document_->Instance(), 11)) toolBar_->hide();
  }
  // The application's menus got their states as they were built; the
  // registration's waits for a menu to open, so that a start reads no
  // more of its files than it must.
  UpdateCommandStates(false);
  view_->Invalidate();
}

int MainFrame::HandleWindowCommand(RuntimeHeader*, int32_t, char letter, const char* text,
                                   int32_t* a, int32_t* b, uint32_t, void* data) {
  auto* frame = static_cast<MainFrame*>(data);
  switch (letter) {
    case 'S':
      if (a == nullptr || b == nullptr || *a <= 0 || *b <= 0) return 0;
      frame->resize(frame->size() + QSize(*a - frame->view_->width(), *b - frame->view_->height()));
      return 1;
    case 's':
      if (a == nullptr || b == nullptr) return 0;
      *a = frame->view_->width();
      *b = frame->view_->height();
      return 1;
    case 't':
      if (text == nullptr) return 0;
      frame->document_->SetDocumentTitle(QString::fromUtf8(text));
      frame->UpdateCaption();
      return 1;
    case 'u':
      frame->view_->RepaintNow();
      return 1;
    default: return 0;
  }
}

void MainFrame::UpdateCaption() {
  const QString& title = document_->DocumentTitle();
  setWindowTitle((title.isEmpty() ? QString::fromLatin1(kUntitledDocument) : title) +
                 QStringLiteral(" - ") + QString::fromLatin1(kProgramName));
}

void MainFrame::SaveFrameState() {
  WindowPlacement placement;
  placement.normal = normalGeometry();
  placement.maximized = isMaximized();
  WriteWindowPlacement(*store_, placement);
  store_->setValue(QStringLiteral("1.0/BarSettings"), saveState());
}

void MainFrame::RestoreFrameState() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize screenSize = screen != nullptr ? screen->size() : QSize(1024, 768);
  const int icon = style()->pixelMetric(QStyle::PM_LargeIconSize);
  if (const std::optional<WindowPlacement> p =
          ReadWindowPlacement(*store_, screenSize, QSize(icon, icon))) {
    setGeometry(p->normal);
    if (p->maximized) setWindowState(windowState() | Qt::WindowMaximized);
  }
  restoreState(store_->value(QStringLiteral("1.0/BarSettings")).toByteArray());
}

bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && qobject_cast<QMenu*>(watched) != nullptr) {
    messagePane_->setText(RestingStatusText());
    messagePane_->setToolTip(handlerError_);
  }
  // The error's line follows the pane's width.
  if (watched == messagePane_ && event->type() == QEvent::Resize && !handlerError_.isEmpty()) {
    const bool shown = messagePane_->text() == handlerErrorLine_;
    handlerErrorLine_ = HandlerErrorLine();
    if (shown) messagePane_->setText(handlerErrorLine_);
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainFrame::closeEvent(QCloseEvent* event) {
  SaveFrameState();
  QMainWindow::closeEvent(event);
}

}  // namespace qel
