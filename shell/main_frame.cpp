// The main window, its menus, toolbar, status bar and placement.
#include "shell/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <cstring>

#include "runtime/command_line_context.h"
#include "runtime/figure_commands.h"
#include "runtime/menu_state.h"
#include "shell/about_window.h"
#include "shell/app_menus.h"
#include "shell/document_text_windows.h"
#include "shell/figure_view.h"
#include "shell/gui_runtime_host.h"
#include "shell/shell_dialogs.h"
#include "shell/shell_document.h"
#include "shell/shell_settings.h"

namespace qel {
namespace {

constexpr int kInitialViewWidth = 640;
constexpr int kInitialViewHeight = 480;
constexpr double kMaxPreferredSize = 16384;

// One row per figure command of the Figure and Layout menus.
struct FigureMenuRow {
  const char* text;     // null: a separator
  const char* command;  // the figure command's name
  const char* shortcut;
  const char* tip;      // status tip, then "\n" and the tooltip
};

constexpr FigureMenuRow kFigureRows[] = {
    {"&Manipulate", "action/manipulate", "Ctrl+1", "Manipulates an element in a figure\nManipulate"},
    {"&Zoom", "action/zoom", "Ctrl+2", "Zooms in (shift to zoom out)\nZoom"},
    {"Zoom X-&axis", "action/zoom-x", "Ctrl+3", "Zooms in along the X axis (shift to zoom out)\nZoom x-axis"},
    {"&Drag", "action/drag", "Ctrl+4", "Drags (shift to drag along the X axis)\nDrag"},
    {"&Select", "action/select", "Ctrl+5", "Selects or move a subplot (shift for multiple selection)\nSelect subplot"},
    {nullptr, nullptr, nullptr, nullptr},
    {"&Locked Scale", "scale/locked", nullptr, "Locks the scale of the selected subplot (toggle)\nLocked Scale"},
    {nullptr, nullptr, nullptr, nullptr},
    {"Log &X", "scale/log-x", nullptr, "Selects a logarithmic x axis (toggle)\nLog X"},
    {"Log &Y", "scale/log-y", nullptr, "Selects a logarithmic y axis (toggle)\nLog Y"},
    {"d&B Y", "scale/db-y", nullptr, "Selects a y axis in decibells (toggle)\ndB Y"},
    {nullptr, nullptr, nullptr, nullptr},
    {"&Perspective", "3d/perspective", nullptr, ""},
    {"&Target", "3d/auto-target", nullptr, ""},
    {"&View Point", "3d/auto-view-point", nullptr, ""},
    {"&Up Vector", "3d/auto-up-vector", nullptr, ""},
    {nullptr, nullptr, nullptr, nullptr},
    {"&Frame", "figure/frame", nullptr, ""},
    {"&Margin", "figure/margin", nullptr, ""},
    {"&Label", "figure/label", nullptr, ""},
    {"L&egend", "figure/legend", nullptr, ""},
    {nullptr, nullptr, nullptr, nullptr},
    {"&None", "grid/no", nullptr, "Removes the grid\nNo Grid"},
    {"&Basic", "grid/basic", nullptr, "Displays a basic grid\nBasic Grid"},
    {"&Full", "grid/full", nullptr, "Displays a full grid\nFull Grid"},
    {"&X Grid", "grid/x", nullptr, "Displays a grid for X axis\nX Axis Grid"},
    {"&Y Grid", "grid/y", nullptr, "Displays a grid for Y axis\nY Axis Grid"},
    {"&Z Grid", "grid/z", nullptr, "Displays a grid for Z axis\nZ Axis Grid"},
    {nullptr, nullptr, nullptr, nullptr},
    {"&Idle Processing", "zv/idle-processing", nullptr, "Enables periodic processing (toggle)\nIdle Processing"},
};

struct LayoutRow {
  int rows, cols;
};
constexpr LayoutRow kLayouts[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3},
                                  {2, 4}, {3, 3}, {3, 4}, {4, 4}};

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
  view_ = new FigureView(host, document, dialogs, this);
  setCentralWidget(view_);
  view_->resize(kInitialViewWidth, kInitialViewHeight);
  setMinimumSize(kMinFrameWidth, kMinFrameHeight);
  setWindowTitle(QStringLiteral("Zentrova Runtime"));

  statusBar()->setSizeGripEnabled(false);
  runningPane_ = new QLabel(this);
  runningPane_->setFixedWidth(kRunningPaneWidth);
  statusBar()->addPermanentWidget(runningPane_);
  statusBar()->showMessage(QStringLiteral("Ready"));
  host_->statusSink = [this](const QString& text) {
    runningPane_->setText(text);
    runningPane_->repaint();
  };
  BuildMenus();
  menus_->onResult = [this](int rc) {
    if (rc == 10202) {
      document_->UpdateTitleText();
      ApplyDocument();
      textWindows_->Refresh();
    } else {
      ReportResult(rc, "Menu error");
    }
  };
  RestoreFrameState();

  // The engine's waiting tasks get their turn and changes made outside user
  // events reach the screen.
  auto* timer = new QTimer(this);
  QObject::connect(timer, &QTimer::timeout, this, [this] {
    if (host_->runtime != nullptr) (void)ContinueEngineRun(host_->runtime);
    document_->UpdateViewsIfChanged();
  });
  timer->start(kEngineTimerMs);
}

MainFrame::~MainFrame() { host_->statusSink = nullptr; }

void MainFrame::ReportResult(int rc, const char* fallback) {
  if (rc == 10201 || rc == 10202) {
    view_->Invalidate();
  } else if (rc != 0) {
    std::string message = host_->GetRuntimeErrorMessage(rc);
    if (message.empty()) message = fallback;
    DialogRequest request{};
    request.title = "";
    request.titleLength = 0;
    request.prompt = message.c_str();
    request.promptLength = static_cast<int32_t>(message.size());
    (void)dialogs_->ShowAlert(request);
  }
  UpdateCommandStates();
}

void MainFrame::RunFigureCommandByName(const char* name) {
  if (host_->runtime == nullptr) return;
  const int32_t code = GetFigureCommandCode(name, -1);
  const int rc = RunFigureCommand(host_->runtime, document_->Instance(), code);
  ReportResult(rc == 0 ? 10201 : rc, "Command error");
}

void MainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  auto add = [this](QMenu* menu, const QString& text, const QKeySequence& keys, const char* tip,
                    auto&& slot) {
    QAction* a = menu->addAction(text);
    if (!keys.isEmpty()) a->setShortcut(keys);
    SetTip(a, tip);
    QObject::connect(a, &QAction::triggered, this, slot);
    return a;
  };
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  add(file, QStringLiteral("&Reset Data"), QKeySequence(), nullptr, [this] {
    const int rc = host_->RunInitHandlers(document_->Instance());
    if (rc == 0 || rc == 10201) {
      ReportResult(host_->RedrawInstance(document_->Instance()) == 0 ? 10201 : 10201, "");
    } else {
      ReportResult(rc, "Reset error");
    }
  });
  file->addSeparator();
  add(file, QStringLiteral("&Print..."), QKeySequence::Print, nullptr, [this] { view_->Print(); });
  add(file, QStringLiteral("Print Pre&view"), QKeySequence(), nullptr, [this] { view_->PrintPreview(); });
  add(file, QStringLiteral("Page Setup..."), QKeySequence(), nullptr, [this] { view_->PageSetup(); });
  file->addSeparator();
  add(file, QStringLiteral("E&xit"), QKeySequence(Qt::CTRL | Qt::Key_Q), "Quits this application\nExit",
      [this] { close(); });

  editMenu_ = bar->addMenu(QStringLiteral("&Edit"));
  QAction* undo = add(editMenu_, QStringLiteral("&Undo"), QKeySequence::Undo,
                      "Undoes the last action\nUndo", [this] { view_->Undo(); });
  QAction* redo = add(editMenu_, QStringLiteral("&Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                      "Redoes the previously undone action\nRedo", [this] { view_->Redo(); });
  editMenu_->addSeparator();
  add(editMenu_, QStringLiteral("&Copy"), QKeySequence::Copy,
      "Copies the selection to the clipboard\nCopy", [this] { view_->Copy(); });
  add(editMenu_, QStringLiteral("Select A&ll"), QKeySequence::SelectAll, "Selects everything\nSelect All",
      [this] { view_->SelectAll(); });
  editMenu_->addSeparator();
  QMenu* prefs = editMenu_->addMenu(QStringLiteral("Pr&eferences"));
  QAction* hilight = add(prefs, QStringLiteral("&Interactive Figure Highlight"), QKeySequence(),
                         "Hilights figures which can be manipulated\nInteractive Figure Highlight",
                         [this](bool on) {
                           if (host_->runtime != nullptr) SetInteractiveHighlight(host_->runtime, on);
                           WriteIntSetting(*store_, "InteractiveHilight", on ? 1 : 0);
                           view_->Invalidate();
                         });
  hilight->setCheckable(true);
  hilight->setChecked(ReadShellSettings(*store_).interactiveHilight != 0);
  add(prefs, QStringLiteral("Figure &Font..."), QKeySequence(), nullptr, [this] { view_->ChooseFigureFont(); });

  figureMenu_ = bar->addMenu(QStringLiteral("F&igure"));
  QMenu* target = figureMenu_;
  auto* modes = new QActionGroup(this);
  for (const FigureMenuRow& row : kFigureRows) {
    if (row.text == nullptr) {
      target->addSeparator();
      continue;
    }
    QAction* a = target->addAction(QString::fromUtf8(row.text));
    if (row.shortcut != nullptr) a->setShortcut(QKeySequence(QString::fromLatin1(row.shortcut)));
    SetTip(a, row.tip);
    a->setCheckable(true);
    if (std::strncmp(row.command, "action/", 7) == 0) a->setActionGroup(modes);
    const char* command = row.command;
    QObject::connect(a, &QAction::triggered, this, [this, command] { RunFigureCommandByName(command); });
    figureActions_.emplace_back(a, GetFigureCommandCode(row.command, -1));
  }
  QMenu* layout = bar->addMenu(QStringLiteral("&Layout"));
  for (const LayoutRow& l : kLayouts) {
    QAction* a = layout->addAction(QStringLiteral("%1 x %2").arg(l.rows).arg(l.cols));
    a->setCheckable(true);
    const int32_t code = LayoutCommandCode(l.rows, l.cols);
    QObject::connect(a, &QAction::triggered, this, [this, code] {
      const int rc = RunFigureCommand(host_->runtime, document_->Instance(), code);
      ReportResult(rc == 0 ? 10201 : rc, "Command error");
    });
    figureActions_.emplace_back(a, code);
  }
  layout->addSeparator();
  for (const char* name : {"layout/free", "layout/fixed"}) {
    QAction* a = layout->addAction(name[7] == 'f' && name[8] == 'r' ? QStringLiteral("&Free")
                                                                     : QStringLiteral("F&ixed Size"));
    a->setCheckable(true);
    QObject::connect(a, &QAction::triggered, this, [this, name] { RunFigureCommandByName(name); });
    figureActions_.emplace_back(a, GetFigureCommandCode(name, -1));
  }

  toolBar_ = addToolBar(QStringLiteral("Toolbar"));
  toolBar_->setObjectName(QStringLiteral("toolbar"));
  toolBar_->setMovable(true);
  toolBar_->addAction(undo);
  toolBar_->addAction(redo);
  toolBar_->addSeparator();
  for (QAction* a : modes->actions()) toolBar_->addAction(a);

  QMenu* viewMenu = bar->addMenu(QStringLiteral("&View"));
  QAction* toolbarToggle = toolBar_->toggleViewAction();
  toolbarToggle->setText(QStringLiteral("&Toolbar"));
  viewMenu->addAction(toolbarToggle);
  QAction* statusToggle = viewMenu->addAction(QStringLiteral("&Status Bar"));
  statusToggle->setCheckable(true);
  statusToggle->setChecked(true);
  QObject::connect(statusToggle, &QAction::toggled, statusBar(), &QWidget::setVisible);

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  helpAction_ = add(help, QStringLiteral("ZV File Help"), QKeySequence(Qt::Key_F1), nullptr,
                    [this] { textWindows_->Show(DocumentText::kHelp); });
  help->addSeparator();
  aboutFileAction_ = new QAction(QStringLiteral("About ZV File"), this);
  QObject::connect(aboutFileAction_, &QAction::triggered, this,
                   [this] { textWindows_->Show(DocumentText::kAbout); });
  addAction(aboutFileAction_);
  add(help, QStringLiteral("&About This Application..."), QKeySequence(),
      "Displays information about this application\nAbout This Application", [this] {
        dialogs_->ShowAbout(QString(), QString::fromStdString(document_->AboutText()),
                            QString::fromLatin1(kRuntimeCreditLine));
      });

  for (QMenu* m : bar->findChildren<QMenu*>()) {
    QObject::connect(m, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
  }
}

void MainFrame::UpdateCommandStates() {
  RuntimeHeader* rt = host_->runtime;
  for (auto& [action, code] : figureActions_) {
    const bool enabled = rt != nullptr && IsFigureCommandEnabled(rt, document_->Instance(), code);
    bool mixed = false;
    const bool checked =
        rt != nullptr && IsFigureCommandChecked(rt, document_->Instance(), code, &mixed);
    action->setEnabled(enabled);
    action->setChecked(checked && !mixed);
  }
  textWindows_->UpdateAction(DocumentText::kHelp, helpAction_);
  textWindows_->UpdateAction(DocumentText::kAbout, aboutFileAction_);
  menus_->UpdateStates();
}

void MainFrame::ApplyDocument() {
  if (!document_->FullTitle().isEmpty()) setWindowTitle(document_->FullTitle());
  double w = 1, h = 1;
  if (host_->GetInstanceWindowSize(document_->Instance(), &w, &h) && w >= 1 && h >= 1) {
    const int width = static_cast<int>(std::min(w, kMaxPreferredSize));
    const int height = static_cast<int>(std::min(h, kMaxPreferredSize));
    resize(size() + QSize(width - view_->width(), height - view_->height()));
  }
  menus_->Build(menuBar(), figureMenu_->menuAction(), editMenu_, true);
  if (host_->runtime != nullptr) {
    RuntimeHeader* rt = host_->runtime;
    static const char* const kMenus[] = {"&File", "&Edit", "F&igure", "&Layout", "&View", "&Help"};
    for (int k = 1; k <= 6; ++k) {
      if (IsFigureOptionAllowed(rt, document_->Instance(), k)) continue;
      for (QAction* a : menuBar()->actions()) {
        if (a->text() == QLatin1String(kMenus[k - 1])) a->setVisible(false);
      }
    }
    if (!IsFigureOptionAllowed(rt, document_->Instance(), 11)) toolBar_->hide();
  }
  UpdateCommandStates();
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
      frame->setWindowTitle(QString::fromUtf8(text));
      return 1;
    case 'u':
      frame->view_->RepaintNow();
      return 1;
    default: return 0;
  }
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

void MainFrame::closeEvent(QCloseEvent* event) {
  SaveFrameState();
  QMainWindow::closeEvent(event);
}

}  // namespace qel
